/*
 * Turns a POSIX locale name into a Windows locale identifier and ANSI code page, turns those into
 * a conversion type, and applies that type's table pair to move text between host handles and
 * strings. Split breaks the name into parts for LocaleIdOf and AnsiCodePageOf. DetectCharConvType
 * maps their results to a type, and CharConversion::ForType maps the type to tables. The handle
 * functions convert byte by byte, reading or writing while the handle is locked through
 * BorrowedLock.
 */
#include "core/HostChars.h"

#include "resources/MacCharsetTables.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

struct Language {
    const char* language;
    uint32_t localeId;
};

// The languages that have a pair of their own (and Japanese), by their
// Windows locale identifiers.
constexpr Language kLanguages[] = {
    {"bg", 1026}, {"ru", 1049}, {"uk", 1058}, {"be", 1059}, {"mk", 1071}, {"cs", 1029},
    {"hu", 1038}, {"pl", 1045}, {"sk", 1051}, {"el", 1032}, {"tr", 1055}, {"ro", 1048},
    {"hr", 1050}, {"is", 1039}, {"sl", 1060}, {"fo", 1080}, {"ja", 1041},
};

// language[_TERRITORY][.codeset][@modifier]
struct LocaleParts {
    std::string_view language, territory, codeset, modifier;
};
// The modifier is removed first and the codeset next, so neither ends up in the territory:
// "sr_RS.UTF-8@latin" gives language "sr", territory "RS", codeset "UTF-8" and modifier "latin".
LocaleParts Split(std::string_view name) {
    LocaleParts p;
    const size_t at = name.find('@');
    if (at != std::string_view::npos) {
        p.modifier = name.substr(at + 1);
        name = name.substr(0, at);
    }
    const size_t dot = name.find('.');
    if (dot != std::string_view::npos) {
        p.codeset = name.substr(dot + 1);
        name = name.substr(0, dot);
    }
    const size_t underscore = name.find('_');
    p.language = name.substr(0, underscore);
    if (underscore != std::string_view::npos) p.territory = name.substr(underscore + 1);
    return p;
}

bool Contains(const uint32_t* ids, size_t n, uint32_t id) {
    return std::find(ids, ids + n, id) != ids + n;
}

class BorrowedLock {
public:
    explicit BorrowedLock(HostTextHandle& h) : m_h(h) { m_h.Lock(); }
    ~BorrowedLock() { m_h.Unlock(); }
    BorrowedLock(const BorrowedLock&) = delete;
    BorrowedLock& operator=(const BorrowedLock&) = delete;

private:
    HostTextHandle& m_h;
};

// Sizes the handle, then copies the bytes in while it is locked.
bool Fill(HostTextHandle& handle, const std::string& bytes) {
    // The handle is resized before it is locked; if resizing fails, false is returned and the
    // content stays as it was. For an empty string the bytes may be null, so the copy is skipped.
    if (!handle.Resize(static_cast<int64_t>(bytes.size()))) return false;
    BorrowedLock lock(handle);
    if (unsigned char* data = handle.Bytes(); data && !bytes.empty())
        std::memcpy(data, bytes.data(), bytes.size());
    return true;
}

} // namespace

CharConversion CharConversion::ForType(int32_t type, bool disabled) {
    CharConversion c;
    // The bounds check keeps -1, 10 and any value out of range from indexing the tables; they get
    // the empty conversion, which passes bytes unchanged.
    if (disabled || type < 0 || type >= resources::kMacCharsetTypes) return c;
    c.m_toAnsi = resources::kMacHostToAnsi[type];
    c.m_toHost = resources::kMacAnsiToHost[type];
    return c;
}

unsigned char HostCharToAnsiByType(unsigned char c, int32_t type, bool disabled) {
    return CharConversion::ForType(type, disabled).ToAnsi(c);
}

unsigned char AnsiCharToHostByType(unsigned char c, int32_t type, bool disabled) {
    return CharConversion::ForType(type, disabled).ToHost(c);
}

int32_t DetectCharConvType(bool disabled, uint32_t localeId, uint32_t ansiCodePage) {
    if (disabled) return kCharConvNone;
    static constexpr uint32_t kCyrillic[] = {1026, 1049, 1058, 1059, 1071, 2073, 2074};
    static constexpr uint32_t kCentral[] = {1029, 1038, 1045, 1051};
    static constexpr uint32_t kIcelandic[] = {1039, 1060, 1080};
    // The locale lists are checked before the code page, so 932 decides only for a locale in none
    // of them. For example, 2074 is in kCyrillic and gives 2.
    if (Contains(kCyrillic, std::size(kCyrillic), localeId)) return 2;
    if (Contains(kCentral, std::size(kCentral), localeId)) return 1;
    if (localeId == 1032) return 3;
    if (localeId == 1055) return 4;
    if (localeId == 1048 || localeId == 2072) return 5;
    if (localeId == 1050) return 6;
    if (Contains(kIcelandic, std::size(kIcelandic), localeId)) return 7;
    if (ansiCodePage == 932) return kCharConvShiftJis;
    return 0;
}

uint32_t LocaleIdOf(std::string_view posixLocale) {
    const LocaleParts p = Split(posixLocale);
    // These cases come before the table, which would otherwise map "ro" to 1048 and "ru" to 1049;
    // a plain "sr" is not in the table and gets 1033.
    if (p.language == "sr" && p.modifier == "latin") return 2074;
    if (p.language == "ro" && p.territory == "MD") return 2072;
    if (p.language == "ru" && p.territory == "MD") return 2073;
    for (const Language& l : kLanguages)
        if (p.language == l.language) return l.localeId;
    return 1033;
}

uint32_t AnsiCodePageOf(std::string_view posixLocale) {
    std::string codeset;
    for (char c : Split(posixLocale).codeset)
        if (c != '-' && c != '_') codeset += static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    return codeset == "SJIS" || codeset == "SHIFTJIS" || codeset == "CP932" ? 932 : 1252;
}

std::string UserLocaleName() {
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"})
        if (const char* value = std::getenv(name); value && *value) return value;
    return {};
}

bool HostTextToStringList(HostTextHandle& handle, StringList& list,
                          const CharConversion& conversion) {
    list.clear();
    bool high = false;
    {
        // The lock is held only inside this block, and the lone "0" rule is applied after it is
        // released.
        BorrowedLock lock(handle);
        const int64_t size = handle.Size();
        const unsigned char* data = handle.Bytes();
        if (size > 0 && data) {
            std::string line;
            line.reserve(static_cast<size_t>(size) + 1);
            for (int64_t i = 0; i < size; ++i) {
                const unsigned char c = data[i];
                if (c == 0x00 || c == 0x0A) continue;
                if (c == 0x0D) {
                    list.push_back(line);
                    line.clear();
                    continue;
                }
                // The high-byte test looks at the raw host byte before conversion. For example,
                // bytes "ab\r\ncd" give the lines "ab" and "cd", and a single "\r" gives one empty
                // line.
                if (c > 0x7F) high = true;
                line += static_cast<char>(conversion.ToAnsi(c));
            }
            if (!line.empty()) list.push_back(line);
        }
    }
    if (list.size() == 1 && list[0] == "0") list[0].clear();
    return high;
}

bool StringToHostText(HostTextHandle& handle, const std::string& text,
                      const CharConversion& conversion) {
    const size_t n = std::min(text.size(), kHostTextLimit);
    std::string bytes(n, '\0');
    for (size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<char>(conversion.ToHost(static_cast<unsigned char>(text[i])));
    return Fill(handle, bytes);
}

bool StringListToHostText(HostTextHandle& handle, const StringList& list,
                          const CharConversion& conversion) {
    std::string bytes;
    size_t total = 0;
    // Each line counts one byte for a CR, so the total is one more than needed and only caps the
    // reserve.
    for (const std::string& line : list)
        total += line.size() + 1;
    bytes.reserve(std::min(total, kHostTextLimit + 2));
    size_t count = 0;
    for (size_t i = 0; i < list.size(); ++i) {
        for (const char c : list[i]) {
            bytes += static_cast<char>(conversion.ToHost(static_cast<unsigned char>(c)));
            // The count is checked after each byte is added, so a long line stops at 63998 bytes.
            // Unless that line is the last, one CR follows and every later line is dropped.
            if (++count > kHostTextLimit) break;
        }
        if (i + 1 < list.size()) {
            bytes += '\r';
            ++count;
        }
        if (count > kHostTextLimit) break;
    }
    return Fill(handle, bytes);
}
