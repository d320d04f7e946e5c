#pragma once
// The old-style dispatcher of CorvestaFM5: an External("Cvst-Name"; text) of
// the older host arrives as the external-function message with the function's
// index, the parameter text in one host handle and the result handle to fill.
// The index names a row of the function table (hostbridge5/Plugin_functions5.h).
//
// Two crash guards: each handler runs in its own, so a fault or an exception
// inside it writes the crash log and answers "ERROR: DoExternal: Crash Log
// Generated for function: " + the function's guard name + ": " + the log's
// path; one more around the whole call answers "ERROR: DoExternal: Crash Log
// Generated: " + path for a failure anywhere else. Nothing leaves DoExternal.
//
// A null parameter handle reads as an empty text; a null result handle gets
// nothing written.
//
// Thread: the host's thread, inside the external-function message.
#include "platform/fmx/CallBlock5.h"

#include <cstdint>

void DoExternal(int32_t index, FMX5_Handle parameters, FMX5_Handle result);
