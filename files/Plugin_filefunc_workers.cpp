// The workers behind File_Copy, Move, Rename, Delete, Exists, Size,
// CreateFolder, GetPathToDB and GetPathToFM. The path model does the work and
// supplies the reasons; the workers check their parameters in a fixed order and
// report the first failure only.
#include "files/Plugin_filefunc.h"

#include "core/Plugin_common.h"
#include "core/Plugin_debug.h"
#include "core/PathModel.h"
#include "hostbridge/Plugin_chars_fm7.h"
#include "hostbridge/Plugin_globals.h"
#include "platform/os/DriveMap.h"
#include "platform/os/HostFacts.h"

#include <cctype>

namespace {

// The parameter's text, or false when the set does not hold it.
bool FindText(clsMultiVar& parms, const char* name, std::string& text) {
    VarContainer::iterator it;
    if (!parms.FindVar(name, it)) return false;
    text = it->ToString();
    return true;
}

std::string Finish(const clsDebugObject& dbg, const std::string& answer) {
    dbg.Log("Function Result: " + answer);
    return answer;
}

// Texts of a worker that needs an existing file as its first parameter.
struct SourceTexts {
    const char* missing;
    const char* invalid;
    const char* folder;
    const char* absent;
};

// Sets the path from the parameter and checks that it names an existing file;
// answers the failure text, empty when the file is there.
std::string CheckExistingFile(clsMultiVar& parms, const char* name, XFileSpec& spec,
                              const SourceTexts& texts) {
    std::string text;
    if (!FindText(parms, name, text)) return texts.missing;
    spec.SetPath(text);  // a text that does not parse fails in Exists
    bool isFolder = false, isFile = false;
    if (!spec.Exists(&isFolder, &isFile)) return texts.invalid + spec.GetLastError();
    if (isFolder) return texts.folder;
    if (!isFile) return texts.absent;
    return {};
}

// The destination of a copy or a move: a folder, or a file not there yet.
std::string CheckDestination(clsMultiVar& parms, XFileSpec& dest, const std::string& prefix) {
    std::string text;
    if (!FindText(parms, "dest", text))
        return prefix + "You must specify the File Destination ('dest' parameter).";
    dest.SetPath(text);
    if (!dest.Exists()) return prefix + "File Destination is invalid: " + dest.GetLastError();
    return {};
}

std::string CopyOrMove(clsMultiVar& parms, bool move) {
    const char* worker = move ? "DoFileMove" : "DoFileCopy";
    clsDebugObject dbg(worker);
    const std::string prefix = move ? "ERROR: File_Move: " : "ERROR: File_Copy: ";
    const std::string verb = move ? "move" : "copy";
    const std::string missing = prefix + "You must specify the Source File ('src' parameter).";
    const std::string invalid = prefix + "Source File is invalid: ";
    const std::string folder =
        prefix + "You cannot " + verb + " Folders with this function; you must specify a File.";
    const std::string absent = prefix + "Source File does not exist.";

    XFileSpec src, dest;
    std::string answer = CheckExistingFile(parms, "src", src,
                                           {missing.c_str(), invalid.c_str(), folder.c_str(), absent.c_str()});
    if (answer.empty()) answer = CheckDestination(parms, dest, prefix);
    if (answer.empty()) {
        if (move)
            answer = src.MoveTo(dest, "", "") ? "File Moved." : prefix + "File Move Failed: " + src.GetLastError();
        else
            answer = src.CopyTo(dest, "", "") ? "File Copied." : prefix + "File Copy Failed: " + src.GetLastError();
    }
    return Finish(dbg, answer);
}

} // namespace

std::string DoFileCopy(clsMultiVar& parms) { return CopyOrMove(parms, false); }

std::string DoFileMove(clsMultiVar& parms) { return CopyOrMove(parms, true); }

std::string DoFileRename(clsMultiVar& parms) {
    clsDebugObject dbg("DoFileRename");
    XFileSpec spec;
    std::string answer = CheckExistingFile(
        parms, "file", spec,
        {"ERROR: File_Rename: You must specify the File to Rename ('file' parameter).",
         "ERROR: File_Rename: File Name is invalid: ",
         "ERROR: File_Rename: You cannot rename Folders with this function; you must specify a File.",
         "ERROR: File_Rename: File does not exist."});
    std::string newName;
    if (answer.empty()) {
        if (!FindText(parms, "newname", newName))
            answer = "ERROR: File_Rename: You must specify a New Name for the File ('newname' parameter).";
        else if (newName.empty())
            answer = "ERROR: File_Rename: You must specify a new Name for the File ('newname' parameter). (2)";
    }
    if (answer.empty())
        answer = spec.Rename(newName, "") ? "File Renamed."
                                           : "ERROR: File_Rename: File Renaming Failed: " + spec.GetLastError();
    return Finish(dbg, answer);
}

std::string DoFileDelete(clsMultiVar& parms) {
    clsDebugObject dbg("DoFileDelete");
    XFileSpec spec;
    std::string answer = CheckExistingFile(
        parms, "file", spec,
        {"ERROR: File_Delete: You must specify a File to Delete ('file' parameter).",
         "ERROR: File_Delete: File Name is invalid: ",
         "ERROR: File_Delete: You cannot delete Folders with this function; you must specify a File.",
         "ERROR: File_Delete: File does not exist."});
    if (answer.empty())
        answer = spec.Delete("") ? "File Deleted."
                                 : "ERROR: File_Delete: File Deletion Failed: " + spec.GetLastError();
    return Finish(dbg, answer);
}

std::string DoFileExists(clsMultiVar& parms) {
    clsDebugObject dbg("DoFileExists");
    std::string answer, text;
    if (!FindText(parms, "file", text)) {
        answer = "ERROR: File_Exists: You must specify a File to test ('file' parameter).";
    } else {
        XFileSpec spec;
        spec.SetPath(text);
        answer = spec.CheckFile("") ? "True" : "ERROR: File_Exists: " + spec.GetLastError();
    }
    return Finish(dbg, answer);
}

std::string DoFileSize(clsMultiVar& parms) {
    clsDebugObject dbg("DoFileSize");
    XFileSpec spec;
    std::string answer = CheckExistingFile(
        parms, "file", spec,
        {"ERROR: File_Size: You must specify a File to get its Size ('file' parameter).",
         "ERROR: File_Size: File Name is invalid: ",
         "ERROR: File_Size: You cannot get the size of Folders with this function; you must specify a File.",
         "ERROR: File_Size: File does not exist."});
    if (answer.empty()) {
        // 64-bit: files of 2 GB and more are reported as they are.
        const int64_t size = spec.GetSize("");
        answer = size == -1 ? "ERROR: File_Size: Getting File Size failed: " + spec.GetLastError()
                            : std::to_string(size);
    }
    return Finish(dbg, answer);
}

std::string DoFileCreateFolder(clsMultiVar& parms) {
    clsDebugObject dbg("DoFileCreateFolder");
    std::string answer, text;
    if (!FindText(parms, "folder", text)) {
        answer = "ERROR: File_CreateFolder: You must specify a name for the New Folder ('folder' parameter).";
    } else {
        XFileSpec spec;
        spec.SetPath(text);
        if (spec.CheckFolder("")) answer = "Folder already exists.";
        else if (spec.CreateFolder("")) answer = "Folder Created.";
        else answer = "ERROR: File_CreateFolder: Folder Creation Failed: " + spec.GetLastError();
    }
    return Finish(dbg, answer);
}

namespace {

// The host's answer to Get(FilePath), first line; empty when the host gave no
// environment or the evaluation failed. `nothing` is set when it answered no
// line at all.
std::string AskDatabasePath(bool& nothing) {
    nothing = false;
    if (!FMPCallBlock || !FMPCallBlock->currentEnv) return {};
    fmx::ExprEnv env;
    if (FMPCallBlock->currentEnv(env.get()) != 0) return {};
    fmx::Text expression;
    expression.Assign("Get(FilePath)", kFMX_EncodingNative);
    fmx::Data result;
    if (env.Evaluate(expression, result) != 0) return {};
    StringList lines;
    if (!TextToStringList(result.GetAsText(), lines)) throw std::bad_alloc();
    if (lines.empty()) {
        nothing = true;
        return {};
    }
    return lines.front();
}

// "file:" and what follows: on Windows "file:/C:/dir/db", here also
// "file:/home/u/db", whose slash is the root. The slash goes only where a
// drive letter follows it.
std::string StripFilePrefix(const std::string& text) {
    static const std::string kPrefix = "FILE:";
    if (AnsiUpperCase(text.substr(0, kPrefix.size())) != kPrefix) return text;
    std::string rest = text.substr(kPrefix.size());
    const bool driveFollows = rest.size() >= 3 && rest[0] == '/' &&
                              std::isalpha(static_cast<unsigned char>(rest[1])) && rest[2] == ':' &&
                              (rest.size() == 3 || rest[3] == '/' || rest[3] == '\\');
    if (driveFollows) rest.erase(0, 1);
    return rest;
}

} // namespace

std::string DoFileGetPathToDB() {
    clsDebugObject dbg("DoFileGetPathToDB");
    std::string answer;
    bool nothing = false;
    std::string path = AskDatabasePath(nothing);
    if (nothing) answer = "ERROR: File_GetPathToDB: Path Eval returned nothing.";
    if (answer.empty()) {
        path = StripFilePrefix(path);
        XFileSpec spec;
        spec.SetPath(path);
        answer = spec.Exists() ? spec.GetPath(kPathWindows, false) : "ERROR: File_GetPathToDB: Path is invalid.";
    }
    return Finish(dbg, answer);
}

std::string DoFileGetPathToFM() {
    clsDebugObject dbg("DoFileGetPathToFM");
    std::string folder;
    // A folder that does not convert keeps its convertible part ('?' for the rest).
    os::WindowsPathFromNative(os::HostAppFolder(), folder);
    return Finish(dbg, AddTrailingSeparator(folder, kPathWindows));
}
