#pragma once
// Where the system's message boxes go when there is no window to show them in:
// by default a line on stderr (UTF-8), each CR in it shown as "¶" (U+00B6),
// as a calculation writes it, and an LF left a line break. Tests, and later
// the UI layer, replace it.
// May be called from any thread; the sink itself must be safe for that.
#include <functional>
#include <string>

namespace os {

using MessageSink = std::function<void(const std::string& text)>; // text is Windows-1252

// Installs a sink; an empty function restores the default. Answers the previous one.
MessageSink SetMessageSink(MessageSink sink);

// Shows a message and returns when it has been dismissed (headless: at once).
void ShowMessage(const std::string& text);

} // namespace os
