#include "server/Corvesta_multipart.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define CORVESTA_FIND_WIDE 1
#endif

namespace {

#ifdef CORVESTA_FIND_WIDE
// Compares the delimiter's first and last bytes at 32 places at once and the
// rest only where both match, which file data seldom does: the search then
// goes about as fast as memory is read (a third faster than memmem on a
// large upload, where the search is most of the server's own work).
__attribute__((target("avx2"))) const char* FindWide(const char* p, const char* end,
                                                     std::string_view delimiter) {
    const std::size_t n = delimiter.size();
    const __m256i first = _mm256_set1_epi8(delimiter.front());
    const __m256i final = _mm256_set1_epi8(delimiter.back());
    // While all 32 places can begin a delimiter, both loads stay before `end`.
    for (; end - p >= static_cast<std::ptrdiff_t>(n + 31); p += 32) {
        const __m256i heads = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        const __m256i tails = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + n - 1));
        auto both = static_cast<uint32_t>(_mm256_movemask_epi8(
            _mm256_and_si256(_mm256_cmpeq_epi8(heads, first), _mm256_cmpeq_epi8(tails, final))));
        for (; both != 0; both &= both - 1) {
            const char* at = p + __builtin_ctz(both);
            if (std::memcmp(at + 1, delimiter.data() + 1, n - 2) == 0) return at;
        }
    }
    return static_cast<const char*>(
        memmem(p, static_cast<std::size_t>(end - p), delimiter.data(), n));
}

bool WideSearch() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}
#endif

bool IsLeadByte(char c) {
    return static_cast<unsigned char>(c) <= 32;
}

const char* FindLast(const char* from, const char* to, char c) {
    return static_cast<const char*>(memrchr(from, c, static_cast<std::size_t>(to - from)));
}

} // namespace

const char* FindDelimiter(const char* p, const char* end, std::string_view delimiter) {
#ifdef CORVESTA_FIND_WIDE
    if (delimiter.size() >= 2 && WideSearch()) return FindWide(p, end, delimiter);
#endif
    return static_cast<const char*>(
        memmem(p, static_cast<std::size_t>(end - p), delimiter.data(), delimiter.size()));
}

std::size_t DelimiterPrefixLength(std::string_view held, std::string_view delimiter) {
    std::size_t i = 0;
    while (i < held.size() && IsLeadByte(held[i]))
        ++i;
    for (std::size_t b = 0; b < delimiter.size(); ++b, ++i)
        if (i == held.size() || held[i] != delimiter[b]) return i;
    if (i < held.size() && held[i] == '-') {
        if (++i == held.size()) return i;
        if (held[i] != '-') return i;
        ++i;
    }
    while (i < held.size() && (held[i] == ' ' || held[i] == '\t'))
        ++i;
    return i;
}

MultipartScanner::Match::Stop MultipartScanner::Match::Advance(const char*& p, const char* end,
                                                               std::string_view delimiter,
                                                               std::size_t limit) {
    for (; p < end; ++p) {
        const char c = *p;
        if (c == '\r') return Stop::CR;
        switch (phase) {
        case Phase::Lead:
            if (IsLeadByte(c)) {
                if (++lead > limit) return Stop::Data;
                continue;
            }
            phase = Phase::Boundary;
            [[fallthrough]];
        case Phase::Boundary:
            if (c != delimiter[rest]) return Stop::Data;
            if (++rest == delimiter.size()) phase = Phase::AfterBoundary;
            continue;
        case Phase::AfterBoundary:
            if (c == '-') {
                phase = Phase::Dash;
            } else if (c == ' ' || c == '\t') {
                phase = Phase::Padding;
            } else {
                return Stop::Data;
            }
            break;
        case Phase::Dash:
            if (c != '-') return Stop::Data;
            phase = Phase::Padding;
            break;
        case Phase::Padding:
            if (c != ' ' && c != '\t') return Stop::Data;
            break;
        }
        // A delimiter line past the limit: no later byte can make it data.
        if (++rest > limit) return Stop::TooLong;
    }
    return Stop::ChunkEnd;
}

void MultipartScanner::SetDelimiter(std::string delimiter, std::size_t lineLimit) {
    m_delimiter = std::move(delimiter);
    m_lineLimit = std::max(lineLimit, m_delimiter.size());
    m_holdLimit = 2 * m_lineLimit + 1;
}

void MultipartScanner::StartFile() {
    Hold(0);
    m_crPending = false;
    m_skipLF = false;
    m_carry.clear();
    m_delimiterLine.clear();
}

void MultipartScanner::Hold(std::size_t lead) {
    m_holding = true;
    m_match = Match();
    m_match.lead = lead;
}

void MultipartScanner::SkipLineFeed(const char*& p, const char* end) {
    if (!m_skipLF || p == end) return;
    m_skipLF = false;
    if (*p == '\n') ++p;
}

std::string_view MultipartScanner::Held(const char* from, const char* to) {
    if (m_carry.empty()) return std::string_view(from, static_cast<std::size_t>(to - from));
    m_scratch.assign(m_carry).append(from, to);
    return m_scratch;
}

void MultipartScanner::ReleaseCarry() {
    m_prefix += m_carry;
    m_carry.clear();
}

// Walks back from `hi` over bytes that could belong to a delimiter line. A
// byte above 32 whose line (the bytes since the CR before it) cannot begin a
// delimiter, or is longer than any delimiter line, proves that the scan passes
// bytes through after it: a held line would have been let go by then, and the
// next CR LF comes later.
const char* MultipartScanner::PassThroughPoint(const char* lo, const char* hi) const {
    const char* k = hi;
    while (k > lo) {
        const char* byte = k - 1;
        if (IsLeadByte(*byte)) {
            k = byte;
            continue;
        }
        const char* from =
            static_cast<std::size_t>(byte - lo) > m_holdLimit ? byte - m_holdLimit : lo;
        const char* cr = FindLast(from, byte, '\r');
        if (!cr) return k;
        const std::string_view line(cr + 1, static_cast<std::size_t>(k - (cr + 1)));
        if (DelimiterPrefixLength(line, m_delimiter) < line.size()) return k;
        k = cr;
    }
    return lo;
}

MultipartScanner::Result MultipartScanner::Finish(const char* start, const char* runEnd,
                                                  Result result) {
    // Held bytes that turned out to be data (m_prefix) go out before the run,
    // apart: the run, up to a whole receive, is never copied behind them.
    m_data = start;
    m_size = static_cast<std::size_t>(runEnd - start);
    return result;
}

MultipartScanner::Result MultipartScanner::ScanFile(const char*& p, const char* end) {
    // Every byte from `start` up to the current hold (holding) or up to `p`
    // (passing through) is file data: the run handed out at the end.
    const char* const start = p;
    m_prefix.clear();
    const char* hold = p; // holding: the held bytes of this chunk begin here
    if (m_crPending && p < end) {
        m_crPending = false;
        if (*p == '\n') {
            ++p;
            Hold(2); // the CR from the last chunk (in m_carry) and this LF
        } else {
            ReleaseCarry();
        }
    }
    // Passing through, bytes are looked at one line at a time only up to here.
    const char* exactUntil = nullptr;
    while (true) {
        if (m_holding) {
            const char* stop = p;
            switch (m_match.Advance(stop, end, m_delimiter, m_lineLimit)) {
            case Match::Stop::ChunkEnd:
                // The chunk ends inside a possible delimiter line.
                m_carry.append(hold, end);
                p = end;
                return Finish(start, hold, Result::NeedMore);
            case Match::Stop::Data:
                // This byte rules out a delimiter line: what is held is data,
                // and so is the rest of the line.
                p = stop;
                ReleaseCarry();
                m_holding = false;
                continue;
            case Match::Stop::TooLong:
                p = stop;
                m_carry.clear();
                return Finish(start, hold, Result::LineTooLong);
            case Match::Stop::CR:
                break;
            }
            p = stop + 1;
            if (m_match.Complete()) {
                m_delimiterLine.assign(Held(hold, stop).substr(m_match.lead));
                m_carry.clear();
                m_skipLF = true;
                return Finish(start, hold, Result::End);
            }
            // Not a delimiter: the line is data, and the CR may begin one.
            ReleaseCarry();
            hold = stop;
            Hold(1);
            continue;
        }
        if (p == end) return Finish(start, end, Result::NeedMore);
        if (!exactUntil || p > exactUntil) {
            // Everything before the next boundary in the chunk passes through,
            // but for the bytes just before it that might begin its line.
            const char* found = FindDelimiter(p, end, m_delimiter);
            exactUntil = found ? found : end;
            p = PassThroughPoint(p, exactUntil);
            if (p == end) continue;
        }
        // One line end at a time: a CR LF may begin a delimiter line.
        const char* cr =
            static_cast<const char*>(std::memchr(p, '\r', static_cast<std::size_t>(end - p)));
        if (!cr) {
            p = end;
            continue;
        }
        if (cr + 1 == end) {
            p = end;
            m_crPending = true;
            m_carry.assign(1, '\r');
            return Finish(start, cr, Result::NeedMore);
        }
        p = cr + 1;
        if (*p == '\n') {
            ++p;
            hold = cr;
            Hold(2);
        }
    }
}
