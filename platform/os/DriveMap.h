#pragma once
// The drive map: which Linux folder a drive letter of a Windows-form path stands
// for. The path model keeps Windows texts (C:\dir\name); the map turns the letter
// into a folder only at the system call.
//
// C: is "/" unless the map says otherwise. More letters come from the setting
// CORVESTA_DRIVES, entries "L=/folder" separated by ';' (e.g. "D=/mnt/data;E=/srv").
// The map is read from the environment at first use and again by
// ReloadDriveMap(); SetDriveMap() replaces it outright.
//
// Threads: any thread may read or replace the map. Readers take an immutable
// snapshot, so a reader never sees a map half replaced.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace os {

class DriveMap {
public:
    // The folder of a letter (either case), without a trailing slash except for
    // "/" itself; empty when the letter is not mapped.
    const std::string& FolderOf(char letter) const;
    // Bit n set when the letter 'A' + n is mapped.
    uint32_t Letters() const;
    // The letter is mapped and its folder exists (a folder, following links).
    bool IsUsable(char letter) const;

private:
    friend bool ParseDriveMap(std::string_view, DriveMap&, std::string*);
    std::string m_folders[26];
};

// Parses a map text into `map`, which starts with C: as "/". A bad entry (not
// "letter=absolute folder") is skipped and named in `problems` ("; " between
// several); answers false when there was one.
bool ParseDriveMap(std::string_view text, DriveMap& map, std::string* problems = nullptr);

// The current map. Never null.
std::shared_ptr<const DriveMap> CurrentDriveMap();

// Replaces the map with the parsed text (the bad entries skipped). Answers the
// problems found, empty when none.
std::string SetDriveMap(std::string_view text);

// Reads CORVESTA_DRIVES again (unset or empty: C: alone). Answers the problems.
std::string ReloadDriveMap();

// The folder of a letter in the current map; empty when not mapped.
std::string DriveFolder(char letter);

// True when the letter is mapped and its folder exists (a folder, following links).
bool DriveIsUsable(char letter);

// Turns a Windows-form path into a native one: "X:" followed by nothing or by
// "\" and names. Each name is converted from Windows-1252 to UTF-8; "\" and
// "/" separate names. "." and ".." steps are resolved by their text and never
// climb above the drive's folder ("D:\.." is "D:"), as a drive's root has no
// parent. Answers false (native left empty) when the text has no drive letter,
// the letter is not mapped, or the text holds a NUL.
bool NativePath(std::string_view windowsPath, std::string& native);

// Turns a native absolute path into its Windows form under the drive whose
// folder holds it (the longest such folder; C: wins a tie). Answers false with
// a readable reason in `error` when the path is not absolute, lies under no
// drive, or holds a name that is not valid UTF-8 or has a character that
// Windows-1252 cannot hold; `windowsPath` then holds what converted, each such
// character as '?'.
bool WindowsPathFromNative(std::string_view native, std::string& windowsPath,
                           std::string* error = nullptr);

} // namespace os
