#pragma once
// Registration of the server-control functions and Version with the host's
// calculation engine, and the callbacks the host calls for them: the rows of
// the function table (hostbridge/Plugin_functions.h) with these callbacks.
//
// Thread: the host's thread.
#include "platform/fmx/FMCalls.h"

#include <cstdint>

class clsDebugObject;

// The flags every function is registered with.
inline constexpr uint32_t kFunctionFlags = 0xFF01;

// Registers the eight functions in table order, logging each caption through
// `scope`; stops at the host's first nonzero answer and answers it (0: all
// registered).
int32_t RegisterPluginFuncs(const clsDebugObject& scope);
// Unregisters their ids (0 to 6 and 100), ignoring the host's answers.
void UnregisterPluginFuncs();

// Always answer 0 to the host; every failure travels in the result text.
int32_t PluginFunctionCallback(int16_t functionId, const FMX_ExprEnv* env,
                               const FMX_DataVect* parms, FMX_Data* result);
int32_t VersionCallback(int16_t functionId, const FMX_ExprEnv* env, const FMX_DataVect* parms,
                        FMX_Data* result);

// Test hook: the next parameter buffer of a callback cannot be allocated.
void FailNextParameterBuffer();
