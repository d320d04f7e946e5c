// The file workers over a temporary tree on drive D:: each table gives the
// parameters and the exact answer, in the order in which the checks fail.
#include "files/Plugin_filefunc.h"
#include "hostbridge/Plugin_globals.h"
#include "platform/os/DriveMap.h"
#include "tests/files/FilesTestSupport.h"

#include <algorithm>
#include <cerrno>
#include <functional>
#include <sys/stat.h>

using namespace filestest;

namespace {

struct Case {
    Pairs in;
    std::string answer;
};

using Worker = std::function<std::string(clsMultiVar&)>;

void RunTable(const Worker& worker, const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        std::string shown;
        for (const auto& [n, v] : c.in) shown += n + "=" + v + "; ";
        SCOPED_TRACE(shown);
        clsMultiVar set = Vars(c.in);
        EXPECT_EQ(worker(set), c.answer);
    }
}

class FileWorkers : public DriveD {};

} // namespace

TEST_F(FileWorkers, CopyChecksInOrderAndNeverReplaces) {
    RunTable(DoFileCopy, {
        {{}, "ERROR: File_Copy: You must specify the Source File ('src' parameter)."},
        {{{"dest", "D:\\sub"}}, "ERROR: File_Copy: You must specify the Source File ('src' parameter)."},
        {{{"src", "D:\\nofolder\\a.txt"}},
         "ERROR: File_Copy: Source File is invalid: Non-existent folder: nofolder"},
        {{{"src", "D:\\a.txt\\x.txt"}},
         "ERROR: File_Copy: Source File is invalid: Parent Folder is not a Folder (it's a File): a.txt"},
        {{{"src", "D:\\sub"}}, "ERROR: File_Copy: You cannot copy Folders with this function; you must specify a File."},
        {{{"src", "D:\\nothere.txt"}, {"dest", "D:\\sub"}}, "ERROR: File_Copy: Source File does not exist."},
        {{{"src", "D:\\a.txt"}}, "ERROR: File_Copy: You must specify the File Destination ('dest' parameter)."},
        {{{"src", "D:\\a.txt"}, {"dest", "D:\\nofolder\\c.txt"}},
         "ERROR: File_Copy: File Destination is invalid: Non-existent folder: nofolder"},
        {{{"src", "D:\\sub\\b.txt"}, {"dest", "D:\\a.txt"}},
         "ERROR: File_Copy: File Copy Failed: Destination File already exists: a.txt"},
        {{{"src", "D:\\a.txt"}, {"dest", "D:\\sub"}}, "File Copied."},
        {{{"src", "D:\\a.txt"}, {"dest", "D:\\sub\\c.txt"}}, "File Copied."},
        {{{"src", "D:\\a.txt"}, {"dest", "D:\\sub"}},
         "ERROR: File_Copy: File Copy Failed: Destination File already exists: a.txt"},
    });
    EXPECT_EQ(ReadFile(Path("a.txt")), "hello");
    EXPECT_EQ(ReadFile(Path("sub/a.txt")), "hello");
    EXPECT_EQ(ReadFile(Path("sub/c.txt")), "hello");
    EXPECT_EQ(ReadFile(Path("sub/b.txt")), "other");
}

TEST_F(FileWorkers, CopyFailureOfTheSystemLeavesNoPartialFile) {
    os::sys::Fail(os::sys::Call::Write, ENOSPC);
    clsMultiVar set = Vars({{"src", "D:\\a.txt"}, {"dest", "D:\\sub\\c.txt"}});
    const std::string answer = DoFileCopy(set);
    EXPECT_EQ(answer.rfind("ERROR: File_Copy: File Copy Failed: Could not copy File: ", 0), 0u) << answer;
    EXPECT_NE(answer.find("; WinError: "), std::string::npos) << answer;
    EXPECT_FALSE(fs::exists(Path("sub/c.txt")));
}

TEST_F(FileWorkers, CopyOfAPipeSwappedInAfterTheCheckIsNotWaitedFor) {
    // The source passed every check as a regular file; a pipe takes its place
    // just before the open, which must not wait for a writer.
    testsupport::SwapInPipeBeforeReading();
    clsMultiVar set = Vars({{"src", "D:\\a.txt"}, {"dest", "D:\\sub\\c.txt"}});
    EXPECT_EQ(DoFileCopy(set), "ERROR: File_Copy: File Copy Failed: Could not copy File: a.txt to: c.txt; "
                               "WinError: Invalid argument");
    EXPECT_FALSE(fs::exists(Path("sub/c.txt")));
}

TEST_F(FileWorkers, MoveChecksInOrderAndNeverReplaces) {
    RunTable(DoFileMove, {
        {{}, "ERROR: File_Move: You must specify the Source File ('src' parameter)."},
        {{{"src", "D:\\nofolder\\a.txt"}},
         "ERROR: File_Move: Source File is invalid: Non-existent folder: nofolder"},
        {{{"src", "D:\\sub"}}, "ERROR: File_Move: You cannot move Folders with this function; you must specify a File."},
        {{{"src", "D:\\nothere.txt"}}, "ERROR: File_Move: Source File does not exist."},
        {{{"src", "D:\\a.txt"}}, "ERROR: File_Move: You must specify the File Destination ('dest' parameter)."},
        {{{"src", "D:\\a.txt"}, {"dest", "D:\\nofolder\\c.txt"}},
         "ERROR: File_Move: File Destination is invalid: Non-existent folder: nofolder"},
        {{{"src", "D:\\a.txt"}, {"dest", "D:\\sub\\b.txt"}},
         "ERROR: File_Move: File Move Failed: Destination File already exists: b.txt"},
        {{{"src", "D:\\a.txt"}, {"dest", "D:\\sub"}}, "File Moved."},
        {{{"src", "D:\\a.txt"}, {"dest", "D:\\sub"}}, "ERROR: File_Move: Source File does not exist."},
    });
    EXPECT_FALSE(fs::exists(Path("a.txt")));
    EXPECT_EQ(ReadFile(Path("sub/a.txt")), "hello");
    EXPECT_EQ(ReadFile(Path("sub/b.txt")), "other");
}

TEST_F(FileWorkers, RenameChecksInOrder) {
    RunTable(DoFileRename, {
        {{}, "ERROR: File_Rename: You must specify the File to Rename ('file' parameter)."},
        {{{"file", "D:\\nofolder\\a.txt"}, {"newname", "c.txt"}},
         "ERROR: File_Rename: File Name is invalid: Non-existent folder: nofolder"},
        {{{"file", "D:\\sub"}, {"newname", "c"}},
         "ERROR: File_Rename: You cannot rename Folders with this function; you must specify a File."},
        {{{"file", "D:\\nothere.txt"}, {"newname", "c.txt"}}, "ERROR: File_Rename: File does not exist."},
        // An empty value never enters the set.
        {{{"file", "D:\\a.txt"}, {"newname", ""}},
         "ERROR: File_Rename: You must specify a New Name for the File ('newname' parameter)."},
        {{{"file", "D:\\a.txt"}, {"newname", "empty.txt"}},
         "ERROR: File_Rename: File Renaming Failed: A File with that name already exists: empty.txt"},
        {{{"file", "D:\\a.txt"}, {"newname", "sub"}},
         "ERROR: File_Rename: File Renaming Failed: A Folder with that name already exists: sub"},
        {{{"file", "D:\\a.txt"}, {"newname", "c.txt"}}, "File Renamed."},
    });
    EXPECT_FALSE(fs::exists(Path("a.txt")));
    EXPECT_EQ(ReadFile(Path("c.txt")), "hello");
    EXPECT_EQ(ReadFile(Path("empty.txt")), "");
}

TEST_F(FileWorkers, RenameToAPresentEmptyNameHasItsOwnText) {
    // The parser leaves empty values out too; only a set made otherwise holds one.
    clsMultiVar set = Vars({{"file", "D:\\a.txt"}});
    clsSingleVar empty;
    empty.type = VarString;
    empty.name = "newname";
    set.Vars.push_back(empty);
    EXPECT_EQ(DoFileRename(set),
              "ERROR: File_Rename: You must specify a new Name for the File ('newname' parameter). (2)");
}

TEST_F(FileWorkers, DeleteChecksInOrder) {
    RunTable(DoFileDelete, {
        {{}, "ERROR: File_Delete: You must specify a File to Delete ('file' parameter)."},
        {{{"file", "D:\\nofolder\\a.txt"}},
         "ERROR: File_Delete: File Name is invalid: Non-existent folder: nofolder"},
        {{{"file", "D:\\sub"}}, "ERROR: File_Delete: You cannot delete Folders with this function; you must specify a File."},
        {{{"file", "D:\\nothere.txt"}}, "ERROR: File_Delete: File does not exist."},
        {{{"file", "D:\\sub\\b.txt"}}, "File Deleted."},
        {{{"file", "D:\\sub\\b.txt"}}, "ERROR: File_Delete: File does not exist."},
    });
    EXPECT_TRUE(fs::is_directory(Path("sub")));
    os::sys::Fail(os::sys::Call::Unlink, EIO);
    clsMultiVar set = Vars({{"file", "D:\\a.txt"}});
    EXPECT_EQ(DoFileDelete(set).rfind("ERROR: File_Delete: File Deletion Failed: Could not delete File: ", 0), 0u);
    EXPECT_EQ(ReadFile(Path("a.txt")), "hello");
}

TEST_F(FileWorkers, ExistsAnswersTrueOrWhatIsWrong) {
    RunTable(DoFileExists, {
        {{}, "ERROR: File_Exists: You must specify a File to test ('file' parameter)."},
        {{{"file", "D:\\a.txt"}}, "True"},
        {{{"file", "D:\\empty.txt"}}, "True"},
        {{{"file", "D:\\nothere.txt"}}, "ERROR: File_Exists: File does not exist: nothere.txt"},
        {{{"file", "D:\\sub"}}, "ERROR: File_Exists: File is not a File (it's a Folder): sub"},
        {{{"file", "D:\\nofolder\\a.txt"}}, "ERROR: File_Exists: Non-existent folder: nofolder"},
        {{{"file", "Q:\\a.txt"}}, "ERROR: File_Exists: Volume does not exist: Q"},
    });
}

TEST_F(FileWorkers, SizeAnswersSixtyFourBitCounts) {
    // A sparse file of 3 GiB: beyond a signed 32-bit count.
    WriteFile(Path("big.bin"), "");
    fs::resize_file(Path("big.bin"), 3ull << 30);
    RunTable(DoFileSize, {
        {{}, "ERROR: File_Size: You must specify a File to get its Size ('file' parameter)."},
        {{{"file", "D:\\nofolder\\a.txt"}},
         "ERROR: File_Size: File Name is invalid: Non-existent folder: nofolder"},
        {{{"file", "D:\\sub"}},
         "ERROR: File_Size: You cannot get the size of Folders with this function; you must specify a File."},
        {{{"file", "D:\\nothere.txt"}}, "ERROR: File_Size: File does not exist."},
        {{{"file", "D:\\empty.txt"}}, "0"},
        {{{"file", "D:\\a.txt"}}, "5"},
        {{{"file", "D:\\big.bin"}}, "3221225472"},
    });
}

TEST_F(FileWorkers, CreateFolderIsContentWhenTheFolderIsThere) {
    RunTable(DoFileCreateFolder, {
        {{}, "ERROR: File_CreateFolder: You must specify a name for the New Folder ('folder' parameter)."},
        {{{"folder", "D:\\sub"}}, "Folder already exists."},
        {{{"folder", "D:\\new"}}, "Folder Created."},
        {{{"folder", "D:\\new"}}, "Folder already exists."},
        {{{"folder", "D:\\a.txt"}},
         "ERROR: File_CreateFolder: Folder Creation Failed: A File with that name already exists: a.txt"},
    });
    EXPECT_TRUE(fs::is_directory(Path("new")));
    os::sys::Fail(os::sys::Call::Mkdir, EIO);
    clsMultiVar set = Vars({{"folder", "D:\\other"}});
    const std::string answer = DoFileCreateFolder(set);
    EXPECT_EQ(answer.rfind("ERROR: File_CreateFolder: Folder Creation Failed: Could not create Folder: ", 0), 0u)
        << answer;
    EXPECT_FALSE(fs::exists(Path("other")));
}

namespace {

// The host answers Get(FilePath) with `path`.
class PathToDB : public DriveD {
protected:
    void SetUp() override {
        DriveD::SetUp();
        FMPCallBlock = fmxhost::CallBlock();
    }
    void TearDown() override {
        FMPCallBlock = nullptr;
        DriveD::TearDown();
    }
    static void HostAnswers(const std::string& path) {
        fmxhost::SetEvaluator([path](const std::u16string& expression, std::u16string& result) -> int32_t {
            if (expression != u"Get(FilePath)") return 1;
            result.assign(path.begin(), path.end());
            return 0;
        });
    }
};

} // namespace

TEST_F(PathToDB, StripsTheFilePrefixAndKeepsALinuxRoot) {
    // The same folder as a path under C:, the root.
    std::string tmp = "C:" + Root().string();
    std::replace(tmp.begin(), tmp.end(), '/', '\\');
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"file:/D:/sub/Orders.fp7", "D:\\sub"},
        {"FILE:/D:/Orders.fp7", "D:"},
        {"file:D:/sub/Orders.fp7", "D:\\sub"},
        {"file:" + Root().string() + "/sub/Orders.fp7", tmp + "\\sub"},
        {"file:/D:/sub/Orders.fp7\rsecond line", "D:\\sub"},
        {"file:/D:/nofolder/Orders.fp7", "ERROR: File_GetPathToDB: Path is invalid."},
        {"", "ERROR: File_GetPathToDB: Path Eval returned nothing."},
    };
    for (const auto& [hostPath, answer] : cases) {
        SCOPED_TRACE(hostPath);
        HostAnswers(hostPath);
        EXPECT_EQ(DoFileGetPathToDB(), answer);
    }
}

TEST_F(PathToDB, AFailingHostEndsInAnInvalidPath) {
    HostAnswers("file:/D:/sub/Orders.fp7");
    fmxhost::ForceCurrentEnvAnswer(3);
    EXPECT_EQ(DoFileGetPathToDB(), "ERROR: File_GetPathToDB: Path is invalid.");
    fmxhost::ResetFaults();
    fmxhost::ForceEvaluateAnswer(1201);
    EXPECT_EQ(DoFileGetPathToDB(), "ERROR: File_GetPathToDB: Path is invalid.");
}

TEST_F(FileWorkers, PathToFMIsTheApplicationFolderWithItsBackslash) {
    fs::create_directories(Path("app"));
    testenv::ScopedEnv app("CORVESTA_APP_FOLDER", Path("app").string());
    // The application folder lies under drive D: (the longest match).
    EXPECT_EQ(DoFileGetPathToFM(), "D:\\app\\");
}
