// CorvestaFM5's configuration dialog as a real window under a private Xvfb:
// its Advanced page, with the conversion greyed and then not, captured to PNG
// files in the build folder and checked to hold drawing; closed with Escape;
// every conversion item shown whole; Enter and Escape from its pages; opened
// by Version's ABOUT on its About page.
#include <gtest/gtest.h> // before the X headers, whose macros clash with it

#include "hostbridge5/Plugin_cfgdlg5.h"
#include "hostbridge5/Plugin_funcs5.h"
#include "hostbridge5/Plugin_prefs5.h"
#include "platform/loop/EventLoop.h"
#include "platform/os/DriveMap.h"
#include "platform/os/HostFacts.h"
#include "platform/ui/Controls.h"
#include "platform/ui/fltk/FltkBackend.h"
#include "plugin/Plugin_cfgdlg.h"
#include "plugin/Plugin_server.h"
#include "tests/platform/ui/FltkCapture.h"
#include "tests/support/TestEnv.h"
#include "ui/Plugin_newcfgdlg.h"

namespace fs = std::filesystem;

namespace {

// Captures go under the build folder, which SetUpTestSuite creates once for the whole suite.
const std::string kPngFolder = std::string(CORVESTA_BINARY_DIR) + "/tests/png";

// One virtual X server is shared by every test in the suite. It starts in SetUpTestSuite and is
// reset in TearDownTestSuite.
std::unique_ptr<Xvfb> g_server;

class Fm5ConfigDialogWindow : public ::testing::Test {
protected:
    Fm5ConfigDialogWindow()
        : m_app("CORVESTA_APP_FOLDER", (m_dir.path() / "app").string()),
          m_registry("CORVESTA_REGISTRY", (m_dir.path() / "registry.txt").string()) {}

    static void SetUpTestSuite() {
        g_server = std::make_unique<Xvfb>();
        // DISPLAY is set only when the server came up. Otherwise SetUp skips each test and gives
        // the server's reason.
        if (g_server->ok()) setenv("DISPLAY", g_server->name().c_str(), 1);
        fs::create_directories(kPngFolder);
    }
    static void TearDownTestSuite() { g_server.reset(); }
    void SetUp() override {
        if (!g_server->ok()) GTEST_SKIP() << g_server->why();
        ASSERT_TRUE(ui::FltkBackend::DisplayAvailable());
        ui::SetBackend(&ui::TheFltkBackend());
        // Version 17 is below 50, where the plug-in folder is System. The About test writes its
        // realm file into that folder.
        os::SetHostVersion(17);
        ASSERT_TRUE(CreatePrefsObject());
    }
    void TearDown() override {
        // Cleared first, so a hook left by one test cannot drive the next dialog.
        ui::fltk::test::SetModalHook(nullptr);
        ui::SetBackend(nullptr);
        FreePrefsObject();
    }

    // Turns to the Advanced page, waits a few passes of the modal loop so the
    // window is mapped and drawn, captures it, checks it, then presses
    // Escape; gives up (close box) after a bounded number of passes.
    void CaptureAdvancedThenEscape(const std::string& file) {
        m_captured = false;
        m_passes = 0;
        // Called on every pass of the modal loop. Passes are counted only once the window exists
        // and is visible, so the numbers below count passes with a mapped window.
        ui::fltk::test::SetModalHook([this, file](ui::Form& form) {
            Fl_Window* window = ui::fltk::WindowOf(form);
            if (!window || !window->visible()) return;
            ++m_passes;
            // The tab is switched on the first visible pass. The capture waits until pass 6 so the
            // Advanced page has had passes in which to draw.
            if (m_passes == 1) form.FindByTag(kCfgTabs)->UserSelect(2);
            // Captured again on later passes until the window shows its
            // drawing; the last capture is judged.
            if (!m_captured && m_passes >= 6) {
                std::vector<unsigned char> rgb;
                const bool drawn = CaptureDrawn(
                    form, window, {kCfgDisableCharConv, kCfgConvertToLabel, kCfgConvertTo}, rgb);
                // An undrawn capture is retried on each later pass until pass 200. From then on
                // the last capture is judged and saved, even if it is blank.
                if (!drawn && m_passes < 200) return;
                EXPECT_TRUE(drawn) << file;
                EXPECT_TRUE(SavePng(kPngFolder + "/" + file, rgb.data(), window->w(), window->h()));
                m_labelEnabled = form.FindByTag(kCfgConvertToLabel)->Enabled();
                m_captured = true;
                // Escape follows four passes after the capture.
                m_escapeAt = m_passes + 4;
            }
            if (m_captured && m_passes == m_escapeAt) SendKeyTo(window, XK_Escape);
            // After 400 passes the close box ends the dialog. The test's check that m_passes stays
            // below 400 catches this fallback.
            if (m_passes > 400) form.CloseBox();
        });
    }

    testenv::TempDir m_dir;
    testenv::ScopedEnv m_app, m_registry;
    evloop::EventLoop m_loop;
    bool m_captured = false;
    bool m_labelEnabled = false;
    int m_passes = 0;
    int m_escapeAt = 0;
};

TEST_F(Fm5ConfigDialogWindow, TheAdvancedPageWithTheConversionOnAndGreyed) {
    for (bool disabled : {false, true}) {
        PluginPrefs->DisableCharConv = disabled;
        // Type 10 is used in both rounds. Escape must leave it at 10, and only the label's enabled
        // state should follow the box.
        PluginPrefs->CharConvType = 10;
        const std::string file =
            disabled ? "fm5-config-advanced-greyed.png" : "fm5-config-advanced.png";
        CaptureAdvancedThenEscape(file);
        ShowConfiguration(false);
        EXPECT_TRUE(m_captured) << file;
        EXPECT_LT(m_passes, 400);
        EXPECT_EQ(m_labelEnabled, !disabled);
        EXPECT_EQ(PluginPrefs->CharConvType, 10) << "Escape applies nothing";
        EXPECT_EQ(CfgDlg, nullptr);
    }
}

TEST_F(Fm5ConfigDialogWindow, EveryConversionItemShowsWhole) {
    PluginPrefs->CharConvType = 0;
    ItemStrip strip;
    OpenList list;
    std::unique_ptr<evloop::Timer> timer;
    WindowScript script;
    script.Then([](ui::Form& form, Fl_Window*) { form.FindByTag(kCfgTabs)->UserSelect(2); });
    script.Then([](ui::Form& form, Fl_Window* window) {
        std::vector<unsigned char> rgb;
        CaptureDrawn(form, window, {kCfgConvertTo}, rgb);
        EXPECT_TRUE(SavePng(kPngFolder + "/fm5-config-advanced-first-item.png", rgb.data(),
                            window->w(), window->h()));
    });
    // Nine items, the same length the headless dialog test checks for this list.
    const int count = 9;
    AddItemStripSteps(script, kCfgConvertTo, count, strip);
    AddOpenListStep(script, kCfgConvertTo, list, timer);
    script.Then([](ui::Form&, Fl_Window* window) { SendKeyTo(window, XK_Escape); });
    script.Install();
    ShowConfiguration(false);
    EXPECT_FALSE(script.GaveUp());
    EXPECT_TRUE(script.Done());
    // The strip holds one image per item, so its height must divide evenly by the count.
    ASSERT_EQ(strip.height % count, 0);
    EXPECT_TRUE(SavePng(kPngFolder + "/fm5-conversion-items.png", strip.rgb.data(), strip.width,
                        strip.height));
    EXPECT_EQ(strip.clipped, std::vector<int>{}) << "items cut off in the box";
    ASSERT_TRUE(list.captured);
    EXPECT_TRUE(
        SavePng(kPngFolder + "/fm5-conversion-list.png", list.rgb.data(), list.width, list.height));
    // The dropped-down list must be at least as wide as its widest item.
    EXPECT_GE(list.listWidth, list.widestItem) << "the open list holds its widest item";
    EXPECT_EQ(PluginPrefs->CharConvType, 0) << "Escape applies nothing";
}

TEST_F(Fm5ConfigDialogWindow, EnterPressesOKFromAnyPageAndEscapeKeepsEverything) {
    struct Case {
        const char* what;
        std::vector<WindowScript::Step> steps;
        int port;
        bool disabled;
    };
    const auto select = [](int page) {
        return [page](ui::Form& form, Fl_Window*) { form.FindByTag(kCfgTabs)->UserSelect(page); };
    };
    const auto click = [](int32_t tag) {
        return [tag](ui::Form& form, Fl_Window* w) { ClickControl(form, w, tag); };
    };
    const auto key = [](KeySym sym, unsigned state = 0) {
        return [sym, state](ui::Form&, Fl_Window* w) { SendKeyTo(w, sym, state); };
    };
    const auto type = [](const char* text) {
        return [text](ui::Form&, Fl_Window* w) { TypeText(w, text); };
    };
    // Ctrl+A selects the Port edit's text before typing, so the new port replaces the old one.
    // Enter stores it. Escape after typing 9 stores nothing, and the port stays 8080.
    const std::vector<Case> cases = {
        {"the Port edit, a new port, Enter",
         {select(0), click(kCfgPort), key(XK_a, ControlMask), type("8123"), key(XK_Return)},
         8123,
         false},
        {"the Advanced page's check box, Enter",
         {select(2), click(kCfgDisableCharConv), key(XK_Return)},
         8080,
         true},
        {"the Port edit, a new port, Escape",
         {select(0), click(kCfgPort), key(XK_a, ControlMask), type("9"), key(XK_Escape)},
         8080,
         false},
    };
    for (const Case& c : cases) {
        // Reset before each case, so every case starts from port 8080 with conversion on.
        PluginPrefs->Port = 8080;
        PluginPrefs->DisableCharConv = false;
        WindowScript script;
        for (const auto& step : c.steps)
            script.Then(step);
        script.Install();
        ShowConfiguration(false);
        EXPECT_FALSE(script.GaveUp()) << c.what;
        EXPECT_TRUE(script.Done()) << c.what;
        EXPECT_EQ(PluginPrefs->Port, c.port) << c.what;
        EXPECT_EQ(PluginPrefs->DisableCharConv, c.disabled) << c.what;
    }
}

// Version's ABOUT (its mode upper-cased) opens the dialog on the About page;
// closed with Escape, the call answers the version text, and the preferences
// were saved all the same.
TEST_F(Fm5ConfigDialogWindow, VersionAboutOpensTheDialogOnItsAboutPage) {
    PluginPrefs->AutoStartServer = false;
    // A distinctive port, so the saved preference file can be searched for it after the dialog
    // closes.
    PluginPrefs->Port = 8123;
    // The Realms page reads the server's realm file, from the plug-in folder.
    testenv::WriteFile(m_dir.path() / "app" / "System" / "Corvesta_Realms.xml",
                       "<Corvesta>\n  <realm name=\"photos\"><path>C:\\photos</path></realm>\n"
                       "</Corvesta>\n");
    clsPluginFunctions functions;
    std::string pageName;
    WindowScript script;
    script.Then([&](ui::Form& form, Fl_Window* window) {
        ui::Control* tabs = form.FindByTag(kCfgTabs);
        const std::vector<ui::Control*> pages = tabs->Pages();
        const int active = tabs->ActivePageIndex();
        // Guards the index in case no page is active; pageName then stays empty and the check
        // below fails.
        if (active >= 0 && active < static_cast<int>(pages.size()))
            pageName = pages[static_cast<size_t>(active)]->Text();
        std::vector<unsigned char> rgb;
        EXPECT_TRUE(CaptureDrawn(form, window, {kCfgLink}, rgb));
        EXPECT_TRUE(
            SavePng(kPngFolder + "/fm5-version-about.png", rgb.data(), window->w(), window->h()));
    });
    script.Then([](ui::Form&, Fl_Window* window) { SendKeyTo(window, XK_Escape); });
    script.Install();
    StringList result;
    // Passed in lower case. The opening comment says the mode is upper-cased, so about still
    // selects the About page.
    functions.DoVersion({"about"}, result);
    EXPECT_FALSE(script.GaveUp());
    EXPECT_TRUE(script.Done());
    EXPECT_EQ(pageName, "About");
    EXPECT_EQ(result, StringList{"Corvesta v.1.0.0"});
    EXPECT_EQ(CfgDlg, nullptr);
    // Although Escape closed the dialog, the preference file holds the port set above.
    const std::string saved = testenv::ReadFile(m_dir.path() / "registry.txt");
    EXPECT_NE(saved.find("Port=8123\n"), std::string::npos) << saved;
}

} // namespace
