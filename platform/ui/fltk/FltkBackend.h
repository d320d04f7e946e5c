#pragma once
// Real windows through FLTK 1.3: each control of the model becomes a widget at
// its absolute place, text is measured with the dialog font, and the modal
// loop keeps pumping the host thread's event loop so the plug-in's server
// goes on serving while a dialog is open. Enter presses the default button,
// Escape the cancel button, the close box ends the loop with no event, and the
// default button has the focus when the window opens. A form's OnPaint runs
// after each paint of its window, and a canvas draws on the window itself.
//
// While it is the backend in use it is also the system's message sink
// (platform/os/MessageSink.h): a message on the thread that made it the one in
// use (the host's) is its plain message box; on any other thread a box on a
// display connection of that thread's own (OwnDisplayMessage.h).
//
// The display is opened when first needed; an open that failed is tried
// again, at most once a second. Without one (no DISPLAY, or it cannot be
// reached) a form cannot be made (CreateError), the plain message box and the
// system's messages write to standard error, folder choice answers "not
// confirmed" and text is measured with the fixed table.
//
// Thread: the host's thread only, but for the message sink (any thread).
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

    // Opens the display and keeps it; false when there is none. A failed
    // open is tried again on a later call, at most once a second.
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
