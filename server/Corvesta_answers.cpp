/*
 * Builds the server's HTTP answers as text and never sends them: a table of fixed status, title
 * and message texts indexed by Answer, a redirect builder and a page builder. CreateAnswerPage
 * looks up a row, joins its message, the caller's detail and messageEnd, and passes them to
 * Create4xxOr5xx, which wraps them in an HTML page and a head. CreateResultAnswer picks the first
 * non-empty sanitised result URL and redirects to it, or falls back to the NoResultURL page.
 */
#include "server/Corvesta_answers.h"

#include "core/Plugin_debug.h"
#include "server/Corvesta_fields.h"

namespace {

// Rows must follow the order of enum Answer, since TextOf indexes by the enumerator's value:
// Answer::TooManyFiles is 13, and its row with detail "5" reads "This Server does not accept more
// than 5 files." The limits written in the message texts are plain text, so changing a kMax
// constant leaves them as they are.
const AnswerText kAnswers[] = {
    {"400 Bad Request", "Malformed Method", "The HTTP Method was either missing or malformed.", ""},
    {"501 Not Implemented", "Unsupported Method", "This server only accepts the POST Method.", ""},
    {"404 Not Found", "Realm Not Found", "Realm Not Found: ", ""},
    {"400 Bad Request", "Malformed Request/Realm",
     "The HTTP Request/Realm was either missing or malformed.", ""},
    {"500 Internal Server Error", "Database/Script Problem",
     "There was a problem with the database or script for this realm: ", ""},
    {"403 Forbidden", "Blocked IP Address", "This server is currently blocking your IP address.",
     ""},
    {"501 Not Implemented", "Unsupported HTTP Version",
     "This server only accepts HTTP/1.0 and HTTP/1.1 requests.", ""},
    {"401 Unauthorized", "Unauthorized",
     "You need to specify a password in order to upload files to this server.", ""},
    {"400 Bad Request", "Malformed Authorization Header",
     "The Authorization Header was not correct.", ""},
    {"401 Unauthorized", "Unauthorized", "The password you supplied was not correct.", ""},
    {"400 Bad Request", "Malformed Headers",
     "The HTTP Headers were not correct - Missing Content-Type.", ""},
    {"501 Not Implemented", "Invalid Content-Type",
     "This server only accepts 'multipart/form-data' Content-Types.", ""},
    {"400 Bad Request", "Malformed Headers",
     "The HTTP Headers were not correct - Content-Type Missing Multipart Boundary.", ""},
    {"403 Forbidden", "Too Many Files", "This Server does not accept more than ", " files."},
    {"500 Internal Server Error", "Could Not Get File Name",
     "The Server had a problem getting the file name for the file you are trying to upload.", ""},
    {"500 Internal Server Error", "File Error",
     "The Server could not create a file on the disk for the incoming file.", ""},
    {"403 Forbidden", "File is too Large", "This Server does not accept files over ", " bytes."},
    {"500 Internal Server Error", "Disk Error", "The Server could not write data to the disk.", ""},
    {"500 Internal Server Error", "Memory Error",
     "The server had a memory error while trying to receive data.  Please try again. (", ")"},
    {"500 Internal Server Error", "Unknown Error",
     "The server had an unknown error while trying to receive data.  Please try again.", ""},
    {"500 Internal Server Error", "Result URL Error",
     "The Server was not given a Result URL to forward you to after you submitted the form.  "
     "Please contact the system administrator.",
     ""},
    {"400 Bad Request", "Line Too Long", "A line of the request was longer than 8192 bytes.", ""},
    {"400 Bad Request", "Headers Too Large", "The HTTP Headers were longer than 65536 bytes.", ""},
    {"413 Request Entity Too Large", "Field Too Large",
     "This Server does not accept form fields over 1048576 bytes.", ""},
    {"413 Request Entity Too Large", "Fields Too Large",
     "This Server does not accept more than 8388608 bytes of form fields in one request.", ""},
    {"501 Not Implemented", "Unsupported Transfer-Encoding",
     "This server does not accept a Transfer-Encoding on request bodies.", ""},
    {"503 Service Unavailable", "Too Many Connections",
     "This server has too many connections right now.  Please try again later.", ""},
    {"413 Request Entity Too Large", "Too Many Parts",
     "This Server does not accept more than 10000 parts in one request.", ""},
};
// Catches a row added or dropped without the enum: 28 rows for TooManyParts at 27. It checks only
// the count, not the order.
static_assert(sizeof(kAnswers) / sizeof(kAnswers[0]) == static_cast<int>(Answer::TooManyParts) + 1);

// The reserve is only a lower bound; the string still grows when a replacement is longer than the
// character it replaces.
std::string ReplaceEach(const std::string& text, char sought, const char* replacement) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == sought)
            out += replacement;
        else
            out += c;
    }
    return out;
}

// The address goes into an attribute and into the text of the page.
std::string EscapeAddress(const std::string& address) {
    // Each pass works on the result of the previous one: a"<b> becomes a&quot;&lt;b&gt;, usable
    // both inside the href attribute and in the page text.
    return ReplaceEach(ReplaceEach(ReplaceEach(address, '"', "&quot;"), '<', "&lt;"), '>', "&gt;");
}

// A quoted-string value of WWW-Authenticate.
std::string QuoteRealm(const std::string& realmPath) {
    std::string out;
    for (char c : realmPath) {
        // A backslash before each quote or backslash keeps the value inside its quotes: a realm
        // path a"b becomes a\"b.
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

} // namespace

const AnswerText& TextOf(Answer answer) {
    // There is no range check; the value must be one of the declared enumerators.
    return kAnswers[static_cast<int>(answer)];
}

std::string SanitizeLocation(const std::string& url) {
    std::string out;
    out.reserve(url.size());
    for (char c : url) {
        // The cast to unsigned makes bytes 0x80 to 0xFF compare above 0x20, so they are kept
        // rather than read as negative chars. Bytes below 0x20 and DEL are dropped: "a\r\nb"
        // becomes "ab".
        auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7F) out += c;
    }
    return out;
}

std::string Create3xx(const std::string& status, const std::string& url,
                      const std::string& realmPath) {
    const std::string location = SanitizeLocation(url);
    // The log shows the sanitised location, the same text that goes into the header.
    DebugLog("Create3xx: " + status + " " + location + " " + realmPath);
    return "HTTP/1.0 " + status + "\r\nServer: " + kServerIdent + "\r\nLocation: " + location +
           "\r\n\r\n";
}

std::string Create4xxOr5xx(const std::string& status, const std::string& title,
                           const std::string& message, const PageContext& context) {
    DebugLog("Create4xxOr5xx: " + status + " " + title + " " + message + " " + context.realmPath);
    // An empty address from the context means the placeholder, which is escaped the same way.
    const std::string address =
        EscapeAddress(context.adminAddress.empty() ? std::string(kPlaceholderAdminAddress)
                                                   : context.adminAddress);
    const std::string page =
        "<html><head>\r\n<title>" + status + "</title>\r\n</head><body>\r\n<h1>" + title +
        "</h1>\r\n<p>" + message +
        "</p>\r\n<p>If you believe this is in error, please contact the system administrator at <a "
        "href=\"mailto:" +
        address + "\">" + address + "</a></p>\r\n<hr><p><address>" + kServerIdent + " on Port " +
        std::to_string(context.port) + "</address></p>\r\n</body></html>";
    // Content-Length counts the bytes of the finished page, so the page must be fully built before
    // the head.
    std::string head = "HTTP/1.0 " + status + "\r\nServer: " + kServerIdent +
                       "\r\nContent-Length: " + std::to_string(page.size());
    // Only this exact status text adds the header; both the NoCredentials and the WrongPassword
    // rows carry it.
    if (status == "401 Unauthorized")
        head += "\r\nWWW-Authenticate: Basic realm=\"" + QuoteRealm(context.realmPath) + "\"";
    head += "\r\nConnection: close\r\nContent-Type: text/html; charset=\"iso-8859-1\"\r\n\r\n";
    return head + page;
}

std::string CreateAnswerPage(Answer answer, const PageContext& context, const std::string& detail) {
    const AnswerText& text = TextOf(answer);
    // With MemoryError and detail "3" the message ends "Please try again. (3)". Rows without a
    // detail have an empty messageEnd, so the default empty detail leaves their message as it is.
    return Create4xxOr5xx(text.status, text.title,
                          std::string(text.message) + detail + text.messageEnd, context);
}

std::string CreateResultAnswer(const clsFieldList* fields, const std::string& realmResultURL,
                               const std::string& defaultResultURL, const PageContext& context) {
    // Without a field list the form's URL is skipped and the realm's URL is tried first.
    std::string url = fields ? SanitizeLocation(fields->Value(kFieldResultURL)) : std::string();
    if (url.empty()) url = SanitizeLocation(realmResultURL);
    if (url.empty()) url = SanitizeLocation(defaultResultURL);
    // Reached only when all three URLs are empty after sanitising, for example a result URL made
    // only of control characters; the answer is then a 500 page, not a redirect.
    if (url.empty()) return CreateAnswerPage(Answer::NoResultURL, context);
    return Create3xx("301 Redirection", url, context.realmPath);
}
