/*
 * Encodes single code points as UTF-8 or UTF-16, decodes and checks one UTF-8 character at a time,
 * and converts whole strings between the two. NextUtf8 does the checking. Utf8ToUtf16 writes
 * U+FFFD for each byte it rejects, and Utf16ToUtf8 does the same for each lone surrogate.
 */
#include "platform/os/Utf.h"

namespace os {

void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        // U+20AC encodes as E2 82 AC: 0x20AC >> 12 is 2, the middle six bits are 0x02, and the low
        // six bits are 0x2C.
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

void AppendUtf16(std::u16string& out, char32_t cp) {
    if (cp < 0x10000) {
        out += static_cast<char16_t>(cp);
    } else {
        // U+1F600 less 0x10000 is 0xF600; its top ten bits 0x3D give D83D and its low ten bits
        // 0x200 give DE00.
        cp -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (cp >> 10));
        out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    }
}

std::pair<char32_t, size_t> NextUtf8(std::string_view text, size_t i) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    const size_t len = lead < 0x80             ? 1
                       : (lead & 0xE0) == 0xC0 ? 2
                       : (lead & 0xF0) == 0xE0 ? 3
                       : (lead & 0xF8) == 0xF0 ? 4
                                               : 0;
    if (len == 0 || i + len > text.size()) return {0, 0};
    // The lead byte keeps 7 - len payload bits: 0x7F >> 2 is 0x1F for two bytes, 0x0F for three
    // and 0x07 for four.
    char32_t cp = len == 1 ? lead : lead & (0x7F >> len);
    for (size_t k = 1; k < len; ++k) {
        const unsigned char c = static_cast<unsigned char>(text[i + k]);
        if ((c & 0xC0) != 0x80) return {0, 0};
        cp = (cp << 6) | (c & 0x3F);
    }
    // These are the smallest values each length may carry. C0 80 decodes to 0, which is below
    // 0x80, so that overlong form is refused.
    constexpr char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < least[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {0, 0};
    return {cp, len};
}

bool Utf8ToUtf16(std::string_view utf8, std::u16string& out) {
    out.clear();
    out.reserve(utf8.size());
    bool whole = true;
    for (size_t i = 0; i < utf8.size();) {
        const auto [cp, len] = NextUtf8(utf8, i);
        if (len == 0) {
            out += u'\uFFFD';
            whole = false;
            // Only the lead byte is skipped, so the next byte is tried as a fresh start.
            ++i;
            continue;
        }
        AppendUtf16(out, cp);
        i += len;
    }
    return whole;
}

std::string Utf16ToUtf8(std::u16string_view units) {
    std::string out;
    out.reserve(units.size());
    for (size_t i = 0; i < units.size(); ++i) {
        char32_t cp = units[i];
        // A high surrogate takes the next unit only when that unit is a low one. D83D DE00 gives
        // 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        AppendUtf8(out, cp);
    }
    return out;
}

} // namespace os
