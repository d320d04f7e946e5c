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

namespace {
MessageSink Swap(MessageSink& slot, MessageSink sink) {
    std::lock_guard lock(g_mutex);
    std::swap(slot, sink);
    return sink;
}

// The text to the sink in `slot`, else to stderr.
void Deliver(const MessageSink& slot, const std::string& text) {
    MessageSink sink;
    {
        std::lock_guard lock(g_mutex);
        sink = slot;
    }
    if (sink)
        sink(text);
    else
        PrintMessage(text);
}
} // namespace

MessageSink SetMessageSink(MessageSink sink) {
    return Swap(g_sink, std::move(sink));
}

void ShowMessage(const std::string& text) {
    Deliver(g_sink, text);
}

MessageSink SetNoteSink(MessageSink sink) {
    return Swap(g_noteSink, std::move(sink));
}

void NoteMessage(const std::string& text) {
    Deliver(g_noteSink, text);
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
