/*
 * Converts host texts between UTF-16 and both UTF-8 and Mac OS Roman, and folds case for name
 * matching. UTF-8 decoding puts U+FFFD for each bad byte and resumes at the next byte, reporting
 * through its bool whether the input was whole. Both Mac OS Roman directions share one 128-entry
 * table for bytes 0x80–0xFF, while bytes below 0x80 map to themselves.
 */
#include "platform/host/HostText.h"

namespace fmhost {
namespace {

// Indexed by byte minus 0x80: MacRomanToUtf16 reads it directly, Utf16ToMacRoman searches it
// linearly.
constexpr char16_t kMacRomanHigh[128] = {
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1,
    0x00E0, 0x00E2, 0x00E4, 0x00E3, 0x00E5, 0x00E7, 0x00E9, 0x00E8,
    0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3,
    0x00F2, 0x00F4, 0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC,
    0x2020, 0x00B0, 0x00A2, 0x00A3, 0x00A7, 0x2022, 0x00B6, 0x00DF,
    0x00AE, 0x00A9, 0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8,
    0x221E, 0x00B1, 0x2264, 0x2265, 0x00A5, 0x00B5, 0x2202, 0x2211,
    0x220F, 0x03C0, 0x222B, 0x00AA, 0x00BA, 0x03A9, 0x00E6, 0x00F8,
    0x00BF, 0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248, 0x2206, 0x00AB,
    0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5, 0x0152, 0x0153,
    0x2013, 0x2014, 0x201C, 0x201D, 0x2018, 0x2019, 0x00F7, 0x25CA,
    0x00FF, 0x0178, 0x2044, 0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02,
    0x2021, 0x00B7, 0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1,
    0x00CB, 0x00C8, 0x00CD, 0x00CE, 0x00CF, 0x00CC, 0x00D3, 0x00D4,
    0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9, 0x0131, 0x02C6, 0x02DC,
    0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7,
};

// Above U+FFFF a surrogate pair is built from the offset: U+1F600 gives 0xF600, high 0xD800+0x3D =
// 0xD83D, low 0xDC00+0x200 = 0xDE00.
void AppendUtf16(std::u16string& out, char32_t cp) {
    if (cp < 0x10000) {
        out += static_cast<char16_t>(cp);
    } else {
        cp -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (cp >> 10));
        out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    }
}

} // namespace

bool Utf8ToUtf16(std::string_view utf8, std::u16string& out) {
    out.clear();
    out.reserve(utf8.size());
    bool whole = true;
    size_t i = 0;
    while (i < utf8.size()) {
        const unsigned char lead = static_cast<unsigned char>(utf8[i]);
        // Sequence length from the lead byte: 0xxxxxxx 1, 110xxxxx 2, 1110xxxx 3, 11110xxx 4; a
        // continuation byte or 0xF8 and above gives 0.
        const size_t len = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3
                         : (lead & 0xF8) == 0xF0 ? 4 : 0;
        bool ok = len != 0 && i + len <= utf8.size();
        char32_t cp = 0;
        if (ok) {
            // 0x7F >> len keeps the lead's payload bits: 0x1F for 2 bytes, 0x0F for 3, 0x07 for 4.
            cp = len == 1 ? lead : lead & (0x7F >> len);
            for (size_t k = 1; k < len && ok; ++k) {
                const unsigned char c = static_cast<unsigned char>(utf8[i + k]);
                ok = (c & 0xC0) == 0x80;
                cp = (cp << 6) | (c & 0x3F);
            }
            constexpr char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
            // Refuses overlong forms (C0 80 decodes to 0, below 0x80), values past U+10FFFF and
            // surrogate code points.
            ok = ok && cp >= least[len] && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
        }
        // Only one byte is skipped, so E2 41 gives U+FFFD then 'A', and a cut-off E2 82 gives two
        // U+FFFD.
        if (!ok) {
            out += u'\uFFFD';
            whole = false;
            ++i;
            continue;
        }
        AppendUtf16(out, cp);
        i += len;
    }
    return whole;
}

std::u16string Utf8ToUtf16(std::string_view utf8) {
    std::u16string out;
    Utf8ToUtf16(utf8, out);
    return out;
}

std::string Utf16ToUtf8(std::u16string_view units) {
    std::string out;
    out.reserve(units.size());
    for (size_t i = 0; i < units.size(); ++i) {
        char32_t cp = units[i];
        // Only a high surrogate directly followed by a low one is paired; any other surrogate unit
        // becomes U+FFFD, written as EF BF BD.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

std::string Utf16ToMacRoman(std::u16string_view units) {
    std::string out;
    out.reserve(units.size());
    for (char16_t u : units) {
        if (u < 0x80) {
            out += static_cast<char>(u);
            continue;
        }
        // Any unit missing from the table becomes '?', including each half of a surrogate pair, so
        // one character can give two '?'.
        char byte = '?';
        for (int i = 0; i < 128; ++i) {
            if (kMacRomanHigh[i] == u) {
                byte = static_cast<char>(0x80 + i);
                break;
            }
        }
        out += byte;
    }
    return out;
}

std::u16string MacRomanToUtf16(std::string_view bytes) {
    std::u16string out;
    out.reserve(bytes.size());
    // Every byte has an entry, so this direction never substitutes.
    for (unsigned char b : bytes) out += b < 0x80 ? char16_t(b) : kMacRomanHigh[b - 0x80];
    return out;
}

std::u16string FoldCase(std::u16string_view units) {
    std::u16string out(units);
    for (char16_t& c : out) {
        // Lowers by 0x20 for a–z and 0xE0–0xFE except 0xF7; 0xFF maps to U+0178 because its
        // capital lies outside Latin-1. Everything else, 0xDF included, is kept.
        if ((c >= u'a' && c <= u'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7)) c -= 0x20;
        else if (c == 0xFF) c = 0x178;
    }
    return out;
}

} // namespace fmhost
