#pragma once
// Runs the real host program, for the tests that drive the plug-in through it.
#include "tests/support/Processes.h"
#include "tests/support/TestEnv.h"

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

} // namespace filestest
