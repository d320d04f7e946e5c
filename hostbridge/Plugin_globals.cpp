#include "hostbridge/Plugin_globals.h"

#include "core/Plugin_debug.h"
#include "platform/os/HostFacts.h"

FMX_ExternCallStruct* FMPCallBlock = nullptr;
int16_t FMPVersion = 0;
uint8_t FMPProduct = 0;

clsPluginVars* PluginVars = nullptr;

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
