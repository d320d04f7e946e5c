#pragma once
// Every function of CorvestaFM5, each named once in one table: the name the
// host shows, its index (External("Cvst-Name"; text) reaches the plug-in with
// the index; the host finds the name at string id 144 + index) and the
// handler of the plug-in functions object that answers it. The exported
// string table and the dispatcher read this table.
//
// Thread: the host's thread.
#include "core/StringList.h"

#include <cstdint>
#include <string>

class clsPluginFunctions;

// A handler as the table calls it: every handler takes the parameter lines,
// whether it reads them or not.
using Handler5 = void (*)(clsPluginFunctions& functions, const StringList& parameters,
                          StringList& result);

struct stcPluginFunction5 {
    const char* name; // as the host shows it: "Cvst-" + name ("Cvst-File-Copy")
    int32_t index;
    Handler5 handler;
};

// The function of an index, or null; a negative index reads as a large
// unsigned one.
const stcPluginFunction5* FunctionByIndex(int32_t index);

// The function's name in its crash guard: the shown name without "Cvst-" and
// without hyphens ("FileCopy").
std::string GuardName(const stcPluginFunction5& function);
