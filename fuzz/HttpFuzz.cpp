// Feeds arbitrary requests to the upload request machine, in chunks the input
// chooses, against realms whose folders live in one private temporary drive
// that every input reuses. Uploaded files are kept in memory; only the
// sub-folders a request names are made on disk, and removed after the input.
// Checks: at most one final answer, and it is well formed; an interim answer
// is only "100 Continue"; no file outside the realm folders; no temporary file
// left once the request is gone, and none after a refusal.
//
// Input: byte 0 chooses the realm's settings, byte 1 the chunking, the rest is
// what the client sends.
#include "core/Plugin_common.h"
#include "core/Plugin_debug.h"
#include "platform/os/DriveMap.h"
#include "server/Corvesta_request.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Settings {
    uint8_t bits = 0;
    bool Has(int bit) const { return bits & (1 << bit); }
};

class FuzzRealms : public RealmQueries {
public:
    Settings settings;
    std::vector<std::string> created; // sub-folders made for this input, outermost first

    // Removes the sub-folders again, so the drive stays as it started.
    void RemoveCreated() {
        for (auto it = created.rbegin(); it != created.rend(); ++it) {
            std::string native;
            if (!os::NativePath(*it, native) || ::rmdir(native.c_str()) != 0) std::abort();
        }
        created.clear();
    }

    static std::string Name(const std::string& path) {
        std::string name = path.substr(path.empty() || path[0] != '/' ? 0 : 1);
        return AnsiLowerCase(name.substr(0, name.find('/')));
    }
    bool Known(const std::string& path) {
        return Name(path) == "photos" || Name(path) == "default";
    }

    std::string CheckRealm(const std::string& path) override {
        return Known(path) ? "" : "Unknown Realm";
    }
    XFileSpec GetPath(const std::string& path) override {
        XFileSpec spec;
        if (!Known(path) || !spec.SetPath(Name(path) == "photos" ? "C:\\up" : "C:\\def"))
            return XFileSpec();
        const std::size_t slash = path.find('/', 1);
        StringList subs;
        if (slash != std::string::npos) SplitText(path.substr(slash), '/', subs);
        int depth = 0;
        for (std::string sub : subs) {
            // As the server's realm list does: no empty or dot steps, and no
            // separator inside a name.
            if (sub.empty() || sub == "." || sub == "..") continue;
            sub = StripSpecial(sub);
            if (++depth > 4) return XFileSpec();
            if (!spec.CheckFolder(sub)) {
                if (!spec.CreateFolder(sub)) return XFileSpec();
                spec.Append(sub);
                created.push_back(spec.GetPath(kPathWindows, true));
                continue;
            }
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
    std::string CheckRealmScript(const std::string&) override {
        return settings.Has(6) ? "Missing Script Name." : "";
    }
    std::string GetSysAdmin(const std::string&) override { return "admin@example.test"; }
    std::string GetResultURL(const std::string&) override { return "http://example.test/"; }
    int32_t GetPort() override { return 8080; }
};

struct CheckingOutput : AnswerOutput {
    int finals = 0;
    bool continued = false;
    bool refused = false;
    void Answer(const std::string& bytes, AfterAnswer then) override {
        if (finals > 0) std::abort(); // nothing after the final answer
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
        } else if (bytes.size() != headEnd + 4 ||
                   head.find("\r\nLocation: ") == std::string::npos) {
            std::abort();
        }
    }
};

// The drive's folder, removed with everything in it when the process ends
// normally (an exit handler would run after the path was destroyed).
struct PrivateDrive {
    PrivateDrive() {
        std::string pattern = (fs::temp_directory_path() / "corvesta-fuzz-http-XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        path = pattern;
        os::SetDriveMap("C=" + pattern);
        for (const char* folder : {"up", "def"})
            fs::create_directory(path / folder);
    }
    ~PrivateDrive() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    fs::path path;
};

const fs::path& Drive() {
    static const PrivateDrive drive;
    return drive.path;
}

// The files of one input, kept in memory: the request machine only names,
// opens, writes, finishes and aborts; what it stores where is all we check.
struct Store {
    std::map<std::string, std::string> files; // Windows path -> bytes
    bool temporaryOpen = false;
    std::string temporary;
};

bool InsideRealmFolder(const std::string& folder) {
    for (const char* root : {"C:\\up", "C:\\def"}) {
        const std::string r = root;
        if (folder.compare(0, r.size(), r) != 0) continue;
        if (folder.size() == r.size()) return true;
        if (folder[r.size()] != '\\') continue;
        StringList steps;
        SplitText(folder.substr(r.size() + 1), '\\', steps);
        for (const std::string& step : steps)
            if (step.empty() || step == "." || step == "..") return false;
        return true;
    }
    return false;
}

class MemorySink : public UploadSink {
public:
    explicit MemorySink(Store& store) : m_store(store) {}
    // The request drops its temporary itself; leaving it here lets the
    // harness see a request that forgot to.
    ~MemorySink() override = default;

    std::string Prepare(const XFileSpec& folder, const std::string& name,
                        WhenFileExists mode) override {
        Abort();
        XFileSpec spec = folder;
        m_folder = spec.GetPath(kPathWindows, true);
        if (m_folder.empty()) return std::string();
        // A file outside the realm folders, or a name that climbs or descends.
        if (!InsideRealmFolder(m_folder)) std::abort();
        if (name.empty() || name == "." || name == ".." ||
            name.find_first_of("\\/:") != std::string::npos)
            std::abort();
        m_folder += "\\";
        m_mode = mode;
        m_name = name;
        if (mode == kBackup && m_store.files.count(m_folder + name)) {
            const std::string backup = Unique(name + " Backup");
            m_store.files[m_folder + backup] = std::move(m_store.files[m_folder + name]);
            m_store.files.erase(m_folder + name);
        }
        return m_folder + (mode == kMakeUnique ? Unique(name) : name);
    }
    bool Open() override {
        Abort();
        if (m_folder.empty()) return false;
        m_store.temporaryOpen = true;
        m_store.temporary.clear();
        m_open = true;
        return true;
    }
    bool IsOpen() const override { return m_open; }
    bool Write(const char* data, std::size_t count) override {
        if (!m_open) return false;
        m_store.temporary.append(data, count);
        return true;
    }
    SinkResult Finish(std::string& fullPath) override {
        if (!m_open) return SinkResult::FileError;
        const std::string name = m_mode == kMakeUnique ? Unique(m_name) : m_name;
        if (m_mode == kBackup && m_store.files.count(m_folder + name)) {
            Abort();
            return SinkResult::FileError;
        }
        fullPath = m_folder + name;
        m_store.files[fullPath] = std::move(m_store.temporary);
        m_store.temporaryOpen = false;
        m_open = false;
        return SinkResult::Ok;
    }
    void Abort() override {
        if (!m_open) return;
        m_store.temporaryOpen = false;
        m_store.temporary.clear();
        m_open = false;
    }

private:
    std::string Unique(const std::string& name) const {
        std::string candidate = name;
        for (int n = 1; m_store.files.count(m_folder + candidate); ++n)
            candidate = name + std::to_string(n);
        return candidate;
    }

    Store& m_store;
    std::string m_folder;
    std::string m_name;
    WhenFileExists m_mode = kMakeUnique;
    bool m_open = false;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    Drive();
    FuzzRealms realms;
    realms.settings.bits = data[0];
    uint32_t seed = data[1];
    CheckingOutput output;
    Store store;
    store.files["C:\\up\\a.txt"] = "old";
    {
        clsUploadRequest request(realms, std::make_unique<MemorySink>(store), output, "10.0.0.1");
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
        // A refusal drops the file being written.
        if (output.refused && store.temporaryOpen) std::abort();
        if (request.IsComplete()) {
            const std::string result = request.ResultAnswer();
            if (result.rfind("HTTP/1.0 301 Redirection\r\n", 0) != 0) std::abort();
        }
    }
    // Nor does a request that is gone leave one.
    if (store.temporaryOpen) std::abort();
    realms.RemoveCreated();
    // The debug log keeps the last lines in memory; released here, the input
    // allocates no more than it frees, so the leak check runs only on a leak.
    ShutdownCommon();
    return 0;
}
