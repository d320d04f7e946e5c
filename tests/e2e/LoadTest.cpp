// End to end under load: the host program with the real plug-in and 100
// clients uploading at once over loopback, files from 0 B to 20 MB. Every
// stored file must hold exactly what was sent, every client must get its
// redirect, and the host's descriptors and threads must come back to where
// they were.
#include "tests/e2e/Processes.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

namespace {

using namespace e2e;

constexpr int kClients = 100;

// The bytes of file `i`: a pattern from its number, with CRs, LFs and dashes
// enough to look like a boundary now and then.
char ByteAt(int file, int64_t at) {
    // The position and the file number are mixed into one value, so each file has its own byte
    // sequence. When x % 61 is 0, 1 or 2 the byte is a CR, LF or dash. Any other residue gives
    // bits 7 and up of x, cut down to a char.
    const uint64_t x =
        (static_cast<uint64_t>(at) * 2654435761u) ^ (static_cast<uint64_t>(file) * 40503u);
    switch (x % 61) {
    case 0:
        return '\r';
    case 1:
        return '\n';
    case 2:
        return '-';
    default:
        return static_cast<char>(x >> 7);
    }
}

// The sizes cover the edge cases. File 0 is empty, file 1 is one byte, the last file (99) is 20
// 000 000 bytes, and files 25, 50 and 75 are just over 4 MB. Every other file is file*file*131 mod
// 700 000; for example, file 7 gives 7*7*131 = 6419 bytes.
int64_t SizeOf(int file) {
    if (file == 0) return 0;
    if (file == 1) return 1;
    if (file == kClients - 1) return 20'000'000;
    if (file % 25 == 0) return 4'000'000 + file;
    return (static_cast<int64_t>(file) * file * 131) % 700'000;
}

// Each byte is xored into the 64-bit hash, then the hash is multiplied by the prime, as in FNV-1a.
// Because the running hash is passed in and returned, hashing the data in chunks from kFnvStart
// gives the same value as hashing it all at once.
uint64_t Fnv(uint64_t hash, const char* data, size_t size) {
    for (size_t i = 0; i < size; ++i)
        hash = (hash ^ static_cast<unsigned char>(data[i])) * 1099511628211ull;
    return hash;
}
constexpr uint64_t kFnvStart = 14695981039346656037ull;

// An error while opening or advancing the iterator ends the count with what was counted so far, so
// a folder that cannot be read counts as 0. The test uses this on /proc/<pid>/task and
// /proc/<pid>/fd to count the host's threads and descriptors.
int CountEntries(const fs::path& folder) {
    int n = 0;
    std::error_code error;
    for (auto it = fs::directory_iterator(folder, error); !error && it != fs::directory_iterator();
         it.increment(error))
        ++n;
    return n;
}

// send may take only part of the buffer, so the loop continues until everything is gone.
// MSG_NOSIGNAL makes a peer that has closed produce an error instead of a SIGPIPE in the test
// process. A return of 0 or less ends the loop with false.
bool SendAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Uploads file `file` and answers what the server sent back ("" on a
// failure to connect or send). Socket waits are bounded.
std::string Upload(int port, int file, uint64_t& hash) {
    // When Connect gives -1 the answer is empty and hash is left unchanged.
    const int fd = Connect(port);
    if (fd < 0) return {};
    // Both directions get a 60 s timeout, so a stalled server makes send or recv fail instead of
    // blocking a client thread forever.
    timeval bound{60, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
    const std::string name = "load" + std::to_string(file) + ".bin";
    const std::string preamble =
        "--LoadBoundary\r\nContent-Disposition: form-data; name=\"title\"\r\n\r\n" + name +
        "\r\n--LoadBoundary\r\nContent-Disposition: form-data; name=\"f\"; filename=\"" + name +
        "\"\r\nContent-Type: application/octet-stream\r\n\r\n";
    const std::string epilogue = "\r\n--LoadBoundary--\r\n";
    const int64_t size = SizeOf(file);
    // Content-Length counts the preamble, the file bytes and the epilogue, but not the request
    // head. For file 1 it is preamble.size() + epilogue.size() + 1.
    const std::string head =
        "POST /load HTTP/1.1\r\nHost: 127.0.0.1\r\n"
        "Content-Type: multipart/form-data; boundary=LoadBoundary\r\nContent-Length: " +
        std::to_string(static_cast<int64_t>(preamble.size() + epilogue.size()) + size) +
        "\r\n\r\n" + preamble;
    bool ok = SendAll(fd, head.data(), head.size());
    // The hash covers exactly the bytes sent as the file part, so it can later be compared with
    // the stored file.
    hash = kFnvStart;
    std::vector<char> chunk(256 * 1024);
    // The body is generated and sent 256 KiB at a time, so a client never holds a whole file of up
    // to 20 MB. The loop stops at the first failed send, and the hash then covers only the bytes
    // generated so far.
    for (int64_t at = 0; ok && at < size;) {
        const size_t n =
            static_cast<size_t>(std::min<int64_t>(size - at, static_cast<int64_t>(chunk.size())));
        for (size_t i = 0; i < n; ++i)
            chunk[i] = ByteAt(file, at + static_cast<int64_t>(i));
        hash = Fnv(hash, chunk.data(), n);
        ok = SendAll(fd, chunk.data(), n);
        at += static_cast<int64_t>(n);
    }
    ok = ok && SendAll(fd, epilogue.data(), epilogue.size());
    std::string answer;
    char buffer[4096];
    // The loop reads until the server closes, or until recv fails or times out. It is skipped
    // entirely if any send failed, which leaves the answer empty.
    for (ssize_t n; ok && (n = recv(fd, buffer, sizeof buffer, 0)) > 0;)
        answer.append(buffer, static_cast<size_t>(n));
    close(fd);
    return answer;
}

// The final read sets the stream's fail state, but gcount still reports the partial tail, so every
// byte is hashed. A file that cannot be opened hashes to kFnvStart.
uint64_t FileHash(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> buffer(1 << 20);
    uint64_t hash = kFnvStart;
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        hash = Fnv(hash, buffer.data(), static_cast<size_t>(in.gcount()));
    }
    return hash;
}

TEST(Load, AHundredConcurrentUploadsAllArriveWholeAndTheHostComesBackToItsBaseline) {
    testenv::TempDir dir;
    const fs::path app = dir.path() / "app", up = dir.path() / "up";
    const int port = FreePorts(1)[0];
    fs::create_directories(up);
    WriteFile(
        app / "Extensions" / "Corvesta_Realms.xml",
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<Corvesta>\n<defaultpath>" + up.string() +
            "</defaultpath>\n<realm name=\"load\"><path>" + up.string() +
            "</path><resulturl>http://127.0.0.1:1/load-done</resulturl></realm>\n</Corvesta>\n");
    // Every client comes from 127.0.0.1; the backlog takes them all at once.
    WriteFile(dir.path() / "preferences.txt", "[SOFTWARE\\Mxr!\\Corvesta]\nMaxConn=256\n");
    const std::vector<std::string> env = Environment(
        {{"CORVESTA_REGISTRY", (dir.path() / "preferences.txt").string()},
         {"XDG_CONFIG_HOME", (dir.path() / "config").string()},
         {"XDG_STATE_HOME", (dir.path() / "state").string()},
         {"CORVESTA_DRIVES", ""},
         {"CORVESTA_SERVER_SETTINGS", "maxClientsPerAddress=" + std::to_string(2 * kClients)}});
    const pid_t host =
        Spawn({CORVESTA_FMHOST, "--plugin", CORVESTA_PLUGIN, "--app-folder", app.string(), "run",
               "Cvst_StartServer(\"" + std::to_string(port) + "\")"},
              env, dir.path() / "host.out", dir.path() / "host.err");
    ASSERT_GT(host, 0);
    const ServerStart start =
        WaitForServerStart(host, port, dir.path() / "host.out", dir.path() / "host.err");
    // The host is killed before the assertion, because a failed ASSERT returns from the test and
    // would otherwise leave the host running.
    if (!start.started) KillGroup(host);
    ASSERT_TRUE(start.started) << start.why;
    const fs::path proc = "/proc/" + std::to_string(host);
    // The baseline: the fewest seen for a moment, once the probe connection
    // above has ended.
    int threads = CountEntries(proc / "task"), descriptors = CountEntries(proc / "fd");
    // Thirty samples are taken 10 ms apart and the minimum is kept. This lets the thread and
    // socket of the start-up probe wind down before the baseline is fixed.
    for (int i = 0; i < 30; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        threads = std::min(threads, CountEntries(proc / "task"));
        descriptors = std::min(descriptors, CountEntries(proc / "fd"));
    }

    std::vector<std::string> answers(kClients);
    std::vector<uint64_t> hashes(kClients);
    {
        std::vector<std::thread> clients;
        for (int i = 0; i < kClients; ++i)
            clients.emplace_back([&, i] { answers[i] = Upload(port, i, hashes[i]); });
        for (auto& t : clients)
            t.join();
    }
    for (int i = 0; i < kClients; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(answers[i],
                  "HTTP/1.0 301 Redirection\r\nServer: Corvesta FileMaker Plug-in/1.0.0\r\n"
                  "Location: http://127.0.0.1:1/load-done\r\n\r\n");
        const fs::path stored = up / ("load" + std::to_string(i) + ".bin");
        // An empty file part stores no file.
        ASSERT_EQ(fs::exists(stored), SizeOf(i) > 0);
        if (SizeOf(i) == 0) continue;
        EXPECT_EQ(static_cast<int64_t>(fs::file_size(stored)), SizeOf(i));
        EXPECT_EQ(FileHash(stored), hashes[i]);
    }
    // The expected count is 99 entries: every upload except the empty file 0. Any extra entry is a
    // leftover.
    EXPECT_EQ(CountEntries(up), kClients - 1) << "no temporary file is left";

    // Every connection thread is joined and every socket and file closed.
    const auto settle = Clock::now() + std::chrono::seconds(20);
    while ((CountEntries(proc / "task") != threads || CountEntries(proc / "fd") != descriptors) &&
           Clock::now() < settle)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(CountEntries(proc / "task"), threads);
    EXPECT_EQ(CountEntries(proc / "fd"), descriptors);

    // The host should exit with status 0 within 30 s of SIGTERM. If it does not, its group is
    // killed, status stays empty, and the check fails and prints the host's stderr.
    kill(host, SIGTERM);
    const std::optional<int> status = WaitFor(host, std::chrono::seconds(30));
    if (!status) KillGroup(host);
    EXPECT_EQ(status, 0) << ReadFile(dir.path() / "host.err");
}

} // namespace
