// The server-control functions of the real plug-in with the real upload server,
// loaded with dlopen and driven as the host drives it: browsers on loopback,
// the host's idle calls on this thread, the host's script start and its
// calculations (DatabaseNames, ScriptNames) answered by the test.
#include "tests/hostbridge/Loopback.h"
#include "tests/hostbridge/PluginHost.h"

#include <chrono>
#include <future>
#include <thread>
#include <tuple>

namespace {

using namespace hosttest;

// D: maps to the sandbox drive folder. An upload to "Intake" is checked against Uploads.fp7 and
// its script Process, and is then redirected to the realm's result URL. "photos" has only a path.
const std::string kRealms = "<Corvesta>\r\n"
                            "  <defaultpath>D:\\default</defaultpath>\r\n"
                            "  <defaultallowip>127.0.0.1</defaultallowip>\r\n"
                            "  <realm name=\"Intake\">\r\n"
                            "    <path>D:\\intake</path>\r\n"
                            "    <resulturl>http://example.test/thanks</resulturl>\r\n"
                            "    <database>Uploads.fp7</database>\r\n"
                            "    <script>Process</script>\r\n"
                            "  </realm>\r\n"
                            "  <realm name=\"photos\">\r\n"
                            "    <path>D:\\photos</path>\r\n"
                            "  </realm>\r\n"
                            "</Corvesta>\r\n";

// Matching resumes one character after each hit, so overlapping matches count: "aa" is found twice
// in "aaa".
size_t Count(const std::string& text, const std::string& sought) {
    size_t n = 0;
    for (size_t at = text.find(sought); at != std::string::npos; at = text.find(sought, at + 1))
        ++n;
    return n;
}

// The plug-in, initialised with the realm file above, a host whose databases
// are "Uploads" (script "Process") and a script start that answers what
// `startAnswer` says for the n-th start (from 1).
class ServerFunctions : public ::testing::Test {
protected:
    // DebugMode FILE sends the plug-in's log to DebugLogFile, which later tests read back. The
    // realm file must be written before Init so that the plug-in loads it.
    void SetUp() override {
        box.SetPrefs("DebugMode=\"FILE\"\n");
        WriteFile(box.RealmFile(), kRealms);
        ASSERT_EQ(plugin.Init(), 50);
        // Each DatabaseNames evaluation is counted as one script check. Only "Uploads" has
        // scripts, so any other database or script fails the check.
        fmxhost::SetEvaluator([this](const std::u16string& expression, std::u16string& result) {
            if (expression == u"DatabaseNames")
                ++checks, result = u"Other\rUploads";
            else if (expression == u"ScriptNames(\"Uploads\")")
                result = u"Setup\rProcess";
            else
                return int32_t{1200};
            return int32_t{0};
        });
        fmxhost::SetScriptStarter(
            [this](const std::u16string& file, const std::u16string& script, uint8_t) {
                starts.push_back(Narrow(file) + "/" + Narrow(script));
                // The starter passes the 1-based number of this start, so startAnswer can fail the
                // first n starts and let later ones succeed.
                return startAnswer(static_cast<int>(starts.size()));
            });
    }
    // The plug-in is shut down here, before the Plugin member's destructor closes the library and
    // resets the host.
    void TearDown() override { plugin.Shutdown(); }

    std::string Run(const std::string& name, const std::vector<std::string>& parameters = {}) {
        return Call(name, parameters).text;
    }
    // Keeps the chosen port in `port` for the Listening and Browser calls that follow.
    std::string StartOnFreePort() {
        port = FreePort();
        return Run("Cvst_StartServer", {std::to_string(port)});
    }
    // Checks the answer itself so the test reports the actual text, and returns the outcome for
    // ASSERT_TRUE.
    bool Started() {
        const std::string answer = StartOnFreePort();
        EXPECT_EQ(answer, "Server Started on port: " + std::to_string(port));
        return answer == "Server Started on port: " + std::to_string(port);
    }
    // Idles as the host does until `done` holds (at most 4000 rounds).
    template <typename Done> bool IdleUntil(Done done) {
        // 4000 rounds with a 2 ms sleep give about 8 s plus the idle time; `done` is checked once
        // more after the last round.
        for (int round = 0; round < 4000; ++round) {
            if (done()) return true;
            plugin.Idle(0);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return done();
    }
    // Does not block; it only polls whether the browser's reading thread has finished.
    static bool Ready(std::future<std::string>& answer) {
        return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }

    Sandbox box;
    Plugin plugin;
    int port = 0;
    std::vector<std::string> starts;
    int checks = 0; // script checks the host answered
    // By default every start succeeds.
    std::function<int16_t(int)> startAnswer = [](int) { return int16_t{0}; };
};

// The server object exists from Init, so stopping a server that was never started still answers
// "Server Stopped.".
TEST_F(ServerFunctions, StartStopAndPortAnswerTheirTexts) {
    EXPECT_EQ(Run("Cvst_StopServer"), "Server Stopped."); // made at init, not listening
    ASSERT_TRUE(Started());
    EXPECT_TRUE(Listening(port));
    EXPECT_EQ(Run("Cvst_StartServer"),
              "ERROR: StartServer: The server has already been started on port: " +
                  std::to_string(port));
    // External index 12 is the old-style Port call; the port cannot be changed while the server is
    // running.
    EXPECT_EQ(plugin.External(12, "9000"), "ERROR: Port: You cannot change the port when the "
                                           "server is running. Stop the server and try again.");
    EXPECT_EQ(Run("Cvst_StopServer"), "Server Stopped.");
    EXPECT_FALSE(Listening(port));

    // Ports above 65535 are refused, not wrapped: 70000 − 65536 would be 4464. Zero, negative
    // numbers and text that is not a number clear the override, and an empty parameter is refused.
    const std::vector<std::pair<std::string, std::string>> ports = {
        {"70000", "ERROR: Port: Port is invalid: 70000"}, // not wrapped to 4464
        {"65536", "ERROR: Port: Port is invalid: 65536"},
        {"00", "Port Cleared."}, // a lone "0" is how the host sends an empty text
        {"-5", "Port Cleared."},
        {"abc", "Port Cleared."}, // not a number: 0
        {"", "ERROR: Port: You must specify the port ('port' parameter)."},
        {std::to_string(port), "Port set to " + std::to_string(port)},
    };
    for (const auto& [text, answer] : ports)
        EXPECT_EQ(plugin.External(12, text), answer) << text;
    // The override set by Port is the next start's port.
    EXPECT_EQ(Run("Cvst_StartServer"), "Server Started on port: " + std::to_string(port));
    EXPECT_EQ(Run("Cvst_StopServer"), "Server Stopped.");

    EXPECT_EQ(Run("Cvst_StartServer", {"70000"}), "ERROR: StartServer: Port is invalid: 70000");
    // Another socket holds this port, so creating the server fails and the answer points at the
    // port.
    HeldPort held;
    EXPECT_EQ(
        Run("Cvst_StartServer", {std::to_string(held.port())}),
        "ERROR: StartServer: There was an error creating the server connection; check the Port.");
}

// Each server-control function answers the refusal when called from another thread, and the server
// keeps listening. The later successful DeleteRealm shows that the refused one deleted nothing.
TEST_F(ServerFunctions, CallsFromAnotherThreadAreRefused) {
    ASSERT_TRUE(Started());
    const std::vector<std::tuple<std::string, std::vector<std::string>, std::string>> calls = {
        {"Cvst_StopServer", {}, "ERROR: StopServer: Called off the host thread."},
        {"Cvst_StartServer", {}, "ERROR: StartServer: Called off the host thread."},
        {"Cvst_DeleteRealm", {"photos"}, "ERROR: DeleteRealm: Called off the host thread."},
        {"Cvst_ReleaseClient", {}, "ERROR: ReleaseClient: Called off the host thread."},
    };
    for (const auto& [name, parameters, answer] : calls)
        EXPECT_EQ(std::async(std::launch::async, [&] { return Run(name, parameters); }).get(),
                  answer)
            << name;
    EXPECT_TRUE(Listening(port));
    EXPECT_EQ(Run("Cvst_DeleteRealm", {"photos"}), "Realm Deleted.");
    EXPECT_EQ(Run("Cvst_StopServer"), "Server Stopped.");
}

// A name of only spaces counts as missing. External index 1 is the old-style DeleteRealm.
TEST_F(ServerFunctions, RealmsAreDefinedAndDeleted) {
    EXPECT_EQ(Run("Cvst_DefineRealmXML", {"<realm name=\"new\"><path>D:\\new</path></realm>"}),
              "Realm XML Loaded.");
    EXPECT_EQ(Run("Cvst_DeleteRealm", {"photos"}), "Realm Deleted.");
    EXPECT_EQ(Run("Cvst_DeleteRealm", {"nowhere"}),
              "ERROR: DeleteRealm: No Realm exists with the name \"nowhere\".");
    EXPECT_EQ(Run("Cvst_DeleteRealm", {"  "}), "ERROR: DeleteRealm: You must specify the name of "
                                               "the realm to delete ('realm' parameter).");
    EXPECT_EQ(plugin.External(1, "nowhere"),
              "ERROR: DeleteRealm: No Realm exists with the name \"nowhere\".");
    // A broken second realm: nothing of the text is taken, nothing is written.
    const std::string before = ReadFile(box.RealmFile());
    // The second realm's <path> is never closed, so the whole text is refused with a line number.
    // The first realm is not defined either, and the file on disk stays as it was.
    const std::string broken =
        Run("Cvst_DefineRealmXML", {"<realm name=\"good\"><path>D:\\good</path></realm>"
                                    "<realm name=\"x\"><path>D:\\x</realm>"});
    EXPECT_EQ(broken.rfind("ERROR: DefineRealmXML: ", 0), 0u) << broken;
    EXPECT_NE(broken.find("; Line: "), std::string::npos) << broken;
    EXPECT_EQ(ReadFile(box.RealmFile()), before);
    EXPECT_EQ(Run("Cvst_DeleteRealm", {"good"}),
              "ERROR: DeleteRealm: No Realm exists with the name \"good\".");
}

// The realm file ends without its closing tags, so every path that loads it fails.
TEST_F(ServerFunctions, AFailedLoadIsAnsweredAndNothingIsSaved) {
    const std::string damaged =
        "<Corvesta>\r\n  <realm name=\"kept\">\r\n    <path>D:\\kept</path>\r\n";
    WriteFile(box.RealmFile(), damaged);
    // The four calls run while the vector is built, in this order, before any check. External
    // index 0 is the old-style DefineRealmXML. Each answer is its own prefix followed by the
    // load's error text.
    for (const auto& [answer, prefix] : std::vector<std::pair<std::string, std::string>>{
             {Run("Cvst_DeleteRealm", {"kept"}), "ERROR: DeleteRealm: "},
             {Run("Cvst_DefineRealmXML", {"<realm name=\"more\"><path>D:\\more</path></realm>"}),
              "ERROR: DefineRealmXML: "},
             {plugin.External(
                  0, "<Corvesta><realm name=\"more\"><path>D:\\more</path></realm></Corvesta>"),
              "ERROR: DefineRealmXML: "},
             {StartOnFreePort(), "ERROR: StartServer: Error Loading Realm XML File: "},
         }) {
        EXPECT_EQ(answer.rfind(prefix, 0), 0u) << answer;
        EXPECT_GT(answer.size(), prefix.size()) << answer; // the load's own text follows
    }
    // Every load failed, so no call rewrote the file or even tried to save it.
    EXPECT_EQ(ReadFile(box.RealmFile()), damaged);
    EXPECT_EQ(ReadFile(box.DebugLogFile()).find("Error Saving Realm File"), std::string::npos);
}

// Drive letters are read again at each Init. After D: is remapped and the plug-in is started
// again, a new realm's folder is created under the new mapping and not under the old one.
TEST_F(ServerFunctions, EachInitReadsTheHostsDriveLetters) {
    EXPECT_EQ(Run("Cvst_DefineRealmXML", {"<realm name=\"first\"><path>D:\\first</path></realm>"}),
              "Realm XML Loaded.");
    EXPECT_TRUE(std::filesystem::is_directory(box.DriveFolder() / "first"));
    plugin.Shutdown();
    testenv::TempDir other;
    testenv::ScopedEnv drives("CORVESTA_DRIVES", "D=" + other.path().string());
    ASSERT_EQ(plugin.Init(), 50);
    // Reading a realm creates its folder, on the drive as mapped now.
    EXPECT_EQ(Run("Cvst_DefineRealmXML", {"<realm name=\"moved\"><path>D:\\moved</path></realm>"}),
              "Realm XML Loaded.");
    EXPECT_TRUE(std::filesystem::is_directory(other.path() / "moved"));
    EXPECT_FALSE(std::filesystem::exists(box.DriveFolder() / "moved"));
}

// Product 4 at Init, per the answers checked here, is the Web Publishing Engine; from it, both
// starting and stopping the server are refused.
TEST_F(ServerFunctions, TheWebPublishingEngineMayNotStartOrStop) {
    plugin.Shutdown();
    ASSERT_EQ(plugin.Init(80, 4), 50);
    EXPECT_EQ(Run("Cvst_StartServer", {std::to_string(FreePort())}),
              "ERROR: StartServer: The Corvesta Server cannot be started from the Web Publishing "
              "Engine. Please start "
              "the server from the FileMaker Application.");
    EXPECT_EQ(Run("Cvst_StopServer"),
              "ERROR: StopServer: The Corvesta Server cannot be started or stopped from the Web "
              "Publishing Engine. "
              "Please start and stop the server from the FileMaker Application.");
}

// A missing parameter is reported even without a client, so it is checked first; a name or URL of
// only spaces counts as missing.
TEST_F(ServerFunctions, WithoutAClientTheScriptFunctionsSaySo) {
    EXPECT_EQ(Run("Cvst_GetFieldValue", {"note"}),
              "ERROR: GetFieldValue: There is no client connected.");
    EXPECT_EQ(Run("Cvst_GetFieldValue", {" "}), "ERROR: GetFieldValue: You must specify the name "
                                                "of the field to retrieve ('name' parameter).");
    EXPECT_EQ(Run("Cvst_SetResultURL", {"http://x"}),
              "ERROR: SetResultURL: There is no client connected.");
    EXPECT_EQ(Run("Cvst_SetResultURL", {""}),
              "ERROR: SetResultURL: You must specify the URL to set ('url' parameter).");
    EXPECT_EQ(Run("Cvst_ReleaseClient"), "ERROR: ReleaseClient: There is no client connected.");
}

// The two request paths differ in case ("/intake", "/Intake") and both reach realm "Intake".
// Answer() blocks until the server closes the connection, so each browser reads on its own thread
// while this thread plays the host's idle loop.
TEST_F(ServerFunctions, AnUploadIsHandedToItsScriptAndReleased) {
    ASSERT_TRUE(Started());
    Browser first(port, FormRequest("/intake", {{"note", "line one\r\nline two"}, {"7", "bond"}}));
    Browser second(port, FormRequest("/Intake", {{"note", "second"}}));
    auto firstAnswer = std::async(std::launch::async, [&] { return first.Answer(); });
    auto secondAnswer = std::async(std::launch::async, [&] { return second.Answer(); });

    // The script check runs on this thread at idle; the start happens at a later idle.
    ASSERT_TRUE(IdleUntil([&] { return starts.size() == 1; }));
    EXPECT_EQ(starts[0], "Uploads.fp7/Process");
    const std::string note = Run("Cvst_GetFieldValue", {"note"});
    // Which upload becomes current first depends on connection timing, so the test accepts either
    // and follows whichever it got. The "\r\n" sent by the browser comes back as "\r".
    ASSERT_TRUE(note == "line one\rline two" || note == "second") << note;
    const bool firstIsCurrent = note == "line one\rline two";
    // Digits name the field by the number's decimal form: the zeros go.
    EXPECT_EQ(plugin.External(11, "007"), firstIsCurrent ? "bond" : "");
    EXPECT_EQ(Run("Cvst_GetFieldValue", {"missing"}), "");
    EXPECT_EQ(Run("Cvst_GetFieldValue", {"Corvesta_Realm"}).empty(), false);
    EXPECT_EQ(Run("Cvst_SetResultURL", {"  http://example.test/done  "}),
              "New Result URL set to: http://example.test/done");
    // Another upload waits while one is current.
    // Each request is checked at its request line and at its end.
    ASSERT_TRUE(IdleUntil([&] { return checks == 4; })) << checks;
    for (int i = 0; i < 20; ++i)
        plugin.Idle(0);
    EXPECT_EQ(starts.size(), 1u);
    // A second release finds no client, so the first release ended the current client.
    EXPECT_EQ(Run("Cvst_ReleaseClient"), "Client Released.");
    EXPECT_EQ(Run("Cvst_ReleaseClient"), "ERROR: ReleaseClient: There is no client connected.");

    // The answer goes out on the connection's own thread: no idle call is
    // needed, and none is made, so that the next upload stays in the queue.
    std::future<std::string>& released = firstIsCurrent ? firstAnswer : secondAnswer;
    ASSERT_EQ(released.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    const std::string answer = released.get();
    EXPECT_EQ(answer.rfind("HTTP/1.0 301", 0), 0u) << answer;
    EXPECT_NE(answer.find("Location: http://example.test/done\r\n"), std::string::npos) << answer;

    // Then the other upload is handed over, also by a busy host's idle call,
    // which runs no script step.
    const std::string none = "ERROR: GetFieldValue: There is no client connected.";
    // Idle level 4 hands the next queued upload over as the current client without running a
    // script step, so starts stays at 1 until idle level 0 is used.
    for (int round = 0; round < 4000 && Run("Cvst_GetFieldValue", {"note"}) == none; ++round) {
        plugin.Idle(4);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_NE(Run("Cvst_GetFieldValue", {"note"}), none);
    EXPECT_EQ(starts.size(), 1u);
    ASSERT_TRUE(IdleUntil([&] { return starts.size() == 2; }));
    EXPECT_EQ(Run("Cvst_GetFieldValue", {"note"}),
              firstIsCurrent ? "second" : "line one\rline two");
    EXPECT_EQ(plugin.External(11, "007"), firstIsCurrent ? "" : "bond");
    EXPECT_EQ(Run("Cvst_ReleaseClient"), "Client Released.");
    std::future<std::string>& other = firstIsCurrent ? secondAnswer : firstAnswer;
    ASSERT_TRUE(IdleUntil([&] { return Ready(other); }));
    // This client set no result URL, so it is sent to the realm's own result URL.
    EXPECT_NE(other.get().find("Location: http://example.test/thanks\r\n"), std::string::npos);
    EXPECT_EQ(Run("Cvst_StopServer"), "Server Stopped.");
}

// The browser closes its socket without reading, yet its client stays current: fields can still be
// read, and the URL can be set and released without an error.
TEST_F(ServerFunctions, ACurrentClientWhoseBrowserLeftIsReleasedQuietly) {
    ASSERT_TRUE(Started());
    {
        Browser gone(port, FormRequest("/intake", {{"note", "kept"}}));
        ASSERT_TRUE(IdleUntil([&] { return starts.size() == 1; }));
    }
    for (int i = 0; i < 50; ++i)
        plugin.Idle(0); // the connection ends meanwhile
    EXPECT_EQ(Run("Cvst_GetFieldValue", {"note"}), "kept");
    EXPECT_EQ(Run("Cvst_SetResultURL", {"http://x"}), "New Result URL set to: http://x");
    EXPECT_EQ(Run("Cvst_ReleaseClient"), "Client Released.");
    // Stop ends a client that is current too, and lets go of it.
    Browser next(port, FormRequest("/intake", {{"note", "next"}}));
    ASSERT_TRUE(IdleUntil([&] { return starts.size() == 2; }));
    EXPECT_EQ(Run("Cvst_StopServer"), "Server Stopped.");
    EXPECT_EQ(Run("Cvst_GetFieldValue", {"note"}),
              "ERROR: GetFieldValue: There is no client connected.");
    EXPECT_EQ(Run("Cvst_ReleaseClient"), "ERROR: ReleaseClient: There is no client connected.");
    // Stop ends the current client's connection without sending a reply, so the browser reads
    // nothing.
    EXPECT_EQ(next.Answer(), "");
}

TEST_F(ServerFunctions, AScriptThatNeverStartsAnswersItsBrowserAndFreesTheQueue) {
    // The first 21 starts fail with 7 and later ones succeed, so the first upload uses all its
    // tries and is given up.
    startAnswer = [](int n) { return int16_t(n <= 21 ? 7 : 0); };
    ASSERT_TRUE(Started());
    Browser stuck(port, FormRequest("/intake", {{"note", "stuck"}}));
    auto stuckAnswer = std::async(std::launch::async, [&] { return stuck.Answer(); });
    ASSERT_TRUE(IdleUntil([&] { return Ready(stuckAnswer); }));
    const std::string page = stuckAnswer.get();
    EXPECT_EQ(page.rfind("HTTP/1.0 500 Internal Server Error", 0), 0u) << page;
    EXPECT_NE(page.find("Database/Script Problem"), std::string::npos) << page;
    EXPECT_NE(
        page.find(
            "FileMaker could not start the script \"Process\" in the database \"Uploads.fp7\"."),
        std::string::npos)
        << page;
    // The given-up upload got its 500 page after exactly 21 start attempts and never became the
    // current client.
    EXPECT_EQ(starts.size(), 21u);
    EXPECT_EQ(Run("Cvst_ReleaseClient"), "ERROR: ReleaseClient: There is no client connected.");

    // The next upload is handed over and its script starts.
    Browser next(port, FormRequest("/intake", {{"note", "next"}}));
    // Start 22 is the first that succeeds, so the queue moved on to the next upload.
    ASSERT_TRUE(IdleUntil([&] { return starts.size() == 22; }));
    EXPECT_EQ(Run("Cvst_GetFieldValue", {"note"}), "next");
    EXPECT_EQ(Run("Cvst_ReleaseClient"), "Client Released.");
    EXPECT_NE(next.Answer().find("Location: http://example.test/thanks\r\n"), std::string::npos);

    const std::string log = ReadFile(box.DebugLogFile());
    EXPECT_EQ(Count(log, "ProcessFMPScripts: failed to call script"), 21u);
    EXPECT_EQ(Count(log, "ProcessFMPScripts: failure: giving up"), 1u);
    EXPECT_EQ(Count(log, "DoFMPScript: FMX_StartScript returned an error: 7"), 21u);
}

// Realm "lost" names database "Gone", which the host does not list. The script check refuses the
// upload before any start, and the browser's page carries the check's own message.
TEST_F(ServerFunctions, AScriptTheHostDoesNotHaveRefusesTheUpload) {
    ASSERT_TRUE(Started());
    ASSERT_EQ(Run("Cvst_DefineRealmXML",
                  {"<realm name=\"lost\"><path>D:\\lost</path><database>Gone</database>"
                   "<script>Process</script></realm>"}),
              "Realm XML Loaded.");
    Browser refused(port, FormRequest("/lost", {{"note", "x"}}));
    auto answer = std::async(std::launch::async, [&] { return refused.Answer(); });
    ASSERT_TRUE(IdleUntil([&] { return Ready(answer); }));
    const std::string page = answer.get();
    EXPECT_NE(page.find("Database/Script Problem"), std::string::npos) << page;
    EXPECT_NE(page.find("Database \"Gone\" does not exist."), std::string::npos) << page;
    EXPECT_TRUE(starts.empty());
}

} // namespace
