// The layers depend one way, from the plug-in folders down to the platform:
//
//     hostbridge/ (CorvestaFM7)        hostbridge5/ (CorvestaFM5)
//                 plugin/ (what both plug-in files share)
//          ui/          server/          files/
//                          core/
//                        platform/
//
// The platform layers know nothing of the system above them, and core nothing
// above the platform. Nothing below the plug-in folders reaches up into them,
// and the shared folder reaches into neither plug-in folder: the server, the
// file workers, the dialogs and the shared layer meet a host through small
// interfaces each plug-in file supplies. The two plug-in folders are
// neighbours: neither includes a file of the other nor compiles one, and
// neither's tests reach the other's folder. Only they (and the host program
// in platform/) name a call block or a window backend: the shared code is
// host-neutral, and each plug-in file chooses where its dialogs show.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The host's interfaces as a plug-in sees them; the string table's entry type
// is no call block, and the shared layer builds the table.
const char* const kCallBlock = R"(^platform/fmx/(?!StringTable\.h$))";
// A backend the dialogs show on: real windows or the headless driver.
const char* const kWindowBackend = R"(^platform/ui/(fltk/|Headless\.h$))";

struct Rule {
    std::string says;
    std::vector<std::string> folders; // the source folders the rule covers
    std::string forbidden;            // include targets they may not name
};

const std::vector<Rule>& Rules() {
    static const std::vector<Rule> rules = {
        {"platform never reaches above itself",
         {"platform"},
         R"(^(core|server|files|ui|plugin|hostbridge|hostbridge5)/)"},
        {"core never reaches above the platform",
         {"core"},
         R"(^(server|files|ui|plugin|hostbridge|hostbridge5)/)"},
        {"server, files and ui never reach a plug-in folder or the shared one",
         {"server", "files", "ui"},
         R"(^(plugin|hostbridge|hostbridge5)/)"},
        {"the shared folder never reaches a plug-in folder", {"plugin"}, R"(^hostbridge5?/)"},
        {"CorvestaFM7's folder never reaches CorvestaFM5's", {"hostbridge"}, R"(^hostbridge5/)"},
        {"CorvestaFM5's folder never reaches CorvestaFM7's", {"hostbridge5"}, R"(^hostbridge/)"},
        {"only the plug-in folders and the host program name a call block",
         {"core", "server", "files", "ui", "plugin", "platform/os", "platform/loop", "platform/net",
          "platform/ui"},
         kCallBlock},
        {"only the plug-in folders name a window backend",
         {"core", "server", "files", "ui", "plugin", "platform/os", "platform/loop", "platform/net",
          "platform/fmx", "platform/host"},
         kWindowBackend},
        {"the tests of one plug-in file never reach the other's folder",
         {"tests/hostbridge"},
         R"(^hostbridge5/)"},
        {"the tests of one plug-in file never reach the other's folder",
         {"tests/hostbridge5"},
         R"(^hostbridge/)"},
    };
    return rules;
}

bool IsSource(const fs::path& path) {
    const std::string ext = path.extension().string();
    return ext == ".h" || ext == ".cpp";
}

bool IsBuildFile(const fs::path& path) {
    return path.filename() == "CMakeLists.txt";
}

// Each line of the files `wanted` keeps under `folder` (below `root`) in
// which `item` catches a text that `forbidden` matches, as "path:line: text".
std::vector<std::string> Find(const fs::path& root, const std::string& folder,
                              bool (*wanted)(const fs::path&), const std::regex& item,
                              const std::regex& forbidden) {
    std::vector<std::string> found;
    if (!fs::exists(root / folder)) return found;
    for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
        if (!entry.is_regular_file() || !wanted(entry.path())) continue;
        std::ifstream in(entry.path());
        std::string line;
        for (int number = 1; std::getline(in, line); ++number) {
            for (std::sregex_iterator m(line.begin(), line.end(), item), end; m != end; ++m) {
                if (!std::regex_search((*m)[1].str(), forbidden)) continue;
                found.push_back(fs::relative(entry.path(), root).string() + ":" +
                                std::to_string(number) + ": " + line);
                break;
            }
        }
    }
    return found;
}

std::vector<std::string> Violations(const fs::path& root, const Rule& rule) {
    static const std::regex include(R"re(^\s*#\s*include\s*"([^"]+)")re");
    const std::regex forbidden(rule.forbidden);
    std::vector<std::string> found;
    for (const std::string& folder : rule.folders)
        for (std::string& line : Find(root, folder, IsSource, include, forbidden))
            found.push_back(std::move(line));
    return found;
}

// A plug-in folder's build file compiles its own sources only: a source it
// names through the source tree's root or ".." is another folder's (the
// other plug-in file's among them).
const char* const kPluginFolders[] = {"hostbridge", "hostbridge5"};

std::vector<std::string> ForeignSources(const fs::path& root, const std::string& folder) {
    static const std::regex source(R"re((\S+\.(cpp|h))\b)re");
    static const std::regex foreign(
        R"re(^"?(\$\{CMAKE_SOURCE_DIR\}|\$\{PROJECT_SOURCE_DIR\}|\.\.)/)re");
    return Find(root, folder, IsBuildFile, source, foreign);
}

TEST(Layering, IncludesRunOneWay) {
    const fs::path root = CORVESTA_SOURCE_DIR;
    for (const Rule& rule : Rules()) {
        std::string listing;
        for (const std::string& line : Violations(root, rule))
            listing += "\n  " + line;
        EXPECT_TRUE(listing.empty()) << rule.says << ":" << listing;
    }
}

TEST(Layering, APlugInFolderCompilesOnlyItsOwnSources) {
    const fs::path root = CORVESTA_SOURCE_DIR;
    for (const char* folder : kPluginFolders) {
        ASSERT_TRUE(fs::exists(root / folder / "CMakeLists.txt")) << folder;
        std::string listing;
        for (const std::string& line : ForeignSources(root, folder))
            listing += "\n  " + line;
        EXPECT_TRUE(listing.empty()) << folder << "/ compiles another folder's sources:" << listing;
    }
}

fs::path ScratchRoot(const std::string& name) {
    return fs::temp_directory_path() / ("layering-" + std::to_string(::getpid()) + "-" + name);
}

// Each rule bites: in a scratch tree, a file holding includes the rule
// allows and one it forbids is found out at that line and no other.
TEST(Layering, AForbiddenIncludeIsFound) {
    struct Case {
        const char* file;    // below the scratch root
        const char* include; // what the rule forbids there
    };
    // One case a rule, in the order of Rules().
    const Case cases[] = {
        {"platform/net/X.cpp", "core/Plugin_debug.h"},
        {"core/X.cpp", "server/Corvesta_server.h"},
        {"ui/X.cpp", "plugin/Plugin_server.h"},
        {"plugin/X.cpp", "hostbridge/Plugin_globals.h"},
        {"hostbridge/X.cpp", "hostbridge5/Plugin_funcs5.h"},
        {"hostbridge5/X.h", "hostbridge/Plugin_prefs.h"},
        {"server/X.cpp", "platform/fmx/CallBlock.h"},
        {"plugin/X.cpp", "platform/ui/fltk/FltkBackend.h"},
        {"tests/hostbridge/X.cpp", "hostbridge5/Plugin_prefs5.h"},
        {"tests/hostbridge5/X.cpp", "hostbridge/Plugin_prefs.h"},
    };
    ASSERT_EQ(std::size(cases), Rules().size());
    for (size_t i = 0; i < Rules().size(); ++i) {
        const Rule& rule = Rules()[i];
        SCOPED_TRACE(rule.says);
        const fs::path root = ScratchRoot(std::to_string(i));
        const fs::path file = root / cases[i].file;
        fs::create_directories(file.parent_path());
        std::ofstream(file) << "#include \"platform/os/LogSink.h\"\n"
                            << "#include \"platform/fmx/StringTable.h\"\n"
                            << "  #  include \"" << cases[i].include << "\"\n";
        const auto found = Violations(root, rule);
        fs::remove_all(root);
        ASSERT_EQ(found.size(), 1u);
        EXPECT_NE(found[0].find(std::string(cases[i].file) + ":3:"), std::string::npos) << found[0];
    }
}

TEST(Layering, ABuildFileNamingAnotherFoldersSourceIsFound) {
    const fs::path root = ScratchRoot("cmake");
    fs::create_directories(root / "hostbridge5");
    std::ofstream(root / "hostbridge5" / "CMakeLists.txt")
        << "add_library(x OBJECT Plugin_main5.cpp\n"
           "    ${CMAKE_SOURCE_DIR}/hostbridge/Plugin_scripts.cpp)\n"
           "set(map ${CMAKE_SOURCE_DIR}/hostbridge5/CorvestaFM5.map)\n";
    const auto found = ForeignSources(root, "hostbridge5");
    fs::remove_all(root);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_NE(found[0].find("CMakeLists.txt:2:"), std::string::npos) << found[0];
}

} // namespace
