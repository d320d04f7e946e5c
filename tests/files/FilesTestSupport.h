#pragma once
// Shared helpers of the file-function tests: a temporary folder that is drive
// D:, so paths read as D:\..., and parameter sets built from name/value pairs.
#include "core/Plugin_vars.h"
#include "platform/os/DriveMap.h"
#include "platform/os/FileSystem.h"
#include "tests/support/SyscallFaults.h"
#include "tests/support/TestEnv.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace filestest {

namespace fs = std::filesystem;

using testenv::ReadFile;
using testenv::WriteFile;

using Pairs = std::vector<std::pair<std::string, std::string>>;

// A parameter set as the callback fills it: each value added under its name.
inline clsMultiVar Vars(const Pairs& pairs) {
    clsMultiVar set;
    for (const auto& [name, value] : pairs)
        AddVariable(set, name, value, true);
    return set;
}

// The temporary folder is drive D: for the test's length. The tree:
//   a.txt "hello", empty.txt "", sub\ with sub\b.txt "other".
class DriveD : public ::testing::Test {
protected:
    void SetUp() override {
        os::SetDriveMap("D=" + m_dir.str());
        os::sys::Reset();
        WriteFile(Path("a.txt"), "hello");
        WriteFile(Path("empty.txt"), "");
        WriteFile(Path("sub/b.txt"), "other");
    }
    void TearDown() override {
        os::sys::Reset();
        os::SetDriveMap("");
    }
    fs::path Path(const std::string& relative) const { return m_dir.path() / relative; }
    const fs::path& Root() const { return m_dir.path(); }

private:
    testenv::TempDir m_dir;
};

} // namespace filestest
