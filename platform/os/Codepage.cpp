/*
 * Maps Windows-1252 bytes to code points through a 32-entry table for 0x80..0x9F, with every other
 * byte standing for itself. The reverse mapping passes ASCII and 0xA0..0xFF through and searches
 * the table for anything else. The UTF-8 converters apply these mappings one byte or one code
 * point at a time, using AppendUtf8 and NextUtf8.
 */
#include "platform/os/Codepage.h"

#include "platform/os/Utf.h"

namespace os {
namespace {
// 0x80..0x9F; the rest of the bytes are their own code points.
constexpr char16_t kHigh[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

} // namespace

char32_t Cp1252ToUnicode(unsigned char byte) {
    return byte >= 0x80 && byte <= 0x9F ? kHigh[byte - 0x80] : byte;
}

int UnicodeToCp1252(char32_t cp) {
    // Code points 0x80..0x9F go to the search: U+0081 is found at index 1 and gives 0x81, while
    // U+0080 is absent from the table and gives -1.
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<int>(cp);
    for (int i = 0; i < 32; ++i)
        if (kHigh[i] == cp) return 0x80 + i;
    return -1;
}

std::string Cp1252ToUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 4);
    for (unsigned char c : text)
        AppendUtf8(out, Cp1252ToUnicode(c));
    return out;
}

bool Utf8ToCp1252(std::string_view utf8, std::string& out) {
    out.clear();
    out.reserve(utf8.size());
    bool whole = true;
    for (size_t i = 0; i < utf8.size();) {
        const auto [cp, len] = NextUtf8(utf8, i);
        // A length of 0 counts as undecodable: it becomes '?' and the loop steps one byte, so it
        // always advances.
        const int byte = len == 0 ? -1 : UnicodeToCp1252(cp);
        out += byte < 0 ? '?' : static_cast<char>(byte);
        whole = whole && byte >= 0;
        i += len == 0 ? 1 : len;
    }
    return whole;
}

std::string NativePathText(std::string_view native) {
    std::string text;
    // The result flag is ignored; the text with '?' substitutions is returned either way.
    Utf8ToCp1252(native, text);
    return text;
}

} // namespace os
