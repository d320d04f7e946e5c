// The file handlers of the older plug-in with real files: the shared workers'
// answers under the "File-" names, the lone path taken as it stands, and the
// database path read from the host's record of the named database.
#include "hostbridge5/Plugin_funcs5.h"
#include "platform/fmx/HostServices5.h"
#include "tests/files/FilesTestSupport.h"
#include "tests/hostbridge5/Fm5TestHost.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using fm5test::FakeHost;
using namespace filestest;

using Handler = std::function<void(clsPluginFunctions&, const StringList&, StringList&)>;

// Wraps a member handler in a free callable, so that every Case can hold any handler with the
// (parameters, result) shape. The lambda captures the member pointer by value and calls it on
// whichever function set is passed at run time.
Handler H(void (clsPluginFunctions::*method)(const StringList&, StringList&)) {
    return
        [method](clsPluginFunctions& f, const StringList& p, StringList& r) { (f.*method)(p, r); };
}

// One call: a label for the failure trace, the handler, the parameter lines passed exactly as
// written, and the single result line it must leave.
struct Case {
    const char* what;
    Handler handler;
    StringList lines;
    std::string expected;
};

class FileHandlers : public DriveD {
protected:
    // Runs the cases in order (some build on the files earlier ones left).
    void RunCases(const std::vector<Case>& cases) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            // The result starts with a stale line. The size check that follows then shows that the
            // handler leaves exactly one line of its own, not one added after the old one.
            StringList result = {"left over"};
            c.handler(functions.functions(), c.lines, result);
            // ASSERT returns from RunCases. A case that leaves no line or several lines therefore
            // stops the whole run. This matters because later cases depend on files that earlier
            // ones copied, renamed or deleted.
            ASSERT_EQ(result.size(), 1u);
            EXPECT_EQ(result[0], c.expected);
        }
    }
    // Declared before functions, so the fake host is built before the function set and destroyed
    // after it.
    FakeHost host;
    fm5test::ScopedFunctions functions;
};

TEST_F(FileHandlers, AnswerWithTheirHyphenatedNames) {
    const auto copy = H(&clsPluginFunctions::DoFileCopy), move = H(&clsPluginFunctions::DoFileMove),
               rename = H(&clsPluginFunctions::DoFileRename),
               del = H(&clsPluginFunctions::DoFileDelete),
               exists = H(&clsPluginFunctions::DoFileExists),
               size = H(&clsPluginFunctions::DoFileSize),
               folder = H(&clsPluginFunctions::DoFileCreateFolder);
    // Order matters. a.txt is copied into sub, so the second copy finds sub\a.txt present. The
    // size of sub\a.txt is 5. That copy is deleted. D:\a.txt is renamed to c.txt, which the
    // following delete removes. empty.txt ends in new\moved.txt.
    RunCases({
        {"copy", copy, {"src=D:\\a.txt;", "dest=D:\\sub"}, "File Copied."},
        {"copy twice",
         copy,
         {"src=D:\\a.txt;", "dest=D:\\sub"},
         "ERROR: File-Copy: File Copy Failed: Destination File already exists: a.txt"},
        {"copy, no parameters",
         copy,
         {},
         "ERROR: File-Copy: You must specify the Source File ('src' parameter)."},
        {"copy, src twice",
         copy,
         {"src=D:\\a.txt;", "src=D:\\empty.txt"},
         "ERROR: File-Copy: Error parsing parameters: Duplicate Variable Name: src"},
        {"copy, bad destination",
         copy,
         {"src=D:\\a.txt; dest=D:\\nofolder\\c.txt"},
         "ERROR: File-Copy: File Destination is invalid: Non-existent folder: nofolder"},
        {"size", size, {"D:\\sub\\a.txt"}, "5"},
        {"size of a folder",
         size,
         {"file=D:\\sub"},
         "ERROR: File-Size: You cannot get the size of Folders with this function; you must "
         "specify a File."},
        {"exists", exists, {"D:\\sub\\a.txt"}, "True"},
        {"exists, absent",
         exists,
         {"file=D:\\nothere.txt"},
         "ERROR: File-Exists: File does not exist: nothere.txt"},
        // The lone value is the path as written: its quotes are no syntax.
        {"exists, quoted",
         exists,
         {"\"D:\\sub\\a.txt\""},
         "ERROR: File-Exists: Invalid Path (a name in it holds ? * \" < > | or a control "
         "character, which Windows "
         "does not allow): \"D:\\sub\\a.txt\""},
        {"delete", del, {"D:\\sub\\a.txt"}, "File Deleted."},
        {"delete, file twice",
         del,
         {"file=1; file=2"},
         "ERROR: File-Delete: Error parsing parameters: Duplicate Variable Name: file"},
        {"rename, no new name",
         rename,
         {"file=D:\\a.txt"},
         "ERROR: File-Rename: You must specify a New Name for the File ('newname' parameter)."},
        {"rename, quoted empty new name",
         rename,
         {"file=D:\\a.txt;", "newname=\"\""},
         "ERROR: File-Rename: You must specify a New Name for the File ('newname' parameter)."},
        {"rename", rename, {"file=D:\\a.txt;", "newname=c.txt"}, "File Renamed."},
        {"delete, further lines ignored",
         del,
         {"D:\\c.txt", "file=D:\\empty.txt"},
         "File Deleted."},
        {"create folder", folder, {"D:\\new"}, "Folder Created."},
        {"create folder again", folder, {"folder=D:\\new"}, "Folder already exists."},
        {"move", move, {"src=D:\\empty.txt;", "dest=D:\\new\\moved.txt"}, "File Moved."},
        {"move a folder",
         move,
         {"src=D:\\sub;", "dest=D:\\new"},
         "ERROR: File-Move: You cannot move Folders with this function; you must specify a File."},
    });
    // sub\b.txt is touched by no case and keeps its text.
    EXPECT_EQ(ReadFile(Path("sub/b.txt")), "other");
    EXPECT_FALSE(fs::exists(Path("sub/a.txt")));
    // a.txt is gone because the rename turned it into c.txt, and the next delete removed c.txt.
    EXPECT_FALSE(fs::exists(Path("a.txt")));
    EXPECT_FALSE(fs::exists(Path("c.txt")));
    EXPECT_TRUE(fs::is_directory(Path("new")));
    // The moved file keeps the empty content of empty.txt, its source.
    EXPECT_EQ(ReadFile(Path("new/moved.txt")), "");
}

// An empty or blank lone value is no missing parameter: it reaches the path
// model, which answers in its own words.
TEST_F(FileHandlers, AnEmptyLoneValueFailsInThePathModel) {
    const auto exists = H(&clsPluginFunctions::DoFileExists),
               del = H(&clsPluginFunctions::DoFileDelete),
               size = H(&clsPluginFunctions::DoFileSize),
               folder = H(&clsPluginFunctions::DoFileCreateFolder);
    // No line and an empty line give the same path-model answer. A single space reaches the
    // file-name check instead, whose message ends with nothing after the colon.
    RunCases({
        {"exists, no line", exists, {}, "ERROR: File-Exists: A Path has not been defined."},
        {"exists, empty line", exists, {""}, "ERROR: File-Exists: A Path has not been defined."},
        {"delete, blank line", del, {" "}, "ERROR: File-Delete: File Name is invalid: "},
        {"size, empty line",
         size,
         {""},
         "ERROR: File-Size: File Name is invalid: A Path has not been defined."},
        {"create folder, empty line",
         folder,
         {""},
         "ERROR: File-CreateFolder: Folder Creation Failed: A Path has not been defined."},
    });
}

TEST_F(FileHandlers, PathToFMIsTheApplicationFolder) {
    // The application folder comes from this environment variable for the length of the test. The
    // answer gives it in D: form with a trailing backslash.
    testenv::ScopedEnv app("CORVESTA_APP_FOLDER", Path("app").string());
    // Seeded so the equality check shows that the old line was replaced.
    StringList result = {"left over"};
    functions.functions().DoFileGetPathToFM(result);
    EXPECT_EQ(result, StringList{"D:\\app\\"});
}

TEST_F(FileHandlers, PathToDBIsTheHostsRecordOfTheNamedDatabase) {
    // The third argument is the host API version the record is laid out for. The next test shows
    // that the record is read where the announced version says.
    host.AddDatabase("Sales", "C:\\Data\\Sales.fp5", 17);
    host.AddDatabase("Share", "\\\\server\\db\\Share.fp5", 17);
    host.AddDatabase("Elsewhere", "/srv/db/Elsewhere.fp5", 17);
    // A two-character path is still answered as it stands, like the drive and share forms.
    host.AddDatabase("Short", "ab", 17);
    const auto path = H(&clsPluginFunctions::DoFileGetPathToDB);
    const std::string prefix = "ERROR: File-GetPathToDB: ";
    // Drive-letter and network-share paths are answered. A slash-rooted path is neither, so it is
    // reported as not on the local drive.
    RunCases({
        {"drive path", path, {"Sales"}, "C:\\Data\\Sales.fp5"},
        {"name trimmed, further lines ignored",
         path,
         {" \tSales  ", "Share"},
         "C:\\Data\\Sales.fp5"},
        {"network share", path, {"Share"}, "\\\\server\\db\\Share.fp5"},
        {"two characters", path, {"Short"}, "ab"},
        {"neither",
         path,
         {"Elsewhere"},
         prefix + "Database \"Elsewhere\" is not on the local hard drive."},
        {"not open", path, {"Missing"}, prefix + "Database \"Missing\" does not exist."},
        {"no line", path, {}, prefix + "You must specify the name of the database."},
        {"blank line", path, {"   "}, prefix + "You must specify the name of the database."},
    });
    // Each name reaches the host trimmed and in case order. Sales is asked twice: once from the
    // first case and once, trimmed, from the second. The no-line and blank-line cases never ask.
    EXPECT_EQ(host.namesAsked, (std::vector<std::string>{"Sales", "Sales", "Share", "Short",
                                                         "Elsewhere", "Missing"}));

    // A name the host's name record cannot hold never reaches the host.
    host.namesAsked.clear();
    // A 256-character name is answered as not existing, without any lookup.
    const std::string longName(256, 'n');
    RunCases({{"long name",
               path,
               {longName},
               prefix + "Database \"" + longName + "\" does not exist."}});
    EXPECT_TRUE(host.namesAsked.empty());

    // A lookup that fails reads as a database that is not open.
    host.throwOnFindDatabase = true;
    // An exception from the host's lookup gives the same answer as an unknown name.
    RunCases({{"lookup throws", path, {"Sales"}, prefix + "Database \"Sales\" does not exist."}});
}

TEST_F(FileHandlers, PathToDBReadsWhereTheAnnouncedVersionSays) {
    const auto path = H(&clsPluginFunctions::DoFileGetPathToDB);
    // Each record is written for its own version. Only the announced version decides where the
    // path is looked for.
    host.AddDatabase("Old", "C:\\Old.fp5", 12); // at 271
    host.AddDatabase("New", "C:\\New.fp5", 13); // at 276
    fmx5::RecordHostApiVersion(12);
    RunCases({{"12 reads at 271", path, {"Old"}, "C:\\Old.fp5"}});
    // With 13 announced, Old's record, laid out for 12, shows no usable path at the position 13
    // reads. It is reported as not on the local drive rather than as missing.
    fmx5::RecordHostApiVersion(13);
    RunCases({{"13 reads at 276", path, {"New"}, "C:\\New.fp5"},
              {"13 misses a path at 271",
               path,
               {"Old"},
               "ERROR: File-GetPathToDB: Database \"Old\" is not on the local hard drive."}});
}

TEST_F(FileHandlers, PathToDBFindsNothingWithoutTheLookupService) {
    const auto path = H(&clsPluginFunctions::DoFileGetPathToDB);
    // For both versions the host is built without the lookup service. The database is added, yet
    // namesAsked stays empty, so the handler answers "does not exist" without ever asking.
    for (int16_t version : {10, 50}) {
        FakeHost gated(version);
        gated.AddDatabase("Sales", "C:\\Data\\Sales.fp5", version);
        RunCases({{"gated",
                   path,
                   {"Sales"},
                   "ERROR: File-GetPathToDB: Database \"Sales\" does not exist."}});
        EXPECT_TRUE(gated.namesAsked.empty()) << version;
    }
}

} // namespace
