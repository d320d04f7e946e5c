// Real windows under a private Xvfb: a message dialog and a framed, tabbed
// dialog are shown, captured to PNG files in the build folder, and answered
// through the toolkit's own event handling.
#include <gtest/gtest.h> // before the X headers, whose macros clash with it

#include "platform/ui/Controls.h"
#include "platform/ui/Services.h"
#include "platform/ui/fltk/FltkBackend.h"
#include "tests/platform/ui/FltkCapture.h"
#include "ui/DynamicWindow.h"
#include "ui/MessageDialog.h"

#include <FL/Fl.H>
#include <FL/Fl_Window.H>
#include <FL/fl_draw.H>
#include <FL/x.H>
#include <X11/keysym.h>

#include <cstdlib>
#include <memory>

namespace {

const std::string kPngFolder = std::string(CORVESTA_BINARY_DIR) + "/tests/png";

std::unique_ptr<Xvfb> g_server;

class FltkWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        g_server = std::make_unique<Xvfb>();
        if (g_server->ok()) setenv("DISPLAY", g_server->name().c_str(), 1);
        std::filesystem::create_directories(kPngFolder);
    }
    static void TearDownTestSuite() { g_server.reset(); }
    void SetUp() override {
        if (!g_server->ok()) GTEST_SKIP() << g_server->why();
        ASSERT_TRUE(ui::FltkBackend::DisplayAvailable());
        ui::SetBackend(&ui::TheFltkBackend());
    }
    void TearDown() override {
        ui::fltk::test::SetModalHook(nullptr);
        ui::SetBackend(nullptr);
    }
};

// What a test does once the window is up: capture, then act. The hook waits
// for a few passes so the window is mapped and drawn, and gives up (close
// box) after a bounded number of passes so no test can hang.
struct Script {
    std::function<void(ui::Form&, Fl_Window*)> capture;
    std::vector<std::function<void(ui::Form&, Fl_Window*)>> steps;
    size_t next = 0;
    int passes = 0;
    int waits = 0;
    bool gaveUp = false;
};

void Install(Script& script) {
    ui::fltk::test::SetModalHook([&script](ui::Form& form) {
        Fl_Window* window = ui::fltk::WindowOf(form);
        if (!window || !window->visible()) return;
        // A mapped window may not be drawn yet on a busy machine: nothing
        // counts until it shows more than its background.
        std::vector<unsigned char> rgb;
        if (script.passes == 0 && !CaptureDrawn(form, window, {}, rgb) && ++script.waits < 400)
            return;
        ++script.passes;
        if (script.passes == 4 && script.capture) script.capture(form, window);
        if (script.passes >= 4 && script.passes % 4 == 0 && script.next < script.steps.size())
            script.steps[script.next++](form, window);
        if (script.passes > 400) {
            script.gaveUp = true;
            form.CloseBox();
        }
    });
}

std::vector<unsigned char> Capture(Fl_Window* window, const std::string& file) {
    Fl::flush();
    window->make_current();
    std::vector<unsigned char> rgb(static_cast<size_t>(window->w()) * window->h() * 3);
    fl_read_image(rgb.data(), 0, 0, window->w(), window->h());
    EXPECT_TRUE(SavePng(kPngFolder + "/" + file, rgb.data(), window->w(), window->h()));
    return rgb;
}

void SendClick(Fl_Window* window, int x, int y) {
    for (int type : {ButtonPress, ButtonRelease}) {
        XEvent e{};
        e.xbutton.type = type;
        e.xbutton.display = fl_display;
        e.xbutton.window = fl_xid(window);
        e.xbutton.root = RootWindow(fl_display, fl_screen);
        e.xbutton.x = x;
        e.xbutton.y = y;
        e.xbutton.x_root = window->x() + x;
        e.xbutton.y_root = window->y() + y;
        e.xbutton.button = Button1;
        e.xbutton.state = type == ButtonRelease ? Button1Mask : 0;
        e.xbutton.same_screen = True;
        e.xbutton.time = CurrentTime;
        XSendEvent(fl_display, fl_xid(window), False,
                   type == ButtonPress ? ButtonPressMask : ButtonReleaseMask, &e);
    }
    XFlush(fl_display);
}

void ClickControl(ui::Form& form, Fl_Window* window, int32_t tag) {
    ui::Control* c = form.FindByTag(tag);
    ASSERT_NE(c, nullptr) << tag;
    int x = 0, y = 0;
    c->FormPosition(x, y);
    SendClick(window, x + std::min(10, c->Width() / 2), y + c->Height() / 2);
}

// The control's area holds more than background: it was drawn.
void ExpectDrawn(ui::Form& form, const std::vector<unsigned char>& rgb, int width, int32_t tag) {
    ui::Control* c = form.FindByTag(tag);
    ASSERT_NE(c, nullptr);
    int x = 0, y = 0;
    c->FormPosition(x, y);
    EXPECT_GT(PixelsUnlike(rgb, width, x, y, c->Width(), c->Height(), 2, 2), 20)
        << "control " << tag;
}

TEST_F(FltkWindowTest, MessageDialogIsDrawnAndAnsweredByAClick) {
    Script script;
    script.capture = [](ui::Form& form, Fl_Window* window) {
        const auto rgb = Capture(window, "message-dialog.png");
        ExpectDrawn(form, rgb, window->w(), kMsgYes);
        ExpectDrawn(form, rgb, window->w(), kMsgNo);
        // The text measured with the real font still fits the window.
        EXPECT_LE(form.FindByTag(101)->Width() + 28, window->w());
    };
    script.steps.push_back(
        [](ui::Form& form, Fl_Window* window) { ClickControl(form, window, kMsgYes); });
    Install(script);
    EXPECT_EQ(
        ShowMessageDialog(
            "The Corvesta Server could not be automatically started:\r\rTCP/IP Port is in use.", 4),
        kMsgYes);
    EXPECT_FALSE(script.gaveUp);
}

TEST_F(FltkWindowTest, KeysAndTheCloseBox) {
    struct Case {
        int8_t type;
        KeySym key; // 0: the close box
        uint8_t answer;
    };
    for (const Case& c :
         {Case{6, XK_Return, kMsgYes}, Case{6, XK_Escape, kMsgCancel}, Case{0, 0, kMsgNone}}) {
        Script script;
        script.steps.push_back([&c](ui::Form& form, Fl_Window* window) {
            if (c.key) {
                SendKeyTo(window, c.key);
            } else {
                XEvent e{};
                e.xclient.type = ClientMessage;
                e.xclient.window = fl_xid(window);
                e.xclient.message_type = XInternAtom(fl_display, "WM_PROTOCOLS", False);
                e.xclient.format = 32;
                e.xclient.data.l[0] =
                    static_cast<long>(XInternAtom(fl_display, "WM_DELETE_WINDOW", False));
                XSendEvent(fl_display, fl_xid(window), False, NoEventMask, &e);
                XFlush(fl_display);
            }
            (void)form;
        });
        Install(script);
        EXPECT_EQ(ShowMessageDialog("Keys", c.type), c.answer) << int(c.type) << " key " << c.key;
        EXPECT_FALSE(script.gaveUp);
    }
}

TEST_F(FltkWindowTest, FramedTabbedDialogReadsBackWhatWasClicked) {
    enum : int32_t { kOk = 1, kCancel = 2, kTabs = 10, kCheck = 20, kEdit = 21, kList = 30 };
    clsDWLayoutObject root;
    root.InitVBox(100, "", 0, false);
    auto& frame = root.AddVBox(101, "Settings", 0, true);
    auto& tabs = frame.AddTabControl(kTabs, 300, 0);
    auto& basics = tabs.AddTab(11, "Basics", true, 0, 0);
    basics.AddLabel(102, "Port number of the upload server:", 0, 0, 0, 0);
    basics.AddEdit(kEdit, "8081", 0, 0, false, false, false, false);
    basics.AddCheckBox(kCheck, "Start the server automatically", 0, 0, false);
    auto& realms = tabs.AddTab(12, "Realms", true, 0, 0);
    realms.AddListBox(kList, 0, 0, false, true).SetItems("default\nphotos\nscans");
    auto& row = root.AddHBox(103, "", 0, false);
    row.AddSpacer(104);
    row.AddButton(kCancel, "Cancel", 0, 0, false, true, true);
    row.AddButton(kOk, "OK", 0, 0, true, false, true);
    clsDWLayout layout;
    layout.SetRoot(root);
    layout.SetCaption("Corvesta Configuration");

    struct Events : clsDWEvents {
        void OnButtonClick(int32_t id, bool&) override { clicked = id; }
        void OnCheckBoxClick(int32_t id) override { checks.push_back(id); }
        int32_t clicked = 0;
        std::vector<int32_t> checks;
    } events;
    clsDynamicWindow window(ui::ActiveWindow());
    window.SetModalType(1);
    window.SetEvents(&events);
    window.BuildWindow(layout);

    Script script;
    script.capture = [](ui::Form& form, Fl_Window* w) {
        const auto rgb = Capture(w, "tabbed-dialog.png");
        for (int32_t tag : {kOk, kCancel, kCheck, kEdit})
            ExpectDrawn(form, rgb, w->w(), tag);
    };
    script.steps.push_back([](ui::Form& form, Fl_Window* w) { ClickControl(form, w, kCheck); });
    script.steps.push_back([](ui::Form& form, Fl_Window* w) {
        Capture(w, "tabbed-dialog-checked.png");
        EXPECT_TRUE(form.FindByTag(kCheck)->Checked());
        SendKeyTo(w, XK_Return); // the default button, OK
    });
    Install(script);
    window.ShowWindowModal();
    EXPECT_FALSE(script.gaveUp);
    EXPECT_EQ(events.clicked, kOk);
    EXPECT_EQ(events.checks, std::vector<int32_t>{kCheck});
    bool found = false;
    EXPECT_EQ(window.m_Layout.FindObject(kCheck, found)->m_nValue, 1);
    EXPECT_EQ(window.m_Layout.FindObject(kEdit, found)->m_strText, "8081");
}

} // namespace
