// The configuration, realm and IP dialogs as real windows under a private
// Xvfb: each is shown, captured to a PNG file in the build folder, checked to
// hold drawing, and closed with Escape.
#include <gtest/gtest.h>  // before the X headers, whose macros clash with it

#include "hostbridge/Plugin_globals.h"
#include "hostbridge/Plugin_prefs.h"
#include "platform/loop/EventLoop.h"
#include "platform/os/DriveMap.h"
#include "platform/os/HostFacts.h"
#include "platform/ui/Controls.h"
#include "platform/ui/fltk/FltkBackend.h"
#include "server/Corvesta_server.h"
#include "tests/support/TestEnv.h"
#include "tests/platform/ui/XvfbSupport.h"
#include "ui/Plugin_ipdlg.h"
#include "ui/Plugin_newcfgdlg.h"
#include "ui/Plugin_realmdlg.h"

#include <FL/Fl.H>
#include <FL/Fl_Window.H>
#include <FL/fl_draw.H>
#include <FL/x.H>
#include <X11/keysym.h>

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
    CfgDialogWindowTest() : m_app("CORVESTA_APP_FOLDER", (m_dir.path() / "drive" / "app").string()) {}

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
               "<maxfilesize>2m</maxfilesize><allowip>127.0.0.1</allowip><denyip>all</denyip></realm>\n"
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
            // A mapped window may not be drawn yet on a busy machine: capture
            // again on later passes until every named control shows, and judge
            // the last capture.
            if (!m_captured && m_passes >= 4) {
                Fl::flush();
                XSync(fl_display, False);
                window->make_current();
                const int w = window->w(), h = window->h();
                std::vector<unsigned char> rgb(static_cast<size_t>(w) * h * 3);
                fl_read_image(rgb.data(), 0, 0, w, h);
                // Not blank: the window as a whole and each named control hold drawing.
                bool drawn = PixelsUnlike(rgb, w, 0, 0, w, h, 2, 2) > w * h / 50;
                for (int32_t tag : tags) {
                    ui::Control* c = form.FindByTag(tag);
                    if (!c) {
                        drawn = false;
                        continue;
                    }
                    int x = 0, y = 0;
                    c->FormPosition(x, y);
                    drawn = drawn && PixelsUnlike(rgb, w, x, y, c->Width(), c->Height(), 2, 2) > 20;
                }
                if (!drawn && m_passes < 200) return;
                EXPECT_TRUE(drawn) << file;
                EXPECT_TRUE(SavePng(kPngFolder + "/" + file, rgb.data(), w, h));
                m_captured = true;
                m_escapeAt = m_passes + 4;
            }
            if (m_captured && m_passes == m_escapeAt) {
                for (int type : {KeyPress, KeyRelease}) {
                    XEvent e{};
                    e.xkey.type = type;
                    e.xkey.display = fl_display;
                    e.xkey.window = fl_xid(window);
                    e.xkey.root = RootWindow(fl_display, fl_screen);
                    e.xkey.keycode = XKeysymToKeycode(fl_display, XK_Escape);
                    e.xkey.same_screen = True;
                    XSendEvent(fl_display, fl_xid(window), False, type == KeyPress ? KeyPressMask : KeyReleaseMask,
                               &e);
                }
                XFlush(fl_display);
            }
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
    CaptureThenEscape("config-dialog-basics.png", {kCfgTabs, kCfgPort, kCfgMaxConn, kCfgAutoStart, kCfgOK, kCfgCancel});
    clsNewCfgDlg first;
    first.ShowConfigDialog(false);
    EXPECT_TRUE(m_captured);
    EXPECT_LT(m_passes, 400);

    CaptureThenEscape("config-dialog-about.png", {kCfgLink});
    clsNewCfgDlg about;
    about.ShowConfigDialog(true);
    EXPECT_TRUE(m_captured);
    EXPECT_LT(m_passes, 400);
    EXPECT_EQ(PluginPrefs->Port, 8080) << "Escape applies nothing";
}

TEST_F(CfgDialogWindowTest, RealmDialog) {
    Editor editor;
    ASSERT_EQ(UploadServer->LoadRealmFile(), "");
    UploadServer->GetRealms(editor.realms);
    CaptureThenEscape("realm-dialog.png", {kRealmDlgName, kRealmDlgPath, kRealmDlgWhenExists, kRealmDlgPassword,
                                           kRealmDlgDenyList, kRealmDlgAllowList, kRealmDlgOK});
    EXPECT_EQ(ShowRealmDialog(&editor, "photos"), "");
    EXPECT_TRUE(m_captured);
    EXPECT_LT(m_passes, 400);
}

TEST_F(CfgDialogWindowTest, IPDialog) {
    CaptureThenEscape("ip-dialog.png", {kIPDlgKind, kIPDlgStart, kIPDlgEnd, kIPDlgOK, kIPDlgCancel});
    EXPECT_EQ(ShowIPDialog(nullptr), "");
    EXPECT_TRUE(m_captured);
    EXPECT_LT(m_passes, 400);
}

} // namespace
