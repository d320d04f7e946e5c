// Version as CorvestaFM5 answers it: the shared modes (plugin/Plugin_version.h)
// read from the first line, upper-cased but not trimmed, and this build's own
// modes, which switch the character conversion of the host's texts.
#include "core/Plugin_common.h"
#include "core/Plugin_debug.h"
#include "hostbridge5/Plugin_cfgdlg5.h"
#include "hostbridge5/Plugin_funcs5.h"
#include "hostbridge5/Plugin_prefs5.h"
#include "plugin/Plugin_version.h"

namespace {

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

bool ConversionMode(const std::string& mode, std::string& answer) {
    if (mode == "DISABLECHARCONV") {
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
    } else {
        return false;
    }
    return true;
}

const VersionForm kVersionForm = {
    .debugOnMode = DebugAlert,
    .systemLine = "Windows",
    .stampOn = "File DateTime Stamp:  ",
    .stampOff = "File DateTime Stamp:  ",
    .showConfiguration = ShowConfiguration,
    .ownMode = ConversionMode,
};

} // namespace

void clsPluginFunctions::DoVersion(const StringList& parameters, StringList& result) {
    // Upper-cased but not trimmed: blanks around a keyword leave it unknown.
    const std::string mode = AnsiUpperCase(parameters.empty() ? std::string() : parameters.front());
    const std::string answer = ::DoVersion(kVersionForm, mode);
    result.clear();
    result.push_back(answer);
}
