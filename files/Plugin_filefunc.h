#pragma once
// The file workers: copy, move, rename, delete, exists, size, create folder and
// the two path functions, and the pixel size of the images a container import
// reads. They serve every plug-in: what differs between plug-ins comes in as
// arguments (the form of the function names, the one rename text that differs,
// and the host that knows the current database's path).
//
// Workers take the call's parameter set and answer the text the host shows:
// a short sentence or a value on success, "ERROR: File_<name>: " (or
// "File-<name>") + reason on failure. They never throw for bad input or a
// refused file operation; paths in answers are in Windows form.
//
// Thread: the host's thread only. Nothing is kept between calls.
#include "core/Plugin_vars.h"

#include <cstdint>
#include <string>

// How a plug-in writes the names of its file functions in answers, and the
// rename answer for a new name that is present but empty, which the plug-ins
// word differently.
struct FileFunctionForm {
    char separator;           // '_' in "File_Copy", '-' in "File-Copy"
    const char* emptyNewName; // the rename answer after "ERROR: File?Rename: "
};

// "File_Copy", and "... a new Name for the File ...".
inline constexpr FileFunctionForm kUnderscoreFileForm{
    '_', "You must specify a new Name for the File ('newname' parameter). (2)"};
// "File-Copy", and "... a New Name for the File ...".
inline constexpr FileFunctionForm kHyphenFileForm{
    '-', "You must specify a New Name for the File ('newname' parameter). (2)"};

// The one question about the current database that only the host can answer.
class DatabasePathSource {
public:
    enum class Answer {
        Path,   // `firstLine` holds the first line of the host's answer
        NoLine, // the host answered, with no line at all
        Failed, // the host could not be asked, or its evaluation failed
    };
    virtual ~DatabasePathSource() = default;
    // The current database's path as the host states it (for example
    // "file:/C:/Data/Sales/Orders.fp7"). May throw std::bad_alloc.
    virtual Answer CurrentDatabasePath(std::string& firstLine) = 0;
};

// --- file workers --------------------------------------------------------
std::string DoFileCopy(const FileFunctionForm& form, clsMultiVar& parms);         // src, dest
std::string DoFileMove(const FileFunctionForm& form, clsMultiVar& parms);         // src, dest
std::string DoFileRename(const FileFunctionForm& form, clsMultiVar& parms);       // file, newname
std::string DoFileDelete(const FileFunctionForm& form, clsMultiVar& parms);       // file
std::string DoFileExists(const FileFunctionForm& form, clsMultiVar& parms);       // file
std::string DoFileSize(const FileFunctionForm& form, clsMultiVar& parms);         // file
std::string DoFileCreateFolder(const FileFunctionForm& form, clsMultiVar& parms); // folder
// The folder of the current database, from the host's path of it.
std::string DoFileGetPathToDB(const FileFunctionForm& form, DatabasePathSource& host);
// The host application's folder, with a trailing backslash.
std::string DoFileGetPathToFM();

// --- image size ----------------------------------------------------------
// The pixel size of a JPEG (its main frame, past any embedded thumbnail) or
// of a GIF (its logical screen). A side that cannot be read is 50.
void JpegSize(const std::string& bytes, uint16_t& width, uint16_t& height);
void GifSize(const std::string& bytes, uint16_t& width, uint16_t& height);
