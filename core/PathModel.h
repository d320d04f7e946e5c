#pragma once
// XFileSpec: the one path type of the system.
//
// A path is held as components: "Volumes", a drive name, then folders, the last
// one naming the file or folder. It reads Windows texts (C:\dir\f.txt),
// slash texts (/Volumes/C/dir, /dir) and colon texts (Disk:dir:f.txt), and
// renders the slash form (/Volumes/C/dir/f.txt) or the Windows form
// (C:\dir\f.txt). Texts are Windows-1252; the OS layer converts them and maps
// the drive letter to a Linux folder only at the system call.
//
// Failures never throw: an operation answers false (or "", or -1) and leaves a
// fixed English text in the path spec's last error, which callers copy into their
// own answers. A failed system call appends "; WinError: " and the system's text.
//
// Only names Windows could hold are taken: a text or a name holding ? * " < > |
// or a control character is refused, never matched against a file of that
// name (the host turns a character it cannot carry into "?"). Only regular
// files are files: a pipe, socket or device is neither file nor folder, and
// every operation that meets one fails with a text that says so.
//
// Threads: a spec belongs to the thread that uses it; specs share nothing but
// the volume list, an immutable snapshot swapped under a lock, so any number of
// threads may parse at once.
#include "core/StringList.h"

#include <cstdint>
#include <memory>
#include <string>

// Path styles of GetPath and AddTrailingSeparator.
enum PathStyle : uint8_t {
    kPathSlash = 0,   // /Volumes/C/dir/name
    kPathMacOSX = 1,  // refused by GetPath
    kPathMacOS9 = 2,  // refused by GetPath
    kPathWindows = 3, // C:\dir\name
};

class XFileSpec {
public:
    XFileSpec();
    XFileSpec(const XFileSpec& other);
    XFileSpec& operator=(const XFileSpec& other);
    ~XFileSpec();

    // Drops the components (the path spec has none afterwards), the last error and
    // the home-relative flag.
    void Clear();
    const std::string& GetLastError() const { return m_lastError; }

    // --- parsing and rendering -----------------------------------------------

    // Parses a path text. A relative text lands under the first drive (C:); a
    // text whose first part is not a drive becomes a folder under C:, except a
    // drive letter written as such ("Q:\x", "Q:") that is not a usable volume,
    // which fails with "Volume does not exist: Q", and a text whose names hold a
    // character Windows never allows, which fails naming the text. Like every
    // failed parse they keep the components of an earlier one; a spec that has
    // none repeats the reason from GetPath until the next parse or Clear, so a
    // caller that goes on regardless fails with it.
    // "~" alone sets the home-relative flag with no components.
    bool SetPath(const std::string& text);

    // Renders the path spec in a style; without the last component when includeLast
    // is false (the parent folder). Style 3 of a root is "C:". Without components
    // it is "" with "A Path has not been defined." (or the refused parse's reason).
    std::string GetPath(uint8_t style, bool includeLast);

    // The last component when there are more than two (a root has no name).
    std::string GetName() const;
    // Removes the last component, never the drive level.
    void RemoveLast();
    // Adds a last component as it is, without any test; nothing without a list.
    void Append(const std::string& name);

    // The components, null when the path spec has no list (never parsed, cleared,
    // or a failed parse that got that far).
    const StringList* Components() const { return m_components.get(); }
    bool IsHomeRelative() const { return m_homeRelative; }

    // Lets the user pick a folder, starting at `startFolder` or, when that is
    // empty, at the path spec's own Windows path. True when the user confirmed; the
    // spec then holds the chosen folder. See SetFolderDialog.
    bool ChooseFolder(const std::string& startFolder);

    // --- file and folder operations ------------------------------------------
    // With an empty name an operation acts on the item the path spec names; with a
    // name, on the item of that name in the path spec's folder (the child). A name
    // that holds "/", ":" or a NUL, or that is or holds a "." or ".." step, is
    // refused: it would reach outside the folder; so is one holding ? * " < > |
    // or a control character.

    // True when the path spec names an existing folder or file (flags set), or
    // nothing in an existing folder (both flags false). False when the path
    // breaks off further up, with the diagnosis in the last error; also when
    // it can be neither (PathUnusable). The operations below tell a child name
    // that is too long the same way.
    bool Exists(bool* isFolder = nullptr, bool* isFile = nullptr);
    // The last existence test found a path that can be neither file nor
    // folder: a device, pipe or socket stands there, or the system refuses it
    // as longer than it allows (one of its names, or the path as a whole).
    // The last error says which.
    bool PathUnusable() const { return m_unusable; }

    bool CheckFile(const std::string& name);
    bool CheckFolder(const std::string& name);
    // Nothing of that name exists yet and its folder does.
    bool CheckNotExisting(const std::string& name);

    // True when `name` is one name that may stand in the path spec's folder: it
    // is refused as the child names above are, and for a "\" as well.
    bool CheckNewName(const std::string& name);

    // Appends the name when the path spec's folder holds a file (a folder) of it.
    bool AppendExistingFile(const std::string& name);
    bool AppendExistingFolder(const std::string& name);

    // A file name that no entry in the path spec's folder (a file, a folder, a
    // link) bears yet: the name itself, else base + 1, 2, ... + extension. ""
    // when the path spec is not an existing folder. With `number`, the
    // numbered names below *number are taken as known to be taken (a caller
    // naming many files of one name resumes where its last search stopped);
    // it is set to the number answered (0 for the name itself).
    std::string MakeUniqueName(const std::string& fileName, uint64_t* number = nullptr);
    // The same in a path spec its caller has found to be an existing folder:
    // only the candidate names are looked at, not the folder again.
    std::string MakeUniqueNameInFolder(const std::string& fileName, uint64_t* number = nullptr);

    // The text after the last "." of the name, for an existing file or an
    // absent item in an existing folder; "" otherwise.
    std::string GetExtension();

    // Creates the folder (and, for a spec whose parents are missing, the
    // missing chain). Fails when it exists already.
    bool CreateFolder(const std::string& name);

    // Deletes a file; never a folder.
    bool Delete(const std::string& name);

    // The file's size in bytes; -1 on failure.
    int64_t GetSize(const std::string& name);

    // Renames a file within its folder, never replacing an existing item. A
    // spec that names the file itself follows it to the new name.
    bool Rename(const std::string& newName, const std::string& name);

    // --- copy and move -------------------------------------------------------
    // Copy or move one file (this spec, or its child sourceName) into the
    // destination folder (under its own name, or destName) or to a destination
    // path that does not exist yet. Never replaces an existing file. The
    // reason of a failure is left in this spec's last error; neither spec's
    // components change.
    bool CopyTo(XFileSpec& destination, const std::string& sourceName, const std::string& destName);
    bool MoveTo(XFileSpec& destination, const std::string& sourceName, const std::string& destName);

private:
    enum class State { Folder, File, Absent, Broken };
    friend XFileSpec GetPluginFolder();

    State Classify();
    bool Fail(std::string error);
    // Sets the last error and answers true when a child name may not be used;
    // `single` refuses "\" too.
    bool RefuseName(const std::string& name, bool single = false);
    std::string ChildPath(const std::string& name);
    // After a stat of `path` answered Absent: true, with the reason as the
    // last error, when the system refused the path as too long rather than
    // found nothing there.
    bool RefusedAsTooLong(const std::string& path);
    bool CopyOrMove(XFileSpec& destination, const std::string& sourceName,
                    const std::string& destName, bool move);

    std::unique_ptr<StringList> m_components;
    std::string m_lastError;
    std::string m_parseError; // why the last parse refused its text
    bool m_homeRelative = false;
    bool m_unusable = false; // the last existence test: see PathUnusable
};

// Appends the style's separator ("/" for 0 and 1, ":" for 2, "\" for 3; only
// the low byte of the style counts) unless the text is empty or ends with it.
std::string AddTrailingSeparator(const std::string& text, int32_t style);

// Refills `list` with "C" (the default drive, always first and not counted)
// and then every usable drive letter; answers how many letters were counted.
// A null list answers 0.
int32_t GetVolumeNames(StringList* list);

// Drops the shared volume list; the next parse builds it again. Called by the
// common shutdown step.
void FreeVolumeNames();

// The volume list of the latest parse; null before the first parse or after
// FreeVolumeNames.
std::shared_ptr<const StringList> CurrentVolumeNames();

// The system's text for the calling thread's last file-system error: "No Error"
// for none.
std::string GetWinErrorText();

// The plug-in folder: the host application's folder plus "Extensions" (host
// version 50 or later) or "System". An empty spec when that folder is missing;
// when the application's folder cannot be written in Windows-1252 the empty
// spec's last error says so.
XFileSpec GetPluginFolder();

// The folder-selection dialog behind ChooseFolder, supplied by the UI layer: it
// starts at `startFolder`, lets the user type a new folder (asking before it
// creates it with any missing parents), and answers true with the chosen
// folder's Windows path when confirmed. Without a dialog ChooseFolder answers
// "not confirmed". Set on the host thread before any dialog can open.
using FolderDialog = bool (*)(const std::string& startFolder, std::string& chosenFolder);
void SetFolderDialog(FolderDialog dialog);
