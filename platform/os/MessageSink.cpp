#include "platform/os/MessageSink.h"

#include "platform/os/Codepage.h"

#include <cstdio>
#include <mutex>

namespace os {
namespace {
std::mutex g_mutex;
MessageSink g_sink;
} // namespace

MessageSink SetMessageSink(MessageSink sink) {
    std::lock_guard lock(g_mutex);
    std::swap(g_sink, sink);
    return sink;
}

void ShowMessage(const std::string& text) {
    MessageSink sink;
    {
        std::lock_guard lock(g_mutex);
        sink = g_sink;
    }
    if (sink) {
        sink(text);
        return;
    }
    PrintMessage(text);
}

void PrintMessage(const std::string& text) {
    const std::string line = Cp1252ToUtf8(text) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}

} // namespace os
