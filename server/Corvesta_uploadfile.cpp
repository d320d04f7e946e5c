/*
 * DiskUploadSink writes one upload into a folder. Prepare picks the target name, first moving an
 * existing file aside to a "Backup" name in backup mode. Open creates either an unnamed file or a
 * hidden ".part" temporary, and Write appends through a buffered stream. Finish ends the stream
 * and names the file by linking or renaming, replacing only in overwrite mode. Abort, which the
 * destructor, Prepare and Open all run first, ends any stream and removes any temporary.
 */
#include "server/Corvesta_uploadfile.h"

#include "core/Plugin_debug.h"
#include "platform/os/DriveMap.h"
#include "platform/os/FileSystem.h"
#include "platform/os/Random.h"

#include <cerrno>

namespace {

// Bytes a Windows-1252 byte takes in UTF-8: 0x80-0x9F stand mostly for
// characters above U+07FF.
std::size_t Utf8Width(unsigned char byte) {
    // Examples: 0x41 is 1, 0x93 is 3, 0xE9 is 2.
    return byte < 0x80 ? 1 : byte < 0xA0 ? 3 : 2;
}

std::size_t Utf8Length(const std::string& text) {
    std::size_t n = 0;
    for (char c : text)
        n += Utf8Width(static_cast<unsigned char>(c));
    return n;
}

// Keeps the longest prefix whose widths fit `limit`. With limit 2, "a" followed by 0xE9 and "b"
// gives "a", because the second byte would bring the width to 3.
std::string CutToWidth(const std::string& text, std::size_t limit) {
    std::size_t width = 0, i = 0;
    for (; i < text.size(); ++i) {
        std::size_t w = Utf8Width(static_cast<unsigned char>(text[i]));
        if (width + w > limit) break;
        width += w;
    }
    return text.substr(0, i);
}

// The extension keeps its dot and comes from the last dot: "a.tar.gz" gives ".gz", and a name
// without a dot gives an empty string.
std::string Extension(const std::string& name) {
    std::size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot);
}

} // namespace

std::string CutFileName(const std::string& name, std::size_t limit) {
    if (Utf8Length(name) <= limit) return name;
    const std::string ext = Extension(name);
    const std::size_t extWidth = Utf8Length(ext);
    // The extension survives only if a stem precedes it and its width is at most half the limit.
    // With limit 10 and "abcdefghijkl.pdf" (width 16), ".pdf" is 4, so the result is "abcdef.pdf".
    // A name such as ".cfg" is its own extension and is cut whole.
    if (ext.size() < name.size() && extWidth <= limit / 2)
        return CutToWidth(name.substr(0, name.size() - ext.size()), limit - extWidth) + ext;
    return CutToWidth(name, limit);
}

DiskUploadSink::~DiskUploadSink() {
    Abort();
}

std::string DiskUploadSink::Prepare(const XFileSpec& folder, const std::string& name,
                                    WhenFileExists mode) {
    Abort();
    m_folder = folder;
    m_name = name;
    m_target.clear();
    m_mode = mode;
    m_folderText = AddTrailingSeparator(m_folder.GetPath(kPathWindows, true), kPathWindows);
    // An empty folder text leaves m_target empty, so Prepare answers empty and Open fails.
    if (m_folderText.empty()) return std::string();
    // The existing file is renamed to a unique "<stem> Backup<ext>" name. If that fails, the
    // upload takes a unique name instead, so the existing file is never overwritten.
    if (mode == kBackup && m_folder.CheckFile(name)) {
        const std::string ext = Extension(name);
        const std::string backup =
            UniqueName(name.substr(0, name.size() - ext.size()) + " Backup" + ext);
        if (backup.empty() || !m_folder.Rename(backup, name)) {
            DebugLog("Renaming file to a Backup file failed!");
            DebugLog(" -- " + m_folder.GetLastError());
            m_name = UniqueName(name);
            if (m_name.empty()) return std::string();
        }
    }
    // Only kMakeUnique looks for a free name here. When none is found, the empty target makes
    // Prepare answer empty.
    m_target = mode == kMakeUnique ? UniqueName(m_name) : m_name;
    return m_target.empty() ? std::string() : m_folderText + m_target;
}

bool DiskUploadSink::Open() {
    DebugLog("Creating File");
    Abort();
    if (m_folderText.empty()) return false;
    // Only where the file can be linked for sure, so that its bytes never end
    // up in a file that cannot be given its name.
    if (m_mode != kOverwrite && os::CanLinkUnnamed() && CreateUnnamed()) return true;
    // The hidden name must fit the file system's name limit beside its suffix.
    const std::string stem = "." + CutFileName(m_name, 255 - 15) + ".";
    std::optional<stcSinkError> error;
    // Up to 8 random names are tried. Only a name clash (EEXIST) tries again; any other error
    // stops the loop and is logged.
    for (int attempt = 0; attempt < 8; ++attempt) {
        std::string native;
        if (!os::NativePath(m_folderText + stem + os::RandomHexSuffix() + ".part", native))
            return false;
        error = CreateTemporary(native);
        if (!error) return true;
        if (error->code != EEXIST) break;
    }
    // Every way to this line ran CreateTemporary at least once, so `error` holds its last failure.
    DebugLog(error->text);
    return false;
}

bool DiskUploadSink::Write(const char* data, std::size_t count) {
    if (!m_stream) return false;
    try {
        // After a failed write the stream stays set, so a later Finish or Abort still ends it and
        // removes the temporary.
        m_stream->Write(data, static_cast<int64_t>(count));
        return true;
    } catch (const EFileStreamError& e) {
        DebugLog(e.what());
        return false;
    }
}

SinkResult DiskUploadSink::Finish(std::string& fullPath) {
    if (!m_stream) return SinkResult::FileError;
    // The bytes are all written before the file gets a name; a named
    // temporary file is closed too, an unnamed one stays open until it is
    // linked.
    os::File unnamed;
    if (const std::optional<stcSinkError> error =
            EndStream(m_tempNative.empty() ? &unnamed : nullptr)) {
        DebugLog(error->text);
        // A failed end is DiskError, not FileError. Abort removes a named temporary.
        Abort();
        return SinkResult::DiskError;
    }
    std::optional<stcSinkError> error;
    std::string placed, native;
    // Replaceable looks at the entry itself. Only a folder with the target name blocks the
    // replacing rename and turns it into a search for a free name.
    if (m_mode == kOverwrite && Replaceable(m_name)) {
        error = MoveTemporary(m_name, true);
        if (!error) placed = m_name;
    } else {
        // Never replace: when another upload took the name meanwhile, the
        // next free one is looked for.
        std::string name = m_target;
        if (m_mode == kOverwrite) {
            DebugLog("Not replacing a folder: " + m_folderText + m_name);
            name = UniqueName(m_name);
        }
        // Up to 16 names are tried. Each EEXIST moves on to the next unique name for m_name, and
        // an empty name ends the search.
        for (int attempt = 0; attempt < 16 && !name.empty(); ++attempt) {
            error =
                unnamed.IsOpen() ? LinkUnnamed(unnamed, name, native) : MoveTemporary(name, false);
            if (!error) {
                placed = name;
                break;
            }
            if (error->code != EEXIST) break;
            name = UniqueName(m_name);
        }
    }
    if (placed.empty()) {
        DebugLog("Could not move the uploaded file into place: " + m_folderText + m_name +
                 (error ? "; " + error->text : std::string()));
        RemoveTemporary();
        return SinkResult::FileError; // an unnamed file goes as it closes
    }
    // A linked unnamed file is closed only after it has its name. That is why a failed close must
    // remove it by the path it was linked to.
    if (unnamed.IsOpen() && !unnamed.Close()) {
        // A file whose close failed is not known to be whole: its name goes again.
        DebugLog("Could not write to file: " + os::LastFsErrorText());
        if (!os::RemoveFileNative(native))
            DebugLog("Could not remove the uploaded file: " + os::LastFsErrorText());
        return SinkResult::DiskError;
    }
    fullPath = m_folderText + placed;
    return SinkResult::Ok;
}

bool DiskUploadSink::Replaceable(const std::string& name) const {
    // The entry itself: a link, wherever it leads, is replaced, never written
    // through.
    return os::EntryKind(m_folderText + name) != os::FileKind::Folder;
}

// The key joins folder and name with a NUL byte, so different pairs cannot concatenate to the same
// key. The search starts from the number remembered last time. A number still 0 after the call is
// returned without being stored.
std::string DiskUploadSink::UniqueName(const std::string& name) {
    std::string key = m_folderText;
    key.append(1, '\0').append(name);
    const auto known = m_numbers.find(key);
    uint64_t number = known == m_numbers.end() ? 0 : known->second;
    std::string unique = m_folder.MakeUniqueNameInFolder(name, &number);
    if (number == 0) return unique;
    if (known != m_numbers.end())
        known->second = number;
    else
        m_numbers.emplace(std::move(key), number);
    return unique;
}

void DiskUploadSink::Abort() {
    if (m_stream) {
        // The file goes anyway; a failed close is no news.
        EndStream();
    }
    RemoveTemporary();
}

template <class... Source>
std::unique_ptr<clsBufferedFileStream> DiskUploadSink::NewStream(Source&&... source) {
    // With a shared pool the stream's buffer comes from the pool; without one, the stream gets its
    // own buffer of kUploadFileBuffer bytes.
    if (m_pool)
        return std::make_unique<clsBufferedFileStream>(std::forward<Source>(source)..., *m_pool);
    return std::make_unique<clsBufferedFileStream>(std::forward<Source>(source)...,
                                                   static_cast<int64_t>(kUploadFileBuffer));
}

std::optional<DiskUploadSink::stcSinkError>
DiskUploadSink::CreateTemporary(const std::string& native) {
    try {
        m_stream = NewStream(native, kFileCreateNew);
    } catch (const EFileStreamError& e) {
        return stcSinkError{e.ErrorCode(), e.what()};
    }
    // m_tempNative is set only after a successful create, so RemoveTemporary never deletes a file
    // that this sink did not make.
    m_tempNative = native;
    return std::nullopt;
}

bool DiskUploadSink::CreateUnnamed() {
    std::string native;
    if (!os::NativePath(m_folderText, native)) return false;
    os::File file;
    // A failure here leaves m_stream unset, and Open falls back to a named temporary.
    if (!file.OpenUnnamed(native)) return false;
    m_stream = NewStream(std::move(file), native);
    return true;
}

// Callers ensure m_stream is set. With `open` the file handle moves out unclosed; without it the
// stream is closed. The stream is dropped in both cases, even when ending fails.
std::optional<DiskUploadSink::stcSinkError> DiskUploadSink::EndStream(os::File* open) {
    std::optional<stcSinkError> error;
    try {
        if (open)
            *open = m_stream->TakeFile();
        else
            m_stream->Close();
    } catch (const EFileStreamError& e) {
        error = stcSinkError{e.ErrorCode(), e.what()};
    }
    m_stream.reset();
    return error;
}

std::optional<DiskUploadSink::stcSinkError>
DiskUploadSink::LinkUnnamed(const os::File& file, const std::string& name, std::string& native) {
    if (!os::NativePath(m_folderText + name, native))
        return stcSinkError{ENODEV, "No native path for " + m_folderText + name};
    if (!file.LinkTo(native)) return stcSinkError{os::LastFsError(), os::LastFsErrorText()};
    return std::nullopt;
}

std::optional<DiskUploadSink::stcSinkError> DiskUploadSink::MoveTemporary(const std::string& name,
                                                                          bool replace) {
    std::string target;
    if (!os::NativePath(m_folderText + name, target))
        return stcSinkError{ENODEV, "No native path for " + m_folderText + name};
    const bool moved = replace ? os::RenameReplaceNative(m_tempNative, target)
                               : os::RenameNoReplaceNative(m_tempNative, target);
    if (!moved) return stcSinkError{os::LastFsError(), os::LastFsErrorText()};
    // Clearing the path here keeps a later RemoveTemporary from deleting the file that now has its
    // name.
    m_tempNative.clear();
    return std::nullopt;
}

void DiskUploadSink::RemoveTemporary() {
    if (m_tempNative.empty()) return;
    if (!os::RemoveFileNative(m_tempNative))
        DebugLog("Could not remove the temporary file: " + os::LastFsErrorText());
    // The path is cleared even when removal failed, so a later Abort does not try again.
    m_tempNative.clear();
}
