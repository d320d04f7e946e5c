#pragma once
// The Version function: the plug-in's name and version, the configuration
// dialog, the auto-update number and the debug-mode switch.
//
// Thread: the host's thread.
#include "core/Plugin_vars.h"

#include <string>

inline constexpr const char* kPluginName = "Corvesta";
inline constexpr const char* kPluginVersionNumber = "1.0.0";
// "Corvesta v.1.0.0"
std::string VersionText();

// Reads the mode from `var0` (trimmed, upper-cased).
std::string DoVersion(clsMultiVar& parameters);
