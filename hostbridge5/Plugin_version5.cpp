// Version: the plug-in's version, and by its mode the configuration dialog,
// the auto-update number, the debug log's mode and the character conversion.
#include "hostbridge5/Plugin_version5.h"

#include "core/Plugin_common.h"
#include "core/Plugin_debug.h"
#include "hostbridge5/Plugin_cfgdlg5.h"
#include "hostbridge5/Plugin_funcs5.h"
#include "hostbridge5/Plugin_prefs5.h"
#include "platform/os/Clock.h"

#include <cstdio>

namespace {

// "mm/dd/yyyy hh:nn:ss", local time.
std::string DateTimeStamp() {
    const os::LocalDateTime t = os::LocalNow();
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d/%02d/%04d %02d:%02d:%02d", t.month % 100, t.day % 100,
                  t.year % 10000, t.hour % 100, t.minute % 100, t.second % 100);
    return buf;
}

std::string EnabledText(int32_t type) {
    switch (type) {
    case 0:
        return "Character Conversions enabled; using ISO-8859-1";
    case 1:
        return "Character Conversions enabled; using ISO-8859-2";
    case 10:
        return "Character Conversions enabled; using ISO-2022-JP";
    default:
        return VersionText();
    }
}

// Switches conversion on: the flag first, so a detection never answers -1.
std::string EnableConversion(bool detect, int32_t type) {
    DebugLog("Enabling Character Conversions");
    if (!PluginPrefs) return VersionText();
    PluginPrefs->DisableCharConv = false;
    PluginPrefs->CharConvType = detect ? DetectCharConvType() : type;
    return EnabledText(PluginPrefs->CharConvType);
}

} // namespace

std::string VersionText() {
    return std::string(kPluginName) + " v." + kPluginVersionNumber;
}

void clsPluginFunctions::DoVersion(const StringList& parameters, StringList& result) {
    DebugLog("Starting DoVersion Function");
    std::string answer = VersionText();
    // Upper-cased but not trimmed: blanks around a keyword leave it unknown.
    const std::string mode = AnsiUpperCase(parameters.empty() ? std::string() : parameters.front());

    if (mode == "ABOUT" || mode == "CONFIGURE") {
        ShowConfiguration(mode == "ABOUT");
    } else if (mode == "AUTO UPDATE" || mode == "AUTOUPDATE") {
        answer = "1.0000";
    } else if (mode == "DEBUG ON" || mode == "DEBUG ALERT") {
        DebugLog("Setting Debug Mode to ALERT");
        DebugLogMode = DebugAlert;
        answer = "Debug mode is now set to ALERT.";
    } else if (mode == "DEBUG FILE" || mode == "DEBUG BOTH") {
        const bool both = mode == "DEBUG BOTH";
        DebugLog(both ? "Setting Debug Mode to BOTH (Alert and File)"
                      : "Setting Debug Mode to FILE");
        DebugLogMode = both ? DebugBoth : DebugFile;
        // The first lines that reach the file; they fix its path.
        DebugLog("*** " + VersionText());
        DebugLog("*** Windows");
        answer = (both ? "Debug mode is now set to BOTH; File Location="
                       : "Debug mode is now set to FILE; Location=") +
                 DebugLogPath();
        DebugLog("File DateTime Stamp:  " + DateTimeStamp());
    } else if (mode == "DEBUG OFF") {
        DebugLog("File DateTime Stamp:  " + DateTimeStamp());
        DebugLog("Turning Debug Mode OFF");
        const int32_t old = DebugLogMode.load();
        answer = old == DebugFile || old == DebugBoth
                     ? "Debug mode is now OFF; File Location=" + DebugLogPath()
                     : std::string("Debug mode is now OFF.");
        DebugLogMode = DebugOff;
    } else if (mode == "DISABLECHARCONV") {
        DebugLog("Disabling Character Conversions");
        if (PluginPrefs) PluginPrefs->DisableCharConv = true;
        answer = "Character Conversions disabled.";
    } else if (mode == "ENABLECHARCONV") {
        answer = EnableConversion(true, 0);
    } else if (mode == "ENABLECHARCONV ISO-8859-1") {
        answer = EnableConversion(false, 0);
    } else if (mode == "ENABLECHARCONV ISO-8859-2") {
        answer = EnableConversion(false, 1);
    } else if (mode == "ENABLECHARCONV ISO-2022-JP") {
        answer = EnableConversion(false, 10);
    }
    result.clear();
    result.push_back(answer);
    DebugLog("Ending DoVersion Function; Result: " + answer);
}
