#pragma once
// CorvestaFM5's host texts: the older host's memory handles, in the
// Macintosh set the preferences name, moved to and from the plug-in's
// Windows-1252 strings. The algorithms and tables are core's
// (core/HostChars.h); this unit supplies the handles through the stored
// call block's services (platform/fmx/HostServices5.h) and the conversion
// the preferences choose, asked afresh for every text since Version and the
// configuration dialog change it.
//
// Thread: the host's thread, inside a plug-in message.
#include "core/HostChars.h"
#include "platform/fmx/CallBlock5.h"
#include "platform/fmx/HostServices5.h"

// A handle of the older host as the shared text algorithms take it, reached
// through the stored call block's handle services.
class Fm5TextHandle : public HostTextHandle {
public:
    explicit Fm5TextHandle(FMX5_Handle handle) : m_handle(handle) {}
    void Lock() override { fmx5::LockHandle(m_handle); }
    void Unlock() override { fmx5::UnlockHandle(m_handle); }
    int64_t Size() override { return fmx5::GetHandleSize(m_handle); }
    unsigned char* Bytes() override { return reinterpret_cast<unsigned char*>(*m_handle); }
    bool Resize(int64_t size) override {
        fmx5::SetHandleSize(m_handle, static_cast<int32_t>(size));
        return !fmx5::MemoryFailed();
    }

private:
    FMX5_Handle m_handle;
};

// The conversion of the preferences: none while they are missing or disable
// it, else the pair of their type (a type naming no pair converts nothing).
CharConversion CurrentCharConversion();
