/*
 * Wraps an older-host handle as a HostTextHandle and passes it, with a conversion chosen from the
 * current preferences, to core's text routines. The conversion is built anew for each text, so a
 * change of type or of the disable flag applies to the next text.
 */
#include "legacy/Plugin_chars5.h"

#include "legacy/Plugin_prefs5.h"
#include "platform/fmx/HostServices5.h"

namespace {

// A handle of the older host, reached through the stored services.
class Fm5Handle : public HostTextHandle {
public:
    explicit Fm5Handle(FMX5_Handle handle) : m_handle(handle) {}
    void Lock() override { fmx5::LockHandle(m_handle); }
    void Unlock() override { fmx5::UnlockHandle(m_handle); }
    int64_t Size() override { return fmx5::GetHandleSize(m_handle); }
    // Reads the data's address through the handle on every call instead of keeping it.
    unsigned char* Bytes() override { return reinterpret_cast<unsigned char*>(*m_handle); }
    bool Resize(int64_t size) override {
        // Success is judged by the host's memory-error report after the call, since the resize
        // itself answers nothing.
        fmx5::SetHandleSize(m_handle, static_cast<int32_t>(size));
        return !fmx5::MemoryFailed();
    }

private:
    FMX5_Handle m_handle;
};

CharConversion ConversionFor(bool raw) {
    // A raw text gets the default-constructed conversion, which copies bytes unchanged.
    return raw ? CharConversion() : CurrentCharConversion();
}

} // namespace

CharConversion CurrentCharConversion() {
    // Without preferences the default conversion applies, so texts pass unchanged.
    if (!PluginPrefs) return CharConversion();
    return CharConversion::ForType(PluginPrefs->CharConvType, PluginPrefs->DisableCharConv);
}

unsigned char HostCharToAnsi(unsigned char c) {
    return CurrentCharConversion().ToAnsi(c);
}
unsigned char AnsiCharToHost(unsigned char c) {
    return CurrentCharConversion().ToHost(c);
}

bool HostTextToStringList(FMX5_Handle handle, StringList& list, bool raw) {
    // A null handle still empties the list, so the caller never keeps stale lines, and reports no
    // high byte.
    if (!handle) {
        list.clear();
        return false;
    }
    Fm5Handle host(handle);
    return ::HostTextToStringList(host, list, ConversionFor(raw));
}

bool StringToHostText(FMX5_Handle handle, const std::string& text, bool raw) {
    if (!handle) return false;
    Fm5Handle host(handle);
    return ::StringToHostText(host, text, ConversionFor(raw));
}

bool StringListToHostText(FMX5_Handle handle, const StringList& list, bool raw) {
    if (!handle) return false;
    Fm5Handle host(handle);
    return ::StringListToHostText(host, list, ConversionFor(raw));
}
