#pragma once
// Text conversions of the host program: UTF-8 (command lines, .calc files,
// output, file names) and Mac OS Roman (old-style External handles) against
// the UTF-16 of host texts.
#include <string>
#include <string_view>

namespace fmhost {

// Answers false on malformed UTF-8; `out` then holds U+FFFD for each bad byte.
bool Utf8ToUtf16(std::string_view utf8, std::u16string& out);
std::u16string Utf8ToUtf16(std::string_view utf8);
// An unpaired surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view units);

// Mac OS Roman (euro sign at 0xDB, the Apple logo U+F8FF at 0xF0). A character
// Mac OS Roman lacks becomes '?'.
std::string Utf16ToMacRoman(std::u16string_view units);
std::u16string MacRomanToUtf16(std::string_view bytes);

// Upper-cases ASCII and Latin-1 letters: enough for matching database and
// script names as the host does, without regard to case.
std::u16string FoldCase(std::u16string_view units);

} // namespace fmhost
