// The real host program with the real plug-in: file functions on real files,
// called as calculations (new style) and through External (old style).
#include "tests/files/FilesTestSupport.h"
#include "tests/files/FmhostRun.h"

#include <algorithm>


using namespace filestest;

namespace {

class FmhostFiles : public ::testing::Test {
protected:
    FmhostFiles()
        : m_registry("CORVESTA_REGISTRY", (m_dir.path() / "registry.txt").string()),
          m_config("XDG_CONFIG_HOME", (m_dir.path() / "config").string()),
          m_state("XDG_STATE_HOME", (m_dir.path() / "state").string()),
          m_drives("CORVESTA_DRIVES", "D=" + (m_dir.path() / "data").string()),
          m_app("CORVESTA_APP_FOLDER", std::nullopt) {
        fs::create_directories(m_dir.path() / "app" / "Databases" / "Sales");
        WriteFile(Data("a.txt"), "hello world");
        fs::create_directories(Data("sub"));
    }
    fs::path Data(const std::string& relative) const { return m_dir.path() / "data" / relative; }

    std::pair<int, std::string> Eval(const std::vector<std::string>& calculations) {
        std::vector<std::string> args = {"--plugin", CORVESTA_PLUGIN, "--app-folder",
                                         (m_dir.path() / "app").string(), "eval"};
        args.insert(args.end(), calculations.begin(), calculations.end());
        return RunHost(args);
    }

    testenv::TempDir m_dir;
    testenv::ScopedEnv m_registry, m_config, m_state, m_drives, m_app;
};

} // namespace

TEST_F(FmhostFiles, CopySizeAndExistsOnRealFiles) {
    const auto [status, out] = Eval({
        R"(Cvst_File_Exists("D:\a.txt"))",
        R"(Cvst_File_Size(" D:\a.txt "))",
        R"(Cvst_File_Copy("D:\a.txt"; "D:\sub"))",
        R"(Cvst_File_Copy("D:\a.txt"; "D:\sub"))",
        R"(Cvst_File_Exists("D:\sub\a.txt"))",
        R"(Cvst_File_Size("D:\sub\a.txt"))",
        R"(Cvst_File_Exists("D:\sub\b.txt"))",
        R"(External("Cvst-File-Size"; "D:\sub\a.txt"))",
        R"(External("Cvst-File-Copy"; "src=\"D:\a.txt\"; dest=\"D:\sub\c.txt\""))",
        R"(Cvst_File_GetPathToDB)",
    });
    EXPECT_EQ(status, 0);
    std::string app = "C:" + (m_dir.path() / "app" / "Databases").string();
    std::replace(app.begin(), app.end(), '/', '\\');
    EXPECT_EQ(out, "True\n"
                   "11\n"
                   "File Copied.\n"
                   "ERROR: File_Copy: File Copy Failed: Destination File already exists: a.txt\n"
                   "True\n"
                   "11\n"
                   "ERROR: File_Exists: File does not exist: b.txt\n"
                   "11\n"
                   "File Copied.\n" +
                   app + "\n");
    EXPECT_EQ(ReadFile(Data("a.txt")), "hello world");
    EXPECT_EQ(ReadFile(Data("sub/a.txt")), "hello world");
    EXPECT_EQ(ReadFile(Data("sub/c.txt")), "hello world");
}

TEST_F(FmhostFiles, AContainerPassesFromImportToExport) {
    const std::string gif = std::string("GIF89a") + '\x64' + '\0' + '\x14' + '\0' + "\x80\0\0;";
    WriteFile(Data("in/anim.gif"), gif);
    const auto [status, out] = Eval({R"(Cvst_File_Export(Cvst_File_Import("D:\in\anim.gif"); "D:\sub"; "copy"))"});
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out, "File Exported as: D:\\sub\\copy.gif\n");
    EXPECT_EQ(ReadFile(Data("sub/copy.gif")), gif);
}
