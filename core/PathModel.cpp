// XFileSpec: the data model, parsing, rendering and the shared volume list.
#include "core/PathModel.h"

#include "core/Plugin_common.h"
#include "core/Plugin_debug.h"
#include "platform/os/DriveMap.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <new>

namespace {

// The volume list is rebuilt by every parse, so a drive that appears or goes
// away is noticed at the next parse. Each parse builds a list of its own and
// publishes it whole; no thread ever reads a list while it is being filled.
std::mutex g_volumeLock;
std::shared_ptr<const StringList> g_volumes;
std::once_flag g_hookOnce;

std::atomic<FolderDialog> g_folderDialog{nullptr};

// "Q:", "Q:\..." or "Q:/...": a drive letter written as one.
bool NamesDriveLetter(const std::string& text, char& letter) {
    size_t i = 0;
    while (i < text.size() && static_cast<unsigned char>(text[i]) <= ' ')
        ++i;
    if (text.size() - i < 2 || text[i + 1] != ':') return false;
    const char c = text[i];
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
    if (text.size() - i > 2 && text[i + 2] != '\\' && text[i + 2] != '/') return false;
    letter = text[i];
    return true;
}

// A character Windows never allows in a name: ? * " < > | and control
// characters. "\", "/" and ":" separate names and never reach a component.
bool ForbiddenInName(char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    return u < 0x20 || c == '?' || c == '*' || c == '"' || c == '<' || c == '>' || c == '|';
}

bool InList(const StringList& list, const std::string& name) {
    const std::string upper = AnsiUpperCase(name);
    return std::any_of(list.begin(), list.end(),
                       [&](const std::string& entry) { return AnsiUpperCase(entry) == upper; });
}

} // namespace

// --- construction ------------------------------------------------------------

XFileSpec::XFileSpec() = default;

XFileSpec::XFileSpec(const XFileSpec& other)
    : m_lastError(other.m_lastError), m_parseError(other.m_parseError),
      m_homeRelative(other.m_homeRelative), m_unusable(other.m_unusable) {
    if (other.m_components) {
        try {
            m_components = std::make_unique<StringList>(*other.m_components);
        } catch (const std::bad_alloc&) {
        }
    }
}

XFileSpec& XFileSpec::operator=(const XFileSpec& other) {
    if (this == &other) return *this;
    m_components.reset();
    m_lastError = other.m_lastError;
    m_parseError = other.m_parseError;
    m_homeRelative = other.m_homeRelative;
    m_unusable = other.m_unusable;
    if (other.m_components) {
        try {
            m_components = std::make_unique<StringList>(*other.m_components);
        } catch (const std::bad_alloc&) {
        }
    }
    return *this;
}

XFileSpec::~XFileSpec() = default;

void XFileSpec::Clear() {
    m_components.reset();
    m_lastError.clear();
    m_parseError.clear();
    m_homeRelative = false;
}

bool XFileSpec::Fail(std::string error) {
    m_lastError = std::move(error);
    return false;
}

// --- parsing -----------------------------------------------------------------

bool XFileSpec::SetPath(const std::string& text) {
    m_lastError.clear();
    if (text.empty()) return Fail("No path or file name was specified.");

    // Windows and colon texts become slash texts.
    std::string path = ReplaceAll(text, ":\\", "/");
    path = ReplaceAll(path, ":", "/");
    path = ReplaceAll(path, "\\", "/");
    // Everything but "~" itself is absolute; a relative text lands under the
    // first drive, and so does "~name" or "~/x" (a folder named "~...").
    if (path != "~" && path[0] != '/') path.insert(0, "/");

    std::shared_ptr<const StringList> volumes;
    int32_t count = 0;
    try {
        auto fresh = std::make_shared<StringList>();
        count = GetVolumeNames(fresh.get());
        volumes = fresh;
        std::call_once(g_hookOnce, [] { SetShutdownHook(FreeVolumeNames); });
        std::lock_guard guard(g_volumeLock);
        g_volumes = volumes;
    } catch (const std::bad_alloc&) {
        return Fail("Could not allocate memory for Volume Names.");
    }
    if (count < 1) return Fail("Could not get Volume Names.");

    // A refused text keeps the components of an earlier parse, as every failed
    // parse does; a spec without any remembers why, so that GetPath, and every
    // operation after it, fails with the reason instead of an empty path.
    const auto refuse = [this](std::string error) {
        m_parseError = error;
        return Fail(std::move(error));
    };
    // A drive letter that is written as one must be there: moving "Q:\x" under
    // C: would put files in a place nobody asked for.
    char letter = 0;
    if (NamesDriveLetter(text, letter) && !InList(*volumes, std::string(1, letter)))
        return refuse("Volume does not exist: " + std::string(1, letter));

    try {
        // Split first: a name Windows cannot hold refuses the whole text
        // before any component of the XFileSpec changes.
        StringList parts;
        std::string rest = path == "~" ? std::string() : path.substr(1);
        if (!rest.empty() && rest.back() == '/') rest.pop_back();
        if (!rest.empty()) {
            SplitText(rest, '/', parts, false, false);
            parts.erase(std::remove(parts.begin(), parts.end(), std::string()), parts.end());
        }
        for (const std::string& part : parts)
            if (std::any_of(part.begin(), part.end(), ForbiddenInName))
                return refuse(
                    "Invalid Path (a name in it holds ? * \" < > | or a control character, "
                    "which Windows does not allow): " +
                    text);
        m_parseError.clear();

        if (!m_components) m_components = std::make_unique<StringList>();
        m_components->clear();

        if (path == "~") {
            // Home-relative; the home folder adds no components here.
            m_homeRelative = true;
            return true;
        }
        if (rest.empty()) {
            m_components->push_back("Volumes");
            m_components->push_back(volumes->front());
            return true;
        }
        if (parts.empty()) return true;
        if (AnsiUpperCase(parts.front()) != "VOLUMES") {
            if (!InList(*volumes, parts.front())) parts.insert(parts.begin(), volumes->front());
            parts.insert(parts.begin(), "Volumes");
        }
        m_components->swap(parts);
        return true;
    } catch (const std::bad_alloc&) {
        m_components.reset();
        return Fail("Could not allocate memory for Path List.");
    }
}

// --- rendering and components ------------------------------------------------

std::string XFileSpec::GetPath(uint8_t style, bool includeLast) {
    m_lastError.clear();
    if (!m_components) {
        m_lastError = m_parseError.empty() ? "A Path has not been defined." : m_parseError;
        return {};
    }
    const StringList& parts = *m_components;
    const size_t n = parts.empty() ? 0 : parts.size() - (includeLast ? 0 : 1);
    std::string result;
    switch (style) {
    case kPathSlash:
        for (size_t i = 0; i < n; ++i)
            result += "/" + parts[i];
        break;
    case kPathMacOSX:
        m_lastError = "Cannot return Mac OS X style paths on Windows.";
        break;
    case kPathMacOS9:
        m_lastError = "Cannot return Mac OS 9 style paths on Windows.";
        break;
    case kPathWindows:
        if (parts.size() >= 2) {
            result = parts[1] + ":";
            for (size_t i = 2; i < n; ++i)
                result += "\\" + parts[i];
        }
        break;
    default:
        break;
    }
    return result;
}

std::string XFileSpec::GetName() const {
    return m_components && m_components->size() > 2 ? m_components->back() : std::string();
}

void XFileSpec::RemoveLast() {
    if (m_components && m_components->size() > 2) m_components->pop_back();
}

void XFileSpec::Append(const std::string& name) {
    if (m_components) m_components->push_back(name);
}

bool XFileSpec::ChooseFolder(const std::string& startFolder) {
    const std::string start = startFolder.empty() ? GetPath(kPathWindows, true) : startFolder;
    FolderDialog dialog = g_folderDialog.load();
    std::string chosen;
    if (!dialog || !dialog(start, chosen)) return false;
    Clear();
    SetPath(chosen);
    return true;
}

void SetFolderDialog(FolderDialog dialog) {
    g_folderDialog.store(dialog);
}

// --- free functions ----------------------------------------------------------

std::string AddTrailingSeparator(const std::string& text, int32_t style) {
    char separator;
    switch (static_cast<uint8_t>(style)) {
    case kPathSlash:
    case kPathMacOSX:
        separator = '/';
        break;
    case kPathMacOS9:
        separator = ':';
        break;
    case kPathWindows:
        separator = '\\';
        break;
    default:
        return text;
    }
    if (text.empty() || text.back() == separator) return text;
    return text + separator;
}

int32_t GetVolumeNames(StringList* list) {
    if (!list) return 0;
    list->clear();
    list->push_back("C");
    const auto map = os::CurrentDriveMap();
    const uint32_t mask = map->Letters();
    int32_t count = 0;
    for (int bit = 0; bit < 26; ++bit) {
        if (!(mask & (1u << bit))) continue;
        const char letter = static_cast<char>('A' + bit);
        // A is taken on trust and B never, as the drive query of old did; any
        // other letter counts when its folder is there.
        if (letter == 'B') continue;
        if (letter != 'A' && !map->IsUsable(letter)) continue;
        list->push_back(std::string(1, letter));
        ++count;
    }
    return count;
}

void FreeVolumeNames() {
    std::lock_guard guard(g_volumeLock);
    g_volumes.reset();
}

std::shared_ptr<const StringList> CurrentVolumeNames() {
    std::lock_guard guard(g_volumeLock);
    return g_volumes;
}
