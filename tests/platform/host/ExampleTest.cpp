// The example application folder and examples/run.sh, which the README's run
// command uses: the scripts parse, and run.sh rewrites the copy it serves.
#include "platform/host/AppFolder.h"
#include "platform/host/Evaluator.h"
#include "platform/host/HostText.h"
#include "tests/TestEnv.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <sys/wait.h>

namespace {

namespace fs = std::filesystem;

const fs::path kExamples = fs::path(CORVESTA_SOURCE_DIR) / "examples";

using testenv::ReadFile;

TEST(HostExample, EveryScriptStepParses) {
    const fmhost::AppFolder app(kExamples);
    ASSERT_EQ(app.DatabaseNames(), std::vector<std::u16string>{u"Uploads"});
    ASSERT_EQ(app.ScriptNames(u"Uploads"), std::vector<std::u16string>{u"ProcessUpload"});
    for (const std::string& step : fmhost::AppFolder::ReadSteps(*app.FindScript(u"Uploads", u"ProcessUpload"))) {
        SCOPED_TRACE(step);
        EXPECT_NO_THROW(fmhost::ParseCalculation(fmhost::Utf8ToUtf16(step)));
    }
}

TEST(HostExample, RunScriptServesARewrittenCopy) {
    testenv::TempDir dir;
    // A stand-in build folder whose fmhost shows how it was started.
    const fs::path build = dir.path() / "build";
    fs::create_directories(build);
    std::ofstream(build / "CorvestaFM7.so") << "";
    std::ofstream(build / "fmhost") << "#!/bin/sh\nfor a in \"$@\"; do echo \"[$a]\"; done > \"$0.args\"\n";
    fs::permissions(build / "fmhost", fs::perms::owner_all);
    const fs::path work = dir.path() / "work";

    const std::string command = "CORVESTA_BUILD='" + build.string() + "' sh '" + (kExamples / "run.sh").string() +
                                "' '" + work.string() + "' 18099 > '" + (dir.path() / "out").string() + "' 2>&1";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadFile(dir.path() / "out");

    EXPECT_EQ(ReadFile(build / "fmhost.args"),
              "[--plugin]\n[" + (build / "CorvestaFM7.so").string() + "]\n[--app-folder]\n[" + work.string() +
                  "]\n[run]\n[Cvst_StartServer(\"18099\")]\n");
    const std::string realms = ReadFile(work / "Extensions" / "Corvesta_Realms.xml");
    EXPECT_NE(realms.find("<path>" + work.string() + "/Uploads/intake</path>"), std::string::npos) << realms;
    EXPECT_NE(realms.find("<script>ProcessUpload</script>"), std::string::npos);
    EXPECT_EQ(realms.find("/tmp/corvesta-example"), std::string::npos);
    EXPECT_EQ((fs::status(work / "Extensions" / "Corvesta_Realms.xml").permissions() & fs::perms::all),
              fs::perms::owner_read | fs::perms::owner_write);

    const std::string script = ReadFile(work / "Databases" / "Uploads" / "ProcessUpload.calc");
    EXPECT_NE(script.find("file://" + work.string() + "/thanks.html"), std::string::npos);
    const std::string form = ReadFile(work / "upload.html");
    EXPECT_NE(form.find("action=\"http://localhost:18099/intake\""), std::string::npos);
    EXPECT_NE(form.find("accept-charset=\"windows-1252\""), std::string::npos);
    EXPECT_NE(form.find("enctype=\"multipart/form-data\""), std::string::npos);

    // A port that is not a number is refused before anything is copied.
    const std::string bad = "CORVESTA_BUILD='" + build.string() + "' sh '" + (kExamples / "run.sh").string() +
                            "' '" + (dir.path() / "other").string() + "' 80x > /dev/null 2>&1";
    const int badStatus = std::system(bad.c_str());
    EXPECT_TRUE(WIFEXITED(badStatus) && WEXITSTATUS(badStatus) != 0);
    EXPECT_FALSE(fs::exists(dir.path() / "other"));
}

} // namespace
