// Stand-ins for the server-control workers until they land: each records the
// call and answers that the function is not available.
#include "hostbridge/Plugin_workers.h"

#include "core/Plugin_debug.h"

namespace {

// Builds the call's text from every variable in order, each as a leading space plus name=value: a
// port of 8081 gives " port=8081", and an empty set gives an empty text.
std::string Describe(const clsMultiVar& parameters) {
    std::string text;
    for (const clsSingleVar& var : parameters.Vars) text += " " + var.name + "=" + var.ToString();
    return text;
}

// Logs under the worker's name, appends worker plus call to the record ("DoStartServer" + "
// port=8081"), and returns the fixed not-available error in the function's public name.
std::string NotAvailable(const std::string& worker, const std::string& function, const std::string& call) {
    clsDebugObject dbg(worker);
    WorkerCalls().push_back(worker + call);
    const std::string answer = "ERROR: " + function + ": not available";
    dbg.Log("Function Result: " + answer);
    return answer;
}

} // namespace

// A function-local static, built on first use and kept for the process, so records from every
// worker accumulate across calls.
std::vector<std::string>& WorkerCalls() {
    static std::vector<std::string> calls;
    return calls;
}

void DoDefineRealmXML(StringList& input, StringList& output) {
    // The lines may hold realm passwords: only their count is recorded.
    const std::string answer =
        NotAvailable("DoDefineRealmXML", "DefineRealmXML", " lines=" + std::to_string(input.size()));
    // The output is cleared first so the error is its only line, whatever the caller left in it.
    output.clear();
    output.push_back(answer);
}

std::string DoDeleteRealm(clsMultiVar& p) { return NotAvailable("DoDeleteRealm", "DeleteRealm", Describe(p)); }
std::string DoGetFieldValue(clsMultiVar& p) { return NotAvailable("DoGetFieldValue", "GetFieldValue", Describe(p)); }
std::string DoPort(clsMultiVar& p) { return NotAvailable("DoPort", "Port", Describe(p)); }
// Workers taking no parameters record their name alone.
std::string DoReleaseClient() { return NotAvailable("DoReleaseClient", "ReleaseClient", ""); }
std::string DoSetResultURL(clsMultiVar& p) { return NotAvailable("DoSetResultURL", "SetResultURL", Describe(p)); }
std::string DoStartServer(clsMultiVar& p) { return NotAvailable("DoStartServer", "StartServer", Describe(p)); }
std::string DoStopServer() { return NotAvailable("DoStopServer", "StopServer", ""); }
