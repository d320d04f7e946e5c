#pragma once
// A backend shows forms of the control model (Controls.h) to a person or to a
// script, measures text, and runs the plain message box and folder choice.
// Two exist: real windows (FltkBackend.h, its own library) and the headless
// driver (Headless.h), which is the default.
//
// Thread: the host's thread only.
#include <string>

namespace ui {

class Form;
class Control;

struct TextExtent {
    int width = 0;
    int height = 0;
};

class Backend {
public:
    virtual ~Backend() = default;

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
};

// The backend in use. Setting null restores the headless one.
void SetBackend(Backend* backend);
Backend& CurrentBackend();

} // namespace ui
