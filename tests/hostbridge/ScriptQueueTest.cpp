// The script queue and the script start and check of the current host
// interface, called directly against libfmhost's call block.
#include "core/Plugin_common.h"
#include "core/Plugin_debug.h"
#include "hostbridge/Plugin_globals.h"
#include "platform/fmx/HostSide.h"
#include "platform/loop/EventLoop.h"
#include "platform/os/Clock.h"
#include "platform/os/MessageSink.h"
#include "plugin/Plugin_scripts.h"
#include "plugin/Plugin_server.h"

#include <algorithm>
#include <future>
#include <gtest/gtest.h>
#include <thread>
#include <tuple>

namespace {

// Converts each UTF-16 unit to one char by plain truncation; the file, script and expression texts
// recorded here are ASCII, so nothing is lost.
std::string Narrow(const std::u16string& units) {
    return std::string(units.begin(), units.end());
}

// Each test gets a fresh host call block, an empty script queue, a script starter that records
// "file/script" and answers `answer`, and the queue's log lines kept in `log` instead of a file.
class ScriptQueue : public ::testing::Test {
protected:
    // The host is reset before its call block is taken, so FMPCallBlock points at the fresh block,
    // and the queue is emptied so no item of an earlier test can start here.
    void SetUp() override {
        fmxhost::ResetHost();
        FMPCallBlock = fmxhost::CallBlock();
        ResetFMPScripts();
        // Every start must come with control 3; a test changes `answer` to make the following
        // starts fail (negative values) or succeed (0).
        fmxhost::SetScriptStarter(
            [this](const std::u16string& file, const std::u16string& script, uint8_t control) {
                EXPECT_EQ(control, 3);
                starts.push_back(Narrow(file) + "/" + Narrow(script));
                return answer;
            });
        // The queue's log lines, in memory.
        DebugLogMode = 1;
        os::SetMessageSink([this](const std::string& line) { log.push_back(line); });
    }
    // Undoes SetUp in reverse: the queue is emptied while the host and sink still exist, and
    // FMPCallBlock is cleared last so nothing keeps using the reset block.
    void TearDown() override {
        ResetFMPScripts();
        DebugLogMode = 0;
        os::SetMessageSink({});
        fmxhost::ResetHost();
        FMPCallBlock = nullptr;
    }
    // Counts exact matches, so a test can check both that a line was written and how many times.
    size_t Logged(const std::string& line) const {
        return static_cast<size_t>(std::count(log.begin(), log.end(), line));
    }

    std::vector<std::string> starts;
    std::vector<std::string> log;
    int16_t answer = 0;
};

// Unnamed items start before named ones whatever their arrival order. Six steps are more than the
// four items, and the exact list shows that the spare steps start nothing twice.
TEST_F(ScriptQueue, UnnamedFirstThenNamedEachInArrivalOrder) {
    EXPECT_EQ(FMPScripts.AddScript("r1", "db", "named1", ""), "");
    EXPECT_EQ(FMPScripts.AddScript("", "db", "unnamed1", "p"), "");
    EXPECT_EQ(FMPScripts.AddScript("r2", "db", "named2", ""), "");
    EXPECT_EQ(FMPScripts.AddScript("", "db", "unnamed2", ""), "");
    for (int i = 0; i < 6; ++i)
        ProcessFMPScripts(true);
    EXPECT_EQ(starts,
              (std::vector<std::string>{"db/unnamed1", "db/unnamed2", "db/named1", "db/named2"}));
    EXPECT_EQ(Logged("ProcessFMPScripts: Called script \"named2\" in db \"db\"."), 1u);
    // An emptied unnamed queue takes new items again.
    EXPECT_EQ(FMPScripts.AddScript("", "db", "unnamed3", ""), "");
    ProcessFMPScripts(true);
    EXPECT_EQ(starts.back(), "db/unnamed3");
    EXPECT_EQ(CurrentFMPScript(), nullptr);
}

// Names are compared without case only against items still waiting; the item that has become
// current no longer blocks its name.
TEST_F(ScriptQueue, NamesCollideWithoutRegardToCaseWhileWaiting) {
    EXPECT_EQ(FMPScripts.AddScript("Photos", "db", "s", ""), "");
    EXPECT_EQ(FMPScripts.AddScript("PHOTOS", "db", "s", ""), "PHOTOS is already being used.");
    EXPECT_EQ(FMPScripts.AddScript("ph\xD6tos", "db", "s", ""),
              ""); // Windows-1252 upper-casing: not a collision
    // This collides with the third name, not the first: Windows-1252 upper-casing maps 0xF6 to
    // 0xD6, so "PH\xF6TOS" and "ph\xD6tos" compare equal.
    EXPECT_EQ(FMPScripts.AddScript("PH\xF6TOS", "db", "s", ""), "PH\xF6TOS is already being used.");
    answer = 1;
    ProcessFMPScripts(true); // "Photos" is current now, no longer waiting
    ASSERT_NE(CurrentFMPScript(), nullptr);
    EXPECT_EQ(CurrentFMPScript()->m_strName, "Photos");
    // Accepted because "Photos" is current now, and only waiting items are compared.
    EXPECT_EQ(FMPScripts.AddScript("photos", "db", "s", ""), "");
    // Unnamed items never collide.
    EXPECT_EQ(FMPScripts.AddScript("", "db", "s", ""), "");
    EXPECT_EQ(FMPScripts.AddScript("", "db", "s", ""), "");
}

// With every start answering -3, the item stays current: after 20 steps its retry count is 20, and
// the 21st failure gives it up. Each attempt writes both failure lines, and the give-up line
// appears only once.
TEST_F(ScriptQueue, AFailingStartIsTriedTwentyOneTimesThenGivenUp) {
    answer = -3;
    EXPECT_EQ(FMPScripts.AddScript("stuck", "db", "never", ""), "");
    EXPECT_EQ(FMPScripts.AddScript("next", "db", "after", ""), "");
    for (int i = 0; i < 20; ++i)
        ProcessFMPScripts(true);
    ASSERT_NE(CurrentFMPScript(), nullptr);
    EXPECT_EQ(CurrentFMPScript()->m_iRetryCount, 20);
    ProcessFMPScripts(true); // the 21st failure
    EXPECT_EQ(CurrentFMPScript(), nullptr);
    EXPECT_EQ(starts.size(), 21u);
    EXPECT_EQ(Logged("ProcessFMPScripts: failed to call script"), 21u);
    EXPECT_EQ(Logged("DoFMPScript: FMX_StartScript returned an error: -3"), 21u);
    EXPECT_EQ(Logged("ProcessFMPScripts: failure: giving up"), 1u);
    answer = 0;
    ProcessFMPScripts(true); // the next step takes the next due item
    EXPECT_EQ(starts.back(), "db/after");
    // The given-up name is free again.
    EXPECT_EQ(FMPScripts.AddScript("stuck", "db", "never", ""), "");
}

// A step with run false ends the current item without calling the starter. A step on the now-empty
// queue then neither starts anything nor logs anything.
TEST_F(ScriptQueue, AStepWithoutRunFinishesTheItemUnstarted) {
    EXPECT_EQ(FMPScripts.AddScript("a", "db", "s", ""), "");
    ProcessFMPScripts(false);
    EXPECT_TRUE(starts.empty());
    EXPECT_EQ(CurrentFMPScript(), nullptr);
    log.clear();
    ProcessFMPScripts(true); // empty: nothing happens, nothing is logged
    EXPECT_TRUE(starts.empty());
    EXPECT_TRUE(log.empty());
}

// Every queue call made off the test's thread is refused with an answer, a null or no effect.
// Clear and ResetFMPScripts from that thread leave "kept" in place, which is why it still starts
// afterwards.
TEST_F(ScriptQueue, CallsFromAnotherThreadAreRefusedAndLeaveTheQueue) {
    EXPECT_EQ(FMPScripts.AddScript("kept", "db", "s", ""), "");
    std::thread([] {
        EXPECT_EQ(FMPScripts.AddScript("other", "db", "s", ""),
                  "AddScript: called off the host thread.");
        EXPECT_EQ(FMPScripts.AppendNamed(), nullptr);
        EXPECT_EQ(FMPScripts.GetNextDueItem(), nullptr);
        FMPScripts.Clear();
        ProcessFMPScripts(true);
        ResetFMPScripts();
    }).join();
    EXPECT_EQ(Logged("clsFMPScripts::AddScript: called off its thread; refused"), 1u);
    EXPECT_EQ(Logged("ProcessFMPScripts: called off its thread; refused"), 1u);
    EXPECT_TRUE(starts.empty());
    ProcessFMPScripts(true);
    EXPECT_EQ(starts, std::vector<std::string>{"db/s"});
    EXPECT_EQ(FMPScripts.GetNextDueItem(), nullptr) << "the refused name was never queued";
}

// Start times are date-times in days, so ±1.0 is a day away. Kind 1 runs once at its time, kind 2
// repeats every m_iInterval, and an item left at kind -1 is never returned.
TEST_F(ScriptQueue, TimedItemsRunWhenTheirTimeHasCome) {
    const double now = os::NowAsDateTime();
    clsFMPScriptItem* later = FMPScripts.AppendNamed();
    later->m_iKind = 1;
    later->m_strScript = "later";
    later->m_pStartTime = std::make_unique<double>(now + 1.0); // tomorrow
    clsFMPScriptItem* due = FMPScripts.AppendNamed();
    due->m_iKind = 1;
    due->m_strScript = "due";
    due->m_pStartTime = std::make_unique<double>(now - 1.0);
    clsFMPScriptItem* repeating = FMPScripts.AppendNamed();
    repeating->m_iKind = 2;
    repeating->m_strScript = "repeating";
    repeating->m_iInterval = 60;
    repeating->m_bRepeat = true;
    repeating->m_pStartTime = std::make_unique<double>(now - 1.0);
    FMPScripts.AppendNamed()->m_strScript = "new"; // kind -1: passed over

    EXPECT_EQ(FMPScripts.GetNextDueItem(), due);
    // A one-shot item is handed out of the queue, so the test frees it itself.
    delete due;
    // A repeating item is returned but stays queued, its start time reset.
    EXPECT_EQ(FMPScripts.GetNextDueItem(), repeating);
    EXPECT_GE(*repeating->m_pStartTime, now);
    // The repeating item's new start time is now or later and its 60-second interval has not
    // passed, so nothing is due.
    EXPECT_EQ(FMPScripts.GetNextDueItem(), nullptr); // its interval has not passed again
    ProcessFMPScripts(true);
    EXPECT_TRUE(starts.empty());
}

// The host's calculations as the host program answers them.
class ScriptExists : public ScriptQueue {
protected:
    // Records each expression and the thread that evaluated it. The database names include "
    // Padded" with a leading space, and the script names include "Export " with a trailing space,
    // so "Padded" and "Export" are both absent. Any other expression answers error 1200, and
    // failScripts makes ScriptNames answer 1203.
    void SetUp() override {
        ScriptQueue::SetUp();
        fmxhost::SetEvaluator([this](const std::u16string& expression, std::u16string& result) {
            expressions.push_back(Narrow(expression));
            threads.push_back(std::this_thread::get_id());
            if (expression == u"DatabaseNames") {
                result = u"Sales\rMain.Archive\r Padded\rQuo\"te";
                return int32_t{0};
            }
            if (expression.rfind(u"ScriptNames(", 0) == 0) {
                if (failScripts) return int32_t{1203};
                result = u"Import\rExport ";
                return int32_t{0};
            }
            return int32_t{1200};
        });
    }
    std::vector<std::string> expressions;
    std::vector<std::thread::id> threads;
    bool failScripts = false;
};

TEST_F(ScriptExists, AnswersTable) {
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        {"Sales", "Import", ""},
        {"sales.fp7", "IMPORT", ""},            // extension dropped, any case
        {"Main.Archive.fp7", "import", ""},     // only the last extension goes
        {".fp7", "Import", "Missing DB Name."}, // nothing before the only dot
        {"", "Import", "Missing DB Name."},
        {"Sales", "", "Missing Script Name."},
        {"Padded", "Import",
         "Database \"Padded\" does not exist."}, // no trimming of the host's lines
        {"Other.fp7", "Import", "Database \"Other\" does not exist."},
        {"Sales", "Export", "Script \"Export\" does not exist in Database \"Sales\"."},
        {"Sales.fp7", "Missing", "Script \"Missing\" does not exist in Database \"Sales\"."},
    };
    // Each row is database, script and expected answer; an empty answer means the script exists.
    for (const auto& [database, script, expected] : cases)
        EXPECT_EQ(DoFMPScriptExists(database, script), expected) << database << " / " << script;
    // The log keeps the database name as given, then the name with only its last extension
    // dropped: "Main.Archive.fp7" becomes "Main.Archive".
    EXPECT_EQ(
        Logged("DoFMPScriptExists: Checking for script \"import\" in db \"Main.Archive.fp7\""), 1u);
    EXPECT_EQ(Logged("DoFMPScriptExists: Adjusted DB name: Main.Archive"), 1u);
}

// The quote is escaped with a backslash inside the ScriptNames literal, and the name is found
// because "Quo\"te" is one of the host's database lines.
TEST_F(ScriptExists, ANameCannotLeaveItsTextLiteral) {
    EXPECT_EQ(DoFMPScriptExists("Quo\"te", "Import"), "");
    EXPECT_EQ(expressions.back(), "ScriptNames(\"Quo\\\"te\")");
}

// Each failing host step answers its own message, and the log line is that message followed by ":
// " and the host's error code (9, 1201, 1203).
TEST_F(ScriptExists, HostCallFailuresAreAnsweredAndLogged) {
    fmxhost::ForceCurrentEnvAnswer(9);
    EXPECT_EQ(DoFMPScriptExists("Sales", "Import"),
              "Could not get Calculation Environment for testing.");
    EXPECT_EQ(Logged("DoFMPScriptExists: Could not get Calculation Environment for testing.: 9"),
              1u);
    fmxhost::ForceCurrentEnvAnswer(0);
    fmxhost::ForceEvaluateAnswer(1201);
    EXPECT_EQ(DoFMPScriptExists("Sales", "Import"), "Could not get Database Names for comparison.");
    EXPECT_EQ(Logged("DoFMPScriptExists: Could not get Database Names for comparison.: 1201"), 1u);
    fmxhost::ForceEvaluateAnswer(0);
    failScripts = true;
    EXPECT_EQ(DoFMPScriptExists("Sales", "Import"), "Could not get Script Names for comparison.");
    EXPECT_EQ(Logged("DoFMPScriptExists: Could not get Script Names for comparison.: 1203"), 1u);
    // A failing host object call is an answer too, never an exception.
    fmxhost::FailNthCall(1, 2);
    EXPECT_FALSE(DoFMPScriptExists("Sales", "Import").empty());
}

// CarryScriptCheck is called from another thread while this thread pumps the event loop in 10 ms
// slices. Both evaluations (DatabaseNames, then ScriptNames) must have run here on the host
// thread. "Export" is missing because the host's line is "Export " with a trailing space.
TEST_F(ScriptExists, AConnectionThreadsCheckRunsOnTheHostThread) {
    evloop::EventLoop loop; // this thread is the host's
    std::unique_ptr<clsUploadServer> server(NewUploadServer());
    ASSERT_TRUE(server);
    auto answer = std::async(std::launch::async,
                             [&] { return server->CarryScriptCheck("Sales.fp7", "Export"); });
    while (answer.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        loop.process_messages(10);
    EXPECT_EQ(answer.get(), "Script \"Export\" does not exist in Database \"Sales\".");
    ASSERT_EQ(threads.size(), 2u);
    for (const std::thread::id& id : threads)
        EXPECT_EQ(id, std::this_thread::get_id());
}

} // namespace
