// XFileSpec: copying and moving one file, never over an existing one.
#include "core/PathModel.h"

#include "platform/os/FileSystem.h"

bool XFileSpec::CopyTo(XFileSpec& destination, const std::string& sourceName,
                       const std::string& destName) {
    return CopyOrMove(destination, sourceName, destName, false);
}

bool XFileSpec::MoveTo(XFileSpec& destination, const std::string& sourceName,
                       const std::string& destName) {
    return CopyOrMove(destination, sourceName, destName, true);
}

// Checks both names, finds the source file, then picks the target from the destination's state. An
// existing folder takes the file under its own name or under DN. A destination that names nothing
// in an existing folder becomes the file's new path. Each refusal goes through this spec's Fail.
bool XFileSpec::CopyOrMove(XFileSpec& destination, const std::string& SN, const std::string& DN,
                           bool move) {
    if (RefuseName(SN) || RefuseName(DN)) return false;

    bool sourceFolder = false, sourceFile = false;
    if (!Exists(&sourceFolder, &sourceFile)) return false;
    bool destFolder = false, destFile = false;
    // The destination's diagnosis is copied into this spec's error, where the reason of every
    // failure of this call is left.
    if (!destination.Exists(&destFolder, &destFile))
        return Fail("File Destination is invalid: " + destination.GetLastError());
    // Both are "" for a root, which holds only the Volumes and drive components.
    const std::string S = GetName();
    const std::string D = destination.GetName();

    // The source: this spec's file, or its child SN.
    std::string sourcePath, sourceFileName;
    bool sourceIsChild = false;
    if (sourceFolder) {
        // A folder spec needs a child name; without one there is no file to take.
        if (SN.empty()) return Fail("Source File is not a File (it's a Folder): " + S);
        sourcePath = ChildPath(SN);
        switch (os::StatPath(sourcePath)) {
        case os::FileKind::Folder:
            return Fail("Source File is not a File (it's a Folder): " + SN);
        case os::FileKind::Absent:
            // A stat refused as too long has already put its reason into the last error.
            if (RefusedAsTooLong(sourcePath)) return false;
            return Fail("Source File does not exist: " + SN);
        case os::FileKind::Other:
            return Fail("Source File is not a File (it's a device, pipe or socket): " + SN);
        case os::FileKind::File:
            break;
        }
        sourceFileName = SN;
        sourceIsChild = true;
    } else if (sourceFile) {
        // A file spec has no children, so SN must be empty here.
        if (!SN.empty()) return Fail("Source Parent Folder is not a Folder (it's a File): " + S);
        sourcePath = GetPath(kPathWindows, true);
        sourceFileName = S;
    } else {
        // Exists answered true with both flags false: the spec names nothing in an existing
        // folder.
        return Fail(SN.empty() ? "Source File does not exist: " + S
                               : "Source Parent Folder does not exist: " + S);
    }

    const std::string verb = move ? "move" : "copy";
    // Runs the move or copy call; on failure the system's text is appended to the given message,
    // on success the last error is cleared.
    const auto act = [&](const std::string& target, const std::string& failure) {
        const bool done =
            move ? os::MoveNoReplace(sourcePath, target) : os::CopyNoReplace(sourcePath, target);
        if (!done) return Fail(failure + "; WinError: " + GetWinErrorText());
        m_lastError.clear();
        return true;
    };
    // Into a folder under the source's own name (failure text A).
    const auto intoFolder = [&](const std::string& folderPath) {
        // An empty name would make the target the folder path itself.
        if (!sourceIsChild && sourceFileName.empty()) return Fail("Error getting Source File Name");
        // A root renders as "C:", so the added separator gives "C:\a.txt" rather than "C:a.txt".
        const std::string target = AddTrailingSeparator(folderPath, kPathWindows) + sourceFileName;
        switch (os::StatPath(target)) {
        case os::FileKind::File:
            return Fail("Destination File already exists: " + sourceFileName);
        case os::FileKind::Folder:
            return Fail("Destination File Name conflicts with an existing Folder Name: " +
                        sourceFileName);
        case os::FileKind::Other:
            return Fail("Destination File Name is taken by a device, pipe or socket: " +
                        sourceFileName);
        case os::FileKind::Absent:
            break;
        }
        return act(target, "Could not " + verb + " File: " + sourceFileName);
    };

    const std::string destPath = destination.GetPath(kPathWindows, true);
    if (destFolder) {
        if (DN.empty()) return intoFolder(destPath);
        // DN names an entry in the destination folder, and its state decides the outcome. A file
        // there refuses. A folder there takes the source under its own name. An absent entry
        // becomes the target path.
        const std::string child = AddTrailingSeparator(destPath, kPathWindows) + DN;
        switch (os::StatPath(child)) {
        case os::FileKind::File:
            return Fail("Destination File already exists: " + DN);
        case os::FileKind::Folder:
            return intoFolder(child);
        case os::FileKind::Other:
            return Fail("Destination File Name is taken by a device, pipe or socket: " + DN);
        case os::FileKind::Absent:
            break;
        }
        // Failure text B.
        std::string failure;
        // The wording differs by mode and by whether the source came in as a child name.
        if (move)
            failure = "Could not move File: " + sourceFileName + " to: " + DN;
        else if (sourceIsChild)
            failure = "Could not copy File: " + SN + " to: " + DN;
        else
            failure = "Could not copy File :" + S + " to: " + DN;
        return act(child, failure);
    }
    // The destination is an existing file: it is never overwritten and cannot hold DN.
    if (destFile)
        return Fail(DN.empty() ? "Destination File already exists: " + D
                               : "Destination Parent Folder is not a Folder (it's a File): " + D);
    // The destination is absent, so DN would need a parent folder that does not exist.
    if (!DN.empty()) return Fail("Destination Parent Folder does not exist: " + D);
    // Failure text C.
    return act(destPath, "Could not " + verb + " File: " + sourceFileName + " to: " + D);
}
