#pragma once
// Where the system's plain messages go (the debug log's alert mode, the crash
// and out-of-memory notices, and the window backends' messages where no
// window can show them): by default a line on stderr (UTF-8). Tests install a
// sink of their own to see what was shown.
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
