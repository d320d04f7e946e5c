// The file functions until they land: none is registered or served, but their
// ids are unregistered at shutdown as they will be.
#include "hostbridge/Plugin_filefunc.h"

#include "platform/fmx/Fmx.h"

namespace {
uint32_t g_mask = 0;
}

void SetFileFuncMask(uint32_t mask) { g_mask = mask; }

int16_t RegisterFileFuncs() { return 0; }

void UnregisterFileFuncs() {
    const fmx::QuadChar pluginId("Mxru");
    for (int16_t id = 200; id <= 210; ++id) fmx::ExprEnv::UnRegisterExternalFunction(pluginId, id);
}

bool DoOldStyleFileFunc(uint32_t, uint32_t, StringList&, StringList&) { return false; }
