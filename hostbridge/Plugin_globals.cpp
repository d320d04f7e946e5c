#include "hostbridge/Plugin_globals.h"

#include "core/Plugin_debug.h"
#include "hostbridge/Plugin_prefs.h"
#include "platform/os/HostFacts.h"

FMX_ExternCallStruct* FMPCallBlock = nullptr;
int16_t FMPVersion = 0;
uint8_t FMPProduct = 0;

clsPluginVars* PluginVars = nullptr;

namespace {

constexpr uint8_t kWebPublishingEngine = 4;
constexpr int32_t kHighestPort = 65535;

// `port` by its number (a text that is no number reads as 0): a number not
// above 0 clears the override; a TCP port has 16 bits, so a larger number is
// refused, not wrapped.
stcPortRequest PortByNumber(clsMultiVar& parameters) {
    VarContainer::iterator var;
    if (!parameters.FindVar("port", var)) return {};
    const int32_t port = var->GetNumber();
    if (port <= 0) return {stcPortRequest::Kind::Clear, port};
    if (port > kHighestPort) return {stcPortRequest::Kind::OutOfRange, port};
    return {stcPortRequest::Kind::Set, port};
}

const ServerFunctionForm kServerForm = {
    .deleteRealmNoName = "ERROR: DeleteRealm: You must specify the name of the realm to delete "
                         "('realm' parameter).",
    .deleteRealmNoServer = "ERROR: DeleteRealm: Could not allocate memory for Uplaod Server.",
    .getFieldValueNoName = "ERROR: GetFieldValue: You must specify the name of the field to "
                           "retrieve ('name' parameter).",
    .portNoServer = "ERROR: Port: Cannot allocate memory for Upload Server.",
    .portCleared = "Port Cleared.",
    .setResultURLNoURL = "ERROR: SetResultURL: You must specify the URL to set ('url' parameter).",
    .startServerNoServer = "ERROR: StartServer: Upload Server Object is NULL.",
    .startServerMakesServer = true,
    .aboutToStart = "About to start server.",
    .readPort = PortByNumber,
};

} // namespace

stcServerContext ServerContext() {
    return {kServerForm, PluginVars, PluginPrefs, FMPProduct == kWebPublishingEngine};
}

clsPluginVars::clsPluginVars() {
    clsDebugObject dbg("clsPluginVars Constructor");
}

clsPluginVars::~clsPluginVars() {
    clsDebugObject dbg("clsPluginVars Denstructor");
}

void InitGlobals(int16_t version, uint8_t product) {
    FMPVersion = version;
    FMPProduct = product;
    // The debug log and the path model read the facts from any thread.
    os::SetHostVersion(version);
    os::SetHostProduct(product);
    DebugLog("FileMaker Version: " + std::to_string(version));
    DebugLog("FileMaker Product: " + std::to_string(product));
}
