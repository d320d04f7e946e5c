#pragma once
// One loaded plug-in and the messages the host sends it. Every message goes
// through the host's one call block (fmxhost::CallBlock) on the calling
// thread, which is the host thread.
#include "platform/fmx/CallBlock.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace fmhost {

// The host itself failed (library missing, entry point missing, init refused).
class HostFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What a string query left in the host's buffer.
struct StringAnswer {
    bool written = false;      // some unit within the capacity changed
    bool terminated = false;   // a zero unit stands within the capacity
    bool overran = false;      // a unit past the capacity changed: a bounds fault
    std::u16string text;       // the units before the terminator
};

class Plugin {
public:
    // dlopen and look up FMExternCallProc and, when exported, FMPluginStrings.
    // Throws HostFailure.
    explicit Plugin(const std::string& path);
    ~Plugin();  // dlclose; the caller sends shutdown first
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    // Old-style function names (Windows-1252, as in the table) by index:
    // string id 144 + i names index i. Read from the table without init.
    const std::vector<std::pair<uint32_t, std::string>>& OldStyleNames() const { return m_oldStyle; }
    // The index whose name matches without regard to ASCII case.
    std::optional<uint32_t> FindOldStyle(const std::string& cp1252Name) const;

    // The messages. `version` is written into the block for every message.
    int32_t Init(int16_t version, uint8_t product);
    void Idle(uint8_t level);
    // Sends an External message with a parameter handle holding `parameter`
    // and answers the bytes the plug-in left in the result handle.
    std::string External(uint32_t index, const std::string& parameter);
    void Shutdown();
    void Preferences();
    // A string query with a buffer of `capacity` units (terminator included).
    StringAnswer GetString(uint8_t id, uint32_t capacity);

    int16_t version() const { return m_version; }

private:
    void Send(uint8_t message);

    void* m_library = nullptr;
    FMX_ExternCallProc m_entry = nullptr;
    std::vector<std::pair<uint32_t, std::string>> m_oldStyle;
    int16_t m_version = 0;
};

} // namespace fmhost
