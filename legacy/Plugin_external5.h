#pragma once
// The old-style dispatcher: External("Cvst-Name"; text) reaches the plug-in
// as the external-function message with the function's index, the parameter
// text in one host handle and the result handle to fill.
//
// Thread: the host's thread.
#include "platform/fmx/CallBlock5.h"

#include <cstdint>

void DoExternal(int32_t index, FMX5_Handle parameters, FMX5_Handle result);
