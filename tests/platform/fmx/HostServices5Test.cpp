// The older interface's plug-in side: the stored block's version gates, the
// bounds on names and on the database path, and the thread rule.
#include "platform/fmx/HostServices5.h"
#include "platform/os/LogSink.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// A block whose services note their names; lookups find everything.
std::vector<std::string> g_called;
// Holds the last name FindDb received, decoded from its counted form: the first byte is the length
// and the characters follow. For example, "Uploads" arrives as the byte 7 followed by seven
// characters.
std::string g_lastName;

// Each handle service only appends its name to g_called, so a test can compare which services were
// reached and in what order. The version table below expects these services at every version,
// including 4, 50 and -3.
void SetSize(FMX5_Handle, int32_t) {
    g_called.push_back("setSize");
}
// The 7 must come back through GetHandleSize unchanged. Every case checks this, whatever the
// version.
int32_t GetSize(FMX5_Handle) {
    g_called.push_back("getSize");
    return 7;
}
void Lock(FMX5_Handle) {
    g_called.push_back("lock");
}
void Unlock(FMX5_Handle) {
    g_called.push_back("unlock");
}
int32_t MemError() {
    g_called.push_back("memoryError");
    return 0x10000; // only the low 16 bits count: success
}
// The single record FindDb answers with; later tests also pass it straight to FindScript and
// PerformScript.
unsigned char g_record[kFMX5_DatabaseRecordSize];
FMX5_Database FindDb(const unsigned char* name) {
    g_called.push_back("findDatabase");
    // name[0] is the length byte, so a 255-character name spans 256 bytes of the record.
    g_lastName.assign(reinterpret_cast<const char*>(name) + 1, name[0]);
    return g_record;
}
// Returning 1 is taken as success: the wrappers' bool results are expected true whenever the
// level-11 gate is open.
int32_t FindScript(FMX5_Database, const unsigned char*, FMX5_ScriptRef*) {
    g_called.push_back("findScript");
    return 1;
}
int32_t Perform(FMX5_Database, const FMX5_ScriptRef*) {
    g_called.push_back("performScript");
    return 1;
}
std::string g_noticeId;
// Copies the first four bytes of whatever the wrapper hands over. The test later expects "Mxru"
// there, so the wrapper must place the id's four characters at the start of that record.
void Queued(const void* record) {
    g_called.push_back("scriptQueued");
    g_noticeId.assign(static_cast<const char*>(record), 4);
}

// Zeroes the whole block first, so any field not set here reads as zero. Then it fills in the
// version and every service this file defines.
FMX5_CallBlock MakeBlock(int16_t version) {
    FMX5_CallBlock block;
    std::memset(&block, 0, sizeof block);
    block.hostVersion = version;
    block.setHandleSize = SetSize;
    block.getHandleSize = GetSize;
    block.lockHandle = Lock;
    block.unlockHandle = Unlock;
    block.memoryError = MemError;
    block.findDatabase = FindDb;
    block.findScript = FindScript;
    block.performScript = Perform;
    block.scriptQueued = Queued;
    return block;
}

// Calls every wrapper once; answers the services reached and what the
// value-answering ones answered.
struct Outcome {
    // A copy of g_called taken after the run, in call order.
    std::vector<std::string> called;
    bool database = false, script = false, performed = false, memoryFailed = false;
    int32_t size = 0;
};
// Clears g_called first so only this run's calls are compared. The handle is a pointer to a local
// char pointer; the services only record their names, so what it points at never matters.
Outcome CallEverything() {
    g_called.clear();
    Outcome out;
    char byte = 0;
    char* master = &byte;
    // The calls run in the same order the expected vector in the version test is built: handle
    // services, memory, database/script/perform, then the notice.
    fmx5::SetHandleSize(&master, 3);
    out.size = fmx5::GetHandleSize(&master);
    fmx5::LockHandle(&master);
    fmx5::UnlockHandle(&master);
    out.memoryFailed = fmx5::MemoryFailed();
    const FMX5_Database db = fmx5::FindDatabase("Uploads");
    out.database = db != nullptr;
    FMX5_ScriptRef ref{};
    // Uses g_record directly rather than db, so these calls are attempted even when FindDatabase
    // answered nullptr; the gates alone decide whether the host is reached.
    out.script = fmx5::FindScript(g_record, "Process", ref);
    out.performed = fmx5::PerformScript(g_record, ref);
    fmx5::NotifyScriptQueued("Mxru");
    out.called = g_called;
    return out;
}

class HostServices5 : public ::testing::Test {
protected:
    // Forgetting the block after each test means the next one starts with none, which the no-block
    // test depends on whatever order the tests run in.
    void TearDown() override { fmx5::ForgetHostCallBlock(); }
};

TEST_F(HostServices5, VersionGatesDecideWhichServicesAreCalled) {
    const std::vector<std::string> handles = {"setSize", "getSize", "lock", "unlock",
                                              "memoryError"};
    const std::vector<std::string> scripts = {"findDatabase", "findScript", "performScript"};
    struct Case {
        int16_t version;
        bool level11, level16, level17;
    };
    // The gates as the table states them: level 11 covers 11–49, level 16 covers 16–49, level 17
    // covers 17–49, and 50 and above or negative versions close every gate. For example, version
    // 15 reaches the script services but not scriptQueued.
    const Case cases[] = {
        {4, false, false, false},   {10, false, false, false}, {11, true, false, false},
        {12, true, false, false},   {15, true, false, false},  {16, true, true, false},
        {17, true, true, true},     {49, true, true, true},    {50, false, false, false},
        {255, false, false, false}, {-3, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("host version " + std::to_string(c.version));
        FMX5_CallBlock block = MakeBlock(c.version);
        fmx5::StoreHostCallBlock(&block);
        const fmx5::StoredBlock stored = fmx5::Stored();
        EXPECT_TRUE(stored.stored);
        EXPECT_EQ(stored.hostVersion, c.version);
        EXPECT_EQ(stored.level11, c.level11);
        EXPECT_EQ(stored.level16, c.level16);
        EXPECT_EQ(stored.level17, c.level17);

        const Outcome out = CallEverything();
        std::vector<std::string> expected = handles;
        // level17 adds no service to the expected list; it only shows up in the stored facts.
        if (c.level11) expected.insert(expected.end(), scripts.begin(), scripts.end());
        if (c.level16) expected.push_back("scriptQueued");
        EXPECT_EQ(out.called, expected);
        EXPECT_EQ(out.size, 7);
        EXPECT_FALSE(out.memoryFailed);
        EXPECT_EQ(out.database, c.level11);
        EXPECT_EQ(out.script, c.level11);
        EXPECT_EQ(out.performed, c.level11);
    }
    // Checked once after the loop: cases after 49 never reach scriptQueued, so the id is the one
    // left by the last open case.
    EXPECT_EQ(g_noticeId, "Mxru");
}

TEST_F(HostServices5, EveryBlockReplacesTheStoredCopy) {
    // The block is allocated on the heap so it can be overwritten and freed after storing. A call
    // that still succeeds afterwards shows the stored copy is independent of the host's block.
    auto block = std::make_unique<FMX5_CallBlock>(MakeBlock(17));
    fmx5::StoreHostCallBlock(block.get());
    // The host may free or rewrite its block between calls: nothing of it is read later.
    std::memset(block.get(), 0xAB, sizeof *block);
    block.reset();
    EXPECT_TRUE(CallEverything().performed);

    FMX5_CallBlock newer = MakeBlock(50);
    fmx5::StoreHostCallBlock(&newer);
    // Storing a version-50 block replaces the stored copy and closes every gate, so the script is
    // no longer performed.
    EXPECT_FALSE(CallEverything().performed);
    EXPECT_EQ(fmx5::Stored().hostVersion, 50);
}

TEST_F(HostServices5, WithoutABlockNothingIsCalledAndMemoryFails) {
    // No block is stored here, so no service may be reached and memory must read as failed.
    const Outcome out = CallEverything();
    EXPECT_TRUE(out.called.empty());
    EXPECT_TRUE(out.memoryFailed);
    EXPECT_EQ(fmx5::MemoryError(), fmx5::kNoHostMemoryError);
}

TEST_F(HostServices5, NamesLongerThanARecordNeverReachTheHost) {
    FMX5_CallBlock block = MakeBlock(17);
    fmx5::StoreHostCallBlock(&block);
    g_called.clear();
    // 255 is the longest name a counted record can carry, because its length must fit in one byte.
    const std::string longest(255, 'd');
    EXPECT_NE(fmx5::FindDatabase(longest), nullptr);
    EXPECT_EQ(g_lastName, longest);

    g_called.clear();
    FMX5_ScriptRef ref{};
    // A 256-character database name and a 300-character script name are rejected before any
    // service runs, so g_called stays empty.
    EXPECT_EQ(fmx5::FindDatabase(std::string(256, 'd')), nullptr);
    EXPECT_FALSE(fmx5::FindScript(g_record, std::string(300, 's'), ref));
    EXPECT_TRUE(g_called.empty());

    unsigned char record[kFMX5_NameRecordSize];
    std::memset(record, 0x5A, sizeof record);
    // A failed build must leave the record untouched: its first byte keeps the 0x5A fill.
    EXPECT_FALSE(fmx5::MakeNameRecord(std::string(256, 'x'), record));
    EXPECT_EQ(record[0], 0x5A);
    // An empty name is valid and produces a length byte of 0.
    ASSERT_TRUE(fmx5::MakeNameRecord("", record));
    EXPECT_EQ(record[0], 0);
}

// Version 12 reads the path at offset 271 and version 13 at offset 276. A null record answers an
// empty string.
TEST_F(HostServices5, DatabasePathSitsWhereTheVersionSaysAndIsBounded) {
    // Exactly the record's size on the heap, so a read past it is caught.
    auto record = std::make_unique<unsigned char[]>(kFMX5_DatabaseRecordSize);
    std::memset(record.get(), 0, kFMX5_DatabaseRecordSize);
    // Each copy includes the terminator: 4 characters plus NUL is 5 bytes, and 271 + 5 = 276, so
    // the old path ends exactly where the new one begins.
    std::memcpy(record.get() + 271, "C:\\o", 5);
    std::memcpy(record.get() + 276, "C:\\new", 7);
    EXPECT_EQ(fmx5::DatabasePath(record.get(), 12), "C:\\o");
    EXPECT_EQ(fmx5::DatabasePath(record.get(), 13), "C:\\new");
    EXPECT_EQ(fmx5::DatabasePath(nullptr, 13), "");

    // With no terminator the path is cut at kFMX5_DatabasePathCapacity for both versions. Because
    // the buffer is exactly the record's size on the heap, any read beyond it would show up.
    std::memset(record.get(), 'x', kFMX5_DatabaseRecordSize); // no terminator anywhere
    EXPECT_EQ(fmx5::DatabasePath(record.get(), 13).size(), size_t(kFMX5_DatabasePathCapacity));
    EXPECT_EQ(fmx5::DatabasePath(record.get(), 4).size(), size_t(kFMX5_DatabasePathCapacity));
}

std::vector<std::string> g_logged;
// A log sink that keeps each line, so the test can look for the warning.
void Collect(const std::string& line) {
    g_logged.push_back(line);
}

TEST_F(HostServices5, ServicesAreNotCalledOffTheHostThread) {
    FMX5_CallBlock block = MakeBlock(17);
    fmx5::StoreHostCallBlock(&block);
    g_logged.clear();
    // The previous sink is restored after the join so later tests log as before.
    const os::LogSink previous = os::SetLogSink(Collect);
    Outcome out;
    bool onHost = true;
    fmx5::StoredBlock stored;
    // A new thread is not the host thread: every wrapper must refuse to call there, while Stored()
    // still answers.
    std::thread([&] {
        onHost = fmx5::OnHostThread();
        stored = fmx5::Stored(); // reading the stored facts is fine anywhere
        out = CallEverything();
    }).join();
    os::SetLogSink(previous);
    EXPECT_FALSE(onHost);
    EXPECT_EQ(stored.hostVersion, 17);
    // Off the host thread no service is reached, memory reads as failed, FindDatabase answers
    // nullptr, and a log line mentions the thread.
    EXPECT_TRUE(out.called.empty());
    EXPECT_TRUE(out.memoryFailed);
    EXPECT_FALSE(out.database);
    EXPECT_FALSE(g_logged.empty());
    EXPECT_NE(g_logged.front().find("off the host thread"), std::string::npos);
    // Back on the test's own thread, OnHostThread answers true again.
    EXPECT_TRUE(fmx5::OnHostThread());
}

TEST_F(HostServices5, RecordedHostApiVersion) {
    // The recorded version is answered exactly as given, including 0.
    fmx5::RecordHostApiVersion(12);
    EXPECT_EQ(fmx5::HostApiVersion(), 12);
    fmx5::RecordHostApiVersion(0);
    EXPECT_EQ(fmx5::HostApiVersion(), 0);
}

} // namespace
