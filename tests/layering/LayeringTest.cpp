// The layers depend one way: the platform layers know nothing of the system
// above them; the server, the file workers and the dialogs reach a host only
// through the small interfaces each plug-in supplies; and neither plug-in's
// own folder reaches into the other's.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Rule {
    const char* folder;         // source folder the rule covers
    const char* forbiddenRegex; // include targets it may not name
};

const Rule kRules[] = {
    {"platform", R"(^(core|server|hostbridge|files|ui|hostbridge5)/)"},
    {"server", R"(^(hostbridge|hostbridge5)/|^platform/fmx/)"},
    {"files", R"(^(hostbridge|hostbridge5)/|^platform/fmx/)"},
    {"ui", R"(^(hostbridge|hostbridge5)/|^platform/fmx/)"},
    {"hostbridge", R"(^hostbridge5/)"},
};

std::vector<std::string> Violations(const fs::path& root, const Rule& rule) {
    static const std::regex include(R"re(^\s*#\s*include\s*"([^"]+)")re");
    const std::regex forbidden(rule.forbiddenRegex);
    std::vector<std::string> found;
    const fs::path folder = root / rule.folder;
    if (!fs::exists(folder)) return found;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string ext = entry.path().extension().string();
        if (!entry.is_regular_file() || (ext != ".h" && ext != ".cpp")) continue;
        std::ifstream in(entry.path());
        std::string line;
        for (int number = 1; std::getline(in, line); ++number) {
            std::smatch m;
            if (std::regex_search(line, m, include) && std::regex_search(m[1].str(), forbidden))
                found.push_back(fs::relative(entry.path(), root).string() + ":" +
                                std::to_string(number) + ": " + line);
        }
    }
    return found;
}

TEST(Layering, IncludesRunOneWay) {
    const fs::path root = CORVESTA_SOURCE_DIR;
    for (const Rule& rule : kRules) {
        const auto found = Violations(root, rule);
        std::string listing;
        for (const auto& line : found)
            listing += "\n  " + line;
        EXPECT_TRUE(found.empty()) << rule.folder << "/ includes what it may not:" << listing;
    }
}

// The rule itself bites: a forbidden include in a scratch tree is found.
TEST(Layering, AForbiddenIncludeIsFound) {
    const fs::path root = fs::temp_directory_path() / ("layering-" + std::to_string(::getpid()));
    fs::create_directories(root / "platform/net");
    std::ofstream(root / "platform/net/X.cpp") << "#include \"platform/os/LogSink.h\"\n"
                                                  "  #  include \"core/Plugin_debug.h\"\n";
    const auto found = Violations(root, kRules[0]);
    fs::remove_all(root);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_NE(found[0].find("X.cpp:2"), std::string::npos);
}

} // namespace
