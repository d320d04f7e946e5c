#pragma once
// The services the dialogs call besides their own windows.
//
// Thread: the host's thread, except OpenLink (any thread).
#include "platform/ui/Backend.h"
#include "platform/ui/Controls.h"

#include <functional>
#include <string>
#include <vector>

namespace ui {

// The text extent in the dialog font of the backend in use.
TextExtent MeasureText(const std::string& text, int wrapWidth);

// The plain message box: one OK button. A backend without a display writes the
// message to the message sink (standard error).
void ShowPlainMessage(const std::string& text);

// The folder choice, on native paths. False when not confirmed.
bool ChooseFolder(const std::string& start, std::string& chosen);

// A canvas on the form while it shows; null when there is nothing to draw on.
std::unique_ptr<Canvas> OpenCanvas(Form& form);

// The window new dialogs stand over: the innermost form in a modal loop, or
// null (the host has no window of its own here).
Form* ActiveWindow();

// Opens an http, https or mailto address with `xdg-open`, started with an
// argument vector (never through a shell) and not waited for. Any other
// target (a file, a program, a blank) is refused. Answers whether a program
// was started.
bool OpenLink(const std::string& target);
// Whether OpenLink accepts the target.
bool IsOpenableLink(const std::string& target);

// Embedded bitmaps by resource name (case-insensitive).
void RegisterBitmap(const std::string& name, const Bitmap& bitmap);
bool LoadBitmap(const std::string& name, Bitmap& bitmap);

namespace test {
// Replaces the program start of OpenLink; the function gets the argument vector.
void SetLinkLauncher(std::function<bool(const std::vector<std::string>& argv)> launcher);
} // namespace test

} // namespace ui
