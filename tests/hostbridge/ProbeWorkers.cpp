// Workers of the probe plug-in: the plug-in's own units (with the real server
// and script queue) and stand-ins for the workers that show what reached them
// and can fail on request.
//
//  DeleteRealm     "queue:" + name queues the script "Probe" of the database
//                  "ProbeDB" under that name and answers the queue's answer
//                  ("queued" when empty); otherwise answers `realm`
//  ReleaseClient   clears the current client
//  DefineRealmXML  echoes its lines; a first line "HEX" answers the hex bytes
//                  of the other lines instead, joined by "|"
//  GetFieldValue   answers `name`; "throw" raises an exception
//  SetResultURL    answers the hex bytes of `url`
//  Port            "segv" faults, "fpe" divides by zero, "throw" raises
//  StartServer     answers the parameter set it got
#include "hostbridge/Plugin_globals.h"
#include "platform/fmx/Fmx.h"
#include "plugin/Plugin_scripts.h"
#include "plugin/Plugin_workers.h"

#include <csignal>
#include <stdexcept>

namespace {

std::string Hex(const std::string& bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string Value(clsMultiVar& set, const char* name) {
    VarContainer::iterator var;
    return set.FindVar(name, var) ? var->ToString() : std::string("<none>");
}

// Faults the compiler cannot see coming, built without optimisation and
// without the sanitizers, so they reach the crash guard as signals.
__attribute__((noinline, optimize("O0"), no_sanitize("address", "undefined"))) void
WriteThroughNull() {
    volatile int* volatile target = nullptr;
    *target = 1;
}

__attribute__((noinline, optimize("O0"), no_sanitize("address", "undefined"))) int DivideByZero() {
    volatile int dividend = 7;
    volatile int divisor = 0;
    return dividend / divisor;
}

} // namespace

void DoDefineRealmXML(StringList& input, StringList& output) {
    StringList lines = input;
    output.clear();
    if (!lines.empty() && lines.front() == "HEX") {
        std::string joined;
        for (size_t i = 1; i < lines.size(); ++i)
            joined += (i > 1 ? "|" : "") + Hex(lines[i]);
        output.push_back(joined);
        return;
    }
    output = lines;
}

std::string DoDeleteRealm(const stcServerContext&, clsMultiVar& set) {
    const std::string realm = Value(set, "realm");
    if (realm.rfind("queue:", 0) == 0) {
        const std::string answer = FMPScripts.AddScript(realm.substr(6), "ProbeDB", "Probe", "");
        return answer.empty() ? "queued" : answer;
    }
    return "realm=" + realm;
}

std::string DoGetFieldValue(const stcServerContext&, clsMultiVar& set) {
    const std::string name = Value(set, "name");
    if (name == "throw") throw std::runtime_error("probe failure");
    return name;
}

std::string DoPort(const stcServerContext&, clsMultiVar& set) {
    const std::string port = Value(set, "port");
    if (port == "segv") WriteThroughNull();
    if (port == "fpe") return std::to_string(DivideByZero());
    if (port == "throw") throw std::runtime_error("probe failure");
    return "port=" + port;
}

std::string DoReleaseClient(const stcServerContext&) {
    if (PluginVars) PluginVars->m_CurrentClient.reset();
    return "released";
}

std::string DoSetResultURL(const stcServerContext&, clsMultiVar& set) {
    return Hex(Value(set, "url"));
}

std::string DoStartServer(const stcServerContext&, clsMultiVar& set) {
    std::string text = "start";
    for (const clsSingleVar& var : set.Vars)
        text += " " + var.name + "=" + var.ToString();
    return text;
}

std::string DoStopServer(const stcServerContext&) {
    return "stopped";
}
