/*
 * Checks the preference text format and its stores. PrefTree parses bracketed key sections and
 * name=value lines into typed values and serializes them back, keeping comments and unparsable
 * lines. A PrefSession loads from a store, collects writes, and saves them on Commit. For
 * FilePrefStore, Commit writes a temporary file beside the target and renames it over the target;
 * os::sys faults are injected to fail each of those steps once. PrefFilePath picks the file from
 * the environment, and SetCurrentUserPrefStore swaps the store that default sessions use.
 */
#include "platform/os/PrefStore.h"
#include "platform/os/Syscalls.h"

#include "tests/support/TestEnv.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>

namespace {

using os::PrefTree;
using os::PrefValue;

// The section header below spells this key in lower case and still matches it, so key lookup
// ignores case; "debugmode" shows the same for names.
const std::string kKey = "SOFTWARE\\Mxr!\\Corvesta";

using testenv::ReadFile;
using testenv::WriteFile;

TEST(PrefTree, ParsesTheHandWrittenForm) {
    // Every line form users may write, read back as typed values.
    const PrefTree tree = PrefTree::Parse("# set by hand\n"
                                          "[software\\mxr!\\corvesta]\n"
                                          "DebugMode=\"FILE\"\n"
                                          "  Port = 8081  \n"
                                          "MaxConn=-3\n"
                                          "Bare = some text \n"
                                          "Big=99999999999\n"
                                          "\"Odd=name\"=\"q\\\"uote\\\\\"\n"
                                          "Euro=\"\xE2\x82\xAC\"\n"
                                          "no equals sign\n");
    // A parent of a written section counts as existing even without a header of its own.
    EXPECT_TRUE(tree.KeyExists("SOFTWARE\\Mxr!"));
    EXPECT_TRUE(tree.KeyExists(kKey));
    EXPECT_FALSE(tree.KeyExists("SOFTWARE\\Other"));
    EXPECT_EQ(tree.Read(kKey, "debugmode"), PrefValue::String("FILE"));
    EXPECT_EQ(tree.Read(kKey, "Port"), PrefValue::Integer(8081));
    EXPECT_EQ(tree.Read(kKey, "MaxConn"), PrefValue::Integer(-3));
    EXPECT_EQ(tree.Read(kKey, "Bare"), PrefValue::String("some text"));
    // An unquoted 11-digit number is read back as text, not as an integer.
    EXPECT_EQ(tree.Read(kKey, "Big"), PrefValue::String("99999999999"));
    EXPECT_EQ(tree.Read(kKey, "Odd=name"), PrefValue::String("q\"uote\\"));
    EXPECT_EQ(tree.Read(kKey, "Euro"), PrefValue::String("\x80")); // Windows-1252 inside
    // Read answers an empty result for an absent name, not a default value.
    EXPECT_FALSE(tree.Read(kKey, "Missing"));
}

TEST(PrefTree, QuotedNumberIsTextAndRoundTripKeepsTypesAndOtherLines) {
    // The quotes keep "8080" a string even though it looks like a number.
    PrefTree tree = PrefTree::Parse("# keep me\n[A\\B]\nPort=\"8080\"\nthis line is broken\n");
    EXPECT_EQ(tree.Read("A\\B", "Port")->type, os::PrefType::String);
    tree.Write("A\\B", "Timeout", PrefValue::Integer(30));
    tree.Write("A\\B", "Name", PrefValue::String("x=\"y\"\x80"));
    // A name with a leading space must be written quoted, since unquoted names are trimmed as "
    // Port = 8081  " shows.
    tree.Write("A\\B", " lead", PrefValue::Integer(1));
    const std::string text = tree.Serialize();
    EXPECT_NE(text.find("# keep me\n"), std::string::npos);
    EXPECT_NE(text.find("this line is broken\n"), std::string::npos);
    const PrefTree again = PrefTree::Parse(text);
    EXPECT_EQ(again.Read("A\\B", "Port"), PrefValue::String("8080"));
    EXPECT_EQ(again.Read("A\\B", "Timeout"), PrefValue::Integer(30));
    EXPECT_EQ(again.Read("A\\B", "Name"), PrefValue::String("x=\"y\"\x80"));
    EXPECT_EQ(again.Read("A\\B", " lead"), PrefValue::Integer(1));
    // Reparsing and serializing again gives the same text, so the output format is stable.
    EXPECT_EQ(again.Serialize(), text);
}

TEST(PrefTree, AValueWrittenUnchangedKeepsTheLineAsTyped) {
    PrefTree tree = PrefTree::Parse("[A\\B]\n"
                                    "DebugMode=FILE\n"
                                    "  Port = 8080  \n"
                                    "\n"
                                    "MaxConn=25\n"
                                    "Timeout=\"15\"\n");
    // Writing the value already stored leaves the line untouched, spaces included; the lower-case
    // "port" updates the existing line rather than adding one.
    tree.Write("A\\B", "port", PrefValue::Integer(8080));  // the same value
    tree.Write("A\\B", "MaxConn", PrefValue::Integer(30)); // changed
    // Going from the quoted "15" to Integer 15 is a change, so the line is rewritten unquoted.
    tree.Write("A\\B", "Timeout", PrefValue::Integer(15)); // the type changed
    EXPECT_EQ(tree.Serialize(), "[A\\B]\n"
                                "DebugMode=FILE\n"
                                "  Port = 8080  \n"
                                "\n"
                                "MaxConn=30\n"
                                "Timeout=15\n");
}

TEST(FilePrefStore, MissingFileReadsEmptyAndSaveCreatesAPrivateFile) {
    testenv::TempDir dir;
    const auto path = dir.path() / "cfg" / "Corvesta" / "preferences.txt";
    // Neither the file nor its two parent folders exist yet.
    auto store = std::make_shared<os::FilePrefStore>(path.string());
    {
        os::PrefSession session(store);
        EXPECT_FALSE(session.LoadFailed());
        EXPECT_FALSE(session.KeyExists("SOFTWARE"));
        // A commit with no pending writes succeeds without creating the file or its folders.
        EXPECT_TRUE(session.Commit()); // nothing changed, nothing written
        EXPECT_FALSE(std::filesystem::exists(path));
        session.WriteInteger(kKey, "Port", 8080);
        session.WriteString(kKey, "DebugMode", "BOTH");
        ASSERT_TRUE(session.Commit()) << session.Error();
    }
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The new file is private to its owner, and so is the folder created for it.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(path.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // New sections and names keep the case they were written with and follow write order; integers
    // are bare and strings quoted.
    EXPECT_EQ(ReadFile(path), "[SOFTWARE\\Mxr!\\Corvesta]\nPort=8080\nDebugMode=\"BOTH\"\n");
    os::PrefSession again(store);
    EXPECT_EQ(again.Read(kKey, "Port"), PrefValue::Integer(8080));
}

TEST(FilePrefStore, FailedSaveLeavesTheOldFileAndNoTemporaryFile) {
    using os::sys::Call;
    testenv::TempDir dir;
    const auto path = dir.path() / "preferences.txt";
    const std::string original = "[K]\nPort=1\n";
    const struct {
        Call call;
        int error;
    } cases[] = {
        {Call::Open, ENOSPC}, {Call::Write, ENOSPC}, {Call::Fsync, EIO}, {Call::Rename, EXDEV}};
    for (const auto& c : cases) {
        const std::string call = os::sys::CallName(c.call);
        WriteFile(path, original);
        auto store = std::make_shared<os::FilePrefStore>(path.string());
        os::PrefSession session(store);
        session.WriteInteger("K", "Port", 2);
        os::sys::Fail(c.call, c.error);
        EXPECT_FALSE(session.Commit()) << call;
        os::sys::Reset();
        // The message starts with a fixed prefix, the failing call's name and an opening quote
        // before the path.
        EXPECT_EQ(session.Error().rfind("Cannot save the preferences: " + call + " \"", 0), 0u)
            << session.Error();
        // Every step fails on the temporary file, which the error names.
        EXPECT_NE(session.Error().find("/.preferences.txt."), std::string::npos) << session.Error();
        EXPECT_NE(session.Error().find(os::sys::ReasonText(c.error)), std::string::npos)
            << session.Error();
        EXPECT_EQ(ReadFile(path), original);
        // Only the original file may remain; any temporary file left over would raise this count.
        size_t files = 0;
        for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir.path()))
            ++files;
        EXPECT_EQ(files, 1u) << "temporary file left behind when " << call << " failed";
        // A failed commit keeps the session's pending write, so a retry saves it.
        EXPECT_TRUE(session.Commit()); // the fault fails one call only
        EXPECT_EQ(ReadFile(path), "[K]\nPort=2\n");
    }
}

TEST(FilePrefStore, UnreadableFileIsNeverOverwritten) {
    testenv::TempDir dir;
    // A folder where the file should be cannot be read as a file.
    std::filesystem::create_directories(dir.path() / "preferences.txt");
    auto store = std::make_shared<os::FilePrefStore>((dir.path() / "preferences.txt").string());
    os::PrefSession session(store);
    // A folder at the path makes the load fail, and a session whose load failed refuses to commit.
    EXPECT_TRUE(session.LoadFailed());
    session.WriteInteger("K", "Port", 2);
    EXPECT_FALSE(session.Commit());
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "preferences.txt"));
}

TEST(PrefFilePath, RegistryVariableThenXdgConfigThenHome) {
    testenv::ScopedEnv home("HOME", "/home/someone");
    {
        testenv::ScopedEnv reg("CORVESTA_REGISTRY", "/tmp/x/reg.txt");
        testenv::ScopedEnv xdg("XDG_CONFIG_HOME", "/cfg");
        // CORVESTA_REGISTRY is used exactly as given, ahead of XDG_CONFIG_HOME.
        EXPECT_EQ(os::PrefFilePath(), "/tmp/x/reg.txt");
    }
    {
        testenv::ScopedEnv reg("CORVESTA_REGISTRY", std::nullopt);
        testenv::ScopedEnv xdg("XDG_CONFIG_HOME", "/cfg/");
        // The trailing slash of XDG_CONFIG_HOME is not doubled.
        EXPECT_EQ(os::PrefFilePath(), "/cfg/Corvesta/preferences.txt");
    }
    {
        // An empty CORVESTA_REGISTRY counts as unset.
        testenv::ScopedEnv reg("CORVESTA_REGISTRY", "");
        testenv::ScopedEnv xdg("XDG_CONFIG_HOME", "relative"); // not absolute: ignored
        EXPECT_EQ(os::PrefFilePath(), "/home/someone/.config/Corvesta/preferences.txt");
    }
}

TEST(MemoryPrefStore, InstalledStoreServesTheCurrentUser) {
    auto memory = std::make_shared<os::MemoryPrefStore>();
    memory->SetText("[K]\nA=1\n");
    os::SetCurrentUserPrefStore(memory);
    {
        // A session built without a store uses the one installed for the current user.
        os::PrefSession session;
        EXPECT_EQ(session.Read("K", "a"), PrefValue::Integer(1));
        session.WriteBool("K", "B", true);
        EXPECT_TRUE(session.Commit());
    }
    os::SetCurrentUserPrefStore(nullptr);
    // A bool is stored as the integer 1, appended after the existing line.
    EXPECT_EQ(memory->Text(), "[K]\nA=1\nB=1\n");
    // One commit means one save.
    EXPECT_EQ(memory->SaveCount(), 1);
}

} // namespace
