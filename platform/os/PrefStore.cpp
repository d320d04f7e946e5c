/*
 * Keeps the preferences as a tree of case-insensitive keys holding named string or integer values,
 * read from and written to a UTF-8 text of [key] sections and name=value lines. Parse keeps every
 * line it cannot use, and each item's own line, word for word, so Serialize gives back what the
 * user wrote except for values changed since. FilePrefStore loads and saves the whole text under
 * one lock, saving through a temporary file renamed over the old one; MemoryPrefStore keeps the
 * text in memory. PrefSession loads once at construction, collects changes and writes them back
 * only on Commit.
 */
#include "platform/os/PrefStore.h"

#include "platform/os/Codepage.h"
#include "platform/os/Random.h"
#include "platform/os/Syscalls.h"
#include "platform/os/UserFolders.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace os {
namespace {

constexpr const char* kFileName = "preferences.txt";

// The registry compares key and value names without regard to ASCII case.
std::string Fold(const std::string& text) {
    std::string out = text;
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool SameName(const std::string& a, const std::string& b) {
    return Fold(a) == Fold(b);
}

std::string NormalizeKey(const std::string& key) {
    // Leading, trailing and doubled separators carry no meaning in a key path.
    std::string out;
    for (char c : key) {
        // A backslash at the start or after another is dropped, and trailing ones below, so
        // "\A\\B\" becomes "A\B".
        if (c == '\\' && (out.empty() || out.back() == '\\')) continue;
        out += c;
    }
    while (!out.empty() && out.back() == '\\')
        out.pop_back();
    return out;
}

std::string TrimBlanks(const std::string& text) {
    size_t b = 0, e = text.size();
    // The CR counts as a blank, so a file with CR LF line ends parses like one with LF alone.
    while (b < e && (text[b] == ' ' || text[b] == '\t' || text[b] == '\r'))
        ++b;
    while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\t' || text[e - 1] == '\r'))
        --e;
    return text.substr(b, e - b);
}

std::string Quote(const std::string& utf8) {
    std::string out = "\"";
    for (char c : utf8) {
        // Only the quote and the backslash are escaped, the two characters Unquote treats
        // specially; other bytes pass as they are.
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + '"';
}

// Reads a quoted text starting at text[pos] == '"'; answers the position after
// the closing quote, or npos when it is not closed.
size_t Unquote(const std::string& text, size_t pos, std::string& out) {
    out.clear();
    for (size_t i = pos + 1; i < text.size(); ++i) {
        // A backslash takes the next character literally; one at the very end is kept and the text
        // counts as unclosed.
        if (text[i] == '\\' && i + 1 < text.size()) {
            out += text[++i];
        } else if (text[i] == '"') {
            return i + 1;
        } else {
            out += text[i];
        }
    }
    return std::string::npos;
}

bool ParseInteger(const std::string& text, int32_t& number) {
    // Eleven characters fit the longest int32, "-2147483648", and keep the 64-bit sum far from
    // overflow; a lone "-" or a plus sign fails.
    if (text.empty() || text.size() > 11) return false;
    size_t i = text[0] == '-' ? 1 : 0;
    if (i == text.size()) return false;
    int64_t value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + (text[i] - '0');
    }
    if (text[0] == '-') value = -value;
    // Out of range, such as "2147483648", and Parse keeps the value as a string.
    if (value < INT32_MIN || value > INT32_MAX) return false;
    number = static_cast<int32_t>(value);
    return true;
}

bool NameNeedsQuotes(const std::string& utf8) {
    // A name that reading would change, by trimming, by taking it for a header, comment or quoted
    // name, or by splitting at its "=", is written quoted, e.g. a=b as "a=b".
    if (utf8.empty() || utf8 != TrimBlanks(utf8)) return true;
    if (utf8[0] == '[' || utf8[0] == '#' || utf8[0] == '"') return true;
    return utf8.find('=') != std::string::npos;
}

// "Cannot save the preferences: write "/path": No space left on device".
std::string ErrnoText(const char* what, sys::Call call, const std::string& path, int err,
                      const std::string& secondPath = {}) {
    return std::string(what) + ": " + sys::ErrorText(call, path, err, secondPath);
}

std::mutex& StoreLock() {
    // One lock for every FilePrefStore of the process, whatever its path, so loads and saves never
    // overlap.
    static std::mutex lock;
    return lock;
}

std::mutex g_currentLock;
// The store SetCurrentUserPrefStore installs; while empty, each CurrentUserPrefStore call makes a
// new file store.
std::shared_ptr<PrefStore> g_current;

} // namespace

// ---- PrefTree -----------------------------------------------------------------

PrefTree::Key* PrefTree::FindKey(const std::string& key) {
    const std::string wanted = NormalizeKey(key);
    for (Key& k : m_keys)
        if (SameName(k.name, wanted)) return &k;
    return nullptr;
}

const PrefTree::Key* PrefTree::FindKey(const std::string& key) const {
    return const_cast<PrefTree*>(this)->FindKey(key);
}

PrefTree::Key& PrefTree::AddKey(const std::string& key) {
    if (Key* k = FindKey(key)) return *k;
    // Stored normalized, with its case as first given; later spellings in another case find this
    // key.
    m_keys.push_back(Key{NormalizeKey(key), {}});
    return m_keys.back();
}

bool PrefTree::KeyExists(const std::string& key) const {
    // A key exists when it was created or when one below it exists.
    const std::string wanted = Fold(NormalizeKey(key));
    // The empty key is the root, which always exists.
    if (wanted.empty()) return true;
    for (const Key& k : m_keys) {
        const std::string name = Fold(k.name);
        // The separator is part of the prefix, so "A" exists when "A\B" does, but not because of
        // "AB".
        if (name == wanted || name.rfind(wanted + "\\", 0) == 0) return true;
    }
    return false;
}

void PrefTree::CreateKey(const std::string& key) {
    if (!NormalizeKey(key).empty()) AddKey(key);
}

std::optional<PrefValue> PrefTree::Read(const std::string& key, const std::string& name) const {
    const Key* k = FindKey(key);
    if (!k) return std::nullopt;
    for (const Item& item : k->items)
        if (!item.raw && SameName(item.name, name)) return item.value;
    return std::nullopt;
}

void PrefTree::Write(const std::string& key, const std::string& name, const PrefValue& value) {
    Key& k = AddKey(key);
    for (Item& item : k.items) {
        if (!item.raw && SameName(item.name, name)) {
            // The same value keeps the line the user wrote.
            if (item.value == value) return;
            item.value = value;
            // With its line cleared the item is written anew by Serialize, as name="text" or
            // name=number.
            item.line.clear();
            return;
        }
    }
    // A new item has no line yet and goes to the end of its key.
    k.items.push_back(Item{false, {}, name, value});
}

bool PrefTree::Delete(const std::string& key, const std::string& name) {
    Key* k = FindKey(key);
    if (!k) return false;
    for (auto it = k->items.begin(); it != k->items.end(); ++it) {
        if (!it->raw && SameName(it->name, name)) {
            k->items.erase(it);
            return true;
        }
    }
    return false;
}

PrefTree PrefTree::Parse(const std::string& text) {
    PrefTree tree;
    Key* current = nullptr;
    size_t start = 0;
    // Lines split at LF only; a text ending in LF gives no empty last line, while "a\n\nb" gives
    // three lines.
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;

        // A raw line goes to the current key, or to the preamble before any header, and is written
        // back unchanged.
        auto keepRaw = [&] {
            if (current)
                current->items.push_back(Item{true, line, {}, {}});
            else
                tree.m_preamble.push_back(line);
        };
        const std::string body = TrimBlanks(line);
        std::string cp;
        // A line that will not convert to Windows-1252 is kept raw, so its characters survive a
        // save though no name can hold them.
        if (body.empty() || body[0] == '#' || !Utf8ToCp1252(body, cp)) {
            keepRaw();
            continue;
        }
        if (body.front() == '[') {
            // Only a final "]" closes a header; "[]" or "[\]" normalizes to the root and is kept
            // raw, as is a "[" line without a closing bracket.
            if (body.back() == ']' && !NormalizeKey(cp.substr(1, cp.size() - 2)).empty()) {
                // A header repeated later, in any case, continues the first key; current is
                // re-pointed at every header, the only step here that adds keys.
                current = &tree.AddKey(cp.substr(1, cp.size() - 2));
                continue;
            }
            keepRaw();
            continue;
        }
        // A name=value line before any header belongs to no key and is kept raw.
        if (!current) {
            keepRaw();
            continue;
        }
        // Name, "=", value.
        std::string name;
        size_t pos;
        if (cp[0] == '"') {
            pos = Unquote(cp, 0, name);
            if (pos == std::string::npos) {
                keepRaw();
                continue;
            }
            while (pos < cp.size() && (cp[pos] == ' ' || cp[pos] == '\t'))
                ++pos;
            // After a quoted name only blanks may come before "=", as in "a b" = 1; anything else
            // keeps the line raw.
            if (pos >= cp.size() || cp[pos] != '=') {
                keepRaw();
                continue;
            }
        } else {
            pos = cp.find('=');
            // The first "=" splits an unquoted name from its value, so a name holding "=" must be
            // quoted; "=5" has no name and is kept raw.
            if (pos == std::string::npos || pos == 0) {
                keepRaw();
                continue;
            }
            name = TrimBlanks(cp.substr(0, pos));
        }
        const std::string rest = TrimBlanks(cp.substr(pos + 1));
        PrefValue value;
        int32_t number = 0;
        if (!rest.empty() && rest[0] == '"') {
            std::string unquoted;
            const size_t after = Unquote(rest, 0, unquoted);
            // A quoted value must end the line: "a" b is kept raw rather than cut.
            if (after == std::string::npos || after != rest.size()) {
                keepRaw();
                continue;
            }
            value = PrefValue::String(unquoted);
        } else if (ParseInteger(rest, number)) {
            value = PrefValue::Integer(number);
        } else {
            value = PrefValue::String(rest);
        }
        // A name given twice: the later line wins, as a second write would.
        bool replaced = false;
        for (Item& item : current->items) {
            if (!item.raw && SameName(item.name, name)) {
                // The item keeps the first line's place but takes the later line's text, so a save
                // writes that line there once and the earlier line is gone.
                item.value = value;
                item.line = line;
                replaced = true;
                break;
            }
        }
        if (!replaced) current->items.push_back(Item{false, line, name, value});
    }
    return tree;
}

std::string PrefTree::Serialize() const {
    std::string out;
    for (const std::string& line : m_preamble)
        out += line + "\n";
    for (const Key& k : m_keys) {
        out += "[" + Cp1252ToUtf8(k.name) + "]\n";
        for (const Item& item : k.items) {
            // An item still holding the line it was read from is copied as written; only a new or
            // changed value is regenerated.
            if (item.raw || !item.line.empty()) {
                out += item.line + "\n";
                continue;
            }
            const std::string name = Cp1252ToUtf8(item.name);
            out += NameNeedsQuotes(name) ? Quote(name) : name;
            out += '=';
            // Strings are always quoted on output, so a string that looks like a number, "12",
            // reads back as a string.
            if (item.value.type == PrefType::Integer)
                out += std::to_string(item.value.number);
            else
                out += Quote(Cp1252ToUtf8(item.value.text));
            out += '\n';
        }
    }
    return out;
}

// ---- FilePrefStore --------------------------------------------------------------

FilePrefStore::FilePrefStore(std::string path) : m_path(std::move(path)) {}

bool FilePrefStore::Load(PrefTree& tree, std::string& error) {
    std::lock_guard guard(StoreLock());
    // Emptied first, so after a failure the caller holds an empty tree, not a stale one.
    tree = PrefTree();
    const int fd = sys::Open(m_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // A missing file is no error: the tree stays empty, as on a first run.
        if (errno == ENOENT) return true;
        error = ErrnoText("Cannot read the preferences", sys::Call::Open, m_path, errno);
        return false;
    }
    std::string text;
    char buf[8192];
    for (;;) {
        const ssize_t n = sys::Read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = ErrnoText("Cannot read the preferences", sys::Call::Read, m_path, errno);
            sys::Close(fd);
            return false;
        }
        if (n == 0) break;
        text.append(buf, static_cast<size_t>(n));
    }
    sys::Close(fd);
    tree = PrefTree::Parse(text);
    return true;
}

bool FilePrefStore::Save(const PrefTree& tree, std::string& error) {
    static constexpr const char* kWhat = "Cannot save the preferences";
    std::lock_guard guard(StoreLock());
    const std::string text = tree.Serialize();

    const size_t slash = m_path.rfind('/');
    // A path without a slash saves in the working folder "."; for "/prefs.txt" the folder part is
    // empty and the temporary file goes to the root.
    const std::string folder = slash == std::string::npos ? "." : m_path.substr(0, slash);
    const std::string base = slash == std::string::npos ? m_path : m_path.substr(slash + 1);
    if (!folder.empty() && !MakeFolders(folder)) {
        error = ErrnoText(kWhat, sys::Call::Mkdir, folder, errno);
        return false;
    }
    // A hidden name in the same folder as the target, so the rename stays within one file system;
    // O_EXCL refuses a name already taken.
    const std::string temp =
        (folder.empty() ? std::string() : folder) + "/." + base + "." + RandomHexSuffix();
    const int fd = sys::Open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = ErrnoText(kWhat, sys::Call::Open, temp, errno);
        return false;
    }
    // Closes and removes the temporary file, so a failed save leaves the old file untouched and no
    // stray temporary behind.
    auto abandon = [&](sys::Call call, int err) {
        sys::Close(fd);
        sys::Unlink(temp.c_str());
        error = ErrnoText(kWhat, call, temp, err);
        return false;
    };
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = sys::Write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A write that moves nothing would loop forever; it is reported as ENOSPC.
        if (n <= 0) return abandon(sys::Call::Write, n < 0 ? errno : ENOSPC);
        done += static_cast<size_t>(n);
    }
    // Flushed before the rename, so the name never leads to data not yet on disk.
    if (sys::Fsync(fd) != 0) return abandon(sys::Call::Fsync, errno);
    // Not through abandon: the descriptor is released whether or not close succeeds, so it must
    // not be closed again.
    if (sys::Close(fd) != 0) {
        const int err = errno;
        sys::Unlink(temp.c_str());
        error = ErrnoText(kWhat, sys::Call::Close, temp, err);
        return false;
    }
    // rename(2) replaces the old file in one step; a reader sees the old text or the new, never a
    // mix.
    if (sys::Rename(temp.c_str(), m_path.c_str()) != 0) {
        const int err = errno;
        sys::Unlink(temp.c_str());
        error = ErrnoText(kWhat, sys::Call::Rename, temp, err, m_path);
        return false;
    }
    // The rename itself reaches the disk with the folder.
    if (const int dir = sys::Open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        // A failure here goes unreported: the new file is in place already.
        sys::Fsync(dir);
        sys::Close(dir);
    }
    return true;
}

// ---- MemoryPrefStore ------------------------------------------------------------

bool MemoryPrefStore::Load(PrefTree& tree, std::string&) {
    std::lock_guard guard(m_mutex);
    tree = PrefTree::Parse(m_text);
    return true;
}

bool MemoryPrefStore::Save(const PrefTree& tree, std::string&) {
    std::lock_guard guard(m_mutex);
    m_text = tree.Serialize();
    // Counted only here, so SaveCount tells how many saves reached the store.
    ++m_saves;
    return true;
}

std::string MemoryPrefStore::Text() const {
    std::lock_guard guard(m_mutex);
    return m_text;
}

void MemoryPrefStore::SetText(const std::string& text) {
    std::lock_guard guard(m_mutex);
    m_text = text;
}

int MemoryPrefStore::SaveCount() const {
    std::lock_guard guard(m_mutex);
    return m_saves;
}

// ---- locating the store ---------------------------------------------------------

std::string PrefFilePath() {
    // A non-empty CORVESTA_REGISTRY is the whole path; no folder or file name is added.
    if (const char* env = std::getenv("CORVESTA_REGISTRY"); env && *env) return env;
    std::string folder;
    // Only an absolute XDG_CONFIG_HOME counts; "/cfg/" gives "/cfg/Corvesta/preferences.txt" once
    // its trailing slash is trimmed.
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && config[0] == '/') {
        folder = config;
    } else {
        folder = HomeFolder() + "/.config";
    }
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder + "/Corvesta/" + kFileName;
}

std::shared_ptr<PrefStore> CurrentUserPrefStore() {
    {
        std::lock_guard guard(g_currentLock);
        // The lock covers only the read of the override; the file store is made outside it, anew
        // on each call, so the path follows the environment of that moment.
        if (g_current) return g_current;
    }
    return std::make_shared<FilePrefStore>(PrefFilePath());
}

void SetCurrentUserPrefStore(std::shared_ptr<PrefStore> store) {
    std::lock_guard guard(g_currentLock);
    g_current = std::move(store);
}

// ---- PrefSession ----------------------------------------------------------------

PrefSession::PrefSession(std::shared_ptr<PrefStore> store)
    : m_store(store ? std::move(store) : CurrentUserPrefStore()) {
    // Loading happens once, here; a failure is kept in m_loadFailed and m_error, not thrown.
    m_loadFailed = !m_store->Load(m_tree, m_error);
}

void PrefSession::CreateKey(const std::string& key) {
    // A key that exists, or has a key below it, changes nothing and leaves the session clean.
    if (m_tree.KeyExists(key)) return;
    m_tree.CreateKey(key);
    m_dirty = true;
}

void PrefSession::WriteString(const std::string& key, const std::string& name,
                              const std::string& text) {
    m_tree.Write(key, name, PrefValue::String(text));
    // Marked dirty even when Write kept the same value, so Commit then saves the unchanged text.
    m_dirty = true;
}

void PrefSession::WriteInteger(const std::string& key, const std::string& name, int32_t number) {
    m_tree.Write(key, name, PrefValue::Integer(number));
    m_dirty = true;
}

bool PrefSession::Commit() {
    // Nothing changed: no save, and success even when loading failed.
    if (!m_dirty) return true;
    // Never saves after a failed load: Load left the tree empty, so a save would replace the
    // file's contents with this session's changes alone.
    if (m_loadFailed) return false; // m_error still says why the store could not be read
    if (!m_store->Save(m_tree, m_error)) return false;
    // Cleared only on success, so a failed Commit can be tried again with the same changes.
    m_dirty = false;
    return true;
}

} // namespace os
