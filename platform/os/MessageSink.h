#pragma once
// Where the system's plain messages go (the debug log's alert mode, the crash
// and out-of-memory notices). The UI layer's real windows install a sink that
// shows a box where a display exists; without one, a message is a line on
// stderr (UTF-8). Tests install a sink of their own to see what was shown.
// May be called from any thread; the sink itself must be safe for that.
//
// A thread's messages may give way: once a condition the thread names holds,
// they never wait on a person. ShowMessage then notes them instead, and a
// sink that shows a box asks MessagesGiveWay while the box is open and closes
// it once the answer turns true.
#include <atomic>
#include <functional>
#include <string>

namespace os {

using MessageSink = std::function<void(const std::string& text)>; // text is Windows-1252

// Installs a sink; an empty function restores the default. Answers the previous one.
MessageSink SetMessageSink(MessageSink sink);

// Shows a message and returns when it has been dismissed (headless: at once),
// or when the calling thread's messages give way. On a thread whose messages
// give way already, notes it instead.
void ShowMessage(const std::string& text);

// A message its thread must not wait for goes to the note sink instead: by
// default stderr, as PrintMessage writes it, whether a display exists or not.
// Tests install the same sink for both to see every message. Answers the
// previous note sink; an empty function restores the default.
MessageSink SetNoteSink(MessageSink sink);
void NoteMessage(const std::string& text);

// Calling thread. Its messages give way once `*condition` holds; null: they
// wait for their person as usual. The condition must outlive the thread's use
// of it (a server's stopping flag: the server joins its connection threads
// before it goes).
void MessagesGiveWayWhen(const std::atomic<bool>* condition);
// Calling thread. Its messages give way from now on: a thread that must go
// on whatever a person does (the listener).
void MessagesAlwaysGiveWay();
// Calling thread. Whether its messages give way now.
bool MessagesGiveWay();

// The default sink: the message and a line end on stderr, in UTF-8, each CR
// in it shown as "¶" (U+00B6), as a calculation writes it, an LF left a line
// break.
void PrintMessage(const std::string& text);

} // namespace os
