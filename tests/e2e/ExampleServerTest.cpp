// End to end: the host program serves the example application folder with the
// real plug-in, started by examples/run.sh as the README runs it, and curl
// uploads to it over loopback. Each test has its own folder, preference file,
// state folder and port.
#include "tests/e2e/Processes.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>

namespace {

using namespace e2e;

const std::string kServer = "Server: Corvesta FileMaker Plug-in/1.0.0\r\n";

uint64_t Fnv1a(const std::string& bytes) {
    uint64_t h = 14695981039346656037ull;
    for (const unsigned char c : bytes)
        h = (h ^ c) * 1099511628211ull;
    return h;
}

// Deterministic bytes: every byte value, the line ends and NULs a multipart
// reader must keep as data, and lines that begin like curl's boundaries.
std::string MixedBytes() {
    std::string bytes;
    for (int i = 0; i < 256; ++i)
        bytes += static_cast<char>(i);
    const std::string tricky[] = {std::string("\r\n", 2),
                                  "\r",
                                  "\n",
                                  std::string("\0", 1),
                                  "\r\r\n",
                                  "\n\r",
                                  "\r\n--",
                                  "\r\n------------------------",
                                  "\r\n--------------------------0123456789abcdef--\r\n"};
    uint32_t state = 2463534242u;
    while (bytes.size() < 70000) {
        state ^= state << 13, state ^= state >> 17, state ^= state << 5;
        bytes += (state % 4 == 0) ? tricky[state / 4 % std::size(tricky)]
                                  : std::string(1, static_cast<char>(state >> 24));
    }
    return bytes + "\r"; // a lone CR right before the part's own CR LF
}

std::string LargeBytes(size_t size) {
    std::string bytes(size, '\0');
    uint64_t state = 88172645463325252ull;
    for (char& c : bytes) {
        state ^= state << 13, state ^= state >> 7, state ^= state << 17;
        c = static_cast<char>(state);
    }
    return bytes;
}

// A Windows-form path of the upload's own drive C:, which is "/", back as a
// Linux path.
fs::path FromWindowsPath(std::string text) {
    if (text.rfind("C:\\", 0) != 0) return {};
    text.erase(0, 2);
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

std::set<std::string> Names(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// The parts of an error answer: its status line, the Content-Length it states,
// the page that follows its head.
struct Page {
    std::string statusLine, head, body;
};

// An answer without the interim "100 Continue" head curl prints first.
std::string WithoutContinue(std::string answer) {
    const std::string interim = "HTTP/1.1 100 Continue\r\n\r\n";
    if (answer.rfind(interim, 0) == 0) answer.erase(0, interim.size());
    return answer;
}

Page SplitAnswer(const std::string& curlOutput) {
    const std::string answer = WithoutContinue(curlOutput);
    Page page;
    const size_t headEnd = answer.find("\r\n\r\n");
    if (headEnd == std::string::npos) return page;
    page.head = answer.substr(0, headEnd + 4);
    page.body = answer.substr(headEnd + 4);
    page.statusLine = answer.substr(0, answer.find("\r\n"));
    return page;
}

// The example application folder served by fmhost on a free port.
class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        // run.sh takes the host program and the plug-in from one build folder.
        ASSERT_EQ(fs::path(CORVESTA_FMHOST).parent_path(), fs::path(CORVESTA_PLUGIN).parent_path());
        ASSERT_EQ(fs::path(CORVESTA_PLUGIN).filename(), "CorvestaFM7.fmx");
        work = dir.path() / "work";
    }
    void TearDown() override {
        if (host > 0) {
            const std::optional<int> status = Stop();
            EXPECT_EQ(status, 0) << ReadFile(dir.path() / "host.err");
        }
    }

    std::vector<std::string> HostEnvironment(std::map<std::string, std::string> more = {}) const {
        more.insert({{"CORVESTA_REGISTRY", (dir.path() / "preferences.txt").string()},
                     {"XDG_CONFIG_HOME", (dir.path() / "config").string()},
                     {"XDG_STATE_HOME", (dir.path() / "state").string()},
                     {"CORVESTA_DRIVES", ""},
                     {"CORVESTA_BUILD", fs::path(CORVESTA_FMHOST).parent_path().string()}});
        return Environment(more);
    }

    // Starts `examples/run.sh --dir WORK --port PORT --page-port PAGE-PORT`
    // with the given options and waits until the upload port accepts.
    void Serve(const std::vector<std::string>& options = {}) {
        const std::vector<int> ports = FreePorts(2);
        port = ports[0];
        pagePort = ports[1];
        std::vector<std::string> args = {"sh",          CORVESTA_SOURCE_DIR "/examples/run.sh",
                                         "--dir",       work.string(),
                                         "--port",      std::to_string(port),
                                         "--page-port", std::to_string(pagePort)};
        args.insert(args.end(), options.begin(), options.end());
        host = Spawn(args, HostEnvironment(), dir.path() / "host.out", dir.path() / "host.err");
        ASSERT_GT(host, 0);
        const ServerStart start =
            WaitForServerStart(host, port, dir.path() / "host.out", dir.path() / "host.err");
        ASSERT_TRUE(start.started) << start.why;
    }

    // SIGTERM, then the host's exit status; a host that does not end within
    // the bound is killed with its group (nullopt).
    std::optional<int> Stop() {
        kill(host, SIGTERM);
        const std::optional<int> status = WaitFor(host, std::chrono::seconds(30));
        if (!status) KillGroup(host);
        EXPECT_TRUE(GroupGone(host)) << "a process of the host's group is still running";
        host = -1;
        return status;
    }

    std::string Url(const std::string& target) const {
        return "http://127.0.0.1:" + std::to_string(port) + target;
    }
    std::string PageUrl(const std::string& page) const {
        return "http://127.0.0.1:" + std::to_string(pagePort) + "/" + page;
    }
    std::string ThanksUrl() const { return PageUrl("thanks.html"); }
    std::string Redirect(const std::string& page = "thanks.html") const {
        return "HTTP/1.0 301 Redirection\r\n" + kServer + "Location: " + PageUrl(page) + "\r\n\r\n";
    }
    // A file to upload, written under the test's folder.
    fs::path Source(const std::string& name, const std::string& bytes) {
        const fs::path p = dir.path() / "sources" / name;
        WriteFile(p, bytes);
        return p;
    }
    fs::path Uploads(const std::string& realm) const { return work / "Uploads" / realm; }

    testenv::TempDir dir;
    fs::path work;
    int port = 0, pagePort = 0;
    pid_t host = -1;
};

TEST_F(EndToEnd, FilesReachThePublicRealmByteForByteAndTheBrowserIsRedirectedAtOnce) {
    ASSERT_NO_FATAL_FAILURE(Serve());
    const std::map<std::string, std::string> files = {
        {"mixed.bin", MixedBytes()},
        {"large.bin", LargeBytes(6 * 1024 * 1024 + 3)},
        {"empty.txt", ""},
        {"two words.txt", "first line\r\nsecond line\r\n"},
    };
    std::vector<std::string> args = {"-F", "comment=sent with the files"};
    for (const auto& [name, bytes] : files)
        args.insert(args.end(), {"-F", "upload=@" + Source(name, bytes).string() + ";filename=\"" +
                                           name + "\""});
    // The body is large, so curl waits for "100 Continue"; waiting longer than
    // the transfer may last makes a missing interim answer a failed transfer.
    args.insert(args.end(),
                {"-H", "Expect: 100-continue", "--expect100-timeout", "600", Url("/public")});

    const CurlResult result = RunCurl(dir.path(), args);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "HTTP/1.1 100 Continue\r\n\r\n" + Redirect());

    std::set<std::string> expected;
    for (const auto& [name, bytes] : files) {
        if (bytes.empty()) continue; // an empty file part creates no file
        SCOPED_TRACE(name);
        expected.insert(name);
        const std::string stored = ReadFile(Uploads("public") / name);
        EXPECT_EQ(stored.size(), bytes.size());
        EXPECT_EQ(Fnv1a(stored), Fnv1a(bytes));
    }
    EXPECT_EQ(Names(Uploads("public")), expected); // no temporary file left behind

    // The same name again: the example keeps both (make unique).
    const CurlResult again =
        RunCurl(dir.path(),
                {"-F", "upload=@" + Source("two words.txt", "replaced?").string(), Url("/public")});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out, Redirect());
    EXPECT_EQ(ReadFile(Uploads("public") / "two words.txt"), files.at("two words.txt"));
    EXPECT_EQ(ReadFile(Uploads("public") / "two words1.txt"), "replaced?");
}

// Two uploads to the realm with a script, sent together: FileMaker handles them
// one at a time, and each browser is redirected once the script released it.
TEST_F(EndToEnd, TheIntakeScriptReadsTheFieldsOfEachUploadThenReleasesIt) {
    ASSERT_NO_FATAL_FAILURE(Serve());
    struct Upload {
        std::string name, comment, bytes;
    };
    const std::vector<Upload> uploads = {
        {"Joe", "line one\r\nline two", MixedBytes()},
        {"Ann", "short", LargeBytes(3 * 1024 * 1024)},
    };
    std::vector<std::unique_ptr<Curl>> browsers;
    for (const Upload& u : uploads) {
        // The same file name for both: each is stored under a name of its own.
        const fs::path file = Source(u.name + "/report.dat", u.bytes);
        browsers.push_back(std::make_unique<Curl>(
            dir.path(), std::vector<std::string>{"-F", "name=" + u.name, "--form-string",
                                                 "comment=" + u.comment, "-F",
                                                 "upload=@" + file.string(), Url("/intake")}));
    }
    for (auto& browser : browsers) {
        const CurlResult result = browser->Finish();
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(WithoutContinue(result.out), Redirect()); // curl may ask to continue
    }

    // The script's log: a block per upload, in the order FileMaker ran them.
    // Its last line is written after the release has answered the browser.
    const std::string log = testenv::ReadFileOnceItHolds(
        work / "Databases" / "Uploads" / "uploads.log", "Client Released.\n", uploads.size());
    std::set<std::string> seen;
    for (const Upload& u : uploads) {
        SCOPED_TRACE(u.name);
        const size_t named = log.find("name: " + u.name + "\n");
        const size_t fileLine = log.find("\nfile: ", named);
        ASSERT_NE(fileLine, std::string::npos) << log;
        const std::string storedAs =
            log.substr(fileLine + 7, log.find('\n', fileLine + 7) - fileLine - 7);
        // A multi-line field reaches the script with its lines apart.
        std::string comment = u.comment;
        if (const size_t crlf = comment.find("\r\n"); crlf != std::string::npos)
            comment.replace(crlf, 2, "\n");
        EXPECT_NE(log.find("-- upload to intake from 127.0.0.1\nname: " + u.name +
                           "\ncomment: " + comment + "\nfile: " + storedAs +
                           "\nattachment: \nNew Result URL set to: " + ThanksUrl() +
                           "\nClient Released.\n"),
                  std::string::npos)
            << log;
        const fs::path stored = FromWindowsPath(storedAs);
        EXPECT_EQ(stored.parent_path(), Uploads("intake")) << storedAs;
        EXPECT_EQ(Fnv1a(ReadFile(stored)), Fnv1a(u.bytes)) << storedAs;
        seen.insert(stored.filename().string());
    }
    EXPECT_EQ(seen, (std::set<std::string>{"report.dat", "report1.dat"}));
    EXPECT_EQ(Names(Uploads("intake")), seen);
}

// The example with the older plug-in file (run.sh --fm5): the realm file in
// System/, the script's old-style calls; an upload to the realm with a script
// is handed to it, and the script releases the browser.
TEST_F(EndToEnd, TheExampleRunsWithTheOlderPluginFile) {
    ASSERT_NO_FATAL_FAILURE(Serve({"--fm5"}));
    const std::string bytes = MixedBytes();
    const CurlResult result =
        RunCurl(dir.path(), {"-F", "name=Joe", "--form-string", "comment=two\r\nlines", "-F",
                             "upload=@" + Source("scan.dat", bytes).string(), Url("/intake")});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(WithoutContinue(result.out), Redirect());

    EXPECT_TRUE(fs::exists(work / "System" / "Corvesta_Realms.xml"));
    // Its plug-in folder is System; no other is made.
    EXPECT_FALSE(fs::exists(work / "Extensions"));
    EXPECT_EQ(Fnv1a(ReadFile(Uploads("intake") / "scan.dat")), Fnv1a(bytes));
    std::string stored = "C:" + (Uploads("intake") / "scan.dat").string();
    for (char& c : stored)
        if (c == '/') c = '\\';
    // The script writes its last line after the release has answered the
    // browser, so the log may still be one line short when curl returns.
    EXPECT_EQ(
        testenv::ReadFileOnceItHolds(work / "Databases" / "Uploads" / "uploads.log",
                                     "Client Released.\n"),
        "-- upload to intake from 127.0.0.1\nname: Joe\ncomment: two\nlines\nfile: " + stored +
            "\nattachment: \nNew Result URL set to: " + ThanksUrl() + "\nClient Released.\n");
}

// A work folder whose path holds a letter beyond ASCII and blanks: the realm
// file and the pages name it in Windows-1252, as they declare, so with either
// plug-in file the uploads land in that folder and the script's log names
// them as the user reads them. A path Windows-1252 cannot hold is refused
// before anything is made.
TEST_F(EndToEnd, AWorkFolderWithAnAccentAndBlanksTakesTheUploads) {
    const fs::path parent = dir.path() / "with blanks";
    const std::string bytes = MixedBytes();
    for (const std::string plugin : {"CorvestaFM7", "CorvestaFM5"}) {
        SCOPED_TRACE(plugin);
        const std::string name = "caf\xC3\xA9 " + plugin;
        work = parent / name;
        ASSERT_NO_FATAL_FAILURE(Serve(plugin == "CorvestaFM5" ? std::vector<std::string>{"--fm5"}
                                                              : std::vector<std::string>{}));
        const std::string said =
            testenv::ReadFileOnceItHolds(dir.path() / "host.out", "Ctrl-C stops.\n");
        EXPECT_EQ(
            said.rfind("Serving " + work.string() + ": uploads on port " + std::to_string(port), 0),
            0u)
            << said;
        const CurlResult result =
            RunCurl(dir.path(), {"-F", "name=Joe", "-F",
                                 "upload=@" + Source("scan.dat", bytes).string(), Url("/intake")});
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(WithoutContinue(result.out), Redirect());
        EXPECT_EQ(Fnv1a(ReadFile(Uploads("intake") / "scan.dat")), Fnv1a(bytes));
        std::string stored = "C:" + (Uploads("intake") / "scan.dat").string();
        std::replace(stored.begin(), stored.end(), '/', '\\');
        const std::string log = testenv::ReadFileOnceItHolds(
            work / "Databases" / "Uploads" / "uploads.log", "Client Released.\n");
        EXPECT_NE(log.find("\nfile: " + stored + "\n"), std::string::npos) << log;
        // The pages name the folder in their own encoding.
        const std::string inPages = dir.path().string() + "/with blanks/caf\xE9 " + plugin;
        EXPECT_NE(
            ReadFile(work / "pages" / "thanks.html").find("<code>" + inPages + "/Uploads</code>"),
            std::string::npos);
        EXPECT_EQ(Stop(), 0) << ReadFile(dir.path() / "host.err");
    }
    // Nothing landed in a folder of another name.
    EXPECT_EQ(Names(parent),
              (std::set<std::string>{"caf\xC3\xA9 CorvestaFM7", "caf\xC3\xA9 CorvestaFM5"}));

    struct Row {
        std::string what;
        std::vector<std::string> options;
        std::map<std::string, std::string> env;
        fs::path refused;
    };
    const fs::path omega = dir.path() / "\xCE\xA9 folder";
    const std::vector<Row> rows = {
        {"--dir", {"--dir", (omega / "work").string()}, {}, omega / "work"},
        {"TMPDIR", {}, {{"TMPDIR", omega.string()}}, omega},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<std::string> args = {"sh", CORVESTA_SOURCE_DIR "/examples/run.sh"};
        args.insert(args.end(), row.options.begin(), row.options.end());
        const pid_t pid =
            Spawn(args, HostEnvironment(row.env), dir.path() / "out", dir.path() / "err");
        ASSERT_GT(pid, 0);
        const std::optional<int> status = WaitFor(pid, std::chrono::seconds(30));
        if (!status) KillGroup(pid);
        EXPECT_EQ(status, 2);
        EXPECT_EQ(ReadFile(dir.path() / "out"), "");
        EXPECT_EQ(ReadFile(dir.path() / "err"),
                  "run.sh: the work folder's path holds a character outside Windows-1252, which "
                  "the plug-in cannot address; choose another folder with --dir: " +
                      row.refused.string() + "\n");
        EXPECT_FALSE(fs::exists(omega));
    }
}

// Refused requests get their page: status line, the head's fields, a
// Content-Length that is the page's length, the footer with the port.
TEST_F(EndToEnd, RefusalsAreAnsweredWithTheirPages) {
    ASSERT_NO_FATAL_FAILURE(Serve());
    const std::string small = Source("small.txt", "small\r\n").string();
    const std::string large = Source("large.bin", LargeBytes(4 * 1024 * 1024)).string();
    struct Row {
        std::string what;
        std::vector<std::string> args;
        std::string statusLine, title;
    };
    const std::vector<Row> rows = {
        {"a GET", {Url("/public")}, "HTTP/1.0 501 Not Implemented", "Unsupported Method"},
        // The page comes while curl still sends the large fourth file.
        {"a fourth file to a realm that takes three",
         {"-F", "a=@" + small, "-F", "b=@" + small, "-F", "c=@" + small, "-F", "d=@" + large,
          Url("/intake")},
         "HTTP/1.0 403 Forbidden",
         "Too Many Files"},
        {"a chunked body",
         {"-H", "Transfer-Encoding: chunked", "-F", "a=@" + small, Url("/public")},
         "HTTP/1.0 501 Not Implemented",
         "Unsupported Transfer-Encoding"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const CurlResult result = RunCurl(dir.path(), row.args);
        ASSERT_EQ(result.status, 0) << result.err;
        const Page page = SplitAnswer(result.out);
        EXPECT_EQ(
            page.head,
            row.statusLine + "\r\n" + kServer +
                "Content-Length: " + std::to_string(page.body.size()) +
                "\r\nConnection: close\r\nContent-Type: text/html; charset=\"iso-8859-1\"\r\n\r\n")
            << result.out;
        EXPECT_EQ(page.body.rfind("<html><head>\r\n<title>" + row.statusLine.substr(9) +
                                      "</title>\r\n</head><body>\r\n<h1>" + row.title + "</h1>\r\n",
                                  0),
                  0u)
            << page.body;
        const std::string footer = "<hr><p><address>Corvesta FileMaker Plug-in/1.0.0 on Port " +
                                   std::to_string(port) + "</address></p>\r\n</body></html>";
        EXPECT_TRUE(page.body.size() >= footer.size() &&
                    page.body.compare(page.body.size() - footer.size(), footer.size(), footer) == 0)
            << page.body;
    }
    // What the refused requests left: the files before the one too many.
    EXPECT_EQ(Names(Uploads("intake")),
              (std::set<std::string>{"small.txt", "small1.txt", "small2.txt"}));
    EXPECT_EQ(Names(Uploads("public")), std::set<std::string>{});
}

// The pages are served over http next to the upload server: the form, and the
// page an unknown realm's upload lands on, which says where its file went.
// Nothing but the pages is served: not the realm file beside them.
TEST_F(EndToEnd, ThePagesAreServedAndAnUnknownRealmLandsOnAPageOfItsOwn) {
    ASSERT_NO_FATAL_FAILURE(Serve());
    const CurlResult form = RunCurl(dir.path(), {PageUrl("upload.html")});
    ASSERT_EQ(form.status, 0) << form.err;
    EXPECT_EQ(form.out.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << form.out;
    EXPECT_NE(form.out.find("action=\"" + Url("/intake") + "\""), std::string::npos) << form.out;

    const CurlResult stored = RunCurl(
        dir.path(), {"-F", "a=@" + Source("small.txt", "small\r\n").string(), Url("/nowhere")});
    ASSERT_EQ(stored.status, 0) << stored.err;
    EXPECT_EQ(stored.out, Redirect("elsewhere.html"));
    EXPECT_EQ(ReadFile(Uploads("default") / "nowhere" / "small.txt"), "small\r\n");
    const CurlResult page = RunCurl(dir.path(), {PageUrl("elsewhere.html")});
    EXPECT_NE(page.out.find("<code>" + Uploads("default").string() + "</code>"), std::string::npos)
        << page.out;

    for (const std::string target :
         {"/../Extensions/Corvesta_Realms.xml", "/%2e%2e/Extensions/Corvesta_Realms.xml",
          "/Extensions/Corvesta_Realms.xml", "/missing.html"}) {
        SCOPED_TRACE(target);
        const CurlResult refused = RunCurl(
            dir.path(), {"--path-as-is", PageUrl("").substr(0, PageUrl("").size() - 1) + target});
        ASSERT_EQ(refused.status, 0) << refused.err;
        EXPECT_EQ(refused.out.rfind("HTTP/1.0 404", 0), 0u) << refused.out;
    }
}

// -v: the plug-in's log lines reach the terminal (run.sh's stderr) while the
// server runs, not only when it stops, one line an entry: the line end of a
// multi-line field shows as a pilcrow, never as a CR that would send the
// terminal back over the line.
TEST_F(EndToEnd, VerboseShowsTheLogWhileServing) {
    ASSERT_NO_FATAL_FAILURE(Serve({"-v"}));
    const CurlResult result =
        RunCurl(dir.path(), {"-F", "name=Joe", "--form-string", "comment=first line\r\nsecond line",
                             "-F", "a=@" + Source("small.txt", "small").string(), Url("/intake")});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(WithoutContinue(result.out), Redirect());
    const std::string shown = "Result: first line\xC2\xB6second line\n";
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (ReadFile(dir.path() / "host.err").find(shown) == std::string::npos) {
        ASSERT_LT(Clock::now(), deadline) << ReadFile(dir.path() / "host.err");
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const std::string log = ReadFile(dir.path() / "host.err");
    EXPECT_NE(log.find("POST /intake HTTP/1.1\n"), std::string::npos) << log;
    EXPECT_EQ(log.find('\r'), std::string::npos) << log;
    EXPECT_NE(ReadFile(dir.path() / "host.out").find("Open " + PageUrl("upload.html")),
              std::string::npos);
}

// A port in use: run.sh prints the server's answer, once, as its only line,
// and ends at once with 1, leaving nothing running; the same for a page port
// in use. "Serving" is said only of a server that listens. A --dir folder
// keeps the example's copy, and a line says so; a folder run.sh made itself in
// TMPDIR is removed.
TEST_F(EndToEnd, APortInUseEndsRunShWithTheServersAnswer) {
    const std::vector<int> ports = FreePorts(2);
    const int taken = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in addr = Loopback(ports[0]);
    ASSERT_EQ(bind(taken, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(taken, 1), 0);
    const std::string refused = "run.sh: the server did not start: ERROR: StartServer: There was "
                                "an error creating the server connection; check the Port.\n";
    const std::string pageRefused =
        "run.sh: cannot serve the pages on 127.0.0.1:" + std::to_string(ports[0]) +
        ": Address already in use\n";
    const std::string stays =
        "run.sh: the copy of the example in " + work.string() + " stays there\n";
    struct Row {
        std::string what, uploadPort, pagePort;
        bool withDir;
        std::string says;
    };
    const std::vector<Row> rows = {
        {"the upload port", std::to_string(ports[0]), std::to_string(ports[1]), true,
         refused + stays},
        {"the page port", std::to_string(ports[1]), std::to_string(ports[0]), true,
         pageRefused + stays},
        {"the upload port, no --dir", std::to_string(ports[0]), std::to_string(ports[1]), false,
         refused},
        {"the page port, no --dir", std::to_string(ports[1]), std::to_string(ports[0]), false,
         pageRefused},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const fs::path tmp = dir.path() / ("tmp-" + row.uploadPort);
        fs::create_directories(tmp);
        std::vector<std::string> args = {"sh",          CORVESTA_SOURCE_DIR "/examples/run.sh",
                                         "--port",      row.uploadPort,
                                         "--page-port", row.pagePort};
        if (row.withDir) args.insert(args.end(), {"--dir", work.string()});
        const pid_t pid = Spawn(args, HostEnvironment({{"TMPDIR", tmp.string()}}),
                                dir.path() / "out", dir.path() / "err");
        ASSERT_GT(pid, 0);
        const std::optional<int> status = WaitFor(pid, std::chrono::seconds(30));
        if (!status) KillGroup(pid);
        EXPECT_EQ(status, 1);
        EXPECT_TRUE(GroupGone(pid));
        EXPECT_EQ(ReadFile(dir.path() / "out"), "");
        EXPECT_EQ(ReadFile(dir.path() / "err"), row.says);
        EXPECT_TRUE(fs::is_empty(tmp));
        if (row.withDir) EXPECT_TRUE(fs::exists(work / "pages" / "upload.html"));
        fs::remove_all(tmp);
    }
    close(taken);
}

// SIGTERM stops the server with connections still open: the host exits with 0
// (under the sanitizers: no leak either), its group is empty, the browsers'
// connections are closed and the port is free.
TEST_F(EndToEnd, SigtermEndsTheHostCleanlyWithConnectionsOpen) {
    ASSERT_NO_FATAL_FAILURE(Serve());
    const int silent = Connect(port);
    const int halfway = Connect(port);
    ASSERT_GE(silent, 0);
    ASSERT_GE(halfway, 0);
    const std::string partial =
        "POST /intake HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: multipart/form-data; "
        "boundary=xyz\r\n\r\n--xyz\r\nContent-Disposition: form-data; name=\"f\"; "
        "filename=\"cut.txt\"\r\n\r\nthe first half of a file";
    ASSERT_EQ(send(halfway, partial.data(), partial.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(partial.size()));
    // The host writes the partial file once its bytes arrived (a file with no
    // name yet, which no listing of the folder shows).
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (!fs::exists(Uploads("intake")) || GroupOpenFilesIn(host, Uploads("intake")) == 0) {
        ASSERT_LT(Clock::now(), deadline) << "the partial upload never reached its folder";
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    const std::optional<int> status = Stop();
    EXPECT_EQ(status, 0) << ReadFile(dir.path() / "host.err");
    for (const int fd : {silent, halfway}) {
        timeval bound{30, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
        char byte = 0;
        // End of stream (or a reset), not a time-out.
        const ssize_t n = recv(fd, &byte, 1, 0);
        EXPECT_TRUE(n == 0 || (n < 0 && errno == ECONNRESET)) << n << " " << std::strerror(errno);
        close(fd);
    }
    EXPECT_FALSE(Accepts(port));
    EXPECT_EQ(Names(Uploads("intake")), std::set<std::string>{}); // the cut file was removed
}

// The server-control functions as `fmhost eval` prints them.
TEST(EndToEndEval, ServerControlFunctionsAnswerTheirTexts) {
    testenv::TempDir dir;
    const fs::path app = dir.path() / "app";
    WriteFile(app / "Extensions" / "Corvesta_Realms.xml",
              "<Corvesta>\n  <defaultpath>" + (dir.path() / "up").string() +
                  "</defaultpath>\n  <realm name=\"photos\">\n    <path>" +
                  (dir.path() / "up" / "photos").string() + "</path>\n  </realm>\n</Corvesta>\n");
    const std::vector<int> ports = FreePorts(2);
    const std::string first = std::to_string(ports[0]), second = std::to_string(ports[1]);
    const std::vector<std::pair<std::string, std::string>> steps = {
        {"Cvst_StartServer(\"" + first + "\")", "Server Started on port: " + first},
        {"Cvst_StartServer(\"" + first + "\")",
         "ERROR: StartServer: The server has already been started on port: " + first},
        {"External(\"Cvst-Port\"; \"" + second + "\")",
         "ERROR: Port: You cannot change the port when the server is running. Stop the server and "
         "try again."},
        {"Cvst_StopServer", "Server Stopped."},
        {"External(\"Cvst-Port\"; \"" + second + "\")", "Port set to " + second},
        {"Cvst_StartServer(\"\")", "Server Started on port: " + second},
        {"Cvst_DeleteRealm(\"Photos\")", "Realm Deleted."},
        // Each deletion reloads the realm file first: the first one was saved.
        {"Cvst_DeleteRealm(\"Photos\")",
         "ERROR: DeleteRealm: No Realm exists with the name \"Photos\"."},
        {"Cvst_StopServer", "Server Stopped."},
        {"Cvst_StartServer(\"70000\")", "ERROR: StartServer: Port is invalid: 70000"},
    };
    std::vector<std::string> args = {CORVESTA_FMHOST, "--plugin",   CORVESTA_PLUGIN,
                                     "--app-folder",  app.string(), "eval"};
    std::string expected;
    for (const auto& [expression, answer] : steps) {
        args.push_back(expression);
        expected += answer + "\n";
    }
    const pid_t pid =
        Spawn(args,
              Environment({{"CORVESTA_REGISTRY", (dir.path() / "preferences.txt").string()},
                           {"XDG_CONFIG_HOME", (dir.path() / "config").string()},
                           {"XDG_STATE_HOME", (dir.path() / "state").string()},
                           {"CORVESTA_DRIVES", ""}}),
              dir.path() / "out", dir.path() / "err");
    ASSERT_GT(pid, 0);
    const std::optional<int> status = WaitFor(pid, std::chrono::seconds(60));
    if (!status) KillGroup(pid);
    EXPECT_EQ(status, 0) << ReadFile(dir.path() / "err");
    EXPECT_EQ(ReadFile(dir.path() / "out"), expected);
}

// The paths a plug-in answers are native paths turned into the system's
// text: the debug log's folder reads as the user wrote it, in either plug-in
// file, and a character Windows-1252 lacks shows as "?". The host program
// makes the plug-in folder each plug-in file uses, and no other.
TEST(EndToEndEval, TheDebugLogsPathReadsAsWrittenInEitherPluginFile) {
    struct Row {
        std::string what, plugin, call, state, shown, pluginFolder, otherFolder;
    };
    const std::vector<Row> rows = {
        {"CorvestaFM7", CORVESTA_PLUGIN, "Cvst_Version(\"DEBUG FILE\")", "st\xC3\xA4te",
         "st\xC3\xA4te", "Extensions", "System"},
        {"CorvestaFM5", CORVESTA_FM5, "External(\"Cvst-Version\"; \"DEBUG FILE\")", "st\xC3\xA4te",
         "st\xC3\xA4te", "System", "Extensions"},
        {"outside Windows-1252", CORVESTA_PLUGIN, "Cvst_Version(\"DEBUG FILE\")", "st\xCE\xA9te",
         "st?te", "Extensions", "System"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        testenv::TempDir dir;
        const fs::path app = dir.path() / "app";
        fs::create_directories(app);
        const pid_t pid =
            Spawn({CORVESTA_FMHOST, "--plugin", row.plugin, "--app-folder", app.string(), "eval",
                   row.call},
                  Environment({{"CORVESTA_REGISTRY", (dir.path() / "prefs.txt").string()},
                               {"XDG_CONFIG_HOME", (dir.path() / "config").string()},
                               {"XDG_STATE_HOME", (dir.path() / row.state).string()},
                               {"CORVESTA_DRIVES", ""}}),
                  dir.path() / "out", dir.path() / "err");
        ASSERT_GT(pid, 0);
        const std::optional<int> status = WaitFor(pid, std::chrono::seconds(60));
        if (!status) KillGroup(pid);
        EXPECT_EQ(status, 0) << ReadFile(dir.path() / "err");
        const fs::path log = dir.path() / row.state / "Corvesta" / "Corvesta Debug Log.txt";
        EXPECT_TRUE(fs::exists(log));
        EXPECT_EQ(ReadFile(dir.path() / "out"),
                  "Debug mode is now set to FILE; Location=" +
                      (dir.path() / row.shown / "Corvesta" / "Corvesta Debug Log.txt").string() +
                      "\n");
        EXPECT_TRUE(fs::is_directory(app / row.pluginFolder));
        EXPECT_FALSE(fs::exists(app / row.otherFolder));
    }
}

} // namespace
