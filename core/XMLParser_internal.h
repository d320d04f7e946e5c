#pragma once
// What the units of the XML reader share, and only they include: the character
// tests and text helpers more than one of them needs, and the reading of one
// character, inline here because markup and declarations are read a character
// at a time and a call for each would cost more than the read.
//
// The units, one concern each:
//   XMLParser.cpp         loading a source, handing out items, the error table
//   XMLParser_input.cpp   byte sources, the encoding, decoding a line at a time
//   XMLParser_markup.cpp  the items of a document, from "<" to ">", and the text
//                         before each
//   XMLParser_dtd.cpp     the document type declaration and entity references
//   XMLParser_tree.cpp    the tag tree: its memory, linking and freeing
#include "core/XMLChars.h"
#include "core/XMLParser.h"

#include <array>
#include <string>

namespace xmlparser_internal {

inline bool IsQuote(char16_t c) {
    return c == u'"' || c == u'\'';
}

// ASCII name characters by table: names are read a character at a time.
constexpr std::array<bool, 128> AsciiNameChars(bool start) {
    std::array<bool, 128> name{};
    for (int c = 'a'; c <= 'z'; ++c)
        name[c] = name[c - 32] = true;
    name['_'] = name[':'] = true;
    if (!start) {
        for (int c = '0'; c <= '9'; ++c)
            name[c] = true;
        name['.'] = name['-'] = true;
    }
    return name;
}
inline constexpr std::array<bool, 128> kNameStartAscii = AsciiNameChars(true);
inline constexpr std::array<bool, 128> kNameCharAscii = AsciiNameChars(false);

inline bool IsNameStart(char16_t c) {
    if (c < 0x80) return kNameStartAscii[c];
    return IsXMLLetter(c);
}

inline bool IsNameChar(char16_t c) {
    if (c < 0x80) return kNameCharAscii[c];
    return IsXMLLetter(c) || IsXMLDigit(c) || IsXMLCombiningChar(c) || IsXMLExtender(c);
}

inline std::u16string UpperAscii(const std::u16string& s) {
    std::u16string out(s);
    for (char16_t& c : out)
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
    return out;
}

inline UniString ToUni(const std::u16string& s) {
    return UniString::FromUnits(s.data(), static_cast<int64_t>(s.size()));
}

} // namespace xmlparser_internal

// The next character: straight from the current segment while no replacement
// text is open, else through ReadSlow (XMLParser_input.cpp).
inline char16_t XMLParser::Read() {
    if (m_frames.empty() && m_segPos < m_segLen) {
        const char16_t c = m_segment[m_segPos++];
        ++m_column;
        if (c >= 0x20 && c < 0xD800) return c;
        return Checked(c);
    }
    return ReadSlow();
}

inline char16_t XMLParser::Checked(char16_t c) {
    if (!IsXMLChar(c)) Fail(kInvalidChar);
    return c;
}

inline char16_t XMLParser::Peek() {
    if (!m_haveCurrent) {
        m_currentChar = Read();
        m_haveCurrent = true;
    }
    return m_currentChar;
}

inline char16_t XMLParser::Next() {
    const char16_t c = Peek();
    m_haveCurrent = false;
    return c;
}
