#pragma once
// The plug-in's name and version, and the Version function of both plug-in
// files: by its mode it opens the configuration dialog, answers the
// auto-update number or switches the debug log. Each file reads the mode its
// own way and hands over what differs (VersionForm): which mode "DEBUG ON"
// is, how it words a few log lines, how it shows the dialog, and the modes of
// its own.
//
// Thread: the host's thread.
#include <cstdint>
#include <string>

inline constexpr const char* kPluginName = "Corvesta";
inline constexpr const char* kPluginVersionNumber = "1.0.0";
// What the host lists beside the name and version.
inline constexpr const char* kPluginDescription =
    "A FileMaker Pro Plug-in that allows you to upload files from your web browser.";
// The plug-in id the functions are registered under and queued scripts are
// announced with.
inline constexpr char kPluginId[5] = "Mxru";

// "Corvesta v.1.0.0"
std::string VersionText();

struct VersionForm {
    // The debug log's mode that "DEBUG ON" sets: FILE or ALERT.
    int32_t debugOnMode;
    // Logged after "*** " when the file log starts.
    const char* systemLine;
    // Logged before the date and time when the file log starts, and when the
    // log is switched off.
    const char* stampOn;
    const char* stampOff;
    // ABOUT and CONFIGURE: opens the dialog (on the About page when asked).
    void (*showConfiguration)(bool aboutPage);
    // The file's own modes: true, with `answer` set, when `mode` is one.
    // Null: none.
    bool (*ownMode)(const std::string& mode, std::string& answer);
};

// `mode` as the file read it, upper-cased. Any text that is no mode answers
// the version text.
std::string DoVersion(const VersionForm& form, const std::string& mode);
