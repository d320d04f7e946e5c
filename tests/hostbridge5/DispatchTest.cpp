// The old-style dispatcher: which index reaches which handler, the answers of
// its own, the length rule, the memory-error fallback, the conversion both
// ways and null handles.
#include "hostbridge5/Plugin_external5.h"
#include "tests/hostbridge5/Fm5TestHost.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using fm5test::FakeHost;
using fm5test::ScopedFunctions;

constexpr const char* kInvalid = "ERROR: DoExternal: Invalid Plug-in Function";

class Dispatch : public ::testing::Test {
protected:
    void SetUp() override { fm5test::TestKnobs() = {}; }
    void TearDown() override { fm5test::TestKnobs() = {}; }

    // One call: the host's parameter bytes in, the result handle's bytes out.
    std::string External(int32_t index, const std::string& parameter) {
        FMX5_Handle parameters = host.NewHandle(parameter);
        FMX5_Handle result = host.NewHandle("stale");
        DoExternal(index, parameters, result);
        EXPECT_EQ(host.lockDepth, 0);
        return FakeHost::Bytes(result);
    }

    testenv::TempDir app;
    testenv::ScopedEnv appFolder{"CORVESTA_APP_FOLDER", app.str()};
    FakeHost host;
};

TEST_F(Dispatch, EveryIndexReachesItsHandlerOrAnswersTheInvalidText) {
    ScopedFunctions functions;
    // "x=1" names none of the file functions' parameters, so each answers its
    // own missing-parameter text; the doubles answer their names.
    const std::pair<int32_t, std::string> cases[] = {
        {-1, kInvalid},
        {0, "DefineRealmXML|x=1"},
        {1, "DeleteRealm|x=1"},
        {2, "ERROR: File-Copy: You must specify the Source File ('src' parameter)."},
        {3, "ERROR: File-CreateFolder: You must specify a name for the New Folder ('folder' "
            "parameter)."},
        {4, "ERROR: File-Delete: You must specify a File to Delete ('file' parameter)."},
        {5, "ERROR: File-Exists: You must specify a File to test ('file' parameter)."},
        {6, "ERROR: File-GetPathToDB: Database \"x=1\" does not exist."},
        {7, "C:" + testenv::ReplaceEvery(app.str(), "/", "\\") + "\\"},
        {8, "ERROR: File-Move: You must specify the Source File ('src' parameter)."},
        {9, "ERROR: File-Rename: You must specify the File to Rename ('file' parameter)."},
        {10, "ERROR: File-Size: You must specify a File to get its Size ('file' parameter)."},
        {11, "GetFieldValue|x=1"},
        {12, "Port|x=1"},
        {13, kInvalid},
        {14, "ReleaseClient|"},
        {15, "SetResultURL|x=1"},
        {16, "StartServer|x=1"},
        {17, "StopServer|"},
        {18, "Version|x=1"},
        {19, kInvalid},
        {20, kInvalid},
        {INT32_MIN, kInvalid},
    };
    for (const auto& [index, expected] : cases) {
        SCOPED_TRACE("index " + std::to_string(index));
        host.calls.clear();
        EXPECT_EQ(External(index, "x=1"), expected);
        // The parameter text is read whatever the index.
        EXPECT_EQ(host.calls.at(0), "lock");
        EXPECT_EQ(host.calls.at(1), "getSize");
    }
}

TEST_F(Dispatch, WithoutAFunctionsObjectEveryCallSaysSo) {
    for (int32_t index : {-1, 0, 7, 13, 18, 19}) {
        host.calls.clear();
        EXPECT_EQ(External(index, "8081"), "ERROR: DoExternal: Plug-in Function Class is NULL.")
            << index;
        EXPECT_EQ(host.calls.at(1), "getSize") << "the parameter text is read all the same";
    }
}

TEST_F(Dispatch, ParameterLinesReachTheHandlerAsTheHostWroteThem) {
    ScopedFunctions functions;
    EXPECT_EQ(External(12, "8081\r\r second \n\r"), "Port|8081// second ");
    // A lone "0" is an empty text.
    EXPECT_EQ(External(12, "0"), "Port|");
    EXPECT_EQ(External(12, ""), "Port|");
}

TEST_F(Dispatch, AnswersAreCutToTheHostTextLimit) {
    ScopedFunctions functions;
    EXPECT_EQ(External(12, "long"), std::string(63998, 'a'));
    EXPECT_EQ(External(12, "long2"), std::string(40000, 'b') + "\r" + std::string(23997, 'c'));
}

TEST_F(Dispatch, AnAnswerTheHostCannotHoldBecomesTheMemoryErrorText) {
    ScopedFunctions functions;
    host.resizeLimit = 1000;
    EXPECT_EQ(External(12, "long"), "ERROR: DoExternal: Memory Error.");
    // When even that cannot be held, the handle keeps what it had.
    host.resizeLimit = 10;
    EXPECT_EQ(External(12, "long"), "stale");
}

TEST_F(Dispatch, TextsAreConvertedBothWays) {
    ScopedFunctions functions;
    // The database lookup shows the name as the handler got it; the record's
    // path is plug-in text that goes back to the host converted.
    host.AddDatabase("Sal\xE4", "C:\\D\xE4.fp5", 17);
    fm5test::TestKnobs().conversionType = 0; // Mac OS Roman: host 8A is Windows E4
    EXPECT_EQ(External(6, "Sal\x8A"), "C:\\D\x8A.fp5");
    EXPECT_EQ(host.namesAsked.back(), "Sal\xE4");
    // The dispatcher's own texts take the same way (pure ASCII, so unchanged).
    host.resizeLimit = 1000;
    EXPECT_EQ(External(12, "long"), "ERROR: DoExternal: Memory Error.");
    host.resizeLimit = INT32_MAX;

    fm5test::TestKnobs().conversionType = kCharConvNone;
    EXPECT_EQ(External(6, "Sal\x8A"),
              "ERROR: File-GetPathToDB: Database \"Sal\x8A\" does not exist.");
    EXPECT_EQ(host.namesAsked.back(), "Sal\x8A");
}

TEST_F(Dispatch, NullHandlesReadAsEmptyAndTakeNothing) {
    ScopedFunctions functions;
    FMX5_Handle result = host.NewHandle("stale");
    DoExternal(12, nullptr, result);
    EXPECT_EQ(FakeHost::Bytes(result), "Port|");

    FMX5_Handle parameters = host.NewHandle("8081");
    host.calls.clear();
    DoExternal(12, parameters, nullptr);
    EXPECT_EQ(host.calls, (std::vector<std::string>{"lock", "getSize", "unlock"}));
    DoExternal(12, nullptr, nullptr);
    EXPECT_EQ(host.lockDepth, 0);
}

} // namespace
