// The frame of the request state machine, line assembly, the request line and
// the request headers. The request's side of the multipart body is in
// Corvesta_parts.cpp; the scan of file data in Corvesta_multipart.cpp.
#include "server/Corvesta_request.h"

#include "core/Plugin_common.h"
#include "core/Plugin_debug.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <vector>

namespace {

// The fallback realm. Unknown realm names become its sub-folders, and it supplies the password,
// file count limit, admin address and result URL when the request's own realm gives none.
constexpr const char* kDefaultRealm = "/default";

// Only bytes below 0x20 and DEL count. Bytes from 0x80 up are Windows-1252 text and pass.
bool HasControlCharacter(const std::string& text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    });
}

// An absolute-form target ("http://host/path") is reduced to its path, so it
// finds its realm as the origin form would.
std::string OriginForm(const std::string& target) {
    if (target.empty() || !std::isalpha(static_cast<unsigned char>(target[0]))) return target;
    std::size_t i = 1;
    while (i < target.size() && (std::isalnum(static_cast<unsigned char>(target[i])) ||
                                 target[i] == '+' || target[i] == '-' || target[i] == '.'))
        ++i;
    // A letter-led target without "://" comes back unchanged, and OnRequestLine then refuses it
    // because it does not start with "/".
    if (target.compare(i, 3, "://") != 0) return target;
    std::size_t slash = target.find('/', i + 3);
    return slash == std::string::npos ? std::string("/") : target.substr(slash);
}

// A "." or ".." step would lead the realm's sub-folders out of its folder.
bool HasDotStep(const std::string& path) {
    // Both "/" and "\" separate steps. Because the loop runs while start <= size, the step after
    // the last separator is checked too. For "/a/.." the steps are "", "a" and "..", so the result
    // is true; "/a..b" gives false.
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t stop = path.find_first_of("/\\", start);
        if (stop == std::string::npos) stop = path.size();
        const std::string_view step(path.data() + start, stop - start);
        if (step == "." || step == "..") return true;
        start = stop + 1;
    }
    return false;
}

// Each single blank separates, so two blanks in a row give an empty piece. There is always at
// least one piece, which makes pieces[0] in OnRequestLine valid even for a line without blanks.
std::vector<std::string> SplitAtBlanks(const std::string& text) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (true) {
        std::size_t blank = text.find(' ', start);
        pieces.push_back(
            text.substr(start, blank == std::string::npos ? std::string::npos : blank - start));
        if (blank == std::string::npos) break;
        start = blank + 1;
    }
    return pieces;
}

// The bytes are overwritten before clear(), since clear() keeps the buffer and would otherwise
// leave the secret's characters in it.
void Wipe(std::string& secret) {
    std::fill(secret.begin(), secret.end(), '\0');
    secret.clear();
}

} // namespace

// Each control byte becomes four characters, high nibble first. CR (0x0D) gives digits[0] and
// digits[13], that is "\x0D".
std::string LogSafe(const std::string& text) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7F) {
            out += c;
        } else {
            out += "\\x";
            out += digits[byte >> 4];
            out += digits[byte & 15];
        }
    }
    return out;
}

// "/photos/2024" gives "photos", "/default" gives "default" and "" gives "".
std::string clsUploadRequest::RealmName(const std::string& realmPath) {
    std::string name = realmPath;
    if (!name.empty() && name[0] == '/') name.erase(0, 1);
    std::size_t slash = name.find('/');
    if (slash != std::string::npos) name.resize(slash);
    return name;
}

// A length mismatch already sets diff, yet the loop still runs over every byte of `given`. It
// cycles through `expected` with i % n so it never reads past it; an empty `expected` is compared
// as zero bytes. For example, "ab" against "abab" matches on every byte but stays false because
// diff started at 1.
bool ConstantTimeEquals(const std::string& expected, const std::string& given) {
    unsigned char diff = expected.size() == given.size() ? 0 : 1;
    const std::size_t n = expected.size();
    for (std::size_t i = 0; i < given.size(); ++i) {
        const unsigned char want = n ? static_cast<unsigned char>(expected[i % n]) : 0;
        diff |= static_cast<unsigned char>(want ^ static_cast<unsigned char>(given[i]));
    }
    return diff == 0;
}

clsUploadRequest::clsUploadRequest(RealmQueries& realms, std::unique_ptr<UploadSink> sink,
                                   AnswerOutput& output, std::string peerAddress)
    : m_realms(realms), m_sink(std::move(sink)), m_output(output),
      m_peerAddress(std::move(peerAddress)) {}

// The credentials are wiped and the sink is aborted on every destruction, whatever state the
// request reached.
clsUploadRequest::~clsUploadRequest() {
    Wipe(m_credentials);
    m_sink->Abort();
}

// The inner handlers turn any failure into a refusal page. If building or sending that page throws
// too, the outer handler ends the request with an empty answer and Close. `p` is passed by
// reference so Process can advance through the chunk.
void clsUploadRequest::Feed(const char* data, std::size_t count) {
    if (m_done || m_state == State::Ended || count == 0) return;
    const char* p = data;
    const char* end = data + count;
    try {
        try {
            Process(p, end);
        } catch (const std::bad_alloc&) {
            Refuse(Answer::MemoryError, "1");
        } catch (...) {
            Refuse(Answer::UnknownError);
        }
    } catch (...) {
        // Not even the page could be made: end the request without one.
        m_sink->Abort();
        m_done = true;
        m_state = State::Ended;
        m_output.Answer(std::string(), AfterAnswer::Close);
    }
}

// Ended makes Feed drop any later bytes. m_done stays as it was.
void clsUploadRequest::ConnectionClosed() {
    m_sink->Abort();
    m_state = State::Ended;
}

void clsUploadRequest::Process(const char*& p, const char* end) {
    // The stop check is asked before each line, run of file data or part step, so a stopped
    // connection stores or answers nothing more.
    while (p < end && !m_done && m_state != State::Ended && !Stopped()) {
        if (m_state == State::RequestLine || m_state == State::Headers) {
            const char* start = p;
            // kMaxLineLength + 2 leaves room for the CR LF, which AssembleLine trims off again.
            const bool complete = AssembleLine(p, end, kMaxLineLength + 2);
            m_headerBytes += p - start;
            // The limits are checked after every assembly, complete or not, so an overlong head is
            // refused before its line ends.
            if (const std::optional<Answer> over = HeadLimitPassed(complete)) return Refuse(*over);
            if (!complete) return;
            if (m_state == State::RequestLine)
                OnRequestLine(m_line);
            else
                OnHeaderLine(m_line);
            continue;
        }
        m_scan.SkipLineFeed(p, end);
        if (p == end) return;
        switch (m_bodyState) {
        case BodyState::SeekBoundary:
            // Only the start of a line matters here, however long the line is.
            if (AssembleLine(p, end, m_boundary.size() + 2)) OnBoundaryLine(m_line);
            break;
        case BodyState::PartHeaders: {
            const char* start = p;
            const bool complete = AssembleLine(p, end, kMaxLineLength + 2);
            m_headerBytes += p - start;
            if (const std::optional<Answer> over = HeadLimitPassed(complete)) return Refuse(*over);
            if (complete) OnPartHeaderLine(m_line);
            break;
        }
        case BodyState::FieldValue:
            // An unfinished value line is refused only once it is too long and its kept start
            // differs from the boundary. A long line that begins with the boundary is left to
            // complete.
            if (AssembleLine(p, end, kMaxFieldBytes + 2)) {
                OnFieldLine(m_line);
            } else if (m_lineLength > kMaxFieldBytes + 2 && m_line.size() >= m_boundary.size() &&
                       m_line.compare(0, m_boundary.size(), m_boundary) != 0) {
                return Refuse(Answer::FieldTooLarge);
            }
            break;
        case BodyState::FileData: {
            const MultipartScanner::Result result = m_scan.ScanFile(p, end);
            if (result == MultipartScanner::Result::LineTooLong) return Refuse(Answer::LineTooLong);
            const std::string_view lead = m_scan.Lead();
            // The scanner's lead is written before this run's data, keeping the file's bytes in
            // order.
            WriteFileData(lead.data(), lead.size());
            WriteFileData(m_scan.Data(), m_scan.DataSize());
            if (result == MultipartScanner::Result::End && !m_done)
                EndFilePart(m_scan.DelimiterLine());
            break;
        }
        }
    }
}

// The limit of a head that its bytes so far have passed, as if they had come
// one at a time, so that the answer never depends on how they were split: a
// line passes its limit at its byte kMaxLineLength + 2 unless that byte ends
// it, the head at its byte kMaxHeaderBytes + 1. When one run of bytes passed
// both, the limit passed first counts; at the same byte, the head's.
std::optional<Answer> clsUploadRequest::HeadLimitPassed(bool complete) const {
    // A complete line's length includes its CR LF, so only content beyond kMaxLineLength counts.
    // An unfinished line is over only past kMaxLineLength + 1 bytes, because byte kMaxLineLength +
    // 1 may still be the CR.
    const bool lineOver =
        complete ? m_lineLength - 2 > kMaxLineLength : m_lineLength > kMaxLineLength + 1;
    const bool headOver = m_headerBytes > kMaxHeaderBytes;
    if (!lineOver) return headOver ? std::optional<Answer>(Answer::HeadersTooLarge) : std::nullopt;
    if (!headOver) return Answer::LineTooLong;
    // This compares the head positions of the two limit bytes. With a line limit of 10, a head
    // limit of 50 and 45 head bytes before the line, the line's limit falls at byte 57 and the
    // head's at 51, so HeadersTooLarge wins.
    const int64_t lineStart = m_headerBytes - m_lineLength; // head bytes before the line
    return lineStart + kMaxLineLength + 2 < kMaxHeaderBytes + 1 ? Answer::LineTooLong
                                                                : Answer::HeadersTooLarge;
}

// A line ends at a CR LF pair; a lone CR or LF stays in it. Of a long line only
// the first `keep` bytes are kept, but its full length is counted.
bool clsUploadRequest::AssembleLine(const char*& p, const char* end, std::size_t keep) {
    // A finished line is only cleared on the next call, so the handler can still read m_line after
    // true is returned.
    if (m_lineComplete) {
        m_line.clear();
        m_lineLength = 0;
        m_lineEndsWithCR = false;
        m_lineComplete = false;
    }
    while (p < end) {
        const char* lf = static_cast<const char*>(std::memchr(p, '\n', end - p));
        const char* stop = lf ? lf + 1 : end;
        // The CR of a CR LF pair may have ended the previous chunk. If "abc\r" arrives and then
        // "\n", the LF sits at p and the remembered m_lineEndsWithCR completes the line.
        const bool crBefore = lf && (lf > p ? lf[-1] == '\r' : m_lineEndsWithCR);
        const std::size_t n = stop - p;
        if (m_line.size() < keep) m_line.append(p, std::min(n, keep - m_line.size()));
        m_lineLength += static_cast<int64_t>(n);
        m_lineEndsWithCR = stop[-1] == '\r';
        p = stop;
        if (crBefore) {
            // This drops the CR LF from the kept bytes unless the kept part is already shorter.
            // With keep 4 and "abcdef\r\n", m_line stays "abcd", since min(4, 6) is 4.
            m_line.resize(std::min<int64_t>(static_cast<int64_t>(m_line.size()), m_lineLength - 2));
            m_lineComplete = true;
            return true;
        }
    }
    return false;
}

bool clsUploadRequest::FolderUsable(const XFileSpec& folder) {
    // The realms answer only folders that exist (or an empty spec).
    return folder.Components() != nullptr;
}

void clsUploadRequest::OnRequestLine(std::string line) {
    line = Trim(line);
    DebugLog(LogSafe(line));
    // A line that was empty after trimming is refused before anything else. The method is checked
    // before control characters, so a non-POST line always gets UnsupportedMethod.
    if (line.empty()) return Refuse(Answer::MalformedMethod);
    const std::vector<std::string> pieces = SplitAtBlanks(line);
    if (AnsiUpperCase(pieces[0]) != "POST") return Refuse(Answer::UnsupportedMethod);
    // Control characters would reach folder names and the answer's headers.
    if (HasControlCharacter(line)) return Refuse(Answer::MalformedRequest);
    const std::string target = OriginForm(pieces.size() > 1 ? pieces[1] : std::string());
    const std::string version = pieces.size() > 2 ? pieces[2] : std::string();
    if (!target.empty() && target[0] != '/') return Refuse(Answer::RealmNotFound, "Unknown Realm");
    if (HasDotStep(target)) return Refuse(Answer::MalformedRequest);

    // The refusal is held back until the realm field is recorded. Because emplace overwrites, a
    // script problem found below replaces an earlier RealmNotFound.
    std::optional<std::pair<Answer, std::string>> refusal;
    m_realmPath = target;
    if (!m_realmPath.empty()) {
        const std::string check = m_realms.CheckRealm(m_realmPath);
        if (!check.empty()) {
            // An unknown realm name becomes a sub-folder of the default realm.
            if (FolderUsable(m_realms.GetPath(kDefaultRealm)))
                m_realmPath = kDefaultRealm + m_realmPath;
            else
                refusal.emplace(Answer::RealmNotFound, check);
        }
    } else {
        // A request line without a target goes to the default realm itself.
        if (FolderUsable(m_realms.GetPath(kDefaultRealm)))
            m_realmPath = kDefaultRealm;
        else
            refusal.emplace(Answer::MalformedRequest, std::string());
    }
    if (!m_realmPath.empty()) {
        m_fields.Add(kFieldRealm, RealmName(m_realmPath));
        if (m_realms.RealmRunsScript(m_realmPath)) {
            const std::string problem = m_realms.CheckRealmScript(m_realmPath);
            if (!problem.empty()) refusal.emplace(Answer::ScriptProblem, problem);
        }
    }
    if (refusal) return Refuse(refusal->first, refusal->second);

    m_fields.Add(kFieldIP, m_peerAddress);
    if (!m_realms.IsIPAllowed(m_realmPath, m_peerAddress)) return Refuse(Answer::BlockedIP);
    // The version is accepted if "1.0" or "1.1" appears anywhere in it, as in "HTTP/1.1".
    if (version.find("1.0") == std::string::npos && version.find("1.1") == std::string::npos)
        return Refuse(Answer::UnsupportedVersion);
    m_version = version;
    m_contentType.clear();
    // Credentials and content-type state start empty for each head.
    Wipe(m_credentials);
    m_continuesContentType = false;
    m_state = State::Headers;
}

void clsUploadRequest::OnHeaderLine(const std::string& line) {
    // A line of only blanks ends the head. Since that returns first, line[0] below always exists.
    if (TrimRight(line).empty()) return OnHeadersEnd();
    // Folded continuation lines are joined only to Content-Type.
    if (m_continuesContentType && (line[0] == ' ' || line[0] == '\t')) {
        DebugLog(LogSafe(line));
        m_contentType += " " + Trim(line);
        return;
    }
    const std::size_t colon = line.find(':');
    // A line without a colon is ignored and does not end a Content-Type continuation.
    if (colon == std::string::npos) {
        DebugLog(LogSafe(line));
        return;
    }
    m_continuesContentType = false;
    const std::string name = AnsiUpperCase(Trim(std::string_view(line).substr(0, colon)));
    const std::string value = Trim(std::string_view(line).substr(colon + 1));
    if (name == "AUTHORIZATION") {
        // The credentials never reach the log.
        const std::string scheme = value.substr(0, value.find(' '));
        DebugLog(LogSafe(line.substr(0, colon + 1) + " " + scheme));
        Wipe(m_credentials);
        if (AnsiUpperCase(scheme) == "BASIC") {
            const std::string encoded = Trim(std::string_view(value).substr(scheme.size()));
            // The buffer is one byte longer than the text and zero-filled. strnlen therefore stops
            // at the first NUL or at n bytes, and a negative n gives empty credentials.
            std::vector<unsigned char> decoded(encoded.size() + 1, 0);
            const int32_t n =
                Base64Decode(encoded, decoded.data(), static_cast<int32_t>(decoded.size()));
            const auto* bytes = reinterpret_cast<const char*>(decoded.data());
            m_credentials.assign(bytes, strnlen(bytes, static_cast<std::size_t>(std::max(n, 0))));
            std::fill(decoded.begin(), decoded.end(), 0);
        }
        return;
    }
    DebugLog(LogSafe(line));
    if (name == "CONTENT-TYPE") {
        m_contentType = value;
        m_continuesContentType = true;
    } else if (name == "TRANSFER-ENCODING") {
        // Whatever it names, and however often: the body would not be read
        // as it was sent.
        m_sawTransferEncoding = true;
    } else if (name == "EXPECT") {
        m_expectsContinue = AnsiUpperCase(value) == "100-CONTINUE";
    } else if (name == "CONTENT-LENGTH") {
        // Only to know when the browser has sent everything; a second one,
        // or one that is not a plain number, leaves it unknown.
        const bool plain = !value.empty() && value.size() <= 18 &&
                           value.find_first_not_of("0123456789") == std::string::npos;
        m_contentLength = plain && !m_sawContentLength ? std::stoll(value) : -1;
        m_sawContentLength = true;
    }
}

void clsUploadRequest::OnHeadersEnd() {
    std::optional<Answer> refusal;
    std::string password = m_realms.GetPassword(m_realmPath);
    // Each realm-specific setting here falls back to the default realm when empty.
    if (password.empty()) password = m_realms.GetPassword(kDefaultRealm);
    if (!password.empty()) {
        const std::size_t colon = m_credentials.find(':');
        if (m_credentials.empty()) {
            // No credentials, no colon and a wrong password each refuse. The user name is recorded
            // as a field before the password is compared.
            refusal = Answer::NoCredentials;
        } else if (colon == std::string::npos) {
            refusal = Answer::MalformedAuthorization;
        } else {
            m_fields.Add(kFieldUser, m_credentials.substr(0, colon));
            std::string given = m_credentials.substr(colon + 1);
            if (!ConstantTimeEquals(password, given)) refusal = Answer::WrongPassword;
            Wipe(given);
        }
    }
    Wipe(m_credentials);
    Wipe(password);
    // A missing Content-Type overrides any password refusal. The order of checks fixes which page
    // a faulty request gets.
    if (m_contentType.empty()) refusal = Answer::MissingContentType;
    if (refusal) return Refuse(*refusal);
    if (AnsiUpperCase(m_contentType).find("MULTIPART/FORM-DATA") == std::string::npos)
        return Refuse(Answer::InvalidContentType);

    std::string boundary;
    for (const auto& [name, value] : HeaderParameters(m_contentType)) {
        if (name != "BOUNDARY") continue;
        boundary = value;
        break;
    }
    if (boundary.empty()) return Refuse(Answer::MissingBoundary);
    // The body's end is found by its closing boundary only; chunk-size lines
    // would end up in the files.
    if (m_sawTransferEncoding) return Refuse(Answer::ChunkedBody);

    // Delimiter lines carry "--" before the boundary, so m_boundary matches them as they arrive.
    m_boundary = "--" + boundary;
    m_scan.SetDelimiter(m_boundary, static_cast<std::size_t>(kMaxLineLength));
    m_fileCount = 0;
    m_partCount = 0;
    m_maxFileCount = m_realms.GetMaxFileCount(m_realmPath);
    if (m_maxFileCount < 1) m_maxFileCount = m_realms.GetMaxFileCount(kDefaultRealm);
    // This length is of the whole head, blank line included, for AnnouncedLength.
    m_headLength = m_headerBytes;
    m_state = State::Body;
    m_bodyState = BodyState::SeekBoundary;
    // 100 Continue is sent only after the head passed every check, and only to an HTTP/1.1 request
    // that asked for it.
    if (m_expectsContinue && m_version.find("1.1") != std::string::npos)
        m_output.Answer(kContinueAnswer, AfterAnswer::KeepReading);
}

PageContext clsUploadRequest::Context() {
    PageContext context;
    context.realmPath = m_realmPath;
    context.adminAddress = m_realms.GetSysAdmin(m_realmPath);
    if (context.adminAddress.empty()) context.adminAddress = m_realms.GetSysAdmin(kDefaultRealm);
    context.port = m_realms.GetPort();
    return context;
}

void clsUploadRequest::Refuse(Answer answer, const std::string& detail) {
    // Only the first refusal is sent. Later ones return here because m_done is already set.
    if (m_done) return;
    m_sink->Abort();
    m_errorPage = CreateAnswerPage(answer, Context(), detail);
    SendFinal(m_errorPage, AfterAnswer::Close);
}

void clsUploadRequest::SendFinal(const std::string& bytes, AfterAnswer then) {
    // WaitForFileMaker leaves m_done false while the state becomes Ended. Feed then drops bytes,
    // yet a later Refuse or SendFinal can still send the final answer.
    m_done = then != AfterAnswer::WaitForFileMaker;
    m_state = State::Ended;
    m_output.Answer(bytes, then);
}

std::string clsUploadRequest::ResultAnswer() {
    // Both the realm's and the default realm's result URL are handed over; CreateResultAnswer
    // makes the choice.
    return CreateResultAnswer(&m_fields, m_realms.GetResultURL(m_realmPath),
                              m_realms.GetResultURL(kDefaultRealm), Context());
}
