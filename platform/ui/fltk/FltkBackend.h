#pragma once
// Real windows through FLTK 1.3: each control of the model becomes a widget at
// its absolute place, text is measured with the dialog font, and the modal
// loop keeps pumping the host thread's event loop so the plug-in's server
// goes on serving while a dialog is open. Enter presses the default button,
// Escape the cancel button, the close box ends the loop with no event, and the
// default button has the focus when the window opens.
//
// The display is opened only when the first form is made. Without one (no
// DISPLAY, or it cannot be reached) a form cannot be made (CreateError), the
// plain message box writes to the message sink (standard error), folder
// choice answers "not confirmed" and text is measured with the fixed table.
//
// Thread: the host's thread only.
#include "platform/ui/Backend.h"

#include <functional>

class Fl_Window;

namespace ui {

class Form;

class FltkBackend : public Backend {
public:
    void FormCreated(Form& form) override;
    void RunModal(Form& form) override;
    void FormDestroyed(Form& form) override;
    TextExtent MeasureText(const std::string& text, int wrapWidth) override;
    void PlainMessage(const std::string& text) override;
    bool ChooseFolder(const std::string& start, std::string& chosen) override;
    std::unique_ptr<Canvas> OpenCanvas(Form& form) override;
    void Attached() override;
    void Detached() override;

    // Opens the display once; false when there is none.
    static bool DisplayAvailable();
};

FltkBackend& TheFltkBackend();

namespace fltk {
// The window showing `form`, or null when it is not in its modal loop.
Fl_Window* WindowOf(Form& form);
namespace test {
// Called on every pass of a modal loop once the window is shown (tests drive
// the window from there).
void SetModalHook(std::function<void(Form&)> hook);
} // namespace test
} // namespace fltk

} // namespace ui
