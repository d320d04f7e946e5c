// The request's side of the multipart body: boundary lines, part headers, text
// fields, and what happens to a file part's data as the scanner hands it out.
#include "server/Corvesta_request.h"

#include "core/Plugin_common.h"
#include "core/Plugin_debug.h"

#include <utility>
#include <vector>

namespace {

constexpr const char* kDefaultRealm = "/default";

bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

std::string Parameter(const std::vector<std::pair<std::string, std::string>>& parameters,
                      const char* name) {
    for (const auto& [key, value] : parameters)
        if (key == name) return value;
    return std::string();
}

// The text after the last backslash or colon: a client-side path is dropped.
std::string ExtractFileName(const std::string& path) {
    const std::size_t cut = path.find_last_of("\\:");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

bool NamesFolder(const std::string& name) {
    return name.empty() || name == "." || name == "..";
}

} // namespace

std::vector<std::pair<std::string, std::string>> HeaderParameters(const std::string& disposition) {
    std::vector<std::string> pieces(1);
    bool quoted = false;
    for (std::size_t i = 0; i < disposition.size(); ++i) {
        const char c = disposition[i];
        if (quoted && c == '\\' && i + 1 < disposition.size() && disposition[i + 1] == '"') {
            pieces.back() += "\\\"";
            ++i;
            continue;
        }
        if (c == '"') quoted = !quoted;
        if (c == ';' && !quoted)
            pieces.emplace_back();
        else
            pieces.back() += c;
    }
    std::vector<std::pair<std::string, std::string>> parameters;
    for (const std::string& piece : pieces) {
        const std::size_t eq = piece.find('=');
        if (eq == std::string::npos) continue;
        std::string value = Trim(std::string_view(piece).substr(eq + 1));
        if (!value.empty() && value[0] == '"') {
            std::string unquoted;
            for (std::size_t i = 1; i < value.size(); ++i) {
                if (value[i] == '\\' && i + 1 < value.size() && value[i + 1] == '"') {
                    unquoted += '"';
                    ++i;
                } else if (value[i] == '"') {
                    break;
                } else {
                    unquoted += value[i];
                }
            }
            value = Trim(unquoted);
        }
        parameters.emplace_back(AnsiUpperCase(Trim(std::string_view(piece).substr(0, eq))), value);
    }
    return parameters;
}

void clsUploadRequest::OnBoundaryLine(const std::string& line) {
    if (!StartsWith(line, m_boundary)) return; // preamble, a skipped part
    if (line.compare(m_boundary.size(), 2, "--") == 0) return EndRequest();
    // Every part costs a folder look-up or a field entry: a body of countless
    // empty parts would hold the connection's thread and memory.
    if (++m_partCount > kMaxParts) return Refuse(Answer::TooManyParts);
    m_bodyState = BodyState::PartHeaders;
    m_headerBytes = 0;
    // Each part has its own headers; nothing carries over from the previous one.
    m_partContentType.clear();
    m_partDisposition.clear();
    m_continuesPartContentType = false;
    m_continuesDisposition = false;
}

void clsUploadRequest::OnPartHeaderLine(const std::string& line) {
    if (TrimLeft(line).empty()) return OnPartHeadersEnd();
    DebugLog(LogSafe(line));
    if ((m_continuesPartContentType || m_continuesDisposition) &&
        (line[0] == ' ' || line[0] == '\t')) {
        (m_continuesPartContentType ? m_partContentType : m_partDisposition) += " " + Trim(line);
        return;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) return;
    m_continuesPartContentType = false;
    m_continuesDisposition = false;
    const std::string name = AnsiUpperCase(Trim(std::string_view(line).substr(0, colon)));
    if (name == "CONTENT-TYPE") {
        m_partContentType = Trim(std::string_view(line).substr(colon + 1));
        m_continuesPartContentType = true;
    } else if (name == "CONTENT-DISPOSITION") {
        m_partDisposition = Trim(std::string_view(line).substr(colon + 1));
        m_continuesDisposition = true;
    }
}

void clsUploadRequest::OnPartHeadersEnd() {
    const auto parameters = HeaderParameters(m_partDisposition);
    const std::string name = Parameter(parameters, "NAME");
    const std::string fileName = Parameter(parameters, "FILENAME");
    if (name.empty()) {
        DebugLog("Part didn't have a field name!  Skipping...");
        m_bodyState = BodyState::SeekBoundary;
        return;
    }
    // Scripts take these for the server's own word.
    if (IsReservedFieldName(name)) {
        DebugLog("Part has a reserved field name!  Skipping...");
        m_bodyState = BodyState::SeekBoundary;
        return;
    }
    m_partName = name;
    if (!fileName.empty()) return StartFilePart(name, fileName);
    m_fieldValue.clear();
    m_bodyState = BodyState::FieldValue;
}

void clsUploadRequest::OnFieldLine(const std::string& line) {
    if (StartsWith(line, m_boundary)) {
        AddFormField(m_partName, m_fieldValue);
        m_fieldValue.clear();
        if (m_done) return;
        m_bodyState = BodyState::SeekBoundary;
        return OnBoundaryLine(line);
    }
    const std::size_t added = m_fieldValue.empty() ? line.size() : line.size() + 6;
    if (static_cast<int64_t>(m_fieldValue.size() + added) > kMaxFieldBytes)
        return Refuse(Answer::FieldTooLarge);
    if (m_fieldValue.empty())
        m_fieldValue = line;
    else
        m_fieldValue.append("[*BR*]").append(line);
}

void clsUploadRequest::AddFormField(const std::string& name, const std::string& value) {
    m_formFieldBytes += static_cast<int64_t>(name.size() + value.size());
    if (m_formFieldBytes > kMaxAllFieldBytes) return Refuse(Answer::FieldsTooLarge);
    m_fields.Add(name, value);
    DebugLog(LogSafe("Adding new field: " + name + "=" + value));
}

// The realm whose folder takes the files also sets their when-file-exists
// rule: a file that falls back to the default folder never replaces a file
// there under another realm's rule. Found at the first file part and kept for
// the request, so the folder is looked at once per request.
bool clsUploadRequest::FindStorage() {
    std::string storingRealm = m_realmPath;
    XFileSpec folder = m_realms.GetPath(m_realmPath);
    if (!FolderUsable(folder)) {
        const std::string realmOnly = "/" + RealmName(m_realmPath);
        if (realmOnly != m_realmPath) {
            // The sub-folders the request names cannot be made (too deep, a
            // name too long, a file in the way) while the realm's folder is
            // there: storing the file elsewhere would misplace it.
            if (FolderUsable(m_realms.GetPath(realmOnly))) return false;
        }
        storingRealm = kDefaultRealm;
        folder = m_realms.GetPath(kDefaultRealm);
    }
    // Without either folder the path would be the root of the file system.
    if (!FolderUsable(folder)) return false;

    uint8_t mode = m_realms.GetWhenFileExists(storingRealm);
    if (mode == kWhenFileExistsNotSet) mode = m_realms.GetWhenFileExists(kDefaultRealm);
    // Not set, or a value without a meaning: never replace anything.
    if (mode != kBackup && mode != kOverwrite) mode = kMakeUnique;
    m_storage = Storage{std::move(folder), static_cast<WhenFileExists>(mode)};
    return true;
}

void clsUploadRequest::StartFilePart(const std::string& name, std::string fileName) {
    ++m_fileCount;
    if (m_maxFileCount > 0 && m_fileCount > m_maxFileCount)
        return Refuse(Answer::TooManyFiles, std::to_string(m_maxFileCount));
    fileName = ExtractFileName(fileName);
    if (fileName.empty()) fileName = name;

    if (!m_storage && !FindStorage()) return Refuse(Answer::FileError);

    fileName = StripSpecial(fileName);
    if (NamesFolder(fileName)) fileName = StripSpecial(name);
    if (NamesFolder(fileName)) fileName = "_";
    fileName = CutFileName(fileName);

    m_fileName = m_sink->Prepare(m_storage->folder, fileName, m_storage->mode);
    DebugLog(LogSafe("FileName to Create: " + m_fileName));
    if (m_fileName.empty()) return Refuse(Answer::NoFileName);
    m_bodyState = BodyState::FileData;
    m_scan.StartFile();
    m_bytesWritten = 0;
}

void clsUploadRequest::WriteFileData(const char* data, std::size_t count) {
    if (count == 0 || m_done) return;
    if (!m_sink->IsOpen()) {
        if (!m_sink->Open()) return Refuse(Answer::FileError);
        m_bytesWritten = 0;
        m_maxFileSize = m_realms.GetMaxFileSize(m_realmPath);
        if (m_maxFileSize < 1) m_maxFileSize = m_realms.GetMaxFileSize(kDefaultRealm);
    }
    if (m_maxFileSize > 0 && m_bytesWritten + static_cast<int64_t>(count) > m_maxFileSize)
        return Refuse(Answer::FileTooLarge, std::to_string(m_maxFileSize));
    if (!m_sink->Write(data, count)) return Refuse(Answer::DiskError);
    m_bytesWritten += static_cast<int64_t>(count);
}

void clsUploadRequest::EndFilePart(const std::string& boundaryLine) {
    std::string path;
    if (m_sink->IsOpen()) {
        switch (m_sink->Finish(path)) {
        case SinkResult::Ok:
            break;
        case SinkResult::DiskError:
            return Refuse(Answer::DiskError);
        case SinkResult::FileError:
            return Refuse(Answer::FileError);
        }
    }
    m_fields.Add(m_partName, path);
    m_bodyState = BodyState::SeekBoundary;
    OnBoundaryLine(boundaryLine);
}

// The closing boundary: what follows is epilogue and is never read.
void clsUploadRequest::EndRequest() {
    m_state = State::Ended;
    if (m_realms.RealmRunsScript(m_realmPath)) {
        const std::string problem = m_realms.CheckRealmScript(m_realmPath);
        if (!problem.empty()) return Refuse(Answer::ScriptProblem, problem);
        m_complete = true;
        return SendFinal(std::string(), AfterAnswer::WaitForFileMaker);
    }
    m_complete = true;
    SendFinal(ResultAnswer(), AfterAnswer::Close);
}
