// What the dispatcher's tests need beside the units under test: the functions
// object pointer, the character conversion, and the handlers that are not
// file handlers as doubles. A double answers its name and its parameter lines
// ("Port|8081/second"), or misbehaves when its first line asks it to:
// "throw" and "segv" after adding a line of their own, "fpe", "long" (one
// line of 70000 bytes) and "long2" (two lines of 40000).
#include "hostbridge5/Plugin_chars5.h"
#include "hostbridge5/Plugin_funcs5.h"
#include "tests/hostbridge5/Fm5TestHost.h"
#include "tests/support/FaultHelpers.h"

clsPluginFunctions* PluginFunctions = nullptr;

CharConversion CurrentCharConversion() {
    return CharConversion::ForType(fm5test::TestKnobs().conversionType);
}

clsPluginFunctions::clsPluginFunctions() = default;
clsPluginFunctions::~clsPluginFunctions() = default;

namespace {

// Nothing of the double's own is alive when it faults: a fault skips its frame.
void Double(const char* name, const StringList& parameters, StringList& result) {
    result.clear();
    if (!parameters.empty()) {
        const std::string& first = parameters.front();
        if (first == "throw") {
            result.push_back("partial");
            faults::Throw("double failure");
        }
        if (first == "segv") {
            result.push_back("partial");
            faults::NullWrite();
        }
        if (first == "fpe") {
            result.push_back(std::to_string(faults::DivideByZero()));
            return;
        }
        if (first == "long") {
            result.push_back(std::string(70000, 'a'));
            return;
        }
        if (first == "long2") {
            result.push_back(std::string(40000, 'b'));
            result.push_back(std::string(40000, 'c'));
            return;
        }
    }
    std::string answer = std::string(name) + "|";
    for (size_t i = 0; i < parameters.size(); ++i)
        answer += (i ? "/" : "") + parameters[i];
    result.push_back(answer);
}

const StringList kNone;

} // namespace

void clsPluginFunctions::DoDefineRealmXML(const StringList& p, StringList& r) {
    Double("DefineRealmXML", p, r);
}
void clsPluginFunctions::DoDeleteRealm(const StringList& p, StringList& r) {
    Double("DeleteRealm", p, r);
}
void clsPluginFunctions::DoGetFieldValue(const StringList& p, StringList& r) {
    Double("GetFieldValue", p, r);
}
void clsPluginFunctions::DoPort(const StringList& p, StringList& r) {
    Double("Port", p, r);
}
void clsPluginFunctions::DoReleaseClient(StringList& r) {
    Double("ReleaseClient", kNone, r);
}
void clsPluginFunctions::DoSetResultURL(const StringList& p, StringList& r) {
    Double("SetResultURL", p, r);
}
void clsPluginFunctions::DoStartServer(const StringList& p, StringList& r) {
    Double("StartServer", p, r);
}
void clsPluginFunctions::DoStopServer(StringList& r) {
    Double("StopServer", kNone, r);
}
void clsPluginFunctions::DoVersion(const StringList& p, StringList& r) {
    Double("Version", p, r);
}
