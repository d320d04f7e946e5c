// The answers a browser gets, byte for byte, and the field list scripts read.
#include "core/Plugin_debug.h"
#include "server/Corvesta_answers.h"
#include "server/Corvesta_fields.h"

#include <gtest/gtest.h>

namespace {

// The part of every answer head that follows Content-Length (or the WWW-Authenticate line of a
// 401): the connection is closed after the answer, the body is Latin-1 HTML, and the blank line
// ends the head.
const std::string kTail =
    "\r\nConnection: close\r\nContent-Type: text/html; charset=\"iso-8859-1\"\r\n\r\n";

// Builds the expected HTML body from its pieces, so the row test can derive each Content-Length
// from the body's size instead of writing it by hand; the status goes in the title, the title in
// the h1, and the port in the footer as decimal.
std::string Page(const std::string& status, const std::string& title, const std::string& message,
                 const std::string& address, int port) {
    // The address is spliced in twice and unescaped here, so this matches only for addresses
    // without the characters the escaping test shows being replaced.
    return "<html><head>\r\n<title>" + status + "</title>\r\n</head><body>\r\n<h1>" + title +
           "</h1>\r\n<p>" + message +
           "</p>\r\n<p>If you believe this is in error, please contact the system administrator at "
           "<a "
           "href=\"mailto:" +
           address + "\">" + address +
           "</a></p>\r\n<hr><p><address>Corvesta FileMaker Plug-in/1.0.0 on Port " +
           std::to_string(port) + "</address></p>\r\n</body></html>";
}

// One whole answer written out literally, which also checks Page and kTail against a fixed text;
// 381 is the byte count of the body after the blank line.
TEST(AnswerTest, PageIsExactBytes) {
    // The realm shows up only in the challenge of a 401 answer, so it does not appear in this 403
    // page.
    const PageContext context{"/photos", "admin@example.test", 8081};
    EXPECT_EQ(
        CreateAnswerPage(Answer::BlockedIP, context),
        "HTTP/1.0 403 Forbidden\r\nServer: Corvesta FileMaker Plug-in/1.0.0\r\nContent-Length: 381"
        "\r\nConnection: close\r\nContent-Type: text/html; charset=\"iso-8859-1\"\r\n\r\n"
        "<html><head>\r\n<title>403 Forbidden</title>\r\n</head><body>\r\n<h1>Blocked IP "
        "Address</h1>\r\n"
        "<p>This server is currently blocking your IP address.</p>\r\n<p>If you believe this is in "
        "error, "
        "please contact the system administrator at <a "
        "href=\"mailto:admin@example.test\">admin@example.test"
        "</a></p>\r\n<hr><p><address>Corvesta FileMaker Plug-in/1.0.0 on Port "
        "8081</address></p>\r\n"
        "</body></html>");
}

// Each Answer value against its status, title and message; detail is text spliced into some
// messages, e.g. TooManyFiles with "3" gives "more than 3 files" and MemoryError with "2" ends in
// "(2)".
TEST(AnswerTest, EveryRowAsExactBytes) {
    struct Row {
        Answer answer;
        std::string detail, status, title, message;
    };
    // Provided the enum counts from zero, a value added before TooManyParts raises its number and
    // breaks the static_assert below until a row is added.
    const Row rows[] = {
        {Answer::MalformedMethod, "", "400 Bad Request", "Malformed Method",
         "The HTTP Method was either missing or malformed."},
        {Answer::UnsupportedMethod, "", "501 Not Implemented", "Unsupported Method",
         "This server only accepts the POST Method."},
        {Answer::RealmNotFound, "Unknown Realm", "404 Not Found", "Realm Not Found",
         "Realm Not Found: Unknown Realm"},
        {Answer::MalformedRequest, "", "400 Bad Request", "Malformed Request/Realm",
         "The HTTP Request/Realm was either missing or malformed."},
        {Answer::ScriptProblem, "Missing Script Name.", "500 Internal Server Error",
         "Database/Script Problem",
         "There was a problem with the database or script for this realm: Missing Script Name."},
        {Answer::BlockedIP, "", "403 Forbidden", "Blocked IP Address",
         "This server is currently blocking your IP address."},
        {Answer::UnsupportedVersion, "", "501 Not Implemented", "Unsupported HTTP Version",
         "This server only accepts HTTP/1.0 and HTTP/1.1 requests."},
        {Answer::NoCredentials, "", "401 Unauthorized", "Unauthorized",
         "You need to specify a password in order to upload files to this server."},
        {Answer::MalformedAuthorization, "", "400 Bad Request", "Malformed Authorization Header",
         "The Authorization Header was not correct."},
        {Answer::WrongPassword, "", "401 Unauthorized", "Unauthorized",
         "The password you supplied was not correct."},
        {Answer::MissingContentType, "", "400 Bad Request", "Malformed Headers",
         "The HTTP Headers were not correct - Missing Content-Type."},
        {Answer::InvalidContentType, "", "501 Not Implemented", "Invalid Content-Type",
         "This server only accepts 'multipart/form-data' Content-Types."},
        {Answer::MissingBoundary, "", "400 Bad Request", "Malformed Headers",
         "The HTTP Headers were not correct - Content-Type Missing Multipart Boundary."},
        {Answer::TooManyFiles, "3", "403 Forbidden", "Too Many Files",
         "This Server does not accept more than 3 files."},
        {Answer::NoFileName, "", "500 Internal Server Error", "Could Not Get File Name",
         "The Server had a problem getting the file name for the file you are trying to upload."},
        {Answer::FileError, "", "500 Internal Server Error", "File Error",
         "The Server could not create a file on the disk for the incoming file."},
        {Answer::FileTooLarge, "5000000000", "403 Forbidden", "File is too Large",
         "This Server does not accept files over 5000000000 bytes."},
        {Answer::DiskError, "", "500 Internal Server Error", "Disk Error",
         "The Server could not write data to the disk."},
        {Answer::MemoryError, "2", "500 Internal Server Error", "Memory Error",
         "The server had a memory error while trying to receive data.  Please try again. (2)"},
        {Answer::UnknownError, "", "500 Internal Server Error", "Unknown Error",
         "The server had an unknown error while trying to receive data.  Please try again."},
        {Answer::NoResultURL, "", "500 Internal Server Error", "Result URL Error",
         "The Server was not given a Result URL to forward you to after you submitted the form.  "
         "Please contact the system administrator."},
        {Answer::LineTooLong, "", "400 Bad Request", "Line Too Long",
         "A line of the request was longer than 8192 bytes."},
        {Answer::HeadersTooLarge, "", "400 Bad Request", "Headers Too Large",
         "The HTTP Headers were longer than 65536 bytes."},
        {Answer::FieldTooLarge, "", "413 Request Entity Too Large", "Field Too Large",
         "This Server does not accept form fields over 1048576 bytes."},
        {Answer::FieldsTooLarge, "", "413 Request Entity Too Large", "Fields Too Large",
         "This Server does not accept more than 8388608 bytes of form fields in one request."},
        {Answer::ChunkedBody, "", "501 Not Implemented", "Unsupported Transfer-Encoding",
         "This server does not accept a Transfer-Encoding on request bodies."},
        {Answer::TooManyConnections, "", "503 Service Unavailable", "Too Many Connections",
         "This server has too many connections right now.  Please try again later."},
        {Answer::TooManyParts, "", "413 Request Entity Too Large", "Too Many Parts",
         "This Server does not accept more than 10000 parts in one request."},
    };
    static_assert(sizeof(rows) / sizeof(rows[0]) == static_cast<int>(Answer::TooManyParts) + 1);
    // An empty admin address makes the page use kPlaceholderAdminAddress, which is why Page is
    // given that constant.
    const PageContext context{"/photos/2024", "", 8080};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.title);
        // The body is built first because its size is the Content-Length of the head.
        const std::string page =
            Page(row.status, row.title, row.message, kPlaceholderAdminAddress, 8080);
        std::string head = "HTTP/1.0 " + row.status +
                           "\r\nServer: Corvesta FileMaker Plug-in/1.0.0\r\nContent-Length: " +
                           std::to_string(page.size());
        // Only the two 401 rows, NoCredentials and WrongPassword, carry a Basic challenge naming
        // the context's realm.
        if (row.status == "401 Unauthorized")
            head += "\r\nWWW-Authenticate: Basic realm=\"/photos/2024\"";
        // The expected answer is head, fixed tail and body, in that order.
        EXPECT_EQ(CreateAnswerPage(row.answer, context, row.detail), head + kTail + page);
    }
}

// Inside the quoted realm the quote and the backslash each get a backslash; in the address, quotes
// and angle brackets become entities while the ampersand stays as it is.
TEST(AnswerTest, AddressIsEscapedAndTheRealmQuoted) {
    const PageContext context{"/a\"b\\c", "\"Boss\" <boss&co@example.test>", 1};
    const std::string answer = CreateAnswerPage(Answer::WrongPassword, context);
    EXPECT_NE(answer.find("\r\nWWW-Authenticate: Basic realm=\"/a\\\"b\\\\c\"\r\n"),
              std::string::npos);
    const std::string escaped = "&quot;Boss&quot; &lt;boss&co@example.test&gt;";
    EXPECT_NE(answer.find("href=\"mailto:" + escaped + "\">" + escaped + "</a>"),
              std::string::npos);
    // The message is never escaped.
    EXPECT_NE(Create4xxOr5xx("500 X", "T", "<b>m</b>", context).find("<p><b>m</b></p>"),
              std::string::npos);
}

// A redirect has no body and no Content-Length, and the realm passed as the third argument does
// not appear in it.
TEST(AnswerTest, RedirectIsExactAndCannotAddHeaderLines) {
    EXPECT_EQ(Create3xx("301 Redirection", "http://x.test/a?b=1", "/photos"),
              "HTTP/1.0 301 Redirection\r\nServer: Corvesta FileMaker Plug-in/1.0.0\r\nLocation: "
              "http://x.test/a?b=1\r\n\r\n");
    // CR, LF, tab, DEL and the 0x01 byte are dropped while the space stays, so the injected
    // Set-Cookie text remains inside the Location value rather than starting a header line of its
    // own.
    EXPECT_EQ(SanitizeLocation("http://x.test/\r\nSet-Cookie: a\t\x7f\x01"),
              "http://x.test/Set-Cookie: a");
}

// Order of sources: the form's corvesta_result_url field, then the realm's URL (second argument),
// then the default (third); an empty source is skipped.
TEST(AnswerTest, ResultURLComesFromTheFormThenTheRealmThenTheDefault) {
    const PageContext context{"/photos", "", 80};
    const std::string redirect =
        "HTTP/1.0 301 Redirection\r\nServer: Corvesta FileMaker Plug-in/1.0.0\r\nLocation: ";
    clsFieldList fields;
    EXPECT_EQ(CreateResultAnswer(&fields, "", "http://d", context), redirect + "http://d\r\n\r\n");
    EXPECT_EQ(CreateResultAnswer(&fields, "http://r", "http://d", context),
              redirect + "http://r\r\n\r\n");
    // The field is found under its lower-case spelling as a form would send it, and it wins over
    // both other sources.
    fields.Add("corvesta_result_url", "http://f");
    EXPECT_EQ(CreateResultAnswer(&fields, "http://r", "http://d", context),
              redirect + "http://f\r\n\r\n");
    // A value that sanitises to nothing counts as absent, so the realm's URL is used.
    SetResultURL(&fields, "\r\n"); // nothing left after sanitising: the next source
    EXPECT_EQ(CreateResultAnswer(&fields, "http://r", "", context), redirect + "http://r\r\n\r\n");
    // Setting an empty URL removes the field instead of storing an empty value; with every source
    // empty the answer becomes the NoResultURL page.
    SetResultURL(&fields, "");
    EXPECT_FALSE(fields.Has(kFieldResultURL));
    EXPECT_EQ(CreateResultAnswer(&fields, "", "", context),
              CreateAnswerPage(Answer::NoResultURL, context));
    // A null field list also gives a 500 answer; rfind with position 0 only checks the prefix.
    EXPECT_EQ(CreateResultAnswer(nullptr, "", "", context)
                  .rfind("HTTP/1.0 500 Internal Server Error\r\n", 0),
              0u);
}

// Lookup returns the first entry in insertion order whose name matches without regard to case, so
// "name" finds "first" from "Name", not "NAME".
TEST(AnswerTest, FieldListLooksUpWithoutRegardToCase) {
    clsFieldList fields;
    fields.Add("Name", "first");
    fields.Add("NAME", "second");
    fields.Add("\xe9t\xe9", "accent");
    EXPECT_EQ(GetFieldValue(&fields, "name"), "first");
    // Bytes 0xE9 and 0xC9 differ only in case under ISO-8859-1, so case folding covers these bytes
    // and not only ASCII.
    EXPECT_EQ(GetFieldValue(&fields, "\xc9T\xc9"), "accent");
    EXPECT_EQ(GetFieldValue(&fields, "missing"), "");
    // SetValue changes the first match and keeps that entry's own spelling of the name.
    fields.SetValue("nAmE", "changed");
    EXPECT_EQ(fields.Entries()[0], (clsFieldList::Entry{"Name", "changed"}));
    // An empty value removes the first match, so the lookup falls through to the later "NAME"
    // entry.
    fields.SetValue("name", "");
    EXPECT_EQ(GetFieldValue(&fields, "name"), "second");

    // A null list gives an empty value, and SetResultURL with a null list writes a debug log entry
    // whose last 20 characters are checked below.
    EXPECT_EQ(GetFieldValue(nullptr, "x"), "");
    SetResultURL(nullptr, "http://x");
    const std::string last = DebugLogEntries().back();
    EXPECT_EQ(last.substr(last.size() - 20), "m_slstFields is NULL");
}

// Reserved names match without regard to case but only whole: a suffix such as "Corvesta_User2"
// and the form's result field are not reserved.
TEST(AnswerTest, ReservedNames) {
    for (const char* name : {"Corvesta_User", "corvesta_realm", "CORVESTA_IP"})
        EXPECT_TRUE(IsReservedFieldName(name));
    for (const char* name : {"Corvesta_Result_URL", "Corvesta_User2", "User"})
        EXPECT_FALSE(IsReservedFieldName(name));
}

} // namespace
