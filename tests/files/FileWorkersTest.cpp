// The file workers over a temporary tree on drive D:: each table gives the
// parameters and the exact answer, in the order in which the checks fail.
#include "files/Plugin_filefunc.h"
#include "platform/os/DriveMap.h"
#include "tests/files/FilesTestSupport.h"

#include <algorithm>
#include <cerrno>
#include <functional>
#include <sys/stat.h>

using namespace filestest;

namespace {

// One row of a table: the parameter pairs in order and the exact answer expected.
struct Case {
    Pairs in;
    std::string answer;
};

using Worker = std::string (*)(const FileFunctionForm&, clsMultiVar&);

// Each case in turn, in the form of the names with the underscore.
void RunTable(Worker worker, const std::vector<Case>& cases) {
    // Every case gets a fresh parameter set and the underscore form. Cases share the temporary
    // tree, though, so a successful row changes what later rows find.
    for (const Case& c : cases) {
        std::string shown;
        // Builds a "name=value; " trace so a failing row can be identified in the output.
        for (const auto& [n, v] : c.in)
            shown += n + "=" + v + "; ";
        SCOPED_TRACE(shown);
        clsMultiVar set = Vars(c.in);
        EXPECT_EQ(worker(kUnderscoreFileForm, set), c.answer);
    }
}

// The tests rely on the tree that DriveD provides: D:\a.txt holding "hello", D:\empty.txt empty,
// and the folder D:\sub with b.txt holding "other".
class FileWorkers : public DriveD {};

} // namespace

TEST_F(FileWorkers, CopyChecksInOrderAndNeverReplaces) {
    // The order of checks is: source missing, source path invalid (missing folder, or a parent
    // that is a file), source is a folder, source absent, destination missing, destination path
    // invalid, destination taken. A destination folder keeps the source name, so repeating the
    // first good copy is refused because sub\a.txt exists.
    RunTable(DoFileCopy,
             {
                 {{}, "ERROR: File_Copy: You must specify the Source File ('src' parameter)."},
                 {{{"dest", "D:\\sub"}},
                  "ERROR: File_Copy: You must specify the Source File ('src' parameter)."},
                 {{{"src", "D:\\nofolder\\a.txt"}},
                  "ERROR: File_Copy: Source File is invalid: Non-existent folder: nofolder"},
                 {{{"src", "D:\\a.txt\\x.txt"}},
                  "ERROR: File_Copy: Source File is invalid: Parent Folder is not a Folder (it's a "
                  "File): a.txt"},
                 {{{"src", "D:\\sub"}},
                  "ERROR: File_Copy: You cannot copy Folders with this function; you must specify "
                  "a File."},
                 {{{"src", "D:\\nothere.txt"}, {"dest", "D:\\sub"}},
                  "ERROR: File_Copy: Source File does not exist."},
                 {{{"src", "D:\\a.txt"}},
                  "ERROR: File_Copy: You must specify the File Destination ('dest' parameter)."},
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
    // The write fails with ENOSPC. The answer must carry the copy-failure prefix and a ";
    // WinError: " part, and no partial c.txt may remain.
    os::sys::Fail(os::sys::Call::Write, ENOSPC);
    clsMultiVar set = Vars({{"src", "D:\\a.txt"}, {"dest", "D:\\sub\\c.txt"}});
    const std::string answer = DoFileCopy(kUnderscoreFileForm, set);
    EXPECT_EQ(answer.rfind("ERROR: File_Copy: File Copy Failed: Could not copy File: ", 0), 0u)
        << answer;
    EXPECT_NE(answer.find("; WinError: "), std::string::npos) << answer;
    EXPECT_FALSE(fs::exists(Path("sub/c.txt")));
}

TEST_F(FileWorkers, CopyOfAPipeSwappedInAfterTheCheckIsNotWaitedFor) {
    // The source passed every check as a regular file; a pipe takes its place
    // just before the open, which must not wait for a writer.
    testsupport::SwapInPipeBeforeReading();
    clsMultiVar set = Vars({{"src", "D:\\a.txt"}, {"dest", "D:\\sub\\c.txt"}});
    // The open of the swapped-in pipe fails at once, and its system error text appears after
    // "WinError:".
    EXPECT_EQ(DoFileCopy(kUnderscoreFileForm, set),
              "ERROR: File_Copy: File Copy Failed: Could not copy File: a.txt to: c.txt; "
              "WinError: Invalid argument");
    EXPECT_FALSE(fs::exists(Path("sub/c.txt")));
}

TEST_F(FileWorkers, MoveChecksInOrderAndNeverReplaces) {
    // Move checks in the same order as Copy. After the successful move a.txt is gone, so repeating
    // the move reports that the source does not exist, and b.txt is never replaced.
    RunTable(DoFileMove,
             {
                 {{}, "ERROR: File_Move: You must specify the Source File ('src' parameter)."},
                 {{{"src", "D:\\nofolder\\a.txt"}},
                  "ERROR: File_Move: Source File is invalid: Non-existent folder: nofolder"},
                 {{{"src", "D:\\sub"}},
                  "ERROR: File_Move: You cannot move Folders with this function; you must specify "
                  "a File."},
                 {{{"src", "D:\\nothere.txt"}}, "ERROR: File_Move: Source File does not exist."},
                 {{{"src", "D:\\a.txt"}},
                  "ERROR: File_Move: You must specify the File Destination ('dest' parameter)."},
                 {{{"src", "D:\\a.txt"}, {"dest", "D:\\nofolder\\c.txt"}},
                  "ERROR: File_Move: File Destination is invalid: Non-existent folder: nofolder"},
                 {{{"src", "D:\\a.txt"}, {"dest", "D:\\sub\\b.txt"}},
                  "ERROR: File_Move: File Move Failed: Destination File already exists: b.txt"},
                 {{{"src", "D:\\a.txt"}, {"dest", "D:\\sub"}}, "File Moved."},
                 {{{"src", "D:\\a.txt"}, {"dest", "D:\\sub"}},
                  "ERROR: File_Move: Source File does not exist."},
             });
    EXPECT_FALSE(fs::exists(Path("a.txt")));
    EXPECT_EQ(ReadFile(Path("sub/a.txt")), "hello");
    EXPECT_EQ(ReadFile(Path("sub/b.txt")), "other");
}

TEST_F(FileWorkers, RenameChecksInOrder) {
    // newname is a bare name inside the file's own folder. Both empty.txt (a file) and sub (a
    // folder) already sit beside a.txt and block the rename, each with its own text.
    RunTable(
        DoFileRename,
        {
            {{}, "ERROR: File_Rename: You must specify the File to Rename ('file' parameter)."},
            {{{"file", "D:\\nofolder\\a.txt"}, {"newname", "c.txt"}},
             "ERROR: File_Rename: File Name is invalid: Non-existent folder: nofolder"},
            {{{"file", "D:\\sub"}, {"newname", "c"}},
             "ERROR: File_Rename: You cannot rename Folders with this function; you must specify a "
             "File."},
            {{{"file", "D:\\nothere.txt"}, {"newname", "c.txt"}},
             "ERROR: File_Rename: File does not exist."},
            // An empty value never enters the set.
            {{{"file", "D:\\a.txt"}, {"newname", ""}},
             "ERROR: File_Rename: You must specify a New Name for the File ('newname' parameter)."},
            {{{"file", "D:\\a.txt"}, {"newname", "empty.txt"}},
             "ERROR: File_Rename: File Renaming Failed: A File with that name already exists: "
             "empty.txt"},
            {{{"file", "D:\\a.txt"}, {"newname", "sub"}},
             "ERROR: File_Rename: File Renaming Failed: A Folder with that name already exists: "
             "sub"},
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
    // This text differs from the absent-name one by its lowercase "new" and the " (2)" suffix.
    EXPECT_EQ(
        DoFileRename(kUnderscoreFileForm, set),
        "ERROR: File_Rename: You must specify a new Name for the File ('newname' parameter). (2)");
}

TEST_F(FileWorkers, DeleteChecksInOrder) {
    // Deleting b.txt a second time reports it absent, and the folder sub itself is left in place.
    RunTable(DoFileDelete,
             {
                 {{}, "ERROR: File_Delete: You must specify a File to Delete ('file' parameter)."},
                 {{{"file", "D:\\nofolder\\a.txt"}},
                  "ERROR: File_Delete: File Name is invalid: Non-existent folder: nofolder"},
                 {{{"file", "D:\\sub"}},
                  "ERROR: File_Delete: You cannot delete Folders with this function; you must "
                  "specify a File."},
                 {{{"file", "D:\\nothere.txt"}}, "ERROR: File_Delete: File does not exist."},
                 {{{"file", "D:\\sub\\b.txt"}}, "File Deleted."},
                 {{{"file", "D:\\sub\\b.txt"}}, "ERROR: File_Delete: File does not exist."},
             });
    EXPECT_TRUE(fs::is_directory(Path("sub")));
    // Unlink fails with EIO, so the answer starts with the deletion-failure prefix and a.txt keeps
    // its contents.
    os::sys::Fail(os::sys::Call::Unlink, EIO);
    clsMultiVar set = Vars({{"file", "D:\\a.txt"}});
    EXPECT_EQ(DoFileDelete(kUnderscoreFileForm, set)
                  .rfind("ERROR: File_Delete: File Deletion Failed: Could not delete File: ", 0),
              0u);
    EXPECT_EQ(ReadFile(Path("a.txt")), "hello");
}

TEST_F(FileWorkers, ExistsAnswersTrueOrWhatIsWrong) {
    // Exists answers "True" even for an empty file. Its errors name the last path part, the
    // missing folder, or the drive letter when the volume is unknown.
    RunTable(
        DoFileExists,
        {
            {{}, "ERROR: File_Exists: You must specify a File to test ('file' parameter)."},
            {{{"file", "D:\\a.txt"}}, "True"},
            {{{"file", "D:\\empty.txt"}}, "True"},
            {{{"file", "D:\\nothere.txt"}}, "ERROR: File_Exists: File does not exist: nothere.txt"},
            {{{"file", "D:\\sub"}}, "ERROR: File_Exists: File is not a File (it's a Folder): sub"},
            {{{"file", "D:\\nofolder\\a.txt"}},
             "ERROR: File_Exists: Non-existent folder: nofolder"},
            {{{"file", "Q:\\a.txt"}}, "ERROR: File_Exists: Volume does not exist: Q"},
        });
}

TEST_F(FileWorkers, SizeAnswersSixtyFourBitCounts) {
    // A sparse file of 3 GiB: beyond a signed 32-bit count.
    WriteFile(Path("big.bin"), "");
    // 3 << 30 is 3221225472, above 2147483647, so the answer shows the size is not held in a
    // signed 32-bit count.
    fs::resize_file(Path("big.bin"), 3ull << 30);
    RunTable(
        DoFileSize,
        {
            {{}, "ERROR: File_Size: You must specify a File to get its Size ('file' parameter)."},
            {{{"file", "D:\\nofolder\\a.txt"}},
             "ERROR: File_Size: File Name is invalid: Non-existent folder: nofolder"},
            {{{"file", "D:\\sub"}},
             "ERROR: File_Size: You cannot get the size of Folders with this function; you must "
             "specify a File."},
            {{{"file", "D:\\nothere.txt"}}, "ERROR: File_Size: File does not exist."},
            {{{"file", "D:\\empty.txt"}}, "0"},
            {{{"file", "D:\\a.txt"}}, "5"},
            {{{"file", "D:\\big.bin"}}, "3221225472"},
        });
}

TEST_F(FileWorkers, CreateFolderIsContentWhenTheFolderIsThere) {
    // An existing folder is a success text without "ERROR", but a file of the same name is an
    // error. After the Mkdir failure with EIO, no folder "other" exists.
    RunTable(DoFileCreateFolder, {
                                     {{},
                                      "ERROR: File_CreateFolder: You must specify a name for the "
                                      "New Folder ('folder' parameter)."},
                                     {{{"folder", "D:\\sub"}}, "Folder already exists."},
                                     {{{"folder", "D:\\new"}}, "Folder Created."},
                                     {{{"folder", "D:\\new"}}, "Folder already exists."},
                                     {{{"folder", "D:\\a.txt"}},
                                      "ERROR: File_CreateFolder: Folder Creation Failed: A File "
                                      "with that name already exists: a.txt"},
                                 });
    EXPECT_TRUE(fs::is_directory(Path("new")));
    os::sys::Fail(os::sys::Call::Mkdir, EIO);
    clsMultiVar set = Vars({{"folder", "D:\\other"}});
    const std::string answer = DoFileCreateFolder(kUnderscoreFileForm, set);
    EXPECT_EQ(answer.rfind(
                  "ERROR: File_CreateFolder: Folder Creation Failed: Could not create Folder: ", 0),
              0u)
        << answer;
    EXPECT_FALSE(fs::exists(Path("other")));
}

TEST_F(FileWorkers, PathToFMIsTheApplicationFolderWithItsBackslash) {
    fs::create_directories(Path("app"));
    testenv::ScopedEnv app("CORVESTA_APP_FOLDER", Path("app").string());
    // The application folder lies under drive D: (the longest match).
    EXPECT_EQ(DoFileGetPathToFM(), "D:\\app\\");
}

namespace {

// A host that gives a fixed answer; on a failure it still leaves a text behind,
// which the worker must not use.
class FixedDatabasePath : public DatabasePathSource {
public:
    // Writes `m_line` even when the answer is Failed. A Failed host with a good line still yields
    // "Path is invalid", which shows the worker ignores the line in that case.
    FixedDatabasePath(Answer answer, std::string line)
        : m_answer(answer), m_line(std::move(line)) {}
    Answer CurrentDatabasePath(std::string& firstLine) override {
        firstLine = m_line;
        return m_answer;
    }

private:
    Answer m_answer;
    std::string m_line;
};

using Answer = DatabasePathSource::Answer;

struct FormCase {
    const char* worker;
    std::function<std::string(const FileFunctionForm&)> call;
    std::string hyphenAnswer;
    // When left empty, the expected underscore answer is derived from hyphenAnswer by the loop
    // below.
    std::string underscoreAnswer = {}; // empty: the same with "File_" for "File-"
};

// A call of a worker with the parameter set `in`.
std::function<std::string(const FileFunctionForm&)> With(Worker worker, Pairs in) {
    // `in` is captured by value and each call builds a fresh set, so both forms receive identical
    // input.
    return [worker, in](const FileFunctionForm& form) {
        clsMultiVar set = Vars(in);
        return worker(form, set);
    };
}

std::function<std::string(const FileFunctionForm&)> PathToDB(Answer answer, std::string line) {
    return [answer, line](const FileFunctionForm& form) {
        // A fresh host is built for each call, so the two forms see the same answer and line.
        FixedDatabasePath host(answer, line);
        return DoFileGetPathToDB(form, host);
    };
}

// A rename whose new name is in the set with an empty text.
std::string RenameToEmpty(const FileFunctionForm& form) {
    clsMultiVar set = Vars({{"file", "D:\\a.txt"}});
    clsSingleVar empty;
    empty.type = VarString;
    empty.name = "newname";
    set.Vars.push_back(empty);
    return DoFileRename(form, set);
}

} // namespace

// Every worker names its function in the form it is given; the one rename text
// the plug-ins word differently comes with the form. None of these cases
// changes the disk, so each runs in both forms.
TEST_F(FileWorkers, AnswersNameTheFunctionInTheFormGiven) {
    // A database path such as "file:/D:/sub/Orders.fp7" gives its folder "D:\\sub" with no
    // trailing backslash, unlike GetPathToFM's "D:\\app\\". A folder that does not exist gives
    // "Path is invalid".
    const std::vector<FormCase> cases = {
        {"Copy", With(DoFileCopy, {}),
         "ERROR: File-Copy: You must specify the Source File ('src' parameter)."},
        {"Copy", With(DoFileCopy, {{"src", "D:\\a.txt"}, {"dest", "D:\\nofolder\\c.txt"}}),
         "ERROR: File-Copy: File Destination is invalid: Non-existent folder: nofolder"},
        {"Copy", With(DoFileCopy, {{"src", "D:\\sub\\b.txt"}, {"dest", "D:\\a.txt"}}),
         "ERROR: File-Copy: File Copy Failed: Destination File already exists: a.txt"},
        {"Move", With(DoFileMove, {{"src", "D:\\sub"}}),
         "ERROR: File-Move: You cannot move Folders with this function; you must specify a File."},
        {"Move", With(DoFileMove, {{"src", "D:\\a.txt"}, {"dest", "D:\\sub\\b.txt"}}),
         "ERROR: File-Move: File Move Failed: Destination File already exists: b.txt"},
        {"Rename", With(DoFileRename, {{"file", "D:\\nothere.txt"}, {"newname", "c.txt"}}),
         "ERROR: File-Rename: File does not exist."},
        {"Rename", With(DoFileRename, {{"file", "D:\\a.txt"}}),
         "ERROR: File-Rename: You must specify a New Name for the File ('newname' parameter)."},
        {"Rename", RenameToEmpty,
         "ERROR: File-Rename: You must specify a New Name for the File ('newname' parameter). (2)",
         "ERROR: File_Rename: You must specify a new Name for the File ('newname' parameter). (2)"},
        {"Rename", With(DoFileRename, {{"file", "D:\\a.txt"}, {"newname", "sub"}}),
         "ERROR: File-Rename: File Renaming Failed: A Folder with that name already exists: sub"},
        {"Delete", With(DoFileDelete, {{"file", "D:\\nofolder\\a.txt"}}),
         "ERROR: File-Delete: File Name is invalid: Non-existent folder: nofolder"},
        {"Exists", With(DoFileExists, {{"file", "D:\\nothere.txt"}}),
         "ERROR: File-Exists: File does not exist: nothere.txt"},
        {"Exists", With(DoFileExists, {{"file", "D:\\a.txt"}}), "True"},
        {"Size", With(DoFileSize, {{"file", "D:\\sub"}}),
         "ERROR: File-Size: You cannot get the size of Folders with this function; you must "
         "specify a File."},
        {"Size", With(DoFileSize, {{"file", "D:\\a.txt"}}), "5"},
        {"CreateFolder", With(DoFileCreateFolder, {}),
         "ERROR: File-CreateFolder: You must specify a name for the New Folder ('folder' "
         "parameter)."},
        {"CreateFolder", With(DoFileCreateFolder, {{"folder", "D:\\a.txt"}}),
         "ERROR: File-CreateFolder: Folder Creation Failed: A File with that name already exists: "
         "a.txt"},
        {"CreateFolder", With(DoFileCreateFolder, {{"folder", "D:\\sub"}}),
         "Folder already exists."},
        {"GetPathToDB", PathToDB(Answer::Path, "file:/D:/sub/Orders.fp7"), "D:\\sub"},
        {"GetPathToDB", PathToDB(Answer::Path, "file:/D:/nofolder/Orders.fp7"),
         "ERROR: File-GetPathToDB: Path is invalid."},
        {"GetPathToDB", PathToDB(Answer::NoLine, ""),
         "ERROR: File-GetPathToDB: Path Eval returned nothing."},
        {"GetPathToDB", PathToDB(Answer::Failed, "file:/D:/sub/Orders.fp7"),
         "ERROR: File-GetPathToDB: Path is invalid."},
        {"GetPathToFM", [](const FileFunctionForm&) { return DoFileGetPathToFM(); }, "D:\\app\\"},
    };
    // The lambdas run only inside the loop, so setting the folder after building the cases is
    // enough for the GetPathToFM row.
    fs::create_directories(Path("app"));
    testenv::ScopedEnv app("CORVESTA_APP_FOLDER", Path("app").string());
    for (const FormCase& c : cases) {
        SCOPED_TRACE(std::string(c.worker) + ": " + c.hyphenAnswer);
        EXPECT_EQ(c.call(kHyphenFileForm), c.hyphenAnswer);
        std::string underscore = c.underscoreAnswer;
        if (underscore.empty()) {
            underscore = c.hyphenAnswer;
            // In "ERROR: File-" the hyphen sits at index 11 (E is 0, the colon 5, the space 6, F
            // 7). Only error answers are rewritten; "True", "5" and the paths are the same in both
            // forms.
            if (underscore.rfind("ERROR: File-", 0) == 0) underscore[11] = '_';
        }
        EXPECT_EQ(c.call(kUnderscoreFileForm), underscore);
    }
    // After both passes a.txt and b.txt are unchanged, which confirms that no case altered the
    // disk.
    EXPECT_EQ(ReadFile(Path("a.txt")), "hello");
    EXPECT_EQ(ReadFile(Path("sub/b.txt")), "other");
}
