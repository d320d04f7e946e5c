/*
 * Builds the version text and carries out the Version function's modes. ABOUT and CONFIGURE open
 * the dialog, and AUTO UPDATE answers a fixed number. The DEBUG modes switch the global log mode
 * and write their own log lines. Any other mode goes to the file's own modes, or else answers the
 * version text.
 */
#include "plugin/Plugin_version.h"

#include "core/Plugin_debug.h"

std::string VersionText() {
    return std::string(kPluginName) + " v." + kPluginVersionNumber;
}

std::string DoVersion(const VersionForm& form, const std::string& mode) {
    DebugLog("Starting DoVersion Function");
    std::string answer = VersionText();
    // "DEBUG ON" takes the ALERT branch when the form's debugOnMode is DebugAlert, and otherwise
    // the FILE branch, where `both` stays false for it.
    const bool debugOn = mode == "DEBUG ON";

    if (mode == "ABOUT" || mode == "CONFIGURE") {
        form.showConfiguration(mode == "ABOUT");
    } else if (mode == "AUTO UPDATE" || mode == "AUTOUPDATE") {
        answer = "1.0000";
    } else if (mode == "DEBUG ALERT" || (debugOn && form.debugOnMode == DebugAlert)) {
        DebugLog("Setting Debug Mode to ALERT");
        DebugLogMode = DebugAlert;
        answer = "Debug mode is now set to ALERT.";
    } else if (debugOn || mode == "DEBUG FILE" || mode == "DEBUG BOTH") {
        const bool both = mode == "DEBUG BOTH";
        DebugLog(both ? "Setting Debug Mode to BOTH (Alert and File)"
                      : "Setting Debug Mode to FILE");
        DebugLogMode = both ? DebugBoth : DebugFile;
        // The first lines that reach the file; they fix its path.
        DebugLog("*** " + VersionText());
        DebugLog(std::string("*** ") + form.systemLine);
        answer = (both ? "Debug mode is now set to BOTH; File Location="
                       : "Debug mode is now set to FILE; Location=") +
                 DebugLogPathText();
        DebugLog(form.stampOn + DateTimeStamp());
    } else if (mode == "DEBUG OFF") {
        // Logged while the old mode still holds, so the off stamp reaches the log that was on.
        DebugLog(form.stampOff + DateTimeStamp());
        DebugLog("Turning Debug Mode OFF");
        // Read before switching off, so the file's location is named only when FILE or BOTH was
        // on.
        const int32_t old = DebugLogMode.load();
        answer = old == DebugFile || old == DebugBoth
                     ? "Debug mode is now OFF; File Location=" + DebugLogPathText()
                     : std::string("Debug mode is now OFF.");
        DebugLogMode = DebugOff;
    } else if (form.ownMode) {
        // Its return value is not used: a mode it does not handle leaves the version text as the
        // answer.
        form.ownMode(mode, answer);
    }
    DebugLog("Ending DoVersion Function; Result: " + answer);
    return answer;
}
