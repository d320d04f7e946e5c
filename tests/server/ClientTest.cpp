// The connection thread over loopback: a request read from the socket, its
// answer, the hand-over to FileMaker, the script check carried to the host
// thread, and the connection's time bounds.
#include "ServerTestHost.h"

#include "core/Buffilestream.h"
#include "platform/os/Syscalls.h"
#include "server/Corvesta_realms.h"

#include <filesystem>
#include <fstream>
#include <sstream>

using namespace servertest;

namespace {

std::string Upload(const std::string& target, const std::string& title) {
    const std::string body =
        "--XyZ\r\nContent-Disposition: form-data; name=\"title\"\r\n\r\n" + title +
        "\r\n--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.txt\"\r\n"
        "Content-Type: text/plain\r\n\r\nline one\r\nline two\r\n--XyZ--\r\n";
    return "POST " + target +
           " HTTP/1.0\r\nContent-Type: multipart/form-data; boundary=XyZ\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string FileText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class ClientTest : public ServerFixture {
protected:
    void SetUp() override {
        ServerFixture::SetUp();
        std::filesystem::create_directories(dir.path() / "plain");
        std::filesystem::create_directories(dir.path() / "scripted");
        StringList lines{"<Corvesta>",
                         "<realm name=\"plain\"><path>" + (dir.path() / "plain").string() +
                             "</path><resulturl>http://example.com/plain</resulturl></realm>",
                         "<realm name=\"scripted\"><path>" + (dir.path() / "scripted").string() +
                             "</path><database>Main</database><script>Upload</script>"
                             "<resulturl>http://example.com/scripted</resulturl></realm>",
                         "</Corvesta>"};
        ASSERT_EQ(server->LoadRealmStrings(lines), "");
        server->m_timings.closeDelay = std::chrono::milliseconds(1);
        ASSERT_TRUE(server->Start());
    }

    testenv::TempDir dir;
};

TEST_F(ClientTest, ARealmWithoutAScriptIsAnsweredAtOnce) {
    int fd = Client();
    SendAll(fd, Upload("/plain", "Hello"));
    EXPECT_EQ(ReadToEnd(fd),
              "HTTP/1.0 301 Redirection\r\nServer: Corvesta FileMaker Plug-in/1.0.0\r\n"
              "Location: http://example.com/plain\r\n\r\n");
    EXPECT_EQ(FileText(dir.path() / "plain" / "a.txt"), "line one\r\nline two");
    CloseClient(fd);
    ASSERT_TRUE(PumpUntil([&] { return server->ConnectedClientCount() == 0; }));
    EXPECT_EQ(server->NextQueuedClient(), nullptr);
}

// The shared receive and file buffers: a connection gives back what it took,
// and when none is to be had (many connections busy) the upload still
// arrives whole, through a small receive buffer and unbuffered writes.
TEST_F(ClientTest, UploadsArriveWholeWithTheSharedBuffersAndWithout) {
    std::string data;
    for (int i = 0; data.size() < 700000; ++i)
        data += "row " + std::to_string(i) + (i % 7 ? "\r\n" : "\r\n--XyZ-not-a-delimiter\r") +
                std::string(i % 300, 'x');
    const std::string body =
        "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"big.bin\"\r\n\r\n" +
        data + "\r\n--XyZ--\r\n";
    const std::string request =
        "POST /plain HTTP/1.0\r\nContent-Type: multipart/form-data; boundary=XyZ\r\n"
        "Content-Length: " +
        std::to_string(body.size()) + "\r\n\r\n" + body;
    for (const bool starved : {false, true}) {
        SCOPED_TRACE(starved ? "no shared buffer to spare" : "shared buffers");
        std::vector<std::unique_ptr<clsPoolBlock>> taken;
        while (starved) {
            taken.push_back(std::make_unique<clsPoolBlock>(*server->ReceivePool()));
            if (!taken.back()->data()) break;
        }
        while (starved) {
            taken.push_back(std::make_unique<clsPoolBlock>(*server->FilePool()));
            if (!taken.back()->data()) break;
        }
        const int fd = Client();
        SendAll(fd, request);
        EXPECT_EQ(ReadToEnd(fd).substr(0, 12), "HTTP/1.0 301");
        CloseClient(fd);
        ASSERT_TRUE(PumpUntil([&] { return server->ConnectedClientCount() == 0; }));
        const auto stored = dir.path() / "plain" / "big.bin";
        EXPECT_TRUE(FileText(stored) == data) << "the stored file differs";
        std::filesystem::remove(stored);
        taken.clear();
        EXPECT_EQ(server->ReceivePool()->LentCount(), 0u);
        EXPECT_EQ(server->FilePool()->LentCount(), 0u);
    }
}

TEST_F(ClientTest, ARealmWithAScriptWaitsForFileMakerAndIsReleasedByIt) {
    int fd = Client();
    SendAll(fd, Upload("/scripted/2004", "Two\r\nlines"));
    // The script check runs on the host thread, which the test pumps.
    ASSERT_TRUE(PumpUntil([&] { return server->QueuedClientCount() == 1; }));
    // Checked after the request line and again at its end.
    EXPECT_EQ(host.Calls(), (std::vector<std::string>{"exists Main Upload", "exists Main Upload"}));

    auto current = server->NextQueuedClient();
    ASSERT_TRUE(current);
    EXPECT_EQ(current->GetRealm(), "/scripted/2004");
    EXPECT_EQ(current->GetFieldValue("title"), "Two[*BR*]lines");
    EXPECT_EQ(current->GetFieldValue("Corvesta_IP"), "127.0.0.1");
    const std::string stored = current->GetFieldValue("file");
    EXPECT_NE(stored.find("a.txt"), std::string::npos) << stored;
    EXPECT_EQ(FileText(dir.path() / "scripted" / "2004" / "a.txt"), "line one\r\nline two");

    server->RunRealmScript(current->GetRealm());
    current->SetResultURL("http://example.com/set-by-script");
    current->SendResult();
    EXPECT_EQ(ReadToEnd(fd),
              "HTTP/1.0 301 Redirection\r\nServer: Corvesta FileMaker Plug-in/1.0.0\r\n"
              "Location: http://example.com/set-by-script\r\n\r\n");
    CloseClient(fd);
    ASSERT_TRUE(PumpUntil([&] { return server->ConnectedClientCount() == 0; }));
}

TEST_F(ClientTest, AScriptProblemGivesTheScriptProblemPage) {
    host.scriptProblem = "Missing Script Name.";
    int fd = Client();
    SendAll(fd, Upload("/scripted", "x"));
    const std::string page = ReadToEnd(fd);
    EXPECT_EQ(page.rfind("HTTP/1.0 500 Internal Server Error\r\n", 0), 0u) << page;
    EXPECT_NE(
        page.find(
            "There was a problem with the database or script for this realm: Missing Script Name."),
        std::string::npos)
        << page;
    EXPECT_EQ(server->NextQueuedClient(), nullptr);
}

TEST_F(ClientTest, ABusyHostAnswersTheScriptCheckLateAndTheUploadGoesToItsScript) {
    host.holdPosts = true;
    int fd = Client();
    SendAll(fd, Upload("/scripted", "late"));
    ASSERT_TRUE(PumpUntil([&] { return host.posts.load() == 1; }));
    // Busy past the five seconds a check once waited at most.
    const auto busyUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(5500);
    while (std::chrono::steady_clock::now() < busyUntil)
        loop.process_messages(50);
    EXPECT_EQ(host.posts.load(), 1);
    host.holdPosts = false;
    host.RunHeld();
    ASSERT_TRUE(PumpUntil([&] { return server->QueuedClientCount() == 1; }));
    auto current = server->NextQueuedClient();
    ASSERT_TRUE(current);
    EXPECT_EQ(current->GetFieldValue("title"), "late");
    current->SendResult();
    EXPECT_EQ(ReadToEnd(fd).rfind("HTTP/1.0 301 Redirection\r\n", 0), 0u);
}

// What the peer sends until it closes, read without pumping the host loop.
std::string ReadBlocking(int fd) {
    timeval bound{30, 0}; // a fault, not a time the test measures
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    std::string out;
    char buffer[4096];
    for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;)
        out.append(buffer, static_cast<size_t>(n));
    return out;
}

TEST_F(ClientTest, ARealmWithoutAScriptIsAnsweredWhileTheHostThreadIsBusy) {
    // This thread is the host thread, and it pumps nothing until both
    // uploads are in: the plain one is stored and answered all the same.
    const int plain = Client(), scripted = Client();
    SendAll(scripted, Upload("/scripted", "later"));
    SendAll(plain, Upload("/plain", "now"));
    EXPECT_EQ(ReadBlocking(plain).rfind("HTTP/1.0 301 Redirection\r\n", 0), 0u);
    EXPECT_EQ(FileText(dir.path() / "plain" / "a.txt"), "line one\r\nline two");
    EXPECT_TRUE(host.Calls().empty()) << "the script check waits for the host thread";

    // The realm with a script has its check run on the host thread once it pumps.
    ASSERT_TRUE(PumpUntil([&] { return server->QueuedClientCount() == 1; }));
    EXPECT_EQ(host.checkThread.load(), std::this_thread::get_id());
    auto current = server->NextQueuedClient();
    ASSERT_TRUE(current);
    EXPECT_EQ(current->GetFieldValue("title"), "later");
}

TEST_F(ClientTest, StopWithUploadsInFlightEndsEveryThreadAndLeavesNoFile) {
    server->Stop();
    const int threads = ThreadCountAtRest(), descriptors = DescriptorCount();
    ASSERT_TRUE(server->Start());
    // Each sends its head and part of a file, then stalls mid-file.
    const std::string head =
        "POST /plain HTTP/1.0\r\nContent-Type: multipart/form-data; "
        "boundary=XyZ\r\nContent-Length: 9000000\r\n\r\n"
        "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"big.bin\"\r\n\r\n";
    std::vector<int> fds;
    for (int i = 0; i < 4; ++i) {
        fds.push_back(Client());
        SendAll(fds.back(), head + std::string(300000, static_cast<char>('a' + i)));
    }
    ASSERT_TRUE(PumpUntil([&] { return testenv::OpenFilesIn(dir.path() / "plain") == 4; }));

    server->Stop();
    EXPECT_EQ(server->ConnectedClientCount(), 0u);
    EXPECT_EQ(ThreadCountOnceSettled(threads), threads);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "plain"));
    for (int fd : fds)
        CloseClient(fd);
    EXPECT_EQ(DescriptorCount(), descriptors);
}

TEST_F(ClientTest, StopAnswersAWaitingScriptCheckAtOnce) {
    host.holdPosts = true;
    const int threads = ThreadCountAtRest();
    int fd = Client();
    SendAll(fd, Upload("/scripted", "x"));
    ASSERT_TRUE(PumpUntil([&] { return host.posts.load() == 1; }));
    server->Stop(); // the check waits for as long as the server runs
    EXPECT_EQ(server->ConnectedClientCount(), 0u);
    EXPECT_EQ(ThreadCountOnceSettled(threads - 1), threads - 1)
        << "the listener thread ends with the stop too";

    // The host gets to checks nobody waits for any more, the server running
    // again or gone: it is asked nothing.
    host.RunHeld();
    ASSERT_TRUE(server->Start());
    fd = Client();
    SendAll(fd, Upload("/scripted", "y"));
    ASSERT_TRUE(PumpUntil([&] { return host.posts.load() == 2; }));
    server.reset();
    host.RunHeld();
    EXPECT_TRUE(host.Calls().empty());
}

// A script check the host accepted is answered whatever the host does with
// it: a task it drops without running answers as a stop does, and one it
// runs late answers with the host's own answer.
TEST_F(ClientTest, AScriptCheckIsAnsweredWhenTheHostDropsItOrRunsItLate) {
    struct Case {
        const char* label;
        bool run;
        const char* hostAnswer;
        const char* problem; // shown on the page
    } cases[] = {
        {"dropped", false, "Missing Script Name.", kScriptCheckStopping},
        {"run late", true, "Missing Script Name.", "Missing Script Name."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        host.scriptProblem = c.hostAnswer;
        host.holdPosts = true;
        const int posts = host.posts.load();
        const int fd = Client();
        SendAll(fd, Upload("/scripted", "x"));
        ASSERT_TRUE(PumpUntil([&] { return host.posts.load() == posts + 1; }));
        host.holdPosts = false;
        if (c.run)
            host.RunHeld();
        else
            host.DropHeld();
        const std::string page = ReadToEnd(fd);
        EXPECT_EQ(page.rfind("HTTP/1.0 500 Internal Server Error\r\n", 0), 0u) << page;
        EXPECT_NE(page.find("There was a problem with the database or script for this realm: " +
                            std::string(c.problem)),
                  std::string::npos)
            << page;
        CloseClient(fd);
        ASSERT_TRUE(PumpUntil([&] { return server->ConnectedClientCount() == 0; }));
    }
}

TEST_F(ClientTest, AnErrorPageArrivesWholeWhileTheBrowserKeepsSending) {
    int fd = Client();
    std::string request = "POST /nowhere HTTP/1.0\r\n\r\n" + std::string(200000, 'x');
    std::thread sender([&] {
        SendAll(fd, request);
        shutdown(fd, SHUT_WR);
    });
    const std::string page = ReadToEnd(fd);
    sender.join();
    EXPECT_EQ(page.rfind("HTTP/1.0 404 Not Found\r\n", 0), 0u) << page;
    EXPECT_NE(page.find("</body></html>"), std::string::npos);
    EXPECT_EQ(page.find("HTTP/1.0", 1), std::string::npos) << "one answer only";
}

TEST_F(ClientTest, AHalfCloseAfterTheWholeRequestStillGetsTheAnswer) {
    // To the script realm: queued, released by the script, redirected.
    int fd = Client();
    SendAll(fd, Upload("/scripted", "half"));
    shutdown(fd, SHUT_WR);
    ASSERT_TRUE(PumpUntil([&] { return server->QueuedClientCount() == 1; }));
    auto current = server->NextQueuedClient();
    ASSERT_TRUE(current);
    EXPECT_EQ(current->GetFieldValue("title"), "half");
    current->SendResult();
    EXPECT_EQ(ReadToEnd(fd),
              "HTTP/1.0 301 Redirection\r\nServer: Corvesta FileMaker Plug-in/1.0.0\r\n"
              "Location: http://example.com/scripted\r\n\r\n");

    // To a realm without a script, and with a refusal page.
    int plain = Client();
    SendAll(plain, Upload("/plain", "half"));
    shutdown(plain, SHUT_WR);
    EXPECT_EQ(ReadToEnd(plain).rfind("HTTP/1.0 301 Redirection\r\n", 0), 0u);
    int refused = Client();
    SendAll(refused, "POST /nowhere HTTP/1.0\r\n\r\n");
    shutdown(refused, SHUT_WR);
    EXPECT_EQ(ReadToEnd(refused).rfind("HTTP/1.0 404 Not Found\r\n", 0), 0u);

    // A request cut short by the half-close ends without an answer, and
    // leaves no file behind.
    const std::string whole = Upload("/scripted", "cut");
    int cut = Client();
    SendAll(cut, whole.substr(0, whole.size() - 12));
    shutdown(cut, SHUT_WR);
    EXPECT_EQ(ReadToEnd(cut), "");
    ASSERT_TRUE(PumpUntil([&] { return server->ConnectedClientCount() == 0; }));
    EXPECT_EQ(server->NextQueuedClient(), nullptr);
    for (auto& entry : std::filesystem::recursive_directory_iterator(dir.path()))
        EXPECT_EQ(entry.path().string().find(".part"), std::string::npos) << entry.path();
}

// A plain close reads as a half-close: the upload, queued or current, keeps
// its thread only until the bound, then ends as a disconnect.
TEST_F(ClientTest, ABrowserThatClosedWhileItsUploadWaitsIsReleasedAfterTheBound) {
    server->m_timings.halfClosedWait = std::chrono::milliseconds(50); // taken at accept
    const int threads = ThreadCountAtRest();
    for (const bool current : {false, true}) {
        SCOPED_TRACE(current ? "current" : "queued");
        int fd = Client();
        SendAll(fd, Upload("/scripted", "gone"));
        ASSERT_TRUE(PumpUntil([&] { return server->QueuedClientCount() == 1; }));
        std::shared_ptr<clsUploadClient> taken;
        if (current) {
            ASSERT_TRUE(taken = server->NextQueuedClient());
        }
        CloseClient(fd);
        ASSERT_TRUE(PumpUntil([&] { return server->ConnectedClientCount() == 0; }));
        EXPECT_EQ(server->NextQueuedClient(), nullptr);
        if (taken) {
            EXPECT_TRUE(taken->IsEnded());
            EXPECT_EQ(taken->GetFieldValue("title"), "gone");
            taken->SendResult(); // nothing left to answer
        }
        EXPECT_EQ(ThreadCountOnceSettled(threads), threads);
    }
    EXPECT_EQ(LogCount("Closing a half-closed connection that got no answer in time from "
                       "127.0.0.1"),
              2);
}

// An upload for a script whose wait cannot have a wake descriptor (none to
// be had) is refused at once: the answer could not reach the wait of a
// browser that ended its sending side, and would wait out the half-close
// bound. The browser gets the page at once either way; nothing is left over.
TEST_F(ClientTest, AnUploadThatCannotWaitForItsScriptIsRefusedAtOnce) {
    server->m_timings.halfClosedWait = std::chrono::seconds(60); // taken at accept
    const int threads = ThreadCountAtRest(), descriptors = DescriptorCount();
    struct Faults {
        Faults() { os::sys::Fail(os::sys::Call::Eventfd, EMFILE, 1, os::sys::kEvery); }
        ~Faults() { os::sys::Reset(); }
    } faults;
    for (const bool halfClosed : {true, false}) {
        SCOPED_TRACE(halfClosed ? "half-closed" : "still sending");
        const int fd = Client();
        SendAll(fd, Upload("/scripted", "nowake"));
        if (halfClosed) shutdown(fd, SHUT_WR);
        // Bounded by the pump's 10 s, well within the 60 s half-close bound.
        const std::string page = ReadToEnd(fd);
        EXPECT_EQ(page.rfind("HTTP/1.0 500 Internal Server Error\r\n", 0), 0u) << page;
        EXPECT_NE(page.find("<h1>Unknown Error</h1>"), std::string::npos) << page;
        EXPECT_EQ(server->QueuedClientCount(), 0u);
        CloseClient(fd);
        ASSERT_TRUE(PumpUntil([&] { return server->ConnectedClientCount() == 0; }));
    }
    EXPECT_EQ(ThreadCountOnceSettled(threads), threads);
    EXPECT_EQ(DescriptorCount(), descriptors);
}

// A browser that has sent the whole request it announced is answered and the
// connection closes without waiting for the browser to close its side; one
// whose request length is not known is waited for, so nothing it still sends
// can reset the connection under the answer.
TEST_F(ClientTest, ABrowserThatSentAllItAnnouncedIsNotWaitedFor) {
    server->m_timings.lingerBound = std::chrono::hours(1); // taken at accept
    const std::string whole = Upload("/plain", "sized");
    const size_t length = whole.find("Content-Length: ");
    const std::string unsized =
        whole.substr(0, length) + whole.substr(whole.find("\r\n", length) + 2);
    for (const bool sized : {true, false}) {
        SCOPED_TRACE(sized ? "with its length" : "without its length");
        std::filesystem::remove(dir.path() / "plain" / "a.txt");
        const int fd = Client();
        SendAll(fd, sized ? whole : unsized);
        EXPECT_EQ(ReadToEnd(fd).rfind("HTTP/1.0 301 Redirection\r\n", 0), 0u);
        if (sized) {
            ASSERT_TRUE(PumpUntil([&] { return server->ConnectedClientCount() == 0; }));
        } else {
            for (int i = 0; i < 10; ++i)
                loop.process_messages(5);
            EXPECT_EQ(server->ConnectedClientCount(), 1u) << "still draining the browser";
        }
        CloseClient(fd);
        ASSERT_TRUE(PumpUntil([&] { return server->ConnectedClientCount() == 0; }));
    }
}

TEST_F(ClientTest, ARequestHeadMustArriveByItsDeadline) {
    server->m_timings.headDeadline =
        std::chrono::milliseconds(50); // taken at accept; idle stays 60 s
    int slow = Client();
    SendAll(slow, "POST /plain HTTP/1.0\r\nX-Slow: ");
    EXPECT_EQ(ReadToEnd(slow), "");
    EXPECT_TRUE(
        Logged("Closing a connection whose request head did not arrive in time from 127.0.0.1"));

    // A head that arrived in time is not cut off while its body comes.
    const std::string upload = Upload("/plain", "in time");
    const std::size_t headEnd = upload.find("\r\n\r\n") + 4;
    int fd = Client();
    SendAll(fd, upload.substr(0, headEnd));
    ASSERT_TRUE(PumpUntil([&] {
        return LogCount("Content-Length: " + std::to_string(upload.size() - headEnd)) > 0;
    }));
    const auto after = std::chrono::steady_clock::now() + std::chrono::milliseconds(150);
    while (std::chrono::steady_clock::now() < after)
        loop.process_messages(10);
    SendAll(fd, upload.substr(headEnd));
    EXPECT_EQ(ReadToEnd(fd).rfind("HTTP/1.0 301 Redirection\r\n", 0), 0u);
    EXPECT_EQ(
        LogCount("Closing a connection whose request head did not arrive in time from 127.0.0.1"),
        1);
}

TEST_F(ClientTest, AnIdleIncompleteRequestIsClosed) {
    server->m_timings.idleTimeout = std::chrono::milliseconds(20); // taken at accept
    int fd = Client();
    SendAll(fd, "POST /plain HTTP/1.0\r\n");
    EXPECT_EQ(ReadToEnd(fd), "");
    ASSERT_TRUE(PumpUntil([&] { return server->ConnectedClientCount() == 0; }));
    EXPECT_TRUE(Logged("Closing an idle connection from 127.0.0.1"));
}

} // namespace
