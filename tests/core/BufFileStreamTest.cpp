/*
 * Tests the buffered file stream and its block pool by swapping the write system call for versions
 * that record or interrupt it. SetUp installs RecordingWrite, which puts each write's size into
 * g_writes, and the tests compare that list with the writes they expect. The cases show the stream
 * gathering chunks in a 10240-byte buffer until the next chunk would not fit, sending larger
 * chunks straight out, and losing no bytes to short or interrupted writes. Tests on /dev/full
 * drive the failure paths: an error sticks to the stream, reaches Close or TakeFile, gives back
 * any pooled block, and is only logged by the destructor.
 */
#include "core/Buffilestream.h"
#include "core/Plugin_debug.h"
#include "tests/support/SyscallFaults.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

using testenv::ReadFile;

using testenv::WriteFile;

// Answers -1 when the file cannot be stat'ed, so a missing file never matches a real size.
int64_t FileSize(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// Every write(2) of the OS layer, by size, and whether the descriptor was close-on-exec.
std::vector<size_t> g_writes;
// Cleared by SetUp and only ever set to false, so a single write through a descriptor without
// FD_CLOEXEC fails the check at the end of WritePattern.
bool g_allCloseOnExec = true;

ssize_t RecordingWrite(int fd, const void* data, size_t count) {
    g_writes.push_back(count);
    if ((::fcntl(fd, F_GETFD) & FD_CLOEXEC) == 0) g_allCloseOnExec = false;
    return ::write(fd, data, count);
}

// Moves at most 1000 bytes a call and is interrupted every other call.
ssize_t ChoppyWrite(int fd, const void* data, size_t count) {
    // The counter is static, so it carries over between streams and tests; which call is
    // interrupted depends on how many came before.
    static int calls = 0;
    if (++calls % 2 == 0) {
        errno = EINTR;
        return -1;
    }
    return ::write(fd, data, std::min<size_t>(count, 1000));
}

// A deterministic pattern, so that misplaced or lost bytes show.
std::string Pattern(size_t size, size_t seed) {
    // Each byte depends on its position and the seed, so two chunks of equal size still differ and
    // a chunk written twice or out of order shows in the file.
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i)
        s[i] = static_cast<char>((i * 31 + seed * 7) % 251);
    return s;
}

class BufFileStreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_writes.clear();
        g_allCloseOnExec = true;
        // Every stream in these tests writes through RecordingWrite unless a test replaces the
        // call again.
        os::sys::Replace<os::sys::Call::Write>(&RecordingWrite);
    }
    testsupport::ScopedSyscalls syscalls;
    testenv::TempDir dir;
    std::string path = dir.str() + "/upload.bin";
};

TEST_F(BufFileStreamTest, WritePattern) {
    struct Case {
        std::vector<size_t> chunks;
        std::vector<size_t> beforeClose; // writes the file saw while the stream was open
        std::vector<size_t> atClose;     // what Close added
    };
    // Worked case {5000, 200000, 3}: 5000 waits in the buffer; 200000 cannot join it, so the 5000
    // go out and then the 200000 go out directly; the 3 wait until Close. Case {4000, 4000, 4000}:
    // the first two fit (8000), the third would reach 12000, so 8000 go out before it.
    const Case cases[] = {
        {{4000, 4000, 4000}, {8000}, {4000}},
        {{10240}, {}, {10240}}, // exactly full: only buffered
        {{10241}, {10241}, {}}, // larger than the buffer: one direct write
        {{10240, 1}, {10240}, {1}},
        {{5000, 10241}, {5000, 10241}, {}},
        {{5000, 200000, 3}, {5000, 200000}, {3}},
        {{0}, {}, {}},
        {{}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.chunks));
        g_writes.clear();
        std::string expected;
        {
            clsBufferedFileStream stream(path, kFileCreate);
            int64_t written = 0;
            for (size_t i = 0; i < c.chunks.size(); ++i) {
                const std::string chunk = Pattern(c.chunks[i], i);
                EXPECT_EQ(stream.Write(chunk.data(), static_cast<int64_t>(chunk.size())),
                          static_cast<int64_t>(chunk.size()));
                expected += chunk;
                // g_writes is not cleared inside the loop, so this sums every write since the case
                // began and must equal the whole file size after each chunk.
                for (size_t w : g_writes)
                    written += static_cast<int64_t>(w);
                // What the writes recorded is what reached the file.
                EXPECT_EQ(FileSize(path), written);
                written = 0;
            }
            EXPECT_EQ(g_writes, c.beforeClose);
            g_writes.clear();
            stream.Close();
        }
        EXPECT_EQ(g_writes, c.atClose);
        EXPECT_EQ(ReadFile(path), expected);
    }
    EXPECT_TRUE(g_allCloseOnExec);
}

TEST_F(BufFileStreamTest, DestructorFlushesWhatIsWaiting) {
    {
        clsBufferedFileStream stream(path);
        stream.Write("abc", 3);
        // The three bytes are still only buffered; the destructor has to write them.
        EXPECT_EQ(FileSize(path), 0);
    }
    EXPECT_EQ(ReadFile(path), "abc");
}

TEST_F(BufFileStreamTest, ShortAndInterruptedWritesLoseNothing) {
    const std::string a = Pattern(3000, 1), b = Pattern(25000, 2);
    {
        // Replaces RecordingWrite for this stream, so g_writes records nothing here; every call
        // moves at most 1000 bytes and every other call fails with EINTR. The file is still
        // expected to hold a + b + a exactly.
        os::sys::Replace<os::sys::Call::Write>(&ChoppyWrite);
        clsBufferedFileStream stream(path, kFileCreate);
        stream.Write(a.data(), static_cast<int64_t>(a.size()));
        stream.Write(b.data(), static_cast<int64_t>(b.size()));
        stream.Write(a.data(), static_cast<int64_t>(a.size()));
        stream.Close();
    }
    EXPECT_EQ(ReadFile(path), a + b + a);
}

TEST_F(BufFileStreamTest, CreateModes) {
    // Create empties an existing file.
    WriteFile(path, "old content");
    { clsBufferedFileStream stream(path, kFileCreate); }
    // The create mode truncated the old content.
    EXPECT_EQ(FileSize(path), 0);

    // Create-new refuses an existing name and leaves the file alone.
    WriteFile(path, "keep me");
    // The error must carry EEXIST and name the path in quotes, and the old content must survive.
    try {
        clsBufferedFileStream stream(path, kFileCreateNew);
        FAIL() << "an existing file was opened";
    } catch (const EFileStreamError& e) {
        EXPECT_EQ(e.ErrorCode(), EEXIST);
        EXPECT_NE(std::string(e.what()).find("\"" + path + "\""), std::string::npos) << e.what();
    }
    EXPECT_EQ(ReadFile(path), "keep me");

    // ... also a link, even one that points nowhere, which it does not follow.
    const std::string link = dir.str() + "/link", target = dir.str() + "/target";
    // A dangling link: create-new must count it as a taken name and not create its target.
    fs::create_symlink(target, link);
    EXPECT_THROW(clsBufferedFileStream(link, kFileCreateNew), EFileStreamError);
    EXPECT_FALSE(fs::exists(target));

    // ... and creates a new one.
    const std::string fresh = dir.str() + "/fresh \xC3\xA9.bin"; // native UTF-8 name
    {
        clsBufferedFileStream stream(fresh, kFileCreateNew);
        stream.Write("new", 3);
        stream.Close();
    }
    EXPECT_EQ(ReadFile(fresh), "new");
}

TEST_F(BufFileStreamTest, OpenExistingWritesWithoutEmptying) {
    // Open-for-writing starts at offset 0 and keeps the length: "ab" replaces the first two bytes,
    // giving "ab23456789". A missing file is an error because this mode does not create one.
    WriteFile(path, "0123456789");
    {
        clsBufferedFileStream stream(path, kFileOpenWrite);
        stream.Write("ab", 2);
        stream.Close();
    }
    EXPECT_EQ(ReadFile(path), "ab23456789");
    EXPECT_THROW(clsBufferedFileStream(dir.str() + "/missing", kFileOpenWrite), EFileStreamError);
}

TEST_F(BufFileStreamTest, NewFilesGetDefaultModeLessUmask) {
    // Kept so the process umask can be restored; new files are expected to get 0666 less the
    // umask, so 022 gives 0644 and 0 gives 0666.
    const mode_t old = ::umask(022);
    { clsBufferedFileStream stream(path); }
    ::umask(0);
    { clsBufferedFileStream stream(path + "2"); }
    ::umask(old);
    EXPECT_EQ(fs::status(path).permissions(), fs::perms(0644));
    EXPECT_EQ(fs::status(path + "2").permissions(), fs::perms(0666));
}

TEST_F(BufFileStreamTest, OpenFailureNamesTheFile) {
    const std::string missing = dir.str() + "/no such folder/file.txt";
    try {
        clsBufferedFileStream stream(missing);
        FAIL() << "opened a file in a missing folder";
    } catch (const EFileStreamError& e) {
        EXPECT_EQ(e.FileName(), missing);
        EXPECT_EQ(e.ErrorCode(), ENOENT);
        // The message is built from the failing step, the quoted path and the system's error text.
        EXPECT_EQ(std::string(e.what()),
                  "Cannot create file: open \"" + missing + "\": No such file or directory");
    }
    // Opening a folder for writing fails as well.
    EXPECT_THROW(clsBufferedFileStream(dir.str()), EFileStreamError); // a folder
}

TEST(BlockPool, LendsAtMostItsLimitAndReusesWhatComesBack) {
    // Blocks of 4096 bytes, at most two lent at a time.
    clsBlockPool pool(4096, 2);
    char* a = pool.Take();
    char* b = pool.Take();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(pool.Take(), nullptr); // the limit: the caller does without
    EXPECT_EQ(pool.LentCount(), 2u);
    pool.Give(a);
    // Giving back a null block changes nothing: the next Take still answers a.
    pool.Give(nullptr);
    EXPECT_EQ(pool.Take(), a); // the block given back last goes out first
    pool.Give(b);
    // a is given back last, so the first clsPoolBlock gets a, the second gets b, and the third
    // finds the limit reached and holds no block, with size 0.
    pool.Give(a);
    {
        const clsPoolBlock held(pool);
        EXPECT_EQ(held.data(), a);
        EXPECT_EQ(held.size(), 4096u);
        const clsPoolBlock second(pool);
        const clsPoolBlock none(pool);
        EXPECT_EQ(none.data(), nullptr);
        EXPECT_EQ(none.size(), 0u);
    }
    // Each clsPoolBlock returns its block when it goes out of scope, and the pool never made more
    // than the two blocks it reused.
    EXPECT_EQ(pool.LentCount(), 0u);
    EXPECT_EQ(pool.MadeCount(), 2u);
}

// With a pooled buffer the file sees the same writes as with a buffer of its
// own, and the stream holds a block only while bytes wait in it.
TEST_F(BufFileStreamTest, PooledBufferWritesTheSameAndIsHeldOnlyWhileBytesWait) {
    struct Case {
        std::vector<size_t> chunks;
        std::vector<size_t> writes; // every write the file saw, Close included
        std::vector<size_t> lent;   // blocks out after each chunk
    };
    // Case {5000, 10241, 3}: 5000 takes the only block; 10241 flushes them and the block goes back
    // before the direct write; 3 takes it again. In {10240, 1} the 10240 go out at once instead of
    // filling a block, so the file sees the same writes as with a buffer of its own.
    const Case cases[] = {
        {{4000, 4000, 4000}, {8000, 4000}, {1, 1, 1}},
        {{10241, 200000}, {10241, 200000}, {0, 0}}, // large chunks never take one
        {{5000, 10241, 3}, {5000, 10241, 3}, {1, 0, 1}},
        {{10240, 1}, {10240, 1}, {0, 1}}, // nor does one that would fill it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.chunks));
        clsBlockPool pool(10240, 1);
        g_writes.clear();
        std::string expected;
        {
            clsBufferedFileStream stream(path, kFileCreate, pool);
            for (size_t i = 0; i < c.chunks.size(); ++i) {
                const std::string chunk = Pattern(c.chunks[i], i);
                stream.Write(chunk.data(), static_cast<int64_t>(chunk.size()));
                expected += chunk;
                EXPECT_EQ(pool.LentCount(), c.lent[i]) << "after chunk " << i;
            }
            stream.Close();
            EXPECT_EQ(pool.LentCount(), 0u);
        }
        EXPECT_EQ(g_writes, c.writes);
        EXPECT_EQ(ReadFile(path), expected);
    }
}

TEST_F(BufFileStreamTest, WithoutAPooledBlockEveryChunkGoesOutAtOnce) {
    clsBlockPool pool(10240, 1);
    // Keeps the pool's only block lent, so the stream never gets a buffer.
    const clsPoolBlock taken(pool); // another stream has the only block
    const std::string a = Pattern(3000, 1), b = Pattern(20, 2);
    {
        clsBufferedFileStream stream(path, kFileCreate, pool);
        stream.Write(a.data(), static_cast<int64_t>(a.size()));
        stream.Write(b.data(), static_cast<int64_t>(b.size()));
        EXPECT_EQ(g_writes, (std::vector<size_t>{3000, 20}));
        stream.Close();
    }
    EXPECT_EQ(ReadFile(path), a + b);
}

// A file opened elsewhere is written the same; TakeFile writes out what waits
// and hands the file back still open, and the stream is closed after it.
TEST_F(BufFileStreamTest, AnAdoptedFileIsHandedBackOpenWithEveryByteWritten) {
    for (const bool pooled : {false, true}) {
        SCOPED_TRACE(pooled ? "pooled buffer" : "own buffer");
        clsBlockPool pool(10240, 1);
        os::File file;
        ASSERT_TRUE(file.Open(path, O_WRONLY | O_CREAT | O_TRUNC));
        // The same test runs with both constructors for an adopted file; "shown" is the name used
        // in messages.
        auto stream = pooled
                          ? std::make_unique<clsBufferedFileStream>(std::move(file), "shown", pool)
                          : std::make_unique<clsBufferedFileStream>(std::move(file), "shown");
        stream->Write("abc", 3);
        EXPECT_EQ(FileSize(path), 0);
        os::File back = stream->TakeFile();
        ASSERT_TRUE(back.IsOpen());
        EXPECT_EQ(ReadFile(path), "abc");
        EXPECT_EQ(pool.LentCount(), 0u);
        // The file handed back still works after the stream let go of it.
        EXPECT_TRUE(back.WriteAll("d", 1));
        EXPECT_TRUE(back.Close());
        EXPECT_EQ(ReadFile(path), "abcd");
        try {
            stream->Write("x", 1);
            FAIL() << "a stream that handed its file back took more bytes";
        } catch (const EFileStreamError& e) {
            EXPECT_EQ(std::string(e.what()),
                      "Could not write to file \"shown\": the file is closed");
        }
        EXPECT_THROW(stream->TakeFile(), EFileStreamError);
        // Close on a stream whose file was taken does not throw.
        EXPECT_NO_THROW(stream->Close());
    }
}

class FullDeviceTest : public BufFileStreamTest {
protected:
    void SetUp() override {
        BufFileStreamTest::SetUp();
        // Writes to /dev/full fail with ENOSPC.
        if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    }
    const std::string chunk = Pattern(4000, 0);
    const std::string big = Pattern(10241, 0);
};

TEST_F(FullDeviceTest, BufferedBytesFailAtClose) {
    clsBufferedFileStream stream("/dev/full", kFileOpenWrite);
    EXPECT_EQ(stream.Write(chunk.data(), 4000), 4000); // only buffered so far
    try {
        stream.Close();
        FAIL() << "Close reported success on a full device";
    } catch (const EFileStreamError& e) {
        EXPECT_EQ(e.ErrorCode(), ENOSPC);
        EXPECT_NE(std::string(e.what()).find("/dev/full"), std::string::npos);
    }
    // The error code stays on the stream after Close reported it.
    EXPECT_EQ(stream.Error(), ENOSPC);
    EXPECT_NO_THROW(stream.Close()); // once reported, a second Close does nothing
    EXPECT_THROW(stream.Write("x", 1), EFileStreamError);
}

TEST_F(FullDeviceTest, FailureIsStickyAndReachesClose) {
    struct Case {
        const char* name;
        std::vector<size_t> chunks; // the last one fails
    };
    // In the direct case the one 10241-byte chunk fails at once; in the flush case the third
    // 4000-byte chunk fails because it forces the 8000 waiting bytes out.
    const Case cases[] = {
        {"direct write", {10241}},
        {"flush of the buffer", {4000, 4000, 4000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_writes.clear();
        clsBufferedFileStream stream("/dev/full", kFileOpenWrite);
        // Every chunk but the last is written from the start of big.
        for (size_t i = 0; i + 1 < c.chunks.size(); ++i)
            stream.Write(big.data(), static_cast<int64_t>(c.chunks[i]));
        EXPECT_THROW(stream.Write(big.data(), static_cast<int64_t>(c.chunks.back())),
                     EFileStreamError);
        EXPECT_EQ(stream.Error(), ENOSPC);
        const size_t calls = g_writes.size();
        // Sticky: later writes raise without touching the file, and so does Close.
        EXPECT_THROW(stream.Write("x", 1), EFileStreamError);
        EXPECT_THROW(stream.Write(big.data(), 10241), EFileStreamError);
        EXPECT_THROW(stream.Close(), EFileStreamError);
        // After the first failure no later call reached write(2).
        EXPECT_EQ(g_writes.size(), calls);
    }
}

TEST_F(FullDeviceTest, APooledBlockGoesBackWhenItsBytesCannotBeWritten) {
    clsBlockPool pool(10240, 1);
    {
        clsBufferedFileStream stream("/dev/full", kFileOpenWrite, pool);
        stream.Write(chunk.data(), 4000);
        EXPECT_EQ(pool.LentCount(), 1u);
        // The 4000 waiting bytes cannot be written, and the block goes back even so.
        EXPECT_THROW(stream.Write(big.data(), 10241), EFileStreamError); // the flush fails
        EXPECT_EQ(pool.LentCount(), 0u);
        EXPECT_THROW(stream.Close(), EFileStreamError);
    }
    {
        clsBufferedFileStream stream("/dev/full", kFileOpenWrite, pool);
        stream.Write(chunk.data(), 4000);
        EXPECT_THROW(stream.Close(), EFileStreamError);
        EXPECT_EQ(pool.LentCount(), 0u);
    }
}

TEST_F(FullDeviceTest, TakeFileRaisesAsCloseDoesAndClosesTheFile) {
    os::File file;
    ASSERT_TRUE(file.Open("/dev/full", O_WRONLY));
    const int fd = file.Descriptor();
    clsBufferedFileStream stream(std::move(file), "full");
    EXPECT_EQ(stream.Write(chunk.data(), 4000), 4000);
    try {
        stream.TakeFile();
        FAIL() << "TakeFile handed back a file whose bytes were not written";
    } catch (const EFileStreamError& e) {
        EXPECT_EQ(e.ErrorCode(), ENOSPC);
        EXPECT_EQ(e.FileName(), "full");
        // FileName is the name the stream was given, while the text names the path the descriptor
        // was opened at.
        EXPECT_NE(std::string(e.what()).find("write \"/dev/full\""), std::string::npos);
    }
    // TakeFile closed the descriptor even though it raised.
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1) << "the file is closed";
}

TEST_F(FullDeviceTest, DestructorOnlyLogs) {
    EXPECT_NO_THROW({
        clsBufferedFileStream stream("/dev/full", kFileOpenWrite);
        stream.Write(chunk.data(), 4000);
    });
    const auto entries = DebugLogEntries();
    ASSERT_FALSE(entries.empty());
    // The destructor logs the failed flush under the class name instead of throwing.
    EXPECT_NE(entries.back().find("clsBufferedFileStream: Could not write to file: write "
                                  "\"/dev/full\": No space left on device"),
              std::string::npos)
        << entries.back();
}

} // namespace
