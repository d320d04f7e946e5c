#pragma once
// A fake older host for the dispatcher's and the file handlers' tests: real
// handles backed by its own memory, the handle services with failure knobs,
// a table of open databases with their records, and a functions object whose
// non-file handlers are the doubles of FunctionDoubles.cpp.
#include "core/HostChars.h"
#include "hostbridge5/Plugin_funcs5.h"
#include "platform/fmx/CallBlock5.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace fm5test {

// What the doubles and the conversion answer; set by the tests.
struct Knobs {
    // The conversion type CurrentCharConversion answers (-1: none).
    int32_t conversionType = kCharConvNone;
};
Knobs& TestKnobs();

// A fake host, stored as the plug-in's call block for its life.
class FakeHost {
public:
    explicit FakeHost(int16_t hostVersion = 17);
    ~FakeHost();
    FakeHost(const FakeHost&) = delete;
    FakeHost& operator=(const FakeHost&) = delete;

    // A new handle holding `bytes` (host bytes, unconverted).
    FMX5_Handle NewHandle(const std::string& bytes = "");
    static std::string Bytes(FMX5_Handle handle);

    // Adds an open database whose record holds `path` at the place the
    // host interface version `recordVersion` decides, and other bytes at
    // the other place.
    void AddDatabase(const std::string& name, const std::string& path, int32_t recordVersion);

    // Knobs. Resizes to more than `resizeLimit` bytes fail with a memory error.
    int32_t resizeLimit = INT32_MAX;
    bool throwOnGetSize = false; // the size service throws
    bool throwOnSetSize = false; // the set-size service throws
    bool faultOnSetSize = false; // the set-size service writes to address 0
    bool throwOnFindDatabase = false;

    // Service calls, by name ("setSize", "getSize", "lock", "unlock", "findDatabase").
    std::vector<std::string> calls;
    int lockDepth = 0;                   // locks not yet matched by unlocks
    std::vector<std::string> namesAsked; // findDatabase's names

private:
    struct Handle {
        std::vector<char> bytes;
        char* master = nullptr;
    };
    std::vector<std::unique_ptr<Handle>> m_handles;
    std::map<std::string, std::vector<unsigned char>> m_databases;
    int32_t m_lastError = 0;
    friend struct Services;
};

// A functions object for the test's length, stored in PluginFunctions.
class ScopedFunctions {
public:
    ScopedFunctions();
    ~ScopedFunctions();
    clsPluginFunctions& functions() { return *m_functions; }

private:
    std::unique_ptr<clsPluginFunctions> m_functions;
};

} // namespace fm5test
