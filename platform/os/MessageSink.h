#pragma once
// Where the system's plain messages go (the debug log's alert mode, the crash
// and out-of-memory notices). The UI layer's real windows install a sink that
// shows a box where a display exists; without one, a message is a line on
// stderr (UTF-8). Tests install a sink of their own to see what was shown.
// May be called from any thread; the sink itself must be safe for that.
#include <functional>
#include <string>

namespace os {

using MessageSink = std::function<void(const std::string& text)>; // text is Windows-1252

// Installs a sink; an empty function restores the default. Answers the previous one.
MessageSink SetMessageSink(MessageSink sink);

// Shows a message and returns when it has been dismissed (headless: at once).
void ShowMessage(const std::string& text);

// A message its thread must not wait for goes to the note sink instead: by
// default stderr, as PrintMessage writes it, whether a display exists or not.
// Tests install the same sink for both to see every message. Answers the
// previous note sink; an empty function restores the default.
MessageSink SetNoteSink(MessageSink sink);
void NoteMessage(const std::string& text);

// The default sink: the message and a line end on stderr, in UTF-8, each CR
// in it shown as "¶" (U+00B6), as a calculation writes it, an LF left a line
// break.
void PrintMessage(const std::string& text);

} // namespace os
