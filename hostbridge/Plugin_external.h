#pragma once
// The old-style dispatcher: a calculation's External("Cvst-Name"; text) reaches
// the plug-in as the external-function message with the function's index, the
// parameter text in one host handle and the result handle to fill. The index
// names a row of the function table (hostbridge/Plugin_functions.h).
//
// Everything runs under one crash guard: a fault or an exception inside the
// call writes the crash log and answers "ERROR: DoExternal: Crash Log
// Generated: " + the log's path, and the plug-in goes on working.
//
// Thread: the host's thread.
#include "platform/fmx/CallBlock.h"

#include <cstdint>

void DoExternal(uint32_t functionIndex, FMX_Handle parameter, FMX_Handle result);
