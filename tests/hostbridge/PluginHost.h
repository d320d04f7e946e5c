#pragma once
// Drives a plug-in loaded with dlopen the way the host does, through the one
// call block of libfmhost, with the test's own preference file and log folder.
#include "platform/fmx/Fmx.h"
#include "platform/fmx/HostSide.h"
#include "tests/support/TestEnv.h"

#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace hosttest {

inline std::string ProductionPlugin() {
    return CORVESTA_BINARY_DIR "/CorvestaFM7.fmx";
}
inline std::string ProbePlugin() {
    return CORVESTA_BINARY_DIR "/CorvestaFM7Probe.fmx";
}

using testenv::ReadFile;
using testenv::WriteFile;

inline std::u16string U16(const std::string& ascii) {
    return std::u16string(ascii.begin(), ascii.end());
}
inline std::string Narrow(const std::u16string& units) {
    std::string out;
    for (char16_t u : units)
        out += static_cast<char>(u < 256 ? u : '?');
    return out;
}

// A private world for one test: preference file, config and state folders,
// the application folder and the drive D: (its folder `DriveFolder()`).
class Sandbox {
public:
    Sandbox()
        : m_registry("CORVESTA_REGISTRY", (m_dir.path() / "registry.txt").string()),
          m_config("XDG_CONFIG_HOME", (m_dir.path() / "config").string()),
          m_state("XDG_STATE_HOME", (m_dir.path() / "state").string()),
          m_app("CORVESTA_APP_FOLDER", (m_dir.path() / "app").string()),
          m_drives("CORVESTA_DRIVES", "D=" + (m_dir.path() / "drive").string()) {
        std::filesystem::create_directories(m_dir.path() / "app" / "Extensions");
        std::filesystem::create_directories(m_dir.path() / "drive");
    }
    std::filesystem::path DriveFolder() const { return m_dir.path() / "drive"; }
    std::filesystem::path RealmFile() const {
        return m_dir.path() / "app" / "Extensions" / "Corvesta_Realms.xml";
    }
    std::filesystem::path RegistryFile() const { return m_dir.path() / "registry.txt"; }
    std::filesystem::path DebugLogFile() const {
        return m_dir.path() / "state" / "Corvesta" / "Corvesta Debug Log.txt";
    }
    std::filesystem::path CrashLogFile() const {
        return m_dir.path() / "state" / "Corvesta" / "Corvesta Crash Log.txt";
    }
    // The preference key with the given value lines.
    void SetPrefs(const std::string& lines) {
        WriteFile(RegistryFile(), "[SOFTWARE\\Mxr!\\Corvesta]\n" + lines);
    }

private:
    testenv::TempDir m_dir;
    testenv::ScopedEnv m_registry, m_config, m_state, m_app, m_drives;
};

class Plugin {
public:
    explicit Plugin(const std::string& path = ProductionPlugin()) {
        fmxhost::ResetHost();
        m_lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!m_lib) throw std::runtime_error(dlerror());
        m_proc = reinterpret_cast<FMX_ExternCallProc>(dlsym(m_lib, "FMExternCallProc"));
        if (!m_proc) throw std::runtime_error("no FMExternCallProc");
    }
    ~Plugin() {
        if (m_lib) dlclose(m_lib);
        fmxhost::ResetHost();
    }
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    void* Library() const { return m_lib; }

    FMX_ExternCallStruct* Send(uint8_t message, uint8_t parm1 = 0, uint32_t parm2 = 0,
                               intptr_t parm3 = 0, intptr_t result = 0, int16_t version = 80) {
        FMX_ExternCallStruct* block = fmxhost::CallBlock();
        block->version = version;
        block->message = message;
        block->parm1 = parm1;
        block->parm2 = parm2;
        block->parm3 = parm3;
        block->result = result;
        m_proc(block);
        return block;
    }

    // The init result; the host presets 12345 so that an untouched result shows.
    int32_t Init(int16_t version = 80, uint8_t product = 1) {
        return static_cast<int32_t>(Send(kFMX_Init, product, 0, 0, 12345, version)->result);
    }
    void Idle(uint8_t level) { Send(kFMX_Idle, level); }
    void Shutdown() { Send(kFMX_Shutdown); }
    void Preferences() { Send(kFMX_Preferences); }

    // A string query into a buffer of `capacity` units prefilled with '#'; the
    // whole buffer comes back.
    std::u16string GetString(uint8_t id, uint32_t capacity = 256) {
        std::u16string buffer(capacity, u'#');
        Send(kFMX_GetString, id, capacity, 0, reinterpret_cast<intptr_t>(buffer.data()));
        return buffer;
    }

    // An old-style call: `bytes` (Mac Roman, as the host sends) in, the result
    // handle's bytes out.
    std::string External(uint32_t index, const std::string& bytes) {
        FMX_Handle parameter = fmxhost::NewHandle(0);
        FMX_Handle result = fmxhost::NewHandle(0);
        fmxhost::SetHandleBytes(parameter, bytes);
        Send(kFMX_External, 0, index, reinterpret_cast<intptr_t>(parameter),
             reinterpret_cast<intptr_t>(result));
        EXPECT_EQ(fmxhost::HandleLockCount(parameter), 0);
        EXPECT_EQ(fmxhost::HandleLockCount(result), 0);
        std::string answer = fmxhost::HandleBytes(result);
        fmxhost::DisposeHandle(parameter);
        fmxhost::DisposeHandle(result);
        return answer;
    }

private:
    void* m_lib = nullptr;
    FMX_ExternCallProc m_proc = nullptr;
};

// The answer of a registered function, called as a calculation would, with
// text parameters in the file's locale.
struct CallResult {
    std::string text; // Windows-1252
    int32_t localeKind = -1;
    int32_t answer = -1;
};

inline CallResult Call(const std::string& name, const std::vector<std::string>& parameters) {
    CallResult out;
    const auto reg = fmxhost::FindRegistration(U16(name));
    if (!reg) {
        ADD_FAILURE() << name << " is not registered";
        return out;
    }
    fmx::DataVect parms;
    const fmx::Locale fileLocale(kFMX_LocaleFile);
    for (const std::string& p : parameters) {
        fmx::Text text;
        text.AssignWithLength(p);
        fmx::Data data;
        data.SetAsText(text, fileLocale);
        parms.PushBack(data);
    }
    fmx::ExprEnv env;
    fmx::Data result;
    out.answer = reg->callback(reg->functionId, env.get(), parms.get(), result.get());
    out.text = result.GetAsText().ToBytes();
    out.localeKind = fmxhost::LocaleKind(result.GetLocale().get());
    return out;
}

inline std::vector<int16_t> RegisteredIds() {
    std::vector<int16_t> ids;
    for (const auto& r : fmxhost::Registrations())
        ids.push_back(r.functionId);
    return ids;
}

inline std::vector<int16_t> UnregisteredIds() {
    std::vector<int16_t> ids;
    for (const auto& c : fmxhost::Calls()) {
        if (c.call != "FM_ExprEnv_UnRegisterExternalFunction") continue;
        std::istringstream detail(c.detail);
        std::string plugin;
        int id = -1;
        detail >> plugin >> id;
        ids.push_back(static_cast<int16_t>(id));
    }
    return ids;
}

} // namespace hosttest
