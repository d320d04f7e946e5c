// Workers and script queue of the probe plug-in: the plug-in's own units with
// stand-ins that show what reached them and can fail on request.
//
//  DeleteRealm     "queue:" + realm queues a finished upload of that realm
//                  on the probe server; otherwise answers `realm`
//  GetFieldValue   "calls" answers what the workers and the server recorded
//                  (joined by "|") and forgets it
//  ReleaseClient   clears the current client
//  DefineRealmXML  echoes its lines; a first line "HEX" answers the hex bytes
//                  of the other lines instead, joined by "|"
//  GetFieldValue   otherwise answers `name`; "throw" raises an exception
//  SetResultURL    answers the hex bytes of `url`
//  Port            "segv" faults, "fpe" divides by zero, "throw" raises
//  StartServer     answers the parameter set it got
//  the script queue starts the script "Probe" of the database "ProbeDB" at
//  every step
#include "hostbridge/Plugin_globals.h"
#include "hostbridge/Plugin_scripts.h"
#include "hostbridge/Plugin_server.h"
#include "hostbridge/Plugin_workers.h"
#include "platform/fmx/Fmx.h"

#include <csignal>
#include <map>
#include <stdexcept>

namespace probe {
void QueueClient(const std::string& realm);
std::string& RealmOf(const clsUploadClient* client) {
    static std::map<const clsUploadClient*, std::string> realms;
    return realms[client];
}
} // namespace probe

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
__attribute__((noinline, optimize("O0"), no_sanitize("address", "undefined"))) void WriteThroughNull() {
    volatile int* volatile target = nullptr;
    *target = 1;
}

__attribute__((noinline, optimize("O0"), no_sanitize("address", "undefined"))) int DivideByZero() {
    volatile int dividend = 7;
    volatile int divisor = 0;
    return dividend / divisor;
}

} // namespace

std::vector<std::string>& WorkerCalls() {
    static std::vector<std::string> calls;
    return calls;
}

void DoDefineRealmXML(StringList& input, StringList& output) {
    StringList lines = input;
    output.clear();
    if (!lines.empty() && lines.front() == "HEX") {
        std::string joined;
        for (size_t i = 1; i < lines.size(); ++i) joined += (i > 1 ? "|" : "") + Hex(lines[i]);
        output.push_back(joined);
        return;
    }
    output = lines;
}

std::string DoDeleteRealm(clsMultiVar& set) {
    const std::string realm = Value(set, "realm");
    if (realm.rfind("queue:", 0) == 0) {
        probe::QueueClient(realm.substr(6));
        return "queued";
    }
    return "realm=" + realm;
}

std::string DoGetFieldValue(clsMultiVar& set) {
    const std::string name = Value(set, "name");
    if (name == "calls") {
        std::string joined;
        for (const std::string& call : WorkerCalls()) joined += (joined.empty() ? "" : "|") + call;
        WorkerCalls().clear();
        return joined;
    }
    if (name == "throw") throw std::runtime_error("probe failure");
    return name;
}

std::string DoPort(clsMultiVar& set) {
    const std::string port = Value(set, "port");
    if (port == "segv") WriteThroughNull();
    if (port == "fpe") return std::to_string(DivideByZero());
    if (port == "throw") throw std::runtime_error("probe failure");
    return "port=" + port;
}

std::string DoReleaseClient() {
    if (PluginVars) PluginVars->m_CurrentClient.reset();
    return "released";
}

std::string DoSetResultURL(clsMultiVar& set) { return Hex(Value(set, "url")); }

std::string DoStartServer(clsMultiVar& set) {
    std::string text = "start";
    for (const clsSingleVar& var : set.Vars) text += " " + var.name + "=" + var.ToString();
    return text;
}

std::string DoStopServer() { return "stopped"; }

void ProcessFMPScripts(bool run) {
    if (!run || !FMPCallBlock || !FMPCallBlock->startScript) return;
    fmx::Text file;
    file.Assign("ProbeDB");
    fmx::Text script;
    script.Assign("Probe");
    FMPCallBlock->startScript(file.get(), script.get(), 3, nullptr);
}
