#pragma once
// Windows-1252, the system's 8-bit text, against Unicode and UTF-8.
// Every byte maps to one code point; the five bytes Windows-1252 leaves
// unassigned (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to the C1 controls of the same
// value, so every byte string round-trips.
#include <string>
#include <string_view>

namespace os {

char32_t Cp1252ToUnicode(unsigned char byte);

// The byte for a code point, or -1 when Windows-1252 has none.
int UnicodeToCp1252(char32_t cp);

std::string Cp1252ToUtf8(std::string_view text);

// Converts UTF-8 to Windows-1252. Answers false when the input is not valid
// UTF-8 or holds a character Windows-1252 cannot hold; `out` then holds what
// converted, each such character (or bad byte) replaced by '?'.
bool Utf8ToCp1252(std::string_view utf8, std::string& out);

// A native path (UTF-8, as the system names it) as the system's text, for an
// answer, a message or a log line: each character Windows-1252 cannot hold,
// and each byte that is not UTF-8, shows as '?'.
std::string NativePathText(std::string_view native);

} // namespace os
