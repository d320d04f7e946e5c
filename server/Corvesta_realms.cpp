/*
 * Holds the conversions for integers, IPv4 addresses and file sizes, the lookup of a realm by the
 * first segment of a request path, and RealmList, a const snapshot queried for each request. Every
 * query first finds the realm by case-insensitive name. Script settings and IP rules fall back to
 * the default realm, while the plain getters answer empty or 0 for an unknown realm. GetPath also
 * creates the realm folder and the request's sub-folders on disk.
 */
#include "server/Corvesta_realms.h"

#include "core/Plugin_common.h"
#include "core/Plugin_debug.h"

#include <algorithm>
#include <limits>
#include <string_view>

namespace {

constexpr int64_t kInt64Max = std::numeric_limits<int64_t>::max();
constexpr uint32_t kLoopback = 0x7F000001u; // 127.0.0.1

} // namespace

// Accepts an optional sign and then digits only, with no spaces. "", "+" and "12a" give false and
// leave `value` unchanged. Too many digits saturate, so "99999999999999999999" gives INT64_MAX.
bool ParseDecimalInteger(std::string_view text, int64_t& value) {
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    if (i == text.size()) return false;
    int64_t magnitude = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return false;
        const int digit = c - '0';
        // The check comes before the multiplication so the magnitude can never overflow.
        if (magnitude > (kInt64Max - digit) / 10)
            magnitude = kInt64Max;
        else
            magnitude = magnitude * 10 + digit;
    }
    value = negative ? -magnitude : magnitude;
    return true;
}

namespace {

// One part of a dotted address, clamped to 0..255; false when it is no integer.
bool ParseAddressPart(std::string_view text, uint32_t& byte) {
    int64_t value = 0;
    if (!ParseDecimalInteger(Trim(text), value)) return false;
    // The part is trimmed first, so " 7 " is accepted. "300" becomes 255 and "-1" becomes 0.
    byte = static_cast<uint32_t>(std::clamp<int64_t>(value, 0, 255));
    return true;
}

bool HasAllEntry(const IPVector& list) {
    return std::any_of(list.begin(), list.end(), IsAllEntry);
}

// With `skipAll` set, entries that IsAllEntry accepts are passed over and only the other entries
// are matched.
bool AnyMatches(const IPVector& list, uint32_t address, bool skipAll) {
    for (const stcIPs& ip : list) {
        if (skipAll && IsAllEntry(ip)) continue;
        if (IPEntryMatches(ip, address)) return true;
    }
    return false;
}

// The folder exists afterwards: it did, it was made, or another thread made it
// between our check and our creation.
bool EnsureFolder(XFileSpec& spec, const clsDebugObject& debug) {
    debug.Log("Checking if the directory exists and creating if not: " +
              spec.GetPath(kPathWindows, true));
    if (spec.CheckFolder("")) return true;
    if (spec.CreateFolder("")) return true;
    // The error text is taken before the second check, so the log shows why the creation failed.
    const std::string error = spec.GetLastError();
    if (spec.CheckFolder("")) return true;
    debug.Log(error);
    return false;
}

} // namespace

bool IPEntryMatches(const stcIPs& ip, uint32_t address) {
    // Both ends are inclusive. A range written backwards, with its start above its end, matches no
    // address.
    if (ip.bRange) return ip.uStart <= address && address <= ip.uEnd;
    return address == ip.uStart;
}

void clsUploadRealm::Clear() {
    m_strName.clear();
    m_strOldName.clear();
    m_strResultURL.clear();
    m_strDatabase.clear();
    m_strScript.clear();
    m_strSysAdmin.clear();
    m_strPassword.clear();
    m_xfsPath.Clear();
    m_iMaxFileSize = 0;
    m_iMaxFileCount = 0;
    m_vecAllowIPs.clear();
    m_vecDenyIPs.clear();
    m_cWhenFileExists = kWhenFileExistsNotSet;
}

// ------------------------------------------------------------- conversions

uint32_t ParseIPAddress(const std::string& text) {
    std::string rest = Trim(text);
    if (rest.empty()) return 0;
    uint32_t address = 0;
    // Three parts that each end at a dot, which may neither open nor end the rest.
    for (int part = 0; part < 3; ++part) {
        const size_t dot = rest.find('.');
        // Needs at least three dots. For example, "1.2.3" fails on the third part, and "1.2.3."
        // fails because its last dot ends the text.
        if (dot == std::string::npos || dot == 0 || dot + 1 == rest.size()) return 0;
        uint32_t byte = 0;
        if (!ParseAddressPart(std::string_view(rest).substr(0, dot), byte)) return 0;
        address |= byte << (24 - 8 * part);
        // A first part of 0 cannot be written: 0 is the invalid address.
        if (address == 0) return 0;
        rest = Trim(std::string_view(rest).substr(dot + 1));
    }
    if (!rest.empty()) {
        uint32_t byte = 0;
        if (!ParseAddressPart(rest, byte)) return 0; // 1.2.3.4.5 ends here too
        address |= byte;
    }
    return address;
}

std::string FormatIPAddress(uint32_t address) {
    return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
           std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

int64_t ParseFileSize(const std::string& text) {
    std::string value = AnsiUpperCase(Trim(text));
    // The suffix check is case-insensitive, so "10k" and "10K" both give 10240.
    if (value.empty()) return 0;
    int shift = 0;
    switch (value.back()) {
    case 'K':
        shift = 10;
        break;
    case 'M':
        shift = 20;
        break;
    case 'G':
        shift = 30;
        break;
    default:
        break;
    }
    if (shift) value.pop_back();
    int64_t number = 0;
    // A number that fails to parse, or a negative one, gives 0. Without a suffix, 0 is the answer.
    if (!ParseDecimalInteger(Trim(value), number) || number < 0) number = 0;
    if (!shift) return number;
    if (number == 0) number = 1; // "K" alone, "0M", "1.5M": one unit
    // The product saturates at INT64_MAX instead of overflowing.
    if (number > (kInt64Max >> shift)) return kInt64Max;
    return number << shift;
}

std::string FormatFileSize(int64_t bytes) {
    // Divides by 1024 while the remainder is 0, up to three times. For example, 10240 gives "10k",
    // 1536 gives "1536" and 3 << 30 gives "3g", which ParseFileSize reads back to the same value.
    if (bytes <= 0) return "0";
    static const char* const kSuffixes[] = {"", "k", "m", "g"};
    int step = 0;
    while (step < 3 && bytes % 1024 == 0) {
        bytes /= 1024;
        ++step;
    }
    return std::to_string(bytes) + kSuffixes[step];
}

// --------------------------------------------------------- finding a realm

std::string RealmNameOfPath(const std::string& path) {
    // "/photos/a/b" gives "photos". An empty path gives an empty name.
    std::string_view name = path;
    if (!name.empty() && name.front() == '/') name.remove_prefix(1);
    const size_t slash = name.find('/');
    if (slash != std::string_view::npos) name = name.substr(0, slash);
    return std::string(name);
}

int64_t FindRealmIndex(const RealmVector& realms, const std::string& path) {
    // The comparison is case-insensitive and the first match wins. `path` may be a bare realm name
    // or a request path.
    const std::string wanted = AnsiUpperCase(RealmNameOfPath(path));
    for (size_t i = 0; i < realms.size(); ++i)
        if (AnsiUpperCase(realms[i].m_strName) == wanted) return static_cast<int64_t>(i);
    return -1;
}

// ---------------------------------------------------------------- snapshot

RealmList::RealmList(RealmVector realms)
    : m_realms(std::move(realms)), m_defaultIndex(FindRealmIndex(m_realms, "default")) {}

RealmListPtr RealmList::Make(RealmVector realms) {
    return std::make_shared<const RealmList>(std::move(realms));
}

RealmListPtr RealmList::Empty() {
    return std::make_shared<const RealmList>();
}

// The pointer refers into this snapshot and stays valid only while the snapshot is alive.
const clsUploadRealm* RealmList::FindRealm(const std::string& path) const {
    const int64_t index = FindRealmIndex(m_realms, path);
    return index < 0 ? nullptr : &m_realms[static_cast<size_t>(index)];
}

std::string RealmList::CheckRealm(const std::string& path) const {
    return FindRealm(path) ? std::string() : std::string("Unknown Realm");
}

// For example, "/photos/a//./b/../c" yields the sub-folders a, b and c: empty parts, "." and ".."
// are dropped rather than resolved.
XFileSpec RealmList::GetPath(const std::string& path) const {
    clsDebugObject debug("GetPath");
    const clsUploadRealm* realm = FindRealm(path);
    if (!realm) return XFileSpec();

    // The sub-folders after the realm name, gathered first so that a request
    // that asks for too many creates nothing.
    std::vector<std::string> folders;
    std::string_view rest = path;
    if (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    const size_t slash = rest.find('/');
    if (slash != std::string_view::npos) {
        rest.remove_prefix(slash + 1);
        while (!rest.empty()) {
            const size_t next = rest.find('/');
            const std::string_view part = rest.substr(0, next);
            rest = next == std::string_view::npos ? std::string_view() : rest.substr(next + 1);
            if (part.empty() || part == "." || part == "..") continue;
            folders.emplace_back(part);
        }
    }

    // The limit is checked before any folder is created, so a rejected request leaves the disk
    // unchanged.
    if (folders.size() > static_cast<size_t>(kMaxSubFolders)) {
        debug.Log("Too many sub-folders in the request path (at most " +
                  std::to_string(kMaxSubFolders) + "): " + std::to_string(folders.size()));
        return XFileSpec();
    }
    XFileSpec result = realm->m_xfsPath;
    // The realm's own folder is checked again on every call, so a folder removed after loading is
    // made again.
    if (!EnsureFolder(result, debug)) {
        result.Clear();
        return result;
    }
    for (const std::string& folder : folders) {
        // Each part passes through StripSpecial before it is appended.
        result.Append(StripSpecial(folder));
        if (!EnsureFolder(result, debug)) {
            // A cleared spec means failure. Folders that were already created remain on disk.
            result.Clear();
            break;
        }
    }
    return result;
}

// These getters give an empty text or 0 for an unknown realm and, unlike EffectiveScript, do not
// fall back to the default realm.
std::string RealmList::GetSysAdmin(const std::string& path) const {
    const clsUploadRealm* realm = FindRealm(path);
    return realm ? realm->m_strSysAdmin : std::string();
}

std::string RealmList::GetPassword(const std::string& path) const {
    const clsUploadRealm* realm = FindRealm(path);
    return realm ? realm->m_strPassword : std::string();
}

std::string RealmList::GetResultURL(const std::string& path) const {
    const clsUploadRealm* realm = FindRealm(path);
    return realm ? realm->m_strResultURL : std::string();
}

int64_t RealmList::GetMaxFileSize(const std::string& path) const {
    const clsUploadRealm* realm = FindRealm(path);
    return realm ? realm->m_iMaxFileSize : 0;
}

int64_t RealmList::GetMaxFileCount(const std::string& path) const {
    const clsUploadRealm* realm = FindRealm(path);
    return realm ? realm->m_iMaxFileCount : 0;
}

uint8_t RealmList::GetWhenFileExists(const std::string& path) const {
    const clsUploadRealm* realm = FindRealm(path);
    return realm ? realm->m_cWhenFileExists : static_cast<uint8_t>(kWhenFileExistsNotSet);
}

// Falls back field by field. For example, a realm that names only a database gets the default
// realm's script with its own database. An unknown realm takes both values from the default realm.
void RealmList::EffectiveScript(const std::string& path, std::string& database,
                                std::string& script) const {
    database.clear();
    script.clear();
    if (const clsUploadRealm* realm = FindRealm(path)) {
        database = realm->m_strDatabase;
        script = realm->m_strScript;
    }
    if (const clsUploadRealm* fallback = DefaultRealm()) {
        if (database.empty()) database = fallback->m_strDatabase;
        if (script.empty()) script = fallback->m_strScript;
    }
}

bool RealmList::RealmRunsScript(const std::string& path) const {
    std::string database, script;
    EffectiveScript(path, database, script);
    return !database.empty() && !script.empty();
}

std::string RealmList::CheckRealmScript(const std::string& path, clsScriptHost& host) const {
    std::string database, script;
    EffectiveScript(path, database, script);
    if (database.empty()) return "No database has been defined for this realm.";
    if (script.empty()) return "No script has been defined for this realm.";
    return host.DoFMPScriptExists(database, script);
}

void RealmList::RunRealmScript(const std::string& path, clsScriptHost& host) const {
    const clsUploadRealm* realm = FindRealm(path);
    // Only known realms queue a script, even though EffectiveScript could supply the default
    // realm's settings.
    if (!realm) return;
    std::string database, script;
    EffectiveScript(path, database, script);
    // Queues the script under the realm's stored name, then notifies the host.
    host.AddScript(realm->m_strName, database, script, std::string());
    host.NotifyHostScriptQueued();
}

bool RealmList::IsAddressAllowed(const std::string& path, uint32_t address) const {
    if (address == 0) return true;
    const clsUploadRealm* fallback = DefaultRealm();
    const clsUploadRealm* realm = FindRealm(path);
    // An unknown realm gets the default realm's rules, not a free pass.
    if (!realm) realm = fallback;
    if (!realm) return true;
    static const IPVector kNone;
    const IPVector& defaultAllow = fallback ? fallback->m_vecAllowIPs : kNone;
    const IPVector& defaultDeny = fallback ? fallback->m_vecDenyIPs : kNone;

    // A realm that allows "all" cancels the default realm's deny-all.
    const bool denyAll = HasAllEntry(realm->m_vecDenyIPs) ||
                         (HasAllEntry(defaultDeny) && !HasAllEntry(realm->m_vecAllowIPs));
    // When everything is denied, only allow entries and the loopback address get through.
    if (denyAll)
        return AnyMatches(realm->m_vecAllowIPs, address, false) ||
               AnyMatches(defaultAllow, address, false) || address == kLoopback;
    // Here an "all" deny entry can only be the default realm's cancelled one.
    return !AnyMatches(realm->m_vecDenyIPs, address, true) &&
           !AnyMatches(defaultDeny, address, true);
}

bool RealmList::IsIPAllowed(const std::string& path, const std::string& address) const {
    const uint32_t parsed = ParseIPAddress(address);
    return parsed == 0 || IsAddressAllowed(path, parsed);
}
