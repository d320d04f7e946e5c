#pragma once
// Realms: the named upload configurations, their IP allow and deny rules, the
// text conversions the realm file and the dialogs share, and the queries the
// upload server answers about its realm list.
//
// The realm list is an immutable snapshot (RealmList). The server keeps the
// current snapshot under its lock and replaces it whole; a request takes one
// snapshot at its request line and asks every query of that one, so it sees
// one consistent list however often the host thread reloads. A snapshot is
// never changed after it is made, so any number of threads may query it at once
// without a lock. To change the list, copy Realms(), edit the copy and make a
// new snapshot of it.
//
// The realm named "default" (the first of that name, without regard to case)
// supplies what another realm leaves unset. The queries answer the realm's own
// values; a caller that wants the default for an unset value asks again with
// the path "/default". Only the script queries and the IP decision consult the
// default realm themselves.
#include "core/PathModel.h"
#include "server/Corvesta_host.h"
#include "server/Corvesta_whenexists.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// One entry of an allow or deny list: a single address {address, 0, false}, a
// range {first, last, true} kept as written (first > last then matches
// nothing), or "all" {0, 0xFFFFFFFF, true}.
struct stcIPs {
    uint32_t uStart = 0;
    uint32_t uEnd = 0;
    bool bRange = false;
};
using IPVector = std::vector<stcIPs>;

inline constexpr uint32_t kAllAddressesEnd = 0xFFFFFFFFu;

// The entry that stands for every address.
inline stcIPs AllAddresses() {
    return stcIPs{0, kAllAddressesEnd, true};
}
// An entry is "all" by exactly these three values.
inline bool IsAllEntry(const stcIPs& ip) {
    return ip.bRange && ip.uStart == 0 && ip.uEnd == kAllAddressesEnd;
}
// A range matches first <= address <= last, a single entry its own address.
bool IPEntryMatches(const stcIPs& ip, uint32_t address);

// One realm's settings. A value type: copies copy every field. Unset values
// are an empty text, a limit below 1 and a when-file-exists of 255; in the
// default realm a limit of 0 means no limit and 255 means make unique.
class clsUploadRealm {
public:
    clsUploadRealm() { Clear(); }
    // Every field back to its unset value, both names included.
    void Clear();

    std::string m_strName;    // compared without regard to case
    std::string m_strOldName; // the name the realm file knows it by, when a dialog renamed it
    std::string m_strResultURL;
    std::string m_strDatabase;
    std::string m_strScript;
    std::string m_strSysAdmin;
    std::string m_strPassword;   // Basic authorization; empty = none
    XFileSpec m_xfsPath;         // the folder that receives the realm's files
    int64_t m_iMaxFileSize = 0;  // bytes; 0 = not set
    int64_t m_iMaxFileCount = 0; // files in one request; 0 = not set
    IPVector m_vecAllowIPs;
    IPVector m_vecDenyIPs;
    uint8_t m_cWhenFileExists = kWhenFileExistsNotSet;
};
using RealmVector = std::vector<clsUploadRealm>;

// --- conversions (never fail: a text that does not convert gives 0) ---------

// Dotted text a.b.c.d to a×2^24 + b×2^16 + c×2^8 + d. Blanks around the text
// and the parts are allowed, parts are clamped to 0..255, and 0 means invalid:
// fewer or more than four parts, an empty part, a part that is no decimal
// integer, or a first part of 0.
uint32_t ParseIPAddress(const std::string& text);
// The four bytes, highest first, in decimal joined by "." (0 gives "0.0.0.0").
std::string FormatIPAddress(uint32_t address);
// A byte count from a decimal number with an optional K, M or G suffix (either
// case). No number (or a negative one) is 0, or one unit with a suffix. The
// product saturates at the largest 64-bit count instead of wrapping.
int64_t ParseFileSize(const std::string& text);
// The shortest exact form: the count divided by 1024 up to three times while it
// divides, with "k", "m" or "g" (1536 stays "1536"); "0" for counts of 0 or less.
std::string FormatFileSize(int64_t bytes);

// A decimal integer with an optional sign and nothing else (no blanks); a
// value beyond the 64-bit range saturates. False when the text is no integer.
bool ParseDecimalInteger(std::string_view text, int64_t& value);

// --- finding a realm --------------------------------------------------------

// The realm name of a request path: one leading "/" dropped, then the text
// before the next "/". "/photos/2004/x" and "photos" both name "photos".
std::string RealmNameOfPath(const std::string& path);
// The position of the first realm whose name equals the path's realm name
// without regard to case; -1 when there is none.
int64_t FindRealmIndex(const RealmVector& realms, const std::string& path);

// --- the snapshot -----------------------------------------------------------

class RealmList;
using RealmListPtr = std::shared_ptr<const RealmList>;

// An immutable realm list with the queries over it. Every query takes a request
// path ("/realm/sub/folders", "/realm" or a bare name) and answers copies.
class RealmList {
public:
    RealmList() = default;
    explicit RealmList(RealmVector realms);
    static RealmListPtr Make(RealmVector realms);
    // An empty list (no realm, no default realm).
    static RealmListPtr Empty();

    const RealmVector& Realms() const noexcept { return m_realms; }
    // The first realm of the path's name; null when none.
    const clsUploadRealm* FindRealm(const std::string& path) const;
    // The first realm named "default"; null when none.
    const clsUploadRealm* DefaultRealm() const noexcept {
        return m_defaultIndex < 0 ? nullptr : &m_realms[static_cast<size_t>(m_defaultIndex)];
    }

    // Empty when the realm exists, else "Unknown Realm".
    std::string CheckRealm(const std::string& path) const;

    // The realm's folder plus the path's sub-folders (after the realm name;
    // empty, "." and ".." steps skipped, special characters made "_"), each
    // created when missing; a folder that another thread created meanwhile is
    // fine. An empty spec when the realm is unknown, a folder cannot be created
    // (the reason goes to the debug log), or there are more than
    // kMaxSubFolders sub-folders. Touches the file system; any thread.
    XFileSpec GetPath(const std::string& path) const;
    static constexpr int kMaxSubFolders = 16;

    // The realm's own values; unknown realm: empty, 0, 0, 255.
    std::string GetSysAdmin(const std::string& path) const;
    std::string GetPassword(const std::string& path) const;
    std::string GetResultURL(const std::string& path) const;
    int64_t GetMaxFileSize(const std::string& path) const;
    int64_t GetMaxFileCount(const std::string& path) const;
    uint8_t GetWhenFileExists(const std::string& path) const;

    // The effective database and script: the realm's own, each that is empty
    // taken from the default realm (for an unknown realm, the default's alone).
    void EffectiveScript(const std::string& path, std::string& database, std::string& script) const;
    // Both the effective database and script are set.
    bool RealmRunsScript(const std::string& path) const;
    // Empty when the effective pair is set and the host has it; else
    // "No database has been defined for this realm.", "No script has been
    // defined for this realm." or the host's answer. Connection threads: the
    // server passes its own clsScriptHost, which carries the check to the
    // host thread.
    std::string CheckRealmScript(const std::string& path, clsScriptHost& host) const;
    // Queues the effective script under the realm's name; nothing for an
    // unknown realm. Host thread.
    void RunRealmScript(const std::string& path, clsScriptHost& host) const;

    // Whether a client address may use the realm, by the realm's and the
    // default realm's lists. Address 0 is allowed. An unknown realm is judged
    // by the default realm's lists alone (allowed when there is none).
    bool IsAddressAllowed(const std::string& path, uint32_t address) const;
    // The same for a dotted address text; a text that does not parse is allowed.
    bool IsIPAllowed(const std::string& path, const std::string& address) const;

private:
    RealmVector m_realms;
    int64_t m_defaultIndex = -1;
};
