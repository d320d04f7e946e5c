/*
 * Loads a plug-in library, decides from its string table whether it speaks the older or the
 * current interface, and sends every host message through that interface's process-wide call
 * block. Each public message method first fills the block's parameter fields, then calls Send,
 * which writes the version and message and calls the entry point the constructor kept. Results are
 * read back from the same block after the call. For External, the host makes parameter and result
 * handles, passes their addresses in the block, copies the result bytes and disposes both. Init
 * stores the version every later message writes; before Init it is 0.
 */
#include "platform/host/Plugin.h"

#include "platform/fmx/HostSide.h"
#include "platform/fmx/StringTable.h"
#include "platform/host/OlderHost.h"

#include <dlfcn.h>

namespace fmhost {

namespace {
// String entries with this id or above name old-style functions, and the index is the id minus
// 144, so id 146 names index 2.
constexpr int32_t kFirstOldStyleId = 144;
// The query buffer is filled with this unit, so any unit the plug-in writes shows as changed; a
// unit written back as 0xFFFF counts as untouched.
constexpr char16_t kUntouched = 0xFFFF;
// Extra units past the capacity that catch writes beyond it.
constexpr uint32_t kGuardUnits = 64;

// Only a–z are folded to upper case, so other bytes, Windows-1252 accented letters included, must
// match exactly; names of different lengths never match.
bool SameAscii(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        auto up = [](char c) { return c >= 'a' && c <= 'z' ? char(c - 32) : c; };
        if (up(a[i]) != up(b[i])) return false;
    }
    return true;
}
} // namespace

Plugin::Plugin(const std::string& path) {
    // RTLD_NOW resolves every symbol at load, so a missing dependency fails here rather than
    // during a later message; RTLD_LOCAL keeps the plug-in's symbols out of the global namespace.
    m_library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m_library) {
        const char* err = dlerror();
        throw HostFailure("cannot load plug-in " + path + ": " + (err ? err : "unknown error"));
    }
    m_entry = reinterpret_cast<FMX_ExternCallProc>(dlsym(m_library, "FMExternCallProc"));
    if (!m_entry) {
        // The destructor does not run when the constructor throws, so the library is closed here.
        dlclose(m_library);
        throw HostFailure("plug-in " + path + " exports no FMExternCallProc");
    }
    if (const auto* strings =
            static_cast<const FMStringEntry*>(dlsym(m_library, "FMPluginStrings"))) {
        // The table ends at the first entry whose text is null.
        for (const FMStringEntry* e = strings; e->text; ++e) {
            if (e->id >= kFirstOldStyleId)
                m_oldStyle.emplace_back(static_cast<uint32_t>(e->id - kFirstOldStyleId), e->text);
            if (e->id == kFMX5_FeatureStringId) m_interface = Interface::Older;
        }
    }
    if (m_interface == Interface::Older) {
        // Both interfaces export the same symbol, which is looked up again under the older
        // signature; clearing m_entry leaves exactly one entry point set.
        m_olderEntry = reinterpret_cast<FMX5_ExternCallProc>(dlsym(m_library, "FMExternCallProc"));
        m_entry = nullptr;
    }
}

Plugin::~Plugin() {
    if (m_library) dlclose(m_library);
}

std::optional<uint32_t> Plugin::FindOldStyle(const std::string& cp1252Name) const {
    for (const auto& [index, name] : m_oldStyle)
        if (SameAscii(name, cp1252Name)) return index;
    return std::nullopt;
}

// Zeroes the parameters and result and puts param1 in place, leaving the message to the caller;
// the shared block is returned so the caller can set more fields.
FMX5_CallBlock* Plugin::OlderBlock(uint8_t param1) {
    FMX5_CallBlock* block = older::Block();
    block->hostVersion = m_version;
    block->param1 = param1;
    block->param2 = 0;
    block->param3 = 0;
    block->result = 0;
    return block;
}

// Both handles exist before the plug-in is called; if either cannot be made, both are disposed and
// bad_alloc is thrown.
std::string Plugin::OlderExternal(uint32_t index, const std::string& parameter) {
    FMX5_Handle parm = older::NewHandle(parameter);
    FMX5_Handle result = older::NewHandle(std::string());
    if (!parm || !result) {
        older::DisposeHandle(parm);
        older::DisposeHandle(result);
        throw std::bad_alloc();
    }
    FMX5_CallBlock* block = OlderBlock(0);
    block->message = kFMX5_External;
    block->param2 = index;
    block->param3 = reinterpret_cast<intptr_t>(parm);
    block->result = reinterpret_cast<intptr_t>(result);
    m_olderEntry(block);
    std::string answer = older::HandleBytes(result);
    // The handle addresses are cleared from the block before the handles are disposed, so the
    // block never keeps pointers to freed handles.
    block->param3 = 0;
    block->result = 0;
    // A nonzero count is reported as a fault but the handles are still disposed; for example, two
    // locks and one unlock of the result report 1 time(s).
    for (const auto& [handle, what] : {std::pair{parm, "parameter"}, std::pair{result, "result"}})
        if (const int32_t locks = older::HandleLocks(handle))
            older::AddFault(std::string("external call ") + std::to_string(index) + " left its " +
                            what + " handle locked " + std::to_string(locks) + " time(s)");
    older::DisposeHandle(parm);
    older::DisposeHandle(result);
    return answer;
}

void Plugin::Send(uint8_t message) {
    if (m_interface == Interface::Older) {
        FMX5_CallBlock* block = older::Block();
        block->hostVersion = m_version;
        block->message = message;
        m_olderEntry(block);
        return;
    }
    FMX_ExternCallStruct* block = fmxhost::CallBlock();
    block->version = m_version;
    block->message = message;
    m_entry(block);
}

int32_t Plugin::Init(int16_t version, uint8_t product) {
    m_version = version;
    if (m_interface == Interface::Older) {
        // The application type goes where the current interface puts it; an
        // older plug-in has no use for it.
        FMX5_CallBlock* block = OlderBlock(product);
        // Init's answer is whatever the plug-in leaves in the result field, which OlderBlock
        // zeroed first.
        Send(kFMX5_Init);
        return static_cast<int32_t>(block->result);
    }
    FMX_ExternCallStruct* block = fmxhost::CallBlock();
    block->parm1 = product;
    block->parm2 = 0;
    block->parm3 = 0;
    block->result = 0;
    Send(kFMX_Init);
    return static_cast<int32_t>(block->result);
}

void Plugin::Idle(uint8_t level) {
    if (m_interface == Interface::Older) {
        OlderBlock(level);
        Send(kFMX5_Idle);
        return;
    }
    FMX_ExternCallStruct* block = fmxhost::CallBlock();
    block->parm1 = level;
    block->parm2 = 0;
    block->parm3 = 0;
    block->result = 0;
    Send(kFMX_Idle);
}

std::string Plugin::External(uint32_t index, const std::string& parameter) {
    if (m_interface == Interface::Older) return OlderExternal(index, parameter);
    FMX_Handle parm = fmxhost::NewHandle(0);
    FMX_Handle result = fmxhost::NewHandle(0);
    // The parameter handle is made empty and then filled; a failed fill is treated like a failed
    // allocation.
    if (!parm || !result || !fmxhost::SetHandleBytes(parm, parameter)) {
        fmxhost::DisposeHandle(parm);
        fmxhost::DisposeHandle(result);
        throw std::bad_alloc();
    }
    FMX_ExternCallStruct* block = fmxhost::CallBlock();
    block->parm1 = 0;
    block->parm2 = index;
    block->parm3 = reinterpret_cast<intptr_t>(parm);
    block->result = reinterpret_cast<intptr_t>(result);
    Send(kFMX_External);
    std::string answer = fmxhost::HandleBytes(result);
    block->parm3 = 0;
    block->result = 0;
    fmxhost::DisposeHandle(parm);
    fmxhost::DisposeHandle(result);
    return answer;
}

void Plugin::Shutdown() {
    if (m_interface == Interface::Older) {
        OlderBlock(0);
        Send(kFMX5_Shutdown);
        return;
    }
    FMX_ExternCallStruct* block = fmxhost::CallBlock();
    block->parm1 = 0;
    // Only parm1 and result are reset before this message.
    block->result = 0;
    Send(kFMX_Shutdown);
}

void Plugin::Preferences() {
    if (m_interface == Interface::Older) {
        OlderBlock(0);
        Send(kFMX5_Preferences);
        return;
    }
    FMX_ExternCallStruct* block = fmxhost::CallBlock();
    block->parm1 = 0;
    block->result = 0;
    Send(kFMX_Preferences);
}

// The result field is preset before the call, and what the plug-in leaves there is returned and
// then zeroed.
intptr_t Plugin::OtherMessage(uint8_t message, intptr_t result) {
    if (m_interface == Interface::Older) {
        FMX5_CallBlock* block = OlderBlock(0);
        block->result = result;
        Send(message);
        const intptr_t left = block->result;
        block->result = 0;
        return left;
    }
    FMX_ExternCallStruct* block = fmxhost::CallBlock();
    block->parm1 = 0;
    block->parm2 = 0;
    block->parm3 = 0;
    block->result = result;
    Send(message);
    const intptr_t left = block->result;
    block->result = 0;
    return left;
}

StringAnswer Plugin::GetString(uint8_t id, uint32_t capacity) {
    // An older plug-in gets no query, so every flag is false and the text is empty.
    if (m_interface == Interface::Older) return {};
    // Guard units past the capacity show a write out of bounds.
    std::u16string buffer(size_t(capacity) + kGuardUnits, kUntouched);
    FMX_ExternCallStruct* block = fmxhost::CallBlock();
    block->parm1 = id;
    block->parm2 = capacity;
    block->parm3 = 0;
    block->result = reinterpret_cast<intptr_t>(buffer.data());
    Send(kFMX_GetString);
    block->result = 0;
    StringAnswer answer;
    // The first zero within the capacity ends the text. For example, with capacity 5 and a plug-in
    // writing "ab" plus a zero, written and terminated are true and text is "ab".
    for (uint32_t i = 0; i < capacity; ++i) {
        if (buffer[i] != kUntouched) answer.written = true;
        if (buffer[i] == 0 && !answer.terminated) {
            answer.terminated = true;
            answer.text = buffer.substr(0, i);
        }
    }
    // Any changed guard unit marks an overrun, whatever was written within the capacity.
    for (size_t i = capacity; i < buffer.size(); ++i)
        if (buffer[i] != kUntouched) answer.overran = true;
    return answer;
}

} // namespace fmhost
