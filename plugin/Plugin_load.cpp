/*
 * Clears the script queue, then resets the debug log.
 */
#include "plugin/Plugin_load.h"

#include "core/Plugin_debug.h"
#include "plugin/Plugin_scripts.h"

void EndPluginLoad() {
    ResetFMPScripts();
    ResetDebugLog();
}
