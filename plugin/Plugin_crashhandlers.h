#pragma once
// The crash handlers (platform/os/CrashGuard.h) as a plug-in file holds them:
// taken at init, given back at shutdown, so that shutdown removes exactly
// what init installed. A host that unloads the file without a shutdown must
// not keep its signal handlers: the module's end gives them back too.
//
// Thread: the host's thread.

// Installs the handlers unless this file holds them already.
void TakeCrashHandlers();
// Removes them when this file holds them.
void GiveBackCrashHandlers();
