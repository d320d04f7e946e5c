#include "platform/os/MessageSink.h"

#include "platform/os/Codepage.h"

#include <cstdio>
#include <mutex>

namespace os {
namespace {
std::mutex g_mutex;
MessageSink g_sink;
MessageSink g_noteSink;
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

MessageSink SetNoteSink(MessageSink sink) {
    std::lock_guard lock(g_mutex);
    std::swap(g_noteSink, sink);
    return sink;
}

void NoteMessage(const std::string& text) {
    MessageSink sink;
    {
        std::lock_guard lock(g_mutex);
        sink = g_noteSink;
    }
    if (sink) {
        sink(text);
        return;
    }
    PrintMessage(text);
}

void PrintMessage(const std::string& text) {
    // A terminal takes a CR, the system's line end, for a return to the
    // line's start, and the next line would write over this one: it shows as
    // the pilcrow that stands for it in a calculation.
    std::string line;
    for (const char c : Cp1252ToUtf8(text)) {
        if (c == '\r')
            line += "\xC2\xB6";
        else
            line += c;
    }
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
}

} // namespace os
