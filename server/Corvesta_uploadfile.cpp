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
    return byte < 0x80 ? 1 : byte < 0xA0 ? 3 : 2;
}

std::size_t Utf8Length(const std::string& text) {
    std::size_t n = 0;
    for (char c : text)
        n += Utf8Width(static_cast<unsigned char>(c));
    return n;
}

std::string CutToWidth(const std::string& text, std::size_t limit) {
    std::size_t width = 0, i = 0;
    for (; i < text.size(); ++i) {
        std::size_t w = Utf8Width(static_cast<unsigned char>(text[i]));
        if (width + w > limit) break;
        width += w;
    }
    return text.substr(0, i);
}

std::string Extension(const std::string& name) {
    std::size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot);
}

} // namespace

std::string CutFileName(const std::string& name, std::size_t limit) {
    if (Utf8Length(name) <= limit) return name;
    const std::string ext = Extension(name);
    const std::size_t extWidth = Utf8Length(ext);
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
    m_mode = mode;
    m_folderText = AddTrailingSeparator(m_folder.GetPath(kPathWindows, true), kPathWindows);
    if (m_folderText.empty()) return std::string();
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
    return m_folderText + (mode == kMakeUnique ? UniqueName(m_name) : m_name);
}

bool DiskUploadSink::Open() {
    DebugLog("Creating File");
    Abort();
    if (m_folderText.empty()) return false;
    // The hidden name must fit the file system's name limit beside its suffix.
    const std::string stem = "." + CutFileName(m_name, 255 - 15) + ".";
    for (int attempt = 0; attempt < 8; ++attempt) {
        const std::string temp = m_folderText + stem + os::RandomHexSuffix() + ".part";
        std::string native;
        if (!os::NativePath(temp, native)) return false;
        try {
            m_stream =
                m_pool ? std::make_unique<clsBufferedFileStream>(native, kFileCreateNew, *m_pool)
                       : std::make_unique<clsBufferedFileStream>(
                             native, kFileCreateNew, static_cast<int64_t>(kUploadFileBuffer));
            m_tempPath = temp;
            return true;
        } catch (const EFileStreamError& e) {
            if (e.ErrorCode() != EEXIST) {
                DebugLog(e.what());
                return false;
            }
        }
    }
    return false;
}

bool DiskUploadSink::Write(const char* data, std::size_t count) {
    if (!m_stream) return false;
    try {
        m_stream->Write(data, static_cast<int64_t>(count));
        return true;
    } catch (const EFileStreamError& e) {
        DebugLog(e.what());
        return false;
    }
}

SinkResult DiskUploadSink::Finish(std::string& fullPath) {
    if (!m_stream) return SinkResult::FileError;
    try {
        m_stream->Close();
    } catch (const EFileStreamError& e) {
        DebugLog(e.what());
        Abort();
        return SinkResult::DiskError;
    }
    m_stream.reset();
    if (m_mode == kOverwrite) {
        if (os::RenameReplace(m_tempPath, m_folderText + m_name)) {
            m_tempPath.clear();
            fullPath = m_folderText + m_name;
            return SinkResult::Ok;
        }
    } else {
        // Never replace: another upload may have taken the name meanwhile.
        std::string name = m_mode == kBackup ? m_name : UniqueName(m_name);
        for (int attempt = 0; attempt < 16 && !name.empty(); ++attempt) {
            if (os::RenameNoReplace(m_tempPath, m_folderText + name)) {
                m_tempPath.clear();
                fullPath = m_folderText + name;
                return SinkResult::Ok;
            }
            if (os::LastFsError() != EEXIST) break;
            name = UniqueName(m_name);
        }
    }
    DebugLog("Could not move the uploaded file into place: " + m_folderText + m_name + "; " +
             os::LastFsErrorText());
    RemoveTemporary();
    return SinkResult::FileError;
}

std::string DiskUploadSink::UniqueName(const std::string& name) {
    std::string key = m_folderText;
    key.append(1, '\0').append(name);
    const auto known = m_numbers.find(key);
    uint64_t number = known == m_numbers.end() ? 0 : known->second;
    std::string unique = m_folder.MakeUniqueName(name, &number);
    if (number == 0) return unique;
    if (known != m_numbers.end())
        known->second = number;
    else
        m_numbers.emplace(std::move(key), number);
    return unique;
}

void DiskUploadSink::Abort() {
    if (m_stream) {
        try {
            m_stream->Close();
        } catch (const EFileStreamError&) {
            // The file goes anyway.
        }
        m_stream.reset();
    }
    RemoveTemporary();
}

void DiskUploadSink::RemoveTemporary() {
    if (m_tempPath.empty()) return;
    if (!os::RemoveFile(m_tempPath))
        DebugLog("Could not remove the temporary file: " + m_tempPath + "; " +
                 os::LastFsErrorText());
    m_tempPath.clear();
}
