#pragma once
// The host application's folder as the host program opens it: the plug-in
// folder (`Extensions`, or `System` for a host version below 50, as a plug-in
// finds it), and the open databases, which are the sub-folders of
// `Databases`, each `SCRIPT.calc` in one being a script of that database.
//
// Names are UTF-8 on disk and UTF-16 in the host. Database names match
// without regard to case and ignoring an extension after the last "." (on
// either side); script names match without regard to case. Everything is read
// from disk at each call, so a folder added while the host runs is seen.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace fmhost {

class AppFolder {
public:
    // `dir` is made absolute.
    explicit AppFolder(const std::filesystem::path& dir);

    const std::filesystem::path& path() const { return m_dir; }
    std::filesystem::path PluginFolder(int hostVersion) const {
        return m_dir / (hostVersion >= 50 ? "Extensions" : "System");
    }
    std::filesystem::path Databases() const { return m_dir / "Databases"; }

    // Sorted by name; empty when there is no Databases folder.
    std::vector<std::u16string> DatabaseNames() const;
    // The folder name of the database `name` matches, if any.
    std::optional<std::u16string> FindDatabase(const std::u16string& name) const;
    std::filesystem::path DatabaseFolder(const std::u16string& database) const;

    // Script names (file names without ".calc") of a database, sorted; empty
    // for an unknown database.
    std::vector<std::u16string> ScriptNames(const std::u16string& database) const;
    // The script file that `script` names in the database `database` names.
    std::optional<std::filesystem::path> FindScript(const std::u16string& database,
                                                    const std::u16string& script) const;

    // The steps of a script file: its non-empty lines, without a line whose
    // first non-blank character is '#'. Throws std::runtime_error when the
    // file cannot be read.
    static std::vector<std::string> ReadSteps(const std::filesystem::path& file);

private:
    std::filesystem::path m_dir;
};

// A database name without its extension (the text after the last "."), folded.
std::u16string DatabaseKey(const std::u16string& name);

} // namespace fmhost
