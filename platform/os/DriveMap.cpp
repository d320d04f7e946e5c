/*
 * Parses "L=/folder" texts into a 26-slot table of folders indexed by letter, with C: preset to
 * "/", and keeps the current table as a shared immutable snapshot guarded by one mutex. Readers
 * copy the shared_ptr under the lock and then use it unlocked. Replacements parse outside the lock
 * and only swap the pointer inside it. NativePath and WindowsPathFromNative translate paths in
 * each direction through that snapshot.
 */
#include "platform/os/DriveMap.h"

#include "platform/os/Codepage.h"

#include <cstdlib>
#include <mutex>
#include <sys/stat.h>
#include <vector>

namespace os {
namespace {

// Maps either case to 0..25; anything else, including digits and non-ASCII bytes, gives -1.
int LetterIndex(char letter) {
    if (letter >= 'a' && letter <= 'z') return letter - 'a';
    if (letter >= 'A' && letter <= 'Z') return letter - 'A';
    return -1;
}

// Strips spaces and control bytes at both ends; the unsigned cast keeps bytes of 0x80 and above,
// so non-ASCII names survive.
std::string Trimmed(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= ' ')
        ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ')
        --e;
    return std::string(s.substr(b, e - b));
}

// An unset variable parses as empty text, leaving C: alone.
std::shared_ptr<const DriveMap> FromEnvironment(std::string* problems) {
    auto map = std::make_shared<DriveMap>();
    const char* env = std::getenv("CORVESTA_DRIVES");
    ParseDriveMap(env ? env : "", *map, problems);
    return map;
}

struct Shared {
    std::mutex lock;
    std::shared_ptr<const DriveMap> map; // null until first use
};

// Destroyed with the module, so an unloaded plug-in leaves nothing behind.
Shared& State() {
    static Shared s;
    return s;
}

} // namespace

const std::string& DriveMap::FolderOf(char letter) const {
    // A static empty string lets an invalid letter still be answered by reference.
    static const std::string none;
    int i = LetterIndex(letter);
    return i < 0 ? none : m_folders[i];
}

uint32_t DriveMap::Letters() const {
    uint32_t mask = 0;
    // For example, C and D mapped set bits 2 and 3, giving 12.
    for (int i = 0; i < 26; ++i)
        if (!m_folders[i].empty()) mask |= 1u << i;
    return mask;
}

bool ParseDriveMap(std::string_view text, DriveMap& map, std::string* problems) {
    // Earlier contents are wiped first; a later entry for a letter, C included, overwrites an
    // earlier one.
    for (auto& f : map.m_folders)
        f.clear();
    map.m_folders['C' - 'A'] = "/";
    std::string bad;
    size_t pos = 0;
    // The '<=' also handles the segment after the last ';'. For example, "D=/mnt/data/;;x" sets D
    // to "/mnt/data", skips the empty segment and reports "x".
    while (pos <= text.size()) {
        size_t end = text.find(';', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string entry = Trimmed(text.substr(pos, end - pos));
        pos = end + 1;
        if (entry.empty()) continue;
        size_t eq = entry.find('=');
        std::string letter = eq == std::string::npos ? std::string() : Trimmed(entry.substr(0, eq));
        int index = letter.size() == 1 ? LetterIndex(letter[0]) : -1;
        std::string folder =
            eq == std::string::npos ? std::string() : Trimmed(entry.substr(eq + 1));
        if (index < 0 || folder.empty() || folder[0] != '/') {
            if (!bad.empty()) bad += "; ";
            bad += "not a drive entry (letter=/folder): \"" + NativePathText(entry) + "\"";
            continue;
        }
        // Trailing slashes go, but a lone "/" stays, so "///" becomes "/".
        while (folder.size() > 1 && folder.back() == '/')
            folder.pop_back();
        map.m_folders[index] = folder;
    }
    if (problems) *problems = bad;
    return bad.empty();
}

std::shared_ptr<const DriveMap> CurrentDriveMap() {
    auto& s = State();
    std::lock_guard guard(s.lock);
    // Loaded lazily on first use; any problems in the environment text are dropped here.
    if (!s.map) s.map = FromEnvironment(nullptr);
    return s.map;
}

std::string SetDriveMap(std::string_view text) {
    auto map = std::make_shared<DriveMap>();
    std::string problems;
    // Parsing happens before the lock is taken, so the lock covers only the pointer swap.
    ParseDriveMap(text, *map, &problems);
    auto& s = State();
    std::lock_guard guard(s.lock);
    s.map = std::move(map);
    return problems;
}

std::string ReloadDriveMap() {
    std::string problems;
    auto map = FromEnvironment(&problems);
    auto& s = State();
    std::lock_guard guard(s.lock);
    s.map = std::move(map);
    return problems;
}

std::string DriveFolder(char letter) {
    // The temporary shared_ptr keeps the map alive while the folder is copied out.
    return CurrentDriveMap()->FolderOf(letter);
}

bool DriveMap::IsUsable(char letter) const {
    const std::string& folder = FolderOf(letter);
    struct stat st;
    return !folder.empty() && ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool DriveIsUsable(char letter) {
    return CurrentDriveMap()->IsUsable(letter);
}

bool NativePath(std::string_view windowsPath, std::string& native) {
    native.clear();
    if (windowsPath.size() < 2 || windowsPath[1] != ':' || LetterIndex(windowsPath[0]) < 0)
        return false;
    // "D:" alone is accepted; "D:name" (drive-relative) is not.
    if (windowsPath.size() > 2 && windowsPath[2] != '\\') return false;
    if (windowsPath.find('\0') != std::string_view::npos)
        return false; // the system would cut it there
    std::string folder = DriveFolder(windowsPath[0]);
    if (folder.empty()) return false;
    // Steps are resolved by their text, as Windows does: "." stays, ".." goes
    // up, and a drive's root has no parent. So no text climbs out of the
    // drive's folder.
    const std::string rest = Cp1252ToUtf8(windowsPath.substr(2));
    // Built in place: each name is appended after a '/', and ".." cuts the
    // last one off again, never the drive's folder.
    native = folder == "/" ? std::string() : std::move(folder);
    // Names appended after base can be cut by "..", but the folder itself cannot. With folder
    // "/mnt/data", "D:\a\..\..\b" gives "/mnt/data/a", then "/mnt/data", then an ignored "..",
    // then "/mnt/data/b".
    const size_t base = native.size();
    native.reserve(base + rest.size() + 1);
    size_t start = 0;
    while (start <= rest.size()) {
        size_t end = rest.find_first_of("\\/", start);
        if (end == std::string::npos) end = rest.size();
        const std::string_view name(rest.data() + start, end - start);
        start = end + 1;
        if (name.empty() || name == ".") continue;
        if (name == "..") {
            // Being past base means a name was appended, so rfind finds the '/' written before it.
            if (native.size() > base) native.resize(native.rfind('/'));
            continue;
        }
        native += '/';
        native += name;
    }
    // A "/" folder with no names left, such as "C:\..", ends up empty here.
    if (native.empty()) native = "/";
    return true;
}

bool WindowsPathFromNative(std::string_view native, std::string& windowsPath, std::string* error) {
    windowsPath.clear();
    if (error) error->clear();
    if (native.empty() || native[0] != '/') {
        if (error) *error = "Not an absolute path: " + NativePathText(native);
        return false;
    }
    auto map = CurrentDriveMap();
    int best = -1;
    size_t bestLength = 0;
    for (int i = 0; i < 26; ++i) {
        const std::string& folder = map->FolderOf(static_cast<char>('A' + i));
        if (folder.empty()) continue;
        bool holds =
            folder == "/" || (native.substr(0, folder.size()) == folder &&
                              (native.size() == folder.size() || native[folder.size()] == '/'));
        if (!holds) continue;
        size_t length = folder == "/" ? 0 : folder.size();
        // A "/" folder counts as length 0, so when both C and another letter map to "/", C is
        // chosen.
        if (best < 0 || length > bestLength || (length == bestLength && i == 'C' - 'A')) {
            best = i;
            bestLength = length;
        }
    }
    if (best < 0) {
        if (error) *error = "Path lies on no drive: " + NativePathText(native);
        return false;
    }
    // With D at "/mnt/data", "/mnt/data/x/" leaves "/x/", trimmed to "/x", giving "D:\x"; the
    // folder itself gives "D:".
    std::string rest(native.substr(bestLength));
    while (!rest.empty() && rest.back() == '/')
        rest.pop_back();
    std::string converted;
    bool ok = Utf8ToCp1252(rest, converted);
    for (char& c : converted)
        if (c == '/') c = '\\';
    // The Windows path is built even when the conversion failed.
    windowsPath = std::string(1, static_cast<char>('A' + best)) + ":" + converted;
    if (!ok && error)
        *error = "Path holds a name that cannot be written in Windows-1252: " + windowsPath;
    return ok;
}

} // namespace os
