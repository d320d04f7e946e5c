#pragma once
// A plain message box on a display connection of its own, for threads other
// than the one the toolkit serves: the toolkit is not thread-safe, and the
// toolkit's thread (the host's) may be busy or inside a modal dialog. The box
// runs its own event loop on the calling thread, so it blocks only that
// thread, and it does not depend on the host's thread pumping anything.
//
// It looks like the toolkit's plain message (the text from the top left, an
// OK button centred below) but draws with the server's core fonts, since the
// client-side font library keeps process-wide state the toolkit's thread
// uses unlocked.
//
// Thread: any; several boxes may be open at once, one a thread.
#include <functional>
#include <string>

namespace ui::fltk {

// Shows `text` (Windows-1252; lines at CR LF, CR or LF, long lines wrapped)
// with an OK button and returns once OK is clicked, Enter, Space or Escape is
// pressed, or the close box is used; or, unanswered, within a tenth of a
// second of the calling thread's messages giving way
// (os::MessagesGiveWayWhen), when the box closes itself; if it was not drawn
// yet by then, its text is noted (os::NoteMessage). False, at once,
// when no display can be opened (DISPLAY unset or unreachable): nothing was
// shown.
bool ShowMessageOnOwnDisplay(const std::string& text);

// Makes the X library safe for threads that each use a connection of their
// own; once per process, before this code opens any display (a no-op where
// the library already made itself thread-safe).
void InitXlibThreads();

namespace test {
// Called on the box's thread when it is first drawn, with its text and its X
// window id (tests answer it through their own connection).
void SetOwnDisplayHook(std::function<void(const std::string& text, unsigned long window)> hook);
} // namespace test

} // namespace ui::fltk
