// The configuration dialog under the headless driver, with the plug-in's
// preferences, a real upload server and a realm file in a private plug-in
// folder.
#include "ui/Plugin_newcfgdlg.h"

#include "UiTestSupport.h"
#include "core/Plugin_debug.h"
#include "hostbridge/Plugin_cfgdlg_fm7.h"
#include "hostbridge/Plugin_globals.h"
#include "hostbridge/Plugin_prefs.h"
#include "platform/loop/EventLoop.h"
#include "platform/os/DriveMap.h"
#include "platform/os/FileSystem.h"
#include "platform/os/HostFacts.h"
#include "platform/os/Syscalls.h"
#include "platform/ui/Controls.h"
#include "server/Corvesta_server.h"
#include "tests/support/TestEnv.h"
#include "ui/MessageDialog.h"

#include <cerrno>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// The realm file each test starts from: "photos" with a path, a password and an allowed address,
// and "scans" with only a path. The default path and size become a realm named "default", which
// the server lists after the two named realms, as the tests at index 2 show.
const char* const kRealmFile = R"(<?xml version="1.0" encoding="ISO-8859-1"?>
<Corvesta>
  <defaultpath>C:\def</defaultpath>
  <defaultmaxfilesize>1m</defaultmaxfilesize>
  <realm name="photos">
    <path>C:\photos</path>
    <password>s3cret</password>
    <allowip>127.0.0.1</allowip>
  </realm>
  <realm name="scans">
    <path>C:\scans</path>
  </realm>
</Corvesta>
)";

// Each test gets a private temporary folder and environment variables that point the app folder,
// registry file and state home into it. It also gets a fresh preference object and upload server
// in the plug-in's globals, and an event loop for the dialogs.
class ConfigDialogTest : public HeadlessUiTest {
protected:
    // The ScopedEnv values are in place before any test body runs. So the preferences the dialog's
    // caller writes land in registry.txt inside the temporary folder, where the cancel test reads
    // them back.
    ConfigDialogTest()
        : m_app("CORVESTA_APP_FOLDER", (m_dir.path() / "drive" / "app").string()),
          m_registry("CORVESTA_REGISTRY", (m_dir.path() / "registry.txt").string()),
          m_state("XDG_STATE_HOME", (m_dir.path() / "state").string()) {}

    // The base SetUp runs first, and the realm file is written before the server is made. Port
    // 8123 and MaxConn 9 are the old values the preference cases expect to survive bad input.
    void SetUp() override {
        HeadlessUiTest::SetUp();
        // The plug-in folder lies on drive C:, as the path model needs.
        fs::create_directories(m_dir.path() / "drive" / "app" / "Extensions");
        os::SetDriveMap("C=" + (m_dir.path() / "drive").string());
        os::SetHostVersion(80);
        WriteRealmFile(kRealmFile);
        PluginPrefs = new clsPluginPrefs;
        PluginPrefs->Port = 8123;
        PluginPrefs->MaxConn = 9;
        UploadServer = new clsUploadServer(nullptr);
    }
    // The globals are deleted and set back to null so no later code sees a freed object. Reset
    // drops syscall faults such as the failed rename, and ReloadDriveMap undoes the drive mapping,
    // before the base TearDown.
    void TearDown() override {
        delete UploadServer;
        UploadServer = nullptr;
        delete PluginPrefs;
        PluginPrefs = nullptr;
        os::sys::Reset();
        os::ReloadDriveMap();
        HeadlessUiTest::TearDown();
    }

    // This is the file the dialog loads and saves: Extensions under the app folder, which the
    // drive map places on C:.
    fs::path RealmFile() const {
        return m_dir.path() / "drive" / "app" / "Extensions" / "Corvesta_Realms.xml";
    }
    void WriteRealmFile(const std::string& text) const {
        // Binary mode writes the text byte for byte. The temporary stream closes at the end of the
        // statement, so the file is complete before anything reads it.
        std::ofstream(RealmFile(), std::ios::binary) << text;
    }
    // Names of the global server's realms, in the server's own order, for comparison with what the
    // list showed.
    std::vector<std::string> ServerRealmNames() const {
        std::vector<std::string> names;
        for (const clsUploadRealm& r : UploadServer->Realms()->Realms())
            names.push_back(r.m_strName);
        return names;
    }
    // The realms a fresh server reads from the file.
    RealmVector RealmsInFile() const {
        // A separate server reads the file as it now stands on disk, so checks see what was saved
        // rather than the global server's memory. An empty string from LoadRealmFile means the
        // load succeeded.
        clsUploadServer fresh(nullptr);
        EXPECT_EQ(fresh.LoadRealmFile(), "");
        RealmVector realms;
        fresh.GetRealms(realms);
        return realms;
    }
    // The list entries, recorded while the dialog shows.
    std::function<void(ui::Form&)> RecordList(std::vector<std::string>& into) {
        // The lambda keeps a reference to into, so the caller's vector must live until Show has
        // run the queued steps.
        return [&into](ui::Form& form) { into = form.FindByTag(kCfgRealmList)->Items(); };
    }
    void Show(bool about = false) {
        // A new dialog is made on each call and shown modally. The steps queued on the driver
        // before this call run while it shows, which is why every test queues its steps first.
        clsNewCfgDlg dialog(CfgDlgHost());
        dialog.ShowConfigDialog(about);
    }

    // Declared before the ScopedEnv members because their initializers call m_dir.path(), and
    // members are built in declaration order.
    testenv::TempDir m_dir;
    testenv::ScopedEnv m_app, m_registry, m_state;
    evloop::EventLoop m_loop;
};

// Page 3 is the About page. The link label holds kCfgLinkTarget whichever page is shown first.
TEST_F(ConfigDialogTest, TheAboutPageOrTheBasicsPageComesFirst) {
    for (bool about : {true, false}) {
        int page = -1;
        std::string link;
        driver.Do([&](ui::Form& form) {
            page = form.FindByTag(kCfgTabs)->ActivePageIndex();
            link = form.FindByTag(kCfgLink)->Text();
        });
        Show(about);
        EXPECT_EQ(page, about ? 3 : 0);
        EXPECT_EQ(link, kCfgLinkTarget);
        // Done means no queued step was left unused.
        EXPECT_TRUE(driver.Done());
    }
}

TEST_F(ConfigDialogTest, BasicsAndAdvancedGoIntoThePreferencesOnOK) {
    struct Case {
        std::string port, maxConn;
        int32_t wantPort, wantMaxConn;
    };
    // Text that is not a whole number in range keeps the old value.
    for (const Case& c :
         {Case{"abc", "x1", 8123, 9}, Case{" 9090 ", " 12 ", 9090, 12}, Case{"0", "0", 8123, 9},
          Case{"65536", "-3", 8123, 9}, Case{"65535", "1", 65535, 1}, Case{"80 80", "", 8123, 9}}) {
        // Each case starts again from 8123 and 9. " 9090 " and " 12 " are trimmed and taken. "0",
        // "65536", "-3", "80 80" and "" are refused, while "65535" and "1" are taken, so both
        // fields need at least 1 and the port at most 65535.
        PluginPrefs->Port = 8123;
        PluginPrefs->MaxConn = 9;
        driver.Type(kCfgPort, c.port).Type(kCfgMaxConn, c.maxConn).Click(kCfgOK);
        Show();
        EXPECT_EQ(PluginPrefs->Port, c.wantPort) << c.port;
        EXPECT_EQ(PluginPrefs->MaxConn, c.wantMaxConn) << c.maxConn;
    }
    // No queued step was aimed at a control that could not take it.
    EXPECT_TRUE(driver.ignored.empty());

    // Each click of the old-style box brings the notice; the boxes are stored
    // only by OK.
    std::vector<std::string> notices;
    // Tag 101 is the message dialog's text label; each notice is read before its OK closes it.
    auto notice = [&](ui::Form& form) { notices.push_back(form.FindByTag(101)->Text()); };
    // Auto-start is on the first page and old-style functions on page 2. Three clicks leave that
    // box checked, so both preferences end true.
    driver.Click(kCfgAutoStart).Select(kCfgTabs, 2);
    for (int i = 0; i < 3; ++i)
        driver.Click(kCfgOldFunctions).Do(notice).Click(kMsgOK);
    driver.Click(kCfgOK);
    Show();
    EXPECT_EQ(notices, std::vector<std::string>(
                           3, "You will need to uncheck and recheck Corvesta, or restart "
                              "FileMaker for this setting to take effect."));
    EXPECT_TRUE(PluginPrefs->AutoStartServer);
    EXPECT_TRUE(PluginPrefs->UseOldFunctions);
    EXPECT_TRUE(driver.ignored.empty());
}

TEST_F(ConfigDialogTest, RemovingTheDefaultRealmInAnyCaseOnlyEmptiesIt) {
    // A Cancel and a No leave the realm alone; Yes empties it.
    std::vector<std::string> list;
    driver.Select(kCfgTabs, 1).Select(kCfgRealmList, 2); // "default" comes last from the file
    // The list entry is renamed to "DeFault", so the removal must still treat it as the default
    // realm whatever its case. The file keeps the name "default".
    driver.Do([&](ui::Form& form) { form.FindByTag(kCfgRealmList)->ReplaceItem(2, "DeFault"); });
    driver.Click(kCfgRealmRemove).Click(kMsgCancel).Click(kCfgRealmRemove).Click(kMsgNo);
    driver.Click(kCfgRealmRemove).Click(kMsgYes).Do(RecordList(list)).Click(kCfgOK);
    Show();
    EXPECT_EQ(list, (std::vector<std::string>{"photos", "scans", "DeFault"}));
    const RealmVector inFile = RealmsInFile();
    ASSERT_EQ(inFile.size(), 3u);
    EXPECT_EQ(inFile[2].m_strName, "default");
    EXPECT_EQ(inFile[2].m_iMaxFileSize, 0) << "the default realm was emptied";
    EXPECT_EQ(XFileSpec(inFile[2].m_xfsPath).GetPath(kPathWindows, true), "");
    // A realm that was not touched keeps its path through the save.
    EXPECT_EQ(XFileSpec(inFile[0].m_xfsPath).GetPath(kPathWindows, true), "C:\\photos");
}

// No first, then Yes, removes the first realm, "photos". The list, the server and the file then
// agree on the two realms left.
TEST_F(ConfigDialogTest, RemovingARealmAsksFirst) {
    std::vector<std::string> list;
    driver.Select(kCfgTabs, 1).Select(kCfgRealmList, 0).Click(kCfgRealmRemove).Click(kMsgNo);
    driver.Click(kCfgRealmRemove).Click(kMsgYes).Do(RecordList(list)).Click(kCfgOK);
    Show();
    EXPECT_EQ(list, (std::vector<std::string>{"scans", "default"}));
    EXPECT_EQ(ServerRealmNames(), (std::vector<std::string>{"scans", "default"}));
    EXPECT_EQ(RealmsInFile().size(), 2u);
}

TEST_F(ConfigDialogTest, ClearAllThenOKLeavesOneEmptyDefaultRealmInServerAndFile) {
    std::vector<std::string> list;
    driver.Select(kCfgTabs, 1)
        .Click(kCfgRealmClearAll)
        .Click(kMsgNo)
        .Click(kCfgRealmClearAll)
        .Click(kMsgYes)
        .Do(RecordList(list));
    driver.Click(kCfgOK);
    Show();
    EXPECT_EQ(list, std::vector<std::string>{"default"});
    EXPECT_EQ(ServerRealmNames(), std::vector<std::string>{"default"});
    const RealmVector inFile = RealmsInFile();
    ASSERT_EQ(inFile.size(), 1u);
    EXPECT_EQ(inFile[0].m_strName, "default");
    EXPECT_EQ(inFile[0].m_iMaxFileSize, 0);
    // The raw file text is searched as well, so no trace of the removed realms stays in the saved
    // XML.
    EXPECT_EQ(testenv::ReadFile(RealmFile()).find("photos"), std::string::npos);
}

TEST_F(ConfigDialogTest, AddAndEditThroughTheRealmDialogReachServerAndFileOnOK) {
    std::vector<std::string> list;
    // Going by the results, 313 takes the realm name, 314 its path, 320 its size, and 207 accepts
    // the realm dialog. The new realm goes at the end, after "default".
    driver.Select(kCfgTabs, 1)
        .Click(kCfgRealmAdd)
        .Type(313, "intake")
        .Type(314, "C:\\intake")
        .Click(207);
    // Index 1 is "scans". Editing renames it in place, and "2k" is stored as 2048, so k counts
    // 1024.
    driver.Select(kCfgRealmList, 1)
        .Click(kCfgRealmEdit)
        .Type(313, "Scanned")
        .Type(320, "2k")
        .Click(207);
    driver.Do(RecordList(list)).Click(kCfgOK);
    Show();
    EXPECT_EQ(list, (std::vector<std::string>{"photos", "Scanned", "default", "intake"}));
    EXPECT_EQ(ServerRealmNames(),
              (std::vector<std::string>{"photos", "Scanned", "default", "intake"}));
    const RealmVector inFile = RealmsInFile();
    ASSERT_EQ(inFile.size(), 4u);
    EXPECT_EQ(inFile[1].m_strName, "Scanned");
    EXPECT_EQ(inFile[1].m_iMaxFileSize, 2048);
    EXPECT_EQ(inFile[0].m_strPassword, "s3cret") << "an untouched realm keeps its password";
}

TEST_F(ConfigDialogTest, CancelAfterEditsChangesNothingButThePreferencesAreSaved) {
    const std::string fileBefore = testenv::ReadFile(RealmFile());
    // The unary + turns each captureless lambda into a function pointer, so all three fit one
    // initializer list. Every close path must drop the port, the auto-start box, and the added,
    // removed and cleared realms alike.
    for (auto close : {+[](ui::HeadlessDriver& d) { d.Click(kCfgCancel); },
                       +[](ui::HeadlessDriver& d) { d.Escape(); },
                       +[](ui::HeadlessDriver& d) { d.CloseBox(); }}) {
        // Removing the registry file each round means the Port check sees only what this round's
        // close wrote.
        fs::remove(m_dir.path() / "registry.txt");
        driver.Type(kCfgPort, "9999").Click(kCfgAutoStart);
        driver.Select(kCfgTabs, 1).Click(kCfgRealmAdd).Type(313, "intake").Click(207);
        driver.Select(kCfgRealmList, 0).Click(kCfgRealmRemove).Click(kMsgYes);
        driver.Click(kCfgRealmClearAll).Click(kMsgYes);
        close(driver);
        // ShowConfiguration is used here instead of Show because it is the caller that saves the
        // preferences.
        ShowConfiguration(false);
        EXPECT_TRUE(driver.Done());
        EXPECT_EQ(PluginPrefs->Port, 8123);
        EXPECT_FALSE(PluginPrefs->AutoStartServer);
        EXPECT_EQ(ServerRealmNames(), (std::vector<std::string>{"photos", "scans", "default"}));
        EXPECT_EQ(testenv::ReadFile(RealmFile()), fileBefore);
        // The caller saves the preferences whatever closed the dialog.
        EXPECT_NE(testenv::ReadFile(m_dir.path() / "registry.txt").find("Port=8123"),
                  std::string::npos);
    }
}

TEST_F(ConfigDialogTest, AFailedLoadKeepsTheServersRealmsAndDisablesTheRealmsPage) {
    ASSERT_EQ(UploadServer->LoadRealmFile(), "");
    // The server already holds the three realms from the good file. The file is then replaced by
    // unclosed XML, so the dialog's own load fails.
    const std::string broken = "<Corvesta>\n<realm name=\"x\">\n";
    WriteRealmFile(broken);
    std::string message;
    std::vector<bool> enabled;
    // The error box comes up first and its text is read before its OK. The five realm controls are
    // checked once the dialog is up.
    driver.Do([&](ui::Form& form) { message = form.FindByTag(101)->Text(); }).Click(kMsgOK);
    driver.Do([&](ui::Form& form) {
        for (int32_t id :
             {kCfgRealmAdd, kCfgRealmEdit, kCfgRealmRemove, kCfgRealmClearAll, kCfgRealmList})
            enabled.push_back(form.FindByTag(id)->Enabled());
    });
    driver.Select(kCfgTabs, 1).Click(kCfgRealmClearAll).Click(kCfgOK);
    Show();
    EXPECT_EQ(message.rfind("There was an error loading the Corvesta_Realms.xml file:\r\r", 0), 0u)
        << message;
    EXPECT_NE(
        message.find("\r\rEditing the Realms from the Configuration Dialog has been disabled."),
        std::string::npos);
    EXPECT_EQ(enabled, std::vector<bool>(5, false));
    EXPECT_EQ(driver.ignored.size(), 1u) << "Clear All cannot be clicked";
    EXPECT_EQ(ServerRealmNames(), (std::vector<std::string>{"photos", "scans", "default"}));
    // The broken file is not rewritten, even though the dialog closed with OK.
    EXPECT_EQ(testenv::ReadFile(RealmFile()), broken);
}

TEST_F(ConfigDialogTest, WithoutAServerTheRealmsPageIsEmptyAndOKStoresThePreferences) {
    delete UploadServer;
    UploadServer = nullptr;
    // Without a server, the realm page still takes an added realm into its list, and OK still
    // stores the port. "?" seeds the list so a missed recording would show.
    std::vector<std::string> list{"?"};
    driver.Select(kCfgTabs, 1)
        .Click(kCfgRealmAdd)
        .Type(313, "intake")
        .Click(207)
        .Do(RecordList(list));
    driver.Select(kCfgTabs, 0).Type(kCfgPort, "8200");
    driver.Click(kCfgOK);
    Show();
    EXPECT_EQ(list, std::vector<std::string>{"intake"});
    EXPECT_EQ(PluginPrefs->Port, 8200);
}

TEST_F(ConfigDialogTest, AFailedSaveIsShownAndLogged) {
    const std::string before = testenv::ReadFile(RealmFile());
    // Renames fail with EIO. The file then stays byte for byte as before, so the realm save
    // depends on a rename succeeding.
    os::sys::Fail(os::sys::Call::Rename, EIO);
    std::string message;
    // Index 1, "scans", is removed. The failure message comes up after the dialog's OK and is read
    // before its own OK.
    driver.Select(kCfgTabs, 1)
        .Select(kCfgRealmList, 1)
        .Click(kCfgRealmRemove)
        .Click(kMsgYes)
        .Click(kCfgOK);
    driver.Do([&](ui::Form& form) { message = form.FindByTag(101)->Text(); }).Click(kMsgOK);
    Show();
    EXPECT_EQ(message.rfind("Error Saving Realm File: ", 0), 0u) << message;
    EXPECT_EQ(testenv::ReadFile(RealmFile()), before);
    EXPECT_EQ(ServerRealmNames(), (std::vector<std::string>{"photos", "default"}))
        << "the server keeps the edits";
    EXPECT_TRUE(driver.Done());
}

TEST_F(ConfigDialogTest, TheRealmPasswordNeverReachesTheLog) {
    const int32_t mode = DebugLogMode.load();
    // The log mode is saved and set to DebugFile so the dialogs write to DebugLogPath. It is
    // restored before the log is read.
    DebugLogMode = DebugFile;
    // Edit the password-protected realm, save with a failure, and let a
    // control fail to be made: every log line the dialogs write.
    driver.Select(kCfgTabs, 1)
        .Select(kCfgRealmList, 0)
        .Click(kCfgRealmEdit)
        .Type(319, "n3w-s3cret")
        .Click(207);
    // First round: the password is changed to n3w-s3cret and saved with OK.
    driver.Click(kCfgOK);
    Show();
    // Second round: edit controls fail to be made, which the window logs, and the dialog is left
    // with Cancel.
    ui::test::FailCreate(ui::ControlKind::Edit, 0, 20);
    driver.Select(kCfgTabs, 1)
        .Select(kCfgRealmList, 0)
        .Click(kCfgRealmEdit)
        .Click(207)
        .Click(kCfgCancel);
    Show();
    ui::test::ClearFaults();
    DebugLogMode = mode;
    // Neither the old nor the new password may appear in the log or in any message text the driver
    // saw. The log must also be non-empty, so an empty log cannot pass the check.
    const std::string log = testenv::ReadFile(DebugLogPath());
    EXPECT_FALSE(log.empty());
    EXPECT_EQ(log.find("s3cret"), std::string::npos);
    EXPECT_EQ(log.find("n3w-s3cret"), std::string::npos);
    for (const std::string& m : driver.messages)
        EXPECT_EQ(m.find("s3cret"), std::string::npos) << m;
}

} // namespace
