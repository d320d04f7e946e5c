// CorvestaFM5's configuration dialog under the headless driver, with the
// build's own preferences and upload server: the Advanced page's character
// conversion (the list's value both ways, the box greying the list) and the
// shared pages reaching this build's objects.
#include "core/HostChars.h"
#include "hostbridge5/Plugin_cfgdlg5.h"
#include "hostbridge5/Plugin_prefs5.h"
#include "platform/loop/EventLoop.h"
#include "platform/os/DriveMap.h"
#include "platform/os/HostFacts.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Headless.h"
#include "plugin/Plugin_cfgdlg.h"
#include "plugin/Plugin_server.h"
#include "tests/support/TestEnv.h"
#include "ui/Plugin_newcfgdlg.h"

#include <gtest/gtest.h>

#include <fstream>

namespace fs = std::filesystem;

namespace {

class Fm5ConfigDialog : public ::testing::Test {
protected:
    Fm5ConfigDialog()
        : m_app("CORVESTA_APP_FOLDER", (m_dir.path() / "drive" / "app").string()),
          m_registry("CORVESTA_REGISTRY", (m_dir.path() / "registry.txt").string()),
          m_state("XDG_STATE_HOME", (m_dir.path() / "state").string()) {}

    void SetUp() override {
        ui::SetBackend(&driver);
        // Below host version 50 the plug-in folder is "System".
        fs::create_directories(m_dir.path() / "drive" / "app" / "System");
        os::SetDriveMap("C=" + (m_dir.path() / "drive").string());
        os::SetHostVersion(17);
        std::ofstream(m_dir.path() / "drive" / "app" / "System" / "Corvesta_Realms.xml")
            << "<Corvesta>\n<defaultpath>C:\\def</defaultpath>\n"
               "<realm name=\"photos\"><path>C:\\photos</path></realm>\n</Corvesta>\n";
        ASSERT_TRUE(CreatePrefsObject());
        UploadServer = new clsUploadServer(nullptr);
    }
    void TearDown() override {
        delete UploadServer;
        UploadServer = nullptr;
        FreePrefsObject();
        ui::SetBackend(nullptr);
        os::ReloadDriveMap();
    }
    // The Advanced page's controls as the open dialog shows them.
    struct Shown {
        int item = -2;
        bool boxChecked = false, labelEnabled = false, listEnabled = false;
        std::vector<std::string> items;
        bool oldStyleBox = true;
    };
    std::function<void(ui::Form&)> Record(Shown& into) {
        return [&into](ui::Form& form) {
            into.item = form.FindByTag(kCfgConvertTo)->ItemIndex();
            into.items = form.FindByTag(kCfgConvertTo)->Items();
            into.boxChecked = form.FindByTag(kCfgDisableCharConv)->Checked();
            into.labelEnabled = form.FindByTag(kCfgConvertToLabel)->Enabled();
            into.listEnabled = form.FindByTag(kCfgConvertTo)->Enabled();
            into.oldStyleBox = form.FindByTag(kCfgOldFunctions) != nullptr;
        };
    }

    testenv::TempDir m_dir;
    testenv::ScopedEnv m_app, m_registry, m_state;
    evloop::EventLoop m_loop;
    ui::HeadlessDriver driver;
};

TEST_F(Fm5ConfigDialog, TheConversionListShowsTheTypeAndOKStoresTheItemsType) {
    struct Case {
        int32_t stored;
        int shown; // the item the list opens on
        int pick;  // -1: leave it
        int32_t saved;
    };
    const std::vector<Case> cases = {
        {10, 8, -1, 10}, {0, 0, 8, 10},  {3, 3, -1, 3},  {7, 7, 1, 1},
        {-1, 0, -1, 0},  {-5, 0, -1, 0}, {8, 8, -1, 10}, {9, 8, -1, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        PluginPrefs->DisableCharConv = false;
        PluginPrefs->CharConvType = c.stored;
        Shown shown;
        driver.Select(kCfgTabs, 2).Do(Record(shown));
        if (c.pick >= 0) driver.Select(kCfgConvertTo, c.pick);
        driver.Click(kCfgOK);
        ShowConfiguration(false);
        EXPECT_TRUE(driver.Done());
        EXPECT_EQ(shown.item, c.shown);
        EXPECT_EQ(PluginPrefs->CharConvType, c.saved);
        EXPECT_FALSE(PluginPrefs->DisableCharConv);
        EXPECT_EQ(CfgDlg, nullptr);
        EXPECT_TRUE(shown.labelEnabled && shown.listEnabled);
        EXPECT_FALSE(shown.oldStyleBox);
        ASSERT_EQ(shown.items.size(), 9u);
        EXPECT_EQ(shown.items[2], "Macedonian, Russian, Ukrainian (MacCryllic/MacUkranian)");
        EXPECT_EQ(shown.items[8], "Japanese (S-JIS)");
    }
    EXPECT_TRUE(driver.ignored.empty());
    EXPECT_TRUE(driver.messages.empty());
}

TEST_F(Fm5ConfigDialog, TheBoxGreysTheListAtOnceWithoutANotice) {
    PluginPrefs->DisableCharConv = true;
    PluginPrefs->CharConvType = 4;
    Shown opened, unticked, ticked;
    driver.Select(kCfgTabs, 2)
        .Do(Record(opened))
        .Select(kCfgConvertTo, 5) // greyed: no target
        .Click(kCfgDisableCharConv)
        .Do(Record(unticked))
        .Select(kCfgConvertTo, 6)
        .Click(kCfgDisableCharConv)
        .Do(Record(ticked))
        .Click(kCfgDisableCharConv)
        .Click(kCfgOK);
    ShowConfiguration(false);
    EXPECT_TRUE(driver.Done());
    EXPECT_TRUE(opened.boxChecked);
    EXPECT_FALSE(opened.labelEnabled || opened.listEnabled);
    EXPECT_EQ(opened.item, 4);
    EXPECT_FALSE(unticked.boxChecked);
    EXPECT_TRUE(unticked.labelEnabled && unticked.listEnabled);
    EXPECT_FALSE(ticked.labelEnabled || ticked.listEnabled);
    ASSERT_EQ(driver.ignored.size(), 1u) << "only the pick on the greyed list";
    EXPECT_EQ(driver.formsShown, 1) << "no notice";
    EXPECT_TRUE(driver.messages.empty());
    EXPECT_FALSE(PluginPrefs->DisableCharConv);
    EXPECT_EQ(PluginPrefs->CharConvType, 6);

    // Ticked and confirmed; Cancel afterwards changes nothing.
    driver.Select(kCfgTabs, 2).Click(kCfgDisableCharConv).Select(kCfgConvertTo, 0).Click(kCfgOK);
    ShowConfiguration(false);
    EXPECT_TRUE(PluginPrefs->DisableCharConv);
    EXPECT_EQ(PluginPrefs->CharConvType, 6) << "a greyed list keeps the value it showed";
    driver.Select(kCfgTabs, 2)
        .Click(kCfgDisableCharConv)
        .Select(kCfgTabs, 0)
        .Type(kCfgPort, "9001")
        .Click(kCfgCancel);
    ShowConfiguration(false);
    EXPECT_TRUE(PluginPrefs->DisableCharConv);
    EXPECT_EQ(PluginPrefs->Port, 8080);
}

// The shared pages work on this build's preferences and server: Basics into
// the preferences, the Realms page from the server's reloaded realm file, and
// the About page first when asked.
TEST_F(Fm5ConfigDialog, TheSharedPagesUseThisBuildsObjects) {
    std::vector<std::string> realms;
    int page = -1;
    driver.Do([&](ui::Form& form) {
        realms = form.FindByTag(kCfgRealmList)->Items();
        page = form.FindByTag(kCfgTabs)->ActivePageIndex();
    });
    driver.Select(kCfgTabs, 0)
        .Type(kCfgPort, "9123")
        .Type(kCfgMaxConn, "7")
        .Click(kCfgAutoStart)
        .Click(kCfgOK);
    ShowConfiguration(true);
    EXPECT_EQ(page, 3);
    EXPECT_EQ(realms, (std::vector<std::string>{"photos", "default"}));
    EXPECT_EQ(PluginPrefs->Port, 9123);
    EXPECT_EQ(PluginPrefs->MaxConn, 7);
    EXPECT_TRUE(PluginPrefs->AutoStartServer);
    EXPECT_TRUE(driver.ignored.empty());

    // Without a server the Realms page is empty, and OK still stores the rest.
    delete UploadServer;
    UploadServer = nullptr;
    driver.Do([&](ui::Form& form) { realms = form.FindByTag(kCfgRealmList)->Items(); })
        .Type(kCfgPort, "9124")
        .Click(kCfgOK);
    ShowConfiguration(false);
    EXPECT_TRUE(realms.empty());
    EXPECT_EQ(PluginPrefs->Port, 9124);
}

// A dialog left over by a failed showing is deleted by the next one.
TEST_F(Fm5ConfigDialog, ALeftOverDialogGoesBeforeTheNextShows) {
    CfgDlg = new clsNewCfgDlg(CfgDlgHost());
    driver.Click(kCfgCancel);
    ShowConfiguration(false); // the sanitizer pass sees a leak if it stayed
    EXPECT_EQ(CfgDlg, nullptr);
    EXPECT_EQ(driver.formsShown, 1);
}

} // namespace
