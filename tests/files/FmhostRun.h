#pragma once
// Runs the real host program, for the tests that drive the plug-in through it.
#include "tests/support/Processes.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace filestest {

// Runs fmhost with `args`; answers its exit status (-1 when it did not end
// within a minute) and standard output.
inline std::pair<int, std::string> RunHost(const std::vector<std::string>& args) {
    testenv::TempDir files;
    std::vector<std::string> argv = {CORVESTA_FMHOST};
    argv.insert(argv.end(), args.begin(), args.end());
    auto [status, out] = testsupport::RunToEnd(argv, files.path());
    return {status.value_or(-1), out};
}

// A sandbox for the host program: its own registry, config and state folders,
// an application folder with one database, and drive D: on a data folder that
// holds a.txt and sub/.
class FmhostSandbox : public ::testing::Test {
protected:
    FmhostSandbox()
        : m_registry("CORVESTA_REGISTRY", (m_dir.path() / "registry.txt").string()),
          m_config("XDG_CONFIG_HOME", (m_dir.path() / "config").string()),
          m_state("XDG_STATE_HOME", (m_dir.path() / "state").string()),
          m_drives("CORVESTA_DRIVES", "D=" + (m_dir.path() / "data").string()),
          m_app("CORVESTA_APP_FOLDER", std::nullopt) {
        std::filesystem::create_directories(m_dir.path() / "app" / "Databases" / "Sales");
        testenv::WriteFile(Data("a.txt"), "hello world");
        std::filesystem::create_directories(Data("sub"));
    }
    std::filesystem::path Data(const std::string& relative) const {
        return m_dir.path() / "data" / relative;
    }

    // Evaluates the calculations with the real plug-in: exit status and output.
    std::pair<int, std::string> Eval(const std::vector<std::string>& calculations) {
        std::vector<std::string> args = {"--plugin", CORVESTA_PLUGIN, "--app-folder",
                                         (m_dir.path() / "app").string(), "eval"};
        args.insert(args.end(), calculations.begin(), calculations.end());
        return RunHost(args);
    }

    testenv::TempDir m_dir;
    testenv::ScopedEnv m_registry, m_config, m_state, m_drives, m_app;
};

} // namespace filestest
