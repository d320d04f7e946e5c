// CorvestaFM5 through the host program, each run a process of its own: the
// nine file handlers called by name on real files (their exact answers, with
// this build's File- names), the configuration dialog of this build opened
// by the preferences message and by Version's CONFIGURE, played headless by a
// test build of the plug-in, and its debug log under the web publishing
// engine.
#include "tests/e2e/Processes.h"

namespace {

using namespace e2e;

// A text as a calculation's quoted literal.
std::string Quoted(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string External(const std::string& name, const std::string& text) {
    return "External(" + Quoted("Cvst-" + name) + "; " + Quoted(text) + ")";
}

std::string WindowsForm(const fs::path& path) {
    std::string text = "C:" + path.string();
    for (char& c : text)
        if (c == '/') c = '\\';
    return text;
}

class Fm5Fmhost : public ::testing::Test {
protected:
    Fm5Fmhost() {
        for (const char* folder : {"drive/sub", "drive/photos", "drive/new-photos", "app/System",
                                   "app/Databases/Uploads", "config", "state"})
            fs::create_directories(m_dir.path() / folder);
    }

    // Runs fmhost with `plugin` and `command` to its end (bounded); answers
    // its exit status, its output in NAME.out and NAME.err.
    int Host(const std::string& plugin, const std::vector<std::string>& command,
             const std::string& name) {
        std::vector<std::string> args{CORVESTA_FMHOST, "--plugin", plugin, "--app-folder",
                                      (m_dir.path() / "app").string()};
        args.insert(args.end(), command.begin(), command.end());
        std::map<std::string, std::string> env = {
            {"CORVESTA_REGISTRY", (m_dir.path() / "registry.txt").string()},
            {"XDG_CONFIG_HOME", (m_dir.path() / "config").string()},
            {"XDG_STATE_HOME", (m_dir.path() / "state").string()},
            {"CORVESTA_DRIVES", "D=" + (m_dir.path() / "drive").string()},
            {"CORVESTA_TEST_DIALOG_SCRIPT", (m_dir.path() / "script.txt").string()},
            {"DISPLAY", ""}};
        // The test build's headless driver leaves a little reachable from the
        // module's static storage, reported once the host unloaded it.
        if (plugin == CORVESTA_FM5_SCRIPTED) env["LSAN_OPTIONS"] = "detect_leaks=0";
        const pid_t pid = Spawn(args, Environment(env), m_dir.path() / (name + ".out"),
                                m_dir.path() / (name + ".err"));
        const std::optional<int> status = WaitFor(pid, std::chrono::seconds(60));
        if (!status) KillGroup(pid);
        return status.value_or(-1);
    }
    fs::path Drive(const std::string& relative) const { return m_dir.path() / "drive" / relative; }

    testenv::TempDir m_dir;
};

TEST_F(Fm5Fmhost, TheNineFileHandlersAnswerByNameOnRealFiles) {
    WriteFile(Drive("a.txt"), "hello");
    WriteFile(Drive("empty.txt"), "");
    struct Case {
        std::string name, text, answer;
    };
    const std::vector<Case> cases = {
        {"File-Copy", "src=D:\\a.txt; dest=D:\\sub", "File Copied."},
        {"File-Copy", "src=D:\\a.txt; dest=D:\\sub",
         "ERROR: File-Copy: File Copy Failed: Destination File already exists: a.txt"},
        {"File-Copy", "", "ERROR: File-Copy: You must specify the Source File ('src' parameter)."},
        {"File-Size", "D:\\sub\\a.txt", "5"},
        {"File-Size", "file=D:\\sub",
         "ERROR: File-Size: You cannot get the size of Folders with this function; you must "
         "specify a File."},
        {"File-Exists", "D:\\sub\\a.txt", "True"},
        {"File-Exists", "file=D:\\nothere.txt",
         "ERROR: File-Exists: File does not exist: nothere.txt"},
        {"File-Rename", "file=D:\\a.txt; newname=\"\"",
         "ERROR: File-Rename: You must specify a New Name for the File ('newname' parameter)."},
        {"File-Rename", "file=D:\\a.txt; newname=c.txt", "File Renamed."},
        {"File-Delete", "D:\\c.txt", "File Deleted."},
        {"File-Delete", "file=1; file=2",
         "ERROR: File-Delete: Error parsing parameters: Duplicate Variable Name: file"},
        {"File-CreateFolder", "D:\\new", "Folder Created."},
        {"File-CreateFolder", "folder=D:\\new", "Folder already exists."},
        {"File-Move", "src=D:\\empty.txt; dest=D:\\new\\moved.txt", "File Moved."},
        {"File-Move", "src=D:\\sub; dest=D:\\new",
         "ERROR: File-Move: You cannot move Folders with this function; you must specify a File."},
        {"File-GetPathToFM", "", WindowsForm(m_dir.path() / "app") + "\\"},
        {"File-GetPathToDB", "Uploads",
         WindowsForm(m_dir.path() / "app" / "Databases" / "Uploads")},
        {"File-GetPathToDB", "Missing",
         "ERROR: File-GetPathToDB: Database \"Missing\" does not exist."},
        {"File-GetPathToDB", " ",
         "ERROR: File-GetPathToDB: You must specify the name of the database."},
    };
    std::vector<std::string> command{"eval"};
    std::string expected;
    for (const Case& c : cases) {
        command.push_back(External(c.name, c.text));
        expected += c.answer + "\n";
    }
    ASSERT_EQ(Host(CORVESTA_FM5, command, "files"), 0) << ReadFile(m_dir.path() / "files.err");
    EXPECT_EQ(ReadFile(m_dir.path() / "files.out"), expected);
    EXPECT_EQ(ReadFile(Drive("sub/a.txt")), "hello");
    EXPECT_FALSE(fs::exists(Drive("a.txt")));
    EXPECT_FALSE(fs::exists(Drive("c.txt")));
    EXPECT_FALSE(fs::exists(Drive("empty.txt")));
    EXPECT_EQ(ReadFile(Drive("new/moved.txt")), "");
}

// The preferences message opens the dialog: a conversion picked on the
// Advanced page and a realm's folder chosen with Browse reach the registry and
// the realm file; Version's CONFIGURE opens it again and saves at once.
TEST_F(Fm5Fmhost, TheDialogOfThisBuildAppliesAConversionChange) {
    WriteFile(m_dir.path() / "app" / "System" / "Corvesta_Realms.xml",
              "<Corvesta>\n  <defaultpath>D:\\photos</defaultpath>\n"
              "  <realm name=\"photos\"><path>D:\\photos</path></realm>\n</Corvesta>\n");
    WriteFile(m_dir.path() / "registry.txt",
              "[SOFTWARE\\Mxr!\\Corvesta]\nCharConvType2=1\nDisableCharConv=0\n");
    // Advanced: Japanese (S-JIS); Realms: the first realm, Edit, Browse to
    // another folder, OK in the realm dialog and in the configuration dialog.
    WriteFile(m_dir.path() / "script.txt",
              "select 101 2\nselect 306 8\nselect 101 1\nselect 312 0\nclick 204\n"
              "click 218\npick " +
                  Drive("new-photos").string() + "\nclick 207\nclick 200\n");
    ASSERT_EQ(Host(CORVESTA_FM5_SCRIPTED, {"configure"}, "configure"), 0);
    std::string err = ReadFile(m_dir.path() / "configure.err");
    EXPECT_NE(err.find("dialog script: done, 0 ignored, 2 dialogs\n"), std::string::npos) << err;
    std::string saved = ReadFile(m_dir.path() / "registry.txt");
    EXPECT_NE(saved.find("CharConvType2=10\n"), std::string::npos) << saved;
    const std::string realms = ReadFile(m_dir.path() / "app" / "System" / "Corvesta_Realms.xml");
    EXPECT_NE(realms.find("<path>D:\\new-photos</path>"), std::string::npos) << realms;

    // Ticking the box greys the list, so the pick after it finds no target.
    WriteFile(m_dir.path() / "script.txt", "select 101 2\nclick 304\nselect 306 3\nclick 200\n");
    ASSERT_EQ(Host(CORVESTA_FM5_SCRIPTED,
                   {"eval", External("Version", "CONFIGURE"), External("Version", "")}, "version"),
              0);
    EXPECT_EQ(ReadFile(m_dir.path() / "version.out"), "Corvesta v.1.0.0\nCorvesta v.1.0.0\n");
    err = ReadFile(m_dir.path() / "version.err");
    EXPECT_NE(err.find("dialog script: done, 1 ignored, 1 dialogs\n"), std::string::npos) << err;
    saved = ReadFile(m_dir.path() / "registry.txt");
    EXPECT_NE(saved.find("DisableCharConv=1\n"), std::string::npos) << saved;
}

// Under a host that reports the web publishing engine as its application
// type, CorvestaFM7's debug lines carry ":WEB" after the time, and
// CorvestaFM5's never do.
TEST_F(Fm5Fmhost, NoWebMarkerInThisBuildsDebugLog) {
    struct Row {
        std::string plugin, debugFile;
        bool marked;
    };
    const std::vector<Row> rows = {
        {CORVESTA_FM7, "Cvst_Version(\"DEBUG FILE\")", true},
        {CORVESTA_FM5, External("Version", "DEBUG FILE"), false},
    };
    const fs::path log = m_dir.path() / "state" / "Corvesta" / "Corvesta Debug Log.txt";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.plugin);
        fs::remove(log);
        ASSERT_EQ(Host(row.plugin,
                       {"--product", "4", "eval", row.debugFile, External("Port", "8123")}, "web"),
                  0)
            << ReadFile(m_dir.path() / "web.err");
        std::istringstream lines(ReadFile(log));
        int count = 0;
        for (std::string line; std::getline(lines, line); ++count) {
            // "hh:nn:ss", then ":WEB" or nothing, then a blank.
            ASSERT_GT(line.size(), 13u) << line;
            EXPECT_EQ(line[2], ':') << line;
            EXPECT_EQ(line.compare(8, 5, ":WEB ") == 0, row.marked) << line;
            if (!row.marked) {
                EXPECT_EQ(line[8], ' ') << line;
            }
        }
        EXPECT_GE(count, 3);
    }
}

} // namespace
