#pragma once
// The File_* functions of CorvestaFM7: their registration with the host, the
// two ways a call arrives (the registered callback and the old-style index),
// the container export and import, and the host's answer to the database path.
// The file workers themselves are the shared ones of files/.
//
// Thread: the host's thread.
#include "core/Buffilestream.h"
#include "core/Plugin_vars.h"
#include "core/StringList.h"
#include "files/Plugin_filefunc.h"
#include "platform/fmx/Fmx.h"

#include <cstdint>
#include <string>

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

// The callback registered for ids 200 to 210; always answers 0, the outcome
// travels in the result.
int32_t FileFuncCallback(int16_t functionId, const FMX_ExprEnv* env, const FMX_DataVect* parms,
                         FMX_Data* result);

// The current database's path, asked of the host as Get(FilePath) in the
// current calculation environment.
class HostDatabasePath : public DatabasePathSource {
public:
    Answer CurrentDatabasePath(std::string& firstLine) override;
};

// --- container workers ---------------------------------------------------
// Writes one stream of `container` to a new file: path, filename, optional
// reqtype. The file is created exclusively; a failed read or write removes it.
std::string DoFileExport(const fmx::BinaryData& container, clsMultiVar& parms);
// Reads `file` into `container` (empty on entry); answers "" on success.
std::string DoFileImport(clsMultiVar& parms, fmx::BinaryData& container);
