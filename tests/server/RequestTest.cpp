// The request line, the headers and authorization: every refusal with its
// page, the realm fall-backs, and the mended faults of header parsing.
#include "core/Plugin_debug.h"
#include "tests/server/RequestTestFixture.h"

namespace reqtest {
namespace {

// Builds an HTTP Basic Authorization header line by base64-encoding `credentials`, three bytes to
// four characters. A last group of one or two bytes is padded with '='. For "user" (4 bytes),
// "use" gives four characters and "r" alone gives two characters plus "==", eight in all.
std::string Basic(const std::string& credentials) {
    static const char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < credentials.size(); i += 3) {
        // Each group of up to three bytes is packed big-endian into the low 24 bits of n. The
        // unsigned char casts keep bytes above 0x7F from sign-extending into the higher bits.
        uint32_t n = static_cast<unsigned char>(credentials[i]) << 16;
        if (i + 1 < credentials.size()) n |= static_cast<unsigned char>(credentials[i + 1]) << 8;
        if (i + 2 < credentials.size()) n |= static_cast<unsigned char>(credentials[i + 2]);
        // The four 6-bit slices are taken from the top down. The third and fourth become '=' when
        // the byte they would come from lies past the end.
        out += alphabet[n >> 18];
        out += alphabet[(n >> 12) & 63];
        out += i + 1 < credentials.size() ? alphabet[(n >> 6) & 63] : '=';
        out += i + 2 < credentials.size() ? alphabet[n & 63] : '=';
    }
    return "Authorization: Basic " + out + "\r\n";
}

// The smallest body that lets a passing head run to its end: one form field a=1, then the closing
// delimiter.
const std::string kBody = FieldPart("a", "1") + Close();

// `count` header lines, ... of `size` bytes of value each.
std::string HeaderLines(int count, std::size_t size) {
    // For i below 10, each line is "X-<i>: " (5 bytes), the value and CRLF. HeaderLines(9, 8000)
    // is 9 × 8007 = 72063 bytes, over 65536, while no single line passes 8192. HeaderLines(8,
    // 7400) is 8 × 7407 = 59256 bytes, leaving less than 8192 of the head's 65536 for the next
    // line.
    std::string h;
    for (int i = 0; i < count; ++i)
        h += "X-" + std::to_string(i) + ": " + std::string(size, 'h') + "\r\n";
    return h;
}

// One refused request and what it must get. The realm path is empty when the refusal comes before
// any realm is known.
struct RefusalCase {
    const char* label;
    std::string request;
    Answer answer;
    std::string detail;
    std::string realmPath; // as the page shows it
};

TEST_F(RequestTest, RefusalsAnswerTheirPage) {
    realms.realms["locked"].folder = "C:\\up";
    realms.realms["locked"].password = "s3cret";
    realms.realms["scripted"].folder = "C:\\up";
    realms.realms["scripted"].runsScript = true;
    realms.realms["scripted"].scriptProblem = "Missing Script Name.";
    realms.realms["photos"].blockedIPs = {"10.0.0.7"};
    realms.realms["photos"].sysAdmin = "boss@example.test";
    const std::string multipart = "Content-Type: multipart/form-data; boundary=XyZ\r\n";
    // The cases pin the order of the checks. A missing Content-Type is refused before missing
    // credentials. Any Transfer-Encoding header counts as a chunked body, even identity alone.
    // Each too-long line is one byte over 8192 before its CRLF: "X-Long: " is 8 bytes plus 8185,
    // and the request line is "POST /" and " HTTP/1.1" (15 bytes) plus 8178.
    const RefusalCase cases[] = {
        {"empty request line", "\r\n", Answer::MalformedMethod, "", ""},
        {"GET", "GET /photos HTTP/1.1\r\n\r\n", Answer::UnsupportedMethod, "", ""},
        {"control character in the target", "POST /ph\x01otos HTTP/1.1\r\n\r\n",
         Answer::MalformedRequest, "", ""},
        {"dot step in the target", "POST /photos/..\\..\\etc HTTP/1.1\r\n\r\n",
         Answer::MalformedRequest, "", ""},
        {"target without slash", "POST xyz HTTP/1.1\r\n\r\n", Answer::RealmNotFound,
         "Unknown Realm", ""},
        {"script problem", "POST /scripted HTTP/1.1\r\n\r\n", Answer::ScriptProblem,
         "Missing Script Name.", "/scripted"},
        {"blocked address", "POST /photos HTTP/1.1\r\n\r\n", Answer::BlockedIP, "", "/photos"},
        {"version", "POST /locked HTTP/2.0\r\n\r\n", Answer::UnsupportedVersion, "", "/locked"},
        {"no credentials", "POST /locked HTTP/1.0\r\n" + multipart + "\r\n", Answer::NoCredentials,
         "", "/locked"},
        {"other scheme",
         "POST /locked HTTP/1.0\r\n" + multipart + "Authorization: Digest x\r\n\r\n",
         Answer::NoCredentials, "", "/locked"},
        {"credentials without colon",
         "POST /locked HTTP/1.0\r\n" + multipart + Basic("user") + "\r\n",
         Answer::MalformedAuthorization, "", "/locked"},
        {"wrong password", "POST /locked HTTP/1.0\r\n" + multipart + Basic("user:S3cret") + "\r\n",
         Answer::WrongPassword, "", "/locked"},
        {"no Content-Type wins over no credentials", "POST /locked HTTP/1.0\r\n\r\n",
         Answer::MissingContentType, "", "/locked"},
        {"not multipart",
         "POST /locked HTTP/1.0\r\nContent-Type: text/plain\r\n" + Basic("u:s3cret") + "\r\n",
         Answer::InvalidContentType, "", "/locked"},
        {"no boundary",
         "POST /default HTTP/1.0\r\nContent-Type: multipart/form-data; charset=x\r\n\r\n",
         Answer::MissingBoundary, "", "/default"},
        {"boundary of one quote",
         "POST /default HTTP/1.0\r\nContent-Type: multipart/form-data; boundary=\"\r\n\r\n",
         Answer::MissingBoundary, "", "/default"},
        {"chunked body",
         "POST /default HTTP/1.1\r\n" + multipart + "Transfer-Encoding: chunked\r\n\r\n",
         Answer::ChunkedBody, "", "/default"},
        {"chunked, then a second header saying identity",
         "POST /default HTTP/1.1\r\n" + multipart +
             "Transfer-Encoding: chunked\r\nTransfer-Encoding: identity\r\n\r\n",
         Answer::ChunkedBody, "", "/default"},
        {"identity alone, before Content-Type",
         "POST /default HTTP/1.1\r\nTransfer-Encoding: identity\r\n" + multipart + "\r\n",
         Answer::ChunkedBody, "", "/default"},
        {"10001 empty parts",
         "POST /default HTTP/1.1\r\n" + multipart + "\r\n" +
             [] {
                 // Each "--XyZ" delimiter with an empty header block opens one empty part, so this
                 // sends more parts than TenThousandPartsAreAccepted does.
                 std::string parts;
                 for (int i = 0; i < 10001; ++i)
                     parts += "--XyZ\r\n\r\n";
                 return parts;
             }(),
         Answer::TooManyParts, "", "/default"},
        {"a delimiter in file data padded past the line limit",
         "POST /default HTTP/1.1\r\n" + multipart + "\r\n" + FilePart("f", "f.txt", "data") +
             "--XyZ" + std::string(8193 - 5, ' ') + "\r\n",
         Answer::LineTooLong, "", "/default"},
        {"a closing delimiter padded past the line limit, its CR not yet sent",
         "POST /default HTTP/1.1\r\n" + multipart + "\r\n" + FilePart("f", "f.txt", "data") +
             "--XyZ--" + std::string(8193 - 7, '\t'),
         Answer::LineTooLong, "", "/default"},
        {"line of 8193 bytes",
         "POST /default HTTP/1.1\r\nX-Long: " + std::string(8193 - 8, 'x') + "\r\n\r\n",
         Answer::LineTooLong, "", "/default"},
        {"request line of 8193 bytes", "POST /" + std::string(8193 - 15, 'x') + " HTTP/1.1\r\n\r\n",
         Answer::LineTooLong, "", ""},
        {"headers over 64 KiB", "POST /default HTTP/1.1\r\n" + HeaderLines(9, 8000) + "\r\n",
         Answer::HeadersTooLarge, "", "/default"},
        // A line passes its limit long before the head does...
        {"one header value of 1 MiB",
         "POST /default HTTP/1.1\r\nX-Big: " + std::string(1 << 20, 'v') + "\r\n\r\n",
         Answer::LineTooLong, "", "/default"},
        // ...unless the lines before it leave less room in the head than a line has.
        {"a value of 1 MiB after 59 KB of headers",
         "POST /default HTTP/1.1\r\n" + HeaderLines(8, 7400) +
             "X-Big: " + std::string(1 << 20, 'v') + "\r\n\r\n",
         Answer::HeadersTooLarge, "", "/default"},
    };
    // Whole, byte by byte, and in runs of a few sizes: around and beyond
    // both limits.
    const std::size_t runs[] = {0, 1, 1000, 4096, 65536, 262144};
    // Every case is fed whole, one byte at a time, and in runs of 1000 to 262144 bytes. This shows
    // a refusal does not depend on where a read ends.
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.label);
        for (const std::size_t run : runs) {
            SCOPED_TRACE(run);
            // Body and trailing text follow the refused head, so the test also shows that nothing
            // after the refusal yields a second answer or a stored file.
            const std::string bytes = c.request + kBody + "more data after the page";
            std::vector<std::size_t> cuts;
            // Cuts fall at every multiple of run below the end. Run 0 leaves the list empty, which
            // feeds the bytes in one piece.
            for (std::size_t at = run; run > 0 && at < bytes.size(); at += run)
                cuts.push_back(at);
            const Outcome outcome = Feed(bytes, cuts);
            // Only photos names a system administrator (set above), so only its pages carry that
            // address. Port 8080 is what FakeRealms reports.
            PageContext context{c.realmPath, c.realmPath == "/photos" ? "boss@example.test" : "",
                                8080};
            ASSERT_EQ(outcome.answers.size(), 1u) << Describe(outcome);
            // The expected page comes from CreateAnswerPage itself. The comparison therefore
            // checks which answer, detail and context were chosen, not the page's wording.
            EXPECT_EQ(outcome.answers[0].first, CreateAnswerPage(c.answer, context, c.detail));
            EXPECT_EQ(outcome.answers[0].second, AfterAnswer::Close);
            // Files() walks the whole drive, so no refused case may leave a file in either upload
            // folder.
            EXPECT_TRUE(outcome.files.empty());
        }
    }
}

// A header line of exactly 8192 bytes before its CRLF ("X-Long: " plus 8184) passes, one byte
// under the refused case. The request then ends with the 301 answer this suite treats as success.
TEST_F(RequestTest, LinesOfExactly8KiBAreAccepted) {
    const Outcome outcome =
        Feed("POST /photos HTTP/1.1\r\nX-Long: " + std::string(8192 - 8, 'x') + "\r\n" +
             "Content-Type: multipart/form-data; boundary=XyZ\r\n\r\n" + kBody);
    ASSERT_EQ(outcome.answers.size(), 1u);
    EXPECT_EQ(outcome.answers[0].first.rfind("HTTP/1.0 301 Redirection", 0), 0u);
}

TEST_F(RequestTest, ReservedEntriesOnlyAsFarAsTheRequestGets) {
    // GET is refused before any reserved entry is recorded, so the field list stays empty.
    EXPECT_TRUE(Feed("GET /photos HTTP/1.1\r\n\r\n").fields.empty());
    realms.realms["photos"].blockedIPs = {"10.0.0.7"};
    // A blocked address is refused after the realm and client address entries are recorded, in
    // that order, and before anything else.
    EXPECT_EQ(Feed(Head()).fields, (std::vector<clsFieldList::Entry>{{"Corvesta_Realm", "photos"},
                                                                     {"Corvesta_IP", "10.0.0.7"}}));
}

TEST_F(RequestTest, TargetsFindTheirRealm) {
    struct Case {
        std::string target;
        std::string realmPath;
        std::string realmField;
        std::string stored; // where the file lands
    };
    const Case cases[] = {
        {"/photos", "/photos", "photos", "up/f.txt"},
        {"/PHOTOS/2024", "/PHOTOS/2024", "PHOTOS", "up/2024/f.txt"},
        {"http://host:8080/photos", "/photos", "photos", "up/f.txt"},
        {"/nowhere/sub", "/default/nowhere/sub", "default", "def/nowhere/sub/f.txt"},
        {"", "/default", "default", "def/f.txt"}, // two blanks: an empty target
        {"http://host", "/default/", "default", "def/f.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        // Each case starts from empty upload folders, so Files() sees only that case's file.
        ClearFolders();
        auto request = Make();
        const std::string bytes = Head(c.target) + FilePart("f", "f.txt", "x") + Close();
        request->Feed(bytes.data(), bytes.size());
        EXPECT_EQ(request->RealmPath(), c.realmPath);
        EXPECT_EQ(request->Fields().Value("Corvesta_Realm"), c.realmField);
        EXPECT_EQ(Files(), (std::map<std::string, std::string>{{c.stored, "x"}}));
    }
    // The unknown realm meets the default realm's address rules.
    realms.realms["default"].blockedIPs = {"10.0.0.7"};
    const Outcome blocked = Feed(Head("/nowhere") + kBody);
    // The address check gets the default-prefixed path. FakeRealms finds "default" from its first
    // segment and applies that realm's blocked list.
    EXPECT_EQ(realms.ipChecks.back(), "/default/nowhere 10.0.0.7");
    EXPECT_NE(blocked.answers.at(0).first.find("Blocked IP Address"), std::string::npos);

    // Without a default folder an unknown realm is not found.
    realms.realms["default"].folder = "";
    const Outcome missing = Feed(Head("/nowhere") + kBody);
    // The not-found page shows the target as sent, "/nowhere", not the default-prefixed path.
    EXPECT_EQ(missing.answers.at(0).first,
              CreateAnswerPage(Answer::RealmNotFound, {"/nowhere", "", 8080}, "Unknown Realm"));
}

TEST_F(RequestTest, HeaderValuesAreTrimmedAndContinued) {
    // Every head must parse to the same request despite these variations: no blank after the colon
    // or semicolon, a lower-case name with blanks before the colon, a value continued on a line
    // starting with a tab or space, a quoted boundary, mixed-case media type and parameter, and
    // leading blanks with version "1.0-ish".
    const std::string variants[] = {
        "POST /photos HTTP/1.1\r\nContent-Type:multipart/form-data;boundary=XyZ\r\n\r\n",
        "POST /photos HTTP/1.1\r\ncontent-type  :   multipart/form-data;  "
        "\r\n\tboundary=\"XyZ\"\r\n\r\n",
        "POST /photos HTTP/1.1\r\nContent-Type: multipart/form-data\r\n ; boundary=XyZ\r\n\r\n",
        "  POST /photos 1.0-ish\r\nContent-Type: Multipart/Form-Data; BOUNDARY=XyZ\r\n\r\n",
    };
    for (const std::string& head : variants) {
        SCOPED_TRACE(head);
        const Outcome outcome = Feed(head + kBody);
        ASSERT_EQ(outcome.answers.size(), 1u);
        EXPECT_EQ(outcome.answers[0].first.rfind("HTTP/1.0 301 Redirection", 0), 0u)
            << outcome.answers[0].first;
        // Reaching kBody's a=1 as the last field shows the boundary was found in each variant.
        EXPECT_EQ(outcome.fields.back(), (clsFieldList::Entry{"a", "1"}));
    }
}

TEST_F(RequestTest, PasswordAcceptedAndCredentialsNeverLogged) {
    realms.realms["photos"].password = "s3cret";
    const std::string auth = Basic("ann:s3cret");
    const Outcome outcome = Feed("POST /photos HTTP/1.1\r\n" + auth +
                                 "Content-Type: multipart/form-data; boundary=XyZ\r\n\r\n" + kBody);
    EXPECT_EQ(outcome.answers.at(0).first.rfind("HTTP/1.0 301", 0), 0u);
    // The user name is the third entry, after the realm and address entries.
    EXPECT_EQ(outcome.fields[2], (clsFieldList::Entry{"Corvesta_User", "ann"}));
    // "Authorization: Basic " is 21 characters and the line ends in 2 bytes of CRLF, so this keeps
    // only the base64 text.
    const std::string encoded = auth.substr(21, auth.size() - 23);
    bool sawAuthorization = false;
    // Some log line must name the Authorization header, but no line may hold its encoded
    // credentials or the password itself.
    for (const std::string& line : DebugLogEntries()) {
        EXPECT_EQ(line.find(encoded), std::string::npos) << line;
        EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
        sawAuthorization |= line.find("Authorization: Basic") != std::string::npos;
    }
    EXPECT_TRUE(sawAuthorization);

    // The default realm's password guards a realm without one.
    realms.realms["photos"].password = "";
    realms.realms["default"].password = "d";
    // Photos has no password, so the default realm's applies. A request without credentials gets
    // NoCredentials for /photos, with no administrator, since photos names none in this test.
    EXPECT_EQ(Feed(Head() + kBody).answers.at(0).first,
              CreateAnswerPage(Answer::NoCredentials, {"/photos", "", 8080}));
}

TEST_F(RequestTest, ExpectContinueAfterTheHeadersPassed) {
    const std::string expect = "Expect: 100-continue\r\n";
    // Under HTTP/1.1, Expect: 100-continue gets the interim answer first, with KeepReading so the
    // body can follow, then the final page.
    Outcome continued = Feed(Head("/photos", expect) + kBody);
    ASSERT_EQ(continued.answers.size(), 2u);
    EXPECT_EQ(continued.answers[0],
              (std::pair<std::string, AfterAnswer>{kContinueAnswer, AfterAnswer::KeepReading}));
    EXPECT_EQ(continued.answers[1].first.rfind("HTTP/1.0 301", 0), 0u);

    // Under HTTP/1.0 the same header brings no interim answer, only the final page.
    EXPECT_EQ(Feed("POST /photos HTTP/1.0\r\nContent-Type: multipart/form-data; boundary=XyZ\r\n" +
                   expect + "\r\n" + kBody)
                  .answers.size(),
              1u);
    // A head refused for its Content-Type gets only the refusal, so the interim answer comes only
    // after the headers pass their checks.
    const Outcome refused =
        Feed("POST /photos HTTP/1.1\r\nContent-Type: text/plain\r\n" + expect + "\r\n");
    ASSERT_EQ(refused.answers.size(), 1u);
    EXPECT_NE(refused.answers[0].first.find("Invalid Content-Type"), std::string::npos);
}

// The length the browser announced for the whole request: known only from
// one plain Content-Length and a head read whole.
TEST_F(RequestTest, TheAnnouncedLengthCountsTheHeadAndOnePlainContentLength) {
    struct Case {
        const char* label;
        std::string lengths; // header lines
        bool known;
    } cases[] = {
        {"one", "Content-Length: 12\r\n", true},
        {"none", "", false},
        {"two", "Content-Length: 12\r\nContent-Length: 12\r\n", false},
        {"not a number", "Content-Length: 12x\r\n", false},
        {"negative", "Content-Length: -1\r\n", false},
        {"too long", "Content-Length: 1234567890123456789\r\n", false},
    };
    // With exactly one numeric Content-Length, the announced length is the head's size plus its
    // value, head.size() + 12 here. Two headers, trailing letters, a sign or a 19-digit value each
    // give -1. The 19-digit value would fit in int64_t and is still refused.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string head = Head("/photos", c.lengths);
        auto request = Make();
        // Only the head is fed, so the length is known before any body arrives.
        request->Feed(head.data(), head.size());
        EXPECT_EQ(request->AnnouncedLength(),
                  c.known ? static_cast<int64_t>(head.size()) + 12 : -1);
    }
    // A request refused at its head (here: no Content-Type) announces nothing.
    auto refused = Make();
    // This head has no Content-Type and is refused, so its Content-Length of 12 announces nothing.
    const std::string unknown = "POST /nowhere HTTP/1.0\r\nContent-Length: 12\r\n\r\n";
    refused->Feed(unknown.data(), unknown.size());
    EXPECT_EQ(refused->AnnouncedLength(), -1);
}

TEST_F(RequestTest, RequestBytesCannotBreakOrAddLogLines) {
    // A file name carrying CRLF and text shaped like a timestamped log entry, to show it cannot
    // start a log line of its own.
    const std::string forged = "\r\n12:00:00 forged line";
    // Bare CR and LF sit in a header value, a field name and a field value. Only CRLF ends a line,
    // so the request still succeeds.
    const Outcome outcome =
        Feed("POST /photos HTTP/1.1\r\nX-Note: a\rb\nc\r\nContent-Type: multipart/form-data; "
             "boundary=XyZ\r\n\r\n" +
             FieldPart("na\rme", "v\nal") + FilePart("f", "x\ny" + forged + ".txt", "d") + Close());
    ASSERT_EQ(outcome.answers.size(), 1u);
    EXPECT_EQ(outcome.answers[0].first.rfind("HTTP/1.0 301", 0), 0u) << Describe(outcome);
    bool sawHeader = false;
    for (const std::string& line : DebugLogEntries()) {
        // No log line may hold CR or LF. The X-Note header must appear with them escaped as
        // upper-case \x0D and \x0A.
        EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
        sawHeader |= line.find("X-Note: a\\x0Db\\x0Ac") != std::string::npos;
    }
    EXPECT_TRUE(sawHeader);
    // The explicit length 5 keeps the embedded NUL. LogSafe escapes NUL, other control bytes and
    // 0x7F as \xHH, and leaves a byte above 0x7F unchanged.
    EXPECT_EQ(LogSafe(std::string("a\0\x1f\x7f\xe9", 5)), "a\\x00\\x1F\\x7F\xe9");
}

TEST_F(RequestTest, TenThousandPartsAreAccepted) {
    // 9999 empty parts plus the "last" field make 10000 parts, which is accepted.
    std::string parts;
    for (int i = 0; i < 9999; ++i)
        parts += "--XyZ\r\n\r\n";
    const Outcome outcome = Feed(Head() + parts + FieldPart("last", "1") + Close());
    ASSERT_EQ(outcome.answers.size(), 1u);
    EXPECT_EQ(outcome.answers[0].first.rfind("HTTP/1.0 301", 0), 0u) << outcome.answers[0].first;
    EXPECT_EQ(outcome.fields.back(), (clsFieldList::Entry{"last", "1"}));
}

TEST_F(RequestTest, ConstantTimeEquals) {
    struct Case {
        std::string expected, given;
        bool equal;
    };
    // Strings count as equal only with the same length and bytes. A prefix, a repeat and a case
    // change all differ, and two empty strings are equal.
    const Case cases[] = {{"abc", "abc", true}, {"abc", "abd", false},
                          {"abc", "ab", false}, {"abc", "abcabc", false},
                          {"", "", true},       {"", "a", false},
                          {"a", "", false},     {"Secret", "secret", false}};
    for (const Case& c : cases)
        EXPECT_EQ(ConstantTimeEquals(c.expected, c.given), c.equal) << c.given;
}

} // namespace
} // namespace reqtest
