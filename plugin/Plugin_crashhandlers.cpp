/*
 * Installs and removes the crash handlers once each, tracked by one flag; a static's destructor
 * also removes them at unload.
 */
#include "plugin/Plugin_crashhandlers.h"

#include "platform/os/CrashGuard.h"

namespace {

bool g_held = false;

struct GiveBackAtUnload {
    ~GiveBackAtUnload() { GiveBackCrashHandlers(); }
} g_giveBackAtUnload;

} // namespace

void TakeCrashHandlers() {
    if (g_held) return;
    os::InstallCrashHandlers();
    g_held = true;
}

void GiveBackCrashHandlers() {
    if (!g_held) return;
    os::RemoveCrashHandlers();
    g_held = false;
}
