#pragma once
// Table-driven character sets (codes 2 to 5) and the names of all six sets.
//
// A set's table is a compiled-in resource ("CS_ISO_8859_1", "CS_MacRoman",
// "CS_ISO_8859_2", "CS_MacCentEurope"). Its format, 16-bit words, low byte
// first; a byte of the byte side fills a whole word (high byte 0):
//
//   0                                   end of the table
//   1 n m  b1..bn  u1..um               the n bytes and the m units convert
//                                       into each other
//   2 n m  lo-bytes lo-units hi-bytes hi-units
//                                       every n-byte sequence within the bounds
//                                       byte by byte converts to lo-units plus
//                                       its offset (base 256), and back (base
//                                       65,536); meaningful up to 4 bytes and 2
//                                       units, the offset being 32-bit
//   anything else                       skipped word by word
//
// n and m run from 1 to 8. A table of 6 bytes or fewer is refused. Reading
// stops, keeping the entries before, at an entry that runs past the end or has
// a count outside 1..8. For each byte (unit) value an index holds the first
// entry in table order whose first byte (unit) covers it, so a lookup starts
// there and walks on along the table.
//
// The converters are kept in one process-wide cache, one per set, built on
// first use and freed by FreeConverters (at module unload). The cache is
// guarded by a lock; a loaded converter is read-only and may be used from any
// thread.
#include "core/UniString.h"

#include <cstddef>
#include <cstdint>

struct UniConverterEntry {
    uint8_t Kind = 0;      // 1 single, 2 range
    uint8_t ByteCount = 0; // n
    uint8_t UnitCount = 0; // m
    uint8_t LowBytes[8] = {};
    uint8_t HighBytes[8] = {};
    uint16_t LowUnits[8] = {};
    uint16_t HighUnits[8] = {};
    UniConverterEntry* Next = nullptr;
};

class UniConverter {
public:
    UniConverter() noexcept;
    ~UniConverter();
    UniConverter(const UniConverter&) = delete;
    UniConverter& operator=(const UniConverter&) = delete;

    // Reads the table of set `charset` (2..5) from its resource. False for any
    // other code, a missing resource or one of 6 bytes or fewer; true once
    // entries were read, also when reading stopped early or read nothing.
    bool LoadTable(int32_t charset);
    // The same reading over table bytes in memory; `charset` is recorded as is.
    bool LoadTableData(int32_t charset, const unsigned char* data, size_t size);
    // Appends an empty entry after the last; false when memory runs out.
    bool AddEntry();

    // Converts the byte sequence at the start of `text` (at most `length`
    // bytes, and never past a zero byte). `capacity`: on entry the room in
    // `out` (which must hold capacity + 1 units), on success the units written;
    // a zero unit follows them. Answers the bytes consumed, 0 when none matched.
    int32_t BytesToUnicode(const unsigned char* text, size_t length, UniChar* out,
                           int32_t& capacity) const;
    // The mirror image: units in, bytes out; answers the units consumed.
    int32_t UnicodeToBytes(const UniChar* units, size_t length, unsigned char* out,
                           int32_t& capacity) const;

    int32_t Charset() const noexcept { return m_charset; }
    const UniConverterEntry* FirstEntry() const noexcept { return m_first; }
    const UniConverterEntry* ByteIndex(uint8_t byte) const noexcept { return m_byteIndex[byte]; }
    const UniConverterEntry* UnitIndex(uint16_t unit) const noexcept { return m_unitIndex[unit]; }

private:
    void FreeEntries() noexcept;

    UniConverterEntry* m_first = nullptr;
    UniConverterEntry* m_last = nullptr;
    const UniConverterEntry* m_byteIndex[256];
    const UniConverterEntry* m_unitIndex[65536];
    int32_t m_charset = -1;

    friend UniConverter* GetConverter(int32_t charset);
    friend void FreeConverters() noexcept;
    UniConverter* m_next = nullptr; // the next converter of the cache
};

// The cached converter of a set (2..5), loading its table on first use; null
// when the set has no table (asked again on the next call) or memory ran out.
UniConverter* GetConverter(int32_t charset);
// Frees every cached converter. Called when the module unloads; tests call it
// to make the next conversion load its table again.
void FreeConverters() noexcept;

// The code of an encoding name, compared trimmed (XML white space) and
// upper-cased (ASCII): "UCS-2"/"ISO-10646-UCS-2" 0, "UTF-8" 1, "ISO-8859-1" 2,
// "X-MACROMAN" 3, "ISO-8859-2" 4, "X-MACCE" 5; -1 for any other name.
int32_t CharsetFromName(const UniString& name);

// The resource name of a table-driven set, or null.
const char* CharsetTableName(int32_t charset);
