// The plug-in as the host sees it: loaded with dlopen, driven through the one
// call block of libfmhost.
#include "platform/fmx/StringTable.h"
#include "tests/hostbridge/Loopback.h"
#include "tests/hostbridge/PluginHost.h"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <elf.h>
#include <map>
#include <set>

namespace {

using namespace hosttest;

// Drives the built plug-in the way a host would: each test makes a Sandbox for the preferences and
// debug log, loads the library through Plugin, sends init, idle, string, preference and shutdown
// messages, and then checks what the fmxhost recorder saw and what landed in the prefs and log
// files. Registration order is part of the contract. File-function ids register before the server
// ids, and the unregistration order checked here puts the server ids first, as AllIds and
// ExpectedUnregistrations encode. The Registered fixture brackets its tests with Init and Shutdown
// on the probe build, whose workers echo their inputs. The last tests read the ELF file itself and
// /proc/self/maps to check TLS size, imports and unloading.
const std::vector<int16_t> kServerIds = {0, 1, 2, 3, 4, 5, 6, 100};
const std::vector<int16_t> kFileIds = {200, 201, 202, 203, 204, 205, 206, 207, 208, 209, 210};

// Registered in this order: the file functions first.
std::vector<int16_t> AllIds() {
    // With 11 file ids and 8 server ids this gives 19 ids: 200..210, then 0..6 and 100.
    // RegisteredIds must match this exact order.
    std::vector<int16_t> ids = kFileIds;
    ids.insert(ids.end(), kServerIds.begin(), kServerIds.end());
    return ids;
}

// The groups are swapped but each keeps its order: 0..6 and 100, then 200..210. The init tests
// expect unregistration in this order whenever init ends in the shutdown.
std::vector<int16_t> ExpectedUnregistrations() {
    std::vector<int16_t> ids = kServerIds;
    ids.insert(ids.end(), kFileIds.begin(), kFileIds.end());
    return ids;
}

// The whole text of the sandbox's registry file; tests search it for exact "Key=value\n" lines.
std::string PrefsText(const Sandbox& box) {
    return ReadFile(box.RegistryFile());
}

// ---- init and shutdown ---------------------------------------------------------

struct InitCase {
    // Passed straight to plugin.Init.
    int16_t version;
    // Selects UseOldFunctions=1 or =0 in the preferences written before init.
    bool useOld;
    bool refuse; // the host refuses the registration of ReleaseClient (id 3)
    // The expected return of Init.
    int32_t result;
    size_t registered; // functions registered after the init call
    bool shutDown;     // the init call ended with the shutdown
};

// gtest prints this when a parameterised case fails; old-style and refused appear only when set.
void PrintTo(const InitCase& c, std::ostream* os) {
    *os << "version " << c.version << (c.useOld ? ", old-style" : "")
        << (c.refuse ? ", refused" : "");
}

class InitTable : public ::testing::TestWithParam<InitCase> {};

// Refusal and call recording are both armed before Init, so the refused registration happens
// inside init and every attempted registration can be reconstructed afterwards.
TEST_P(InitTable, ResultRegistrationsAndImmediateShutdown) {
    const InitCase c = GetParam();
    Sandbox box;
    box.SetPrefs(std::string("UseOldFunctions=") + (c.useOld ? "1" : "0") + "\n");
    Plugin plugin;
    if (c.refuse) fmxhost::RefuseRegistration(3);
    fmxhost::SetCallRecording(true);
    EXPECT_EQ(plugin.Init(c.version), c.result);
    EXPECT_EQ(fmxhost::Registrations().size(), c.registered);
    // The order is compared only when something stayed registered; with 0 registrations there is
    // nothing to order.
    if (c.registered) {
        EXPECT_EQ(RegisteredIds(), AllIds());
    }
    // When init ends in the shutdown, every id is unregistered, including ones never registered,
    // in the ExpectedUnregistrations order.
    EXPECT_EQ(UnregisteredIds(), c.shutDown ? ExpectedUnregistrations() : std::vector<int16_t>{});
    if (c.refuse && !c.useOld && c.result == -2) {
        // Registration stopped at the refused entry: ReleaseClient was the last try.
        std::vector<int16_t> tried;
        // Each recorded registration call has its id after a five-character prefix in detail;
        // substr(5) skips the prefix and stoi reads the id.
        for (const auto& call : fmxhost::Calls())
            if (call.call == "FM_ExprEnv_RegisterExternalFunction")
                tried.push_back(static_cast<int16_t>(std::stoi(call.detail.substr(5))));
        // Expected attempts: all 11 file ids, then server ids 0, 1 and 2, then the refused 3 and
        // nothing after it.
        std::vector<int16_t> expected = kFileIds;
        for (int16_t id : {0, 1, 2, 3})
            expected.push_back(id);
        EXPECT_EQ(tried, expected);
    }
    // Shutdown runs even after a failed init, and the host must end with no registrations in
    // either case.
    plugin.Shutdown();
    EXPECT_TRUE(fmxhost::Registrations().empty());
}

// 4 versions × 2 styles × 2 refusal settings give 16 cases.
std::vector<InitCase> InitCases() {
    std::vector<InitCase> cases;
    for (int16_t v : {49, 50, 255, 256}) {
        // Only 50 and 255 are accepted. 49 and 256 sit just outside and keep the defaults: result
        // -1, nothing registered, shutdown run.
        const bool inRange = v == 50 || v == 255;
        for (bool useOld : {false, true}) {
            for (bool refuse : {false, true}) {
                InitCase c{v, useOld, refuse, -1, 0, true};
                if (inRange) {
                    // Trace: v=50, new style, refused gives -2. v=255, old style gives 50 whether
                    // or not id 3 is refused, since the old style registers nothing.
                    c.result = useOld ? 50 : (refuse ? -2 : 50);
                    // After a refusal the shutdown has already unregistered what was registered,
                    // so the count is 0. The old style also leaves 0.
                    c.registered = (!useOld && !refuse) ? AllIds().size() : 0;
                    // Any answer other than 50 means init ended in the shutdown.
                    c.shutDown = c.result != 50;
                }
                cases.push_back(c);
            }
        }
    }
    return cases;
}

// The name lambda turns each case into a suffix such as v50_new_refused. Version, style and
// refusal together keep all 16 names distinct, as gtest requires.
INSTANTIATE_TEST_SUITE_P(Versions, InitTable, ::testing::ValuesIn(InitCases()),
                         [](const auto& info) {
                             const InitCase& c = info.param;
                             return "v" + std::to_string(c.version) + (c.useOld ? "_old" : "_new") +
                                    (c.refuse ? "_refused" : "");
                         });

TEST(PluginInit, RegistersEachFunctionAsTheHostExpects) {
    Sandbox box;
    Plugin plugin;
    ASSERT_EQ(plugin.Init(), 50);
    auto regs = fmxhost::Registrations();
    ASSERT_EQ(regs.size(), AllIds().size());
    // Drops the 11 file registrations, so regs[i] follows kServerIds: regs[5] is id 5 and regs[7]
    // is id 100.
    regs.erase(regs.begin(), regs.begin() + static_cast<std::ptrdiff_t>(kFileIds.size()));
    EXPECT_EQ(regs[0].name, u"Cvst_DefineRealmXML");
    EXPECT_EQ(regs[0].prototype, u"Cvst_DefineRealmXML( xml )");
    // The optional port goes with maxParms -1. The StartServer calls later in this file are
    // answered with zero and with two parameters.
    EXPECT_EQ(regs[5].prototype, u"Cvst_StartServer{( port )}");
    EXPECT_EQ(regs[5].maxParms, -1);
    EXPECT_EQ(regs[3].minParms, 0);
    EXPECT_EQ(regs[3].maxParms, 0);
    EXPECT_EQ(regs[7].name, u"Cvst_Version");
    for (const auto& r : regs) {
        // Every server registration carries the same plug-in id and flags.
        EXPECT_EQ(r.pluginId, "Mxru");
        EXPECT_EQ(r.flags, 0xFF01u);
    }
    plugin.Shutdown();
}

TEST(PluginInit, AFailingHostCallLeavesTheRefusalAndShutsDown) {
    // The first host call of init (the plug-in id of the registrations) fails:
    // init ends in an exception, which must not leave the host's preset result.
    Sandbox box;
    box.SetPrefs("DebugMode=\"FILE\"\n");
    Plugin plugin;
    fmxhost::SetCallRecording(true);
    // Fails only the first host call of init. Init must answer -2, not the result the host preset
    // in the call block.
    fmxhost::FailNthCall(1, kFMX_StatusFailed);
    EXPECT_EQ(plugin.Init(), -2);
    EXPECT_EQ(UnregisteredIds(), ExpectedUnregistrations());
    EXPECT_NE(
        ReadFile(box.DebugLogFile()).find("PluginInit failed: FM_QuadChar_Constructor2 failed"),
        std::string::npos);
    // The plug-in can be brought up again.
    EXPECT_EQ(plugin.Init(), 50);
    plugin.Shutdown();
}

TEST(PluginInit, WrongTypedPreferenceIsTreatedAsAbsentAndLogged) {
    Sandbox box;
    // Quoted values for a boolean and an integer key have the wrong type. Each is logged and
    // treated as absent, so the defaults are used and later saved.
    box.SetPrefs("DebugMode=\"FILE\"\nUseOldFunctions=\"1\"\nPort=\"9000\"\n");
    Plugin plugin;
    EXPECT_EQ(plugin.Init(), 50);
    EXPECT_EQ(fmxhost::Registrations().size(), AllIds().size()); // UseOldFunctions stayed off
    plugin.Shutdown();
    const std::string log = ReadFile(box.DebugLogFile());
    EXPECT_NE(log.find("\"UseOldFunctions\" is not a boolean"), std::string::npos);
    EXPECT_NE(log.find("\"Port\" is not an integer"), std::string::npos);
    // Saved back with the right types; the user's DebugMode stays as written.
    const std::string prefs = PrefsText(box);
    EXPECT_NE(prefs.find("Port=8080\n"), std::string::npos);
    EXPECT_NE(prefs.find("UseOldFunctions=0\n"), std::string::npos);
    EXPECT_NE(prefs.find("DebugMode=\"FILE\"\n"), std::string::npos);
}

// The first load writes only the section header. The six values appear only when shutdown saves
// them, in a fixed order.
TEST(Preferences, FirstLoadCreatesTheKeyAndShutdownSavesTheSixValues) {
    Sandbox box;
    Plugin plugin;
    EXPECT_EQ(plugin.Init(), 50);
    EXPECT_EQ(PrefsText(box), "[SOFTWARE\\Mxr!\\Corvesta]\n");
    plugin.Shutdown();
    EXPECT_EQ(PrefsText(box),
              "[SOFTWARE\\Mxr!\\Corvesta]\nDisableCharConv=0\nUseOldFunctions=0\nPort=8080\n"
              "MaxConn=25\nTimeout=15\nAutoStartServer=0\n");
}

TEST(Preferences, DebugModeTextIsExactAfterUpperCasing) {
    // The line as the user wrote it, quoted or bare: the save never rewrites it.
    for (const auto& [line, logged] :
         std::vector<std::pair<std::string, bool>>{{"DebugMode=\"file\"", true},
                                                   {"DebugMode=\"Both\"", true},
                                                   {"DebugMode=\" FILE\"", false},
                                                   {"DebugMode=\"FILES\"", false},
                                                   {"DebugMode=FILE", true}}) {
        // logged tells whether the mode was recognised. Upper-casing accepts "file" and "Both", a
        // leading blank or an extra letter does not, and the unquoted form counts.
        Sandbox box;
        box.SetPrefs(line + "\nTimeout=30\n");
        {
            Plugin plugin;
            EXPECT_EQ(plugin.Init(), 50);
            plugin.Shutdown();
        }
        EXPECT_EQ(std::filesystem::exists(box.DebugLogFile()), logged) << line;
        const std::string prefs = PrefsText(box);
        // The line must still appear verbatim between newlines after the save.
        EXPECT_NE(prefs.find("\n" + line + "\n"), std::string::npos) << "never rewritten";
        EXPECT_NE(prefs.find("Timeout=30\n"), std::string::npos);
    }
}

TEST(Preferences, MessageSavesEvenWhenTheDialogIsCancelled) {
    Sandbox box;
    box.SetPrefs("Timeout=30\n");
    Plugin plugin;
    ASSERT_EQ(plugin.Init(), 50);
    // The saved values below show that the save happens even though the dialog closes with its
    // default button.
    plugin.Preferences(); // the headless dialog closes with its default button
    const std::string prefs = PrefsText(box);
    EXPECT_NE(prefs.find("Timeout=30\n"), std::string::npos);
    EXPECT_NE(prefs.find("Port=8080\n"), std::string::npos);
    EXPECT_NE(prefs.find("AutoStartServer=0\n"), std::string::npos);
    plugin.Shutdown();
}

// ---- string queries -------------------------------------------------------------

TEST(StringQuery, NameDescriptionAndUnknownIds) {
    Sandbox box;
    Plugin plugin;
    // Capacity 16: eight characters and a terminator, and the other seven '#' fill characters stay
    // untouched.
    EXPECT_EQ(plugin.GetString(128, 16), std::u16string(u"Corvesta") + u'\0' + u"#######");
    const std::u16string description = u"Corvesta 1.0.0 - A FileMaker Pro Plug-in that allows you "
                                       u"to upload files from your web browser.";
    // 95 characters plus the terminator fill the 96-slot capacity exactly.
    ASSERT_EQ(description.size(), 95u);
    EXPECT_EQ(plugin.GetString(129, 96).substr(0, 96), description + u'\0');
    // Ids 127 and 130, on either side of the handled ones, leave the buffer untouched.
    EXPECT_EQ(plugin.GetString(130, 8), u"########");
    EXPECT_EQ(plugin.GetString(127, 8), u"########");
}

TEST(StringQuery, AnswerIsCutToTheHostsCapacity) {
    Sandbox box;
    Plugin plugin;
    // Capacity counts the terminator: 9 characters, a zero, the rest untouched.
    EXPECT_EQ(plugin.GetString(129, 12), std::u16string(u"Corvesta 1.") + u'\0');
    // Capacity 16 gives 15 characters, ending in the blank after the version, then the terminator.
    EXPECT_EQ(plugin.GetString(129, 16).substr(0, 16), std::u16string(u"Corvesta 1.0.0 ") + u'\0');
    std::u16string buffer(4, u'#');
    // Send passes the raw message with capacity 1 and the buffer address. That leaves room for the
    // terminator only.
    plugin.Send(kFMX_GetString, 128, 1, 0, reinterpret_cast<intptr_t>(buffer.data()));
    EXPECT_EQ(buffer, std::u16string(1, u'\0') + u"###");
    plugin.Send(kFMX_GetString, 128, 0, 0, reinterpret_cast<intptr_t>(buffer.data()));
    EXPECT_EQ(buffer, std::u16string(1, u'\0') + u"###"); // capacity 0: nothing written
}

TEST(StringQuery, FeatureStringFollowsUseOldFunctions) {
    // The expected strings differ in one character, which follows the stored UseOldFunctions. An
    // absent key answers the same as 0.
    for (const auto& [stored, flags] : std::vector<std::pair<std::string, std::u16string>>{
             {"UseOldFunctions=1\n", u"Mxru1YYYYnn"},
             {"UseOldFunctions=0\n", u"Mxru1YnYYnn"},
             {"", u"Mxru1YnYYnn"}}) {
        Sandbox box;
        box.SetPrefs(stored);
        Plugin plugin;
        // Before init: the query loads the preferences itself.
        EXPECT_EQ(plugin.GetString(131, 32).substr(0, 12), flags + u'\0') << stored;
        EXPECT_EQ(plugin.Init(), 50);
        // After init the answer is the same as the one computed before it.
        EXPECT_EQ(plugin.GetString(131, 32).substr(0, 12), flags + u'\0');
        plugin.Shutdown();
    }
}

TEST(StringTable, NamesTheOldStyleFunctionsByIndex) {
    Plugin plugin;
    const auto* table =
        static_cast<const FMStringEntry*>(dlsym(plugin.Library(), "FMPluginStrings"));
    ASSERT_NE(table, nullptr);
    std::map<int32_t, std::string> names;
    for (; table->text; ++table)
        names[table->id] = table->text;
    // Ids 144..162 are 19 ids minus 157, so 18 names. Id 144+i names old-style index i: 156 is
    // index 12 (Port) and 162 is index 18, which answers like Version. 157 is missing, just as
    // index 13 is rejected in OldStyleCallsByIndex.
    EXPECT_EQ(names.size(), 18u);
    EXPECT_EQ(names[144], "Cvst-DefineRealmXML");
    EXPECT_EQ(names[146], "Cvst-File-Copy");
    EXPECT_EQ(names[156], "Cvst-Port");
    EXPECT_EQ(names.count(157), 0u);
    EXPECT_EQ(names[162], "Cvst-Version");
}

// ---- idle -----------------------------------------------------------------------

TEST(Idle, ScriptStepsRunOnlyBelowLevelFour) {
    Sandbox box;
    // The probe build queues a script for each External(1, "queue:name").
    Plugin plugin(ProbePlugin());
    ASSERT_EQ(plugin.Init(), 50);
    int starts = 0;
    fmxhost::SetScriptStarter(
        [&](const std::u16string& file, const std::u16string& script, uint8_t control) {
            EXPECT_EQ(file, u"ProbeDB");
            EXPECT_EQ(script, u"Probe");
            EXPECT_EQ(control, 3);
            ++starts;
            return int16_t{0};
        });
    // Five scripts are queued. Levels 4, 5 and 255 start none, levels 0..3 start one each, and the
    // fifth is left for shutdown.
    for (const char* name : {"a", "b", "c", "d", "e"})
        EXPECT_EQ(plugin.External(1, std::string("queue:") + name), "queued");
    for (uint8_t level : {4, 5, 255})
        plugin.Idle(level);
    EXPECT_EQ(starts, 0);
    for (uint8_t level : {0, 1, 2, 3})
        plugin.Idle(level);
    EXPECT_EQ(starts, 4); // one step per idle call
    plugin.Shutdown();
}

TEST(Idle, QueuedScriptsThatNeverRanAreFreedAtShutdown) {
    Sandbox box;
    Plugin plugin(ProbePlugin());
    ASSERT_EQ(plugin.Init(), 50);
    fmxhost::SetScriptStarter(
        [](const std::u16string&, const std::u16string&, uint8_t) { return int16_t{5}; });
    EXPECT_EQ(plugin.External(1, "queue:a"), "queued");
    // Names are compared without case, so "A" clashes with the queued "a".
    EXPECT_EQ(plugin.External(1, "queue:A"), "A is already being used.");
    EXPECT_EQ(plugin.External(1, "queue:b"), "queued");
    plugin.Idle(0); // "a" is current now, its start failed
    // Once Idle has made "a" the current script, the name "a" can be queued again.
    EXPECT_EQ(plugin.External(1, "queue:a"), "queued");
    plugin.Shutdown(); // the leak check of the sanitizer pass sees what is left
}

TEST(AutoStart, ListensOnThePreferredPortAndStopsAtShutdown) {
    Sandbox box;
    // FreePort picks an unused port so the auto-started server can bind it.
    const int port = FreePort();
    box.SetPrefs("DebugMode=\"FILE\"\nAutoStartServer=1\nPort=" + std::to_string(port) +
                 "\nMaxConn=3\n");
    Plugin plugin;
    ASSERT_EQ(plugin.Init(), 50);
    EXPECT_TRUE(Listening(port));
    plugin.Shutdown();
    EXPECT_FALSE(Listening(port));
    const std::string log = ReadFile(box.DebugLogFile());
    EXPECT_NE(log.find("Starting Server"), std::string::npos);
    EXPECT_NE(log.find("Stopping Server"), std::string::npos);
}

TEST(Messages, UnknownMessagesAreIgnored) {
    Sandbox box;
    Plugin plugin;
    ASSERT_EQ(plugin.Init(), 50);
    // Messages the plug-in does not handle leave the result in the call block as preset, here 777.
    for (uint8_t message : {2, 6, 8, 200}) {
        FMX_ExternCallStruct* block = plugin.Send(message, 0, 0, 0, 777);
        EXPECT_EQ(block->result, 777);
    }
    plugin.Shutdown();
}

TEST(AutoStart, FailureIsShownAndInitStillAccepts) {
    // HeldPort keeps a port bound, so the server's bind on it fails and produces the fourth
    // reason.
    HeldPort held;
    for (const auto& [prefs, reason] : std::vector<std::pair<std::string, std::string>>{
             {"AutoStartServer=1\nMaxConn=0\n", "Max Connections must be at least 1."},
             {"AutoStartServer=1\nPort=0\n", "TCP/IP Port is invalid."},
             {"AutoStartServer=1\nPort=70000\n", "TCP/IP Port is invalid."},
             {"AutoStartServer=1\nPort=" + std::to_string(held.port()) + "\n",
              "The Server Connection could not be created; check the Port."}}) {
        Sandbox box;
        box.SetPrefs("DebugMode=\"FILE\"\n" + prefs);
        Plugin plugin;
        // Init still accepts; the failure reason appears only in the debug log.
        EXPECT_EQ(plugin.Init(), 50);
        plugin.Shutdown();
        EXPECT_NE(ReadFile(box.DebugLogFile()).find("Error AutoStarting Server: " + reason),
                  std::string::npos)
            << reason;
    }
}

// ---- new-style functions --------------------------------------------------------

class Registered : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(plugin.Init(), 50); }
    void TearDown() override { plugin.Shutdown(); }
    Sandbox box;
    // The probe build's workers answer with the parameters they received.
    Plugin plugin{ProbePlugin()};
};

TEST_F(Registered, ParametersReachTheWorkersTrimmedUnderTheirNames) {
    // Blanks and tabs are trimmed at both ends. A parameter that is all blanks reaches the worker
    // as no parameter at all.
    EXPECT_EQ(Call("Cvst_GetFieldValue", {"  field one \t"}).text, "field one");
    EXPECT_EQ(Call("Cvst_GetFieldValue", {"   "}).text, "<none>"); // blank: no parameter
    EXPECT_EQ(Call("Cvst_DeleteRealm", {"uploads"}).text, "realm=uploads");
    EXPECT_EQ(Call("Cvst_SetResultURL", {"\x80"}).text,
              "80"); // the euro sign arrives as Windows-1252
    EXPECT_EQ(Call("Cvst_StartServer", {}).text, "start");
    // Only the first parameter reaches the worker; the second, "9", does not appear in the answer.
    EXPECT_EQ(Call("Cvst_StartServer", {"8080", "9"}).text, "start port=8080");
    EXPECT_EQ(Call("Cvst_ReleaseClient", {}).text, "released");
    EXPECT_EQ(Call("Cvst_StopServer", {}).text, "stopped");
}

TEST_F(Registered, MissingParametersAndUnknownIds) {
    for (const char* name : {"DeleteRealm", "GetFieldValue", "SetResultURL", "DefineRealmXML"})
        EXPECT_EQ(Call(std::string("Cvst_") + name, {}).text,
                  std::string("ERROR: ") + name + ": Incorrect number of parameters.");
    // Calling the callback directly with id 7, which no registration uses, exercises its
    // unknown-id branch. It still returns 0 and puts the error in the result.
    const auto reg = fmxhost::FindRegistration(u"Cvst_GetFieldValue");
    ASSERT_TRUE(reg);
    fmx::DataVect parms;
    fmx::Data result;
    fmx::ExprEnv env;
    EXPECT_EQ(reg->callback(7, env.get(), parms.get(), result.get()), 0);
    EXPECT_EQ(result.GetAsText().ToBytes(),
              "ERROR: PluginFunctionCallback: Unknown Plugin Function.");
}

TEST_F(Registered, ResultCarriesTheLocaleOfTheFirstParameter) {
    // The result takes the locale of the first parameter when there is one, and the system locale
    // otherwise.
    EXPECT_EQ(Call("Cvst_GetFieldValue", {"x"}).localeKind, kFMX_LocaleFile);
    EXPECT_EQ(Call("Cvst_ReleaseClient", {}).localeKind, kFMX_LocaleSystem);
    EXPECT_EQ(Call("Cvst_Version", {}).localeKind, kFMX_LocaleSystem);
    EXPECT_EQ(Call("Cvst_Version", {"x"}).localeKind, kFMX_LocaleFile);
}

TEST_F(Registered, DefineRealmXMLSplitsAtCarriageReturnsOnly) {
    // Only \r splits lines: \n stays inside a line, the empty line between \r\r is kept, and the
    // final \r ends the last line without adding an empty one.
    EXPECT_EQ(Call("Cvst_DefineRealmXML", {"a\rb\nc\r\rd\r"}).text, "a\rb\nc\r\rd");
    // A first line of HEX makes the probe answer with the hex of the bytes it received.
    EXPECT_EQ(Call("Cvst_DefineRealmXML", {"HEX\r\x80\r"}).text, "80");
}

TEST_F(Registered, AFailureInsideACallbackBecomesTheAnswer) {
    // An exception in a worker gives answer 0 and an error text prefixed with the worker's name.
    CallResult r = Call("Cvst_GetFieldValue", {"throw"});
    EXPECT_EQ(r.answer, 0);
    EXPECT_EQ(r.text, "ERROR: GetFieldValue: probe failure");
    // A host call failing under the callback: the first FM_* call it makes.
    const auto reg = fmxhost::FindRegistration(u"Cvst_StopServer");
    ASSERT_TRUE(reg);
    fmx::DataVect parms;
    fmx::Data result;
    fmx::ExprEnv env;
    // Fails the first host call made under the callback. The next call, with nothing armed,
    // answers normally again.
    fmxhost::FailNthCall(1, kFMX_StatusNoMemory);
    EXPECT_EQ(reg->callback(reg->functionId, env.get(), parms.get(), result.get()), 0);
    EXPECT_EQ(result.GetAsText().ToBytes(), "ERROR: StopServer: Out of memory.");
    EXPECT_EQ(Call("Cvst_StopServer", {}).text, "stopped");
}

// ---- old-style calls ------------------------------------------------------------

TEST_F(Registered, OldStyleCallsByIndex) {
    // Index 1 takes the first line only, a lone 0 counts as the empty line, and text is not split
    // at '='.
    EXPECT_EQ(plugin.External(1, "first\rsecond"), "realm=first");
    EXPECT_EQ(plugin.External(1, "0"), "realm=<none>"); // a lone 0 is the empty line
    EXPECT_EQ(plugin.External(1, "realm=abc"), "realm=realm=abc");
    // Index 11 trims the blanks and drops the trailing \r.
    EXPECT_EQ(plugin.External(11, "  name  \r"), "name");
    EXPECT_EQ(plugin.External(12, "8081"), "port=8081");
    EXPECT_EQ(plugin.External(14, "ignored"), "released");
    EXPECT_EQ(plugin.External(17, "ignored"), "stopped");
    EXPECT_EQ(plugin.External(18, "auto update"), "1.0000");
    // Index 0 keeps every line and drops only the final \r.
    EXPECT_EQ(plugin.External(0, "<a>\r</a>\r"), "<a>\r</a>");
    // Index 13, index 19 and above, up to the largest uint32, all give the same error text.
    for (uint32_t index : {13u, 19u, 1000u, 0xFFFFFFFFu})
        EXPECT_EQ(plugin.External(index, "x"), "ERROR: DoExternal: Invalid Plug-in Function")
            << index;
}

TEST_F(Registered, OldStyleStartServerTakesNamedParametersWithTheDefaultPort) {
    // Index 16 always appends the default port=-1 after any named parameters. An empty parameter
    // yields only the default.
    EXPECT_EQ(plugin.External(16, ""), "start port=-1");
    EXPECT_EQ(plugin.External(16, "port=8081"), "start port=8081 port=-1");
    // Naming port twice fails parsing. rfind(...,0) == 0 checks that the answer starts with the
    // prefix.
    EXPECT_EQ(plugin.External(16, "port=1; port=2")
                  .rfind("ERROR: StartServer: Error parsing parameters: ", 0),
              0u);
}

TEST_F(Registered, OldStyleTextsAreMacRomanInTheHandles) {
    // Mac e-acute (0x8E) arrives as Windows-1252 0xE9 and goes back as 0x8E.
    EXPECT_EQ(plugin.External(15, "\x8E"), "E9");
    EXPECT_EQ(plugin.External(11, "caf\x8E"), "caf\x8E");
    // The 25 pairs of characters that one side lacks.
    const std::vector<std::pair<int, int>> pairs = {
        {0xAD, 0xA4}, {0xB0, 0x81}, {0xB2, 0x8A}, {0xB3, 0x8D}, {0xB6, 0xF0},
        {0xB7, 0x8E}, {0xB8, 0x8F}, {0xB9, 0x90}, {0xBA, 0x9A}, {0xBD, 0x9D},
        {0xC3, 0x9E}, {0xC5, 0xA6}, {0xC6, 0xAD}, {0xD7, 0xB2}, {0xDA, 0xB3},
        {0xDE, 0xB9}, {0xDF, 0xBC}, {0xF0, 0xBD}, {0xF5, 0xBE}, {0xF9, 0xD0},
        {0xFA, 0xD7}, {0xFB, 0xDD}, {0xFD, 0xDE}, {0xFE, 0xFD}, {0xFF, 0xFE}};
    // The HEX line makes the answer list each byte as the worker got it, so expected is built from
    // the second value of each pair.
    std::string mac = "HEX\r", expected;
    char hex[3];
    for (const auto& [m, w] : pairs) {
        mac += static_cast<char>(m);
        std::snprintf(hex, sizeof hex, "%02X", w);
        expected += hex;
    }
    EXPECT_EQ(plugin.External(0, mac), expected);
    // Every high byte: distinct on arrival, and unchanged there and back.
    std::string all;
    for (int b = 0x80; b <= 0xFF; ++b)
        all += static_cast<char>(b);
    // The 128 high bytes must arrive as 128 distinct two-digit codes, so the mapping is
    // one-to-one. The plain call via index 0 then must return them unchanged.
    const std::string arrived = plugin.External(0, "HEX\r" + all);
    std::set<std::string> distinct;
    for (size_t i = 0; i < arrived.size(); i += 2)
        distinct.insert(arrived.substr(i, 2));
    EXPECT_EQ(distinct.size(), 128u);
    EXPECT_EQ(plugin.External(0, all), all);
    for (const auto& [m, w] :
         std::vector<std::pair<int, int>>{{0x80, 0xC4}, {0xA5, 0x95}, {0xCA, 0xA0}, {0xDB, 0x80}}) {
        std::snprintf(hex, sizeof hex, "%02X", w);
        EXPECT_EQ(plugin.External(0, std::string("HEX\r") + static_cast<char>(m)), hex);
    }
}

TEST(OldStyle, DisableCharConvPassesBytesUnchanged) {
    Sandbox box;
    // With DisableCharConv=1 the bytes pass unchanged in both directions.
    box.SetPrefs("DisableCharConv=1\n");
    Plugin plugin(ProbePlugin());
    ASSERT_EQ(plugin.Init(), 50);
    EXPECT_EQ(plugin.External(15, "\x8E\xB0"), "8EB0");
    EXPECT_EQ(plugin.External(11, "\xE9"), "\xE9");
    plugin.Shutdown();
}

TEST_F(Registered, OldStyleHandleLimits) {
    const std::string longLine(70000, 'a');
    // A single 70000-byte line comes back cut to 63998 bytes.
    EXPECT_EQ(plugin.External(0, longLine).size(), 63998u);
    // With a second line, the cut first line keeps its \r and the second line is dropped: 63999
    // bytes. The 63997-byte line plus \r (63998) also loses "second".
    EXPECT_EQ(plugin.External(0, longLine + "\rsecond"), std::string(63998, 'a') + "\r");
    const std::string exact(63997, 'b');
    EXPECT_EQ(plugin.External(0, exact + "\rsecond"), exact + "\r");
    EXPECT_EQ(plugin.External(0, "x\r\ry"), "x\r\ry");
    // A \n after \r and the NUL byte are both removed: "x\r\ny\0z" becomes "x\ryz".
    EXPECT_EQ(plugin.External(0, std::string("x\r\ny\0z", 7)), "x\ryz");
    EXPECT_EQ(plugin.External(0, ""), "");
}

TEST_F(Registered, OldStyleMemoryErrorWhenTheResultHandleCannotGrow) {
    // Makes one resize of a handle fail, which index 11 reports as a memory error.
    fmxhost::FailHandleResizes(1);
    EXPECT_EQ(plugin.External(11, "value"), "ERROR: DoExternal: Memory Error.");
}

// ---- Version --------------------------------------------------------------------

TEST(Version, ModesByNameInAnyCaseWithBlanksAround) {
    Sandbox box;
    Plugin plugin;
    ASSERT_EQ(plugin.Init(), 50);
    // The file modes include this path in their answers.
    const std::string path = box.DebugLogFile().string();
    // Cases run in order, and each depends on the mode the one before left. "DEBUG OFF" after FILE
    // names the file, while OFF after ALERT does not. Two blanks inside "auto  update" do not
    // match, and about and Configure answer like an unknown mode.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{}, "Corvesta v.1.0.0"},
        {{""}, "Corvesta v.1.0.0"},
        {{"what"}, "Corvesta v.1.0.0"},
        {{"  auto update "}, "1.0000"},
        {{"AutoUpdate"}, "1.0000"},
        {{"auto  update"}, "Corvesta v.1.0.0"},
        {{"debug off"}, "Debug mode is now OFF."},
        {{"Debug Alert"}, "Debug mode is now set to ALERT."},
        {{"debug off"}, "Debug mode is now OFF."},
        {{" debug on "}, "Debug mode is now set to FILE; Location=" + path},
        {{"DEBUG OFF"}, "Debug mode is now OFF; File Location=" + path},
        {{"debug both"}, "Debug mode is now set to BOTH; File Location=" + path},
        {{"debug off", "ignored"}, "Debug mode is now OFF; File Location=" + path},
        {{"debug file"}, "Debug mode is now set to FILE; Location=" + path},
        {{"debug off"}, "Debug mode is now OFF; File Location=" + path},
        {{"about"}, "Corvesta v.1.0.0"},
        {{" Configure"}, "Corvesta v.1.0.0"},
    };
    for (const auto& [parameters, answer] : cases)
        EXPECT_EQ(Call("Cvst_Version", parameters).text, answer)
            << (parameters.empty() ? "" : parameters[0]);
    // The modes that open the dialog save the preferences.
    EXPECT_NE(PrefsText(box).find("Port=8080\n"), std::string::npos);
    plugin.Shutdown();
}

TEST(Version, DebugFileModeWritesTheSwitchLinesAndNoMore) {
    Sandbox box;
    Plugin plugin;
    ASSERT_EQ(plugin.Init(), 50);
    // The log gets the lines written while FILE mode was on, and nothing after OFF.
    Call("Cvst_Version", {"debug on"});
    Call("Cvst_Version", {"debug off"});
    Call("Cvst_Version", {""}); // after the switch: nothing more is written
    plugin.Shutdown();
    const std::string log = ReadFile(box.DebugLogFile());
    for (const char* line : {"*** Corvesta v.1.0.0", "*** Mac OS X", "File DateTime Stamp: ",
                             "Ending DoVersion Function; Result: Debug mode is now set to FILE",
                             "File DateTiem Stamp: ", "Turning Debug Mode OFF"})
        EXPECT_NE(log.find(line), std::string::npos) << line;
    // The switch message comes before the log exists, and the OFF result comes after the log is
    // closed; neither may appear.
    EXPECT_EQ(log.find("Setting Debug Mode to FILE"), std::string::npos)
        << "logged before the switch";
    EXPECT_EQ(log.find("Debug mode is now OFF"), std::string::npos) << "logged after the switch";
    EXPECT_EQ(log.find("Result: Corvesta v.1.0.0"), std::string::npos);
}

TEST(Version, DebugModeIsNotSavedAndNextLoadTakesTheStoredOne) {
    Sandbox box;
    {
        Plugin plugin;
        ASSERT_EQ(plugin.Init(), 50);
        Call("Cvst_Version", {"debug file"});
        plugin.Shutdown();
    }
    // The mode set by Version is not saved, so the second load, with no stored DebugMode, writes
    // no log.
    EXPECT_EQ(PrefsText(box).find("DebugMode"), std::string::npos);
    std::filesystem::remove(box.DebugLogFile());
    Plugin plugin;
    ASSERT_EQ(plugin.Init(), 50);
    plugin.Shutdown();
    EXPECT_FALSE(std::filesystem::exists(box.DebugLogFile()));
}

TEST(DebugLog, RealmPasswordsNeverReachTheLog) {
    Sandbox box;
    box.SetPrefs("DebugMode=\"FILE\"\n");
    Plugin plugin;
    ASSERT_EQ(plugin.Init(), 50);
    // The password is sent once as a new-style parameter and once through old-style index 0. The
    // log must name the function but never hold the password.
    const std::string xml = "<Corvesta><Realm Name=\"r\" Password=\"s3cret-pw\"/></Corvesta>";
    Call("Cvst_DefineRealmXML", {xml});
    plugin.External(0, xml);
    plugin.Shutdown();
    const std::string log = ReadFile(box.DebugLogFile());
    EXPECT_NE(log.find("DoDefineRealmXML"), std::string::npos);
    EXPECT_EQ(log.find("s3cret-pw"), std::string::npos);
}

// The crash guard's per-thread frame uses initial-exec TLS, so the plug-in's
// whole TLS block must fit in the little static TLS that the loader keeps for
// modules loaded later; a large thread_local (a Mersenne Twister is 5000
// bytes) makes dlopen fail with "cannot allocate memory in static TLS block".
uint64_t TlsSize(const std::string& path) {
    // Reads a 64-bit ELF header. An unreadable header gives ~0 so the size check fails; a file
    // with no PT_TLS segment gives 0.
    std::ifstream in(path, std::ios::binary);
    Elf64_Ehdr header{};
    if (!in.read(reinterpret_cast<char*>(&header), sizeof header)) return ~0ull;
    for (uint16_t i = 0; i < header.e_phnum; ++i) {
        Elf64_Phdr segment{};
        // Program headers start at e_phoff and are e_phentsize bytes apart.
        in.seekg(static_cast<std::streamoff>(header.e_phoff + uint64_t(i) * header.e_phentsize));
        if (!in.read(reinterpret_cast<char*>(&segment), sizeof segment)) break;
        if (segment.p_type == PT_TLS) return segment.p_memsz;
    }
    return 0;
}

TEST(Load, ThePluginsThreadLocalDataFitsTheStaticBlock) {
    // Both builds must keep their TLS segment at or under 512 bytes.
    for (const std::string& path : {ProductionPlugin(), ProbePlugin()})
        EXPECT_LE(TlsSize(path), 512u) << path;
}

// The names of the functions a shared object takes from other objects.
std::set<std::string> ImportedNames(const std::string& path) {
    const std::string file = ReadFile(path);
    // at copies a fixed-size record from the file only when the whole record lies inside it, so a
    // truncated file ends the scan instead of reading past the end.
    auto at = [&](uint64_t offset, auto& out) {
        if (offset + sizeof out > file.size()) return false;
        std::memcpy(&out, file.data() + offset, sizeof out);
        return true;
    };
    std::set<std::string> names;
    Elf64_Ehdr header{};
    if (!at(0, header)) return names;
    for (uint16_t i = 0; i < header.e_shnum; ++i) {
        Elf64_Shdr symbols{}, strings{};
        if (!at(header.e_shoff + uint64_t(i) * header.e_shentsize, symbols)) break;
        // Only dynamic symbol tables are read. sh_link gives the section holding their names, and
        // entsize 0 would divide by zero.
        if (symbols.sh_type != SHT_DYNSYM || symbols.sh_entsize == 0) continue;
        if (!at(header.e_shoff + uint64_t(symbols.sh_link) * header.e_shentsize, strings)) break;
        for (uint64_t k = 0; k < symbols.sh_size / symbols.sh_entsize; ++k) {
            Elf64_Sym symbol{};
            if (!at(symbols.sh_offset + k * symbols.sh_entsize, symbol)) break;
            // An undefined symbol with a name is one the object imports.
            if (symbol.st_shndx == SHN_UNDEF && symbol.st_name != 0)
                names.insert(file.c_str() + strings.sh_offset + symbol.st_name);
        }
    }
    return names;
}

// A thread-local object with a destructor is registered for its thread's
// exit, and while one is pending the loader never unmaps the file: the next
// load would find this one's statics. A thread key's destructor runs at its
// thread's end too, which may come while the file is being unmapped.
TEST(Load, NothingOfTheFileWaitsForOrRunsAtAThreadsExit) {
    for (const std::string& path :
         {ProductionPlugin(), ProbePlugin(), std::string(CORVESTA_BINARY_DIR "/CorvestaFM5.fmx")}) {
        const std::set<std::string> imported = ImportedNames(path);
        // A sanity check on the reader: memcpy must be imported and FMExternCallProc must not,
        // otherwise the table was not really read.
        EXPECT_TRUE(imported.count("FMExternCallProc") == 0 && imported.count("memcpy") == 1)
            << path << ": its imports were not read";
        EXPECT_EQ(imported.count("__cxa_thread_atexit"), 0u) << path;
        EXPECT_EQ(imported.count("__cxa_thread_atexit_impl"), 0u) << path;
        EXPECT_EQ(imported.count("pthread_key_create"), 0u) << path;
    }
}

// A file the crash guard keeps mapped (a handler was put over its own) finds
// the statics of its last load when it is loaded again; a script queued then
// and never started is gone all the same.
void ForeignFaultHandler(int) {}

TEST(Unload, AFileKeptMappedStartsItsNextLoadWithNoScriptQueued) {
    Sandbox box;
    testenv::TempDir dir;
    // A copy under its own name, so its mapping can be found in /proc/self/maps.
    const std::string copy = (dir.path() / "kept.fmx").string();
    std::filesystem::copy_file(ProbePlugin(), copy);
    struct sigaction before {};
    // Saves the current SIGSEGV action so it can be restored after the test.
    sigaction(SIGSEGV, nullptr, &before);
    {
        Plugin plugin(copy);
        ASSERT_EQ(plugin.Init(), 50);
        EXPECT_EQ(plugin.External(1, "queue:a"), "queued");
        struct sigaction foreign {};
        foreign.sa_handler = ForeignFaultHandler;
        // Installed after Init, so at Shutdown the plug-in finds a foreign handler over its own
        // and keeps the file mapped.
        sigaction(SIGSEGV, &foreign, nullptr);
        plugin.Shutdown();
    }
    sigaction(SIGSEGV, &before, nullptr);
    ASSERT_NE(ReadFile("/proc/self/maps").find(copy), std::string::npos) << "kept mapped";
    Plugin plugin(copy);
    ASSERT_EQ(plugin.Init(), 50);
    int starts = 0;
    fmxhost::SetScriptStarter([&](const std::u16string&, const std::u16string&, uint8_t) {
        ++starts;
        return int16_t{0};
    });
    // Idle(0) would start a queued script; zero starts show that "a", queued during the first
    // load, is gone.
    plugin.Idle(0);
    EXPECT_EQ(starts, 0);
    plugin.Shutdown();
}

TEST(Unload, NothingOfThePluginStaysMapped) {
    Sandbox box;
    {
        Plugin plugin;
        ASSERT_EQ(plugin.Init(), 50);
        plugin.Shutdown();
    }
    // Once the Plugin object has ended, the production file no longer appears in the process's
    // mappings.
    EXPECT_EQ(ReadFile("/proc/self/maps").find("CorvestaFM7.fmx"), std::string::npos);
}

} // namespace
