/*
 * Shows one message in a box of its own on an X display, using plain Xlib rather than FLTK.
 * ShowMessageOnOwnDisplay opens the connection named by DISPLAY, builds a MessageBox, runs it and
 * closes the connection once the box is gone. MessageBox wraps the text with FitLines and a
 * BoxFont, allocates its four shades and creates a fixed-size dialog window. It then serves that
 * window's events until Enter, Escape, space, the OK button or the close box answers it, or
 * os::MessagesGiveWay asks it to stop. A test hook, guarded by a mutex, is called once when the
 * box is first drawn.
 */
#include "platform/ui/fltk/OwnDisplayMessage.h"

#include "platform/os/Codepage.h"
#include "platform/os/MessageSink.h"
#include "platform/ui/TextMeasure.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <poll.h>
#include <vector>

namespace ui::fltk {
namespace {

// Layout in pixels: the margin around the text and the button, and the size of the single OK
// button.
constexpr int kMargin = 14;
constexpr int kButtonWidth = 75;
constexpr int kButtonHeight = 22;
// Colours as 0xRRGGBB, turned into pixels by Pixel and stored in the order listed here, which
// Shade indexes.
constexpr unsigned long kBackground = 0xC0C0C0;
constexpr unsigned long kLight = 0xFFFFFF;
constexpr unsigned long kShadow = 0x808080;
constexpr unsigned long kDark = 0x000000;
// How often, in milliseconds, an open box looks whether its thread's
// messages give way: a stop waits this long at most for the box to close.
constexpr int kGiveWayLook = 75;

// Guards g_hook. Run copies the hook under this lock and calls the copy outside it, so the lock is
// not held while a hook runs.
std::mutex g_hookLock;
std::function<void(const std::string&, unsigned long)> g_hook;

// Core fonts close to the dialog font first; "fixed" is built into every
// server.
const char* const kFontNames[] = {
    "-*-helvetica-medium-r-normal--12-*-*-*-*-*-iso10646-1",
    "-*-helvetica-medium-r-normal--12-*-*-*-*-*-iso8859-1",
    "-*-dejavu sans-medium-r-normal--12-*-*-*-*-*-iso10646-1",
    "-misc-fixed-medium-r-semicondensed--13-*-*-*-*-*-iso10646-1",
    "fixed",
};

// A line in the font's encoding: two-byte fonts take Unicode, one-byte fonts
// Latin-1; a character the font's encoding cannot hold shows as "?".
struct Glyphs {
    // Filled only for two-byte fonts; each entry is the high byte, then the low byte, of a code
    // point.
    std::vector<XChar2b> wide;
    // Filled only for one-byte fonts.
    std::string narrow;
};

// Loads the first font in kFontNames that the server has, and frees it on destruction. Copying is
// deleted so the font is freed only once.
class BoxFont {
public:
    explicit BoxFont(Display* display) : m_display(display) {
        for (const char* name : kFontNames)
            if ((m_font = XLoadQueryFont(display, name))) break;
        // A font whose first-byte range is not just zero is a matrix font, so it is encoded and
        // drawn with the 16-bit calls.
        if (m_font) m_wide = m_font->min_byte1 != 0 || m_font->max_byte1 != 0;
    }
    ~BoxFont() {
        if (m_font) XFreeFont(m_display, m_font);
    }
    BoxFont(const BoxFont&) = delete;
    BoxFont& operator=(const BoxFont&) = delete;

    bool ok() const { return m_font != nullptr; }
    Font id() const { return m_font->fid; }
    int ascent() const { return m_font->ascent; }
    int lineHeight() const { return m_font->ascent + m_font->descent; }

    Glyphs Encode(const std::string& text) const {
        Glyphs glyphs;
        for (const char c : text) {
            // Each byte is read as code page 1252 and mapped to Unicode, then put in the font's
            // encoding.
            const char32_t u = os::Cp1252ToUnicode(static_cast<unsigned char>(c));
            if (m_wide) {
                // A two-byte font holds only the Basic Multilingual Plane; for example, U+20AC
                // becomes the bytes 0x20 and 0xAC.
                const char32_t shown = u > 0xFFFF ? U'?' : u;
                glyphs.wide.push_back(XChar2b{static_cast<unsigned char>(shown >> 8),
                                              static_cast<unsigned char>(shown & 0xFF)});
            } else {
                // A one-byte font takes Latin-1, so a code point above 0xFF, such as 0x20AC, shows
                // as '?'.
                glyphs.narrow += static_cast<char>(u > 0xFF ? '?' : u);
            }
        }
        return glyphs;
    }
    // Measures after the same encoding that Draw uses, so measured and drawn widths agree.
    int Width(const std::string& text) const {
        const Glyphs g = Encode(text);
        return m_wide ? XTextWidth16(m_font, g.wide.data(), static_cast<int>(g.wide.size()))
                      : XTextWidth(m_font, g.narrow.data(), static_cast<int>(g.narrow.size()));
    }
    void Draw(Drawable window, GC gc, int x, int baseline, const std::string& text) const {
        const Glyphs g = Encode(text);
        if (m_wide)
            XDrawString16(m_display, window, gc, x, baseline, g.wide.data(),
                          static_cast<int>(g.wide.size()));
        else
            XDrawString(m_display, window, gc, x, baseline, g.narrow.data(),
                        static_cast<int>(g.narrow.size()));
    }

private:
    Display* m_display;
    XFontStruct* m_font = nullptr;
    bool m_wide = false;
};

// Each 8-bit channel times 257 fills 16 bits, so 0x80 becomes 0x8080 and 0xFF becomes 0xFFFF. If
// allocation fails, the whole value is compared: 0x808080 gets white, while 0x7FFFFF and 0x000000
// get black.
unsigned long Pixel(Display* display, unsigned long rgb) {
    XColor colour{};
    colour.red = static_cast<unsigned short>(((rgb >> 16) & 0xFF) * 257);
    colour.green = static_cast<unsigned short>(((rgb >> 8) & 0xFF) * 257);
    colour.blue = static_cast<unsigned short>((rgb & 0xFF) * 257);
    const int screen = DefaultScreen(display);
    if (XAllocColor(display, DefaultColormap(display, screen), &colour)) return colour.pixel;
    return rgb > 0x7F7F7F ? WhitePixel(display, screen) : BlackPixel(display, screen);
}

// One message with an OK button in its own top-level window. The constructor lays out and creates
// the window, Run maps and serves it, and the destructor frees the GC and window.
class MessageBox {
public:
    MessageBox(Display* display, const std::string& text) : m_display(display), m_font(display) {
        const int screen = DefaultScreen(display);
        const int screenWidth = DisplayWidth(display, screen);
        const int screenHeight = DisplayHeight(display, screen);
        if (m_font.ok()) {
            FontMetrics metrics;
            metrics.width = [this](const std::string& run) { return m_font.Width(run); };
            metrics.lineHeight = m_font.lineHeight();
            // The width of "x", at least 1, stands for an average character when wrapping.
            metrics.averageCharWidth = std::max(1, m_font.Width("x"));
            // Wraps at two thirds of the screen width, but never under 200 pixels; a 1920-pixel
            // screen wraps at 1280.
            m_lines = FitLines(text, std::max(200, screenWidth * 2 / 3), metrics);
            for (const std::string& line : m_lines)
                m_textWidth = std::max(m_textWidth, m_font.Width(line));
        }
        // At least 16 pixels tall, even when there are no lines.
        const int textHeight =
            std::max(16, static_cast<int>(m_lines.size()) * std::max(1, m_font.lineHeight()));
        // The width is the widest line plus 2, or the button if wider, plus a margin on each side.
        // A 300-pixel line gives 302 + 28 = 330, and the button sits at (330 - 75) / 2 = 127.
        m_width = std::max(m_textWidth + 2, kButtonWidth) + 2 * kMargin;
        m_buttonX = (m_width - kButtonWidth) / 2;
        // The button sits one margin below the text, and the window ends one margin below the
        // button.
        m_buttonY = kMargin + textHeight + kMargin;
        m_height = m_buttonY + kButtonHeight + kMargin;

        // Pushed in Shade order, so m_pixels[kDarkShade] holds the pixel for kDark.
        for (const unsigned long rgb : {kBackground, kLight, kShadow, kDark})
            m_pixels.push_back(Pixel(display, rgb));
        XSetWindowAttributes attributes{};
        attributes.background_pixel = m_pixels[0];
        attributes.event_mask =
            ExposureMask | KeyPressMask | ButtonPressMask | ButtonReleaseMask | StructureNotifyMask;
        // Centred on the screen, clamped at 0 so that a box larger than the screen starts at its
        // top-left corner.
        m_window = XCreateWindow(
            display, RootWindow(display, screen), std::max(0, (screenWidth - m_width) / 2),
            std::max(0, (screenHeight - m_height) / 2), m_width, m_height, 0, CopyFromParent,
            InputOutput, CopyFromParent, CWBackPixel | CWEventMask, &attributes);
        m_gc = XCreateGC(display, m_window, 0, nullptr);
        if (m_font.ok()) XSetFont(display, m_gc, m_font.id());

        // A fixed-size dialog that takes the keyboard, with a close box.
        XSizeHints* size = XAllocSizeHints();
        if (size) {
            // Equal minimum and maximum sizes ask the window manager not to let the box be
            // resized.
            size->flags = PPosition | PMinSize | PMaxSize;
            size->min_width = size->max_width = m_width;
            size->min_height = size->max_height = m_height;
            XSetWMNormalHints(display, m_window, size);
            XFree(size);
        }
        XWMHints* hints = XAllocWMHints();
        if (hints) {
            // Lets the window manager give the box keyboard focus, so key presses reach Run.
            hints->flags = InputHint;
            hints->input = True;
            XSetWMHints(display, m_window, hints);
            XFree(hints);
        }
        XClassHint* hint = XAllocClassHint();
        if (hint) {
            char name[] = "corvesta-message";
            char className[] = "Corvesta";
            hint->res_name = name;
            hint->res_class = className;
            XSetClassHint(display, m_window, hint);
            XFree(hint);
        }
        // With WM_DELETE_WINDOW registered, the close box sends a ClientMessage, which Run takes
        // as an answer.
        m_protocols = XInternAtom(display, "WM_PROTOCOLS", False);
        m_deleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
        XSetWMProtocols(display, m_window, &m_deleteWindow, 1);
        // Marks the window as a dialog for window managers that read the extended hints.
        const Atom type = XInternAtom(display, "_NET_WM_WINDOW_TYPE", False);
        Atom dialog = XInternAtom(display, "_NET_WM_WINDOW_TYPE_DIALOG", False);
        XChangeProperty(display, m_window, type, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&dialog), 1);
        XStoreName(display, m_window, "");
    }

    ~MessageBox() {
        // The GC and window are freed, and the requests flushed, while the connection is still
        // open; the caller closes it afterwards.
        XFreeGC(m_display, m_gc);
        XDestroyWindow(m_display, m_window);
        XFlush(m_display);
    }
    MessageBox(const MessageBox&) = delete;
    MessageBox& operator=(const MessageBox&) = delete;

    // Shows the box and serves it until it is answered or the thread's
    // messages give way. A box that gives way before it was first drawn
    // showed its line to no one: the line is noted instead.
    void Run(const std::string& text) {
        // Mapped on top; nothing is drawn until the first Expose arrives.
        XMapRaised(m_display, m_window);
        bool answered = false, shown = false;
        while (!answered) {
            // Checked on every pass, including after each poll, so a stop waits about kGiveWayLook
            // milliseconds plus the handling of one event.
            if (os::MessagesGiveWay()) {
                if (!shown) os::NoteMessage(text);
                return;
            }
            // Sends what is queued and reads what has arrived, never waiting.
            if (XPending(m_display) == 0) {
                // Waits up to kGiveWayLook milliseconds for data on the connection's socket.
                // Either way, the loop goes round to check give-way and XPending again.
                pollfd ready{ConnectionNumber(m_display), POLLIN, 0};
                ::poll(&ready, 1, kGiveWayLook);
                continue;
            }
            XEvent event{};
            XNextEvent(m_display, &event);
            switch (event.type) {
            case Expose:
                // Only the last Expose of a series redraws, since Draw clears and repaints the
                // whole window.
                if (event.xexpose.count != 0) break;
                Draw();
                // The hook fires once, after the first full draw, with the text and the window id.
                if (!shown) {
                    shown = true;
                    std::function<void(const std::string&, unsigned long)> hook;
                    {
                        std::lock_guard guard(g_hookLock);
                        hook = g_hook;
                    }
                    if (hook) hook(text, m_window);
                }
                break;
            case KeyPress: {
                // Index 0 gives the unshifted keysym, so modifiers do not change which keys
                // answer.
                const KeySym key = XLookupKeysym(&event.xkey, 0);
                answered =
                    key == XK_Return || key == XK_KP_Enter || key == XK_Escape || key == XK_space;
                break;
            }
            case ButtonPress:
                // A press counts only when it lands on the button; the button is redrawn sunk.
                if (event.xbutton.button == Button1 && OnButton(event.xbutton.x, event.xbutton.y)) {
                    m_pressed = true;
                    Draw();
                }
                break;
            case ButtonRelease:
                // A release answers only while the pointer is still over the button, so dragging
                // off cancels. The button is redrawn raised either way.
                if (event.xbutton.button == Button1 && m_pressed) {
                    m_pressed = false;
                    answered = OnButton(event.xbutton.x, event.xbutton.y);
                    Draw();
                }
                break;
            case ClientMessage:
                // Only the delete-window protocol answers; other client messages leave the loop
                // running.
                answered = event.xclient.message_type == m_protocols &&
                           static_cast<Atom>(event.xclient.data.l[0]) == m_deleteWindow;
                break;
            default:
                break;
            }
        }
    }

private:
    // Half-open ranges: x counts from m_buttonX up to m_buttonX + 74.
    bool OnButton(int x, int y) const {
        return x >= m_buttonX && x < m_buttonX + kButtonWidth && y >= m_buttonY &&
               y < m_buttonY + kButtonHeight;
    }

    // The enum values index m_pixels, so their order must match the allocation order in the
    // constructor.
    enum Shade { kBackgroundShade, kLightShade, kShadowShade, kDarkShade };
    void Colour(Shade shade) { XSetForeground(m_display, m_gc, m_pixels[shade]); }
    void Line(Shade shade, int x1, int y1, int x2, int y2) {
        Colour(shade);
        XDrawLine(m_display, m_window, m_gc, x1, y1, x2, y2);
    }

    void Draw() {
        XClearWindow(m_display, m_window);
        if (m_font.ok()) {
            Colour(kDarkShade);
            // The first baseline is one ascent below the top margin, and each later line is one
            // line height lower.
            int baseline = kMargin + m_font.ascent();
            for (const std::string& line : m_lines) {
                m_font.Draw(m_window, m_gc, kMargin, baseline, line);
                baseline += m_font.lineHeight();
            }
        }
        // The button: raised, sunk while pressed, with its caption centred.
        const int l = m_buttonX, t = m_buttonY;
        // r and b are the last pixels inside the button, for example l + 74 and t + 21.
        const int r = l + kButtonWidth - 1, b = t + kButtonHeight - 1;
        // While pressed, light and shadow swap so the inner bevel looks sunk.
        const Shade lit = m_pressed ? kShadowShade : kLightShade;
        const Shade dim = m_pressed ? kLightShade : kShadowShade;
        // The dark outline comes first, then the bevel one pixel inside it.
        Line(kDarkShade, l, t, r, t);
        Line(kDarkShade, l, t, l, b);
        Line(kDarkShade, r, t, r, b);
        Line(kDarkShade, l, b, r, b);
        Line(lit, l + 1, t + 1, r - 1, t + 1);
        Line(lit, l + 1, t + 1, l + 1, b - 1);
        Line(dim, r - 1, t + 1, r - 1, b - 1);
        Line(dim, l + 1, b - 1, r - 1, b - 1);
        if (m_font.ok()) {
            Colour(kDarkShade);
            const int shift = m_pressed ? 1 : 0;
            // The caption is centred in the button and moved one pixel right and down while
            // pressed.
            const int x = l + (kButtonWidth - m_font.Width("OK")) / 2 + shift;
            const int baseline =
                t + (kButtonHeight - m_font.lineHeight()) / 2 + m_font.ascent() + shift;
            m_font.Draw(m_window, m_gc, x, baseline, "OK");
        }
        XFlush(m_display);
    }

    Display* m_display;
    BoxFont m_font;
    std::vector<std::string> m_lines;
    int m_textWidth = 0;
    int m_width = 0, m_height = 0;
    int m_buttonX = 0, m_buttonY = 0;
    bool m_pressed = false;
    std::vector<unsigned long> m_pixels; // by Shade
    Window m_window = 0;
    GC m_gc = nullptr;
    Atom m_protocols = 0, m_deleteWindow = 0;
};

} // namespace

// Returns false, showing no box, when DISPLAY is unset or empty or cannot be opened. Otherwise it
// returns true once the box is answered or gives way. The inner scope frees the box before
// XCloseDisplay.
bool ShowMessageOnOwnDisplay(const std::string& text) {
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) return false;
    // Xlib thread support is set up before this connection is opened, since boxes may run on
    // several threads.
    InitXlibThreads();
    Display* display = XOpenDisplay(name);
    if (!display) return false;
    {
        MessageBox box(display, text);
        box.Run(text);
    }
    XCloseDisplay(display);
    return true;
}

// call_once makes XInitThreads run only once in the process, however many threads call this.
void InitXlibThreads() {
    static std::once_flag once;
    std::call_once(once, [] { XInitThreads(); });
}

namespace test {
// Replaces the hook under the lock; an empty function turns it off, since Run calls the hook only
// when it is set.
void SetOwnDisplayHook(std::function<void(const std::string& text, unsigned long window)> hook) {
    std::lock_guard guard(g_hookLock);
    g_hook = std::move(hook);
}
} // namespace test

} // namespace ui::fltk
