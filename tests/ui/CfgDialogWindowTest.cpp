// The configuration, realm and IP dialogs as real windows under a private
// Xvfb: each is shown, captured to a PNG file in the build folder, checked to
// hold drawing, and closed with Escape; Enter in their edits presses OK; the
// realm dialog shows each of its drop-down list's items whole.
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

#include <FL/Fl_Input_.H>

#include <fstream>

namespace fs = std::filesystem;

namespace {

// Captures go under the build folder so they can be looked at after a run; SetUpTestSuite creates
// the folder once.
const std::string kPngFolder = std::string(CORVESTA_BINARY_DIR) + "/tests/png";

// One virtual display serves the whole suite. SetUpTestSuite makes it and TearDownTestSuite ends
// it; when it did not come up, SetUp skips every test with its reason.
std::unique_ptr<Xvfb> g_server;

// A realm list editor over a plain vector: the dialogs change `realms` in place, and the change
// mark is dropped, so tests read results straight from the vector.
struct Editor : clsRealmListEditor {
    RealmVector& WorkingRealms() override { return realms; }
    void MarkRealmsChanged() override {}
    RealmVector realms;
};

class CfgDialogWindowTest : public ::testing::Test {
protected:
    // m_dir is declared before m_app, so the temporary folder exists before its path becomes the
    // app folder variable; swapping the two fields would read an unmade member.
    CfgDialogWindowTest()
        : m_app("CORVESTA_APP_FOLDER", (m_dir.path() / "drive" / "app").string()) {}

    static void SetUpTestSuite() {
        g_server = std::make_unique<Xvfb>();
        // DISPLAY is set only for a server that came up, so the toolkit never reaches a display
        // that is not there.
        if (g_server->ok()) setenv("DISPLAY", g_server->name().c_str(), 1);
        fs::create_directories(kPngFolder);
    }
    static void TearDownTestSuite() { g_server.reset(); }
    void SetUp() override {
        // The skip comes before the display check, so a missing server skips the test instead of
        // failing it.
        if (!g_server->ok()) GTEST_SKIP() << g_server->why();
        ASSERT_TRUE(ui::FltkBackend::DisplayAvailable());
        ui::SetBackend(&ui::TheFltkBackend());
        fs::create_directories(m_dir.path() / "drive" / "app" / "Extensions");
        os::SetDriveMap("C=" + (m_dir.path() / "drive").string());
        os::SetHostVersion(80);
        // The realm file is written before the globals below are made; tests load it themselves
        // through LoadRealmFile. It holds "photos", with password, size limit and IP lists, and a
        // plain "scans".
        std::ofstream(m_dir.path() / "drive" / "app" / "Extensions" / "Corvesta_Realms.xml")
            << "<Corvesta>\n<defaultpath>C:\\uploads</defaultpath>\n"
               "<realm name=\"photos\"><path>C:\\uploads\\photos</path><password>s3cret</password>"
               "<maxfilesize>2m</maxfilesize><allowip>127.0.0.1</allowip><denyip>all</denyip></"
               "realm>\n"
               "<realm name=\"scans\"><path>C:\\uploads\\scans</path></realm>\n</Corvesta>\n";
        // Fresh preferences and server for each test; TearDown deletes both and sets them back to
        // null.
        PluginPrefs = new clsPluginPrefs;
        UploadServer = new clsUploadServer(nullptr);
    }
    void TearDown() override {
        // The hook is cleared first: it captures this fixture, and a later modal loop must not
        // call into a destroyed test.
        ui::fltk::test::SetModalHook(nullptr);
        ui::SetBackend(nullptr);
        delete UploadServer;
        UploadServer = nullptr;
        delete PluginPrefs;
        PluginPrefs = nullptr;
        // The drive map set in SetUp pointed into the temporary folder, which is removed with the
        // fixture.
        os::ReloadDriveMap();
    }

    // Waits a few passes of the modal loop so the window is mapped and drawn,
    // captures it, checks it, then presses Escape; gives up (close box) after
    // a bounded number of passes so no test can hang.
    void CaptureThenEscape(const std::string& file, std::vector<int32_t> tags) {
        // Reset on each call, since one test shows two dialogs in turn and both results are
        // checked.
        m_captured = false;
        m_passes = 0;
        ui::fltk::test::SetModalHook([this, file, tags](ui::Form& form) {
            Fl_Window* window = ui::fltk::WindowOf(form);
            // Passes are counted only while the window is mapped and visible, so early passes
            // before it shows do not count toward the limits.
            if (!window || !window->visible()) return;
            ++m_passes;
            // Captured again on later passes until the window shows its
            // drawing; the last capture is judged.
            if (!m_captured && m_passes >= 4) {
                std::vector<unsigned char> rgb;
                const bool drawn = CaptureDrawn(form, window, tags, rgb);
                // A capture without drawing is retried on each pass up to pass 200; from then on
                // it is judged as it is. If drawing shows on pass 6, for example, the PNG is saved
                // then and Escape goes out on pass 10.
                if (!drawn && m_passes < 200) return;
                EXPECT_TRUE(drawn) << file;
                EXPECT_TRUE(SavePng(kPngFolder + "/" + file, rgb.data(), window->w(), window->h()));
                m_captured = true;
                m_escapeAt = m_passes + 4;
            }
            if (m_captured && m_passes == m_escapeAt) SendKeyTo(window, XK_Escape);
            // The close box is the way out when Escape never closed the dialog; tests expect fewer
            // than 400 passes, which shows that Escape did it.
            if (m_passes > 400) form.CloseBox();
        });
    }

    testenv::TempDir m_dir;
    testenv::ScopedEnv m_app;
    evloop::EventLoop m_loop;
    // Whether this dialog's capture was taken and saved.
    bool m_captured = false;
    int m_passes = 0;
    // The pass that sends Escape, four after the capture, so the saved window was on screen a
    // little longer.
    int m_escapeAt = 0;
};

TEST_F(CfgDialogWindowTest, ConfigurationDialogOnBasicsAndOnAbout) {
    CaptureThenEscape("config-dialog-basics.png",
                      {kCfgTabs, kCfgPort, kCfgMaxConn, kCfgAutoStart, kCfgOK, kCfgCancel});
    // The basics page comes first; the second dialog opens on its other page, which holds only the
    // link.
    clsNewCfgDlg first(CfgDlgHost());
    first.ShowConfigDialog(false);
    EXPECT_TRUE(m_captured);
    EXPECT_LT(m_passes, 400);

    CaptureThenEscape("config-dialog-about.png", {kCfgLink});
    clsNewCfgDlg about(CfgDlgHost());
    about.ShowConfigDialog(true);
    EXPECT_TRUE(m_captured);
    EXPECT_LT(m_passes, 400);
    // Escape must leave the port as the fresh preferences hold it.
    EXPECT_EQ(PluginPrefs->Port, 8080) << "Escape applies nothing";
}

TEST_F(CfgDialogWindowTest, RealmDialog) {
    Editor editor;
    // An empty answer means the realm file loaded; GetRealms then fills the editor's vector from
    // the server.
    ASSERT_EQ(UploadServer->LoadRealmFile(), "");
    UploadServer->GetRealms(editor.realms);
    CaptureThenEscape("realm-dialog.png",
                      {kRealmDlgName, kRealmDlgPath, kRealmDlgWhenExists, kRealmDlgPassword,
                       kRealmDlgDenyList, kRealmDlgAllowList, kRealmDlgOK});
    // Escape closes the realm dialog with an empty answer.
    EXPECT_EQ(ShowRealmDialog(&editor, "photos"), "");
    EXPECT_TRUE(m_captured);
    EXPECT_LT(m_passes, 400);
}

TEST_F(CfgDialogWindowTest, IPDialog) {
    CaptureThenEscape("ip-dialog.png",
                      {kIPDlgKind, kIPDlgStart, kIPDlgEnd, kIPDlgOK, kIPDlgCancel});
    // The IP dialog, opened without an entry, answers empty after Escape.
    EXPECT_EQ(ShowIPDialog(nullptr), "");
    EXPECT_TRUE(m_captured);
    EXPECT_LT(m_passes, 400);
}

TEST_F(CfgDialogWindowTest, RealmDialogShowsEveryWhenExistsItemWhole) {
    Editor editor;
    ASSERT_EQ(UploadServer->LoadRealmFile(), "");
    UploadServer->GetRealms(editor.realms);
    ItemStrip strip;
    WindowScript script;
    // The second item is selected before the capture, so the box shows a choice other than its
    // first.
    script.Then(
        [](ui::Form& form, Fl_Window*) { form.FindByTag(kRealmDlgWhenExists)->UserSelect(1); });
    script.Then([](ui::Form& form, Fl_Window* window) {
        std::vector<unsigned char> rgb;
        CaptureDrawn(form, window, {kRealmDlgWhenExists}, rgb);
        EXPECT_TRUE(
            SavePng(kPngFolder + "/realm-dialog-unique.png", rgb.data(), window->w(), window->h()));
    });
    // These steps fill `strip`; the indices left in strip.clipped must end up empty.
    AddItemStripSteps(script, kRealmDlgWhenExists, 4, strip);
    script.Then([](ui::Form&, Fl_Window* window) { SendKeyTo(window, XK_Escape); });
    script.Install();
    EXPECT_EQ(ShowRealmDialog(&editor, "photos"), "");
    EXPECT_FALSE(script.GaveUp());
    EXPECT_TRUE(script.Done());
    EXPECT_TRUE(SavePng(kPngFolder + "/realm-when-exists-items.png", strip.rgb.data(), strip.width,
                        strip.height));
    EXPECT_EQ(strip.clipped, std::vector<int>{}) << "items cut off in the box";
}

// Steps of the tables below.
WindowScript::Step Select(int32_t tag, int index) {
    // Each step builder returns a closure that the window script runs later on the live form and
    // window.
    return [tag, index](ui::Form& form, Fl_Window*) { form.FindByTag(tag)->UserSelect(index); };
}
WindowScript::Step Click(int32_t tag) {
    return [tag](ui::Form& form, Fl_Window* w) { ClickControl(form, w, tag); };
}
WindowScript::Step Key(KeySym sym, unsigned state = 0) {
    return [sym, state](ui::Form&, Fl_Window* w) { SendKeyTo(w, sym, state); };
}
// Replaces an edit's text as a person does: select all, then type.
std::vector<WindowScript::Step> Retype(int32_t tag, const char* text) {
    // Clicking focuses the edit and Ctrl+A selects its text, so the typed text replaces everything
    // in it.
    return {Click(tag), Key(XK_a, ControlMask),
            [text](ui::Form&, Fl_Window* w) { TypeText(w, text); }};
}

TEST_F(CfgDialogWindowTest, EnterInAnEditPressesOKAndEscapeKeepsEverything) {
    Editor editor;
    ASSERT_EQ(UploadServer->LoadRealmFile(), "");
    UploadServer->GetRealms(editor.realms);
    enum class Dialog { Config, Realm, IP };
    struct Case {
        const char* what;
        Dialog dialog;
        std::vector<WindowScript::Step> steps;
        int port;           // the configuration's port afterwards
        int maxConn;        // its connections
        bool oldFunctions;  // and its old-style functions
        std::string answer; // the realm or IP dialog's answer
    };
    // Joins two step lists; `first` is taken by value and returned with `then` appended.
    auto steps = [](std::vector<WindowScript::Step> first, std::vector<WindowScript::Step> then) {
        first.insert(first.end(), then.begin(), then.end());
        return first;
    };
    // Each case names its dialog, its steps, and the preferences and answer expected afterwards.
    // The Escape cases expect the starting 8080, 25 and false, and an empty answer.
    const std::vector<Case> cases = {
        {"configuration: Port, Enter", Dialog::Config,
         steps(Retype(kCfgPort, "8123"), {Key(XK_Return)}), 8123, 25, false, ""},
        {"configuration: Max Connections, keypad Enter", Dialog::Config,
         steps(Retype(kCfgMaxConn, "7"), {Key(XK_KP_Enter)}), 8080, 7, false, ""},
        // The check box asks for a restart in a message; Enter answers it,
        // the next Enter presses the configuration's OK.
        {"configuration: Advanced page, the check box, Enter, Enter",
         Dialog::Config,
         {Select(kCfgTabs, 2), Click(kCfgOldFunctions), Key(XK_Return), Key(XK_Return)},
         8080,
         25,
         true,
         ""},
        {"configuration: Port, Escape", Dialog::Config,
         steps(Retype(kCfgPort, "9"), {Key(XK_Escape)}), 8080, 25, false, ""},
        {"realm: Realm Name, Enter", Dialog::Realm,
         steps(Retype(kRealmDlgName, "pics"), {Key(XK_Return)}), 8080, 25, false, "pics"},
        {"realm: Max File Count, Enter", Dialog::Realm,
         steps(Retype(kRealmDlgMaxCount, "3"), {Key(XK_Return)}), 8080, 25, false, "photos"},
        {"realm: Realm Name, Escape", Dialog::Realm,
         steps(Retype(kRealmDlgName, "pics"), {Key(XK_Escape)}), 8080, 25, false, ""},
        {"IP: Single IP, Enter", Dialog::IP,
         steps({Select(kIPDlgKind, 1)}, steps(Retype(kIPDlgStart, "10.0.0.7"), {Key(XK_Return)})),
         8080, 25, false, "10.0.0.7"},
        {"IP: Range, Escape", Dialog::IP,
         steps({Select(kIPDlgKind, 2)}, steps(Retype(kIPDlgStart, "10.0.0.7"), {Key(XK_Escape)})),
         8080, 25, false, ""},
    };
    // Realms by name, as the dialog finds them.
    const auto realm = [&editor](const std::string& name) -> clsUploadRealm* {
        // Looked up by name on each call, since a case can rename a realm; null when none has the
        // name.
        for (clsUploadRealm& r : editor.realms)
            if (r.m_strName == name) return &r;
        return nullptr;
    };
    for (const Case& c : cases) {
        // Preferences go back to the same start before each case, so each case's expectation
        // stands on its own.
        PluginPrefs->Port = 8080;
        PluginPrefs->MaxConn = 25;
        PluginPrefs->UseOldFunctions = false;
        WindowScript script;
        // Steps are added in table order; keys go to whatever window is on top at that step.
        for (const auto& step : c.steps)
            script.Then(step);
        script.Install();
        std::string answer;
        switch (c.dialog) {
        case Dialog::Config: {
            clsNewCfgDlg dialog(CfgDlgHost());
            dialog.ShowConfigDialog(false);
            break;
        }
        case Dialog::Realm:
            answer = ShowRealmDialog(&editor, "photos");
            break;
        case Dialog::IP:
            answer = ShowIPDialog(nullptr);
            break;
        }
        EXPECT_FALSE(script.GaveUp()) << c.what;
        // A dialog that Enter closed too early leaves steps unrun, which this reports.
        EXPECT_TRUE(script.Done()) << c.what << ": the dialog closed before its last step";
        EXPECT_EQ(PluginPrefs->Port, c.port) << c.what;
        EXPECT_EQ(PluginPrefs->MaxConn, c.maxConn) << c.what;
        EXPECT_EQ(PluginPrefs->UseOldFunctions, c.oldFunctions) << c.what;
        EXPECT_EQ(answer, c.answer) << c.what;
        // The rename case leaves the realm called "pics". It is named back so that later cases,
        // which open "photos", still find it.
        if (c.answer == "pics") {
            ASSERT_NE(realm("pics"), nullptr);
            realm("pics")->m_strName = "photos";
        }
    }
    ASSERT_NE(realm("photos"), nullptr);
    // The Max File Count case pressed OK, so its 3 stays on "photos" after every other case.
    EXPECT_EQ(realm("photos")->m_iMaxFileCount, 3);
}

// Realm names in the real window. A realm named "a?b" from the realm file is
// edited (its result URL retyped) and stored without a message. A name typed
// with characters outside Windows-1252 is refused in a message box, the dialog
// stays open and its edit keeps what the person typed.
TEST_F(CfgDialogWindowTest, RealmNamesAreRefusedOnlyWhenTheyLostCharacters) {
    // The realm file is replaced before it is loaded, so this test sees a realm named "a?b"
    // instead of the fixture's two.
    std::ofstream(m_dir.path() / "drive" / "app" / "Extensions" / "Corvesta_Realms.xml")
        << "<Corvesta>\n<defaultpath>C:\\uploads</defaultpath>\n"
           "<realm name=\"a?b\"><path>C:\\uploads\\ab</path>"
           "<resulturl>http://example.test/old</resulturl></realm>\n</Corvesta>\n";
    Editor editor;
    ASSERT_EQ(UploadServer->LoadRealmFile(), "");
    UploadServer->GetRealms(editor.realms);
    ASSERT_EQ(editor.realms.size(), 2u);
    ASSERT_EQ(editor.realms[0].m_strName, "a?b");

    // The stored name "a?b" must show unchanged in the edit. Retyping another field and pressing
    // Enter must store it without a refusal.
    WindowScript edit;
    edit.Then([](ui::Form& form, Fl_Window* window) {
        std::vector<unsigned char> rgb;
        EXPECT_TRUE(CaptureDrawn(form, window, {kRealmDlgName, kRealmDlgResultURL}, rgb));
        EXPECT_TRUE(
            SavePng(kPngFolder + "/realm-dialog-a-q-b.png", rgb.data(), window->w(), window->h()));
        EXPECT_EQ(form.FindByTag(kRealmDlgName)->Text(), "a?b");
    });
    for (const auto& step : Retype(kRealmDlgResultURL, "done.example"))
        edit.Then(step);
    edit.Then(Key(XK_Return));
    edit.Install();
    // The answer is the realm's name, and the vector holds the new result URL.
    EXPECT_EQ(ShowRealmDialog(&editor, "a?b"), "a?b");
    EXPECT_FALSE(edit.GaveUp()) << "a message box waits";
    EXPECT_TRUE(edit.Done());
    EXPECT_EQ(editor.realms[0].m_strName, "a?b");
    EXPECT_EQ(editor.realms[0].m_strResultURL, "done.example");

    // Each character goes into the focused edit as the toolkit takes a typed key.
    WindowScript add;
    // Then returns the script, so steps chain.
    add.Then(Click(kRealmDlgName)).Then(Key(XK_a, ControlMask));
    // The edit that holds the toolkit's focus; with no such edit, a failure is recorded and the
    // step does nothing.
    const auto focused = [] {
        Fl_Input_* input = dynamic_cast<Fl_Input_*>(Fl::focus());
        if (!input) ADD_FAILURE() << "no edit has the focus";
        return input;
    };
    // Inserting into the input directly skips key codes, so "Ж" goes in as it is. The control then
    // reports "?anna" with TextLost, while the input itself keeps "Жanna".
    for (const char* key : {"Ж", "a", "n", "n", "a"})
        add.Then([key, focused](ui::Form&, Fl_Window*) {
            if (Fl_Input_* input = focused()) input->insert(key);
        });
    add.Then([focused](ui::Form& form, Fl_Window* window) {
        const ui::Control* name = form.FindByTag(kRealmDlgName);
        EXPECT_EQ(name->Text(), "?anna");
        EXPECT_TRUE(name->TextLost());
        if (Fl_Input_* input = focused()) {
            EXPECT_STREQ(input->value(), "Жanna");
        }
        std::vector<unsigned char> rgb;
        CaptureDrawn(form, window, {kRealmDlgName}, rgb);
        EXPECT_TRUE(SavePng(kPngFolder + "/realm-dialog-lost-name.png", rgb.data(), window->w(),
                            window->h()));
        // Enter presses OK. The lost character makes it open a message box, and the next step runs
        // inside that box.
        SendKeyTo(window, XK_Return);
    });
    std::string message;
    add.Then([&message](ui::Form& form, Fl_Window* window) {
        // The message is taken from the box's labels.
        for (const auto& child : form.Children())
            if (child->Kind() == ui::ControlKind::Label) message += child->Text();
        // Long lines wrap at a space.
        std::replace(message.begin(), message.end(), '\n', ' ');
        std::vector<unsigned char> rgb;
        CaptureDrawn(form, window, {}, rgb);
        EXPECT_TRUE(
            SavePng(kPngFolder + "/realm-name-refused.png", rgb.data(), window->w(), window->h()));
        // Enter closes the message. The following step runs back in the realm dialog and ends it
        // with Escape.
        SendKeyTo(window, XK_Return);
    });
    add.Then([](ui::Form& form, Fl_Window* window) {
        EXPECT_NE(form.FindByTag(kRealmDlgName), nullptr) << "the realm dialog stays open";
        SendKeyTo(window, XK_Escape);
    });
    add.Install();
    // Opened with an empty name and ended with Escape, so the answer is empty and the realm count
    // stays at two.
    EXPECT_EQ(ShowRealmDialog(&editor, ""), "");
    EXPECT_FALSE(add.GaveUp());
    EXPECT_TRUE(add.Done());
    // The message quotes the name as the control holds it, with "?" in place of the lost
    // character.
    EXPECT_NE(message.find("\"?anna\" holds characters that a realm name cannot"),
              std::string::npos)
        << message;
    EXPECT_EQ(editor.realms.size(), 2u);
}

} // namespace
