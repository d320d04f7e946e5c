// The real host program with the real plug-in: every file function, given a
// name it must not act on, answers an error and changes nothing on disk. The
// names: ones holding characters Windows never allows (among them a character
// the host cannot carry and turns into "?"), a pipe, a socket, devices under
// the root drive, a name longer than the system allows and a path of 5,000
// characters.
#include "tests/files/FilesTestSupport.h"
#include "tests/files/FmhostRun.h"

#include <map>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

using namespace filestest;

namespace {

// What a folder holds, deep: each entry's kind and, for a regular file, its bytes.
std::map<std::string, std::string> Snapshot(const fs::path& root) {
    std::map<std::string, std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const auto status = entry.symlink_status();
        std::string what = "other";
        if (fs::is_regular_file(status))
            what = "file:" + ReadFile(entry.path());
        else if (fs::is_directory(status))
            what = "folder";
        else if (fs::is_fifo(status))
            what = "pipe";
        else if (fs::is_socket(status))
            what = "socket";
        entries[fs::relative(entry.path(), root).string()] = what;
    }
    return entries;
}

class FmhostRefusal : public FmhostSandbox {
protected:
    FmhostRefusal() {
        // Neighbours whose names a refused name could be matched against.
        WriteFile(Data("?.txt"), "question");
        WriteFile(Data("*.txt"), "star");
        fs::create_directories(Data("sub"));
        EXPECT_EQ(::mkfifo(Data("pipe").c_str(), 0600), 0);
        // A socket file stays on disk after its descriptor is closed.
        const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = Data("sock").string();
        EXPECT_LT(path.size(), sizeof address.sun_path);
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        EXPECT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(s);
    }
};

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    std::istringstream in(text);
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

} // namespace

TEST_F(FmhostRefusal, EveryFileFunctionRefusesWhatItMustNotTouch) {
    const std::string notAFile = "Not a File or a Folder (it's a device, pipe or socket): ";
    const std::string longName(300, 'n');
    std::string longFolder = "D:";
    while (longFolder.size() < 5000)
        longFolder += "\\" + std::string(49, 'd');
    const std::string tooLong = " is too long (longer than the system allows): ";
    struct Case {
        std::string folder;    // Windows form, as a user writes it
        std::string name;      // UTF-8, as the command line carries it
        std::string why;       // in the answer of File_Exists
        std::string exportWhy; // in the answers of File_Export, onto the name and into it
    } cases[] = {
        {"D:", "?.txt", "Invalid Path", "Invalid "},
        {"D:", "*.txt", "Invalid Path", "Invalid "},
        {"D:", "\xC4\x81.txt", "Invalid Path", "Invalid "}, // U+0101 reaches the plug-in as "?"
        {"D:", "pipe", notAFile + "pipe", notAFile + "pipe"},
        {"D:", "sock", notAFile + "sock", notAFile + "sock"},
        {"C:\\dev", "zero", notAFile + "zero", notAFile + "zero"},
        {"C:\\dev", "null", notAFile + "null", notAFile + "null"},
        {"D:", longName, "Name" + tooLong + longName, "Name" + tooLong + longName},
        {longFolder, "x", "Path" + tooLong + longFolder + "\\x", "Path" + tooLong + longFolder},
    };
    const auto before = Snapshot(m_dir.path() / "data");
    for (const Case& c : cases) {
        const std::string path = c.folder + "\\" + c.name;
        SCOPED_TRACE(path);
        const std::string q = "\"" + path + "\"";
        const std::string a = R"("D:\a.txt")";
        const std::string container = R"(Cvst_File_Import("D:\a.txt"))";
        std::vector<std::string> calls = {
            "Cvst_File_Exists(" + q + ")",
            "Cvst_File_Size(" + q + ")",
            "Cvst_File_Delete(" + q + ")",
            "Cvst_File_Rename(" + q + R"(; "renamed.txt"))",
            "Cvst_File_Copy(" + q + R"(; "D:\sub"))",
            "Cvst_File_Move(" + q + R"(; "D:\sub"))",
            "Cvst_File_Copy(" + a + "; " + q + ")",
            "Cvst_File_Move(" + a + "; " + q + ")",
            "Cvst_File_Import(" + q + ")",
            "Cvst_File_CreateFolder(" + q + ")",
            "Cvst_File_CreateFolder(\"" + path + "\\x\")",
            "Cvst_File_Export(" + container + "; \"" + c.folder + "\"; \"" + c.name + "\")",
            "Cvst_File_Export(" + container + "; " + q + R"(; "out.txt"))",
            R"(External("Cvst-File-Size"; )" + q + ")",
            R"(External("Cvst-File-Delete"; )" + q + ")",
        };
        // The new name must stay in D:, so only names that would be its neighbours.
        if (c.folder == "D:") calls.push_back(R"(Cvst_File_Rename("D:\a.txt"; ")" + c.name + "\")");

        const auto [status, out] = Eval(calls);
        EXPECT_EQ(status, 0);
        const std::vector<std::string> answers = Lines(out);
        ASSERT_EQ(answers.size(), calls.size()) << out;
        for (size_t i = 0; i < calls.size(); ++i)
            EXPECT_EQ(answers[i].rfind("ERROR: ", 0), 0u) << calls[i] << " answered " << answers[i];
        EXPECT_NE(answers[0].find(c.why), std::string::npos) << answers[0];
        for (const size_t exported : {11, 12})
            EXPECT_NE(answers[exported].find("ERROR: File_Export: " + c.exportWhy),
                      std::string::npos)
                << calls[exported] << " answered " << answers[exported];
        EXPECT_EQ(Snapshot(m_dir.path() / "data"), before);
    }
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
    EXPECT_TRUE(fs::is_character_file("/dev/zero"));
}
