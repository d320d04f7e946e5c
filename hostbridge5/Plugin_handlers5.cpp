// The server, realm and field handlers of the plug-in functions object: each
// reads its argument from the first parameter line, trimmed (StartServer
// alone runs the parameter parser), and answers through the shared worker
// (plugin/Plugin_workers.h) with this build's wording: one line, a sentence,
// a value, or "ERROR: " + the function's name + ": " + the reason.
//
// Thread: the host's thread, inside the external-function message.
#include "core/Plugin_common.h"
#include "core/Plugin_debug.h"
#include "core/Plugin_vars.h"
#include "hostbridge5/Plugin_funcs5.h"
#include "hostbridge5/Plugin_prefs5.h"
#include "plugin/Plugin_workers.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace {

std::string FirstLine(const StringList& parameters) {
    return parameters.empty() ? std::string() : Trim(parameters.front());
}

// The first line, trimmed, as the text of `name`, exactly as it stands (not
// typed by the parameter syntax); an empty line names nothing.
clsMultiVar LineAs(const StringList& parameters, const char* name) {
    clsMultiVar set;
    const std::string text = FirstLine(parameters);
    if (!text.empty()) {
        clsSingleVar& value = set.Vars.emplace_back();
        value.type = VarString;
        value.name = name;
        value.value = text;
    }
    return set;
}

// Puts the answer as the only result line.
void SetAnswer(StringList& result, const std::string& answer) {
    result.clear();
    result.push_back(answer);
}

// A whole decimal number with an optional sign, in 32 bits; -1 for any other
// text.
int32_t PortNumber(const std::string& text) {
    if (text.empty()) return -1;
    size_t i = (text[0] == '-' || text[0] == '+') ? 1 : 0;
    if (i == text.size()) return -1;
    for (size_t j = i; j < text.size(); ++j)
        if (text[j] < '0' || text[j] > '9') return -1;
    errno = 0;
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    if (errno != 0 || value < INT32_MIN || value > INT32_MAX) return -1;
    return static_cast<int32_t>(value);
}

// No text clears the override; any other is stored as the port, a text that
// is no whole number and a negative one as 8080. StartServer refuses a port
// outside 1 to 65535.
stcPortRequest PortFromText(clsMultiVar& parameters) {
    VarContainer::iterator var;
    if (!parameters.FindVar("port", var)) return {stcPortRequest::Kind::Clear, -1};
    const int32_t port = PortNumber(var->ToString());
    return {stcPortRequest::Kind::Set, port < 0 ? 8080 : port};
}

const ServerFunctionForm kServerForm = {
    .deleteRealmNoName = "ERROR: DeleteRealm: You must specify the name of the Realm to Delete.",
    .deleteRealmNoServer = "ERROR: DeleteRealm: Could not allocate memory for the Upload Server.",
    .getFieldValueNoName = "ERROR: GetFieldValue: You must specify which field value to retrieve.",
    .portNoServer = "ERROR: Port: Could not allocate memory for the Upload Server.",
    .portCleared = "Port cleared.",
    .setResultURLNoURL = "ERROR: SetResultURL: You must specify the Result URL.",
    .startServerNoServer = "ERROR: StartServer: Could not allocate memory for the Upload Server.",
    .startServerMakesServer = false,
    .aboutToStart = "About to start server",
    .readPort = PortFromText,
};

} // namespace

stcServerContext clsPluginFunctions::ServerContext() {
    // The older host runs no web publishing engine.
    return {kServerForm, this, PluginPrefs, false};
}

void clsPluginFunctions::DoDefineRealmXML(const StringList& parameters, StringList& result) {
    StringList lines = parameters;
    ::DoDefineRealmXML(lines, result);
}

void clsPluginFunctions::DoDeleteRealm(const StringList& parameters, StringList& result) {
    clsMultiVar set = LineAs(parameters, "realm");
    SetAnswer(result, ::DoDeleteRealm(ServerContext(), set));
}

void clsPluginFunctions::DoGetFieldValue(const StringList& parameters, StringList& result) {
    clsMultiVar set = LineAs(parameters, "name");
    SetAnswer(result, ::DoGetFieldValue(ServerContext(), set));
}

void clsPluginFunctions::DoPort(const StringList& parameters, StringList& result) {
    clsMultiVar set = LineAs(parameters, "port");
    SetAnswer(result, ::DoPort(ServerContext(), set));
}

void clsPluginFunctions::DoReleaseClient(StringList& result) {
    SetAnswer(result, ::DoReleaseClient(ServerContext()));
}

void clsPluginFunctions::DoSetResultURL(const StringList& parameters, StringList& result) {
    clsMultiVar set = LineAs(parameters, "url");
    SetAnswer(result, ::DoSetResultURL(ServerContext(), set));
}

// The lines must parse, but no value changes the start: the port comes from
// Port or the preferences.
void clsPluginFunctions::DoStartServer(const StringList& parameters, StringList& result) {
    clsMultiVar set;
    if (const std::string error = ParseVariables(set, parameters, true); !error.empty()) {
        clsDebugObject dbg("DoStartServer");
        const std::string answer = "ERROR: StartServer: Error parsing parameters: " + error;
        dbg.Log("Function Result: " + answer);
        return SetAnswer(result, answer);
    }
    clsMultiVar none;
    SetAnswer(result, ::DoStartServer(ServerContext(), none));
}

void clsPluginFunctions::DoStopServer(StringList& result) {
    SetAnswer(result, ::DoStopServer(ServerContext()));
}
