// Feeds arbitrary requests to the upload request machine, in chunks the input
// chooses, against realms whose folders live in a private temporary drive.
// Checks: at most one final answer, and it is well formed; an interim answer
// is only "100 Continue"; no file outside the realm folders; no temporary file
// left once the request is gone, and none after a refusal.
//
// Input: byte 0 chooses the realm's settings, byte 1 the chunking, the rest is
// what the client sends.
#include "core/Plugin_common.h"
#include "platform/os/DriveMap.h"
#include "server/Corvesta_request.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

struct Settings {
    uint8_t bits = 0;
    bool Has(int bit) const { return bits & (1 << bit); }
};

class FuzzRealms : public RealmQueries {
public:
    Settings settings;

    static std::string Name(const std::string& path) {
        std::string name = path.substr(path.empty() || path[0] != '/' ? 0 : 1);
        return AnsiLowerCase(name.substr(0, name.find('/')));
    }
    bool Known(const std::string& path) { return Name(path) == "photos" || Name(path) == "default"; }

    std::string CheckRealm(const std::string& path) override { return Known(path) ? "" : "Unknown Realm"; }
    XFileSpec GetPath(const std::string& path) override {
        XFileSpec spec;
        if (!Known(path) || !spec.SetPath(Name(path) == "photos" ? "C:\\up" : "C:\\def")) return XFileSpec();
        const std::size_t slash = path.find('/', 1);
        StringList subs;
        if (slash != std::string::npos) SplitText(path.substr(slash), '/', subs);
        int depth = 0;
        for (const std::string& sub : subs) {
            if (sub.empty()) continue;
            if (++depth > 4) return XFileSpec();
            if (!spec.CheckFolder(sub) && !spec.CreateFolder(sub)) return XFileSpec();
            spec.Append(sub);
        }
        return spec;
    }
    bool IsIPAllowed(const std::string&, const std::string&) override { return !settings.Has(7); }
    std::string GetPassword(const std::string&) override { return settings.Has(2) ? "pw" : ""; }
    int64_t GetMaxFileCount(const std::string&) override { return settings.Has(3) ? 2 : 0; }
    int64_t GetMaxFileSize(const std::string&) override { return settings.Has(4) ? 16 : 0; }
    uint8_t GetWhenFileExists(const std::string&) override { return settings.bits & 3; }
    bool RealmRunsScript(const std::string&) override { return settings.Has(5); }
    std::string CheckRealmScript(const std::string&) override { return settings.Has(6) ? "Missing Script Name." : ""; }
    std::string GetSysAdmin(const std::string&) override { return "admin@example.test"; }
    std::string GetResultURL(const std::string&) override { return "http://example.test/"; }
    int32_t GetPort() override { return 8080; }
};

struct CheckingOutput : AnswerOutput {
    int finals = 0;
    bool continued = false;
    bool refused = false;
    void Answer(const std::string& bytes, AfterAnswer then) override {
        if (finals > 0) std::abort();  // nothing after the final answer
        if (then == AfterAnswer::KeepReading) {
            if (continued || bytes != kContinueAnswer) std::abort();
            continued = true;
            return;
        }
        ++finals;
        if (then == AfterAnswer::WaitForFileMaker) {
            if (!bytes.empty()) std::abort();
            return;
        }
        const std::size_t headEnd = bytes.find("\r\n\r\n");
        if (bytes.rfind("HTTP/1.0 ", 0) != 0 || headEnd == std::string::npos) std::abort();
        const std::string head = bytes.substr(0, headEnd);
        for (char c : head)
            if (static_cast<unsigned char>(c) < 0x20 && c != '\r' && c != '\n') std::abort();
        const std::size_t length = head.find("\r\nContent-Length: ");
        if (length != std::string::npos) {
            refused = true;
            if (std::stoull(head.substr(length + 18)) != bytes.size() - headEnd - 4) std::abort();
        } else if (bytes.size() != headEnd + 4 || head.find("\r\nLocation: ") == std::string::npos) {
            std::abort();
        }
    }
};

const fs::path& Drive() {
    static const fs::path drive = [] {
        std::string pattern = (fs::temp_directory_path() / "corvesta-fuzz-http-XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        os::SetDriveMap("C=" + pattern);
        return fs::path(pattern);
    }();
    static const bool cleanup = [] {
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(Drive(), ec);
        });
        return true;
    }();
    (void)cleanup;
    return drive;
}

void ResetFolders() {
    for (const char* folder : {"up", "def"}) {
        fs::remove_all(Drive() / folder);
        fs::create_directory(Drive() / folder);
    }
    std::ofstream(Drive() / "up" / "a.txt") << "old";
}

// Every file lies in a realm's folder; temporary files only while allowed.
void CheckTree(bool temporariesAllowed) {
    for (const auto& entry : fs::recursive_directory_iterator(Drive())) {
        const std::string rel = fs::relative(entry.path(), Drive()).string();
        if (rel != "up" && rel != "def" && rel.rfind("up/", 0) != 0 && rel.rfind("def/", 0) != 0) std::abort();
        const std::string name = entry.path().filename().string();
        if (!temporariesAllowed && name.size() > 5 && name.compare(name.size() - 5, 5, ".part") == 0 &&
            name[0] == '.')
            std::abort();
    }
}

} // namespace


extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    Drive();
    ResetFolders();
    FuzzRealms realms;
    realms.settings.bits = data[0];
    uint32_t seed = data[1];
    CheckingOutput output;
    {
        clsUploadRequest request(realms, std::make_unique<DiskUploadSink>(), output, "10.0.0.1");
        const char* bytes = reinterpret_cast<const char*>(data + 2);
        std::size_t left = size - 2;
        while (left > 0) {
            std::size_t n = left;
            if (seed != 0) {
                seed = seed * 1103515245u + 12345u;
                n = std::min<std::size_t>(left, 1 + (seed >> 16) % 97);
            }
            request.Feed(bytes, n);
            bytes += n;
            left -= n;
        }
        CheckTree(!output.refused);
        if (request.IsComplete()) {
            const std::string result = request.ResultAnswer();
            if (result.rfind("HTTP/1.0 301 Redirection\r\n", 0) != 0) std::abort();
        }
    }
    CheckTree(false);
    return 0;
}
