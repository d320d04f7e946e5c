#include "platform/host/Plugin.h"

#include "platform/fmx/HostSide.h"

#include <dlfcn.h>

namespace fmhost {

namespace {
constexpr int32_t kFirstOldStyleId = 144;
constexpr char16_t kUntouched = 0xFFFF;
constexpr uint32_t kGuardUnits = 64;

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
    m_library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m_library) {
        const char* err = dlerror();
        throw HostFailure("cannot load plug-in " + path + ": " + (err ? err : "unknown error"));
    }
    m_entry = reinterpret_cast<FMX_ExternCallProc>(dlsym(m_library, "FMExternCallProc"));
    if (!m_entry) {
        dlclose(m_library);
        throw HostFailure("plug-in " + path + " exports no FMExternCallProc");
    }
    if (const auto* strings = static_cast<const FMStringEntry*>(dlsym(m_library, "FMPluginStrings"))) {
        for (const FMStringEntry* e = strings; e->text; ++e)
            if (e->id >= kFirstOldStyleId)
                m_oldStyle.emplace_back(static_cast<uint32_t>(e->id - kFirstOldStyleId), e->text);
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

void Plugin::Send(uint8_t message) {
    FMX_ExternCallStruct* block = fmxhost::CallBlock();
    block->version = m_version;
    block->message = message;
    m_entry(block);
}

int32_t Plugin::Init(int16_t version, uint8_t product) {
    m_version = version;
    FMX_ExternCallStruct* block = fmxhost::CallBlock();
    block->parm1 = product;
    block->parm2 = 0;
    block->parm3 = 0;
    block->result = 0;
    Send(kFMX_Init);
    return static_cast<int32_t>(block->result);
}

void Plugin::Idle(uint8_t level) {
    FMX_ExternCallStruct* block = fmxhost::CallBlock();
    block->parm1 = level;
    block->parm2 = 0;
    block->parm3 = 0;
    block->result = 0;
    Send(kFMX_Idle);
}

std::string Plugin::External(uint32_t index, const std::string& parameter) {
    FMX_Handle parm = fmxhost::NewHandle(0);
    FMX_Handle result = fmxhost::NewHandle(0);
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
    FMX_ExternCallStruct* block = fmxhost::CallBlock();
    block->parm1 = 0;
    block->result = 0;
    Send(kFMX_Shutdown);
}

void Plugin::Preferences() {
    FMX_ExternCallStruct* block = fmxhost::CallBlock();
    block->parm1 = 0;
    block->result = 0;
    Send(kFMX_Preferences);
}

StringAnswer Plugin::GetString(uint8_t id, uint32_t capacity) {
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
    for (uint32_t i = 0; i < capacity; ++i) {
        if (buffer[i] != kUntouched) answer.written = true;
        if (buffer[i] == 0 && !answer.terminated) {
            answer.terminated = true;
            answer.text = buffer.substr(0, i);
        }
    }
    for (size_t i = capacity; i < buffer.size(); ++i)
        if (buffer[i] != kUntouched) answer.overran = true;
    return answer;
}

} // namespace fmhost
