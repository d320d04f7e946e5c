// The host text conversion and the preferences, called directly.
#include "hostbridge/Plugin_chars_fm7.h"
#include "hostbridge/Plugin_funcs.h"
#include "hostbridge/Plugin_globals.h"
#include "hostbridge/Plugin_prefs.h"
#include "platform/fmx/HostSide.h"
#include "platform/os/PrefStore.h"

#include <gtest/gtest.h>

namespace {

// The host's call block and handles, without a plug-in load.
class HandleTexts : public ::testing::Test {
protected:
    // Each test starts from a reset host whose call block is installed as the global the
    // conversion code calls through, with a fresh empty handle.
    void SetUp() override {
        fmxhost::ResetHost();
        FMPCallBlock = fmxhost::CallBlock();
        handle = fmxhost::NewHandle(0);
    }
    void TearDown() override {
        fmxhost::DisposeHandle(handle);
        FreePrefsQuietly();
    }
    // Deleting directly, unlike FreePrefs, skips the save that FreePrefs performs (see the store
    // text checked after FreePrefs below), so a test's preferences never reach the store.
    static void FreePrefsQuietly() {
        delete PluginPrefs;
        PluginPrefs = nullptr;
    }
    // The list is seeded with "stale" so a result that appended instead of replacing would show;
    // the lock count proves the read unlocks the handle it locked.
    StringList Read(const std::string& bytes) {
        fmxhost::SetHandleBytes(handle, bytes);
        StringList list{"stale"};
        HostTextToStringList(handle, list);
        EXPECT_EQ(fmxhost::HandleLockCount(handle), 0);
        return list;
    }
    FMX_Handle handle = nullptr;
};

TEST_F(HandleTexts, ReadingSplitsAtCarriageReturnsAndSkipsLineFeedsAndZeros) {
    // Each carriage return ends a line, but a trailing one adds no empty line: "0\r" gives one
    // line while "\r\r\r" gives three. Line feeds and zero bytes are dropped, and a lone "0" reads
    // as one empty line, whereas " 0" and "00" stay as written.
    const std::vector<std::pair<std::string, StringList>> cases = {
        {"", {}},
        {"0", {""}},
        {"0\r", {""}},
        {" 0", {" 0"}},
        {"00", {"00"}},
        {"0\r0", {"0", "0"}},
        {"x\r\ny", {"x", "y"}},
        {"x\n\ry", {"x", "y"}},
        {std::string("x\0y", 3), {"xy"}},
        {"x\r\ry", {"x", "", "y"}},
        {"\r\r\r", {"", "", ""}},
    };
    for (const auto& [bytes, lines] : cases)
        EXPECT_EQ(Read(bytes), lines) << bytes;
}

// Conversion needs both a preferences object and DisableCharConv off; only then does host byte 8E
// read as E9.
TEST_F(HandleTexts, ConversionIsOffUntilThePreferencesExist) {
    EXPECT_EQ(Read("\x8E"), StringList{"\x8E"});
    PluginPrefs = new clsPluginPrefs;
    EXPECT_EQ(Read("\x8E"), StringList{"\xE9"});
    PluginPrefs->DisableCharConv = true;
    EXPECT_EQ(Read("\x8E"), StringList{"\x8E"});
}

// AnsiToHostTable undoing HostToAnsiTable for all 256 bytes makes the mapping one-to-one, so both
// tables are permutations; ASCII maps to itself.
TEST_F(HandleTexts, TablesAreInversePermutations) {
    for (int b = 0; b < 256; ++b) {
        EXPECT_EQ(AnsiToHostTable[HostToAnsiTable[b]], b);
        if (b < 0x80) {
            EXPECT_EQ(HostToAnsiTable[b], b);
        }
    }
}

// The limits differ by one: a single string of 70000 bytes keeps 63997 converted bytes, while a
// list keeps 63998. An empty middle line writes back-to-back carriage returns, and an empty list
// writes no bytes.
TEST_F(HandleTexts, WritingKeepsToTheLimits) {
    PluginPrefs = new clsPluginPrefs;
    ASSERT_TRUE(StringToHostText(handle, std::string(70000, '\xE9')));
    EXPECT_EQ(fmxhost::HandleBytes(handle), std::string(63997, '\x8E'));
    ASSERT_TRUE(StringListToHostText(handle, {std::string(70000, 'a')}));
    EXPECT_EQ(fmxhost::HandleBytes(handle).size(), 63998u);
    ASSERT_TRUE(StringListToHostText(handle, {"x", "", "y"}));
    EXPECT_EQ(fmxhost::HandleBytes(handle), "x\r\ry");
    ASSERT_TRUE(StringListToHostText(handle, {}));
    EXPECT_EQ(fmxhost::HandleBytes(handle), "");
    EXPECT_EQ(fmxhost::HandleLockCount(handle), 0);
}

TEST_F(HandleTexts, AFailedResizeLeavesTheHandleAlone) {
    fmxhost::SetHandleBytes(handle, "old");
    // The next two resizes fail, one for each write, so both writes report false and "old"
    // survives both.
    fmxhost::FailHandleResizes(2);
    EXPECT_FALSE(StringToHostText(handle, "new"));
    EXPECT_FALSE(StringListToHostText(handle, {"new"}));
    EXPECT_EQ(fmxhost::HandleBytes(handle), "old");
}

class HostTexts : public ::testing::Test {
protected:
    void SetUp() override { fmxhost::ResetHost(); }
    StringList Split(const std::string& bytes) {
        fmx::Text text;
        text.AssignWithLength(bytes);
        StringList list{"stale"};
        EXPECT_TRUE(TextToStringList(text, list));
        return list;
    }
};

// Unlike the handle reader, this split keeps line feeds inside a line; a trailing carriage return
// adds no empty line.
TEST_F(HostTexts, SplitAtCarriageReturnsOnly) {
    EXPECT_EQ(Split(""), StringList{});
    EXPECT_EQ(Split("x\r"), StringList{"x"});
    EXPECT_EQ(Split("\r"), StringList{""});
    EXPECT_EQ(Split("x\ny"), StringList{"x\ny"});
    EXPECT_EQ(Split("short\ra much longer line\rx"),
              (StringList{"short", "a much longer line", "x"}));
}

TEST_F(HostTexts, AFailedLineAllocationFailsTheWholeSplit) {
    // The second line needs a larger buffer, which cannot be had: no line may
    // silently go missing (it could be a deny rule).
    fmx::Text text;
    text.Assign("a\rlonger line\rb");
    StringList list;
    // Lines after the failed one are not read, so only "a" is kept. The knob is cleared afterwards
    // so later tests allocate normally.
    FailTextLineAllocation(2);
    EXPECT_FALSE(TextToStringList(text, list));
    EXPECT_EQ(list, StringList{"a"});
    FailTextLineAllocation(0);
}

// Joining appends to the existing text with no separator before the first new line, so "\x80"
// lands directly after "y". An empty list adds nothing, and the byte 80 is not converted.
TEST_F(HostTexts, JoinAppendsToWhatTheTextHolds) {
    fmx::Text text;
    StringListToText({"x", "y"}, text);
    EXPECT_EQ(text.ToBytes(), "x\ry");
    StringListToText({}, text);
    EXPECT_EQ(text.ToBytes(), "x\ry");
    StringListToText({"\x80"}, text);
    EXPECT_EQ(text.ToBytes(), "x\ry\x80");
}

// A callback called as the host calls it, with text parameters.
std::string CallDirect(FMX_ExternalFunction callback, int16_t id,
                       const std::vector<std::string>& parameters) {
    // Each parameter becomes text data in the file locale. The callback must return 0 even when it
    // fails, because its error is carried in the result text.
    fmx::DataVect parms;
    for (const std::string& p : parameters) {
        fmx::Text text;
        text.AssignWithLength(p);
        fmx::Data data;
        data.SetAsText(text, fmx::Locale(kFMX_LocaleFile));
        parms.PushBack(data);
    }
    fmx::ExprEnv env;
    fmx::Data result;
    EXPECT_EQ(callback(id, env.get(), parms.get(), result.get()), 0);
    return result.GetAsText().ToBytes();
}

// DefineRealmXML fails on a line allocation, the others on their parameter buffer. Version keeps
// answering: the long name unless "auto update" is its first parameter, which gives the short
// number.
TEST_F(HostTexts, CallbacksThatCannotAllocateTheirParametersSaySo) {
    FailTextLineAllocation(1);
    EXPECT_EQ(CallDirect(PluginFunctionCallback, 0, {"<Corvesta>\r<Realm/>"}),
              "ERROR: DefineRealmXML: Could not allocate memory for parameters.");
    for (const auto& [id, name] : std::vector<std::pair<int16_t, std::string>>{
             {1, "DeleteRealm"}, {2, "GetFieldValue"}, {4, "SetResultURL"}, {5, "StartServer"}}) {
        FailNextParameterBuffer();
        EXPECT_EQ(CallDirect(PluginFunctionCallback, id, {"x"}),
                  "ERROR: " + name + ": Could not allocate memory for parameters.");
    }
    // Version goes on without its parameters: the mode is lost, not the call.
    FailNextParameterBuffer();
    EXPECT_EQ(CallDirect(VersionCallback, 100, {"auto update"}), "Corvesta v.1.0.0");
    EXPECT_EQ(CallDirect(VersionCallback, 100, {"", "x", "auto update"}), "Corvesta v.1.0.0");
    EXPECT_EQ(CallDirect(VersionCallback, 100, {"auto update", "x"}), "1.0000");
}

// Port 0 is kept as stored, AutoStartServer=5 reads as true, and the missing MaxConn takes 25.
// FreePrefs writes all six values back in a fixed order, with the flag saved as 1.
TEST(PluginPrefs, LoadsOnceAndSavesTheSixValues) {
    auto store = std::make_shared<os::MemoryPrefStore>();
    store->SetText("[SOFTWARE\\Mxr!\\Corvesta]\nPort=0\nTimeout=30\nAutoStartServer=5\n");
    os::SetCurrentUserPrefStore(store);
    ASSERT_TRUE(LoadPrefs());
    EXPECT_EQ(PluginPrefs->Port, 0); // taken as stored
    EXPECT_EQ(PluginPrefs->Timeout, 30);
    EXPECT_TRUE(PluginPrefs->AutoStartServer);
    EXPECT_EQ(PluginPrefs->MaxConn, 25);
    store->SetText("");
    EXPECT_TRUE(LoadPrefs()); // exists: not read again
    EXPECT_EQ(PluginPrefs->Port, 0);
    FreePrefs();
    EXPECT_EQ(PluginPrefs, nullptr);
    EXPECT_EQ(store->Text(),
              "[SOFTWARE\\Mxr!\\Corvesta]\nDisableCharConv=0\nUseOldFunctions=0\nPort=0\n"
              "MaxConn=25\nTimeout=30\nAutoStartServer=1\n");
    os::SetCurrentUserPrefStore(nullptr);
}

// After a failed allocation no object exists, so FreePrefs has nothing to save and the store is
// never written.
TEST(PluginPrefs, FailedAllocationLeavesNoPreferences) {
    auto store = std::make_shared<os::MemoryPrefStore>();
    os::SetCurrentUserPrefStore(store);
    FailNextPrefsAllocation();
    EXPECT_FALSE(LoadPrefs());
    EXPECT_EQ(PluginPrefs, nullptr);
    FreePrefs(); // nothing to save
    EXPECT_EQ(store->SaveCount(), 0);
    os::SetCurrentUserPrefStore(nullptr);
}

} // namespace
