// The configuration, realm and IP dialogs as real windows under a private
// Xvfb: each is shown, captured to a PNG file in the build folder, checked to
// hold drawing, and closed with Escape.
#include <gtest/gtest.h> // before the X headers, whose macros clash with it

#include "hostbridge/Plugin_cfgdlg_fm7.h"
#include "hostbridge/Plugin_globals.h"
#include "hostbridge/Plugin_prefs.h"
#include "platform/loop/EventLoop.h"
#include "platform/os/DriveMap.h"
#include "platform/os/HostFacts.h"
#include "platform/ui/Controls.h"
#include "platform/ui/fltk/FltkBackend.h"
#include "server/Corvesta_server.h"
#include "tests/platform/ui/FltkCapture.h"
#include "tests/support/TestEnv.h"
#include "ui/Plugin_ipdlg.h"
#include "ui/Plugin_newcfgdlg.h"
#include "ui/Plugin_realmdlg.h"

#include <fstream>

namespace fs = std::filesystem;

namespace {

const std::string kPngFolder = std::string(CORVESTA_BINARY_DIR) + "/tests/png";

std::unique_ptr<Xvfb> g_server;

struct Editor : clsRealmListEditor {
    RealmVector& WorkingRealms() override { return realms; }
    void MarkRealmsChanged() override {}
    RealmVector realms;
};

class CfgDialogWindowTest : public ::testing::Test {
protected:
    CfgDialogWindowTest()
        : m_app("CORVESTA_APP_FOLDER", (m_dir.path() / "drive" / "app").string()) {}

    static void SetUpTestSuite() {
        g_server = std::make_unique<Xvfb>();
        if (g_server->ok()) setenv("DISPLAY", g_server->name().c_str(), 1);
        fs::create_directories(kPngFolder);
    }
    static void TearDownTestSuite() { g_server.reset(); }
    void SetUp() override {
        if (!g_server->ok()) GTEST_SKIP() << g_server->why();
        ASSERT_TRUE(ui::FltkBackend::DisplayAvailable());
        ui::SetBackend(&ui::TheFltkBackend());
        fs::create_directories(m_dir.path() / "drive" / "app" / "Extensions");
        os::SetDriveMap("C=" + (m_dir.path() / "drive").string());
        os::SetHostVersion(80);
        std::ofstream(m_dir.path() / "drive" / "app" / "Extensions" / "Corvesta_Realms.xml")
            << "<Corvesta>\n<defaultpath>C:\\uploads</defaultpath>\n"
               "<realm name=\"photos\"><path>C:\\uploads\\photos</path><password>s3cret</password>"
               "<maxfilesize>2m</maxfilesize><allowip>127.0.0.1</allowip><denyip>all</denyip></"
               "realm>\n"
               "<realm name=\"scans\"><path>C:\\uploads\\scans</path></realm>\n</Corvesta>\n";
        PluginPrefs = new clsPluginPrefs;
        UploadServer = new clsUploadServer(nullptr);
    }
    void TearDown() override {
        ui::fltk::test::SetModalHook(nullptr);
        ui::SetBackend(nullptr);
        delete UploadServer;
        UploadServer = nullptr;
        delete PluginPrefs;
        PluginPrefs = nullptr;
        os::ReloadDriveMap();
    }

    // Waits a few passes of the modal loop so the window is mapped and drawn,
    // captures it, checks it, then presses Escape; gives up (close box) after
    // a bounded number of passes so no test can hang.
    void CaptureThenEscape(const std::string& file, std::vector<int32_t> tags) {
        m_captured = false;
        m_passes = 0;
        ui::fltk::test::SetModalHook([this, file, tags](ui::Form& form) {
            Fl_Window* window = ui::fltk::WindowOf(form);
            if (!window || !window->visible()) return;
            ++m_passes;
            // Captured again on later passes until the window shows its
            // drawing; the last capture is judged.
            if (!m_captured && m_passes >= 4) {
                std::vector<unsigned char> rgb;
                const bool drawn = CaptureDrawn(form, window, tags, rgb);
                if (!drawn && m_passes < 200) return;
                EXPECT_TRUE(drawn) << file;
                EXPECT_TRUE(SavePng(kPngFolder + "/" + file, rgb.data(), window->w(), window->h()));
                m_captured = true;
                m_escapeAt = m_passes + 4;
            }
            if (m_captured && m_passes == m_escapeAt) SendKeyTo(window, XK_Escape);
            if (m_passes > 400) form.CloseBox();
        });
    }

    testenv::TempDir m_dir;
    testenv::ScopedEnv m_app;
    evloop::EventLoop m_loop;
    bool m_captured = false;
    int m_passes = 0;
    int m_escapeAt = 0;
};

TEST_F(CfgDialogWindowTest, ConfigurationDialogOnBasicsAndOnAbout) {
    CaptureThenEscape("config-dialog-basics.png",
                      {kCfgTabs, kCfgPort, kCfgMaxConn, kCfgAutoStart, kCfgOK, kCfgCancel});
    clsNewCfgDlg first(CfgDlgHost());
    first.ShowConfigDialog(false);
    EXPECT_TRUE(m_captured);
    EXPECT_LT(m_passes, 400);

    CaptureThenEscape("config-dialog-about.png", {kCfgLink});
    clsNewCfgDlg about(CfgDlgHost());
    about.ShowConfigDialog(true);
    EXPECT_TRUE(m_captured);
    EXPECT_LT(m_passes, 400);
    EXPECT_EQ(PluginPrefs->Port, 8080) << "Escape applies nothing";
}

TEST_F(CfgDialogWindowTest, RealmDialog) {
    Editor editor;
    ASSERT_EQ(UploadServer->LoadRealmFile(), "");
    UploadServer->GetRealms(editor.realms);
    CaptureThenEscape("realm-dialog.png",
                      {kRealmDlgName, kRealmDlgPath, kRealmDlgWhenExists, kRealmDlgPassword,
                       kRealmDlgDenyList, kRealmDlgAllowList, kRealmDlgOK});
    EXPECT_EQ(ShowRealmDialog(&editor, "photos"), "");
    EXPECT_TRUE(m_captured);
    EXPECT_LT(m_passes, 400);
}

TEST_F(CfgDialogWindowTest, IPDialog) {
    CaptureThenEscape("ip-dialog.png",
                      {kIPDlgKind, kIPDlgStart, kIPDlgEnd, kIPDlgOK, kIPDlgCancel});
    EXPECT_EQ(ShowIPDialog(nullptr), "");
    EXPECT_TRUE(m_captured);
    EXPECT_LT(m_passes, 400);
}

} // namespace
