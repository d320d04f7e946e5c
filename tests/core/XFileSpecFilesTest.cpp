/*
 * Runs XFileSpec against a real folder tree. Each test maps drive C: onto a fresh temporary folder
 * and builds specs from Windows-style text. It then calls file operations and compares both the
 * boolean result and the exact GetLastError text. Afterwards it inspects the native tree with stat
 * and stream reads to confirm what was or was not touched. os::sys::Fail makes a chosen system
 * call fail with a given errno so the error paths can be reached. SetUp and TearDown both clear
 * those faults, and TearDown reloads the drive map so no test's mapping reaches the next one.
 */
#include "core/PathModel.h"
#include "platform/os/DriveMap.h"
#include "platform/os/FileSystem.h"
#include "platform/os/HostFacts.h"
#include "tests/support/SyscallFaults.h"
#include "tests/support/TestEnv.h"

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A name longer than the system allows, and a path of 5,000 characters whose
// names are all allowed: the system refuses both as too long.
const std::string kLongName(300, 'n');
// Starts from C:\x and adds segments of a backslash plus 49 'd's until the length reaches 5,000.
// The four starting characters plus 100 segments of 50 give 5,004. No single name is too long, so
// only the total length can be refused.
const std::string kLongPath = [] {
    std::string path = "C:\\x";
    while (path.size() < 5000)
        path += "\\" + std::string(49, 'd');
    return path;
}();
// Both texts end with the offending name or whole path, so the tables compare the full message
// rather than a prefix.
const std::string kNameTooLong = "Name is too long (longer than the system allows): " + kLongName;
const std::string kPathTooLong = "Path is too long (longer than the system allows): " + kLongPath;

// A temporary folder tree mapped as drive C:
//   C:\x            folder
//   C:\x\f.txt      file "data"
//   C:\x\sub        folder
//   C:\x\sub\g.txt  file
class XFileSpecFilesTest : public ::testing::Test {
protected:
    // The map must be set before any spec is parsed, so that C:\x resolves to the temporary
    // folder. The tree is then built with raw mkdir and streams, not with the code under test.
    void SetUp() override {
        os::SetDriveMap("C=" + dir.str());
        os::sys::Reset();
        MakeDir("x");
        MakeDir("x/sub");
        WriteFile("x/f.txt", "data");
        WriteFile("x/sub/g.txt", "g");
    }
    // Clears any injected fault and reloads the drive map, so the next test in the same process
    // does not start with this fixture's mapping or a pending failure.
    void TearDown() override {
        os::sys::Reset();
        os::ReloadDriveMap();
    }

    // Turns a slash-separated relative name into a native path under the temporary folder. The
    // spec C:\x\sub corresponds to N("x/sub").
    std::string N(const std::string& rel) const { return dir.str() + "/" + rel; }
    // The mkdir result is ignored, so a folder that could not be made only shows up in later
    // expectations.
    void MakeDir(const std::string& rel) const { ::mkdir(N(rel).c_str(), 0777); }
    void WriteFile(const std::string& rel, const std::string& bytes) const {
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before any spec looks at the file.
        std::ofstream(N(rel), std::ios::binary) << bytes;
    }
    // Reads the whole file as bytes. A file that cannot be opened yields an empty string.
    std::string ReadFile(const std::string& rel) const {
        std::ifstream in(N(rel), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // stat follows symbolic links, so a link whose target is gone counts as not present here.
    bool Present(const std::string& rel) const {
        struct stat st;
        return ::stat(N(rel).c_str(), &st) == 0;
    }
    // Records a non-fatal failure naming the text if SetPath refuses it. The spec is returned
    // either way so the table goes on.
    static XFileSpec Spec(const std::string& text) {
        XFileSpec spec;
        EXPECT_TRUE(spec.SetPath(text)) << text;
        return spec;
    }

    // The temporary folder behind drive C: for the length of one test.
    testenv::TempDir dir;
};

// Exists returns true whenever it can settle an item's state, including an absent item whose
// parent is a folder. It returns false when the chain above breaks, and the error names the broken
// link. For example, C:\x\a\b\c fails at a, which is missing under the existing x.
TEST_F(XFileSpecFilesTest, ExistsSortsEveryPathIntoItsState) {
    struct Case {
        std::string text;
        bool result, folder, file;
        std::string error;
    } cases[] = {
        {"C:", true, true, false, ""},
        {"C:\\x", true, true, false, ""},
        {"C:\\x\\f.txt", true, false, true, ""},
        {"C:\\x\\none", true, false, false, ""}, // absent, parent exists
        {"C:\\none", true, false, false, ""},
        {"C:\\x\\a\\b\\c", false, false, false, "Parent Folder does not exist: a"},
        {"C:\\a\\b", false, false, false, "Non-existent folder: a"},
        {"C:\\a\\b\\c", false, false, false, "Non-existent folder: a"},
        {"C:\\x\\f.txt\\a", false, false, false,
         "Parent Folder is not a Folder (it's a File): f.txt"},
        {"C:\\x\\f.txt\\a\\b", false, false, false,
         "Parent Folder is not a Folder (it's a File): f.txt"},
        {"/Volumes/Disk/x", false, false, false, ""}, // not a drive: no diagnosis
        {"/Volumes/Q/a/b", false, false, false, "Non-existent folder: a"},
        {"///", false, false, false, ""}, // renders empty
        {"C:\\x\\" + kLongName, false, false, false, kNameTooLong},
        {"C:\\x\\" + kLongName + "\\a", false, false, false, kNameTooLong},
        {kLongPath, false, false, false, kPathTooLong},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        XFileSpec spec = Spec(c.text);
        // Both outputs start true, so the test sees that Exists clears them on every row, failures
        // included.
        bool folder = true, file = true;
        EXPECT_EQ(spec.Exists(&folder, &file), c.result);
        EXPECT_EQ(folder, c.folder);
        EXPECT_EQ(file, c.file);
        EXPECT_EQ(spec.GetLastError(), c.error);
    }
    // A spec that was never given a path fails with its own message rather than an empty error.
    XFileSpec none;
    EXPECT_FALSE(none.Exists());
    EXPECT_EQ(none.GetLastError(), "A Path has not been defined.");
}

// The name is taken below the spec's path, and an empty name means the spec's own item. When the
// spec is a file or is absent, any non-empty name turns the spec into a failing parent, as the
// f.txt and new rows with n show.
TEST_F(XFileSpecFilesTest, TheChecksByState) {
    struct Case {
        std::string text, name;
        std::string file, folder, notExisting; // "" means the check succeeds
    } cases[] = {
        // folder
        {"C:\\x", "", "File is not a File (it's a Folder): x", "",
         "A Folder with that name already exists: x"},
        {"C:\\x", "f.txt", "", "Folder is not a Folder (it's a File): f.txt",
         "File already exists: f.txt"},
        {"C:\\x", "sub", "File is not a File (it's a Folder): sub", "",
         "A Folder with that name already exists: sub"},
        {"C:\\x", "new", "File does not exist: new", "Folder does not exist: new", ""},
        {"C:", "x", "File is not a File (it's a Folder): x", "",
         "A Folder with that name already exists: x"},
        // file
        {"C:\\x\\f.txt", "", "", "Folder is not a Folder (it's a File): f.txt",
         "File already exists: f.txt"},
        {"C:\\x\\f.txt", "n", "Parent Folder is not a Folder (it's a File): f.txt",
         "Parent Folder is not a Folder (it's a File): f.txt",
         "Parent Folder is not a Folder (it's a File): f.txt"},
        // absent
        {"C:\\x\\new", "", "File does not exist: new", "Folder does not exist: new", ""},
        {"C:\\x\\new", "n", "Parent Folder does not exist: new",
         "Parent Folder does not exist: new", "Parent Folder does not exist: new"},
        // broken
        {"C:\\a\\b", "", "Non-existent folder: a", "Non-existent folder: a",
         "Non-existent folder: a"},
        // too long for the system
        {"C:\\x", kLongName, kNameTooLong, kNameTooLong, kNameTooLong},
        {kLongPath, "", kPathTooLong, kPathTooLong, kPathTooLong},
    };
    // The three checks run in turn on one spec, and each comparison expects exactly that check's
    // text. A success must therefore leave the error empty rather than keep the previous failure.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text + " / " + c.name);
        XFileSpec spec = Spec(c.text);
        EXPECT_EQ(spec.CheckFile(c.name), c.file.empty());
        EXPECT_EQ(spec.GetLastError(), c.file);
        EXPECT_EQ(spec.CheckFolder(c.name), c.folder.empty());
        EXPECT_EQ(spec.GetLastError(), c.folder);
        EXPECT_EQ(spec.CheckNotExisting(c.name), c.notExisting.empty());
        EXPECT_EQ(spec.GetLastError(), c.notExisting);
    }
}

TEST_F(XFileSpecFilesTest, NamesThatWouldLeaveTheFolderAreRefused) {
    MakeDir("x/sub/inner");
    // A neighbour that a refused "?" must never be matched against.
    WriteFile("x/sub/?.txt", "question");
    // Names that move out of or across the folder and names with characters Windows rejects get
    // separate messages, each followed by the name as given.
    const std::string outside = "Invalid Name (it would reach outside its Folder): ";
    const std::string forbidden = "Invalid Name (it holds ? * \" < > | or a control character, "
                                  "which Windows does not allow): ";
    // The length-7 constructor keeps the embedded NUL inside the name, so the text after it is not
    // lost.
    const std::pair<std::string, std::string> names[] = {
        {"..", outside},
        {".", outside},
        {"../f.txt", outside},
        {"a/b", outside},
        {"/etc", outside},
        {"..\\f.txt", outside},
        {"inner\\..\\..\\f.txt", outside},
        {std::string("f.txt\0x", 7), outside},
        {"C:f.txt", outside},
        {"?.txt", forbidden},
        {"*.txt", forbidden},
        {"a\"b", forbidden},
        {"a<b", forbidden},
        {"a>b", forbidden},
        {"a|b", forbidden},
        {"a\tb", forbidden},
    };
    for (const auto& [name, why] : names) {
        SCOPED_TRACE(name);
        // The expected error is the reason followed by the offending name exactly as passed.
        const std::string error = why + name;
        // A new spec on each row, so no error from the previous name can satisfy this row's
        // checks.
        XFileSpec spec = Spec("C:\\x\\sub");
        EXPECT_FALSE(spec.CheckFile(name));
        EXPECT_EQ(spec.GetLastError(), error);
        EXPECT_FALSE(spec.CreateFolder(name));
        EXPECT_EQ(spec.GetLastError(), error);
        EXPECT_FALSE(spec.Delete(name));
        EXPECT_EQ(spec.GetLastError(), error);
        EXPECT_EQ(spec.GetSize(name), -1);
        EXPECT_EQ(spec.MakeUniqueName(name), "");
        EXPECT_EQ(spec.GetLastError(), error);
        // Refused first as the new name, then as the source name. Only the second refusal's error
        // is compared.
        EXPECT_FALSE(spec.Rename("h.txt", name));
        EXPECT_FALSE(spec.Rename(name, "g.txt"));
        EXPECT_EQ(spec.GetLastError(), error);
        XFileSpec file = Spec("C:\\x\\sub\\g.txt");
        // With an empty second argument Rename acts on the file the spec names, so the bad text is
        // tested only as its new name.
        EXPECT_FALSE(file.Rename(name, ""));
        EXPECT_EQ(file.GetLastError(), error);
    }
    // A "\" that only goes deeper is a name the folder may hold, but not one
    // new name.
    XFileSpec spec = Spec("C:\\x");
    // CheckFile accepts a name that only descends into sub. CheckNewName demands a single name and
    // reports this one under the outside message.
    EXPECT_TRUE(spec.CheckFile("sub\\g.txt"));
    EXPECT_FALSE(spec.CheckNewName("sub\\g.txt"));
    EXPECT_EQ(spec.GetLastError(), outside + "sub\\g.txt");
    EXPECT_TRUE(spec.CheckNewName("new.txt"));
    // None of the refusals may remove the fixture files or touch the literal ?.txt neighbour.
    EXPECT_TRUE(Present("x/f.txt"));
    EXPECT_TRUE(Present("x/sub/g.txt"));
    EXPECT_EQ(ReadFile("x/sub/?.txt"), "question");
}

// A FIFO exists yet is neither file nor folder. Every operation fails with one message, whether
// the pipe is the spec itself or a named child. A path that runs through the pipe reports it as a
// non-folder parent.
TEST_F(XFileSpecFilesTest, APipeIsNeitherFileNorFolder) {
    // mkfifo fails if the name is taken, and the ASSERT stops the test, since every check below
    // needs the pipe.
    ASSERT_EQ(::mkfifo(N("x/pipe").c_str(), 0600), 0);
    const std::string error = "Not a File or a Folder (it's a device, pipe or socket): pipe";

    XFileSpec pipe = Spec("C:\\x\\pipe");
    bool folder = true, file = true;
    EXPECT_FALSE(pipe.Exists(&folder, &file));
    EXPECT_FALSE(folder || file);
    EXPECT_EQ(pipe.GetLastError(), error);
    for (const auto& fails : std::vector<std::function<bool(XFileSpec&)>>{
             [](XFileSpec& s) { return s.CheckFile(""); },
             [](XFileSpec& s) { return s.CheckFolder(""); },
             [](XFileSpec& s) { return s.CheckNotExisting(""); },
             [](XFileSpec& s) { return s.Delete(""); },
             [](XFileSpec& s) { return s.GetSize("") != -1; },
             [](XFileSpec& s) { return s.Rename("r.txt", ""); },
             [](XFileSpec& s) { return s.CreateFolder(""); },
         }) {
        // Each operation works on a copy of the pipe spec, so the error left by one lambda cannot
        // answer the next one's check.
        XFileSpec spec = pipe;
        EXPECT_FALSE(fails(spec));
        EXPECT_EQ(spec.GetLastError(), error);
    }
    XFileSpec folderSpec = Spec("C:\\x");
    for (const auto& fails : std::vector<std::function<bool(XFileSpec&)>>{
             [](XFileSpec& s) { return s.CheckFile("pipe"); },
             [](XFileSpec& s) { return s.CheckFolder("pipe"); },
             [](XFileSpec& s) { return s.CheckNotExisting("pipe"); },
             [](XFileSpec& s) { return s.Delete("pipe"); },
             [](XFileSpec& s) { return s.GetSize("pipe") != -1; },
             [](XFileSpec& s) { return s.Rename("r.txt", "pipe"); },
             [](XFileSpec& s) { return s.Rename("pipe", "f.txt"); },
             [](XFileSpec& s) { return s.CreateFolder("pipe"); },
         }) {
        XFileSpec spec = folderSpec;
        EXPECT_FALSE(fails(spec));
        EXPECT_EQ(spec.GetLastError(), error);
    }
    // Copy and move neither read it nor write onto it.
    XFileSpec dest = Spec("C:\\x\\sub");
    // Copy and move are checked here only for their result. The stat and reads at the end confirm
    // that nothing was written or created.
    EXPECT_FALSE(folderSpec.CopyTo(dest, "pipe", ""));
    EXPECT_FALSE(folderSpec.MoveTo(dest, "pipe", ""));
    XFileSpec source = Spec("C:\\x\\f.txt");
    EXPECT_FALSE(source.CopyTo(folderSpec, "", "pipe"));
    EXPECT_FALSE(source.MoveTo(pipe, "", ""));
    // It takes its name like any item, and nothing goes through it.
    EXPECT_EQ(folderSpec.MakeUniqueName("pipe"), "pipe1");
    XFileSpec below = Spec("C:\\x\\pipe\\a.txt");
    EXPECT_FALSE(below.Exists());
    EXPECT_EQ(below.GetLastError(),
              "Parent Folder is not a Folder (it's a device, pipe or socket): pipe");

    // The item must still be a FIFO, so no call above deleted or replaced it.
    struct stat st;
    ASSERT_EQ(::stat(N("x/pipe").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_FALSE(Present("x/r.txt"));
    EXPECT_FALSE(Present("x/sub/pipe"));
    EXPECT_EQ(ReadFile("x/f.txt"), "data");
}

// Each row gives a spec and optional name, the result, the exact error and, when something should
// be made, the native relative path that must then be a directory.
TEST_F(XFileSpecFilesTest, CreateFolder) {
    struct Case {
        std::string text, name;
        bool result;
        std::string error;
        std::string created; // native, relative
    } cases[] = {
        {"C:\\x", "", false, "Folder already exists: x", ""},
        {"C:\\x", "f.txt", false, "A File with that name already exists: f.txt", ""},
        {"C:\\x", "sub", false, "Folder already exists: sub", ""},
        {"C:\\x", "n1", true, "", "x/n1"},
        {"C:\\x\\f.txt", "", false, "A File with that name already exists: f.txt", ""},
        {"C:\\x\\f.txt", "n", false, "Parent Folder is not a Folder (it's a File): f.txt", ""},
        {"C:\\x\\n2", "", true, "", "x/n2"},
        {"C:\\x\\n3", "n", false, "Parent Folder does not exist: n3", ""},
        {"C:\\a\\b\\c", "", true, "", "a/b/c"},    // the whole chain
        {"C:\\x\\p\\q", "r", true, "", "x/p/q/r"}, // the chain, then the named folder
        {"C:\\x\\f.txt\\a\\b", "", false, "Parent Folder is not a Folder (it's a File): f.txt", ""},
        {"C:", "", false, "Folder already exists: ", ""},
        {"/Volumes/Q/a/b", "", false, "Non-existent folder: a", ""}, // no drive to create on
        // Nothing of a chain the system cannot hold is made.
        {"C:\\x", kLongName, false, kNameTooLong, ""},
        {kLongPath, "", false, kPathTooLong, ""},
        {"C:\\x\\" + kLongName + "\\a", "", false, kNameTooLong, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text + " / " + c.name);
        XFileSpec spec = Spec(c.text);
        EXPECT_EQ(spec.CreateFolder(c.name), c.result);
        EXPECT_EQ(spec.GetLastError(), c.error);
        // Rows that create nothing skip the stat. Their absence is checked for chosen paths after
        // the loop.
        if (!c.created.empty()) {
            struct stat st;
            ASSERT_EQ(::stat(N(c.created).c_str(), &st), 0);
            EXPECT_TRUE(S_ISDIR(st.st_mode));
        }
    }
    // Failed rows leave no partial work: nothing below the file f.txt and not even the first
    // 49-character folder of the long path under x.
    EXPECT_FALSE(Present("x/f.txt/a"));
    EXPECT_FALSE(Present("x/" + std::string(49, 'd')));

    // With mkdir forced to fail, the message joins the folder name with the system text for the
    // errno.
    os::sys::Fail(os::sys::Call::Mkdir, EACCES);
    XFileSpec spec = Spec("C:\\x");
    EXPECT_FALSE(spec.CreateFolder("denied"));
    EXPECT_EQ(spec.GetLastError(), "Could not create Folder: denied; WinError: Permission denied");
    os::sys::Fail(os::sys::Call::Mkdir, ENOSPC);
    // The spec's own path is created this time, and the message names only its last component,
    // denied, not the whole path.
    spec = Spec("C:\\x\\denied");
    EXPECT_FALSE(spec.CreateFolder(""));
    EXPECT_EQ(spec.GetLastError(),
              "Could not create Folder: denied; WinError: No space left on device");
    EXPECT_FALSE(Present("x/denied"));
}

// Delete and GetSize accept only files. A folder is refused with the file-is-a-folder text,
// whether it is a named child or the spec itself, and its size is -1.
TEST_F(XFileSpecFilesTest, DeleteAndSize) {
    WriteFile("x/gone.txt", "12345");
    XFileSpec folder = Spec("C:\\x");
    EXPECT_EQ(folder.GetSize("gone.txt"), 5);
    EXPECT_TRUE(folder.Delete("gone.txt"));
    EXPECT_EQ(folder.GetLastError(), "");
    EXPECT_FALSE(Present("x/gone.txt"));
    EXPECT_FALSE(folder.Delete("gone.txt"));
    EXPECT_EQ(folder.GetLastError(), "File does not exist: gone.txt");
    EXPECT_EQ(folder.GetSize("gone.txt"), -1);
    EXPECT_EQ(folder.GetLastError(), "File does not exist: gone.txt");
    EXPECT_FALSE(folder.Delete("sub"));
    EXPECT_EQ(folder.GetLastError(), "File is not a File (it's a Folder): sub");
    EXPECT_EQ(folder.GetSize(""), -1);
    EXPECT_EQ(folder.GetLastError(), "File is not a File (it's a Folder): x");
    EXPECT_TRUE(Present("x/sub"));

    // Sizes past 32 bits, 4 GiB - 1 bytes included, are sizes (sparse files).
    for (int64_t size : {int64_t{0x80000000}, int64_t{0xFFFFFFFF}, int64_t{0x100000001}}) {
        SCOPED_TRACE(size);
        // O_TRUNC reuses the same file on each pass, setting its length afresh.
        int fd = ::open(N("x/big").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_EQ(::ftruncate(fd, size), 0);
        ::close(fd);
        XFileSpec big = Spec("C:\\x\\big");
        EXPECT_EQ(big.GetSize(""), size);
        EXPECT_EQ(big.GetLastError(), "");
    }

    // The Delete on the same file afterwards is expected to succeed, so the injected EBUSY does
    // not outlast this first attempt.
    os::sys::Fail(os::sys::Call::Unlink, EBUSY);
    XFileSpec file = Spec("C:\\x\\f.txt");
    EXPECT_FALSE(file.Delete(""));
    EXPECT_EQ(file.GetLastError(),
              "Could not delete File: f.txt; WinError: Device or resource busy");
    EXPECT_TRUE(Present("x/f.txt"));
    EXPECT_TRUE(file.Delete(""));
    EXPECT_FALSE(Present("x/f.txt"));
}

// Rename refuses a folder as the item to rename and refuses any new name already held by a file or
// folder. After every refused row both fixture files keep their content.
TEST_F(XFileSpecFilesTest, RenameNeverReplaces) {
    WriteFile("x/h.txt", "h");
    struct Case {
        std::string text, newName, name;
        bool result;
        std::string error;
    } cases[] = {
        {"C:\\x", "n.txt", "", false, "File is not a File (it's a Folder): x"},
        {"C:\\x", "n.txt", "sub", false, "File is not a File (it's a Folder): sub"},
        {"C:\\x", "n.txt", "none", false, "File does not exist: none"},
        {"C:\\x\\f.txt", "n.txt", "a", false, "Parent Folder is not a Folder (it's a File): f.txt"},
        {"C:\\x\\none", "n.txt", "", false, "File does not exist: none"},
        {"C:\\x\\none", "n.txt", "a", false, "Parent Folder does not exist: none"},
        {"C:\\x\\f.txt", "", "", false, "You must specify a New Name for the File."},
        {"C:\\x", "", "f.txt", false, "You must specify a New Name for the File."},
        {"C:\\x\\f.txt", "h.txt", "", false, "A File with that name already exists: h.txt"},
        {"C:\\x", "h.txt", "f.txt", false, "A File with that name already exists: h.txt"},
        {"C:\\x\\f.txt", "sub", "", false, "A Folder with that name already exists: sub"},
        {"C:\\x\\f.txt", kLongName, "", false, kNameTooLong},
        {"C:\\x", "n.txt", kLongName, false, kNameTooLong},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text + " / " + c.newName + " / " + c.name);
        XFileSpec spec = Spec(c.text);
        EXPECT_EQ(spec.Rename(c.newName, c.name), c.result);
        EXPECT_EQ(spec.GetLastError(), c.error);
        EXPECT_EQ(ReadFile("x/f.txt"), "data");
        EXPECT_EQ(ReadFile("x/h.txt"), "h");
    }

    // The XFileSpec that names the file follows it; one naming a folder stays.
    XFileSpec file = Spec("C:\\x\\f.txt");
    ASSERT_TRUE(file.Rename("r.txt", ""));
    EXPECT_EQ(file.GetPath(kPathWindows, true), "C:\\x\\r.txt");
    EXPECT_EQ(ReadFile("x/r.txt"), "data");
    XFileSpec folder = Spec("C:\\x");
    // The file goes back from r.txt to f.txt, so the letter-case step below starts from the
    // fixture name.
    ASSERT_TRUE(folder.Rename("f.txt", "r.txt"));
    EXPECT_EQ(folder.GetPath(kPathWindows, true), "C:\\x");
    EXPECT_EQ(ReadFile("x/f.txt"), "data");
    // Letter case makes a different name here.
    ASSERT_TRUE(folder.Rename("F.TXT", "f.txt"));
    EXPECT_EQ(ReadFile("x/F.TXT"), "data");

    // The errno of the failed rename becomes the text after WinError, and the message names both
    // the old and the new name.
    os::sys::Fail(os::sys::Call::Rename, EACCES);
    EXPECT_FALSE(folder.Rename("z.txt", "F.TXT"));
    EXPECT_EQ(folder.GetLastError(),
              "Could not rename File: F.TXT to: z.txt; WinError: Permission denied");
    // A name taken between the check and the rename: the rename itself refuses.
    os::sys::Fail(os::sys::Call::Rename, EEXIST);
    EXPECT_FALSE(folder.Rename("z.txt", "F.TXT"));
    EXPECT_EQ(folder.GetLastError(),
              "Could not rename File: F.TXT to: z.txt; WinError: File exists");
    // Neither refused rename may move the file or create z.txt.
    EXPECT_EQ(ReadFile("x/F.TXT"), "data");
    EXPECT_FALSE(Present("x/z.txt"));
}

// A child is appended only when it is of the requested kind, and a refusal leaves the path
// unchanged. Once a file is appended, the spec cannot act as a folder any more.
TEST_F(XFileSpecFilesTest, AppendExisting) {
    XFileSpec spec = Spec("C:\\x");
    EXPECT_FALSE(spec.AppendExistingFile("sub"));
    EXPECT_EQ(spec.GetLastError(), "File is not a File (it's a Folder): sub");
    EXPECT_FALSE(spec.AppendExistingFolder("f.txt"));
    EXPECT_EQ(spec.GetLastError(), "Folder is not a Folder (it's a File): f.txt");
    EXPECT_EQ(spec.GetPath(kPathWindows, true), "C:\\x");
    EXPECT_TRUE(spec.AppendExistingFolder("sub"));
    EXPECT_TRUE(spec.AppendExistingFile("g.txt"));
    EXPECT_EQ(spec.GetPath(kPathWindows, true), "C:\\x\\sub\\g.txt");
    EXPECT_FALSE(spec.AppendExistingFile("g.txt")); // the path spec is a file now
    EXPECT_EQ(spec.GetLastError(), "Folder is not a Folder (it's a File): g.txt");
}

// A taken name gets the lowest free number before its last dot, or at the end when it has none.
// a.txt skips a1 and a2 and becomes a3.txt. .htaccess has its only dot first and becomes
// 1.htaccess. v1.0 splits at the last dot into v1, 1 and .0.
TEST_F(XFileSpecFilesTest, MakeUniqueNameSkipsFilesAndFolders) {
    WriteFile("x/a.txt", "");
    WriteFile("x/a1.txt", "");
    WriteFile("x/a2.txt", "");
    MakeDir("x/report.txt"); // a folder takes the name too
    WriteFile("x/README", "");
    WriteFile("x/.htaccess", "");
    MakeDir("x/v1.0");
    ::symlink("nowhere", N("x/gone.txt").c_str());
    struct Case {
        std::string name, unique;
    } cases[] = {
        {"free.txt", "free.txt"},
        {"a.txt", "a3.txt"},
        {"report.txt", "report1.txt"},
        {"README", "README1"},
        {".htaccess", "1.htaccess"},
        {"v1.0", "v11.0"},
        {"gone.txt", "gone1.txt"}, // a link takes its name, even one that leads nowhere
        {"", ""},
    };
    XFileSpec spec = Spec("C:\\x");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(spec.MakeUniqueName(c.name), c.unique);
        EXPECT_EQ(spec.GetLastError(), "");
    }
    // A spec naming a file cannot serve as the folder, and the failure yields an empty name.
    XFileSpec file = Spec("C:\\x\\a.txt");
    EXPECT_EQ(file.MakeUniqueName("a.txt"), "");
    EXPECT_EQ(file.GetLastError(), "Folder is not a Folder (it's a File): a.txt");
    XFileSpec broken = Spec("C:\\a\\b");
    EXPECT_EQ(broken.MakeUniqueName("a.txt"), "");
    EXPECT_EQ(broken.GetLastError(), "Non-existent folder: a");
}

// The extension is the text after the last dot of a file's name. A folder, a name with no dot or
// ending in a dot, and the drive root give none. An absent item under an existing folder keeps its
// extension as typed, while one under a missing folder gives none.
TEST_F(XFileSpecFilesTest, GetExtension) {
    WriteFile("x/archive.tar.gz", "");
    WriteFile("x/noext", "");
    MakeDir("x/dir.d");
    struct Case {
        std::string text, extension;
    } cases[] = {
        {"C:\\x\\archive.tar.gz", "gz"}, {"C:\\x\\noext", ""}, {"C:\\x\\dir.d", ""},
        {"C:\\x\\new.JPG", "JPG"},       {"C:\\a\\b.jpg", ""}, {"C:", ""},
        {"C:\\x\\trail.", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Spec(c.text).GetExtension(), c.extension);
    }
}

// GetWinErrorText reads the code set through os::SetLastFsError. Zero gives No Error, and a known
// errno gives the system text. An unknown code gives a message with eight hex digits, 999999 being
// 0x000F423F.
TEST_F(XFileSpecFilesTest, WinErrorText) {
    os::SetLastFsError(0);
    EXPECT_EQ(GetWinErrorText(), "No Error");
    os::SetLastFsError(ENOENT);
    EXPECT_EQ(GetWinErrorText(), "No such file or directory");
    os::SetLastFsError(999999);
    EXPECT_EQ(GetWinErrorText(),
              "Could not get Win Error or Unknown Win Error; ErrorCode: 0x000F423F");
}

TEST_F(XFileSpecFilesTest, PluginFolder) {
    MakeDir("app");
    testenv::ScopedEnv app("CORVESTA_APP_FOLDER", N("app"));
    // The host version is saved here and restored on the last line so later tests see the original
    // value.
    const int16_t version = os::HostVersion();

    // Version 50 picks the Extensions subfolder and 49 picks System, both under the folder named
    // by CORVESTA_APP_FOLDER. Without that subfolder no spec is built.
    os::SetHostVersion(50);
    XFileSpec none = GetPluginFolder();
    EXPECT_EQ(none.Components(), nullptr);

    MakeDir("app/Extensions");
    MakeDir("app/System");
    XFileSpec folder = GetPluginFolder();
    // C: is mapped onto the temporary folder, so the native app folder shows as C:\app.
    EXPECT_EQ(folder.GetPath(kPathWindows, true), "C:\\app\\Extensions");
    os::SetHostVersion(49);
    EXPECT_EQ(GetPluginFolder().GetPath(kPathWindows, true), "C:\\app\\System");

    // Each ScopedEnv replaces the variable for the rest of the test. Here the app folder does not
    // exist, so no spec is built.
    testenv::ScopedEnv gone("CORVESTA_APP_FOLDER", N("missing"));
    EXPECT_EQ(GetPluginFolder().Components(), nullptr);

    // A folder name outside Windows-1252 cannot be held: an empty spec that says why.
    MakeDir("\xE4\xB8\xAD");
    MakeDir("\xE4\xB8\xAD/Extensions");
    testenv::ScopedEnv wide("CORVESTA_APP_FOLDER", N("\xE4\xB8\xAD"));
    XFileSpec unreadable = GetPluginFolder();
    EXPECT_EQ(unreadable.Components(), nullptr);
    EXPECT_EQ(unreadable.GetLastError(),
              "Path holds a name that cannot be written in Windows-1252: C:\\?");
    os::SetHostVersion(version);
}

} // namespace
