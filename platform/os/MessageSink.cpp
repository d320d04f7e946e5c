#include "platform/os/MessageSink.h"

#include "platform/os/Codepage.h"

#include <cstdio>
#include <mutex>

namespace os {
namespace {
std::mutex g_mutex;
MessageSink g_sink;
MessageSink g_noteSink;

const std::atomic<bool> g_always{true};
// What this thread's messages give way to, if anything. Initial-exec, as
// all of a plug-in's thread-local data must fit the loader's static block.
__attribute__((tls_model("initial-exec"))) thread_local const std::atomic<bool>* t_giveWay =
    nullptr;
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
    Deliver(MessagesGiveWay() ? g_noteSink : g_sink, text);
}

MessageSink SetNoteSink(MessageSink sink) {
    return Swap(g_noteSink, std::move(sink));
}

void NoteMessage(const std::string& text) {
    Deliver(g_noteSink, text);
}

void MessagesGiveWayWhen(const std::atomic<bool>* condition) {
    t_giveWay = condition;
}

void MessagesAlwaysGiveWay() {
    t_giveWay = &g_always;
}

bool MessagesGiveWay() {
    const std::atomic<bool>* condition = t_giveWay;
    return condition && condition->load(std::memory_order_relaxed);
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
