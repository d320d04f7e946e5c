#pragma once
// Text utilities shared by every subsystem. Texts are 8-bit Windows-1252
// strings; positions are 1-based and 0 means "not found".
#include "core/StringList.h"

#include <cstdint>
#include <string>
#include <string_view>

// Removes every leading and trailing byte of 32 or less (blanks and control
// characters; bytes above 0x7F always stay).
std::string Trim(std::string_view text);
std::string TrimLeft(std::string_view text);
std::string TrimRight(std::string_view text);

// Upper- and lower-cases by a fixed Windows-1252 table (never the process locale):
// a-z and the accented letters 0xE0-0xFE (not the division sign 0xF7) pair with
// their capitals, and so do 0x9A/0x8A, 0x9C/0x8C, 0x9E/0x8E and 0xFF/0x9F.
std::string AnsiUpperCase(std::string_view text);
std::string AnsiLowerCase(std::string_view text);

// Refills `list` with the pieces of `text` between `separator`s. The whole text
// is trimmed first; with `trimPieces` each piece is trimmed too. `honourQuotes`
// is accepted for the server's callers; false treats '"' as an ordinary character,
// true leaves a separator between double quotes inside its piece. An empty piece
// between two separators is kept; nothing is added for an empty rest.
void SplitText(const std::string& text, char separator, StringList& list, bool trimPieces = false,
               bool honourQuotes = false);

// The n-th occurrence forwards (n > 0) or backwards (n < 0) from `start`, which
// is clamped into the text and counts itself; 0 when n is 0 or nothing is found.
// FindNthChar's ignore-case folds only a-z; FindNthText's upper-cases both texts
// with AnsiUpperCase, counts overlapping hits, and lets an empty `sought` match
// at every position.
int32_t FindNthChar(std::string_view text, char ch, bool ignoreCase, int32_t start, int32_t n);
int32_t FindNthText(std::string_view text, std::string_view sought, bool ignoreCase, int32_t start,
                    int32_t n);

// Every occurrence replaced left to right; inserted text is never searched again.
// An empty `sought` leaves the text as it is; `ignoreCase` compares both texts
// upper-cased with AnsiUpperCase.
std::string ReplaceAll(std::string_view text, std::string_view sought, std::string_view replacement,
                       bool ignoreCase = false);

// Decodes Base64 into `buffer`, writing at most capacity - 1 bytes (room for the
// caller's terminating zero, which this does not write); answers the number of
// bytes written. Groups of four characters; a character outside the alphabet
// ("=" and blanks included) counts as 64 and is not skipped; a "=" in third or
// fourth place leaves out only the byte that place would complete.
int32_t Base64Decode(std::string_view text, unsigned char* buffer, int32_t capacity);

// A date-time value (days since 30 December 1899, time of day as the fraction)
// as a count of whole seconds (the time of day to the nearest millisecond, then
// cut to the second). 0 for values before the epoch or that are no number.
uint64_t DateTimeToSeconds(double value);

// The text with \ / : * ? " < > | and control characters (0x00-0x1F, 0x7F)
// replaced by "_", safe as a file or folder name. Logs its result in the scope
// "StripSpecial".
std::string StripSpecial(const std::string& text);
