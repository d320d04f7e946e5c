#pragma once
// The File_* functions of the plug-in: the registration table, the two ways a
// call arrives (the registered callback and the old-style index), and the
// workers that do the job on the disk or move container data.
//
// What the host bridge calls is declared in hostbridge/Plugin_filefunc.h;
// this header adds the callback and the workers, which tests drive directly.
//
// Workers take the call's parameter set and answer the text the host shows:
// a short sentence or a value on success, "ERROR: File_<name>: " + reason on
// failure. They never throw for bad input or a refused file operation; paths
// in answers are in Windows form.
//
// Thread: the host's thread only. Nothing is kept between calls except the
// function mask, written once at init.
#include "hostbridge/Plugin_filefunc.h"

#include "core/Plugin_vars.h"
#include "core/Buffilestream.h"
#include "platform/fmx/Fmx.h"

#include <cstdint>
#include <string>

// The callback registered for ids 200 to 210; always answers 0, the outcome
// travels in the result.
int32_t FileFuncCallback(int16_t functionId, const FMX_ExprEnv* env, const FMX_DataVect* parms,
                         FMX_Data* result);

// --- file workers --------------------------------------------------------
std::string DoFileCopy(clsMultiVar& parms);          // src, dest
std::string DoFileMove(clsMultiVar& parms);          // src, dest
std::string DoFileRename(clsMultiVar& parms);        // file, newname
std::string DoFileDelete(clsMultiVar& parms);        // file
std::string DoFileExists(clsMultiVar& parms);        // file
std::string DoFileSize(clsMultiVar& parms);          // file
std::string DoFileCreateFolder(clsMultiVar& parms);  // folder
// The folder of the current database (asked of the host as Get(FilePath)).
std::string DoFileGetPathToDB();
// The host application's folder, with a trailing backslash.
std::string DoFileGetPathToFM();

// --- container workers ---------------------------------------------------
// Writes one stream of `container` to a new file: path, filename, optional
// reqtype. The file is created exclusively; a failed read or write removes it.
std::string DoFileExport(const fmx::BinaryData& container, clsMultiVar& parms);
// Reads `file` into `container` (empty on entry); answers "" on success.
std::string DoFileImport(clsMultiVar& parms, fmx::BinaryData& container);
