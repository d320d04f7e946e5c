// The real host program with the real plug-in: file functions on real files,
// called as calculations (new style) and through External (old style).
#include "tests/files/FilesTestSupport.h"
#include "tests/files/FmhostRun.h"

#include <algorithm>

using namespace filestest;

namespace {

using FmhostFiles = FmhostSandbox;

} // namespace

// Every calculation runs in one host process, in order, and answers one line, so the second copy
// to D:\sub meets the file the first one made and is refused.
TEST_F(FmhostFiles, CopySizeAndExistsOnRealFiles) {
    // The size of " D:\a.txt " is 11, the bytes of "hello world", though the path has spaces
    // around it; sub\b.txt is absent because this sandbox's data folder holds only a.txt and sub\.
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
    // The database path comes back as the application's Databases folder under C:, the root, with
    // backslashes: a sandbox at /tmp/s gives C:\tmp\s\app\Databases.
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
    // Copying leaves the source as it was, and the old-style copy under the new name c.txt carries
    // the same bytes.
    EXPECT_EQ(ReadFile(Data("a.txt")), "hello world");
    EXPECT_EQ(ReadFile(Data("sub/a.txt")), "hello world");
    EXPECT_EQ(ReadFile(Data("sub/c.txt")), "hello world");
}

TEST_F(FmhostFiles, AContainerPassesFromImportToExport) {
    const std::string gif = std::string("GIF89a") + '\x64' + '\0' + '\x14' + '\0' + "\x80\0\0;";
    WriteFile(Data("in/anim.gif"), gif);
    const auto [status, out] =
        Eval({R"(Cvst_File_Export(Cvst_File_Import("D:\in\anim.gif"); "D:\sub"; "copy"))"});
    EXPECT_EQ(status, 0);
    // The export takes the base name given, copy, and the .gif extension of the imported file.
    EXPECT_EQ(out, "File Exported as: D:\\sub\\copy.gif\n");
    EXPECT_EQ(ReadFile(Data("sub/copy.gif")), gif);
}
