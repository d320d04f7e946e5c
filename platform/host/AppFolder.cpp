/*
 * Reads the application folder from disk on every call. Database names are the sub-folders of
 * Databases, and a database's scripts are its regular files ending in .calc; ReadSteps turns one
 * script file into its step lines. Lookups first resolve the database through DatabaseKey, then
 * match script names case-folded, taking the first match in sorted order.
 */
#include "platform/host/AppFolder.h"

#include "platform/host/HostText.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>

namespace fmhost {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kScriptExt = ".calc";

std::u16string NameOf(const fs::path& p) {
    return Utf8ToUtf16(p.filename().string());
}

// Directory entries that satisfy `keep`, by name.
template <typename Keep> std::vector<fs::path> Entries(const fs::path& dir, Keep keep) {
    std::vector<fs::path> out;
    std::error_code ec;
    // An error opening or advancing the iterator ends the loop quietly, so a missing folder gives
    // an empty list.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        if (keep(*it)) out.push_back(it->path());
    // All paths share one folder, so sorting the paths sorts by name.
    std::sort(out.begin(), out.end());
    return out;
}

bool IsScriptFile(const fs::directory_entry& e) {
    std::error_code ec;
    const std::string name = e.path().filename().string();
    // The name must be longer than the extension, so a file named just ".calc" is not a script;
    // ScriptName relies on this when it strips five characters.
    return e.is_regular_file(ec) && name.size() > kScriptExt.size() &&
           name.compare(name.size() - kScriptExt.size(), kScriptExt.size(), kScriptExt) == 0;
}

std::u16string ScriptName(const fs::path& file) {
    const std::string name = file.filename().string();
    return Utf8ToUtf16(name.substr(0, name.size() - kScriptExt.size()));
}

} // namespace

std::u16string DatabaseKey(const std::u16string& name) {
    const size_t dot = name.rfind(u'.');
    // "Sales.fmp12" and "sales" share a key, "a.b.c" keeps "a.b", and a name with no dot is folded
    // whole.
    return FoldCase(dot == std::u16string::npos ? name : name.substr(0, dot));
}

AppFolder::AppFolder(const fs::path& dir) : m_dir(fs::absolute(dir).lexically_normal()) {
    // A path ending in a separator, such as "/app/", normalizes with an empty file name, so its
    // parent "/app" is used; a root path stays as it is.
    if (m_dir.has_filename() == false && m_dir.has_parent_path() && m_dir != m_dir.root_path())
        m_dir = m_dir.parent_path();
}

std::vector<std::u16string> AppFolder::DatabaseNames() const {
    std::vector<std::u16string> names;
    for (const fs::path& p : Entries(Databases(), [](const fs::directory_entry& e) {
             std::error_code ec;
             return e.is_directory(ec);
         }))
        names.push_back(NameOf(p));
    return names;
}

std::optional<std::u16string> AppFolder::FindDatabase(const std::u16string& name) const {
    const std::u16string key = DatabaseKey(name);
    for (const std::u16string& db : DatabaseNames())
        if (DatabaseKey(db) == key) return db;
    return std::nullopt;
}

fs::path AppFolder::DatabaseFolder(const std::u16string& database) const {
    return Databases() / Utf16ToUtf8(database);
}

std::vector<std::u16string> AppFolder::ScriptNames(const std::u16string& database) const {
    std::vector<std::u16string> names;
    const auto db = FindDatabase(database);
    if (!db) return names;
    for (const fs::path& p : Entries(DatabaseFolder(*db), IsScriptFile))
        names.push_back(ScriptName(p));
    return names;
}

std::optional<fs::path> AppFolder::FindScript(const std::u16string& database,
                                              const std::u16string& script) const {
    const auto db = FindDatabase(database);
    if (!db) return std::nullopt;
    const std::u16string key = FoldCase(script);
    for (const fs::path& p : Entries(DatabaseFolder(*db), IsScriptFile))
        if (FoldCase(ScriptName(p)) == key) return p;
    return std::nullopt;
}

std::vector<std::string> AppFolder::ReadSteps(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read script " + file.string());
    std::vector<std::string> steps;
    std::string line;
    while (std::getline(in, line)) {
        // Drops the CR of CRLF line ends; the leading blanks of a kept step stay in place.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == '#') continue;
        steps.push_back(line);
    }
    // bad() tells a read failure apart from the normal end of file that stopped getline.
    if (in.bad()) throw std::runtime_error("cannot read script " + file.string());
    return steps;
}

} // namespace fmhost
