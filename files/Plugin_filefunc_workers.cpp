// The workers behind File_Copy, Move, Rename, Delete, Exists, Size,
// CreateFolder, GetPathToDB and GetPathToFM. The path model does the work and
// supplies the reasons; the workers check their parameters in a fixed order and
// report the first failure only.
#include "files/Plugin_filefunc.h"

#include "core/PathModel.h"
#include "core/Plugin_common.h"
#include "core/Plugin_debug.h"
#include "platform/os/DriveMap.h"
#include "platform/os/HostFacts.h"

#include <cctype>

namespace {

// "ERROR: File_Copy: " or "ERROR: File-Copy: ".
std::string Prefix(const FileFunctionForm& form, const char* function) {
    return std::string("ERROR: File") + form.separator + function + ": ";
}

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

// Texts of a worker that needs an existing file as its first parameter, each
// after the worker's prefix.
struct SourceTexts {
    const char* missing;
    const char* invalid;
    const char* folder;
    const char* absent;
};

// Sets the path from the parameter and checks that it names an existing file;
// answers the failure text, empty when the file is there.
std::string CheckExistingFile(clsMultiVar& parms, const char* name, XFileSpec& spec,
                              const std::string& prefix, const SourceTexts& texts) {
    std::string text;
    if (!FindText(parms, name, text)) return prefix + texts.missing;
    spec.SetPath(text); // a text that does not parse fails in Exists
    bool isFolder = false, isFile = false;
    if (!spec.Exists(&isFolder, &isFile)) return prefix + texts.invalid + spec.GetLastError();
    if (isFolder) return prefix + texts.folder;
    if (!isFile) return prefix + texts.absent;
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

std::string CopyOrMove(const FileFunctionForm& form, clsMultiVar& parms, bool move) {
    clsDebugObject dbg(move ? "DoFileMove" : "DoFileCopy");
    const std::string prefix = Prefix(form, move ? "Move" : "Copy");
    XFileSpec src, dest;
    std::string answer = CheckExistingFile(
        parms, "src", src, prefix,
        {"You must specify the Source File ('src' parameter).", "Source File is invalid: ",
         move ? "You cannot move Folders with this function; you must specify a File."
              : "You cannot copy Folders with this function; you must specify a File.",
         "Source File does not exist."});
    if (answer.empty()) answer = CheckDestination(parms, dest, prefix);
    if (answer.empty()) {
        if (move)
            answer = src.MoveTo(dest, "", "") ? "File Moved."
                                              : prefix + "File Move Failed: " + src.GetLastError();
        else
            answer = src.CopyTo(dest, "", "") ? "File Copied."
                                              : prefix + "File Copy Failed: " + src.GetLastError();
    }
    return Finish(dbg, answer);
}

} // namespace

std::string DoFileCopy(const FileFunctionForm& form, clsMultiVar& parms) {
    return CopyOrMove(form, parms, false);
}

std::string DoFileMove(const FileFunctionForm& form, clsMultiVar& parms) {
    return CopyOrMove(form, parms, true);
}

std::string DoFileRename(const FileFunctionForm& form, clsMultiVar& parms) {
    clsDebugObject dbg("DoFileRename");
    const std::string prefix = Prefix(form, "Rename");
    XFileSpec spec;
    std::string answer = CheckExistingFile(
        parms, "file", spec, prefix,
        {"You must specify the File to Rename ('file' parameter).", "File Name is invalid: ",
         "You cannot rename Folders with this function; you must specify a File.",
         "File does not exist."});
    std::string newName;
    if (answer.empty()) {
        if (!FindText(parms, "newname", newName))
            answer = prefix + "You must specify a New Name for the File ('newname' parameter).";
        else if (newName.empty())
            answer = prefix + form.emptyNewName;
    }
    if (answer.empty())
        answer = spec.Rename(newName, "") ? "File Renamed."
                                          : prefix + "File Renaming Failed: " + spec.GetLastError();
    return Finish(dbg, answer);
}

std::string DoFileDelete(const FileFunctionForm& form, clsMultiVar& parms) {
    clsDebugObject dbg("DoFileDelete");
    const std::string prefix = Prefix(form, "Delete");
    XFileSpec spec;
    std::string answer = CheckExistingFile(
        parms, "file", spec, prefix,
        {"You must specify a File to Delete ('file' parameter).", "File Name is invalid: ",
         "You cannot delete Folders with this function; you must specify a File.",
         "File does not exist."});
    if (answer.empty())
        answer = spec.Delete("") ? "File Deleted."
                                 : prefix + "File Deletion Failed: " + spec.GetLastError();
    return Finish(dbg, answer);
}

std::string DoFileExists(const FileFunctionForm& form, clsMultiVar& parms) {
    clsDebugObject dbg("DoFileExists");
    const std::string prefix = Prefix(form, "Exists");
    std::string answer, text;
    if (!FindText(parms, "file", text)) {
        answer = prefix + "You must specify a File to test ('file' parameter).";
    } else {
        XFileSpec spec;
        spec.SetPath(text);
        answer = spec.CheckFile("") ? "True" : prefix + spec.GetLastError();
    }
    return Finish(dbg, answer);
}

std::string DoFileSize(const FileFunctionForm& form, clsMultiVar& parms) {
    clsDebugObject dbg("DoFileSize");
    const std::string prefix = Prefix(form, "Size");
    XFileSpec spec;
    std::string answer = CheckExistingFile(
        parms, "file", spec, prefix,
        {"You must specify a File to get its Size ('file' parameter).", "File Name is invalid: ",
         "You cannot get the size of Folders with this function; you must specify a File.",
         "File does not exist."});
    if (answer.empty()) {
        // 64-bit: files of 2 GB and more are reported as they are.
        const int64_t size = spec.GetSize("");
        answer = size == -1 ? prefix + "Getting File Size failed: " + spec.GetLastError()
                            : std::to_string(size);
    }
    return Finish(dbg, answer);
}

std::string DoFileCreateFolder(const FileFunctionForm& form, clsMultiVar& parms) {
    clsDebugObject dbg("DoFileCreateFolder");
    const std::string prefix = Prefix(form, "CreateFolder");
    std::string answer, text;
    if (!FindText(parms, "folder", text)) {
        answer = prefix + "You must specify a name for the New Folder ('folder' parameter).";
    } else {
        XFileSpec spec;
        spec.SetPath(text);
        if (spec.CheckFolder(""))
            answer = "Folder already exists.";
        else if (spec.CreateFolder(""))
            answer = "Folder Created.";
        else
            answer = prefix + "Folder Creation Failed: " + spec.GetLastError();
    }
    return Finish(dbg, answer);
}

namespace {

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

std::string DoFileGetPathToDB(const FileFunctionForm& form, DatabasePathSource& host) {
    clsDebugObject dbg("DoFileGetPathToDB");
    const std::string prefix = Prefix(form, "GetPathToDB");
    std::string answer, path;
    const DatabasePathSource::Answer said = host.CurrentDatabasePath(path);
    if (said == DatabasePathSource::Answer::NoLine) answer = prefix + "Path Eval returned nothing.";
    // A host that failed leaves the path empty, which does not parse.
    if (said != DatabasePathSource::Answer::Path) path.clear();
    if (answer.empty()) {
        path = StripFilePrefix(path);
        XFileSpec spec;
        spec.SetPath(path);
        answer = spec.Exists() ? spec.GetPath(kPathWindows, false) : prefix + "Path is invalid.";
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
