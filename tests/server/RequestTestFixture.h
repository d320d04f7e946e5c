/*
 * Runs clsUploadRequest through whole requests inside the test process. FakeRealms answers its
 * realm queries from a map, uploads land on disk under a temporary folder mapped as drive C: or in
 * a MemorySink, and RecordingOutput keeps each answer with what follows it. RequestTest::Feed
 * makes a request through Make, feeds the bytes split at given cuts, and gathers answers, field
 * entries and stored files into an Outcome. SetUp maps the drive and sets up the photos and
 * default realms before a test adjusts them. Head, FilePart, FieldPart and Close build multipart
 * bodies with boundary XyZ unless told otherwise.
 */
#pragma once
// A request fed through its whole life without sockets: realms kept in memory,
// upload folders in a temporary folder mapped as drive C:, answers recorded.
#include "core/Plugin_common.h"
#include "platform/os/DriveMap.h"
#include "platform/os/FileSystem.h"
#include "server/Corvesta_request.h"
#include "tests/support/SyscallFaults.h"
#include "tests/support/TestEnv.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace reqtest {

// One realm's settings as FakeRealms hands them out. The zero limits and 255 match what its
// getters return for an unknown realm.
struct FakeRealm {
    std::string folder; // Windows form; empty: the realm has no usable folder
    std::string password;
    int64_t maxFileCount = 0;
    int64_t maxFileSize = 0;
    uint8_t whenFileExists = 255;
    bool runsScript = false;
    std::string scriptProblem;
    std::string sysAdmin;
    std::string resultURL;
    // Client addresses IsIPAllowed refuses for this realm.
    std::set<std::string> blockedIPs;
};

// Realms by lower-cased name; "default" is the default realm.
class FakeRealms : public RealmQueries {
public:
    std::map<std::string, FakeRealm> realms;
    int32_t port = 8080;
    // Every IsIPAllowed call in order, as path, a space and the address, so tests can see which
    // path was checked.
    std::vector<std::string> ipChecks; // "path ip"
    // Counts CheckRealmScript calls.
    int scriptChecks = 0;

    // Keeps the first path segment, lower-cased. "/PHOTOS/2024" gives "photos", "/default/nowhere"
    // gives "default", and "" stays empty.
    static std::string Name(const std::string& path) {
        std::string name = path;
        if (!name.empty() && name[0] == '/') name.erase(0, 1);
        if (auto slash = name.find('/'); slash != std::string::npos) name.resize(slash);
        return AnsiLowerCase(name);
    }
    FakeRealm* Find(const std::string& path) {
        auto it = realms.find(Name(path));
        return it == realms.end() ? nullptr : &it->second;
    }
    // An empty answer means the realm exists.
    std::string CheckRealm(const std::string& path) override {
        return Find(path) ? "" : "Unknown Realm";
    }
    XFileSpec GetPath(const std::string& path) override {
        XFileSpec spec;
        FakeRealm* realm = Find(path);
        if (!realm || realm->folder.empty() || !spec.SetPath(realm->folder)) return XFileSpec();
        // Searching from index 1 skips the leading slash. Without a second slash, rest is empty
        // and the realm's own folder is used.
        std::string rest =
            path.substr(path.find('/', 1) == std::string::npos ? path.size() : path.find('/', 1));
        StringList subs;
        SplitText(rest, '/', subs);
        for (const std::string& sub : subs) {
            if (sub.empty()) continue;
            if (sub == "." || sub == "..") return XFileSpec(); // never above the realm's folder
            if (!spec.CheckFolder(sub)) spec.CreateFolder(sub);
            spec.Append(sub);
        }
        // As the server's realms do: only a folder that exists.
        return spec.CheckFolder("") ? spec : XFileSpec();
    }
    // An unknown realm is judged by the default realm's list. With no default realm either, the
    // address passes.
    bool IsIPAllowed(const std::string& path, const std::string& ip) override {
        ipChecks.push_back(path + " " + ip);
        FakeRealm* realm = Find(path);
        if (!realm) realm = Find("/default");
        return !realm || !realm->blockedIPs.count(ip);
    }
    // These getters answer empty, 0 or 255 for an unknown realm and do not fall back to the
    // default realm.
    std::string GetPassword(const std::string& p) override {
        return Find(p) ? Find(p)->password : "";
    }
    int64_t GetMaxFileCount(const std::string& p) override {
        return Find(p) ? Find(p)->maxFileCount : 0;
    }
    int64_t GetMaxFileSize(const std::string& p) override {
        return Find(p) ? Find(p)->maxFileSize : 0;
    }
    uint8_t GetWhenFileExists(const std::string& p) override {
        return Find(p) ? Find(p)->whenFileExists : 255;
    }
    bool RealmRunsScript(const std::string& p) override { return Find(p) && Find(p)->runsScript; }
    std::string CheckRealmScript(const std::string& p) override {
        ++scriptChecks;
        return Find(p) ? Find(p)->scriptProblem : "";
    }
    std::string GetSysAdmin(const std::string& p) override {
        return Find(p) ? Find(p)->sysAdmin : "";
    }
    std::string GetResultURL(const std::string& p) override {
        return Find(p) ? Find(p)->resultURL : "";
    }
    int32_t GetPort() override { return port; }
};

// Files kept in memory by full path: the machine's results without the disk's
// cost, for runs repeated at every split.
struct MemorySink : UploadSink {
    // The caller's map receives finished files. path and data hold the file in progress.
    std::map<std::string, std::string>* files;
    std::string path, data;
    bool open = false;
    explicit MemorySink(std::map<std::string, std::string>* f) : files(f) {}
    // Returns the target path, the folder's Windows path with a trailing separator plus the name.
    // Nothing is created, and the existing-file rule is ignored.
    std::string Prepare(const XFileSpec& folder, const std::string& name, WhenFileExists) override {
        XFileSpec copy(folder);
        path = AddTrailingSeparator(copy.GetPath(kPathWindows, true), kPathWindows) + name;
        return path;
    }
    // Every open starts the file's data empty.
    bool Open() override {
        data.clear();
        return open = true;
    }
    bool IsOpen() const override { return open; }
    bool Write(const char* d, std::size_t n) override {
        data.append(d, n);
        return true;
    }
    // Stores the data under the prepared path, replacing any earlier file there, and reports that
    // path through fullPath.
    SinkResult Finish(std::string& fullPath) override {
        (*files)[fullPath = path] = data;
        open = false;
        return SinkResult::Ok;
    }
    void Abort() override { open = false; }
};

// Keeps each answer's bytes and what the connection does next, in arrival order.
struct RecordingOutput : AnswerOutput {
    std::vector<std::pair<std::string, AfterAnswer>> answers;
    void Answer(const std::string& bytes, AfterAnswer then) override {
        answers.emplace_back(bytes, then);
    }
};

// What a request left behind.
struct Outcome {
    std::vector<std::pair<std::string, AfterAnswer>> answers;
    std::vector<clsFieldList::Entry> fields;
    std::map<std::string, std::string> files; // relative path under the drive -> content

    // Outcomes match only if answers, fields and files all match, in order and content.
    bool operator==(const Outcome& o) const {
        return answers == o.answers && fields == o.fields && files == o.files;
    }
};

// Failure text for assertions: answers in full, each field, and files by size only.
inline std::string Describe(const Outcome& o) {
    std::ostringstream out;
    for (auto& [bytes, then] : o.answers)
        out << "answer(" << static_cast<int>(then) << "): " << bytes << "\n";
    for (auto& [name, value] : o.fields)
        out << "field " << name << "=" << value << "\n";
    for (auto& [name, content] : o.files)
        out << "file " << name << " (" << content.size() << " bytes)\n";
    return out.str();
}

// Drive C: is a temporary folder holding the realms' folders "up" (realm
// "photos") and "def" (the default realm).
class RequestTest : public ::testing::Test {
protected:
    void SetUp() override {
        os::SetDriveMap("C=" + drive.str());
        os::sys::Reset();
        std::filesystem::create_directory(drive.path() / "up");
        std::filesystem::create_directory(drive.path() / "def");
        realms.realms["photos"].folder = "C:\\up";
        realms.realms["photos"].resultURL = "http://example.test/done";
        realms.realms["default"].folder = "C:\\def";
    }
    // Resets os::sys and reloads the drive map, so the next test does not keep this one's C:
    // mapping.
    void TearDown() override {
        os::sys::Reset();
        os::ReloadDriveMap();
    }

    std::string Native(const std::string& rel) const { return (drive.path() / rel).string(); }
    void WriteFile(const std::string& rel, const std::string& bytes) const {
        std::ofstream(Native(rel), std::ios::binary) << bytes;
    }
    std::string ReadFile(const std::string& rel) const {
        std::ifstream in(Native(rel), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // Every regular file under the drive, by path relative to it.
    std::map<std::string, std::string> Files() const {
        std::map<std::string, std::string> files;
        // Keys are relative to the drive, so a photos upload is listed under up.
        for (auto& entry : std::filesystem::recursive_directory_iterator(drive.path()))
            if (entry.is_regular_file())
                files[std::filesystem::relative(entry.path(), drive.path()).string()] =
                    ReadFile(std::filesystem::relative(entry.path(), drive.path()).string());
        return files;
    }
    // Removes and recreates both upload folders, so Files() afterwards finds nothing.
    void ClearFolders() const {
        for (const char* folder : {"up", "def"}) {
            std::filesystem::remove_all(drive.path() / folder);
            std::filesystem::create_directory(drive.path() / folder);
        }
    }

    std::unique_ptr<clsUploadRequest> Make(std::unique_ptr<UploadSink> sink = nullptr) {
        if (!sink) sink = std::make_unique<DiskUploadSink>();
        return std::make_unique<clsUploadRequest>(realms, std::move(sink), output, "10.0.0.7");
    }

    // Feeds `bytes` in pieces ending at the given positions, then the rest.
    // With `inMemory` the files are kept by a MemorySink and the folders are
    // left untouched.
    Outcome Feed(const std::string& bytes, const std::vector<std::size_t>& cuts = {},
                 bool inMemory = false) {
        // output serves every request of a test, so answers from an earlier Feed are cleared
        // first.
        output.answers.clear();
        std::map<std::string, std::string> memory;
        auto request = inMemory ? Make(std::make_unique<MemorySink>(&memory)) : Make();
        std::size_t at = 0;
        // Cuts must ascend and lie within bytes. Each piece runs from the previous cut to this
        // one, and the rest follows last. Cuts {3, 7} on 10 bytes feed 3, 4 and 3 bytes.
        for (std::size_t cut : cuts) {
            request->Feed(bytes.data() + at, cut - at);
            at = cut;
        }
        request->Feed(bytes.data() + at, bytes.size() - at);
        // Fields are copied while the request exists; files are read only after it is destroyed.
        const auto fields = request->Fields().Entries();
        request.reset();
        // With inMemory, file keys are the paths MemorySink::Prepare built, not paths relative to
        // the drive.
        return Outcome{output.answers, fields, inMemory ? memory : Files()};
    }
    // Cuts at 1 through size−1 feed n bytes in n calls, one byte each.
    Outcome FeedByteByByte(const std::string& bytes, bool inMemory = false) {
        std::vector<std::size_t> cuts;
        for (std::size_t i = 1; i < bytes.size(); ++i)
            cuts.push_back(i);
        return Feed(bytes, cuts, inMemory);
    }

    testenv::TempDir drive;
    FakeRealms realms;
    RecordingOutput output;
};

// A passing head for target, with extra header lines placed just before the blank line. An empty
// target leaves two spaces in the request line.
inline std::string Head(const std::string& target = "/photos", const std::string& extra = "",
                        const std::string& boundary = "XyZ") {
    return "POST " + target +
           " HTTP/1.1\r\nHost: h\r\nContent-Type: multipart/form-data; boundary=" + boundary +
           "\r\n" + extra + "\r\n";
}

// One file part ending in CRLF. Under multipart rules, that CRLF belongs to the next delimiter,
// not to the data.
inline std::string FilePart(const std::string& name, const std::string& fileName,
                            const std::string& data, const std::string& boundary = "XyZ") {
    return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name +
           "\"; filename=\"" + fileName + "\"\r\nContent-Type: application/octet-stream\r\n\r\n" +
           data + "\r\n";
}

// A plain form field part: the same layout without a file name or a Content-Type.
inline std::string FieldPart(const std::string& name, const std::string& value,
                             const std::string& boundary = "XyZ") {
    return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" +
           value + "\r\n";
}

// The closing delimiter with its trailing CRLF.
inline std::string Close(const std::string& boundary = "XyZ") {
    return "--" + boundary + "--\r\n";
}

} // namespace reqtest
