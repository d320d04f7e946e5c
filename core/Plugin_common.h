#pragma once
// Text utilities shared by every subsystem. Texts are 8-bit Windows-1252
// strings; positions are 1-based and 0 means "not found".
#include "platform/loop/StringList.h"

#include <cstdint>
#include <string>
#include <string_view>

// Removes every leading and trailing character with a code of 32 or less.
std::string Trim(std::string_view text);
std::string TrimLeft(std::string_view text);
std::string TrimRight(std::string_view text);

// Upper- and lower-cases by a fixed Windows-1252 table (never the process locale).
std::string AnsiUpperCase(std::string_view text);
std::string AnsiLowerCase(std::string_view text);

// Refills `list` with the pieces of `text` between `separator`s. The whole text
// is trimmed first; with `trimPieces` each piece is trimmed too. `honourQuotes`
// is accepted for the server's callers; false treats '"' as an ordinary character.
void SplitText(const std::string& text, char separator, StringList& list, bool trimPieces = false,
               bool honourQuotes = false);

// The n-th occurrence forwards (n > 0) or backwards (n < 0) from `start`.
int32_t FindNthChar(std::string_view text, char ch, bool ignoreCase, int32_t start, int32_t n);
int32_t FindNthText(std::string_view text, std::string_view sought, bool ignoreCase,
                    int32_t start, int32_t n);

// Every occurrence replaced left to right; inserted text is never searched again.
std::string ReplaceAll(std::string_view text, std::string_view sought,
                       std::string_view replacement, bool ignoreCase = false);

// Decodes Base64 into `buffer`, writing at most capacity - 1 bytes; answers the
// number of bytes written.
int32_t Base64Decode(std::string_view text, unsigned char* buffer, int32_t capacity);

// A date-time value (days since 30 December 1899, time of day as the fraction)
// as a count of seconds.
uint64_t DateTimeToSeconds(double value);

// The text with \ / : * ? " < > | and control characters replaced by "_".
std::string StripSpecial(const std::string& text);
