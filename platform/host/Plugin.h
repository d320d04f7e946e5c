#pragma once
// One loaded plug-in and the messages the host sends it. Every message goes
// through the host's one call block of the plug-in's interface
// (fmxhost::CallBlock, or older::Block for the older interface) on the calling
// thread, which is the host thread.
//
// The two interfaces export the same symbols; a plug-in of the older one
// carries the feature string (id kFMX5_FeatureStringId) in its string table,
// since the older host asks no string query, while a current plug-in answers
// that string through the query.
#include "platform/fmx/CallBlock.h"
#include "platform/fmx/CallBlock5.h"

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
    bool written = false;    // some unit within the capacity changed
    bool terminated = false; // a zero unit stands within the capacity
    bool overran = false;    // a unit past the capacity changed: a bounds fault
    std::u16string text;     // the units before the terminator
};

enum class Interface { Current, Older };

class Plugin {
public:
    // dlopen and look up FMExternCallProc and, when exported, FMPluginStrings.
    // Throws HostFailure.
    explicit Plugin(const std::string& path);
    // Older plug-ins: the handles the host made for an External message are
    // checked for balanced locking when the plug-in returns (faults go to
    // older::TakeFaults).
    ~Plugin(); // dlclose; the caller sends shutdown first
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    // The index of the old-style function whose name (Windows-1252, as in the
    // string table, where id 144 + i names index i; read without init) matches
    // without regard to ASCII case.
    std::optional<uint32_t> FindOldStyle(const std::string& cp1252Name) const;

    Interface interface() const { return m_interface; }
    // The init answer that accepts the host: 50, or 17 for the older interface.
    int32_t AcceptedInit() const {
        return m_interface == Interface::Older ? kFMX5_InitAccepted : 50;
    }

    // The messages. `version` is written into the block for every message.
    // `product` is the application type; the older interface has no field
    // for it and gets it in init's param1, where the current one has it.
    int32_t Init(int16_t version, uint8_t product);
    void Idle(uint8_t level);
    // Sends an External message with a parameter handle holding `parameter`
    // and answers the bytes the plug-in left in the result handle.
    std::string External(uint32_t index, const std::string& parameter);
    void Shutdown();
    void Preferences();
    // A message none of the calls above sends (for the older interface 2, or
    // above 5), its parameters zero and its result field preset to `result`;
    // answers what the result field holds when the plug-in returns.
    intptr_t OtherMessage(uint8_t message, intptr_t result);
    // A string query with a buffer of `capacity` units (terminator included).
    // An older plug-in is not asked: the answer is left empty.
    StringAnswer GetString(uint8_t id, uint32_t capacity);

    int16_t version() const { return m_version; }

private:
    void Send(uint8_t message);
    FMX5_CallBlock* OlderBlock(uint8_t param1);
    std::string OlderExternal(uint32_t index, const std::string& parameter);

    void* m_library = nullptr;
    FMX_ExternCallProc m_entry = nullptr;
    FMX5_ExternCallProc m_olderEntry = nullptr;
    Interface m_interface = Interface::Current;
    std::vector<std::pair<uint32_t, std::string>> m_oldStyle;
    int16_t m_version = 0;
};

} // namespace fmhost
