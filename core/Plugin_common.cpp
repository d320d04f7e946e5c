#include "core/Plugin_common.h"

#include "core/Plugin_debug.h"

#include <array>
#include <cmath>
#include <cstring>

namespace {

// Every byte test below works on the unsigned value: bytes above 0x7F are
// letters and signs of Windows-1252, never "small negative" control codes.
inline unsigned char U(char c) {
    return static_cast<unsigned char>(c);
}

inline bool IsTrimmed(char c) {
    return U(c) <= 0x20;
}

// Windows-1252 case tables, fixed so that a text upper-cases the same in
// every process whatever its locale.
struct CaseTables {
    std::array<unsigned char, 256> upper{};
    std::array<unsigned char, 256> lower{};

    constexpr CaseTables() {
        for (int i = 0; i < 256; ++i)
            upper[i] = lower[i] = static_cast<unsigned char>(i);
        auto pair = [this](int small, int capital) {
            upper[small] = static_cast<unsigned char>(capital);
            lower[capital] = static_cast<unsigned char>(small);
        };
        for (int c = 'a'; c <= 'z'; ++c)
            pair(c, c - 0x20);
        for (int c = 0xE0; c <= 0xFE; ++c)
            if (c != 0xF7)
                pair(c, c - 0x20); // 0xF7 is the division sign, 0xD7 the multiplication sign
        pair(0x9A, 0x8A);          // s caron
        pair(0x9C, 0x8C);          // oe ligature
        pair(0x9E, 0x8E);          // z caron
        pair(0xFF, 0x9F);          // y diaeresis
    }
};

constexpr CaseTables kCase;

// The letters a to z folded to capitals, nothing else (the character search).
inline unsigned char FoldAscii(char c) {
    const unsigned char b = U(c);
    return (b >= 'a' && b <= 'z') ? static_cast<unsigned char>(b - 0x20) : b;
}

// The n-th hit counting from `start` within [first, last], stepping forwards
// for n > 0 and backwards for n < 0; the start position itself counts.
template <typename Match>
int32_t CountHits(int64_t first, int64_t last, int64_t start, int64_t n, Match match) {
    if (n == 0 || last < first) return 0;
    if (start < first) start = first;
    if (start > last) start = last;
    const int64_t step = n > 0 ? 1 : -1;
    for (int64_t pos = start; pos >= first && pos <= last; pos += step) {
        if (match(pos)) {
            n -= step;
            if (n == 0) return static_cast<int32_t>(pos);
        }
    }
    return 0;
}

// Base64 value of one character; everything outside the alphabet is 64 and
// still takes part in the arithmetic.
constexpr std::array<unsigned char, 256> MakeBase64Values() {
    std::array<unsigned char, 256> v{};
    for (auto& x : v)
        x = 64;
    for (int i = 0; i < 26; ++i) {
        v['A' + i] = static_cast<unsigned char>(i);
        v['a' + i] = static_cast<unsigned char>(26 + i);
    }
    for (int i = 0; i < 10; ++i)
        v['0' + i] = static_cast<unsigned char>(52 + i);
    v['+'] = 62;
    v['/'] = 63;
    return v;
}

constexpr std::array<unsigned char, 256> kBase64Values = MakeBase64Values();

} // namespace

std::string TrimLeft(std::string_view text) {
    size_t b = 0;
    while (b < text.size() && IsTrimmed(text[b]))
        ++b;
    return std::string(text.substr(b));
}

std::string TrimRight(std::string_view text) {
    size_t e = text.size();
    while (e > 0 && IsTrimmed(text[e - 1]))
        --e;
    return std::string(text.substr(0, e));
}

std::string Trim(std::string_view text) {
    size_t b = 0, e = text.size();
    while (b < e && IsTrimmed(text[b]))
        ++b;
    while (e > b && IsTrimmed(text[e - 1]))
        --e;
    return std::string(text.substr(b, e - b));
}

std::string AnsiUpperCase(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(kCase.upper[U(c)]);
    return out;
}

std::string AnsiLowerCase(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(kCase.lower[U(c)]);
    return out;
}

void SplitText(const std::string& text, char separator, StringList& list, bool trimPieces,
               bool honourQuotes) {
    list.clear();
    const std::string whole = Trim(text);
    auto add = [&](std::string_view piece) {
        list.push_back(trimPieces ? Trim(piece) : std::string(piece));
    };
    size_t pieceStart = 0;
    bool quoted = false;
    for (size_t i = 0; i < whole.size(); ++i) {
        const char c = whole[i];
        if (honourQuotes && c == '"') {
            quoted = !quoted;
        } else if (c == separator && !quoted) {
            add(std::string_view(whole).substr(pieceStart, i - pieceStart));
            pieceStart = i + 1;
        }
    }
    // The empty rest after a trailing separator adds nothing.
    if (pieceStart < whole.size()) add(std::string_view(whole).substr(pieceStart));
}

int32_t FindNthChar(std::string_view text, char ch, bool ignoreCase, int32_t start, int32_t n) {
    const unsigned char sought = ignoreCase ? FoldAscii(ch) : U(ch);
    return CountHits(1, static_cast<int64_t>(text.size()), start, n, [&](int64_t pos) {
        const char c = text[static_cast<size_t>(pos - 1)];
        return (ignoreCase ? FoldAscii(c) : U(c)) == sought;
    });
}

int32_t FindNthText(std::string_view text, std::string_view sought, bool ignoreCase, int32_t start,
                    int32_t n) {
    if (sought.size() > text.size()) return 0;
    std::string foldedText, foldedSought;
    if (ignoreCase) {
        foldedText = AnsiUpperCase(text);
        foldedSought = AnsiUpperCase(sought);
        text = foldedText;
        sought = foldedSought;
    }
    const int64_t lastCandidate = static_cast<int64_t>(text.size() - sought.size()) + 1;
    return CountHits(1, lastCandidate, start, n, [&](int64_t pos) {
        return text.compare(static_cast<size_t>(pos - 1), sought.size(), sought) == 0;
    });
}

std::string ReplaceAll(std::string_view text, std::string_view sought, std::string_view replacement,
                       bool ignoreCase) {
    if (sought.empty()) return std::string(text);
    // Matching runs on a folded copy of equal length, so its positions hold for the original.
    std::string foldedText, foldedSought;
    std::string_view haystack = text, needle = sought;
    if (ignoreCase) {
        foldedText = AnsiUpperCase(text);
        foldedSought = AnsiUpperCase(sought);
        haystack = foldedText;
        needle = foldedSought;
    }
    std::string out;
    out.reserve(text.size());
    size_t rest = 0;
    for (size_t hit; (hit = haystack.find(needle, rest)) != std::string_view::npos;
         rest = hit + needle.size()) {
        out.append(text.substr(rest, hit - rest));
        out.append(replacement);
    }
    out.append(text.substr(rest));
    return out;
}

int32_t Base64Decode(std::string_view text, unsigned char* buffer, int32_t capacity) {
    // One byte of the capacity stays free for the caller's terminating zero.
    const int64_t limit = static_cast<int64_t>(capacity) - 1;
    int64_t written = 0;
    auto put = [&](unsigned value) {
        if (written >= limit) return false;
        buffer[written++] = static_cast<unsigned char>(value & 0xFF);
        return true;
    };
    const size_t len = text.size();
    for (size_t g = 0; g < len; g += 4) {
        auto value = [&](size_t i) -> unsigned {
            return g + i < len ? kBase64Values[U(text[g + i])] : 64u;
        };
        const unsigned v1 = value(0), v2 = value(1), v3 = value(2), v4 = value(3);
        if (g + 1 < len && !put((v1 << 2) | (v2 >> 4))) break;
        if (g + 2 < len && text[g + 2] != '=' && !put((v2 << 4) | (v3 >> 2))) break;
        if (g + 3 < len && text[g + 3] != '=' && !put((v3 << 6) | v4)) break;
    }
    return static_cast<int32_t>(written);
}

uint64_t DateTimeToSeconds(double value) {
    // Moments before the epoch (and values that are no number) have no count.
    if (!(value >= 0) || !std::isfinite(value)) return 0;
    // Far beyond any calendar date; keeps the arithmetic below in range.
    if (value >= 1e14) return UINT64_MAX;
    const double days = std::trunc(value);
    // The time of day is taken to the nearest millisecond, and the milliseconds
    // are then dropped, as the date-time decoding does.
    const auto msOfDay = static_cast<uint64_t>(std::llround((value - days) * 86400000.0));
    const uint64_t hours = msOfDay / 3600000;
    const uint64_t minutes = msOfDay / 60000 % 60;
    const uint64_t seconds = msOfDay / 1000 % 60;
    return static_cast<uint64_t>(days) * 86400 + hours * 3600 + minutes * 60 + seconds;
}

std::string StripSpecial(const std::string& text) {
    clsDebugObject debug("StripSpecial");
    std::string result = text;
    for (const char* special : {"\\", "/", ":", "*", "?", "\"", "<", ">", "|"})
        result = ReplaceAll(result, special, "_");
    // Control characters make names that cannot be typed or shown either.
    for (char& c : result)
        if (U(c) < 0x20 || U(c) == 0x7F) c = '_';
    debug.Log("Function Result: " + result);
    return result;
}
