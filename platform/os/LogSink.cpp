/*
 * Keeps one sink function pointer in an atomic; Log calls whatever is installed at that moment.
 */
#include "platform/os/LogSink.h"

#include <atomic>

namespace os {
namespace {
std::atomic<LogSink> g_sink{nullptr};
} // namespace

LogSink SetLogSink(LogSink sink) {
    return g_sink.exchange(sink);
}

void Log(const std::string& text) {
    if (LogSink sink = g_sink.load()) sink(text);
}

} // namespace os
