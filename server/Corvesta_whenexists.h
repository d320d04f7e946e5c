#pragma once
// What to do with an upload whose file name exists in the realm's folder.
#include <cstdint>

enum WhenFileExists : uint8_t {
    kMakeUnique = 0, // the new file gets the next free name: base + 1, 2, ... + extension
    kBackup = 1,     // the old file becomes "<base> Backup<ext>" (made unique)
    kOverwrite = 2,  // the new file replaces the old one when it is complete
    kWhenFileExistsNotSet = 255,
};
