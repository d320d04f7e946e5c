// The XML reader's input: the byte sources, the encoding (a byte-order mark,
// else the one a leading XML declaration names, else UTF-8), and decoding the
// bytes a line at a time into the segment that characters are read from,
// together with the slow path of reading a character: the next segment, the
// next line, or the end of an entity's replacement text. Every input byte
// passes through here once.
#include "core/UniConverter.h"
#include "core/XMLParser_internal.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <ios>
#include <string_view>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

using namespace xmlparser_internal;

namespace {

constexpr size_t kSegmentUnits = 16 * 1024;

// Bytes that end a run of plain 8-bit input: the line ends, and in UTF-8
// every byte of a multi-byte sequence.
constexpr std::array<bool, 256> StopBytes(bool utf8) {
    std::array<bool, 256> stop{};
    stop['\r'] = stop['\n'] = true;
    if (utf8)
        for (int b = 0x80; b < 256; ++b)
            stop[b] = true;
    return stop;
}
constexpr std::array<bool, 256> kStopUtf8 = StopBytes(true);
constexpr std::array<bool, 256> kStopTable = StopBytes(false);

// Widens the bytes from `p` on to `out` as long as they are plain ASCII other
// than CR and LF, sixteen at a time, and answers how many it took (the caller
// finishes the run a byte at a time). Most input is such bytes, and this is
// the one loop every input byte passes through.
inline size_t PlainAsciiRun(const unsigned char* p, const unsigned char* e, char16_t* out) {
    size_t n = 0;
#if defined(__SSE2__)
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i zero = _mm_setzero_si128();
    while (e - p >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i stop =
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf)),
                         _mm_cmplt_epi8(v, zero)); // high bit set
        if (_mm_movemask_epi8(stop) != 0) break;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + n), _mm_unpacklo_epi8(v, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + n + 8), _mm_unpackhi_epi8(v, zero));
        p += 16;
        n += 16;
    }
#else
    (void)p;
    (void)e;
    (void)out;
#endif
    return n;
}

} // namespace

size_t XMLMemoryStream::Read(void* buffer, size_t count) {
    size_t n = std::min(count, m_size - m_pos);
    if (n) std::memcpy(buffer, m_data + m_pos, n);
    m_pos += n;
    return n;
}

XMLStdStream::XMLStdStream(std::istream& in) : m_in(in) {
    std::streampos here = m_in.tellg();
    if (here != std::streampos(-1) && m_in.seekg(0, std::ios::end)) {
        std::streampos end = m_in.tellg();
        if (end != std::streampos(-1)) m_end = static_cast<int64_t>(end);
        m_in.seekg(here);
    }
    m_in.clear();
}

size_t XMLStdStream::Read(void* buffer, size_t count) {
    if (!m_in.good()) {
        if (m_in.bad()) throw XMLStreamError("stream is in the bad state");
        return 0;
    }
    m_in.read(static_cast<char*>(buffer), static_cast<std::streamsize>(count));
    if (m_in.bad()) throw XMLStreamError("read failed");
    return static_cast<size_t>(m_in.gcount());
}

int64_t XMLStdStream::Remaining() const {
    if (m_end < 0) return -1;
    std::streampos here = m_in.rdbuf()->pubseekoff(0, std::ios::cur, std::ios::in);
    if (here == std::streampos(-1)) return -1;
    return std::max<int64_t>(0, m_end - static_cast<int64_t>(here));
}

size_t XMLParser::ReadSource(unsigned char* buffer, size_t count) {
    size_t n = 0;
    try {
        n = m_stream->Read(buffer, count);
    } catch (const XMLStreamError&) {
        Fail(kReadError);
    } catch (const std::ios_base::failure&) {
        Fail(kReadError);
    } catch (const std::bad_alloc&) {
        Fail(kOutOfMemory);
    } catch (...) {
        Fail(kStreamNull);
    }
    n = std::min(n, count);
    m_bytesRead += static_cast<int64_t>(n);
    return n;
}

// Moves what is left to the front and reads more; false when nothing came.
bool XMLParser::Refill() {
    if (m_streamEnd) return false;
    if (m_bytePos > 0) {
        std::memmove(m_bytes.data(), m_bytes.data() + m_bytePos, m_byteLen - m_bytePos);
        m_byteLen -= m_bytePos;
        m_bytePos = 0;
    }
    if (m_byteLen == m_bytes.size()) return false;
    size_t n = ReadSource(m_bytes.data() + m_byteLen, m_bytes.size() - m_byteLen);
    if (n == 0) {
        m_streamEnd = true;
        return false;
    }
    m_byteLen += n;
    return true;
}

bool XMLParser::EnsureBytes(size_t count) {
    while (m_byteLen - m_bytePos < count)
        if (!Refill()) return false;
    return true;
}

bool XMLParser::SelectCharset(int32_t charset) {
    if (charset >= kCharsetISO8859_1 && charset != m_byteMapCharset) {
        UniConverter* conv = GetConverter(charset);
        if (!conv) return false;
        m_byteMap[0] = 0;
        for (int b = 1; b < 256; ++b) {
            const unsigned char text[2] = {static_cast<unsigned char>(b), 0};
            UniChar out[9] = {};
            int32_t room = 8;
            int32_t used = conv->BytesToUnicode(text, 1, out, room);
            // Only one-byte, one-unit mappings are taken; anything else reads as
            // a byte the set does not hold.
            m_byteMap[b] = used == 1 && room == 1 ? out[0] : 0;
        }
        m_byteMapCharset = charset;
    }
    m_charset = charset;
    return true;
}

void XMLParser::DetectEncoding() {
    EnsureBytes(4);
    const size_t avail = m_byteLen - m_bytePos;
    const unsigned char* b = m_bytes.data() + m_bytePos;
    int32_t charset = kCharsetUTF8;
    if (avail >= 2 && b[0] == 0xFE && b[1] == 0xFF) {
        charset = kCharsetUCS2;
        m_bomCharset = kCharsetUCS2;
        m_bytePos += 2;
    } else if (avail >= 2 && b[0] == 0xFF && b[1] == 0xFE) {
        charset = kCharsetUCS2;
        m_bomCharset = kCharsetUCS2;
        m_littleEndian = true;
        m_bytePos += 2;
    } else if (avail >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) {
        m_bomCharset = kCharsetUTF8;
        m_bytePos += 3;
    } else if (avail >= 4 && std::memcmp(b, "<?xm", 4) == 0) {
        // Look ahead for the declaration's encoding; nothing is consumed.
        auto text = [&] {
            return std::string_view(reinterpret_cast<const char*>(m_bytes.data() + m_bytePos),
                                    m_byteLen - m_bytePos);
        };
        for (size_t from = 0; text().find("?>", from) == std::string_view::npos;) {
            from = text().size() - 1; // "?" may end what is there
            if (!Refill()) break;
        }
        std::string_view decl = text();
        decl = decl.substr(0, decl.find("?>"));
        size_t at = decl.find("encoding");
        if (at != std::string_view::npos) {
            size_t eq = decl.find('=', at + 8);
            size_t quote = eq == std::string_view::npos ? eq : decl.find_first_of("\"'", eq);
            size_t close =
                quote == std::string_view::npos ? quote : decl.find(decl[quote], quote + 1);
            if (close != std::string_view::npos) {
                UniString name =
                    UniString::Decode(decl.substr(quote + 1, close - quote - 1), kCharsetUTF8);
                charset = CharsetFromName(name);
                // The declaration itself is 8-bit text, so it cannot name UCS-2.
                if (charset < 0 || charset == kCharsetUCS2) Fail(kUnknownCharset);
            }
        }
    }
    if (!SelectCharset(charset)) Fail(kUnknownCharset);
}

// The encoding named by the XML declaration. From a string list it is checked
// only; a byte-order mark keeps its own encoding, and a name of the other
// width (16-bit against 8-bit) is refused.
void XMLParser::ApplyDeclaredEncoding(const std::u16string& name) {
    const int32_t charset = CharsetFromName(ToUni(name));
    if (charset < 0) Fail(kUnknownCharset);
    if (m_source != Source::Stream) return;
    const bool wide = charset == kCharsetUCS2;
    if (m_bomCharset >= 0) {
        if (wide != (m_bomCharset == kCharsetUCS2)) Fail(kUnknownCharset);
        return;
    }
    if (wide) Fail(kUnknownCharset);
    if (charset != m_charset) {
        if (charset >= kCharsetISO8859_1 && !GetConverter(charset)) Fail(kUnknownCharset);
        m_pendingCharset = charset;
    }
}

void XMLParser::NextLine() {
    switch (m_source) {
    case Source::None:
        Fail(kNoInput);
    case Source::Strings: {
        if (!m_lines) Fail(kStringListNull);
        m_column = 0;
        if (m_line >= static_cast<int64_t>(m_lines->size())) Fail(kUnexpectedEnd);
        const std::string& text = (*m_lines)[static_cast<size_t>(m_line)];
        if (m_segment.size() < text.size()) m_segment.resize(text.size());
        for (size_t i = 0; i < text.size(); ++i)
            m_segment[i] = m_byteMap[static_cast<unsigned char>(text[i])];
        m_segLen = text.size();
        m_segPos = 0;
        m_lineOpen = false;
        m_spacePending = true;
        ++m_line;
        return;
    }
    case Source::Stream:
        break;
    }
    if (!m_stream) Fail(kStreamNull);
    if (m_pendingCharset >= 0) {
        if (!SelectCharset(m_pendingCharset)) Fail(kUnknownCharset);
        m_pendingCharset = -1;
    }
    m_segPos = m_segLen = 0;
    if (!EnsureBytes(1)) {
        ++m_line;
        m_column = 0;
        Fail(kUnexpectedEnd);
    }
    m_lineOpen = true;
    // The line counts before it is decoded, so an error found while decoding
    // it (an odd byte of UCS-2) names this line.
    ++m_line;
    m_column = 0;
    DecodeSegment();
    // An empty line with nothing after it is the end of the input.
    if (m_segLen == 0 && !m_lineOpen && !EnsureBytes(1)) Fail(kUnexpectedEnd);
    m_spacePending = true;
}

void XMLParser::DecodeSegment() {
    if (m_segment.size() < kSegmentUnits) m_segment.resize(kSegmentUnits);
    m_segPos = m_segLen = 0;
    if (m_charset == kCharsetUCS2)
        DecodeSegmentUCS2();
    else
        DecodeSegment8();
}

// Decodes up to a segment of the current line from 8-bit input. A byte or
// sequence that the set does not hold becomes the unit 0, which no XML text
// may hold, so it is reported as an invalid character where it stands.
void XMLParser::DecodeSegment8() {
    const bool utf8 = m_charset == kCharsetUTF8;
    char16_t* seg = m_segment.data();
    size_t n = 0;
    while (n < kSegmentUnits) {
        if (m_bytePos >= m_byteLen && !Refill()) {
            m_lineOpen = false; // the last line, without a terminator
            break;
        }
        const unsigned char* p = m_bytes.data() + m_bytePos;
        const unsigned char* e = m_bytes.data() + m_byteLen;
        const size_t room = kSegmentUnits - n;
        if (static_cast<size_t>(e - p) > room) e = p + room;
        if (utf8) {
            const size_t run = PlainAsciiRun(p, e, seg + n);
            p += run;
            n += run;
            while (p < e && !kStopUtf8[*p])
                seg[n++] = *p++;
        } else {
            while (p < e && !kStopTable[*p])
                seg[n++] = m_byteMap[*p++];
        }
        m_bytePos = static_cast<size_t>(p - m_bytes.data());
        if (n >= kSegmentUnits || m_bytePos >= m_byteLen) continue;
        const unsigned char b = *p;
        if (b == '\n') {
            ++m_bytePos;
            m_lineOpen = false;
            break;
        }
        if (b == '\r') {
            ++m_bytePos;
            if (EnsureBytes(1) && m_bytes[m_bytePos] == '\n') ++m_bytePos;
            m_lineOpen = false;
            break;
        }
        if (!utf8) continue;
        // A multi-byte UTF-8 sequence: one to three bytes in shortest form.
        EnsureBytes(3);
        p = m_bytes.data() + m_bytePos;
        const size_t avail = m_byteLen - m_bytePos;
        auto cont = [&](size_t i) { return i < avail && (p[i] & 0xC0) == 0x80; };
        char16_t unit = 0;
        size_t used = 1;
        if (b >= 0xC2 && b <= 0xDF && cont(1)) {
            unit = static_cast<char16_t>(((b & 0x1F) << 6) | (p[1] & 0x3F));
            used = 2;
        } else if (b >= 0xE0 && b <= 0xEF && cont(1) && cont(2) && (b != 0xE0 || p[1] >= 0xA0)) {
            unit = static_cast<char16_t>(((b & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F));
            used = 3;
        }
        seg[n++] = unit;
        m_bytePos += used;
    }
    m_segLen = n;
}

void XMLParser::DecodeSegmentUCS2() {
    char16_t* seg = m_segment.data();
    size_t n = 0;
    while (n < kSegmentUnits) {
        if (!EnsureBytes(2)) {
            if (m_byteLen > m_bytePos) Fail(kUnevenUCS2);
            m_lineOpen = false;
            break;
        }
        const unsigned char* p = m_bytes.data() + m_bytePos;
        char16_t unit = m_littleEndian ? static_cast<char16_t>(p[0] | (p[1] << 8))
                                       : static_cast<char16_t>((p[0] << 8) | p[1]);
        m_bytePos += 2;
        if (unit == u'\n') {
            m_lineOpen = false;
            break;
        }
        if (unit == u'\r') {
            if (EnsureBytes(2)) {
                p = m_bytes.data() + m_bytePos;
                char16_t after = m_littleEndian ? static_cast<char16_t>(p[0] | (p[1] << 8))
                                                : static_cast<char16_t>((p[0] << 8) | p[1]);
                if (after == u'\n') m_bytePos += 2;
            }
            m_lineOpen = false;
            break;
        }
        seg[n++] = unit;
    }
    m_segLen = n;
}

char16_t XMLParser::ReadSlow() {
    for (;;) {
        if (!m_frames.empty()) {
            Frame& f = m_frames.back();
            if (f.Pos < f.Text.size()) return Checked(f.Text[f.Pos++]);
            m_frames.pop_back(); // the end of a replacement text
            continue;
        }
        if (m_segPos < m_segLen) {
            ++m_column;
            return Checked(m_segment[m_segPos++]);
        }
        if (m_lineOpen) {
            DecodeSegment();
            continue;
        }
        if (m_spacePending) {
            m_spacePending = false;
            ++m_column;
            return u' '; // stands for the line end
        }
        NextLine();
    }
}
