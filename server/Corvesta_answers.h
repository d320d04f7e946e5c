#pragma once
// What the upload server sends back to a browser: the redirect that ends a
// successful upload and the HTML page that ends every refused or failed one.
//
// Every answer is one text of Windows-1252 bytes. The pages share one format
// (status line, Server, Content-Length, Connection, Content-Type, the page), so
// a refusal made anywhere in the server looks the same. Nothing here sends:
// the connection that owns the socket does.
//
// Threads: pure functions; any thread.
#include <cstdint>
#include <string>

class clsFieldList;

inline constexpr const char* kServerIdent = "Corvesta FileMaker Plug-in/1.0.0";

// Used when neither the request's realm nor the default realm names an
// administrator.
inline constexpr const char* kPlaceholderAdminAddress = "webmaster@localhost";

// The interim answer to "Expect: 100-continue".
inline constexpr const char* kContinueAnswer = "HTTP/1.1 100 Continue\r\n\r\n";

// Limits of a request; a request beyond one is refused with its page.
inline constexpr int64_t kMaxLineLength = 8192;    // one header line, CR LF not counted
inline constexpr int64_t kMaxHeaderBytes = 65536;  // request line and headers; one part's headers
inline constexpr int64_t kMaxFieldBytes = 1048576; // one form field's value
inline constexpr int64_t kMaxAllFieldBytes =
    8388608;                                // all form fields of a request, names and values
inline constexpr int64_t kMaxParts = 10000; // parts of one multipart body

// Every page a client can be sent.
enum class Answer {
    MalformedMethod,   // request line empty
    UnsupportedMethod, // method is not POST
    RealmNotFound,     // + the realm check's text
    MalformedRequest,  // no request target, or a malformed request line
    ScriptProblem,     // + the script check's problem text
    BlockedIP,
    UnsupportedVersion,
    NoCredentials,
    MalformedAuthorization,
    WrongPassword,
    MissingContentType,
    InvalidContentType,
    MissingBoundary,
    TooManyFiles, // + the file count limit
    NoFileName,
    FileError,
    FileTooLarge, // + the size limit
    DiskError,
    MemoryError, // + the allocation's number
    UnknownError,
    NoResultURL,
    LineTooLong,
    HeadersTooLarge,
    FieldTooLarge,
    FieldsTooLarge,
    ChunkedBody,
    TooManyConnections,
    TooManyParts,
};

struct AnswerText {
    const char* status;
    const char* title;
    const char* message;    // the detail, when the row has one, follows it
    const char* messageEnd; // follows the detail
};
const AnswerText& TextOf(Answer answer);

// What a page says about the server and the request it answers.
struct PageContext {
    std::string realmPath;    // shown in WWW-Authenticate and logged
    std::string adminAddress; // unescaped; empty means the placeholder
    int32_t port = 0;
};

// The redirect: "HTTP/1.0 <status>", Server, Location; no body. Control
// characters never reach Location (see SanitizeLocation); logs the answer.
std::string Create3xx(const std::string& status, const std::string& url,
                      const std::string& realmPath);

// The page and its head. Status, title and message are inserted as they are;
// the administrator's address is escaped; "401 Unauthorized" carries
// WWW-Authenticate with the realm path as a quoted string. Logs the answer.
std::string Create4xxOr5xx(const std::string& status, const std::string& title,
                           const std::string& message, const PageContext& context);

// One row of the answer table, with its detail (a number or a problem text)
// where the row has one.
std::string CreateAnswerPage(Answer answer, const PageContext& context,
                             const std::string& detail = "");

// The URL with CR, LF and every other control character removed, so a value
// from the form, a script or the realm file cannot add header lines.
std::string SanitizeLocation(const std::string& url);

// The answer that releases a finished upload: the redirect to the first result
// URL that is not empty after sanitising (the form's or script's
// Corvesta_Result_URL, the realm's, the default realm's), else the page that
// says there is none.
std::string CreateResultAnswer(const clsFieldList* fields, const std::string& realmResultURL,
                               const std::string& defaultResultURL, const PageContext& context);
