#pragma once
// A backend shows forms of the control model (Controls.h) to a person or to a
// script, measures text, and runs the plain message box and folder choice.
// Two exist: real windows (FltkBackend.h, its own library) and the headless
// driver (Headless.h), which is the default.
//
// Thread: the host's thread only.
#include <cstdint>
#include <memory>
#include <string>

namespace ui {

class Form;
class Control;

struct TextExtent {
    int width = 0;
    int height = 0;
};

// Drawing straight onto a form while it shows, over its controls, in the
// form's client coordinates. What is drawn stays until the form is next
// painted.
class Canvas {
public:
    virtual ~Canvas() = default;
    // The colour (0xRRGGBB) of lines and text drawn from now on, and the
    // width of lines in pixels.
    virtual void SetPen(uint32_t rgb, int width) = 0;
    // The outline of the rectangle from (left, top) to (right, bottom), the
    // right and bottom edges excluded; nothing inside is painted.
    virtual void FrameRect(int left, int top, int right, int bottom) = 0;
    // A line of text whose top left corner is at (x, y), on no background.
    virtual void TextOut(int x, int y, const std::string& text) = 0;
};

class Backend {
public:
    // A backend going away while in use leaves the headless one in use.
    virtual ~Backend();

    // A form is being made; throws CreateError when no window can be made.
    virtual void FormCreated(Form& form) = 0;
    // The form's modal loop: show it, serve until `form.ModalResult()` is not
    // 0, hide it. The host thread's event loop keeps being pumped.
    virtual void RunModal(Form& form) = 0;
    // The form is going away; drop what mirrors it.
    virtual void FormDestroyed(Form& form) = 0;

    // The extent of `text` in the dialog font: lines at CR LF, CR or LF, tabs
    // expanded; with a non-zero `wrapWidth`, words wrap (see WrapText).
    virtual TextExtent MeasureText(const std::string& text, int wrapWidth) = 0;

    // A message with one OK button; returns when dismissed.
    virtual void PlainMessage(const std::string& text) = 0;

    // Lets the user pick a folder, starting at the native folder `start`;
    // true with the chosen native folder when confirmed.
    virtual bool ChooseFolder(const std::string& start, std::string& chosen) = 0;

    // A canvas on `form` while its window shows; null when there is nothing
    // to draw on (the form is not shown, or the backend never draws).
    virtual std::unique_ptr<Canvas> OpenCanvas(Form& form) = 0;

    // The backend becomes the one in use, or stops being it (SetBackend).
    virtual void Attached() {}
    virtual void Detached() {}
};

// The backend in use. Setting null restores the headless one.
void SetBackend(Backend* backend);
Backend& CurrentBackend();

} // namespace ui
