// Real windows under a private Xvfb: a message dialog and a framed, tabbed
// dialog are shown, captured to PNG files in the build folder, and answered
// through the toolkit's own event handling; the system's message boxes on the
// toolkit's thread and on others; the layout outline.
#include <gtest/gtest.h> // before the X headers, whose macros clash with it

#include "platform/loop/EventLoop.h"
#include "platform/os/MessageSink.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Services.h"
#include "platform/ui/fltk/FltkBackend.h"
#include "platform/ui/fltk/OwnDisplayMessage.h"
#include "tests/platform/ui/FltkCapture.h"
#include "tests/support/TestEnv.h"
#include "ui/DynamicWindow.h"
#include "ui/MessageDialog.h"

#include <FL/Fl.H>
#include <FL/Fl_Window.H>
#include <FL/fl_draw.H>
#include <FL/x.H>
#include <X11/keysym.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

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
                SendCloseBox(fl_display, fl_xid(window));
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

// A dialog like the configuration dialog: a framed box holding two pages
// with edits, a check box, a drop-down list and a multi-line edit, and a row
// with OK (Enter) and Cancel (Escape), both closing.
enum : int32_t {
    kKeyOk = 1,
    kKeyCancel = 2,
    kKeyTabs = 10,
    kKeyEdit = 21,
    kKeyCheck = 22,
    kKeyEdit2 = 31,
    kKeyCombo = 32,
    kKeyMemo = 33,
};

clsDWLayout KeysDialog() {
    clsDWLayoutObject root;
    root.InitVBox(100, "", 0, false);
    auto& frame = root.AddVBox(101, "Settings", 0, true);
    auto& tabs = frame.AddTabControl(kKeyTabs, 300, 0);
    auto& basics = tabs.AddTab(11, "Basics", true, 0, 0);
    auto& portRow = basics.AddHBox(102, "", 0, false);
    portRow.AddLabel(103, "Port", 150, 0, 0, 0);
    portRow.AddEdit(kKeyEdit, "8081", 75, 0, false, false, false, true);
    basics.AddCheckBox(kKeyCheck, "Start the server automatically", 0, 0, false);
    auto& more = tabs.AddTab(12, "More", true, 0, 0);
    more.AddEdit(kKeyEdit2, "second", 0, 0, false, false, false, false);
    more.AddComboBox(kKeyCombo, "", 200, false, false).SetItems("first\nsecond");
    more.AddEdit(kKeyMemo, "", 0, 60, false, false, true, false).SetItems("one");
    auto& row = root.AddHBox(104, "", 0, false);
    row.AddSpacer(105);
    row.AddButton(kKeyOk, "OK", 0, 0, true, false, true);
    row.AddButton(kKeyCancel, "Cancel", 0, 0, false, true, true);
    clsDWLayout layout;
    layout.SetRoot(root);
    layout.SetCaption("Keys");
    return layout;
}

struct ClickEvents : clsDWEvents {
    void OnButtonClick(int32_t id, bool&) override { clicked.push_back(id); }
    std::vector<int32_t> clicked;
};

TEST_F(FltkWindowTest, KeysInATabbedDialog) {
    struct Key {
        KeySym sym;
        unsigned state = 0;
    };
    struct Case {
        const char* what;
        int page;      // shown first
        int32_t click; // the control clicked before the keys; 0: none
        std::vector<Key> keys;
        int32_t button; // the one button pressed
        std::string editText;
        size_t memoLines;
    };
    const std::vector<Case> cases = {
        {"Enter after typing in an edit of the first page",
         0,
         kKeyEdit,
         {{XK_a, ControlMask}, {XK_8}, {XK_1}, {XK_2}, {XK_3}, {XK_Return}},
         kKeyOk,
         "8123",
         1},
        {"keypad Enter in an edit of the second page",
         1,
         kKeyEdit2,
         {{XK_KP_Enter}},
         kKeyOk,
         "8081",
         1},
        {"Tab to the drop-down list, then Enter",
         1,
         kKeyEdit2,
         {{XK_Tab}, {XK_Return}},
         kKeyOk,
         "8081",
         1},
        {"Enter on a check box", 0, kKeyCheck, {{XK_Return}}, kKeyOk, "8081", 1},
        {"Enter with the default button focused", 0, 0, {{XK_Return}}, kKeyOk, "8081", 1},
        {"Enter in a multi-line edit breaks the line, Escape cancels",
         1,
         kKeyMemo,
         {{XK_Home}, {XK_Return}, {XK_Escape}},
         kKeyCancel,
         "8081",
         2},
        {"Escape after typing in an edit",
         0,
         kKeyEdit,
         {{XK_a, ControlMask}, {XK_9}, {XK_Escape}},
         kKeyCancel,
         "9",
         1},
    };
    for (const Case& c : cases) {
        ClickEvents events;
        clsDynamicWindow window(ui::ActiveWindow());
        window.SetModalType(1);
        window.SetEvents(&events);
        window.BuildWindow(KeysDialog());
        WindowScript script;
        script.Then(
            [&c](ui::Form& form, Fl_Window*) { form.FindByTag(kKeyTabs)->UserSelect(c.page); });
        if (c.click)
            script.Then([&c](ui::Form& form, Fl_Window* w) { ClickControl(form, w, c.click); });
        for (const Key& key : c.keys)
            script.Then([key](ui::Form&, Fl_Window* w) { SendKeyTo(w, key.sym, key.state); });
        script.Install();
        window.ShowWindowModal();
        EXPECT_FALSE(script.GaveUp()) << c.what;
        EXPECT_TRUE(script.Done()) << c.what << ": the dialog closed before its last key";
        EXPECT_EQ(events.clicked, std::vector<int32_t>{c.button}) << c.what;
        bool found = false;
        EXPECT_EQ(window.m_Layout.FindObject(kKeyEdit, found)->m_strText, c.editText) << c.what;
        const clsDWLayoutObject* memo = window.m_Layout.FindObject(kKeyMemo, found);
        ASSERT_TRUE(memo->m_pItems);
        EXPECT_EQ(memo->m_pItems->size(), c.memoLines) << c.what;
    }
}

// The text of a plain message box's label.
std::string MessageText(ui::Form& form) {
    for (const auto& child : form.Children())
        if (child->Kind() == ui::ControlKind::Label) return child->Text();
    return "";
}

// Presses a key in, or uses the close box of, a window of another client.
void AnswerOwnDisplayBox(Display* d, unsigned long window, bool closeBox) {
    XEvent e{};
    if (closeBox) {
        SendCloseBox(d, window);
    } else {
        e.xkey.type = KeyPress;
        e.xkey.display = d;
        e.xkey.window = window;
        e.xkey.root = DefaultRootWindow(d);
        e.xkey.keycode = XKeysymToKeycode(d, XK_Return);
        e.xkey.same_screen = True;
        XSendEvent(d, window, False, KeyPressMask, &e);
    }
    XFlush(d);
}

// Reads a window of another client; answers whether its text row and its
// button hold drawing.
bool ShowsMessageBox(Display* d, unsigned long window, std::vector<unsigned char>& rgb, int& w,
                     int& h) {
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(d, window, &attributes)) return false;
    w = attributes.width;
    h = attributes.height;
    if (!GrabRgb(d, window, 0, 0, w, h, rgb)) return false;
    return PixelsUnlike(rgb, w, 14, 14, w - 28, 13, 2, 2) > 20 &&
           PixelsUnlike(rgb, w, (w - 75) / 2, h - 36, 75, 22, 2, 2) > 20;
}

TEST_F(FltkWindowTest, SystemMessagesShowABoxOnEveryThread) {
    // The toolkit's thread shows the toolkit's own box with the bare text.
    const auto hostBox = [](const std::string& file, std::string& shown) {
        auto script = std::make_unique<WindowScript>();
        script->Then([&shown, file](ui::Form& form, Fl_Window* w) {
            shown = MessageText(form);
            Capture(w, file);
            SendKeyTo(w, XK_Return);
        });
        script->Install();
        return script;
    };
    std::string shown;
    auto host = hostBox("system-message-host.png", shown);
    os::ShowMessage("  ==>> StripSpecial");
    EXPECT_TRUE(host->Done());
    EXPECT_FALSE(host->GaveUp());
    EXPECT_EQ(shown, "  ==>> StripSpecial");

    // Other threads each show a box on a connection of their own; both are
    // open at once, and each blocks only its own thread.
    std::mutex lock;
    std::condition_variable changed;
    std::map<std::string, unsigned long> open;
    ui::fltk::test::SetOwnDisplayHook([&](const std::string& text, unsigned long window) {
        std::lock_guard guard(lock);
        open[text] = window;
        changed.notify_all();
    });
    std::atomic<bool> aReturned{false}, bReturned{false};
    std::thread a([&] {
        os::ShowMessage("Session Available");
        aReturned = true;
    });
    std::thread b([&] {
        os::ShowMessage("\xC9t\xE9 \x80 5");
        bReturned = true;
    });
    {
        std::unique_lock guard(lock);
        EXPECT_TRUE(
            changed.wait_for(guard, std::chrono::seconds(20), [&] { return open.size() == 2; }));
    }
    // Meanwhile the toolkit's thread shows and answers a box of its own.
    host = hostBox("system-message-host-2.png", shown);
    os::ShowMessage("the host goes on");
    EXPECT_EQ(shown, "the host goes on");
    EXPECT_FALSE(aReturned);
    EXPECT_FALSE(bReturned);

    Display* d = XOpenDisplay(g_server->name().c_str());
    ASSERT_NE(d, nullptr);
    const unsigned long windowA = open["Session Available"];
    const unsigned long windowB = open["\xC9t\xE9 \x80 5"];
    ASSERT_NE(windowA, 0u);
    ASSERT_NE(windowB, 0u);
    // Both stand centred: the one raised is drawn again when its thread
    // serves the exposure.
    XRaiseWindow(d, windowB);
    XFlush(d);
    std::vector<unsigned char> rgb;
    int w = 0, h = 0;
    for (int i = 0; i < 200 && !ShowsMessageBox(d, windowB, rgb, w, h); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(SavePng(kPngFolder + "/system-message-thread.png", rgb.data(), w, h));
    EXPECT_TRUE(ShowsMessageBox(d, windowB, rgb, w, h))
        << "the text row and the button hold drawing";

    AnswerOwnDisplayBox(d, windowA, false);
    a.join();
    EXPECT_TRUE(aReturned);
    EXPECT_FALSE(bReturned) << "answering one box leaves the other open";
    AnswerOwnDisplayBox(d, windowB, true);
    b.join();
    EXPECT_TRUE(bReturned);
    XCloseDisplay(d);
    ui::fltk::test::SetOwnDisplayHook(nullptr);

    // Without a display another thread's message is a line on standard error.
    {
        testenv::ScopedEnv noDisplay("DISPLAY", std::nullopt);
        testing::internal::CaptureStderr();
        std::thread([] { os::ShowMessage("no display here"); }).join();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "no display here\n");
    }
}

// A box of another thread waits for its person until that thread's messages
// give way; then it closes itself, unanswered, and the thread's next message
// is noted without a box.
TEST_F(FltkWindowTest, AnotherThreadsBoxClosesItselfWhenItsMessagesGiveWay) {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> boxes, noted;
    unsigned long window = 0;
    ui::fltk::test::SetOwnDisplayHook([&](const std::string& text, unsigned long id) {
        std::lock_guard guard(lock);
        boxes.push_back(text);
        window = id;
        changed.notify_all();
    });
    os::SetNoteSink([&](const std::string& text) {
        std::lock_guard guard(lock);
        noted.push_back(text);
    });
    std::atomic<bool> stopping{false}, returned{false};
    std::thread connection([&] {
        os::MessagesGiveWayWhen(&stopping);
        os::ShowMessage("Session Available");
        returned = true;
        os::ShowMessage("Creating a Client");
    });
    {
        std::unique_lock guard(lock);
        EXPECT_TRUE(changed.wait_for(guard, std::chrono::seconds(20), [&] { return window != 0; }));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(returned) << "the box waits for its person";
    const auto began = std::chrono::steady_clock::now();
    stopping = true;
    while (!returned && std::chrono::steady_clock::now() - began < std::chrono::seconds(5))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const auto took = std::chrono::steady_clock::now() - began;
    if (!returned) {
        // A box that stays open is answered, so the test ends.
        Display* d = XOpenDisplay(g_server->name().c_str());
        ASSERT_NE(d, nullptr);
        AnswerOwnDisplayBox(d, window, true);
        XCloseDisplay(d);
    }
    connection.join();
    EXPECT_LT(took, std::chrono::seconds(1));
    ui::fltk::test::SetOwnDisplayHook(nullptr);
    os::SetNoteSink({});
    EXPECT_EQ(boxes, std::vector<std::string>{"Session Available"});
    EXPECT_EQ(noted, std::vector<std::string>{"Creating a Client"});
}

// A box whose thread's messages give way before it was drawn showed its line
// to no one: it closes, and the line is noted.
TEST_F(FltkWindowTest, ABoxThatGivesWayBeforeItIsDrawnNotesItsLine) {
    std::vector<std::string> boxes, noted;
    ui::fltk::test::SetOwnDisplayHook(
        [&](const std::string& text, unsigned long) { boxes.push_back(text); });
    os::SetNoteSink([&](const std::string& text) { noted.push_back(text); });
    const std::atomic<bool> stopping{true};
    std::thread([&] {
        os::MessagesGiveWayWhen(&stopping);
        EXPECT_TRUE(ui::fltk::ShowMessageOnOwnDisplay("Creating a Client"));
    }).join();
    ui::fltk::test::SetOwnDisplayHook(nullptr);
    os::SetNoteSink({});
    EXPECT_EQ(boxes, std::vector<std::string>{});
    EXPECT_EQ(noted, std::vector<std::string>{"Creating a Client"});
}

// The outline's colours: boxes across and down, spacers, tab controls.
constexpr unsigned kGreen = 0x008000, kFuchsia = 0xFF00FF, kNavy = 0x000080, kOlive = 0x808000;

int PixelsOf(const std::vector<unsigned char>& rgb, unsigned colour) {
    int count = 0;
    for (size_t i = 0; i + 2 < rgb.size(); i += 3)
        if (rgb[i] == (colour >> 16 & 0xFF) && rgb[i + 1] == (colour >> 8 & 0xFF) &&
            rgb[i + 2] == (colour & 0xFF))
            ++count;
    return count;
}

TEST_F(FltkWindowTest, TheLayoutOutlineIsDrawnWhenAskedAndOffByDefault) {
    evloop::EventLoop loop; // the outline's timer ticks on the host's loop
    {
        testenv::ScopedEnv unset("CORVESTA_DIALOG_OUTLINE", std::nullopt);
        EXPECT_FALSE(KeysDialog().m_bShowOutline);
    }
    for (const bool on : {false, true}) {
        clsDWLayout layout = KeysDialog();
        layout.m_bShowOutline = on;
        clsDynamicWindow window(ui::ActiveWindow());
        window.SetModalType(1);
        window.BuildWindow(layout);
        bool pending = !on;
        std::vector<unsigned char> rgb;
        WindowScript script;
        // Once painted, the outline is due only when asked for.
        script.Then([&](ui::Form&, Fl_Window*) { pending = window.OutlinePending(); });
        if (on)
            script.ThenWaitFor([&](ui::Form& form, Fl_Window* w) {
                CaptureDrawn(form, w, {}, rgb);
                return PixelsOf(rgb, kFuchsia) > 0;
            });
        if (on) {
            script.Then([&](ui::Form&, Fl_Window* w) {
                Capture(w, "dialog-outline.png");
                w->redraw();
            });
            // A repaint takes the outline away and starts the wait again.
            script.ThenWaitFor([&](ui::Form&, Fl_Window*) { return window.OutlinePending(); });
            script.ThenWaitFor([&](ui::Form& form, Fl_Window* w) {
                CaptureDrawn(form, w, {}, rgb);
                return !window.OutlinePending() && PixelsOf(rgb, kFuchsia) > 0;
            });
        }
        script.Then([&](ui::Form&, Fl_Window* w) { SendKeyTo(w, XK_Escape); });
        script.Install();
        window.ShowWindowModal();
        EXPECT_FALSE(script.GaveUp()) << on;
        EXPECT_EQ(pending, on);
        if (!on) continue;
        EXPECT_FALSE(window.OutlinePending()) << "drawn once, until the next paint";
        for (const unsigned colour : {kGreen, kFuchsia, kNavy, kOlive})
            EXPECT_GT(PixelsOf(rgb, colour), 20) << std::hex << colour;
    }
}

TEST_F(FltkWindowTest, ABoxOpenedByTheHostLoopInsideADialogKeepsTheHostLoopServed) {
    evloop::EventLoop loop;
    clsDynamicWindow window(ui::ActiveWindow());
    window.SetModalType(1);
    window.BuildWindow(KeysDialog());
    bool laterTaskRan = false;
    std::string shown;
    WindowScript script;
    // A task of the host's loop shows a message while the dialog is open;
    // another task posted meanwhile must still run.
    script.Then([](ui::Form&, Fl_Window*) {
        evloop::EventLoop::Current()->post([] { os::ShowMessage("from the host loop"); });
    });
    script.Then([&](ui::Form& form, Fl_Window*) {
        shown = MessageText(form);
        evloop::EventLoop::Current()->post([&] { laterTaskRan = true; });
    });
    script.ThenWaitFor([&](ui::Form&, Fl_Window*) { return laterTaskRan; });
    script.Then([](ui::Form&, Fl_Window* w) { SendKeyTo(w, XK_Return); });
    script.Then([](ui::Form&, Fl_Window* w) { SendKeyTo(w, XK_Escape); });
    script.Install();
    window.ShowWindowModal();
    EXPECT_FALSE(script.GaveUp());
    EXPECT_TRUE(script.Done());
    EXPECT_EQ(shown, "from the host loop");
    EXPECT_TRUE(laterTaskRan);
}

} // namespace
