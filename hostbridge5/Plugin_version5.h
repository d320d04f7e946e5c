#pragma once
// The plug-in's name and version as CorvestaFM5 shows them.
#include <string>

inline constexpr const char* kPluginName = "Corvesta";
inline constexpr const char* kPluginVersionNumber = "1.0.0";
// "Corvesta v.1.0.0"
std::string VersionText();
