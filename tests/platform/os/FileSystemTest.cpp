/*
 * Tests the layer that maps Windows drive-letter paths onto native folders and performs file
 * operations through them, recording each failure's code and text per thread. The drive-map tests
 * parse map text, reload it from CORVESTA_DRIVES and convert paths in both directions.
 * FileSystemTest maps a temporary folder as D:, clears injected system-call faults and the last
 * error in SetUp, and restores both in TearDown, so no fault or map leaks between tests. Failures
 * are forced with os::sys::Fail and the testsupport hooks, and results are checked on disk through
 * native paths that bypass the code under test.
 */
#include "platform/os/FileSystem.h"
#include "platform/os/DriveMap.h"
#include "tests/support/SyscallFaults.h"
#include "tests/support/TestEnv.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <set>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// Reads by native path through testenv, not through the drive map, so expectations see the disk
// itself.
std::string ReadNative(const std::string& path) {
    return testenv::ReadFile(path);
}
// Writes by native path through testenv, so test data is set up without the calls being tested.
void WriteNative(const std::string& path, const std::string& bytes) {
    testenv::WriteFile(path, bytes);
}

// stat follows links, so a link that leads nowhere counts as absent here.
bool NativeExists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// --- the drive map ----------------------------------------------------------

TEST(DriveMapTest, ParsesEntriesAndReportsBadOnes) {
    // Per row: the map text, the folder expected for C, D and E, and whether parsing reports no
    // problem. The rows show that C maps to "/" unless the text sets it, that spaces and empty
    // entries are skipped, that trailing and doubled slashes are trimmed, and that a bad entry is
    // reported while the good ones beside it still load.
    struct Case {
        const char* text;
        const char* c;
        const char* d;
        const char* e;
        bool clean;
    } cases[] = {
        {"", "/", "", "", true},
        {"D=/mnt/data;E=/srv", "/", "/mnt/data", "/srv", true},
        {" d = /mnt/data/ ; ; e=/srv//", "/", "/mnt/data", "/srv", true},
        {"C=/work;D=/", "/work", "/", "", true},
        {"D=relative;E=/srv", "/", "", "/srv", false},
        {"DD=/x;=/y;E", "/", "", "", false},
        {"1=/x;D=/d", "/", "/d", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // A fresh map per row, so no letter carries over from an earlier row.
        os::DriveMap map;
        std::string problems;
        // The return value and the problems text agree: true exactly when nothing was reported.
        EXPECT_EQ(os::ParseDriveMap(c.text, map, &problems), c.clean);
        EXPECT_EQ(problems.empty(), c.clean);
        EXPECT_EQ(map.FolderOf('C'), c.c);
        // A lowercase letter finds the entry written as "D", since lookup ignores case.
        EXPECT_EQ(map.FolderOf('d'), c.d);
        EXPECT_EQ(map.FolderOf('E'), c.e);
        // A character that is not a letter maps to no folder.
        EXPECT_EQ(map.FolderOf('\\'), "");
    }
    os::DriveMap map;
    std::string problems;
    // A relative folder is refused, and the problem text quotes the whole entry.
    os::ParseDriveMap("D=data", map, &problems);
    EXPECT_EQ(problems, "not a drive entry (letter=/folder): \"D=data\"");
}

class DriveMapFixture : public ::testing::Test {
protected:
    // Reloads from the environment so that a map set by a test does not reach the next test.
    void TearDown() override { os::ReloadDriveMap(); }
};

TEST_F(DriveMapFixture, ReadsTheEnvironmentOnReload) {
    testenv::TempDir dir;
    {
        // E names an existing folder, F a missing one, and B is not a valid entry.
        testenv::ScopedEnv env("CORVESTA_DRIVES",
                               "E=" + dir.str() + ";F=/no/such/folder/here;B=oops");
        // The reload returns problem text because of "B=oops", yet it still loads E and F.
        EXPECT_NE(os::ReloadDriveMap(), "");
        EXPECT_EQ(os::DriveFolder('e'), dir.str());
        EXPECT_TRUE(os::DriveIsUsable('E'));
        EXPECT_TRUE(os::DriveIsUsable('C'));
        EXPECT_FALSE(os::DriveIsUsable('F')); // mapped, folder missing
        EXPECT_FALSE(os::DriveIsUsable('G')); // not mapped
        // Letters is a bitmask with bit n for letter 'A'+n: C is bit 2, E bit 4, F bit 5, giving
        // 4+16+32 = 52. F counts as mapped although its folder is missing, and B is dropped.
        EXPECT_EQ(os::CurrentDriveMap()->Letters(), (1u << 2) | (1u << 4) | (1u << 5));
    }
    {
        // nullopt unsets the variable, which leaves only the default C and no problem text.
        testenv::ScopedEnv env("CORVESTA_DRIVES", std::nullopt);
        EXPECT_EQ(os::ReloadDriveMap(), "");
        EXPECT_EQ(os::CurrentDriveMap()->Letters(), 1u << 2);
    }
}

TEST_F(DriveMapFixture, TurnsWindowsPathsIntoNativeOnes) {
    // C keeps its default folder "/", and D points at /mnt/data.
    os::SetDriveMap("D=/mnt/data");
    // The rows show that ".." never climbs above the drive's folder, that "." and empty parts are
    // dropped, that both slashes separate, that Windows-1252 bytes become UTF-8, and that an
    // embedded NUL (the length 10 counts the "\0x") is refused.
    struct Case {
        std::string windows;
        bool ok;
        const char* native;
    } cases[] = {
        {"C:\\dir\\f.txt", true, "/dir/f.txt"},
        {"C:", true, "/"},
        {"C:\\", true, "/"},
        {"c:\\x", true, "/x"},
        {"D:", true, "/mnt/data"},
        {"D:\\x\\y", true, "/mnt/data/x/y"},
        {"D:\\caf\xE9\\\x80.txt", true, "/mnt/data/caf\xC3\xA9/\xE2\x82\xAC.txt"},
        {"C:\\a\\..\\b", true, "/b"},
        {"C:\\..\\..", true, "/"},
        {"C:\\a\\bc\\..\\..", true, "/"},
        {"D:\\ab\\c\\..\\..\\..\\y", true, "/mnt/data/y"},
        {"D:\\..\\..\\etc", true, "/mnt/data/etc"}, // never above the drive's folder
        {"D:\\x\\.\\y\\\\z", true, "/mnt/data/x/y/z"},
        {"D:\\a/b\\", true, "/mnt/data/a/b"},
        {"Q:\\x", false, ""},    // letter not mapped
        {"Disk:\\x", false, ""}, // not a drive letter
        {"C:x", false, ""},      // drive-relative forms are not ours
        {std::string("C:\\f.txt\0x", 10), false, ""},
        {"\\x", false, ""},
        {"", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.windows);
        // Preset to "junk" so that a refused conversion is seen to leave the output empty.
        std::string native = "junk";
        EXPECT_EQ(os::NativePath(c.windows, native), c.ok);
        EXPECT_EQ(native, c.native);
    }
}

TEST_F(DriveMapFixture, TurnsNativePathsIntoWindowsOnes) {
    // E's folder lies inside D's, so the longest matching folder has to decide which drive a path
    // is on.
    os::SetDriveMap("D=/mnt/data;E=/mnt/data/deep");
    struct Case {
        const char* native;
        bool ok;
        const char* windows;
    } cases[] = {
        {"/srv/up", true, "C:\\srv\\up"},
        {"/", true, "C:"},
        {"/mnt/data", true, "D:"},
        {"/mnt/data/x/", true, "D:\\x"},
        {"/mnt/data/deep/x", true, "E:\\x"},               // the longest folder wins
        {"/mnt/database/x", true, "C:\\mnt\\database\\x"}, // a prefix is not a folder
        {"/caf\xC3\xA9/\xE2\x82\xAC", true, "C:\\caf\xE9\\\x80"},
        {"/bad\xFF/x", false, "C:\\bad?\\x"}, // not UTF-8
        {"/\xE4\xB8\xAD", false, "C:\\?"},    // no Windows-1252 form
        {"relative/x", false, ""},
    };
    // A failed conversion still fills in a Windows form, with "?" for each name it cannot write,
    // except for a relative path, which gives nothing.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.native);
        std::string windows, error;
        EXPECT_EQ(os::WindowsPathFromNative(c.native, windows, &error), c.ok);
        EXPECT_EQ(windows, c.windows);
        // The error text is set exactly when the conversion fails.
        EXPECT_EQ(error.empty(), c.ok);
    }
    std::string windows, error;
    // The error shows the partial Windows form, with "?" in place of the name.
    os::WindowsPathFromNative("/bad\xFF", windows, &error);
    EXPECT_EQ(error, "Path holds a name that cannot be written in Windows-1252: C:\\bad?");
    // With C on /work there is no drive at "/", so a path outside /work lies on no drive.
    os::SetDriveMap("C=/work");
    EXPECT_FALSE(os::WindowsPathFromNative("/srv", windows, &error));
    EXPECT_EQ(error, "Path lies on no drive: /srv");
}

// --- the calls --------------------------------------------------------------

// A temporary folder mapped as drive D:.
class FileSystemTest : public ::testing::Test {
protected:
    // Every test starts with D: on its own temporary folder, no armed faults and a zero error
    // code.
    void SetUp() override {
        os::SetDriveMap("D=" + dir.str());
        os::sys::Reset();
        os::SetLastFsError(0);
    }
    // Faults are cleared before the environment's map comes back, so the reload runs without
    // injected failures.
    void TearDown() override {
        os::sys::Reset();
        os::ReloadDriveMap();
    }
    // The native path of a name in the temporary folder, used to check results without the drive
    // map.
    std::string N(const std::string& rel) const { return dir.str() + "/" + rel; }

    testenv::TempDir dir;
};

// A path through a file, an unmapped drive and a name that is not a drive letter are all reported
// as Absent, not as errors.
TEST_F(FileSystemTest, StatTellsFolderFileAndAbsent) {
    ::mkdir(N("sub").c_str(), 0777);
    WriteNative(N("f.txt"), "x");
    // This UTF-8 name on disk is the native form of the Windows-1252 name in the cases below.
    WriteNative(N("\xC3\xA9t\xC3\xA9.txt"), "x");
    struct Case {
        const char* path;
        os::FileKind kind;
    } cases[] = {
        {"D:", os::FileKind::Folder},
        {"D:\\", os::FileKind::Folder},
        {"D:\\sub", os::FileKind::Folder},
        {"D:\\f.txt", os::FileKind::File},
        {"D:\\\xE9t\xE9.txt", os::FileKind::File},
        {"D:\\none", os::FileKind::Absent},
        {"D:\\none\\x", os::FileKind::Absent},
        {"D:\\f.txt\\x", os::FileKind::Absent},
        {"Q:\\", os::FileKind::Absent},
        {"Disk:\\sub", os::FileKind::Absent},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(os::StatPath(c.path), c.kind);
    }
}

// StatPath follows a link; EntryKind sees the entry itself, so a link that
// leads nowhere still holds its name.
TEST_F(FileSystemTest, EntryKindSeesTheLinkItself) {
    ::mkdir(N("sub").c_str(), 0777);
    WriteNative(N("f.txt"), "x");
    // Link targets are relative to the link's folder, so "f.txt" resolves inside the temporary
    // folder.
    ASSERT_EQ(::symlink("f.txt", N("to-file").c_str()), 0);
    ASSERT_EQ(::symlink("none", N("to-nothing").c_str()), 0);
    struct Case {
        const char* path;
        os::FileKind stat, entry;
    } cases[] = {
        {"D:\\sub", os::FileKind::Folder, os::FileKind::Folder},
        {"D:\\f.txt", os::FileKind::File, os::FileKind::File},
        {"D:\\to-file", os::FileKind::File, os::FileKind::Other},
        {"D:\\to-nothing", os::FileKind::Absent, os::FileKind::Other},
        {"D:\\none", os::FileKind::Absent, os::FileKind::Absent},
        {"Q:\\x", os::FileKind::Absent, os::FileKind::Absent},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(os::StatPath(c.path), c.stat);
        EXPECT_EQ(os::EntryKind(c.path), c.entry);
    }
    // With lstat failing, EntryKind answers Absent but still records the failure as the call, the
    // quoted native path and the system's text.
    os::sys::Fail(os::sys::Call::Lstat, EIO);
    EXPECT_EQ(os::EntryKind("D:\\to-nothing"), os::FileKind::Absent);
    EXPECT_EQ(os::LastFsErrorText(), "lstat \"" + N("to-nothing") + "\": Input/output error");
}

// Each failing call leaves its errno: a missing parent gives ENOENT, removing a folder gives
// EISDIR and keeps it, an unmapped drive gives ENODEV, an embedded NUL gives EINVAL, and a copy
// from a missing source creates no target.
TEST_F(FileSystemTest, FailuresRecordTheSystemsCode) {
    EXPECT_FALSE(os::MakeFolder("D:\\a\\b"));
    EXPECT_EQ(os::LastFsError(), ENOENT);
    EXPECT_EQ(os::FsErrorText(os::LastFsError()), "No such file or directory");
    ASSERT_TRUE(os::MakeFolder("D:\\a"));
    EXPECT_FALSE(os::MakeFolder("D:\\a"));
    EXPECT_EQ(os::LastFsError(), EEXIST);
    EXPECT_FALSE(os::RemoveFile("D:\\a"));
    EXPECT_EQ(os::LastFsError(), EISDIR);
    EXPECT_TRUE(NativeExists(N("a")));
    int64_t size = 0;
    EXPECT_FALSE(os::FileSize("D:\\a", size));
    // A failed FileSize sets the size to -1 rather than leaving the caller's value.
    EXPECT_EQ(size, -1);
    EXPECT_EQ(os::LastFsError(), EISDIR);
    EXPECT_FALSE(os::MakeFolder("Q:\\x"));
    EXPECT_EQ(os::LastFsError(), ENODEV);
    EXPECT_FALSE(os::RemoveFile(std::string("D:\\a\0b", 6)));
    EXPECT_EQ(os::LastFsError(), EINVAL);
    EXPECT_TRUE(NativeExists(N("a")));
    EXPECT_FALSE(os::CopyNoReplace("D:\\missing", "D:\\x"));
    EXPECT_EQ(os::LastFsError(), ENOENT);
    EXPECT_FALSE(NativeExists(N("x")));

    // The code belongs to the thread that failed.
    int other = -1;
    // A new thread reads 0, because the code is kept per thread.
    std::thread([&] { other = os::LastFsError(); }).join();
    EXPECT_EQ(other, 0);

    // An unknown code has empty text instead of the system's fallback text.
    EXPECT_EQ(os::FsErrorText(999999), "");
    EXPECT_EQ(os::FsErrorText(EEXIST), "File exists");
}

// The paths of every thread's last failure are freed at the process's end
// (or the library's unloading), while a thread may still be failing calls:
// that thread records no more paths and never reaches the freed ones.
TEST_F(FileSystemTest, AThreadThatFailsCallsAtTheProcesssEndReachesNothingFreed) {
    // The exit runs in a forked child, so a crash at the end shows as a bad status here and does
    // not take down the test run.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Static, so the detached thread can use it without capturing anything.
        static std::atomic<bool> failedOnce{false};
        std::thread([] {
            for (;;) {
                os::File file; // a native path: no drive map, which goes too
                // Fails with ENOENT on every pass, so the thread keeps recording paths while the
                // process exits.
                file.Open("/nonexistent/missing", O_RDONLY);
                os::LastFsErrorText();
                failedOnce = true;
            }
        }).detach();
        // Waits until at least one failure is recorded, so the exit races a thread that already
        // holds a path.
        while (!failedOnce)
            std::this_thread::yield();
        std::exit(0); // the static objects go while the thread goes on
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A crash at the exit shows as a signal status instead of exit code 0.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

// A failure names the call that failed, its native path (both paths of a
// rename) and the system's reason; a path without a native form is named as
// given. Faults stand in for the system: permissions mean nothing to root.
TEST_F(FileSystemTest, FailuresNameTheCallAndThePath) {
    using os::sys::Call;
    // Each case then checks that a still holds "A".
    WriteNative(N("a"), "A");
    // The quoted native path of a, as it appears in the failure texts.
    const std::string a = "\"" + N("a") + "\"";
    struct Case {
        const char* what;
        Call call; // fails once with `error`; Count: no fault, the system's own answer
        int error;
        // Runs the operation and returns its success; every case expects false.
        std::function<bool()> run;
        std::string text;
    };
    const Case cases[] = {
        // opens
        {"read a file", Call::Open, EACCES,
         [] {
             std::string b;
             return os::ReadWholeFile("D:\\a", b);
         },
         "open " + a + ": Permission denied"},
        {"read a folder", Call::Count, EISDIR,
         [] {
             std::string b;
             return os::ReadWholeFile("D:\\", b);
         },
         "open \"" + dir.str() + "\": Is a directory"},
        {"create a new file", Call::Open, ENOSPC,
         [] { return os::CreateExclusive("D:\\new") >= 0; },
         "open \"" + N("new") + "\": No space left on device"},
        {"create an existing file", Call::Count, EEXIST,
         [] { return os::CreateExclusive("D:\\a") >= 0; }, "open " + a + ": File exists"},
        {"open a copy's source", Call::Open, EMFILE,
         [] { return os::CopyNoReplace("D:\\a", "D:\\c"); }, "open " + a + ": Too many open files"},
        {"open by native path", Call::Open, EROFS,
         [this] { return os::File().Open(N("f"), O_WRONLY | O_CREAT); },
         "open \"" + N("f") + "\": Read-only file system"},
        {"open an unnamed file", Call::OpenUnnamed, EOPNOTSUPP,
         [this] { return os::File().OpenUnnamed(dir.str()); },
         "open \"" + dir.str() + "\": Operation not supported"},
        {"open on an unmapped drive", Call::Count, ENODEV,
         [] { return os::File().OpenWindowsPath("Q:\\x", O_RDONLY); },
         "open \"Q:\\x\": No such device"},
        // renames
        {"rename", Call::Rename, EACCES, [] { return os::RenameNoReplace("D:\\a", "D:\\b"); },
         "rename " + a + " to \"" + N("b") + "\": Permission denied"},
        {"rename onto a file", Call::Rename, EBUSY,
         [] { return os::RenameReplace("D:\\a", "D:\\b"); },
         "rename " + a + " to \"" + N("b") + "\": Device or resource busy"},
        {"move", Call::Rename, EPERM, [] { return os::MoveNoReplace("D:\\a", "D:\\b"); },
         "rename " + a + " to \"" + N("b") + "\": Operation not permitted"},
        // writes
        {"write a copy", Call::Write, ENOSPC, [] { return os::CopyNoReplace("D:\\a", "D:\\c"); },
         "write \"" + N("c") + "\": No space left on device"},
        {"write an open file", Call::Write, EIO,
         [this] {
             os::File f;
             return f.Open(N("w"), O_WRONLY | O_CREAT) && f.WriteAll("x", 1);
         },
         "write \"" + N("w") + "\": Input/output error"},
        {"flush an open file", Call::Fsync, EIO,
         [this] {
             os::File f;
             return f.Open(N("w"), O_WRONLY | O_CREAT) && f.Sync();
         },
         "fsync \"" + N("w") + "\": Input/output error"},
        {"make a folder", Call::Mkdir, EDQUOT, [] { return os::MakeFolder("D:\\m"); },
         "mkdir \"" + N("m") + "\": Disk quota exceeded"},
    };
    // The error is zeroed before each run so that a code left by an earlier case cannot pass.
    // Faults are reset after the run so that an armed fault that did not fire does not reach the
    // next case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        os::SetLastFsError(0);
        if (c.call != Call::Count) os::sys::Fail(c.call, c.error);
        EXPECT_FALSE(c.run());
        os::sys::Reset();
        EXPECT_EQ(os::LastFsError(), c.error);
        EXPECT_EQ(os::LastFsErrorText(), c.text);
        // No failure touches a, and none leaves b or c behind; a failed copy removes its partial
        // target.
        EXPECT_EQ(ReadNative(N("a")), "A");
        EXPECT_FALSE(NativeExists(N("b")));
        EXPECT_FALSE(NativeExists(N("c")));
    }
}

// A failure's text is the system's text, Windows-1252: a native path's
// letters are converted, one the set lacks shows as "?", and a Windows-form
// text that never became a native path reads as it was given.
TEST_F(FileSystemTest, FailuresNamePathsInTheSystemsCharacterSet) {
    using os::sys::Call;
    WriteNative(N("a"), "A");
    struct Case {
        const char* what;
        std::function<bool()> run;
        std::string text;
    };
    const std::string dirText = dir.str(); // ASCII, as the test's folder is
    // MakeFolder fails in a missing parent whose name is written in Windows-1252. A UTF-8 name
    // with a letter the set lacks shows as "?". An unmapped drive is named as given. A rename
    // shows both converted paths.
    const Case cases[] = {
        {"a letter Windows-1252 holds", [] { return os::MakeFolder("D:\\gr\xFCn\\x"); },
         "mkdir \"" + dirText + "/gr\xFCn/x\": No such file or directory"},
        {"a letter it lacks", [this] { return os::File().Open(N("\xCE\xA9"), O_RDONLY); },
         "open \"" + dirText + "/?\": No such file or directory"},
        {"an unmapped drive", [] { return os::MakeFolder("Q:\\caf\xE9\x80"); },
         "mkdir \"Q:\\caf\xE9\x80\": No such device"},
        {"both paths of a rename",
         [] {
             // Armed inside run, so only this case's rename fails.
             os::sys::Fail(Call::Rename, EACCES);
             return os::RenameNoReplace("D:\\a", "D:\\\xE9t\xE9");
         },
         "rename \"" + dirText + "/a\" to \"" + dirText + "/\xE9t\xE9\": Permission denied"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(c.run());
        os::sys::Reset();
        EXPECT_EQ(os::LastFsErrorText(), c.text);
    }
    // The error of WindowsPathFromNative also shows the path in Windows-1252, not in UTF-8.
    os::SetDriveMap("C=/work");
    std::string windows, error;
    EXPECT_FALSE(os::WindowsPathFromNative("/caf\xC3\xA9", windows, &error));
    EXPECT_EQ(error, "Path lies on no drive: /caf\xE9");
}

TEST_F(FileSystemTest, SizeIsSixtyFourBits) {
    // The sizes straddle the 31- and 32-bit limits: 2^31, 2^32-1 and 5·2^32 = 21474836480, so a
    // size cut to 32 bits would show.
    for (int64_t size :
         {int64_t{0}, int64_t{0x7FFFFFFF} + 1, int64_t{0xFFFFFFFF}, int64_t{5} << 32}) {
        SCOPED_TRACE(size);
        int fd = ::open(N("big").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, size), 0); // sparse: no disk space needed
        ::close(fd);
        int64_t got = 0;
        EXPECT_TRUE(os::FileSize("D:\\big", got));
        EXPECT_EQ(got, size);
    }
}

TEST_F(FileSystemTest, NothingReplacesAnExistingItem) {
    WriteNative(N("a.txt"), "A");
    WriteNative(N("b.txt"), "B");
    ::mkdir(N("sub").c_str(), 0777);
    struct Case {
        const char* what;
        // All three no-replace calls share this signature, so one table covers them.
        bool (*call)(std::string_view, std::string_view);
        const char* to;
    } cases[] = {
        {"rename onto a file", os::RenameNoReplace, "D:\\b.txt"},
        {"rename onto a folder", os::RenameNoReplace, "D:\\sub"},
        {"copy onto a file", os::CopyNoReplace, "D:\\b.txt"},
        {"copy onto a folder", os::CopyNoReplace, "D:\\sub"},
        {"move onto a file", os::MoveNoReplace, "D:\\b.txt"},
    };
    // The second pass pretends that each rename crosses devices, so copy and move take their
    // copying route. The pretence lasts until the Reset below.
    for (bool crossDevice : {false, true}) {
        if (crossDevice) testsupport::PretendCrossDevice();
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (crossDevice ? " across devices" : ""));
            // Under the pretence a plain rename fails with EXDEV rather than EEXIST, so it is not
            // checked there.
            if (crossDevice && c.call == os::RenameNoReplace) continue;
            EXPECT_FALSE(c.call("D:\\a.txt", c.to));
            EXPECT_EQ(os::LastFsError(), EEXIST);
            EXPECT_EQ(ReadNative(N("a.txt")), "A");
            EXPECT_EQ(ReadNative(N("b.txt")), "B");
            EXPECT_TRUE(NativeExists(N("sub")));
        }
    }
    os::sys::Reset();
    // A taken name gives -1 and EEXIST, and the existing bytes stay.
    EXPECT_EQ(os::CreateExclusive("D:\\a.txt"), -1);
    EXPECT_EQ(os::LastFsError(), EEXIST);
    EXPECT_EQ(ReadNative(N("a.txt")), "A");

    // The one replacing rename.
    EXPECT_TRUE(os::RenameReplace("D:\\a.txt", "D:\\b.txt"));
    EXPECT_FALSE(NativeExists(N("a.txt")));
    EXPECT_EQ(ReadNative(N("b.txt")), "A");
}

TEST_F(FileSystemTest, CreateExclusiveMakesANewFile) {
    ::umask(022);
    // With umask 022 the requested 0666 becomes 0666 & ~022 = 0644.
    int fd = os::CreateExclusive("D:\\new.part", 0666);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::write(fd, "xy", 2), 2);
    ::close(fd);
    struct stat st;
    ASSERT_EQ(::stat(N("new.part").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_EQ(ReadNative(N("new.part")), "xy");
}

// An unnamed file shows in its folder only once linked, never over a name
// that is taken, and without a link it leaves nothing.
TEST_F(FileSystemTest, AnUnnamedFileGetsANameOnlyByItsLink) {
    // Linking an unnamed file needs /proc/self/fd, so the test is skipped without it.
    if (!os::CanLinkUnnamed()) GTEST_SKIP() << "no /proc/self/fd";
    ::umask(022);
    WriteNative(N("taken"), "T");
    // Lists the temporary folder's entries, to show which names exist at each step.
    const auto names = [this] {
        std::set<std::string> found;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            found.insert(entry.path().filename().string());
        return found;
    };
    {
        // Written, then closed at the end of this block without a link; the check below shows it
        // left no entry.
        os::File lost;
        if (!lost.OpenUnnamed(dir.str())) GTEST_SKIP() << os::LastFsErrorText();
        EXPECT_TRUE(lost.WriteAll("lost", 4));
    }
    os::File file;
    ASSERT_TRUE(file.OpenUnnamed(dir.str()));
    EXPECT_TRUE(file.WriteAll("xy", 2));
    EXPECT_EQ(names(), std::set<std::string>{"taken"});

    // The link is made from the descriptor's /proc entry, and that entry is named as the source in
    // the failure text.
    const std::string entry = "\"/proc/self/fd/" + std::to_string(file.Descriptor()) + "\"";
    // Linking onto a taken name fails with EEXIST and leaves the taken file's bytes alone.
    EXPECT_FALSE(file.LinkTo(N("taken")));
    EXPECT_EQ(os::LastFsErrorText(), "linkat " + entry + " to \"" + N("taken") + "\": File exists");
    // An injected EIO fails the link the same way, and no name appears.
    os::sys::Fail(os::sys::Call::Linkat, EIO);
    EXPECT_FALSE(file.LinkTo(N("new")));
    EXPECT_EQ(os::LastFsErrorText(),
              "linkat " + entry + " to \"" + N("new") + "\": Input/output error");
    EXPECT_EQ(names(), std::set<std::string>{"taken"});

    // After both failures the same file still links, keeping its bytes and the 0644 set by the
    // umask.
    ASSERT_TRUE(file.LinkTo(N("new")));
    EXPECT_TRUE(file.Close());
    EXPECT_EQ(names(), (std::set<std::string>{"taken", "new"}));
    EXPECT_EQ(ReadNative(N("taken")), "T");
    EXPECT_EQ(ReadNative(N("new")), "xy");
    struct stat st;
    ASSERT_EQ(::stat(N("new").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

// Where linking by the descriptor itself is refused (older systems answer
// ENOENT), the file is linked through its entry in /proc instead.
TEST_F(FileSystemTest, AnUnnamedFileRefusedALinkByDescriptorIsLinkedByItsEntry) {
    if (!os::CanLinkUnnamed()) GTEST_SKIP() << "no /proc/self/fd";
    os::File file;
    if (!file.OpenUnnamed(dir.str())) GTEST_SKIP() << os::LastFsErrorText();
    EXPECT_TRUE(file.WriteAll("ab", 2));
    // The first linkat answers ENOENT, so LinkTo retries through the /proc entry; the fault fires
    // only once, so the retry succeeds.
    os::sys::Fail(os::sys::Call::Linkat, ENOENT);
    ASSERT_TRUE(file.LinkTo(N("linked"))) << os::LastFsErrorText();
    EXPECT_TRUE(file.Close());
    EXPECT_EQ(ReadNative(N("linked")), "ab");
}

TEST_F(FileSystemTest, CopyKeepsBytesPermissionsAndTime) {
    // 700 KiB of bytes from i*7 mod 256, so a chunk that is dropped or repeated during the copy
    // would change the result.
    std::string bytes(700 * 1024, '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 7);
    WriteNative(N("src"), bytes);
    ::chmod(N("src").c_str(), 0640);
    // Both access and change times are set to 1000000000 seconds, so the copy's modification time
    // can be compared.
    const struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
    ::utimensat(AT_FDCWD, N("src").c_str(), times, 0);

    ASSERT_TRUE(os::CopyNoReplace("D:\\src", "D:\\dst"));
    EXPECT_EQ(ReadNative(N("dst")), bytes);
    struct stat st;
    ASSERT_EQ(::stat(N("dst").c_str(), &st), 0);
    // The 07777 mask also takes in the special bits, which must not appear on the copy.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
    EXPECT_EQ(ReadNative(N("src")), bytes);
}

TEST_F(FileSystemTest, AFailedCopyLeavesNoTarget) {
    WriteNative(N("src"), std::string(700 * 1024, 'x')); // three chunks
    // Only the second write fails, so the copy breaks part way with a partial target already on
    // disk.
    os::sys::Fail(os::sys::Call::Write, ENOSPC, 2);
    EXPECT_FALSE(os::CopyNoReplace("D:\\src", "D:\\dst"));
    EXPECT_EQ(os::LastFsError(), ENOSPC);
    // The partial target is removed.
    EXPECT_FALSE(NativeExists(N("dst")));
    EXPECT_EQ(ReadNative(N("src")).size(), 700u * 1024);
    // The fault fired once; the next copy goes through.
    EXPECT_TRUE(os::CopyNoReplace("D:\\src", "D:\\dst"));
}

TEST_F(FileSystemTest, MoveWithinAndAcrossFileSystems) {
    ::mkdir(N("to").c_str(), 0777);
    WriteNative(N("a"), "moved");
    // On one file system a move is a rename, so the source name disappears.
    ASSERT_TRUE(os::MoveNoReplace("D:\\a", "D:\\to\\a"));
    EXPECT_FALSE(NativeExists(N("a")));
    EXPECT_EQ(ReadNative(N("to/a")), "moved");

    // From here rename answers EXDEV: RenameNoReplace fails, and MoveNoReplace falls back to a
    // copy.
    testsupport::PretendCrossDevice();
    EXPECT_FALSE(os::RenameNoReplace("D:\\to\\a", "D:\\b"));
    EXPECT_EQ(os::LastFsError(), EXDEV);
    ASSERT_TRUE(os::MoveNoReplace("D:\\to\\a", "D:\\b")); // copy, then remove the source
    EXPECT_FALSE(NativeExists(N("to/a")));
    EXPECT_EQ(ReadNative(N("b")), "moved");
}

TEST_F(FileSystemTest, AMoveAcrossFileSystemsThatFailsLeavesOnlyTheSource) {
    WriteNative(N("src"), std::string(600 * 1024, 's'));
    testsupport::PretendCrossDevice();
    struct Case {
        const char* what;
        os::sys::Call call;
        int error;
        // Which call of that kind fails; 1 is the first.
        int nth;
    } cases[] = {
        {"the copy fails half way", os::sys::Call::Write, EIO, 2},
        {"the source cannot be removed", os::sys::Call::Unlink, EBUSY, 1},
    };
    // Whether the copy breaks or the source cannot be removed, the move ends with only the source,
    // and the code reported is the fault's own.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        os::sys::Fail(c.call, c.error, c.nth);
        EXPECT_FALSE(os::MoveNoReplace("D:\\src", "D:\\dst"));
        EXPECT_EQ(os::LastFsError(), c.error);
        EXPECT_FALSE(NativeExists(N("dst")));
        EXPECT_EQ(ReadNative(N("src")).size(), 600u * 1024);
    }
}

TEST_F(FileSystemTest, ARenameFaultGivesItsCode) {
    WriteNative(N("a"), "A");
    // The fault fires once: the first rename fails with a itself untouched, and the second
    // succeeds.
    os::sys::Fail(os::sys::Call::Rename, EACCES);
    EXPECT_FALSE(os::RenameNoReplace("D:\\a", "D:\\b"));
    EXPECT_EQ(os::LastFsError(), EACCES);
    EXPECT_TRUE(NativeExists(N("a")));
    EXPECT_TRUE(os::RenameNoReplace("D:\\a", "D:\\b"));
    EXPECT_EQ(ReadNative(N("b")), "A");
}

TEST_F(FileSystemTest, WithoutANoReplaceRenameALinkTakesItsPlace) {
    WriteNative(N("a"), "A");
    WriteNative(N("b"), "B");
    // The file system answers that it cannot rename without replacing.
    os::sys::Fail(os::sys::Call::Rename, EINVAL);
    EXPECT_FALSE(os::RenameNoReplace("D:\\a", "D:\\b"));
    EXPECT_EQ(os::LastFsError(), EEXIST);
    EXPECT_EQ(ReadNative(N("a")), "A");
    EXPECT_EQ(ReadNative(N("b")), "B");
    os::sys::Fail(os::sys::Call::Rename, EINVAL);
    EXPECT_TRUE(os::RenameNoReplace("D:\\a", "D:\\c"));
    EXPECT_FALSE(NativeExists(N("a")));
    EXPECT_EQ(ReadNative(N("c")), "A");
}

} // namespace

// --- only regular files are files -------------------------------------------

// A pipe and a socket of our own, and the system's null device (read only).
class NotAFileTest : public FileSystemTest {
protected:
    void SetUp() override {
        // The base SetUp runs first so that D: is mapped and the folder exists before the pipe and
        // socket are made in it.
        FileSystemTest::SetUp();
        ASSERT_EQ(::mkfifo(N("pipe").c_str(), 0600), 0);
        // Binding a Unix socket creates a socket entry at its path in the temporary folder.
        m_socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = N("sock");
        // sun_path has a fixed size, so a longer temporary path could not be bound.
        ASSERT_LT(path.size(), sizeof address.sun_path);
        // The address was zero-filled, so the copied path ends with a NUL.
        std::copy(path.begin(), path.end(), address.sun_path);
        ASSERT_EQ(::bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    }
    void TearDown() override {
        ::close(m_socket);
        FileSystemTest::TearDown();
    }
    // Kept so that TearDown can close the socket.
    int m_socket = -1;
};

TEST_F(NotAFileTest, PipesSocketsAndDevicesAreNeitherReadNorChanged) {
    // The devices are reached through C:, which maps to "/" by default.
    for (const char* path : {"D:\\pipe", "D:\\sock", "C:\\dev\\null", "C:\\dev\\zero"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(os::StatPath(path), os::FileKind::Other);
        int64_t size = 0;
        // FileSize refuses anything that is not a regular file, with EINVAL.
        EXPECT_FALSE(os::FileSize(path, size));
        EXPECT_EQ(os::LastFsError(), EINVAL);
        // A socket cannot even be opened (ENXIO); the rest fail on their type.
        const auto refused = [] {
            return os::LastFsError() == EINVAL || os::LastFsError() == ENXIO;
        };
        // Preset to "old" so that a refused read is seen to clear the output.
        std::string bytes = "old";
        EXPECT_FALSE(os::ReadWholeFile(path, bytes));
        EXPECT_TRUE(refused()) << os::LastFsError();
        EXPECT_EQ(bytes, "");
        EXPECT_FALSE(os::CopyNoReplace(path, "D:\\copy"));
        EXPECT_TRUE(refused()) << os::LastFsError();
        EXPECT_FALSE(NativeExists(N("copy")));
    }
    // Our own pipe and socket are also not deleted, renamed or moved.
    for (const char* name : {"pipe", "sock"}) {
        SCOPED_TRACE(name);
        const std::string path = std::string("D:\\") + name;
        // Remove, rename and a cross-device move all refuse a pipe or socket, and each one leaves
        // it in place.
        EXPECT_FALSE(os::RemoveFile(path));
        EXPECT_EQ(os::LastFsError(), EINVAL);
        EXPECT_FALSE(os::RenameNoReplace(path, "D:\\renamed"));
        EXPECT_EQ(os::LastFsError(), EINVAL);
        testsupport::PretendCrossDevice();
        EXPECT_FALSE(os::MoveNoReplace(path, "D:\\moved"));
        // Clears the cross-device pretence before the checks and the next name.
        os::sys::Reset();
        EXPECT_TRUE(NativeExists(N(name)));
        EXPECT_FALSE(NativeExists(N("renamed")));
        EXPECT_FALSE(NativeExists(N("moved")));
    }
}

TEST_F(FileSystemTest, APipeSwappedInBeforeTheOpenIsRefusedAtOnce) {
    // The caller checked a regular file; a pipe takes its place before the
    // open. Opening it blocking would wait for a writer that never comes.
    testsupport::SwapInPipeBeforeReading();
    WriteNative(N("a"), "bytes");
    EXPECT_FALSE(os::CopyNoReplace("D:\\a", "D:\\copy"));
    EXPECT_EQ(os::LastFsError(), EINVAL);
    EXPECT_FALSE(NativeExists(N("copy")));

    WriteNative(N("b"), "bytes");
    std::string bytes;
    EXPECT_FALSE(os::ReadWholeFile("D:\\b", bytes));
    EXPECT_EQ(os::LastFsError(), EINVAL);

    // Reset removes the swap hook, so an ordinary read succeeds again.
    os::sys::Reset();
    WriteNative(N("c"), "whole");
    EXPECT_TRUE(os::ReadWholeFile("D:\\c", bytes));
    EXPECT_EQ(bytes, "whole");
}
