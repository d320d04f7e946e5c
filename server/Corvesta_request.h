#pragma once
// The request handling of one upload connection: a state machine fed with the
// bytes as they arrive. It reads the request line, the headers and the
// multipart body, stores the files through an UploadSink, keeps the form
// fields, and tells its AnswerOutput what to send and what to do after.
//
// Results never depend on how the bytes were split into chunks: a body fed
// whole, byte by byte or split anywhere gives the same files, fields and
// answer. Request bytes are Windows-1252 texts.
//
// Threads: an object belongs to the connection thread that feeds it; once the
// request is complete and handed to FileMaker, the host thread may read the
// fields and build the result answer while the connection thread only drops
// further bytes.
#include "server/Corvesta_answers.h"
#include "server/Corvesta_fields.h"
#include "server/Corvesta_multipart.h"
#include "server/Corvesta_uploadfile.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// What a request asks of the server's realms. Each query answers the named
// realm's own value (empty, 0 or false when no realm matches); the request
// falls back to "/default" itself where it should. A request uses one realm
// snapshot from its request line on.
class RealmQueries {
public:
    virtual ~RealmQueries() = default;
    // "" when a realm matches the path, else the reason ("Unknown Realm").
    virtual std::string CheckRealm(const std::string& realmPath) = 0;
    // The realm's folder with the sub-folders the path names, created when
    // missing: a folder that exists as it answers. An empty spec when there
    // is none or it cannot be made.
    virtual XFileSpec GetPath(const std::string& realmPath) = 0;
    // The peer may upload to that path; an unknown realm meets the default
    // realm's lists.
    virtual bool IsIPAllowed(const std::string& realmPath, const std::string& peerAddress) = 0;
    virtual std::string GetPassword(const std::string& realmPath) = 0;
    virtual int64_t GetMaxFileCount(const std::string& realmPath) = 0;   // 0 or less: none
    virtual int64_t GetMaxFileSize(const std::string& realmPath) = 0;    // 0 or less: none
    virtual uint8_t GetWhenFileExists(const std::string& realmPath) = 0; // 255: not set
    virtual bool RealmRunsScript(const std::string& realmPath) = 0;
    // "" when the realm's script can run, else what is wrong. May wait for
    // the host thread, for as long as the server runs.
    virtual std::string CheckRealmScript(const std::string& realmPath) = 0;
    virtual std::string GetSysAdmin(const std::string& realmPath) = 0;
    virtual std::string GetResultURL(const std::string& realmPath) = 0;
    virtual int32_t GetPort() = 0;
};

// What the connection does once bytes are to be sent.
enum class AfterAnswer {
    KeepReading,      // an interim answer (100 Continue); the request goes on
    Close,            // the final answer: send it, then close (lingering)
    WaitForFileMaker, // nothing to send yet: queue the client for its realm's script
};

class AnswerOutput {
public:
    virtual ~AnswerOutput() = default;
    virtual void Answer(const std::string& bytes, AfterAnswer then) = 0;
};

class clsUploadRequest {
public:
    // The realms and the output must outlive the request; the sink is its own.
    clsUploadRequest(RealmQueries& realms, std::unique_ptr<UploadSink> sink, AnswerOutput& output,
                     std::string peerAddress);
    ~clsUploadRequest();
    clsUploadRequest(const clsUploadRequest&) = delete;
    clsUploadRequest& operator=(const clsUploadRequest&) = delete;

    // Takes the next received bytes. Never throws. Once the answer is out (or
    // the request is complete) further bytes are dropped.
    void Feed(const char* data, std::size_t count);

    // Once `stopped` answers true (the connection is ending), Feed goes no
    // further than the line or run of file data in hand: nothing more is
    // stored or answered. Asked between lines, runs and parts.
    void SetStopCheck(std::function<bool()> stopped) { m_stopped = std::move(stopped); }

    // The peer went away (or the server stops): the file of an unfinished part
    // is removed; files of finished parts stay.
    void ConnectionClosed();

    // The redirect (or the "no result URL" page) for the finished request.
    std::string ResultAnswer();

    const std::string& RealmPath() const { return m_realmPath; }
    clsFieldList& Fields() { return m_fields; }
    const clsFieldList& Fields() const { return m_fields; }
    // The final answer has been handed to the output (a page or the redirect).
    bool IsDone() const { return m_done; }
    // The closing boundary arrived and no page refused the request.
    bool IsComplete() const { return m_complete; }
    // The page that refused the request, empty while it is sound.
    const std::string& ErrorPage() const { return m_errorPage; }
    // The request line and headers have all arrived (or the request ended).
    bool HeadComplete() const { return m_state == State::Body || m_state == State::Ended; }
    // The bytes the browser announced for the whole request, head and body:
    // known once the head was read whole with one plain Content-Length; -1
    // otherwise.
    int64_t AnnouncedLength() const {
        return m_headLength > 0 && m_contentLength >= 0 ? m_headLength + m_contentLength : -1;
    }

private:
    enum class State { RequestLine, Headers, Body, Ended };
    enum class BodyState { SeekBoundary, PartHeaders, FieldValue, FileData };

    void Process(const char*& p, const char* end);
    bool AssembleLine(const char*& p, const char* end, std::size_t keep);
    std::optional<Answer> HeadLimitPassed(bool complete) const;
    void OnRequestLine(std::string line);
    void OnHeaderLine(const std::string& line);
    void OnHeadersEnd();
    void OnBoundaryLine(const std::string& line);
    void OnPartHeaderLine(const std::string& line);
    void OnPartHeadersEnd();
    void OnFieldLine(const std::string& line);
    void StartFilePart(const std::string& name, std::string fileName);
    void WriteFileData(const char* data, std::size_t count);
    void EndFilePart(const std::string& boundaryLine);
    void AddFormField(const std::string& name, const std::string& value);
    void EndRequest();

    // The realm's name: the path without one leading "/", cut before the next "/".
    static std::string RealmName(const std::string& realmPath);
    void Refuse(Answer answer, const std::string& detail = "");
    static bool FolderUsable(const XFileSpec& folder);
    bool FindStorage();
    void SendFinal(const std::string& bytes, AfterAnswer then);
    PageContext Context();

    bool Stopped() const { return m_stopped && m_stopped(); }

    RealmQueries& m_realms;
    std::unique_ptr<UploadSink> m_sink;
    std::function<bool()> m_stopped;
    AnswerOutput& m_output;
    std::string m_peerAddress;

    State m_state = State::RequestLine;
    BodyState m_bodyState = BodyState::SeekBoundary;
    bool m_done = false;
    bool m_complete = false;
    std::string m_errorPage;

    // The line being assembled: the bytes kept of it, its full length, and
    // whether its last byte so far is a CR.
    std::string m_line;
    int64_t m_lineLength = 0;
    bool m_lineEndsWithCR = false;
    bool m_lineComplete = false;
    int64_t m_headerBytes = 0; // of the request head, then of the current part's head

    // Request.
    std::string m_realmPath;
    std::string m_version;
    std::string m_contentType;
    bool m_continuesContentType = false;
    std::string m_credentials;
    bool m_sawCredentials = false;
    bool m_sawTransferEncoding = false;
    bool m_expectsContinue = false;
    bool m_sawContentLength = false;
    int64_t m_contentLength = -1;
    int64_t m_headLength = 0; // request line and headers, the blank line included
    std::string m_boundary;   // "--" + the boundary
    clsFieldList m_fields;
    int64_t m_formFieldBytes = 0;

    // Current part.
    std::string m_partContentType;
    std::string m_partDisposition;
    bool m_continuesPartContentType = false;
    bool m_continuesDisposition = false;
    std::string m_partName;
    std::string m_fieldValue;
    std::string m_fileName; // the full path meant for the file
    // Where the request's files go and under which when-file-exists rule;
    // set at the first file part.
    struct Storage {
        XFileSpec folder;
        WhenFileExists mode;
    };
    std::optional<Storage> m_storage;
    int64_t m_fileCount = 0;
    int64_t m_maxFileCount = 0;
    int64_t m_partCount = 0;

    // File data: the scan that finds its end, and what went to the file.
    MultipartScanner m_scan;
    int64_t m_bytesWritten = 0;
    int64_t m_maxFileSize = 0;
};

// The parameters of a header value ("form-data; name=\"a\"", "multipart/form-data;
// boundary=...") as upper-cased name and value. A ";" inside a quoted value
// does not split it, and \" inside one stands for a quote; any other
// backslash stays, since browsers send Windows paths unescaped.
std::vector<std::pair<std::string, std::string>> HeaderParameters(const std::string& value);

// The text with every control character written as \xHH, so a request's
// bytes can neither end a debug-log line nor add one.
std::string LogSafe(const std::string& text);

// True when both texts are equal; the time taken depends only on the length of
// `given`, never on where the texts differ.
bool ConstantTimeEquals(const std::string& expected, const std::string& given);
