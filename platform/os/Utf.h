#pragma once
// UTF-8 and UTF-16, where texts meet the terminal, file names and host texts.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace os {

// Appends one code point (up to U+10FFFF).
void AppendUtf8(std::string& out, char32_t cp);
void AppendUtf16(std::u16string& out, char32_t cp);

// The character of `text` starting at byte `i`: its code point and byte count.
// The count is 0 when the bytes there are not valid UTF-8 (a bad or truncated
// sequence, an overlong form, a surrogate, or beyond U+10FFFF).
std::pair<char32_t, size_t> NextUtf8(std::string_view text, size_t i);

// Each byte that does not start a valid character becomes U+FFFD; answers
// false when there was any.
bool Utf8ToUtf16(std::string_view utf8, std::u16string& out);
// An unpaired surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view units);

} // namespace os
