#pragma once
// What the host bridge calls in the file functions.
//
// Thread: the host's thread.
#include "core/StringList.h"

#include <cstdint>

// The set of file functions to offer: bit 0 is id 200 (File_Copy) ... bit 10
// id 210 (File_Size).
void SetFileFuncMask(uint32_t mask);
// Registers the enabled file functions; 0, or the host's first refusal.
int16_t RegisterFileFuncs();
// Unregisters ids 200 to 210, ignoring the host's answers.
void UnregisterFileFuncs();
// Serves an old-style file function whose index (counted from `firstIndex`) it
// knows: leaves its one answer line in `result` and answers true. Any other
// index: both lists untouched, false.
bool DoOldStyleFileFunc(uint32_t firstIndex, uint32_t functionIndex, StringList& parameters,
                        StringList& result);
