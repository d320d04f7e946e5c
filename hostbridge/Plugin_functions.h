#pragma once
// Every function of CorvestaFM7, each named once in one table: its name in the
// string table and its old-style index (a calculation's External("Cvst-Name";
// text) reaches the plug-in with the index; the host finds the name at string
// id 144 + index), its id, prototype and parameter counts for the
// registration with the host's calculation engine, how it takes its
// parameters, and the worker that answers it. The exported string table, the
// registrations and both dispatchers read this table.
//
// Thread: the host's thread.
#include "core/Plugin_vars.h"
#include "platform/fmx/FMCalls.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

// How a function takes its parameters, in either calling style.
enum class Parms : uint8_t {
    None,     // none; a parameter text is ignored
    Lines,    // the lines of its one text (DefineRealmXML)
    Text,     // one text, under the row's parameter name; old style: the
              // whole first line
    Settings, // StartServer: new style the first text as `port` when given;
              // old style every line in the parameter syntax, with the port
              // override as a default `port`
    Paths,    // file functions: a text for each parameter name; old style in
              // the parameter syntax, or, with one name, a first line without
              // "=" as its value
    Export,   // the container, then a text for each name (File_Export)
    Import,   // one text; answers a container (File_Import)
};

// A worker as the table calls it: the parameter set in, the answer out.
using Worker = std::string (*)(clsMultiVar& parameters);

struct stcPluginFunction {
    const char* name;      // shown by the host ("Cvst-File-Copy"); null: no old-style form
    int32_t index;         // the old-style index; -1: none
    int16_t id;            // the registered id; -1: old style only
    const char* prototype; // registered after "Cvst_"; its first word is the function's name
    int16_t minParms;
    int16_t maxParms; // -1: any number
    FMX_ExternalFunction callback;
    Parms parms;
    const char* parmNames; // separated by blanks
    Worker worker;         // null for Lines, Export and Import: their callers serve them
    const char* noMemory;  // the answer when the parameter bytes cannot be held; null: the
                           // usual "ERROR: <name>: Could not allocate memory for parameters."
};

// The table in old-style index order; the functions without an index stand
// among them in id order, so registering in table order registers by id.
std::span<const stcPluginFunction> FunctionTable();
const stcPluginFunction* FunctionById(int16_t id);
const stcPluginFunction* FunctionByIndex(uint32_t index);

// The function's name: the prototype's first word ("File_Copy").
std::string FunctionName(const stcPluginFunction& function);
// Its parameter names, in order.
std::vector<std::string> ParameterNames(const stcPluginFunction& function);
// The answer when its parameter bytes cannot be held.
std::string NoMemoryText(const stcPluginFunction& function);

// The Version worker: the mode from `var0`, trimmed and upper-cased
// (plugin/Plugin_version.h).
std::string DoVersion(clsMultiVar& parameters);
