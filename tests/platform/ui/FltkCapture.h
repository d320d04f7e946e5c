#pragma once
// Capturing and driving a real dialog window under Xvfb, for the windowed
// tests of the dialogs.
#include "platform/loop/EventLoop.h"
#include "platform/ui/Controls.h"
#include "platform/ui/fltk/FltkBackend.h"
#include "tests/platform/ui/XvfbSupport.h"

#include <FL/Fl.H>
#include <FL/Fl_Window.H>
#include <FL/fl_draw.H>
#include <FL/x.H>
#include <X11/keysym.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Reads the window's pixels into `rgb` (8-bit RGB rows) and answers whether
// it shows its drawing: the window as a whole and each control named by
// `tags` hold more than the background. A window that is mapped may not be
// drawn yet on a busy machine, so callers capture again on later passes.
inline bool CaptureDrawn(ui::Form& form, Fl_Window* window, const std::vector<int32_t>& tags,
                         std::vector<unsigned char>& rgb) {
    Fl::flush();
    XSync(fl_display, False);
    window->make_current();
    const int w = window->w(), h = window->h();
    rgb.assign(static_cast<size_t>(w) * h * 3, 0);
    fl_read_image(rgb.data(), 0, 0, w, h);
    bool drawn = PixelsUnlike(rgb, w, 0, 0, w, h, 2, 2) > w * h / 50;
    for (int32_t tag : tags) {
        ui::Control* c = form.FindByTag(tag);
        if (!c || !c->Visible()) return false;
        int x = 0, y = 0;
        c->FormPosition(x, y);
        drawn = drawn && PixelsUnlike(rgb, w, x, y, c->Width(), c->Height(), 2, 2) > 20;
    }
    return drawn;
}

// Presses and releases a key in the window, as the X server would deliver it,
// with the modifier `state` (ControlMask ...) held.
inline void SendKeyTo(Fl_Window* window, KeySym key, unsigned state = 0) {
    for (int type : {KeyPress, KeyRelease}) {
        XEvent e{};
        e.xkey.type = type;
        e.xkey.display = fl_display;
        e.xkey.window = fl_xid(window);
        e.xkey.root = RootWindow(fl_display, fl_screen);
        e.xkey.keycode = XKeysymToKeycode(fl_display, key);
        e.xkey.state = state;
        e.xkey.same_screen = True;
        e.xkey.time = CurrentTime;
        XSendEvent(fl_display, fl_xid(window), False,
                   type == KeyPress ? KeyPressMask : KeyReleaseMask, &e);
    }
    XFlush(fl_display);
}

// Types plain text (digits, lower-case letters, '.', '-') key by key.
inline void TypeText(Fl_Window* window, const std::string& text) {
    for (const char c : text)
        SendKeyTo(window, c == '.' ? XK_period : c == '-' ? XK_minus : static_cast<KeySym>(c));
}

// Clicks the first mouse button at (x, y) of the window.
inline void SendClick(Fl_Window* window, int x, int y) {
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

// Clicks a control a little inside its left edge, half-way down.
inline bool ClickControl(ui::Form& form, Fl_Window* window, int32_t tag) {
    ui::Control* c = form.FindByTag(tag);
    if (!c) return false;
    int x = 0, y = 0;
    c->FormPosition(x, y);
    SendClick(window, x + std::min(10, c->Width() / 2), y + c->Height() / 2);
    return true;
}

// What a windowed test does inside the modal loops it starts: once the
// innermost form's window shows its drawing, one step every few passes,
// whatever form is innermost then (a step may open a nested dialog, and the
// next step acts in it). After a bounded number of passes the innermost form
// is closed by its close box, so no test can hang.
class WindowScript {
public:
    using Step = std::function<void(ui::Form&, Fl_Window*)>;
    WindowScript& Then(Step step) {
        m_steps.push_back([step](ui::Form& form, Fl_Window* window) {
            step(form, window);
            return true;
        });
        return *this;
    }
    // A step taken again on later passes until it answers true.
    WindowScript& ThenWaitFor(std::function<bool(ui::Form&, Fl_Window*)> step) {
        m_steps.push_back(std::move(step));
        return *this;
    }
    // Installs the script as the modal loops' hook (tests remove it).
    void Install() {
        ui::fltk::test::SetModalHook([this](ui::Form& form) { Pass(form); });
    }
    bool Done() const { return m_next == m_steps.size(); }
    bool GaveUp() const { return m_gaveUp; }

private:
    void Pass(ui::Form& form) {
        Fl_Window* window = ui::fltk::WindowOf(form);
        if (!window || !window->visible()) return;
        if (&form != m_drawnForm) {
            // A mapped window may not be drawn yet on a busy machine.
            std::vector<unsigned char> rgb;
            if (!CaptureDrawn(form, window, {}, rgb) && ++m_waits < 400) return;
            m_drawnForm = &form;
            m_sinceStep = 0;
        }
        ++m_passes;
        if (++m_sinceStep >= 4 && m_next < m_steps.size()) {
            m_sinceStep = 0;
            if (m_steps[m_next](form, window)) ++m_next;
        }
        if (m_passes > 600) {
            m_gaveUp = true;
            form.CloseBox();
        }
    }

    std::vector<std::function<bool(ui::Form&, Fl_Window*)>> m_steps;
    size_t m_next = 0;
    ui::Form* m_drawnForm = nullptr;
    int m_passes = 0, m_waits = 0, m_sinceStep = 0;
    bool m_gaveUp = false;
};

// What a drop-down list's box showed for each of its items, stacked top down,
// and the items whose text ran into the arrow button.
struct ItemStrip {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;
    std::vector<int> clipped;
};

// Steps that show each of the `count` items of the drop-down list `tag` in
// turn and add what its box shows to `strip`. A text shown whole ends before
// the last column left of the arrow button; a text cut off has ink there.
inline void AddItemStripSteps(WindowScript& script, int32_t tag, int count, ItemStrip& strip) {
    for (int i = 0; i < count; ++i) {
        script.Then([tag, i](ui::Form& form, Fl_Window*) { form.FindByTag(tag)->UserSelect(i); });
        script.Then([tag, i, &strip](ui::Form& form, Fl_Window* window) {
            std::vector<unsigned char> rgb;
            CaptureDrawn(form, window, {tag}, rgb);
            ui::Control* c = form.FindByTag(tag);
            int x = 0, y = 0;
            c->FormPosition(x, y);
            strip.width = c->Width();
            for (int row = 0; row < c->Height(); ++row) {
                const unsigned char* from =
                    &rgb[(static_cast<size_t>(y + row) * window->w() + x) * 3];
                strip.rgb.insert(strip.rgb.end(), from, from + c->Width() * 3);
            }
            strip.height += c->Height();
            bool ink = false;
            for (int row = y + 4; row < y + c->Height() - 4; ++row)
                for (int col = x + c->Width() - 19; col < x + c->Width() - 18; ++col) {
                    const unsigned char* p =
                        &rgb[(static_cast<size_t>(row) * window->w() + col) * 3];
                    ink = ink || (p[0] < 160 && p[1] < 160 && p[2] < 160);
                }
            if (ink) strip.clipped.push_back(i);
        });
    }
}

// What the open list of a drop-down list showed.
struct OpenList {
    std::vector<unsigned char> rgb; // the screen around the dialog
    int width = 0, height = 0;
    int listWidth = 0;  // the width of the list's window
    int widestItem = 0; // the widest item's text in the dialog font
    bool captured = false;
    int ticks = 0, ticksShown = 0;
};

// A step that opens the drop-down list `tag` with a click and, while the list
// runs its own loop, captures the screen around the dialog and closes the
// list with Escape. The list's loop keeps pumping the host's event loop, where
// a timer of the calling thread's loop does the capture.
inline void AddOpenListStep(WindowScript& script, int32_t tag, OpenList& list,
                            std::unique_ptr<evloop::Timer>& timer) {
    script.Then([tag, &list, &timer](ui::Form& form, Fl_Window* window) {
        ui::Control* c = form.FindByTag(tag);
        fl_font(FL_HELVETICA, 12);
        for (const std::string& item : c->Items())
            list.widestItem = std::max(list.widestItem, static_cast<int>(fl_width(item.c_str())));
        timer = std::make_unique<evloop::Timer>(
            [&list, &timer, window] {
                // The list is the newest window the toolkit shows; it is
                // given a few ticks to be drawn.
                Fl_Window* shown = Fl::first_window();
                if (shown == window && ++list.ticks < 50) return;
                if (shown != window && ++list.ticksShown < 3) return;
                list.listWidth = shown == window ? 0 : shown->w();
                const int sw = DisplayWidth(fl_display, fl_screen);
                const int sh = DisplayHeight(fl_display, fl_screen);
                // The list may open above the box as well as below it.
                const int x0 = std::max(0, window->x()), y0 = std::max(0, window->y() - 200);
                list.width = std::min(sw - x0, window->w() + 200);
                list.height = std::min(sh - y0, window->h() + 400);
                Fl::flush();
                XSync(fl_display, False);
                list.captured = GrabRgb(fl_display, RootWindow(fl_display, fl_screen), x0, y0,
                                        list.width, list.height, list.rgb);
                timer->stop();
                SendKeyTo(window, XK_Escape);
            },
            std::chrono::milliseconds(100));
        timer->start();
        ClickControl(form, window, tag);
    });
}
