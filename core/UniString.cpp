/*
 * Implements UniString's counted 16-bit text as a heap buffer: unit 0 holds a saturated length
 * word, units 1..Len hold the characters and unit Len + 1 holds a zero. Allocate, Reserve and
 * SetLength keep that layout for every other member. Decode picks a UTF-8, UCS-2 or
 * converter-table loop that appends unit by unit and answers the bytes it consumed. EncodeTo does
 * the reverse into a std::string, which ToBytes copies and terminates. Allocation failures never
 * throw out of the string; the text is released to empty instead, and callers detect that by its
 * length.
 */
#include "core/UniString.h"

#include "core/UniConverter.h"
#include "core/XMLChars.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

namespace {

// Len is 32-bit and the buffer carries two more units than the characters.
constexpr int64_t kMaxLen = std::numeric_limits<int32_t>::max() - 2;
// Unit 0 saturates at this value: a text longer than 511 still stores 511 there, so Len, not the
// length word, is the true length.
constexpr UniChar kLengthWordCap = 0x1FF;

UniChar AsciiUpper(UniChar unit) {
    // Folds only a..z, by the 0x20 distance between the cases; every other unit, accented letters
    // included, comes back as is.
    return unit >= u'a' && unit <= u'z' ? static_cast<UniChar>(unit - 0x20) : unit;
}

// Length of a counted run up to its first zero unit.
int32_t LengthToZero(const UniChar* units, int32_t count) {
    // Example: units A, B, 0, C with count 4 answer 2; with no zero unit the whole count is
    // answered.
    const UniChar* zero = std::find(units, units + count, UniChar(0));
    return static_cast<int32_t>(zero - units);
}

// Marks a conversion as stopped after `used` input items; with a null report nothing is recorded.
void Fail(UniConversionReport* report, int64_t used) {
    if (report) {
        report->Complete = false;
        report->Used = used;
    }
}

// Decodes UTF-8 leniently: one to three bytes in their shortest
// form, surrogate units accepted; anything else (four-byte forms included)
// ends the text. Answers the bytes consumed.
int64_t DecodeUtf8(const unsigned char* p, int64_t n, UniString& out) {
    int64_t i = 0;
    while (i < n) {
        const unsigned char b0 = p[i];
        // A zero byte ends the text without being consumed, so Decode reports it as not converted.
        if (b0 == 0) break;
        if (b0 < 0x80) {
            // A run of ASCII goes in one append.
            int64_t j = i + 1;
            while (j < n && p[j] != 0 && p[j] < 0x80)
                ++j;
            for (int64_t k = i; k < j; ++k)
                out.Append(static_cast<UniChar>(p[k]));
            i = j;
            continue;
        }
        auto cont = [&](int64_t k) { return k < n && (p[k] & 0xC0) == 0x80; };
        // Lead bytes C0 and C1 are left out because they could only spell units below 0x80 in a
        // longer form. Example: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
        if (b0 >= 0xC2 && b0 <= 0xDF && cont(i + 1)) {
            out.Append(static_cast<UniChar>(((b0 & 0x1F) << 6) | (p[i + 1] & 0x3F)));
            i += 2;
            continue;
        }
        // After E0, a second byte below A0 would spell a unit below 0x800 in three bytes, so it is
        // refused; ED is not checked, so surrogate units pass.
        if (b0 >= 0xE0 && b0 <= 0xEF && cont(i + 1) && cont(i + 2) &&
            (b0 != 0xE0 || p[i + 1] >= 0xA0)) {
            out.Append(static_cast<UniChar>(((b0 & 0x0F) << 12) | ((p[i + 1] & 0x3F) << 6) |
                                            (p[i + 2] & 0x3F)));
            i += 3;
            continue;
        }
        // Any other lead byte, a stray continuation byte or a cut-off sequence stops here, with i
        // still at its first byte.
        break;
    }
    return i;
}

// UCS-2, low byte first; a zero unit or a lone last byte ends the text.
int64_t DecodeUcs2(const unsigned char* p, int64_t n, UniString& out) {
    int64_t i = 0;
    for (; i + 1 < n; i += 2) {
        // Example: bytes 41 00 make unit 0x0041. When n is odd the loop stops before the lone last
        // byte, so i stays below n.
        const UniChar unit = static_cast<UniChar>(p[i] | (p[i + 1] << 8));
        if (unit == 0) break;
        out.Append(unit);
    }
    return i;
}

int64_t DecodeTable(const UniConverter& conv, const unsigned char* p, int64_t n, UniString& out) {
    int64_t i = 0;
    UniChar units[9];
    while (i < n) {
        // room goes in as the space offered (8 of the 9 units) and comes back as the units the
        // converter wrote; the return value counts the bytes it consumed.
        int32_t room = 8;
        const int32_t used = conv.BytesToUnicode(p + i, static_cast<size_t>(n - i), units, room);
        if (used <= 0) break;
        const int32_t before = out.Length();
        out.Append(units, room);
        // The check relies on Append emptying the text when its Reserve fails; -1 makes Decode
        // drop the partial result.
        if (out.Length() != before + room) return -1; // out of memory
        i += used;
    }
    return i;
}

} // namespace

// ---------------------------------------------------------------------------
// Storage

void UniString::Release() noexcept {
    // Leaves the empty state of no buffer, zero length and zero capacity, which Data answers with
    // an empty literal.
    delete[] Buffer;
    Buffer = nullptr;
    Len = 0;
    Cap = 0;
}

void UniString::SetLength(int32_t len) noexcept {
    Len = len;
    if (Buffer) {
        // Both writes need len <= Cap, since the buffer holds Cap + 2 units; callers reserve or
        // allocate first.
        Buffer[0] = static_cast<UniChar>(len > kLengthWordCap ? kLengthWordCap : len);
        Buffer[len + 1] = 0;
    }
}

bool UniString::Allocate(int64_t len, int64_t capacity) {
    Release();
    // Release runs first, so a zero or negative len, like any failure below, leaves the string
    // empty.
    if (len <= 0) return true;
    if (len > kMaxLen) return false;
    // capacity never falls below len nor exceeds kMaxLen; the two extra units hold the length word
    // and the terminator.
    capacity = std::clamp<int64_t>(capacity, len, kMaxLen);
    Buffer = new (std::nothrow) UniChar[static_cast<size_t>(capacity) + 2];
    if (!Buffer) return false;
    Cap = static_cast<int32_t>(capacity);
    SetLength(static_cast<int32_t>(len));
    return true;
}

bool UniString::Reserve(int64_t len) {
    // Unlike Allocate, Reserve keeps the contents and only reallocates when len exceeds Cap or no
    // buffer exists yet.
    if (len <= Cap && Buffer) return true;
    if (len > kMaxLen) return false;
    // Doubling keeps a text built by appends linear in its length.
    const int64_t capacity =
        std::min<int64_t>(std::max<int64_t>(len, int64_t(Cap) * 2 + 16), kMaxLen);
    // Example: Cap 16 and len 17 give max(17, 48) = 48; a fresh string asking for 5 gets 16.
    UniChar* grown = new (std::nothrow) UniChar[static_cast<size_t>(capacity) + 2];
    if (!grown) return false;
    // Len + 2 units carry the length word, the characters and the terminator; a fresh buffer gets
    // a zero length word and terminator so SetLength can follow.
    if (Buffer)
        CopyUnits(grown, Buffer, int64_t(Len) + 2);
    else
        grown[0] = grown[1] = 0;
    delete[] Buffer;
    Buffer = grown;
    Cap = static_cast<int32_t>(capacity);
    return true;
}

// ---------------------------------------------------------------------------
// Construction

UniString::UniString(const UniString& other) {
    // A failed Allocate leaves the copy empty instead of throwing.
    if (other.Len > 0 && Allocate(other.Len, other.Len))
        CopyUnits(Buffer + 1, other.Buffer + 1, other.Len);
}

UniString::UniString(UniString&& other) noexcept
    : Buffer(other.Buffer), Len(other.Len), Cap(other.Cap) {
    other.Buffer = nullptr;
    other.Len = other.Cap = 0;
}

UniString::UniString(const UniChar* text) {
    if (!text) return;
    // FindUnit scans to the terminating zero unit, which must be present.
    const int64_t n = FindUnit(text, 0);
    if (n > 0 && Allocate(n, n)) CopyUnits(Buffer + 1, text, n);
}

UniString::UniString(UniChar unit) {
    if (Allocate(1, 1)) Buffer[1] = unit;
}

UniString::UniString(const char* text, int32_t charset) {
    if (!text || !*text) return;
    int64_t n = 0;
    if (charset == kCharsetUCS2) {
        // A zero-terminated text of 16-bit units: the terminator is a zero pair.
        while (text[n] != 0 || text[n + 1] != 0)
            n += 2;
    } else {
        // Every other set, unknown ones included, is measured as a zero-terminated byte text;
        // Decode then rejects the sets it cannot handle.
        n = static_cast<int64_t>(std::strlen(text));
    }
    *this = Decode(std::string_view(text, static_cast<size_t>(n)), charset);
}

UniString::UniString(int32_t value, int32_t charset) {
    // The set only gates the result; the digits themselves are always decoded as ISO-8859-1.
    if (charset < kCharsetDefault || charset > kCharsetMacCE) return;
    char digits[16];
    // 16 bytes hold the longest value, -2147483648, with its terminator.
    std::snprintf(digits, sizeof digits, "%i", value);
    *this = UniString(digits, kCharsetISO8859_1);
}

UniString::~UniString() {
    delete[] Buffer;
}

UniString UniString::Decode(std::string_view bytes, int32_t charset, UniConversionReport* report) {
    // The report starts as complete with every byte used; only a failure below overwrites it.
    if (report) *report = UniConversionReport{true, static_cast<int64_t>(bytes.size())};
    UniString out;
    if (bytes.empty()) return out;
    if (charset == kCharsetDefault) charset = kCharsetISO8859_1;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const int64_t n = static_cast<int64_t>(bytes.size());
    const UniConverter* conv = nullptr;
    // Table sets need a converter; UCS-2 and UTF-8 are decoded here, and any other code fails with
    // nothing used.
    if (charset >= kCharsetISO8859_1 && charset <= kCharsetMacCE) {
        conv = GetConverter(charset);
        if (!conv) {
            Fail(report, 0);
            return out;
        }
    } else if (charset != kCharsetUCS2 && charset != kCharsetUTF8) {
        Fail(report, 0);
        return out;
    }
    // One unit per byte bounds UTF-8 and half the bytes bound UCS-2; the table loop still grows
    // the buffer when a converter yields more.
    if (!out.Reserve(charset == kCharsetUCS2 ? n / 2 : n)) {
        Fail(report, 0);
        return UniString();
    }
    // Each decoder answers the bytes consumed, or -1 from the table loop when an append ran out of
    // memory.
    const int64_t used = charset == kCharsetUCS2   ? DecodeUcs2(p, n, out)
                         : charset == kCharsetUTF8 ? DecodeUtf8(p, n, out)
                                                   : DecodeTable(*conv, p, n, out);
    if (used < 0) { // ran out of memory: no partial text
        Fail(report, 0);
        return UniString();
    }
    // A stop short of n keeps the text decoded so far and records where it stopped.
    if (used < n) Fail(report, used);
    // An append that ran out of memory leaves the text empty.
    if (out.Len == 0) out.Release();
    return out;
}

UniString UniString::FromUnits(const UniChar* units, int64_t count) {
    UniString out;
    if (units && count > 0 && out.Allocate(count, count)) CopyUnits(out.Buffer + 1, units, count);
    return out;
}

// ---------------------------------------------------------------------------
// Assignment and appends

UniString& UniString::operator=(const UniString& source) {
    // Self-assignment returns early, since Allocate would release the source's buffer before
    // copying from it.
    if (this == &source) return *this;
    if (source.Len == 0) {
        Release();
        return *this;
    }
    // Keep the buffer when it fits without wasting much; else make one to size.
    if (!Buffer || source.Len > Cap || Cap > int64_t(source.Len) * 2 + 16) {
        // Example: Cap 40 exceeds 2 x 10 + 16 = 36 for a 10-unit source, so a 10-unit buffer
        // replaces it; a failed Allocate leaves this string empty.
        if (!Allocate(source.Len, source.Len)) return *this;
    }
    CopyUnits(Buffer + 1, source.Buffer + 1, source.Len);
    SetLength(source.Len);
    return *this;
}

UniString& UniString::operator=(UniString&& source) noexcept {
    if (this != &source) {
        // The old buffer is freed before taking over, and the source is left empty.
        delete[] Buffer;
        Buffer = source.Buffer;
        Len = source.Len;
        Cap = source.Cap;
        source.Buffer = nullptr;
        source.Len = source.Cap = 0;
    }
    return *this;
}

UniString& UniString::Append(const UniChar* units, int64_t count) {
    if (!units || count <= 0) return *this;
    const int64_t len = int64_t(Len) + count;
    // When growth fails, the existing text is dropped as well, so callers can detect the failure
    // by the length.
    if (!Reserve(len)) {
        Release();
        return *this;
    }
    // Copies after the current characters, from unit Len + 1 on; SetLength then rewrites the
    // length word and moves the terminator.
    CopyUnits(Buffer + 1 + Len, units, count);
    SetLength(static_cast<int32_t>(len));
    return *this;
}

UniString& UniString::Append(UniChar unit) {
    // Fast path when a slot is free: no growth, only the unit and the new terminator are written.
    if (Buffer && Len < Cap) {
        Buffer[Len + 1] = unit;
        SetLength(Len + 1);
        return *this;
    }
    return Append(&unit, 1);
}

UniString& UniString::operator+=(const UniString& tail) {
    if (this == &tail) {
        // A copy is needed because Reserve may replace this buffer, which would leave tail.Data()
        // pointing into freed storage during the copy.
        const UniString copy(tail);
        return Append(copy.Data(), copy.Len);
    }
    return Append(tail.Data(), tail.Len);
}

UniString operator+(const UniString& left, const UniString& right) {
    // With an empty right side the result is left cut at its first zero unit; any units after that
    // zero are dropped.
    if (right.Len == 0)
        return UniString::FromUnits(left.Data(), LengthToZero(left.Data(), left.Len));
    UniString out;
    const int64_t len = int64_t(left.Len) + right.Len;
    // Allocate sets the length and terminator, so only the characters remain to copy; an empty
    // left copies nothing.
    if (!out.Allocate(len, len)) return UniString();
    CopyUnits(out.Buffer + 1, left.Data(), left.Len);
    CopyUnits(out.Buffer + 1 + left.Len, right.Data(), right.Len);
    return out;
}

bool operator==(const UniString& left, const UniString& right) {
    if (left.Len != right.Len) return false;
    if (!left.Buffer || !right.Buffer) return true;
    return std::equal(left.Buffer + 1, left.Buffer + 1 + left.Len, right.Buffer + 1);
}

// ---------------------------------------------------------------------------
// Access

UniChar UniString::CharAt(int32_t index) const {
    if (!Buffer || index < 0 || index > Len + 1) throw UniIndexError();
    return Buffer[index];
}

UniChar& UniString::operator[](int32_t index) {
    if (!Buffer || index < 0 || index > Len + 1) throw UniIndexError();
    return Buffer[index];
}

const UniChar* UniString::Data() const noexcept {
    // The empty literal keeps the pointer non-null and zero-terminated even without storage.
    return Buffer ? Buffer + 1 : u"";
}

// ---------------------------------------------------------------------------
// Operations

int32_t UniString::ToInt() const {
    // Trimming comes first so leading white space cannot hide the 0x prefix or the minus sign.
    const UniString text = Trim();
    const UniChar* p = text.Data();
    const int32_t n = text.Len;
    uint32_t value = 0; // wraps on overflow; never saturates
    // Only a lower-case x marks hex, and inside it units other than hex digits are skipped.
    // Example: 0x1g F reads 1 then F, giving 0x1F = 31.
    if (n >= 2 && p[0] == u'0' && p[1] == u'x') {
        for (int32_t i = 2; i < n; ++i) {
            const UniChar c = AsciiUpper(p[i]);
            if (c >= u'0' && c <= u'9')
                value = value * 16 + (c - u'0');
            else if (c >= u'A' && c <= u'F')
                value = value * 16 + (c - u'A' + 10);
        }
        return static_cast<int32_t>(value);
    }
    // Every decimal digit counts wherever it stands and other units are skipped; only a minus in
    // first place negates. Example: -12a3 gives 123, then -123.
    for (int32_t i = 0; i < n; ++i)
        if (p[i] >= u'0' && p[i] <= u'9') value = value * 10 + (p[i] - u'0');
    if (n > 0 && p[0] == u'-') value = 0u - value;
    return static_cast<int32_t>(value);
}

UniString UniString::Trim() const {
    const UniChar* p = Data();
    int32_t first = 0;
    int32_t last = Len;
    while (first < last && IsXMLSpace(static_cast<uint16_t>(p[first])))
        ++first;
    while (last > first && IsXMLSpace(static_cast<uint16_t>(p[last - 1])))
        --last;
    // The kept span is further cut at its first zero unit.
    return FromUnits(p + first, LengthToZero(p + first, last - first));
}

UniString UniString::Mid(int32_t start, int32_t count) const {
    // start is 1-based and raised to 1; count is cut so the span ends at Len. Example: with Len 5,
    // Mid(4, 10) gives units 4 and 5, and Mid(7, 1) gives empty.
    if (start < 1) start = 1;
    if (count < 0) count = 0;
    if (int64_t(start) + count > Len)
        count = static_cast<int32_t>(std::max<int64_t>(0, int64_t(Len) - start + 1));
    if (count == 0 || start > Len) return UniString();
    const UniChar* p = Data() + (start - 1);
    return FromUnits(p, LengthToZero(p, count));
}

UniString UniString::UpperCase() const {
    // The copy stops at the first zero unit, so only the units before it are upper-cased and
    // returned.
    UniString out = FromUnits(Data(), LengthToZero(Data(), Len));
    for (int32_t i = 1; i <= out.Len; ++i)
        out.Buffer[i] = AsciiUpper(out.Buffer[i]);
    return out;
}

int32_t UniString::IndexOfChar(UniChar unit, bool fold) const {
    const UniChar* p = Data();
    const UniChar want = fold ? AsciiUpper(unit) : unit;
    for (int32_t i = 0; i < Len; ++i)
        if ((fold ? AsciiUpper(p[i]) : p[i]) == want) return i + 1;
    return -1;
}

int32_t UniString::IndexOf(const UniString& needle, bool fold) const {
    if (needle.Len == 0 || Len == 0 || needle.Len > Len) return -1;
    const UniChar* begin = Data();
    const UniChar* end = begin + Len;
    const UniChar* found =
        fold ? std::search(begin, end, needle.Data(), needle.Data() + needle.Len,
                           [](UniChar a, UniChar b) { return AsciiUpper(a) == AsciiUpper(b); })
             : std::search(begin, end, needle.Data(), needle.Data() + needle.Len);
    // found - begin is 0-based, so one is added to give the 1-based position.
    return found == end ? -1 : static_cast<int32_t>(found - begin) + 1;
}

UniString UniString::Replace(const UniString& find, const UniString& replacement, bool fold) const {
    // Left to right, never overlapping, the replacement never searched again.
    UniString result;
    const UniChar* from = Data();
    const UniChar* end = from + Len;
    // An empty find matches nothing, and the whole text is copied unchanged. Example: in aaa,
    // replacing aa by b gives ba, because the search resumes after the first match.
    if (find.Len > 0) {
        const UniChar* needle = find.Data();
        auto same = [fold](UniChar a, UniChar b) {
            return fold ? AsciiUpper(a) == AsciiUpper(b) : a == b;
        };
        for (;;) {
            const UniChar* at = std::search(from, end, needle, needle + find.Len, same);
            if (at == end) break;
            result.Append(from, at - from);
            result += replacement;
            from = at + find.Len;
        }
    }
    result.Append(from, end - from);
    return result;
}

// ---------------------------------------------------------------------------
// Encoding

namespace {

bool EncodeTo(const UniString& text, int32_t charset, std::string& out,
              UniConversionReport* report) {
    const int32_t n = text.Length();
    const UniChar* p = text.Data();
    // The report starts complete, with Used counting units here rather than bytes.
    if (report) *report = UniConversionReport{true, n};
    out.clear();
    if (n == 0) return true; // one zero byte in every set, known or not
    if (charset == kCharsetDefault) charset = kCharsetISO8859_1;
    // Once the default has become ISO-8859-1, only codes 0..5 remain valid.
    if (charset < kCharsetUCS2 || charset > kCharsetMacCE) {
        Fail(report, 0);
        return false;
    }
    if (charset == kCharsetUCS2) {
        // Each unit becomes two bytes, low byte first, with no terminator; ToBytes adds one zero
        // byte.
        out.resize(size_t(n) * 2);
        for (int32_t i = 0; i < n; ++i) {
            out[2 * size_t(i)] = static_cast<char>(p[i] & 0xFF);
            out[2 * size_t(i) + 1] = static_cast<char>(p[i] >> 8);
        }
        return true;
    }
    if (charset == kCharsetUTF8) {
        // The exact size is counted first so the string is resized once. Surrogate units are
        // encoded one by one in three bytes, the same form DecodeUtf8 accepts.
        size_t size = 0;
        for (int32_t i = 0; i < n; ++i)
            size += p[i] < 0x80 ? 1 : p[i] < 0x800 ? 2 : 3;
        out.resize(size);
        char* o = out.data();
        // Example: 0x20AC becomes E2 82 AC, that is 0xE0 | 0x2, 0x80 | 0x02 and 0x80 | 0x2C.
        for (int32_t i = 0; i < n; ++i) {
            const UniChar u = p[i];
            if (u < 0x80) {
                *o++ = static_cast<char>(u);
            } else if (u < 0x800) {
                *o++ = static_cast<char>(0xC0 | (u >> 6));
                *o++ = static_cast<char>(0x80 | (u & 0x3F));
            } else {
                *o++ = static_cast<char>(0xE0 | (u >> 12));
                *o++ = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
                *o++ = static_cast<char>(0x80 | (u & 0x3F));
            }
        }
        return true;
    }
    const UniConverter* conv = GetConverter(charset);
    if (!conv) {
        Fail(report, 0);
        return false;
    }
    out.reserve(size_t(n));
    int32_t i = 0;
    unsigned char bytes[9];
    while (i < n) {
        int32_t room = 8;
        // Same room protocol as the table decoder: room goes in as 8 and comes back as the bytes
        // written, while used counts the units consumed.
        const int32_t used = conv->UnicodeToBytes(p + i, size_t(n - i), bytes, room);
        if (used <= 0) break;
        out.append(reinterpret_cast<const char*>(bytes), size_t(room));
        i += used;
    }
    // Stopping short still answers true with the bytes so far; only the report tells that the text
    // was cut.
    if (i < n) Fail(report, i);
    return true;
}

} // namespace

bool UniString::ToByteString(int32_t charset, std::string& out, UniConversionReport* report) const {
    // The std::string growth inside EncodeTo may throw bad_alloc, which becomes a failed
    // conversion with nothing used.
    try {
        if (EncodeTo(*this, charset, out, report)) return true;
    } catch (const std::bad_alloc&) {
        Fail(report, 0);
    }
    out.clear();
    return false;
}

std::unique_ptr<char[]> UniString::ToBytes(int32_t charset, UniConversionReport* report) const {
    std::string bytes;
    if (!ToByteString(charset, bytes, report)) return nullptr;
    // The extra byte holds the terminator; zero bytes inside the text, as in UCS-2, are copied
    // through as well.
    std::unique_ptr<char[]> out(new (std::nothrow) char[bytes.size() + 1]);
    if (!out) {
        Fail(report, 0);
        return nullptr;
    }
    CopyBytes(out.get(), bytes.data(), static_cast<int64_t>(bytes.size()));
    out[bytes.size()] = 0;
    return out;
}

// ---------------------------------------------------------------------------
// Raw routines

void CopyUnits(UniChar* destination, const UniChar* source, int64_t n) {
    // memmove, not memcpy, so the two ranges may overlap; an n of zero or below copies nothing.
    if (n > 0) std::memmove(destination, source, size_t(n) * sizeof(UniChar));
}

int64_t FindUnit(const UniChar* text, UniChar value) {
    const UniChar* p = text;
    while (*p != value)
        ++p;
    return p - text;
}

void CopyBytes(char* destination, const char* source, int64_t n) {
    if (n > 0) std::memmove(destination, source, size_t(n));
}
