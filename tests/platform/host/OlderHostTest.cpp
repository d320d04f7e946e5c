// The host program driving a plug-in of the older interface (the probe
// plug-in): messages, external calls by name, databases and scripts through
// the older host's services, their version gates, failure knobs and faults.
#include "platform/host/OlderHost.h"
#include "platform/host/Host.h"
#include "platform/host/HostText.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <sys/wait.h>

namespace {

namespace fs = std::filesystem;
using fmhost::older::ServiceCall;

class OlderHost : public ::testing::Test {
protected:
    void SetUp() override {
        // Resetting the older host's shared state before each test and after it keeps the recorded
        // calls and the failure knobs of one test from reaching the next.
        fmhost::older::Reset();
        fs::create_directories(m_dir.path() / "Databases" / "Uploads");
        // Performing the Uploads/Process script runs this calculation, which appends "ran" to
        // log.txt; Log() reads that file back, so "ran\n" proves the script really ran.
        std::ofstream(m_dir.path() / "Databases" / "Uploads" / "Process.calc")
            << "AppendLine(\"log.txt\"; \"ran\")\n";
        m_options.plugin = CORVESTA_OLDER_PROBE;
        m_options.appFolder = m_dir.path();
        m_options.errors = &m_errors;
    }
    void TearDown() override { fmhost::older::Reset(); }

    // Start runs Init with an optional host version. It expects the probe's answer of 17, then
    // clears the recorded calls so that Services() lists only what later evaluations cause.
    std::unique_ptr<fmhost::Host> Start(std::optional<int16_t> version = std::nullopt) {
        m_options.version = version;
        auto host = std::make_unique<fmhost::Host>(m_options);
        EXPECT_EQ(host->plugin().interface(), fmhost::Interface::Older);
        EXPECT_EQ(host->Init(), 17);
        EXPECT_TRUE(host->initialised());
        fmhost::older::ClearCalls();
        return host;
    }
    static std::string Eval(fmhost::Host& host, const std::string& calc) {
        return fmhost::Utf16ToUtf8(host.Evaluate(fmhost::Utf8ToUtf16(calc)));
    }
    static std::vector<std::string> Services() {
        std::vector<std::string> names;
        // The handle memory services are dropped, so each entry shows only a lookup, a script call
        // or a notice, with its detail and its answer.
        for (const ServiceCall& c : fmhost::older::Calls())
            if (c.service != "setHandleSize" && c.service != "getHandleSize" &&
                c.service != "lockHandle" && c.service != "unlockHandle" &&
                c.service != "memoryError")
                names.push_back(c.service + " " + c.detail + " -> " + std::to_string(c.answer));
        return names;
    }
    std::string Log() const {
        return testenv::ReadFile(m_dir.path() / "Databases" / "Uploads" / "log.txt");
    }
    std::string DatabasePath() const {
        // The expected path is "C:" followed by the absolute folder with every slash turned into a
        // backslash; for example, /tmp/x/Databases/Uploads becomes C:\tmp\x\Databases\Uploads.
        std::string path = "C:" + fs::absolute(m_dir.path() / "Databases" / "Uploads").string();
        for (char& c : path)
            if (c == '/') c = '\\';
        return path;
    }

    testenv::TempDir m_dir;
    std::ostringstream m_errors;
    fmhost::HostOptions m_options;
};

TEST_F(OlderHost, MessagesReachTheOlderPlugin) {
    m_options.idleLevel = 2;
    auto host = Start();
    EXPECT_EQ(host->version(), fmhost::kDefaultOlderVersion);
    // Before any Idle call, the probe reports idle 0 at -1, its starting values. The later query
    // uses a lower-case name and still reaches Prb-State, so names are matched without regard to
    // case.
    EXPECT_EQ(Eval(*host, "External(\"Prb-State\"; \"\")"), "version 17, idle 0 at -1, prefs 0");
    host->Idle();
    host->Preferences();
    EXPECT_EQ(Eval(*host, "External(\"prb-state\"; \"\")"), "version 17, idle 1 at 2, prefs 1");
    // Texts travel in Mac OS Roman handles and come back the same way.
    EXPECT_EQ(Eval(*host, "External(\"Prb-Echo\"; \"caf\xC3\xA9 \xE2\x82\xAC\xC2\xB6x\")"),
              "caf\xC3\xA9 \xE2\x82\xAC\rx");
    // Every service call made in a normal run comes on the host thread; Prb-RawThread later breaks
    // exactly this.
    for (const ServiceCall& c : fmhost::older::Calls())
        EXPECT_TRUE(c.hostThread) << c.service;
    host->Close();
    EXPECT_EQ(m_errors.str(), "");

    // Version 3 is below the probe's accepted range of 4 to 255, so Init answers -1 and the host
    // stays uninitialised.
    m_options.version = 3;
    fmhost::Host refused(m_options);
    EXPECT_EQ(refused.Init(), -1);
    EXPECT_FALSE(refused.initialised());
}

TEST_F(OlderHost, ScriptsAreFoundAndPerformedAfterTheCallReturns) {
    auto host = Start();
    // As the echo above shows, the pilcrow reaches the plug-in as the CR that Prb-Script splits
    // the database name from the script name on.
    EXPECT_EQ(Eval(*host, "External(\"Prb-Script\"; \"uploads.fp5\xC2\xB6process\")"), "started");
    EXPECT_EQ(host->ScriptRuns(), std::vector<std::string>{"Uploads/Process"});
    EXPECT_EQ(Log(), "ran\n");
    // The lookups carry the case the caller gave, while performScript names the script as it was
    // found. The queued-script notice answers 0.
    EXPECT_EQ(Services(), (std::vector<std::string>{
                              "findDatabase uploads.fp5 -> 1", "findScript Uploads/process -> 1",
                              "performScript Uploads/Process -> 1", "scriptQueued Prb1 -> 0"}));
    EXPECT_EQ(Eval(*host, "External(\"Prb-Script\"; \"Archive\xC2\xB6Process\")"), "no database");
    EXPECT_EQ(Eval(*host, "External(\"Prb-Script\"; \"Uploads\xC2\xB6Missing\")"), "no script");
    // The two failed lookups queued nothing, so the one run from the first call is still the only
    // one.
    EXPECT_EQ(host->ScriptRuns().size(), 1u);
}

TEST_F(OlderHost, VersionGatesOfTheScriptServices) {
    struct Case {
        int16_t version;
        const char* answer;
        bool notice;
    };
    // Versions 10 and 50 answer "no database" without any lookup; 12 to 15 start the script with
    // no notice; 16 and 49 start it and also send the queued-script notice.
    for (const Case& c :
         {Case{10, "no database", false}, Case{12, "started", false}, Case{15, "started", false},
          Case{16, "started", true}, Case{49, "started", true}, Case{50, "no database", false}}) {
        SCOPED_TRACE("host version " + std::to_string(c.version));
        auto host = Start(c.version);
        EXPECT_EQ(Eval(*host, "External(\"Prb-Script\"; \"Uploads\xC2\xB6Process\")"), c.answer);
        const auto services = Services();
        const bool lookedUp = !services.empty();
        EXPECT_EQ(lookedUp, std::string(c.answer) == "started");
        // The notice counts only when it is the last recorded service, which is where Prb-Script
        // sends it after performing.
        EXPECT_EQ(!services.empty() && services.back().rfind("scriptQueued", 0) == 0, c.notice);
        host->Close();
    }
}

TEST_F(OlderHost, DatabaseRecordHoldsThePathWhereTheVersionPutsIt) {
    for (int16_t version : {12, 13}) {
        SCOPED_TRACE("host version " + std::to_string(version));
        auto host = Start(version);
        // Prb-DbPath passes the host version to the record reader, and both versions must yield
        // the same path.
        EXPECT_EQ(Eval(*host, "External(\"Prb-DbPath\"; \"Uploads\")"), DatabasePath());
        host->Close();
    }
}

TEST_F(OlderHost, FailureKnobs) {
    auto host = Start();
    // With lookups answering zero, findDatabase finds nothing, so Prb-Script stops at its first
    // step.
    fmhost::older::LookupsAnswerZero(true);
    EXPECT_EQ(Eval(*host, "External(\"Prb-Script\"; \"Uploads\xC2\xB6Process\")"), "no database");
    fmhost::older::LookupsAnswerZero(false);

    fmhost::older::PerformAnswersFalse(true);
    EXPECT_EQ(Eval(*host, "External(\"Prb-Script\"; \"Uploads\xC2\xB6Process\")"), "not started");
    EXPECT_TRUE(host->ScriptRuns().empty());
    fmhost::older::PerformAnswersFalse(false);

    fmhost::older::FailSetSize(1); // the answer's resize fails, the fallback's works
    // The probe's Write fails the first resize, so it writes its "Memory Error." fallback instead.
    // The knob is then spent, and the next echo answers normally.
    EXPECT_EQ(Eval(*host, "External(\"Prb-Echo\"; \"abc\")"), "Memory Error.");
    EXPECT_EQ(Eval(*host, "External(\"Prb-Echo\"; \"abc\")"), "abc");
    EXPECT_EQ(m_errors.str(), "");
}

TEST_F(OlderHost, UnbalancedLocksAndCallsOffTheHostThreadAreReported) {
    auto host = Start();
    // Prb-KeepLock locks the parameter handle and returns without unlocking it, so the host counts
    // one lock left over.
    EXPECT_EQ(Eval(*host, "External(\"Prb-KeepLock\"; \"x\")"), "kept");
    EXPECT_NE(m_errors.str().find("left its parameter handle locked 1 time(s)"), std::string::npos)
        << m_errors.str();

    EXPECT_EQ(Eval(*host, "External(\"Prb-RawThread\"; \"\")"), "done");
    EXPECT_NE(m_errors.str().find("findDatabase called on thread"), std::string::npos)
        << m_errors.str();
    bool offThread = false;
    // The last findDatabase recorded is the one made from Prb-RawThread's own thread, so it must
    // be flagged off the host thread.
    for (const ServiceCall& c : fmhost::older::Calls())
        if (c.service == "findDatabase") offThread = !c.hostThread;
    EXPECT_TRUE(offThread);
}

TEST_F(OlderHost, HostProgramTakesTheOlderOptions) {
    // run wraps each argument in single quotes, sends stdout to out and stderr to err, and returns
    // the exit status, or -1 when the program did not exit normally.
    auto run = [&](std::vector<std::string> args) {
        std::string command = std::string(CORVESTA_FMHOST) + " --plugin " + CORVESTA_OLDER_PROBE +
                              " --app-folder " + m_dir.str();
        for (const std::string& a : args)
            command += " '" + a + "'";
        command += " >" + m_dir.str() + "/out 2>" + m_dir.str() + "/err";
        const int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    const std::string out = m_dir.str() + "/out";
    EXPECT_EQ(run({"--host-version", "12", "eval", "External(\"Prb-State\"; \"\")"}), 0);
    EXPECT_EQ(testenv::ReadFile(out), "version 12, idle 0 at -1, prefs 0\n");
    EXPECT_EQ(
        run({"--lookup-zero", "eval", "External(\"Prb-Script\"; \"Uploads\xC2\xB6Process\")"}), 0);
    EXPECT_EQ(testenv::ReadFile(out), "no database\n");
    EXPECT_EQ(
        run({"--perform-false", "eval", "External(\"Prb-Script\"; \"Uploads\xC2\xB6Process\")"}),
        0);
    EXPECT_EQ(testenv::ReadFile(out), "not started\n");
    EXPECT_EQ(run({"--fail-set-size", "1", "eval", "External(\"Prb-Echo\"; \"a\")"}), 0);
    EXPECT_EQ(testenv::ReadFile(out), "Memory Error.\n");
    EXPECT_EQ(run({"configure"}), 0);
    // Host version 300 lies outside the probe's range of 4 to 255, so Init is refused and the
    // program exits with 4.
    EXPECT_EQ(run({"--host-version", "300", "eval", "1"}), 4);
}

} // namespace
