#pragma once
// Capturing and driving a real dialog window under Xvfb, for the windowed
// tests of the dialogs.
#include "platform/ui/Controls.h"
#include "tests/platform/ui/XvfbSupport.h"

#include <FL/Fl.H>
#include <FL/Fl_Window.H>
#include <FL/fl_draw.H>
#include <FL/x.H>
#include <X11/keysym.h>

#include <cstdint>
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

// Presses and releases a key in the window, as the X server would deliver it.
inline void SendKeyTo(Fl_Window* window, KeySym key) {
    for (int type : {KeyPress, KeyRelease}) {
        XEvent e{};
        e.xkey.type = type;
        e.xkey.display = fl_display;
        e.xkey.window = fl_xid(window);
        e.xkey.root = RootWindow(fl_display, fl_screen);
        e.xkey.keycode = XKeysymToKeycode(fl_display, key);
        e.xkey.same_screen = True;
        e.xkey.time = CurrentTime;
        XSendEvent(fl_display, fl_xid(window), False,
                   type == KeyPress ? KeyPressMask : KeyReleaseMask, &e);
    }
    XFlush(fl_display);
}
