// The example application folder and examples/run.sh, which the README's run
// command uses: the scripts parse, run.sh rewrites the copy it serves and
// starts the host program as the options say.
#include "platform/host/AppFolder.h"
#include "platform/host/Evaluator.h"
#include "platform/host/HostText.h"
#include "tests/e2e/Processes.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <sys/wait.h>

namespace {

namespace fs = std::filesystem;

// CORVESTA_SOURCE_DIR is a compile-time definition pointing at the source tree, so the test reads
// the checked-in examples folder.
const fs::path kExamples = fs::path(CORVESTA_SOURCE_DIR) / "examples";

using testenv::ReadFile;

TEST(HostExample, EveryScriptStepParses) {
    // The example folder is expected to hold exactly one database, Uploads, with one script,
    // ProcessUpload.
    const fmhost::AppFolder app(kExamples);
    ASSERT_EQ(app.DatabaseNames(), std::vector<std::u16string>{u"Uploads"});
    ASSERT_EQ(app.ScriptNames(u"Uploads"), std::vector<std::u16string>{u"ProcessUpload"});
    // Steps are only parsed, never evaluated, so no plug-in is needed.
    for (const std::string& step :
         fmhost::AppFolder::ReadSteps(*app.FindScript(u"Uploads", u"ProcessUpload"))) {
        SCOPED_TRACE(step);
        EXPECT_NO_THROW(fmhost::ParseCalculation(fmhost::Utf8ToUtf16(step)));
    }
}

// A stand-in build folder whose fmhost records how it was started and answers
// each calculation with a line, as the real one does, then ends.
fs::path StandInBuild(const fs::path& folder) {
    // The empty .fmx file is there only so its path can appear in fmhost's arguments.
    const fs::path build = folder / "build";
    fs::create_directories(build);
    std::ofstream(build / "CorvestaFM7.fmx") << "";
    // The script writes each argument in brackets on its own line to "$0.args", skips past "run",
    // then prints "answer to" for each remaining calculation and ends.
    std::ofstream(build / "fmhost")
        << "#!/bin/sh\nfor a in \"$@\"; do echo \"[$a]\"; done > \"$0.args\"\n"
           "while [ \"$1\" != run ]; do shift; done; shift\n"
           "for a in \"$@\"; do echo \"answer to $a\"; done\n";
    // Without owner execute permission run.sh could not start it.
    fs::permissions(build / "fmhost", fs::perms::owner_all);
    return build;
}

struct ScriptRun {
    int status = -1;
    std::string output;
};

// CORVESTA_BUILD points run.sh at the given build folder. Paths are single-quoted but args is
// passed through as written, so callers quote their own paths. Output and errors share one file,
// and the status is the exit code or -1 if the shell did not exit normally.
ScriptRun RunScript(const fs::path& build, const std::string& args, const fs::path& output) {
    const std::string command = "CORVESTA_BUILD='" + build.string() + "' sh '" +
                                (kExamples / "run.sh").string() + "' " + args + " > '" +
                                output.string() + "' 2>&1";
    const int status = std::system(command.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFile(output)};
}

TEST(HostExample, RunScriptServesARewrittenCopy) {
    testenv::TempDir dir;
    const fs::path build = StandInBuild(dir.path());
    const fs::path work = dir.path() / "work";
    // Two distinct free ports, since run.sh rejects equal upload and page ports.
    const std::vector<int> ports = e2e::FreePorts(2);
    const std::string port = std::to_string(ports[0]), pagePort = std::to_string(ports[1]);

    const ScriptRun run = RunScript(
        build, "-v --port " + port + " --page-port " + pagePort + " --dir '" + work.string() + "'",
        dir.path() / "out");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("Open http://127.0.0.1:" + pagePort + "/upload.html"),
              std::string::npos)
        << run.output;

    // -v turns the debug log's alert mode on before the server starts.
    EXPECT_EQ(ReadFile(build / "fmhost.args"),
              "[--plugin]\n[" + (build / "CorvestaFM7.fmx").string() + "]\n[--app-folder]\n[" +
                  work.string() +
                  "]\n[run]\n[Cvst_Version(\"DEBUG ALERT\")]\n[Cvst_StartServer(\"" + port +
                  "\")]\n");
    // The realms file in the work copy must point at the work folder's paths and at the page port.
    const std::string realms = ReadFile(work / "Extensions" / "Corvesta_Realms.xml");
    EXPECT_NE(realms.find("<path>" + work.string() + "/Uploads/intake</path>"), std::string::npos)
        << realms;
    EXPECT_NE(realms.find("<script>ProcessUpload</script>"), std::string::npos);
    EXPECT_NE(realms.find("<resulturl>http://127.0.0.1:" + pagePort + "/thanks.html</resulturl>"),
              std::string::npos);
    EXPECT_NE(realms.find("<defaultresulturl>http://127.0.0.1:" + pagePort +
                          "/elsewhere.html</defaultresulturl>"),
              std::string::npos);
    // The copy must keep no trace of the /tmp/corvesta-example path.
    EXPECT_EQ(realms.find("/tmp/corvesta-example"), std::string::npos);
    // Only the owner may read or write the rewritten realms file.
    EXPECT_EQ(
        (fs::status(work / "Extensions" / "Corvesta_Realms.xml").permissions() & fs::perms::all),
        fs::perms::owner_read | fs::perms::owner_write);

    // The copied script's result URL must use the page port, while the form posts to the upload
    // port.
    const std::string script = ReadFile(work / "Databases" / "Uploads" / "ProcessUpload.calc");
    EXPECT_NE(script.find("\"http://127.0.0.1:" + pagePort + "/thanks.html\""), std::string::npos)
        << script;
    const std::string form = ReadFile(work / "pages" / "upload.html");
    EXPECT_NE(form.find("action=\"http://127.0.0.1:" + port + "/intake\""), std::string::npos)
        << form;
    EXPECT_NE(form.find("action=\"http://127.0.0.1:" + port + "/public\""), std::string::npos);
    EXPECT_NE(form.find("accept-charset=\"windows-1252\""), std::string::npos);
    EXPECT_NE(form.find("enctype=\"multipart/form-data\""), std::string::npos);
    EXPECT_NE(form.find("name=\"upload\" multiple"), std::string::npos);
    EXPECT_NE(ReadFile(work / "pages" / "elsewhere.html").find(work.string() + "/Uploads/default"),
              std::string::npos);
}

// Usage errors end with status 2 before anything is copied; --help prints the
// usage and ends with 0.
TEST(HostExample, RunScriptOptions) {
    // Each row gives run.sh's arguments, the exit status expected, and text its output must
    // contain. A trailing '\n' marks output that must match exactly.
    testenv::TempDir dir;
    const fs::path build = StandInBuild(dir.path());
    // A --dir that run.sh would create if it went ahead; it must never appear.
    const std::string other = " --dir '" + (dir.path() / "other").string() + "'";
    const fs::path file = dir.path() / "a-file";
    std::ofstream(file) << "";
    struct Row {
        std::string args;
        int status;
        std::string says;
    };
    const std::vector<Row> rows = {
        {"--help", 0, "usage: examples/run.sh [-v] [--fm5] [--port N]"},
        {"-h" + other, 0, "--page-port N"},
        {"--port 80x" + other, 2, "run.sh: the port must be a number from 1 to 65535: 80x"},
        {"--port 65536" + other, 2, "run.sh: the port must be a number from 1 to 65535: 65536"},
        {"--port 0" + other, 2, "run.sh: the port must be a number from 1 to 65535: 0"},
        {"--port 9000 --page-port 9000" + other, 2,
         "run.sh: the page port must differ from the upload port"},
        {"--port", 2, "run.sh: --port needs a value"},
        {"--bogus" + other, 2, "run.sh: unknown option --bogus"},
        {"a 9000 c", 2, "run.sh: too many arguments"},
        {"--dir '" + file.string() + "'", 2,
         "run.sh: the work folder is a file, not a folder: " + file.string() + "\n"},
        {"--dir '" + (file / "sub").string() + "'", 2,
         "run.sh: cannot make the work folder " + (file / "sub").string() + ": Not a directory\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.args);
        const ScriptRun run = RunScript(build, row.args, dir.path() / "out");
        EXPECT_EQ(run.status, row.status) << run.output;
        // A work folder it cannot make or use is one line of its own.
        if (row.says.back() == '\n')
            EXPECT_EQ(run.output, row.says);
        else
            EXPECT_NE(run.output.find(row.says), std::string::npos) << run.output;
        // After every row, nothing may have been copied and fmhost must not have started.
        EXPECT_FALSE(fs::exists(dir.path() / "other"));
        EXPECT_FALSE(fs::exists(build / "fmhost.args"));
    }
}

} // namespace
