// XFileSpec: the existence test, the checks, and the file and folder operations.
#include "core/PathModel.h"

#include "platform/os/Codepage.h"
#include "platform/os/DriveMap.h"
#include "platform/os/FileSystem.h"
#include "platform/os/HostFacts.h"

#include <cerrno>
#include <climits>
#include <cstdio>

namespace {

// The text after the last "\", or nothing when there is none.
std::string LastName(const std::string& path) {
    // "C:\dir\f.txt" gives "f.txt"; a bare "C:" gives "".
    const size_t slash = path.rfind('\\');
    return slash == std::string::npos ? std::string() : path.substr(slash + 1);
}

const std::string kNotFileOrFolder = "Not a File or a Folder (it's a device, pipe or socket): ";
const std::string kParentNotFolder = "Parent Folder is not a Folder (it's a File): ";
const std::string kParentNotAnything =
    "Parent Folder is not a Folder (it's a device, pipe or socket): ";

// Why the system refused `windowsPath` as too long: the first of its names
// that is longer than a name may be (counted in the system's UTF-8 bytes),
// else the path as a whole.
std::string TooLongText(const std::string& windowsPath) {
    // Walks the names between backslashes. A name is measured after conversion, so a name of 200
    // characters that are all "é" counts as 400 bytes although it has only 200 characters.
    for (size_t start = 0; start < windowsPath.size();) {
        size_t end = windowsPath.find('\\', start);
        if (end == std::string::npos) end = windowsPath.size();
        const std::string name = windowsPath.substr(start, end - start);
        if (os::Cp1252ToUtf8(name).size() > NAME_MAX)
            return "Name is too long (longer than the system allows): " + name;
        // Skipping past the separator; after the last name start exceeds the size and the loop
        // ends.
        start = end + 1;
    }
    return "Path is too long (longer than the system allows): " + windowsPath;
}

} // namespace

// The code is the calling thread's last file-system error, so this must run before any further
// file call. An empty system text falls back to the code in hex, e.g. code 2 gives "0x00000002".
std::string GetWinErrorText() {
    const int code = os::LastFsError();
    if (code == 0) return "No Error";
    std::string text = os::FsErrorText(code);
    if (!text.empty()) return text;
    char hex[16];
    std::snprintf(hex, sizeof hex, "%08X", static_cast<unsigned>(code));
    return std::string("Could not get Win Error or Unknown Win Error") + "; ErrorCode: 0x" + hex;
}

// An empty name is never refused, because operations then act on the spec itself. A name that
// would reach outside its folder is reported before one holding a forbidden character.
bool XFileSpec::RefuseName(const std::string& name, bool single) {
    if (name.empty()) return false;
    bool bad = name.find_first_of(single ? "/:\\" : "/:") != std::string::npos ||
               name.find('\0') != std::string::npos;
    // "\" separates folders in the rendered path, so no step of it may climb.
    for (size_t start = 0; !bad && start <= name.size();) {
        size_t end = name.find('\\', start);
        if (end == std::string::npos) end = name.size();
        const std::string_view piece(name.data() + start, end - start);
        bad = piece == "." || piece == "..";
        start = end + 1;
    }
    if (bad) {
        m_lastError = "Invalid Name (it would reach outside its Folder): " + name;
        return true;
    }
    // The same characters the parser refuses in a path text.
    for (const char c : name) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || c == '?' || c == '*' || c == '"' || c == '<' || c == '>' || c == '|') {
            m_lastError =
                "Invalid Name (it holds ? * \" < > | or a control character, which Windows "
                "does not allow): " +
                name;
            return true;
        }
    }
    return false;
}

// Success clears the last error, so a caller sees "" for an accepted name.
bool XFileSpec::CheckNewName(const std::string& name) {
    if (RefuseName(name, true)) return false;
    m_lastError.clear();
    return true;
}

// A root renders as "C:", so a child becomes "C:\name".
std::string XFileSpec::ChildPath(const std::string& name) {
    return AddTrailingSeparator(GetPath(kPathWindows, true), kPathWindows) + name;
}

// Reads the error of the last file call, so it must directly follow the StatPath that answered
// Absent; another file call in between would change the code it tests.
bool XFileSpec::RefusedAsTooLong(const std::string& path) {
    if (os::LastFsError() != ENAMETOOLONG) return false;
    Fail(TooLongText(path));
    return true;
}

// --- the existence test ------------------------------------------------------

bool XFileSpec::Exists(bool* isFolder, bool* isFile) {
    // The flags are reset first so that every failing path leaves them false.
    if (isFolder) *isFolder = false;
    if (isFile) *isFile = false;
    m_unusable = false;
    const std::string path = GetPath(kPathWindows, true);
    // A spec without components, or with fewer than two, renders as "", and GetPath's error stays
    // as the answer.
    if (path.empty()) return false;

    const os::FileKind kind = os::StatPath(path);
    if (kind == os::FileKind::Other) {
        m_unusable = true;
        return Fail(kNotFileOrFolder + LastName(path));
    }
    // Nothing further up can be told of a path the system will not read.
    if (kind == os::FileKind::Absent && RefusedAsTooLong(path)) {
        m_unusable = true;
        return false;
    }
    if (kind != os::FileKind::Absent) {
        m_lastError.clear();
        if (isFolder) *isFolder = kind == os::FileKind::Folder;
        if (isFile) *isFile = kind == os::FileKind::File;
        return true;
    }

    // The item is absent, so its parent decides. A path without a backslash, such as "C:", has no
    // parent to test.
    size_t slash = path.rfind('\\');
    if (slash == std::string::npos) return false;
    std::string remaining = path.substr(0, slash);
    const os::FileKind parent = os::StatPath(remaining);
    // The item is absent in an existing folder: true with both flags false.
    if (parent == os::FileKind::Folder) {
        m_lastError.clear();
        return true;
    }
    if (parent == os::FileKind::File) return Fail(kParentNotFolder + LastName(remaining));
    if (parent == os::FileKind::Other) return Fail(kParentNotAnything + LastName(remaining));

    // Climb to the last folder that exists and name the first one missing below it.
    std::string missing;
    bool recorded = false;
    // Example: "C:\a\b\c\f.txt" with only "C:\a" present. The parent "C:\a\b\c" is absent. The
    // loop first records "c" and tests "C:\a\b", which is absent. It then records "b" and tests
    // "C:\a", a folder, so the answer is "Parent Folder does not exist: b".
    while ((slash = remaining.rfind('\\')) != std::string::npos) {
        missing = remaining.substr(slash + 1);
        recorded = true;
        remaining.resize(slash);
        const os::FileKind k = os::StatPath(remaining);
        if (k == os::FileKind::Folder) {
            m_lastError = "Parent Folder does not exist: " + missing;
            break;
        }
        // A file or device above the path is named instead of the missing folder.
        if (k == os::FileKind::File || k == os::FileKind::Other) {
            missing = LastName(remaining);
            m_lastError =
                (k == os::FileKind::File ? kParentNotFolder : kParentNotAnything) + missing;
            break;
        }
    }
    // When the climb reaches the drive, the text changes. For "C:\x\f" the loop records "x" and
    // reaches "C:", so the answer becomes "Non-existent folder: x".
    if (recorded && (remaining.empty() || (remaining.size() == 2 && remaining[1] == ':')))
        m_lastError = "Non-existent folder: " + missing;
    return false;
}

// Broken keeps the diagnosis that Exists left in the last error.
XFileSpec::State XFileSpec::Classify() {
    bool folder = false, file = false;
    if (!Exists(&folder, &file)) return State::Broken;
    return folder ? State::Folder : file ? State::File : State::Absent;
}

// --- the checks --------------------------------------------------------------

bool XFileSpec::CheckFile(const std::string& name) {
    if (RefuseName(name)) return false;
    const State state = Classify();
    const std::string S = GetName();
    switch (state) {
    case State::Broken:
        return false;
    case State::Folder:
        // A folder spec with no child name names no file.
        if (name.empty()) return Fail("File is not a File (it's a Folder): " + S);
        switch (os::StatPath(ChildPath(name))) {
        case os::FileKind::File:
            return true;
        case os::FileKind::Folder:
            return Fail("File is not a File (it's a Folder): " + name);
        case os::FileKind::Absent:
            // ChildPath makes no file call, so the error code of the stat above is still the one
            // tested.
            if (RefusedAsTooLong(ChildPath(name))) return false;
            return Fail("File does not exist: " + name);
        case os::FileKind::Other:
            return Fail(kNotFileOrFolder + name);
        }
        return false;
    case State::File:
        // A file spec is a file itself, but it cannot be the parent of a name.
        return name.empty() ? true : Fail("Parent Folder is not a Folder (it's a File): " + S);
    case State::Absent:
        return Fail(name.empty() ? "File does not exist: " + S
                                 : "Parent Folder does not exist: " + S);
    }
    return false;
}

bool XFileSpec::CheckFolder(const std::string& name) {
    if (RefuseName(name)) return false;
    const State state = Classify();
    const std::string S = GetName();
    switch (state) {
    case State::Broken:
        return false;
    case State::Folder:
        if (name.empty()) return true;
        switch (os::StatPath(ChildPath(name))) {
        case os::FileKind::File:
            return Fail("Folder is not a Folder (it's a File): " + name);
        case os::FileKind::Folder:
            return true;
        case os::FileKind::Absent:
            if (RefusedAsTooLong(ChildPath(name))) return false;
            return Fail("Folder does not exist: " + name);
        case os::FileKind::Other:
            return Fail(kNotFileOrFolder + name);
        }
        return false;
    case State::File:
        return Fail(name.empty() ? "Folder is not a Folder (it's a File): " + S
                                 : "Parent Folder is not a Folder (it's a File): " + S);
    case State::Absent:
        return Fail(name.empty() ? "Folder does not exist: " + S
                                 : "Parent Folder does not exist: " + S);
    }
    return false;
}

// Succeeds when the named item is absent while its folder exists. The last error is only cleared
// on some success paths.
bool XFileSpec::CheckNotExisting(const std::string& name) {
    if (RefuseName(name)) return false;
    const State state = Classify();
    const std::string S = GetName();
    switch (state) {
    case State::Broken:
        return false;
    case State::Folder:
        if (name.empty()) return Fail("A Folder with that name already exists: " + S);
        switch (os::StatPath(ChildPath(name))) {
        case os::FileKind::File:
            return Fail("File already exists: " + name);
        case os::FileKind::Folder:
            return Fail("A Folder with that name already exists: " + name);
        case os::FileKind::Absent:
            return !RefusedAsTooLong(ChildPath(name));
        case os::FileKind::Other:
            return Fail(kNotFileOrFolder + name);
        }
        return false;
    case State::File:
        return Fail(name.empty() ? "File already exists: " + S
                                 : "Parent Folder is not a Folder (it's a File): " + S);
    case State::Absent:
        // The spec itself is absent in an existing folder, which is exactly what is asked.
        return name.empty() ? true : Fail("Parent Folder does not exist: " + S);
    }
    return false;
}

bool XFileSpec::AppendExistingFile(const std::string& name) {
    // The spec must itself be a folder first, so a file spec is never extended.
    if (!CheckFolder("") || !CheckFile(name)) return false;
    Append(name);
    return true;
}

bool XFileSpec::AppendExistingFolder(const std::string& name) {
    if (!CheckFolder("") || !CheckFolder(name)) return false;
    Append(name);
    return true;
}

std::string XFileSpec::MakeUniqueName(const std::string& fileName, uint64_t* number) {
    if (!CheckFolder("")) return {};
    return MakeUniqueNameInFolder(fileName, number);
}

std::string XFileSpec::MakeUniqueNameInFolder(const std::string& fileName, uint64_t* number) {
    // An empty or refused name answers "". A refused name leaves its reason in the last error.
    if (fileName.empty() || RefuseName(fileName)) return {};

    // Any entry of the name takes it: a file, a folder, or a link, even one
    // that leads nowhere, since nothing can be created or linked under it.
    const auto taken = [&](const std::string& candidate) {
        return os::EntryKind(ChildPath(candidate)) != os::FileKind::Absent;
    };
    if (!taken(fileName)) {
        if (number) *number = 0;
        return fileName;
    }

    // "report.txt" splits into "report" and ".txt", giving "report1.txt", "report2.txt" and so on.
    // "a.tar.gz" gives "a.tar1.gz". A dot before a "\" is not an extension.
    const size_t separator = fileName.find_last_of("\\:");
    const size_t dot = fileName.rfind('.');
    const bool hasExtension =
        dot != std::string::npos && (separator == std::string::npos || dot > separator);
    const std::string base = hasExtension ? fileName.substr(0, dot) : fileName;
    const std::string extension = hasExtension ? fileName.substr(dot) : std::string();

    // With *number at 5 the search starts at "report5.txt"; 5 itself is tested again. A stored 0
    // or 1 starts at 1.
    uint64_t counter = number && *number > 1 ? *number : 1;
    std::string candidate = base + std::to_string(counter) + extension;
    while (taken(candidate))
        candidate = base + std::to_string(++counter) + extension;
    // The caller can pass this number back to resume the next search.
    if (number) *number = counter;
    m_lastError.clear();
    return candidate;
}

std::string XFileSpec::GetExtension() {
    bool folder = false;
    // Exists being true and not a folder means the spec is an existing file or is absent in an
    // existing folder. ".profile" gives "profile" and "f." gives "".
    if (!Exists(&folder) || folder) return {};
    const std::string name = GetName();
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

// --- folder creation ---------------------------------------------------------

bool XFileSpec::CreateFolder(const std::string& name) {
    if (RefuseName(name)) return false;
    const State state = Classify();
    const std::string S = GetName();
    switch (state) {
    case State::Broken: {
        // A root or an unusable path cannot be built upward. Otherwise the parent is created
        // recursively from the top. Example: for "C:\a\b\c" with only "C:\" present, "C:\a" is
        // made first, then "b", then "c".
        if (m_unusable || !m_components || m_components->size() <= 2) return false;
        // Create the missing chain from the top; this spec keeps its own
        // diagnosis when that fails.
        XFileSpec parent(*this);
        parent.RemoveLast();
        if (!parent.CreateFolder("")) return false;
        // Classifying again now finds this spec absent in the folder just made, so it creates
        // itself.
        if (!CreateFolder("")) return false;
        // Only the chain up to the spec is built; the child name is created after it.
        return name.empty() || CreateFolder(name);
    }
    case State::Folder: {
        if (name.empty()) return Fail("Folder already exists: " + S);
        const std::string child = ChildPath(name);
        switch (os::StatPath(child)) {
        case os::FileKind::File:
            return Fail("A File with that name already exists: " + name);
        case os::FileKind::Folder:
            return Fail("Folder already exists: " + name);
        case os::FileKind::Other:
            return Fail(kNotFileOrFolder + name);
        case os::FileKind::Absent:
            // Too long is told apart from plain absence before MakeFolder is tried.
            if (RefusedAsTooLong(child)) return false;
            break;
        }
        if (os::MakeFolder(child)) return true;
        return Fail("Could not create Folder: " + name + "; WinError: " + GetWinErrorText());
    }
    case State::File:
        return Fail(name.empty() ? "A File with that name already exists: " + S
                                 : "Parent Folder is not a Folder (it's a File): " + S);
    case State::Absent:
        if (!name.empty()) return Fail("Parent Folder does not exist: " + S);
        // The parent exists, so only this one folder is made.
        if (os::MakeFolder(GetPath(kPathWindows, true))) return true;
        return Fail("Could not create Folder: " + S + "; WinError: " + GetWinErrorText());
    }
    return false;
}

// --- delete, size, rename ----------------------------------------------------

bool XFileSpec::Delete(const std::string& name) {
    // CheckFile refuses folders, so Delete never reaches a folder.
    if (!CheckFile(name)) return false;
    const std::string path = name.empty() ? GetPath(kPathWindows, true) : ChildPath(name);
    if (os::RemoveFile(path)) return true;
    return Fail("Could not delete File: " + (name.empty() ? GetName() : name) +
                "; WinError: " + GetWinErrorText());
}

int64_t XFileSpec::GetSize(const std::string& name) {
    if (!CheckFile(name)) return -1;
    // CheckFile has just confirmed a regular file at this path.
    const std::string path = name.empty() ? GetPath(kPathWindows, true) : ChildPath(name);
    int64_t size = -1;
    if (os::FileSize(path, size)) return size;
    Fail("FindFirstFile returned an Invalid File Handle for file: " +
         (name.empty() ? GetName() : name) + "; WinError: " + GetWinErrorText());
    return -1;
}

bool XFileSpec::Rename(const std::string& newName, const std::string& name) {
    // Only name is checked before the source is found. newName is checked after, so a missing
    // source is reported first.
    if (RefuseName(name)) return false;
    const State state = Classify();
    const std::string S = GetName();
    std::string oldPath, newPath, shown;
    switch (state) {
    case State::Broken:
        return false;
    case State::Folder:
        if (name.empty()) return Fail("File is not a File (it's a Folder): " + S);
        oldPath = ChildPath(name);
        switch (os::StatPath(oldPath)) {
        case os::FileKind::Folder:
            return Fail("File is not a File (it's a Folder): " + name);
        case os::FileKind::Absent:
            if (RefusedAsTooLong(ChildPath(name))) return false;
            return Fail("File does not exist: " + name);
        case os::FileKind::Other:
            return Fail(kNotFileOrFolder + name);
        case os::FileKind::File:
            break;
        }
        newPath = ChildPath(newName);
        shown = name;
        break;
    case State::File:
        if (!name.empty()) return Fail("Parent Folder is not a Folder (it's a File): " + S);
        oldPath = GetPath(kPathWindows, true);
        // The new path sits beside the file. "C:\d\f.txt" renamed to "g.txt" gives "C:\d\g.txt".
        newPath = AddTrailingSeparator(GetPath(kPathWindows, false), kPathWindows) + newName;
        shown = S;
        break;
    case State::Absent:
        return Fail(name.empty() ? "File does not exist: " + S
                                 : "Parent Folder does not exist: " + S);
    }

    if (newName.empty()) return Fail("You must specify a New Name for the File.");
    if (RefuseName(newName)) return false;
    switch (os::StatPath(newPath)) {
    case os::FileKind::File:
        return Fail("A File with that name already exists: " + newName);
    case os::FileKind::Folder:
        return Fail("A Folder with that name already exists: " + newName);
    case os::FileKind::Other:
        return Fail(kNotFileOrFolder + newName);
    case os::FileKind::Absent:
        if (RefusedAsTooLong(newPath)) return false;
        break;
    }
    // The stat above only chooses the message; the rename call itself reports a failure.
    if (!os::RenameNoReplace(oldPath, newPath))
        return Fail("Could not rename File: " + shown + " to: " + newName +
                    "; WinError: " + GetWinErrorText());
    m_lastError.clear();
    // Only a spec that names the file itself follows it. A spec that classified as File has
    // components, so the pointer is set here.
    if (name.empty() && m_components->size() > 2) m_components->back() = newName;
    return true;
}

// --- the plug-in folder ------------------------------------------------------

XFileSpec GetPluginFolder() {
    XFileSpec spec;
    std::string windowsPath, error;
    // A host folder that cannot be written in Windows-1252 leaves the converter's reason in an
    // empty spec.
    if (!os::WindowsPathFromNative(os::HostAppFolder(), windowsPath, &error)) {
        spec.m_lastError = error;
        return spec;
    }
    // A refused parse leaves no components, so Exists below fails and the spec is cleared.
    spec.SetPath(windowsPath);
    if (!spec.Exists()) {
        spec.Clear();
        return spec;
    }
    // Host version 50 or later uses "Extensions", an earlier one "System". A missing folder clears
    // the spec, error included.
    if (!spec.AppendExistingFolder(os::HostVersion() >= 50 ? "Extensions" : "System")) spec.Clear();
    return spec;
}
