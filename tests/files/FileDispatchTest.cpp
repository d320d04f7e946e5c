// Registration of the File_* functions, the registered callback and the
// old-style indexes.
#include "core/Plugin_debug.h"
#include "hostbridge/Plugin_filefunc_fm7.h"
#include "tests/files/HostDriveD.h"

#include <algorithm>

using namespace filestest;

namespace {

// Widens each char to one code unit without decoding, and Narrow below truncates each unit back to
// a char. ASCII names and paths such as "D:\\a.txt" therefore come back unchanged.
std::u16string U16(const std::string& s) {
    return std::u16string(s.begin(), s.end());
}
std::string Narrow(const std::u16string& s) {
    std::string out;
    for (char16_t c : s)
        out += static_cast<char>(c);
    return out;
}

// The debug lines kept in memory that contain `text`, in order.
std::vector<std::string> LogLines(const std::string& text) {
    // Each matching line is cut to start at the first occurrence of `text`, so whatever comes
    // before it is dropped. Tests can then compare whole strings such as "RegisterFileFuncs:
    // Adding File_Copy Function".
    std::vector<std::string> out;
    for (const std::string& line : DebugLogEntries())
        if (line.find(text) != std::string::npos) out.push_back(line.substr(line.find(text)));
    return out;
}

class FileDispatch : public HostDriveD {
protected:
    // Mask 2047 is 0x7FF, eleven low bits, one per function in id order 200 to 210. The tests
    // below use 0x004 for Delete, 0x008 for Exists, 0x010 for Export, 0x080 for Import and 0x400
    // for Size.
    void SetUp() override {
        HostDriveD::SetUp();
        SetFileFuncMask(2047);
    }
    void TearDown() override {
        // Unregisters before clearing the mask and before the base teardown, so the next test
        // starts with no registrations and nothing enabled.
        UnregisterFileFuncs();
        SetFileFuncMask(0);
        HostDriveD::TearDown();
    }
    // Calls a registered function as a calculation does.
    static std::string Call(const std::string& name, const std::vector<std::string>& parms,
                            int32_t* locale = nullptr) {
        // A missing registration comes back as the text "<not registered>" rather than a hard
        // failure, so it shows up in the string the test compares.
        const auto reg = fmxhost::FindRegistration(U16(name));
        if (!reg) return "<not registered>";
        std::vector<std::u16string> in;
        for (const std::string& p : parms)
            in.push_back(U16(p));
        std::u16string out;
        // Status 0 is expected even for error answers, because the functions report errors inside
        // the result text. `locale`, when given, receives the locale the answer was set in.
        EXPECT_EQ(fmxhost::CallRegistered(*reg, in, out, locale), 0);
        return Narrow(out);
    }
    // An old-style call with the first index 2.
    static std::pair<bool, StringList> OldStyle(uint32_t index, StringList parms) {
        // The result is seeded with "untouched" so a test can tell whether the dispatcher wrote
        // anything when it declines an index.
        StringList result = {"untouched"};
        const bool handled = DoOldStyleFileFunc(2, index, parms, result);
        return {handled, result};
    }
};

// One expected registration. Export alone has max -1 in the table below.
struct Row {
    int16_t id;
    const char* name;
    const char* prototype;
    int16_t min, max;
};

} // namespace

TEST_F(FileDispatch, RegistersElevenFunctionsInIdOrder) {
    // Ids run 200 to 210 in name order, and every row shares one plugin id, the flags 0xFF01 and
    // the same callback. That leaves the function id as the only thing the callback can dispatch
    // on.
    const Row expected[] = {
        {200, "Cvst_File_Copy", "Cvst_File_Copy( src ; dest )", 2, 2},
        {201, "Cvst_File_CreateFolder", "Cvst_File_CreateFolder( folder )", 1, 1},
        {202, "Cvst_File_Delete", "Cvst_File_Delete( file )", 1, 1},
        {203, "Cvst_File_Exists", "Cvst_File_Exists( file )", 1, 1},
        {204, "Cvst_File_Export", "Cvst_File_Export( container ; path ; filename )", 3, -1},
        {205, "Cvst_File_GetPathToDB", "Cvst_File_GetPathToDB", 0, 0},
        {206, "Cvst_File_GetPathToFM", "Cvst_File_GetPathToFM", 0, 0},
        {207, "Cvst_File_Import", "Cvst_File_Import( file )", 1, 1},
        {208, "Cvst_File_Move", "Cvst_File_Move( src ; dest )", 2, 2},
        {209, "Cvst_File_Rename", "Cvst_File_Rename( file ; newname )", 2, 2},
        {210, "Cvst_File_Size", "Cvst_File_Size( file )", 1, 1},
    };
    EXPECT_EQ(RegisterFileFuncs(), 0);
    const auto regs = fmxhost::Registrations();
    ASSERT_EQ(regs.size(), std::size(expected));
    for (size_t i = 0; i < regs.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(regs[i].pluginId, "Mxru");
        EXPECT_EQ(regs[i].functionId, expected[i].id);
        EXPECT_EQ(Narrow(regs[i].name), expected[i].name);
        EXPECT_EQ(Narrow(regs[i].prototype), expected[i].prototype);
        EXPECT_EQ(regs[i].minParms, expected[i].min);
        EXPECT_EQ(regs[i].maxParms, expected[i].max);
        EXPECT_EQ(regs[i].flags, 0xFF01u);
        EXPECT_EQ(regs[i].callback, &FileFuncCallback);
    }
    // The log is kept in memory across tests, so this run's eleven "Adding" lines are found
    // counting back from the end rather than from the front.
    const auto adding = LogLines("RegisterFileFuncs: Adding ");
    ASSERT_GE(adding.size(), 11u);
    EXPECT_EQ(adding[adding.size() - 11], "RegisterFileFuncs: Adding File_Copy Function");
    EXPECT_EQ(adding.back(), "RegisterFileFuncs: Adding File_Size Function");

    // Recording starts only here, so the recorded calls are those of the unregistration. The front
    // and back entries show it runs in id order, 200 first and 210 last.
    fmxhost::SetCallRecording(true);
    UnregisterFileFuncs();
    EXPECT_TRUE(fmxhost::Registrations().empty());
    std::vector<std::string> unregistered;
    for (const auto& c : fmxhost::Calls())
        if (c.call == "FM_ExprEnv_UnRegisterExternalFunction") unregistered.push_back(c.detail);
    ASSERT_EQ(unregistered.size(), 11u);
    EXPECT_EQ(unregistered.front(), "Mxru 200");
    EXPECT_EQ(unregistered.back(), "Mxru 210");
}

TEST_F(FileDispatch, ARefusalStopsTheRestWhichAreOnlyLogged) {
    // Id 202 is refused with code 7. Only 200 and 201 end up registered and the code is returned,
    // yet the "Adding" log line still appears for every function through File_Size.
    fmxhost::RefuseRegistration(202, 7);
    EXPECT_EQ(RegisterFileFuncs(), 7);
    const auto regs = fmxhost::Registrations();
    ASSERT_EQ(regs.size(), 2u);
    EXPECT_EQ(regs[1].functionId, 201);
    const auto adding = LogLines("RegisterFileFuncs: Adding ");
    ASSERT_GE(adding.size(), 11u);
    EXPECT_EQ(adding.back(), "RegisterFileFuncs: Adding File_Size Function");
}

TEST_F(FileDispatch, MaskZeroOffersNothing) {
    SetFileFuncMask(0);
    EXPECT_EQ(RegisterFileFuncs(), 0);
    EXPECT_TRUE(fmxhost::Registrations().empty());
    // With mask 0, every old-style index from 0 to 19 is declined even with a valid parameter, and
    // the result keeps its seed.
    for (uint32_t index = 0; index < 20; ++index) {
        const auto [handled, result] = OldStyle(index, {"file=D:\\a.txt"});
        EXPECT_FALSE(handled) << index;
        EXPECT_EQ(result, StringList{"untouched"});
    }
    // Registered while enabled, served only while enabled.
    SetFileFuncMask(2047);
    ASSERT_EQ(RegisterFileFuncs(), 0);
    // Clearing bit 0x008 after registering leaves Exists registered, but the callback now answers
    // it as unknown. Size (0x400) is still served and returns 5, the length of "hello" in a.txt.
    SetFileFuncMask(2047 & ~0x008u);
    EXPECT_EQ(Call("Cvst_File_Exists", {"D:\\a.txt"}),
              "ERROR: FileFuncCallback: Unknown File Function.");
    EXPECT_EQ(Call("Cvst_File_Size", {"D:\\a.txt"}), "5");
}

TEST_F(FileDispatch, UnknownIdAnswersInTheResult) {
    fmx::DataVect parms;
    fmx::Data result;
    // Id 211 is one past the last registered id. The callback still returns 0 and puts the error
    // in the result, here with no environment passed.
    EXPECT_EQ(FileFuncCallback(211, nullptr, parms.get(), result.get()), 0);
    EXPECT_EQ(result.GetAsText().ToBytes(), "ERROR: FileFuncCallback: Unknown File Function.");
}

TEST_F(FileDispatch, OldStyleIndexesFollowTheFixedOrder) {
    // Each call without parameters: the answer names the function reached.
    const std::vector<std::pair<uint32_t, std::string>> all = {
        {2, "ERROR: File_Copy: You must specify the Source File ('src' parameter)."},
        {3, "ERROR: File_CreateFolder: You must specify a name for the New Folder ('folder' "
            "parameter)."},
        {4, "ERROR: File_Delete: You must specify a File to Delete ('file' parameter)."},
        {5, "ERROR: File_Exists: You must specify a File to test ('file' parameter)."},
        {6, "ERROR: File_GetPathToDB: Path is invalid."},
        {8, "ERROR: File_Move: You must specify the Source File ('src' parameter)."},
        {9, "ERROR: File_Rename: You must specify the File to Rename ('file' parameter)."},
        {10, "ERROR: File_Size: You must specify a File to get its Size ('file' parameter)."},
    };
    for (const auto& [index, answer] : all) {
        const auto [handled, result] = OldStyle(index, {});
        EXPECT_TRUE(handled) << index;
        EXPECT_EQ(result, StringList{answer}) << index;
    }
    fs::create_directories(Path("app"));
    testenv::ScopedEnv app("CORVESTA_APP_FOLDER", Path("app").string());
    // The application folder is reported as its drive D: path with a trailing backslash.
    EXPECT_EQ(OldStyle(7, {}).second, StringList{"D:\\app\\"});
    // Indexes 0 and 1 lie below the first index, and 11 and 12 lie past the nine indexed
    // functions, so all four are declined even with a parameter.
    for (uint32_t index : {0u, 1u, 11u, 12u}) {
        const auto [handled, result] = OldStyle(index, {"src=x"});
        EXPECT_FALSE(handled) << index;
        EXPECT_EQ(result, StringList{"untouched"}) << index;
    }

    // Delete disabled: the later functions move up by one.
    SetFileFuncMask(2047 & ~0x004u);
    EXPECT_EQ(OldStyle(4, {}).second, StringList{all[3].second});
    EXPECT_EQ(OldStyle(9, {}).second, StringList{all[7].second});
    EXPECT_FALSE(OldStyle(10, {}).first);
    // Export and import take no index.
    SetFileFuncMask(0x010 | 0x080 | 0x400);
    EXPECT_EQ(OldStyle(2, {}).second, StringList{all[7].second});
    EXPECT_FALSE(OldStyle(3, {}).first);
}

TEST_F(FileDispatch, OldStyleParameterForms) {
    struct Case {
        uint32_t index;
        StringList lines;
        std::string answer;
    };
    const std::vector<Case> cases = {
        {5, {"D:\\a.txt"}, "True"},
        {5, {"  D:\\a.txt  ", "ignored=1"}, "True"},
        {5, {"file=\"D:\\a.txt\""}, "True"},
        {5,
         {"file=D:\\a.txt;", "file=D:\\b.txt"},
         "ERROR: File_Exists: Error parsing parameters: Duplicate Variable Name: file"},
        {5, {""}, "ERROR: File_Exists: You must specify a File to test ('file' parameter)."},
        {3, {"D:\\made"}, "Folder Created."},
        // Copy takes named values only: a bare path is an unnamed value.
        {2, {"D:\\a.txt"}, "ERROR: File_Copy: You must specify the Source File ('src' parameter)."},
        {2, {"src=\"D:\\a.txt\";", "dest=\"D:\\sub\""}, "File Copied."},
        {2,
         {"src=1; src=2"},
         "ERROR: File_Copy: Error parsing parameters: Duplicate Variable Name: src"},
        {9, {"file=\"D:\\sub\\a.txt\"; newname=\"c.txt\""}, "File Renamed."},
        {4, {"D:\\sub\\c.txt"}, "File Deleted."},
        {4, {"file=\"D:\\a.txt\""}, "File Deleted."},
        {4,
         {"file=1; file=2"},
         "ERROR: File_Delete: Error parsing parameters: Duplicate Variable Name: file"},
        {10, {"D:\\sub\\b.txt"}, "5"},
    };
    for (const Case& c : cases) {
        // Labels each case by its first line, or by nothing when there are no lines.
        SCOPED_TRACE(c.lines.empty() ? "" : c.lines.front());
        const auto [handled, result] = OldStyle(c.index, c.lines);
        EXPECT_TRUE(handled);
        EXPECT_EQ(result, StringList{c.answer});
    }
    EXPECT_TRUE(fs::is_directory(Path("made")));
    EXPECT_FALSE(fs::exists(Path("a.txt")));
    EXPECT_FALSE(fs::exists(Path("sub/c.txt")));
}

TEST_F(FileDispatch, CallbackCountsTrimsAndAnswersInTheFirstParameterLocale) {
    ASSERT_EQ(RegisterFileFuncs(), 0);
    // Each entry gives one parameter fewer than the registered minimum; Export gets two of its
    // three.
    const std::vector<std::pair<std::string, std::vector<std::string>>> tooFew = {
        {"Copy", {"D:\\a.txt"}},  {"Move", {"D:\\a.txt"}}, {"Rename", {"D:\\a.txt"}},
        {"Export", {"", "D:\\"}}, {"CreateFolder", {}},    {"Delete", {}},
        {"Exists", {}},           {"Import", {}},          {"Size", {}},
    };
    // The host checks counts itself; the callback checks again for hosts that do not.
    for (const auto& [name, parms] : tooFew) {
        const auto reg = fmxhost::FindRegistration(U16("Cvst_File_" + name));
        ASSERT_TRUE(reg);
        std::vector<std::u16string> in;
        for (const auto& p : parms)
            in.push_back(U16(p));
        std::u16string out;
        fmxhost::CallRegistered(*reg, in, out);
        EXPECT_EQ(Narrow(out), "ERROR: File_" + name + ": Incorrect number of parameters.");
    }
    // The -1 sentinel shows the callback overwrote the locale. Exists answers in the file locale,
    // while GetPathToDB below answers in the system locale.
    int32_t locale = -1;
    // Leading space and tab and trailing space, CR and LF are trimmed before the worker sees the
    // path.
    EXPECT_EQ(Call("Cvst_File_Exists", {" \t D:\\a.txt \r\n"}, &locale), "True");
    EXPECT_EQ(locale, kFMX_LocaleFile);
    // A parameter of only blanks trims to empty and gets the missing-parameter text.
    EXPECT_EQ(Call("Cvst_File_Size", {"   "}),
              "ERROR: File_Size: You must specify a File to get its Size ('file' parameter).");
    // A destination ending in a backslash names a folder, so the copy keeps the source name and
    // lands at sub\a.txt.
    EXPECT_EQ(Call("Cvst_File_Copy", {"D:\\a.txt", "D:\\sub\\"}), "File Copied.");
    EXPECT_EQ(ReadFile(Path("sub/a.txt")), "hello");
    // A digits-only name is typed as a number by the parameter syntax.
    EXPECT_EQ(Call("Cvst_File_Rename", {"D:\\sub\\a.txt", "0042"}), "File Renamed.");
    EXPECT_EQ(ReadFile(Path("sub/42")), "hello");
    // A value too large for the numeric typing, 99999999999, ends up as a file named 0, as the
    // check below shows.
    EXPECT_EQ(Call("Cvst_File_Rename", {"D:\\sub\\42", "99999999999"}), "File Renamed.");
    EXPECT_TRUE(fs::exists(Path("sub/0")));
    // Windows-1252 bytes reach the worker as they are.
    WriteFile(Path("caf\xc3\xa9.txt"), "x");
    std::u16string out;
    fmxhost::CallRegistered(*fmxhost::FindRegistration(u"Cvst_File_Size"), {u"D:\\caf\u00e9.txt"},
                            out);
    // The result is 1, the length of the "x" written above.
    EXPECT_EQ(out, u"1");
    locale = -1;
    EXPECT_EQ(Call("Cvst_File_GetPathToDB", {}, &locale),
              "ERROR: File_GetPathToDB: Path is invalid.");
    EXPECT_EQ(locale, kFMX_LocaleSystem);
    // The last "Result:" log line records the text the callback just returned.
    EXPECT_EQ(LogLines("FileFuncCallback: Result: ").back(),
              "FileFuncCallback: Result: ERROR: File_GetPathToDB: Path is invalid.");
}

namespace {
// How many counted host calls (deletes are not counted) lead up to and
// include the first call named `name` during `run`.
template <typename F> uint64_t CallsUpTo(const std::string& name, F&& run) {
    // Clears first so the count starts at the first call of `run`. Counting is 1-based, so a
    // first-call match returns 1, and 0 means `name` never occurred, which callers assert against.
    fmxhost::ClearCalls();
    fmxhost::SetCallRecording(true);
    run();
    fmxhost::SetCallRecording(false);
    uint64_t n = 0;
    for (const auto& c : fmxhost::Calls()) {
        // Calls whose name contains "_Delete" are skipped so the count lines up with the numbering
        // FailNthCall uses.
        if (c.call.find("_Delete") != std::string::npos) continue;
        ++n;
        if (c.call == name) return n;
    }
    return 0;
}
} // namespace

TEST_F(FileDispatch, ParameterBytesThatCannotBeHeldGiveTheRowsText) {
    ASSERT_EQ(RegisterFileFuncs(), 0);
    // Each row pairs a function with its parameters and the exact text for a failed byte fetch.
    // Copy and Rename word it differently from Exists and Import.
    const std::vector<std::tuple<std::string, std::vector<std::string>, std::string>> cases = {
        {"Copy",
         {"D:\\a.txt", "D:\\sub"},
         "ERROR: File_Copy: Could not allocate memory for parameters."},
        {"Rename",
         {"D:\\a.txt", "c.txt"},
         "ERROR: File_Rename: Could not allocate memory for parameters."},
        {"Exists", {"D:\\a.txt"}, "ERROR: File_Exists: Could nto allocate memory for parameters."},
        {"Import", {"D:\\a.txt"}, "ERROR: File_Import: Could nto allocate memory for parameters."},
    };
    for (const auto& [name, parms, answer] : cases) {
        SCOPED_TRACE(name);
        // Find where the first parameter's bytes are fetched, then fail that call.
        const std::vector<std::string> blanks(parms.size(), "");
        const uint64_t n =
            CallsUpTo("FM_Text_GetBytes", [&] { Call("Cvst_File_" + name, blanks); });
        ASSERT_GT(n, 0u);
        fmxhost::FailNthCall(n, kFMX_StatusNoMemory);
        EXPECT_EQ(Call("Cvst_File_" + name, parms), answer);
    }
    // No worker ran: a.txt keeps its contents, and neither the copy nor the rename happened.
    EXPECT_EQ(ReadFile(Path("a.txt")), "hello");
    EXPECT_FALSE(fs::exists(Path("sub/a.txt")));
}
