#pragma once
// The old-style dispatcher: a calculation's External("Cvst-Name"; text) reaches
// the plug-in as the external-function message with the function's index, the
// parameter text in one host handle and the result handle to fill.
//
// Everything runs under one crash guard: a fault or an exception inside the
// call writes the crash log and answers "ERROR: DoExternal: Crash Log
// Generated: " + the log's path, and the plug-in goes on working.
//
// Thread: the host's thread.
#include "platform/fmx/CallBlock.h"

#include <cstdint>

void DoExternal(uint32_t functionIndex, FMX_Handle parameter, FMX_Handle result);

// The names of the old-style functions: index i has string id 144 + i.
inline constexpr int32_t kFirstFunctionStringId = 144;
