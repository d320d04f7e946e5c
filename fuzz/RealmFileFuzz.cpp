// The realm file's round trip: a realm list made from the input is saved the
// way the realm writer saves it (into the file a first load creates), read
// back by the realm file reader, and must come back the same; then the loaded
// list is edited as the configuration dialog edits it (realms dropped,
// renamed, changed, added) and saved over that file, and must again read back
// the same. Any difference aborts with a message naming the realm and field.
//
// Lists hold what a realm list can hold: trimmed texts without control
// characters other than tab, CR and LF; names that are not empty, hold no "/"
// and differ without regard to case; paths to existing folders; limits of 1
// or more; addresses the IP parser accepts.
#include "core/Plugin_common.h"
#include "core/Plugin_debug.h"
#include "platform/os/DriveMap.h"
#include "server/Corvesta_realmfile.h"
#include "server/Corvesta_realmwriter.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A private drive holding the folders a realm's path may name, removed with
// everything in it when the process ends normally.
struct PrivateDrive {
    PrivateDrive() {
        std::string pattern = (fs::temp_directory_path() / "corvesta-fuzz-realms-XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        path = pattern;
        os::SetDriveMap("C=" + pattern);
        // Windows-1252 names; the folders on disk carry their UTF-8 forms.
        folders = {"C:\\up", "C:\\two words", "C:\\caf\xE9", "C:\\a&b'c", "C:\\deep\\er"};
        for (const char* native : {"up", "two words", "caf\xC3\xA9", "a&b'c", "deep/er"})
            fs::create_directories(path / native);
    }
    ~PrivateDrive() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    fs::path path;
    std::vector<std::string> folders;
};

// The folders a realm's path may name; made once.
const std::vector<std::string>& Folders() {
    static const PrivateDrive drive;
    return drive.folders;
}

// Reads the input front to back; past its end every value is 0.
class Input {
public:
    Input(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    uint8_t Byte() { return m_pos < m_size ? m_data[m_pos++] : 0; }
    uint32_t Word() {
        return uint32_t{Byte()} << 24 | uint32_t{Byte()} << 16 | uint32_t{Byte()} << 8 | Byte();
    }
    bool Empty() const { return m_pos >= m_size; }

    // Up to 24 bytes, control characters other than tab, CR and LF dropped,
    // then trimmed as the reader trims values.
    std::string Text() {
        const size_t length = Byte() % 25;
        std::string text;
        for (size_t i = 0; i < length; ++i) {
            const char c = static_cast<char>(Byte());
            if (static_cast<unsigned char>(c) >= 0x20 || c == '\t' || c == '\r' || c == '\n')
                text += c;
        }
        return Trim(text);
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
};

bool NameTaken(const RealmVector& realms, const std::string& name) {
    for (const clsUploadRealm& realm : realms)
        if (AnsiUpperCase(realm.m_strName) == AnsiUpperCase(name)) return true;
    return false;
}

// A realm name the list does not have yet; empty when the input gives none.
std::string NewName(Input& in, const RealmVector& realms) {
    std::string name = in.Text();
    for (char& c : name)
        if (c == '/') c = '_';
    if (name.empty() || NameTaken(realms, name)) return std::string();
    return name;
}

uint32_t Address(Input& in) {
    uint32_t address = in.Word();
    if (address < 0x01000000u) address |= 0x01000000u; // the parser refuses a first part of 0
    return address;
}

IPVector IPList(Input& in) {
    IPVector list;
    const int count = in.Byte() % 4;
    for (int i = 0; i < count; ++i) {
        switch (in.Byte() % 3) {
        case 0:
            list.push_back(stcIPs{Address(in), 0, false});
            break;
        case 1:
            list.push_back(stcIPs{Address(in), Address(in), true});
            break;
        default:
            list.push_back(AllAddresses());
            break;
        }
    }
    return list;
}

int64_t Limit(Input& in) {
    const uint8_t kind = in.Byte() % 4;
    if (kind == 0) return 0;
    const uint64_t high = in.Word(), low = in.Word();
    const int64_t value = static_cast<int64_t>(((high << 32) | low) & 0x7FFFFFFFFFFFFFFFull);
    if (kind == 1) return (value % 5000) + 1;
    if (kind == 2) return ((value % 4096) + 1) << (10 * (1 + value % 3)); // a K, M or G multiple
    return value == 0 ? 1 : value;
}

// Sets each field the input chooses; a field not chosen keeps its value.
void FillValues(Input& in, clsUploadRealm& realm) {
    const uint16_t which = static_cast<uint16_t>(in.Byte() << 8 | in.Byte());
    const auto chosen = [&](int bit) { return (which >> bit) & 1; };
    if (chosen(0)) {
        const uint8_t pick = in.Byte() % (Folders().size() + 1);
        realm.m_xfsPath = XFileSpec();
        if (pick < Folders().size() && !realm.m_xfsPath.SetPath(Folders()[pick])) std::abort();
    }
    if (chosen(1)) realm.m_strResultURL = in.Text();
    if (chosen(2)) realm.m_strDatabase = in.Text();
    if (chosen(3)) realm.m_strScript = in.Text();
    if (chosen(4)) realm.m_strSysAdmin = in.Text();
    if (chosen(5)) realm.m_strPassword = in.Text();
    if (chosen(6)) realm.m_iMaxFileSize = Limit(in);
    if (chosen(7)) realm.m_iMaxFileCount = Limit(in);
    if (chosen(8)) realm.m_vecAllowIPs = IPList(in);
    if (chosen(9)) realm.m_vecDenyIPs = IPList(in);
    if (chosen(10)) {
        static constexpr uint8_t kModes[] = {kMakeUnique, kBackup, kOverwrite,
                                             kWhenFileExistsNotSet};
        realm.m_cWhenFileExists = kModes[in.Byte() % 4];
    }
}

void AddRealms(Input& in, RealmVector& realms, int count) {
    for (int i = 0; i < count && !in.Empty(); ++i) {
        clsUploadRealm realm;
        // Now and then the default realm, in a case of its own.
        realm.m_strName =
            (in.Byte() % 5 == 0) ? (in.Byte() & 1 ? "default" : "DeFault") : NewName(in, realms);
        if (realm.m_strName.empty() || NameTaken(realms, realm.m_strName)) continue;
        FillValues(in, realm);
        realms.push_back(realm);
    }
}

// --- comparison ---------------------------------------------------------------

// What the current step saved, and over which file, for the report of a finding.
std::string g_savedOver;
RealmVector g_saved;

[[noreturn]] void Differs(const std::string& step, const clsUploadRealm& realm, const char* field,
                          const std::string& saved, const std::string& loaded) {
    std::fprintf(
        stderr,
        "realm file round trip (%s): realm \"%s\", %s saved as \"%s\" but loaded as \"%s\"\n",
        step.c_str(), realm.m_strName.c_str(), field, saved.c_str(), loaded.c_str());
    std::abort();
}

[[noreturn]] void Fails(const std::string& step, const std::string& what, const std::string& detail,
                        const std::string& file) {
    std::fprintf(stderr, "realm file round trip (%s): %s: %s\n", step.c_str(), what.c_str(),
                 detail.c_str());
    std::fprintf(stderr, "saved over:\n%s\nrealms saved (name, name in the file):\n",
                 g_savedOver.c_str());
    for (const clsUploadRealm& realm : g_saved)
        std::fprintf(stderr, "  \"%s\" \"%s\"\n", realm.m_strName.c_str(),
                     realm.m_strOldName.c_str());
    std::fprintf(stderr, "file:\n%s\n", file.c_str());
    std::abort();
}

std::string IPText(const IPVector& list) {
    std::string out;
    for (const stcIPs& ip : list)
        out += std::to_string(ip.uStart) + (ip.bRange ? "-" + std::to_string(ip.uEnd) : "") + " ";
    return out;
}

void CompareRealm(const std::string& step, const clsUploadRealm& saved,
                  const clsUploadRealm& loaded) {
    XFileSpec a = saved.m_xfsPath, b = loaded.m_xfsPath;
    const std::string pathA = a.GetPath(kPathWindows, true), pathB = b.GetPath(kPathWindows, true);
    if (pathA != pathB) Differs(step, saved, "path", pathA, pathB);
    const struct {
        const char* field;
        const std::string& saved;
        const std::string& loaded;
    } texts[] = {
        {"result URL", saved.m_strResultURL, loaded.m_strResultURL},
        {"database", saved.m_strDatabase, loaded.m_strDatabase},
        {"script", saved.m_strScript, loaded.m_strScript},
        {"administrator", saved.m_strSysAdmin, loaded.m_strSysAdmin},
        {"password", saved.m_strPassword, loaded.m_strPassword},
    };
    for (const auto& t : texts)
        if (t.saved != t.loaded) Differs(step, saved, t.field, t.saved, t.loaded);
    if (saved.m_iMaxFileSize != loaded.m_iMaxFileSize)
        Differs(step, saved, "max file size", std::to_string(saved.m_iMaxFileSize),
                std::to_string(loaded.m_iMaxFileSize));
    if (saved.m_iMaxFileCount != loaded.m_iMaxFileCount)
        Differs(step, saved, "max file count", std::to_string(saved.m_iMaxFileCount),
                std::to_string(loaded.m_iMaxFileCount));
    if (IPText(saved.m_vecAllowIPs) != IPText(loaded.m_vecAllowIPs))
        Differs(step, saved, "allow list", IPText(saved.m_vecAllowIPs),
                IPText(loaded.m_vecAllowIPs));
    if (IPText(saved.m_vecDenyIPs) != IPText(loaded.m_vecDenyIPs))
        Differs(step, saved, "deny list", IPText(saved.m_vecDenyIPs), IPText(loaded.m_vecDenyIPs));
    if (saved.m_cWhenFileExists != loaded.m_cWhenFileExists)
        Differs(step, saved, "when file exists", std::to_string(saved.m_cWhenFileExists),
                std::to_string(loaded.m_cWhenFileExists));
}

// Every realm saved loads back under its name (without regard to case), and
// nothing else does but the default realm the reader always adds.
void CompareList(const std::string& step, const RealmVector& saved, const RealmVector& loaded,
                 const std::string& file) {
    const bool savedDefault = FindRealmIndex(saved, "default") >= 0;
    if (loaded.size() != saved.size() + (savedDefault ? 0 : 1))
        Fails(step, "realm count",
              std::to_string(saved.size()) + " saved, " + std::to_string(loaded.size()) + " loaded",
              file);
    for (const clsUploadRealm& realm : saved) {
        const clsUploadRealm* match = nullptr;
        for (const clsUploadRealm& candidate : loaded)
            if (AnsiUpperCase(candidate.m_strName) == AnsiUpperCase(realm.m_strName))
                match = &candidate;
        if (!match) Fails(step, "realm missing", realm.m_strName, file);
        CompareRealm(step, realm, *match);
    }
}

// --- the round trip ---------------------------------------------------------------

// One parser for every load and save, as the server keeps one.
XMLParser& Parser() {
    static XMLParser parser;
    return parser;
}

// Saves `realms` over `file` as the realm writer does, without the disk.
std::string Save(const std::string& step, const std::string& file, const RealmVector& realms) {
    g_savedOver = file;
    g_saved = realms;
    XMLParser& parser = Parser();
    XMLMemoryStream stream(file.data(), file.size());
    RealmFileWriter writer(parser, realms);
    std::string error;
    try {
        parser.LoadFromStream(&stream);
        error = writer.UpdateRealmXML();
    } catch (const XMLException&) {
        error = parser.GetErrorMessage();
    }
    if (!error.empty()) Fails(step, "the save refused the file", error, file);
    const std::vector<std::string> lines = writer.WriteRealmTree(error);
    if (!error.empty()) Fails(step, "the save refused the list", error, file);
    std::string text;
    for (const std::string& line : lines)
        text += line + "\r\n";
    return text;
}

RealmVector Load(const std::string& step, const std::string& file) {
    XMLParser& parser = Parser();
    XMLMemoryStream stream(file.data(), file.size());
    RealmVector realms;
    std::string error;
    try {
        parser.LoadFromStream(&stream);
        error = ReadRealmXML(parser, realms);
    } catch (const XMLException&) {
        error = parser.GetErrorMessage() + "; Line: " + std::to_string(parser.GetLine());
    }
    if (!error.empty()) Fails(step, "the saved file does not load", error, file);
    return realms;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Folders();
    Input in(data, size);
    {
        RealmVector first;
        AddRealms(in, first, 1 + in.Byte() % 6);
        const std::string created = "<Corvesta>\r\n</Corvesta>\r\n";
        const std::string file = Save("first save", created, first);
        const RealmVector loaded = Load("first save", file);
        CompareList("first save", first, loaded, file);

        // The dialog's edits of the loaded list.
        RealmVector second;
        for (const clsUploadRealm& realm : loaded) {
            const uint8_t edit = in.Byte() % 4;
            if (edit == 1) continue;
            second.push_back(realm);
            if (edit >= 2) FillValues(in, second.back());
        }
        // Renames: a realm under a new name, found in the file by its old one.
        for (clsUploadRealm& realm : second) {
            if (in.Byte() % 4 != 0 || AnsiUpperCase(realm.m_strName) == "DEFAULT") continue;
            const std::string name = NewName(in, second);
            if (name.empty() || AnsiUpperCase(name) == "DEFAULT") continue;
            realm.m_strOldName = realm.m_strName;
            realm.m_strName = name;
        }
        AddRealms(in, second, in.Byte() % 3);
        const std::string again = Save("second save", file, second);
        CompareList("second save", second, Load("second save", again), again);
    }
    g_savedOver.clear();
    g_saved.clear();
    g_savedOver.shrink_to_fit();
    // The debug log keeps its last lines in memory; released, the input frees
    // what it allocated.
    ShutdownCommon();
    return 0;
}
