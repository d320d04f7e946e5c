#pragma once
// Where the platform layers write their diagnostic lines. The layers never
// reach up for the system's debug log; the debug log installs itself here
// instead, so a layer used on its own (in a test) logs nowhere.
// Any thread may log or install; the sink must be safe to call from any thread.
#include <string>

namespace os {

using LogSink = void (*)(const std::string& text); // text is Windows-1252

// Installs a sink; nullptr discards lines. Answers the previous one.
LogSink SetLogSink(LogSink sink);

// Writes one diagnostic line through the installed sink. Never fails towards
// the caller.
void Log(const std::string& text);

} // namespace os
