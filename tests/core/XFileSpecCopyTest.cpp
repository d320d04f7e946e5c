/*
 * Drives XFileSpec CopyTo and MoveTo against a real temporary tree, reached through drive letters
 * mapped with os::SetDriveMap. Each call takes a source spec with an optional child name and a
 * destination spec with an optional name. The tests check where the file lands, that neither spec
 * changes, the exact GetLastError text of each refusal, and that refusals and failed system calls
 * leave every regular file as it was. Failures are injected with os::sys::Fail, and cross-device
 * moves with PretendCrossDevice. The fixture clears both and rebuilds the tree when asked.
 */
#include "core/PathModel.h"
#include "platform/os/DriveMap.h"
#include "platform/os/FileSystem.h"
#include "tests/support/SyscallFaults.h"
#include "tests/support/TestEnv.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// Drives C: and D: mapped to two temporary folders; C: holds
//   C:\a\f.txt "data"   C:\a\inner\        C:\b\g.txt "g"
//   C:\b\into\          C:\b\clash\f.txt\  C:\b\holds\f.txt "held"
class XFileSpecCopyTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Maps C and D to subfolders of the temporary folder as semicolon-separated letter=folder
        // pairs, then builds the tree.
        os::SetDriveMap("C=" + dir.str() + "/c;D=" + dir.str() + "/d");
        Reset();
    }
    void TearDown() override {
        // Clears pending faults and restores the usual drive map, so later tests do not inherit
        // them.
        os::sys::Reset();
        os::ReloadDriveMap();
    }

    void Reset() {
        // Faults are cleared first so the rebuild itself is not hit. Removing c and d whole drops
        // files left by earlier cases. "c/b/clash/f.txt" is made as a folder for the name-conflict
        // cases.
        os::sys::Reset();
        fs::remove_all(dir.path() / "c");
        fs::remove_all(dir.path() / "d");
        for (const char* folder : {"c/a/inner", "c/b/into", "c/b/clash/f.txt", "c/b/holds", "d"})
            fs::create_directories(dir.path() / folder);
        Write("c/a/f.txt", "data");
        Write("c/b/g.txt", "g");
        Write("c/b/holds/f.txt", "held");
    }
    void Write(const std::string& rel, const std::string& bytes) {
        // Binary mode writes the bytes unchanged.
        std::ofstream(dir.path() / rel, std::ios::binary) << bytes;
    }
    std::string Read(const std::string& rel) {
        std::ifstream in(dir.path() / rel, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    bool Present(const std::string& rel) { return fs::exists(dir.path() / rel); }
    // Every file of the tree, native and relative, with its bytes.
    std::map<std::string, std::string> Files() {
        // Keys are native relative paths, so comparing two snapshots catches any regular file
        // added, removed or changed anywhere in the tree; folders are not listed.
        std::map<std::string, std::string> files;
        for (const auto& e : fs::recursive_directory_iterator(dir.path()))
            if (e.is_regular_file())
                files[fs::relative(e.path(), dir.path()).string()] =
                    Read(fs::relative(e.path(), dir.path()).string());
        return files;
    }
    static XFileSpec Spec(const std::string& text) {
        XFileSpec spec;
        // A rejected path fails the test, but the spec is still returned so the case can go on.
        EXPECT_TRUE(spec.SetPath(text)) << text;
        return spec;
    }
    bool Run(bool move, XFileSpec& source, XFileSpec& dest, const std::string& sn,
             const std::string& dn) {
        // Both operations take identical arguments, so each case table runs once as a copy and
        // once as a move.
        return move ? source.MoveTo(dest, sn, dn) : source.CopyTo(dest, sn, dn);
    }

    testenv::TempDir dir;
};

TEST_F(XFileSpecCopyTest, CopyAndMovePlaceTheFile) {
    struct Case {
        std::string source, sn, dest, dn;
        std::string landed; // native, relative
    } cases[] = {
        {"C:\\a\\f.txt", "", "C:\\b", "", "c/b/f.txt"},
        {"C:\\a\\f.txt", "", "C:\\b\\new.txt", "", "c/b/new.txt"},
        {"C:\\a", "f.txt", "C:\\b", "", "c/b/f.txt"},
        {"C:\\a\\f.txt", "", "C:\\b", "into", "c/b/into/f.txt"}, // DN is a folder: the file goes in
        {"C:\\a\\f.txt", "", "C:\\b", "n.txt", "c/b/n.txt"},
        {"C:\\a", "f.txt", "C:\\b", "n.txt", "c/b/n.txt"},
        {"C:\\a\\f.txt", "", "C:", "", "c/f.txt"},
        {"C:\\a\\f.txt", "", "D:", "", "d/f.txt"},
    };
    for (bool move : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE((move ? "move " : "copy ") + c.source + "|" + c.sn + " -> " + c.dest +
                         "|" + c.dn);
            // Each case needs a fresh tree: a move removes the source, and a copy leaves a file
            // that would clash with the next case.
            Reset();
            XFileSpec source = Spec(c.source), dest = Spec(c.dest);
            EXPECT_TRUE(Run(move, source, dest, c.sn, c.dn));
            EXPECT_EQ(source.GetLastError(), "");
            EXPECT_EQ(Read(c.landed), "data");
            // A copy keeps the source and a move removes it.
            EXPECT_EQ(Present("c/a/f.txt"), !move);
            EXPECT_EQ(source.GetPath(kPathWindows, true), c.source); // specs never change
            EXPECT_EQ(dest.GetPath(kPathWindows, true), c.dest);
        }
    }
}

TEST_F(XFileSpecCopyTest, RefusalsLeaveEveryFileAsItWas) {
    struct Case {
        std::string source, sn, dest, dn;
        std::string error;
    } cases[] = {
        {"C:\\a\\f.txt", "", "C:\\b\\x\\g.txt", "",
         "File Destination is invalid: Parent Folder does not exist: x"},
        {"C:\\a\\f.txt", "", "C:\\b\\clash", "",
         "Destination File Name conflicts with an existing Folder Name: f.txt"},
        {"C:\\a\\f.txt", "", "C:\\b", "g.txt", "Destination File already exists: g.txt"},
        {"C:\\a\\f.txt", "", "C:\\b", "holds", "Destination File already exists: f.txt"},
        {"C:\\a\\f.txt", "", "C:\\b", "clash",
         "Destination File Name conflicts with an existing Folder Name: f.txt"},
        {"C:\\a\\f.txt", "", "C:\\b\\g.txt", "", "Destination File already exists: g.txt"},
        {"C:\\a\\f.txt", "", "C:\\b\\g.txt", "n",
         "Destination Parent Folder is not a Folder (it's a File): g.txt"},
        {"C:\\a\\f.txt", "", "C:\\b\\new", "n", "Destination Parent Folder does not exist: new"},
        {"C:\\a\\f.txt", "", "C:\\a", "", "Destination File already exists: f.txt"},
        {"C:\\a", "", "C:\\b", "", "Source File is not a File (it's a Folder): a"},
        {"C:\\a", "inner", "C:\\b", "", "Source File is not a File (it's a Folder): inner"},
        {"C:\\a", "none", "C:\\b", "", "Source File does not exist: none"},
        {"C:\\a\\f.txt", "x", "C:\\b", "",
         "Source Parent Folder is not a Folder (it's a File): f.txt"},
        {"C:\\a\\none", "", "C:\\b", "", "Source File does not exist: none"},
        {"C:\\a\\none", "x", "C:\\b", "", "Source Parent Folder does not exist: none"},
        {"C:\\z\\y\\f.txt", "", "C:\\b", "", "Non-existent folder: z"},
        {"C:\\a", "..\\a\\f.txt", "C:\\b", "",
         "Invalid Name (it would reach outside its Folder): ..\\a\\f.txt"},
        {"C:\\a\\f.txt", "", "C:\\b", "../up.txt",
         "Invalid Name (it would reach outside its Folder): ../up.txt"},
    };
    // One snapshot serves every case, since each call must be refused before it touches anything.
    // The cases cover existing targets, folders named like the file, missing or non-folder
    // parents, a folder as source, and names that climb out with ".." under either separator.
    const auto before = Files();
    for (bool move : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE((move ? "move " : "copy ") + c.source + "|" + c.sn + " -> " + c.dest +
                         "|" + c.dn);
            XFileSpec source = Spec(c.source), dest = Spec(c.dest);
            EXPECT_FALSE(Run(move, source, dest, c.sn, c.dn));
            EXPECT_EQ(source.GetLastError(), c.error);
            EXPECT_EQ(Files(), before);
        }
    }
}

TEST_F(XFileSpecCopyTest, FailedSystemCallsGiveTheirTexts) {
    struct Case {
        std::string source, sn, dest, dn;
        std::string copyError, moveError;
    } cases[] = {
        // into a folder under the file's own name
        {"C:\\a\\f.txt", "", "C:\\b", "", "Could not copy File: f.txt",
         "Could not move File: f.txt"},
        // to a new name in a folder, the source a child or the path spec itself
        {"C:\\a", "f.txt", "C:\\b", "n.txt", "Could not copy File: f.txt to: n.txt",
         "Could not move File: f.txt to: n.txt"},
        {"C:\\a\\f.txt", "", "C:\\b", "n.txt", "Could not copy File :f.txt to: n.txt",
         "Could not move File: f.txt to: n.txt"},
        // to a new path
        {"C:\\a\\f.txt", "", "C:\\b\\new.txt", "", "Could not copy File: f.txt to: new.txt",
         "Could not move File: f.txt to: new.txt"},
    };
    const auto before = Files();
    for (bool move : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE((move ? "move " : "copy ") + c.source + "|" + c.sn + " -> " + c.dest +
                         "|" + c.dn);
            // Copies are failed at Write with ENOSPC and moves at Rename with EACCES. The error
            // text gains "; WinError: " and the system message.
            if (move)
                os::sys::Fail(os::sys::Call::Rename, EACCES);
            else
                os::sys::Fail(os::sys::Call::Write, ENOSPC);
            XFileSpec source = Spec(c.source), dest = Spec(c.dest);
            EXPECT_FALSE(Run(move, source, dest, c.sn, c.dn));
            EXPECT_EQ(source.GetLastError(),
                      move ? c.moveError + "; WinError: Permission denied"
                           : c.copyError + "; WinError: No space left on device");
            // A failed copy leaves no partial destination file behind.
            EXPECT_EQ(Files(), before);
        }
    }
    // A target that appears between the checks and the act is not replaced.
    os::sys::Fail(os::sys::Call::Rename, EEXIST);
    XFileSpec source = Spec("C:\\a\\f.txt"), dest = Spec("C:\\b");
    EXPECT_FALSE(source.MoveTo(dest, "", ""));
    EXPECT_EQ(source.GetLastError(), "Could not move File: f.txt; WinError: File exists");
}

TEST_F(XFileSpecCopyTest, AMoveBetweenFileSystems) {
    // Even when the move crosses file systems, the content arrives and the source is gone.
    testsupport::PretendCrossDevice();
    XFileSpec source = Spec("C:\\a\\f.txt"), dest = Spec("D:");
    ASSERT_TRUE(source.MoveTo(dest, "", ""));
    EXPECT_EQ(Read("d/f.txt"), "data");
    EXPECT_FALSE(Present("c/a/f.txt"));
    EXPECT_EQ(source.GetPath(kPathWindows, true), "C:\\a\\f.txt");

    // Failing half way leaves exactly one file: the source.
    Reset();
    Write("c/a/big", std::string(600 * 1024, 'b'));
    testsupport::PretendCrossDevice();
    os::sys::Fail(os::sys::Call::Write, ENOSPC, 2);
    XFileSpec big = Spec("C:\\a\\big");
    // A write failure partway through keeps the source at full size and removes the destination.
    EXPECT_FALSE(big.MoveTo(dest, "", ""));
    EXPECT_EQ(big.GetLastError(), "Could not move File: big; WinError: No space left on device");
    EXPECT_EQ(Read("c/a/big").size(), 600u * 1024);
    EXPECT_FALSE(Present("d/big"));
}

TEST_F(XFileSpecCopyTest, ASourceWithoutANameCannotGiveOne) {
    // A drive whose folder is a file: the path spec names a file but has no name.
    Write("rootfile", "r");
    // Drive F maps to a regular file, so its spec names a file that has no name part.
    os::SetDriveMap("C=" + dir.str() + "/c;F=" + dir.str() + "/rootfile");
    XFileSpec source = Spec("/Volumes/F"), dest = Spec("C:\\b");
    EXPECT_FALSE(source.CopyTo(dest, "", ""));
    EXPECT_EQ(source.GetLastError(), "Error getting Source File Name");
    // "into" is an existing folder, which would have received the copy, so this checks that
    // nothing arrived.
    EXPECT_FALSE(source.CopyTo(dest, "", "into"));
    EXPECT_EQ(source.GetLastError(), "Error getting Source File Name");
    EXPECT_FALSE(Present("c/b/into/rootfile"));
}

} // namespace
