#pragma once
// UniString: the system's 16-bit text, a counted string of UCS-2 code units
// (one unit a character, no surrogate pairing), with decoders from byte texts
// in the character sets of UniConverter.h and the encoder ToBytes back to them.
//
// A value type: copies are deep and every operation yielding text returns a new
// string. Positions are 1-based; searches answer -1 when nothing is found.
// Storage is unit 0 the length word (Len, capped at 511), units 1..Len the
// characters, unit Len + 1 a zero; an empty string holds no storage.
// No operation raises on a failed allocation: the result is then empty (or,
// for ToBytes, no array). Only CharAt / operator[] raise, on a bad index.
// A string is used by one thread at a time.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

using UniChar = char16_t;

// Character-set codes. -1 stands for the default set, ISO-8859-1, which is
// read and written as Windows-1252 so that every byte round-trips.
inline constexpr int32_t kCharsetDefault = -1;
inline constexpr int32_t kCharsetUCS2 = 0;
inline constexpr int32_t kCharsetUTF8 = 1;
inline constexpr int32_t kCharsetISO8859_1 = 2;
inline constexpr int32_t kCharsetMacRoman = 3;
inline constexpr int32_t kCharsetISO8859_2 = 4;
inline constexpr int32_t kCharsetMacCE = 5;

// Raised by an index outside a string's or a list's valid range. Its message
// is empty: the caller knows which index it asked for.
class UniIndexError : public std::exception {
public:
    const char* what() const noexcept override { return ""; }
};

// How far a conversion went. A conversion stops at the first byte sequence or
// unit the target cannot hold (the text converted so far is kept: callers rely
// on it); `Complete` tells whether the whole input made it.
struct UniConversionReport {
    bool Complete = true;
    // Input consumed before the stop: bytes when decoding, units when encoding.
    // Equals the input length when Complete.
    int64_t Used = 0;
};

class UniString {
public:
    UniString() noexcept = default;
    UniString(const UniString& other);
    UniString(UniString&& other) noexcept;
    // The units before the first zero unit; none gives empty.
    UniString(const UniChar* text);
    // One unit, whatever its value (zero included).
    explicit UniString(UniChar unit);
    // A zero-terminated byte text in a character set (-1 = ISO-8859-1). No text,
    // an empty text, an unknown set or a set without converter give empty. The
    // decoding stops at the first byte sequence the set does not cover.
    UniString(const char* text, int32_t charset);
    // The decimal text of `value` ("%i"), when `charset` is -1..5; else empty.
    UniString(int32_t value, int32_t charset);
    ~UniString();

    UniString& operator=(const UniString& source);
    UniString& operator=(UniString&& source) noexcept;

    // Counted decoding for callers that must know whether the text converted
    // whole (the XML reader reports the first bad byte). `bytes` may hold any
    // byte; a zero byte (for UCS-2 a zero unit, low byte first) ends the text
    // like a terminator but counts as not converted, as does a trailing odd
    // byte in UCS-2. For UTF-8 the accepted forms are exactly those of the
    // zero-terminated constructor (one to three bytes, shortest form, surrogate
    // units allowed); a four-byte sequence is not converted.
    static UniString Decode(std::string_view bytes, int32_t charset,
                            UniConversionReport* report = nullptr);
    // `count` units copied as they are (zero units included).
    static UniString FromUnits(const UniChar* units, int64_t count);

    friend UniString operator+(const UniString& left, const UniString& right);
    friend bool operator==(const UniString& left, const UniString& right);
    friend bool operator!=(const UniString& left, const UniString& right) {
        return !(left == right);
    }

    // In-place appends for builders (the XML reader's token text): the buffer
    // grows geometrically, so building a long text costs linear time.
    UniString& operator+=(const UniString& tail);
    UniString& Append(const UniChar* units, int64_t count);
    UniString& Append(UniChar unit);

    // Index 0 is the length word, 1..Len the characters, Len + 1 the zero.
    // Any other index, or any index on a string without storage, raises
    // UniIndexError and leaves the string unchanged.
    UniChar CharAt(int32_t index) const;
    UniChar& operator[](int32_t index);

    int32_t Length() const noexcept { return Len; }
    bool IsEmpty() const noexcept { return Len == 0; }
    // The characters (Len units followed by a zero unit); "" when empty. Valid
    // until the string is next changed.
    const UniChar* Data() const noexcept;

    int32_t ToInt() const;
    UniString Trim() const; // XML white space both ends
    UniString Mid(int32_t start, int32_t count) const;
    UniString Replace(const UniString& find, const UniString& replacement, bool fold) const;
    UniString UpperCase() const; // a..z only
    int32_t IndexOfChar(UniChar unit, bool fold) const;
    int32_t IndexOf(const UniString& needle, bool fold) const;

    // A new zero-terminated byte array in a character set (-1..5), owned by the
    // caller; an empty string gives one zero byte in every set. UCS-2 gives
    // 2 x Len bytes, low byte first, and one zero byte. No array (null) when
    // memory runs out, the set is unknown or has no converter. The text stops
    // at the first unit the set cannot hold; `report` says whether it did.
    std::unique_ptr<char[]> ToBytes(int32_t charset, UniConversionReport* report = nullptr) const;
    // The same as a byte string without the terminator (UCS-2: 2 x Len bytes).
    // False, and `out` empty, where ToBytes gives no array.
    bool ToByteString(int32_t charset, std::string& out,
                      UniConversionReport* report = nullptr) const;

private:
    void Release() noexcept;
    // Makes room for `len` characters; false (string left empty) on failure.
    bool Allocate(int64_t len, int64_t capacity);
    bool Reserve(int64_t len);
    void SetLength(int32_t len) noexcept;

    UniChar* Buffer = nullptr; // Cap + 2 units, or none
    int32_t Len = 0;
    int32_t Cap = 0; // characters the buffer can hold
};

// Raw unit routines used by the string operations.
void CopyUnits(UniChar* destination, const UniChar* source, int64_t n);
// Index (from 0) of the first unit equal to `value`; it must occur.
int64_t FindUnit(const UniChar* text, UniChar value);
void CopyBytes(char* destination, const char* source, int64_t n);
