// The server functions of both plug-in files are one worker with one answer:
// on a realm file that does not parse, DefineRealmXML and DeleteRealm answer
// the reader's error in either file and leave the file as it was, so the next
// save cannot drop the realms of the broken file. Each file runs in the real
// host program.
#include "tests/support/Processes.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A realm whose closing tag names another element than the one it closes.
const char* const kBrokenRealmFile = "<Corvesta>\n"
                                     "  <realm name=\"photos\">\n"
                                     "    </path>\n"
                                     "  </realm>\n"
                                     "</Corvesta>\n";
const char* const kReaderError = "Close Tag does not match Start Tag; Line: 3; Column: 11";

struct PluginFile {
    const char* path;
    const char* pluginFolder; // where it looks for the realm file in the application folder
};

const PluginFile kPluginFiles[] = {
    {CORVESTA_FM7, "Extensions"},
    {CORVESTA_FM5, "System"}, // the host program announces version 17 to it
};

TEST(ServerFunctionsOfBothFiles, ARealmFileThatDoesNotParseIsAnsweredAndKept) {
    for (const PluginFile& file : kPluginFiles) {
        SCOPED_TRACE(file.path);
        testenv::TempDir dir;
        testenv::ScopedEnv registry("CORVESTA_REGISTRY", (dir.path() / "registry.txt").string());
        testenv::ScopedEnv config("XDG_CONFIG_HOME", (dir.path() / "config").string());
        testenv::ScopedEnv state("XDG_STATE_HOME", (dir.path() / "state").string());
        testenv::ScopedEnv drives("CORVESTA_DRIVES", "D=" + (dir.path() / "data").string());
        const fs::path realmFile = dir.path() / "app" / file.pluginFolder / "Corvesta_Realms.xml";
        testenv::WriteFile(realmFile, kBrokenRealmFile);

        const auto [status, out] = testsupport::RunToEnd(
            {CORVESTA_FMHOST, "--plugin", file.path, "--app-folder", (dir.path() / "app").string(),
             "eval",
             "External(\"Cvst-DefineRealmXML\"; \"<realm name=\\\"more\\\"><path>D:\\\\more</path>"
             "</realm>\")",
             "External(\"Cvst-DeleteRealm\"; \"photos\")"},
            dir.path());
        EXPECT_EQ(status, 0);
        EXPECT_EQ(out, std::string("ERROR: DefineRealmXML: ") + kReaderError + "\n" +
                           "ERROR: DeleteRealm: " + kReaderError + "\n");
        EXPECT_EQ(testenv::ReadFile(realmFile), kBrokenRealmFile);
        EXPECT_FALSE(fs::exists(dir.path() / "data" / "more"));
    }
}

} // namespace
