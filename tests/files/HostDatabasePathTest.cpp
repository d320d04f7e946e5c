// The host's answer to the database path, through the plug-in's own query:
// Get(FilePath) in the current environment, its first line, and what a failing
// host leaves.
#include "files/Plugin_filefunc.h"
#include "hostbridge/Plugin_filefunc_fm7.h"
#include "hostbridge/Plugin_globals.h"
#include "tests/files/HostDriveD.h"

#include <algorithm>

using namespace filestest;

namespace {

// The host answers Get(FilePath) with `path`.
class PathToDB : public HostDriveD {
protected:
    void SetUp() override {
        HostDriveD::SetUp();
        FMPCallBlock = fmxhost::CallBlock();
    }
    void TearDown() override {
        FMPCallBlock = nullptr;
        HostDriveD::TearDown();
    }
    static void HostAnswers(const std::string& path) {
        fmxhost::SetEvaluator(
            [path](const std::u16string& expression, std::u16string& result) -> int32_t {
                if (expression != u"Get(FilePath)") return 1;
                result.assign(path.begin(), path.end());
                return 0;
            });
    }
    static std::string GetPathToDB() {
        HostDatabasePath host;
        return DoFileGetPathToDB(kUnderscoreFileForm, host);
    }
};

} // namespace

TEST_F(PathToDB, StripsTheFilePrefixAndKeepsALinuxRoot) {
    // The same folder as a path under C:, the root.
    std::string tmp = "C:" + Root().string();
    std::replace(tmp.begin(), tmp.end(), '/', '\\');
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"file:/D:/sub/Orders.fp7", "D:\\sub"},
        {"FILE:/D:/Orders.fp7", "D:"},
        {"file:D:/sub/Orders.fp7", "D:\\sub"},
        {"file:" + Root().string() + "/sub/Orders.fp7", tmp + "\\sub"},
        {"file:/D:/sub/Orders.fp7\rsecond line", "D:\\sub"},
        {"file:/D:/nofolder/Orders.fp7", "ERROR: File_GetPathToDB: Path is invalid."},
        {"", "ERROR: File_GetPathToDB: Path Eval returned nothing."},
    };
    for (const auto& [hostPath, answer] : cases) {
        SCOPED_TRACE(hostPath);
        HostAnswers(hostPath);
        EXPECT_EQ(GetPathToDB(), answer);
    }
}

TEST_F(PathToDB, AFailingHostEndsInAnInvalidPath) {
    HostAnswers("file:/D:/sub/Orders.fp7");
    fmxhost::ForceCurrentEnvAnswer(3);
    EXPECT_EQ(GetPathToDB(), "ERROR: File_GetPathToDB: Path is invalid.");
    fmxhost::ResetFaults();
    fmxhost::ForceEvaluateAnswer(1201);
    EXPECT_EQ(GetPathToDB(), "ERROR: File_GetPathToDB: Path is invalid.");
}
