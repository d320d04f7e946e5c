// The script queue until it lands: nothing is ever queued, so a step does nothing.
#include "hostbridge/Plugin_scripts.h"

void ProcessFMPScripts(bool) {}
