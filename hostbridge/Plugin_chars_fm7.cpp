/*
 * Adapts this host's call-block handle services and its text objects to core's text conversions.
 * Each handle entry point wraps the handle in an Fm7Handle and passes it, with a conversion chosen
 * afresh for that call, to the core routine of the same name. TextToStringList splits a text
 * object at CR through one buffer reused across lines, and StringListToText joins lines back with
 * CR. A countdown set by FailTextLineAllocation can make one line-buffer allocation fail on
 * purpose.
 */
#include "hostbridge/Plugin_chars_fm7.h"

#include "hostbridge/Plugin_globals.h"
#include "hostbridge/Plugin_prefs.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

namespace {

// Counts down the line-buffer allocations still to succeed. It fires once: after the failing
// allocation it is 0 again, so later allocations go through.
int g_failLineAllocationAt = 0; // 0: never

// Conversion is on while the preferences exist and do not switch it off; asked
// afresh for every byte, since the configuration dialog may change it.
bool ConversionOn() {
    return PluginPrefs && !PluginPrefs->DisableCharConv;
}

CharConversion Conversion() {
    return ConversionOn() ? CharConversion::ForType(0) : CharConversion();
}

// A handle of this host's call block. Without a block (or its services)
// nothing is read and every resize fails.
class Fm7Handle : public HostTextHandle {
public:
    explicit Fm7Handle(FMX_Handle handle) : m_block(FMPCallBlock), m_handle(handle) {}
    // Without getHandleSize the handle counts as unusable, so Size answers 0 even when lock and
    // unlock are available.
    bool usable() const { return m_block && m_handle && m_block->getHandleSize; }
    void Lock() override {
        if (m_block && m_block->lockHandle) m_block->lockHandle(m_handle);
    }
    void Unlock() override {
        if (m_block && m_block->unlockHandle) m_block->unlockHandle(m_handle);
    }
    int64_t Size() override { return usable() ? m_block->getHandleSize(m_handle) : 0; }
    unsigned char* Bytes() override {
        return m_handle ? reinterpret_cast<unsigned char*>(*m_handle) : nullptr;
    }
    bool Resize(int64_t size) override {
        // Success is judged by memoryError after sizing, so a block without memoryError refuses
        // every resize even when setHandleSize exists.
        if (!m_block || !m_handle || !m_block->setHandleSize || !m_block->memoryError) return false;
        m_block->setHandleSize(m_handle, size);
        return m_block->memoryError() == 0;
    }

private:
    FMX_ExternCallStruct* m_block;
    FMX_Handle m_handle;
};

} // namespace

void HostTextToStringList(FMX_Handle handle, StringList& list) {
    Fm7Handle host(handle);
    // An unusable handle empties the list without calling core, so the caller never sees stale
    // lines.
    if (!host.usable()) {
        list.clear();
        return;
    }
    ::HostTextToStringList(host, list, Conversion());
}

bool StringToHostText(FMX_Handle handle, const std::string& text) {
    Fm7Handle host(handle);
    return ::StringToHostText(host, text, Conversion());
}

bool StringListToHostText(FMX_Handle handle, const StringList& list) {
    Fm7Handle host(handle);
    return ::StringListToHostText(host, list, Conversion());
}

bool TextToStringList(const fmx::Text& text, StringList& list) {
    fmx::Text copy;
    copy.SetText(text);
    list.clear();
    fmx::Text cr;
    cr.Assign("\r", kFMX_EncodingNative);

    // One buffer, grown only when a line needs more room.
    std::unique_ptr<char[]> buffer;
    uint64_t capacity = 0;
    auto readLine = [&](uint32_t chars, std::string& line) -> bool {
        // The sum is widened before adding 1 so that a count near the 32-bit limit cannot wrap.
        // Example: lines of 10 and then 5 chars need 11 and then 6 bytes, so the 11-byte buffer
        // from the first line serves the second.
        if (chars + uint64_t(1) > capacity) {
            if (g_failLineAllocationAt > 0 && --g_failLineAllocationAt == 0) return false;
            buffer.reset(new (std::nothrow) char[chars + uint64_t(1)]);
            capacity = buffer ? chars + uint64_t(1) : 0;
            if (!buffer) return false;
        }
        copy.GetBytes(buffer.get(), capacity, 0, chars, kFMX_EncodingISO8859_1);
        line.assign(buffer.get());
        return true;
    };

    while (copy.GetSize() > 0) {
        const uint32_t at = copy.Find(cr, 0);
        std::string line;
        // With no CR left, the remainder is the last line and the loop ends. A text ending in CR
        // therefore adds no empty last line: "a\r" gives just "a".
        if (at == kFMX_NotFound) {
            // A dropped line could be an access rule: the call fails instead.
            if (!readLine(copy.GetSize(), line)) return false;
            list.push_back(line);
            break;
        }
        // A CR at position 0 is an empty line, pushed without reading. Example: "a\r\rb" finds CR
        // at 1 ("a", then 2 chars deleted), at 0 (""), then none ("b").
        if (at > 0 && !readLine(at, line)) return false;
        list.push_back(line);
        copy.DeleteText(0, at + 1);
    }
    return true;
}

void StringListToText(const StringList& list, fmx::Text& text) {
    fmx::Text cr;
    cr.Assign("\r", kFMX_EncodingNative);
    fmx::Text scratch;
    for (size_t i = 0; i < list.size(); ++i) {
        scratch.AssignWithLength(list[i], kFMX_EncodingNative);
        text.AppendText(scratch);
        // CR goes only between lines, and `text` is appended to, not cleared; an empty list leaves
        // it unchanged.
        if (i + 1 < list.size()) text.AppendText(cr);
    }
}

void FailTextLineAllocation(int n) {
    // Any n of 0 or below turns the hook off.
    g_failLineAllocationAt = n;
}
