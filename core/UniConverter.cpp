/*
 * Loads a character set's conversion table from a compiled-in resource into a linked list of
 * entries, plus two index arrays (one slot per byte value, one per UTF-16 unit value) that point
 * into that list. Each conversion call handles one sequence. It starts at the index slot for the
 * first byte or unit and walks on along the list until an entry matches. `GetConverter` builds and
 * caches one converter per set in a process-wide list guarded by `g_cacheLock`, in the order new,
 * link, `LoadTable`, `LoadTableData`. `FreeConverters` empties that list.
 */
#include "core/UniConverter.h"

#include "resources/ResourceRegistry.h"

#include <algorithm>
#include <mutex>
#include <new>

namespace {

// Bounds the n and m counts of a table entry to the size of the eight-element arrays in
// `UniConverterEntry`; a larger count would write past them.
constexpr int kMaxSequence = 8;

// Reads word `word` low byte first: bytes 41 00 give 0x0041. Callers keep `word` below size / 2,
// so an odd trailing byte is never read.
uint16_t WordAt(const unsigned char* data, size_t word) {
    return static_cast<uint16_t>(data[2 * word] | (data[2 * word + 1] << 8));
}

// The offset is a 32-bit value; a shift past it yields 0 rather than undefined
// behaviour (an entry longer than 4 bytes or 2 units is not meaningful).
uint32_t ShiftRight(uint32_t value, int bits) {
    return bits >= 32 ? 0 : value >> bits;
}

// Declared before the reaper below, so it outlives the reaper's destructor.
std::mutex g_cacheLock;
UniConverter* g_cacheHead = nullptr;

// Frees the cache when the module goes away, so unloading leaves nothing behind.
struct CacheReaper {
    ~CacheReaper() { FreeConverters(); }
} g_cacheReaper;

} // namespace

// The index arrays have no member initializers, so they are cleared here; a null slot means no
// entry covers that value.
UniConverter::UniConverter() noexcept {
    std::fill(std::begin(m_byteIndex), std::end(m_byteIndex), nullptr);
    std::fill(std::begin(m_unitIndex), std::end(m_unitIndex), nullptr);
}

UniConverter::~UniConverter() {
    FreeEntries();
}

// The indexes are cleared too, since after the deletes they would point at freed entries.
void UniConverter::FreeEntries() noexcept {
    // Iteratively: a table may hold thousands of entries.
    for (UniConverterEntry* e = m_first; e;) {
        UniConverterEntry* next = e->Next;
        delete e;
        e = next;
    }
    m_first = m_last = nullptr;
    std::fill(std::begin(m_byteIndex), std::end(m_byteIndex), nullptr);
    std::fill(std::begin(m_unitIndex), std::end(m_unitIndex), nullptr);
}

// Appending at the tail keeps table order, which the index slots and the lookup walk both rely on.
bool UniConverter::AddEntry() {
    auto* entry = new (std::nothrow) UniConverterEntry();
    if (!entry) return false;
    if (m_last)
        m_last->Next = entry;
    else
        m_first = entry;
    m_last = entry;
    return true;
}

bool UniConverter::LoadTable(int32_t charset) {
    const char* name = CharsetTableName(charset);
    if (!name) return false;
    const auto table = resources::FindResource(name);
    if (!table) return false;
    return LoadTableData(charset, table->data(), table->size());
}

bool UniConverter::LoadTableData(int32_t charset, const unsigned char* data, size_t size) {
    // Clearing first makes a reload replace the old table. `m_charset` is recorded even when the
    // data is then refused.
    FreeEntries();
    m_charset = charset;
    if (!data || size <= 6) return false;
    const size_t words = size / 2;
    size_t pos = 0;
    while (pos < words) {
        const uint16_t kind = WordAt(data, pos++);
        if (kind == 0) break;
        if (kind != 1 && kind != 2) continue; // unknown kinds are skipped word by word
        // The n and m words must both be present before they are read.
        if (pos + 2 > words) break;
        const int n = static_cast<int16_t>(WordAt(data, pos));
        const int m = static_cast<int16_t>(WordAt(data, pos + 1));
        // A count outside 1..8 is a malformed table: stop rather than read on.
        if (n < 1 || n > kMaxSequence || m < 1 || m > kMaxSequence) break;
        // Worked sizes: a single entry with n=1, m=1 takes 2 list words; a range entry with n=2,
        // m=1 takes 2·3 = 6.
        const size_t listWords = kind == 1 ? size_t(n + m) : size_t(2 * (n + m));
        if (pos + 2 + listWords > words) break; // truncated entry
        if (!AddEntry()) break;
        UniConverterEntry& e = *m_last;
        e.Kind = static_cast<uint8_t>(kind);
        e.ByteCount = static_cast<uint8_t>(n);
        e.UnitCount = static_cast<uint8_t>(m);
        size_t w = pos + 2;
        for (int i = 0; i < n; ++i)
            e.LowBytes[i] = static_cast<uint8_t>(WordAt(data, w++));
        for (int i = 0; i < m; ++i)
            e.LowUnits[i] = WordAt(data, w++);
        if (kind == 2) {
            for (int i = 0; i < n; ++i)
                e.HighBytes[i] = static_cast<uint8_t>(WordAt(data, w++));
            for (int i = 0; i < m; ++i)
                e.HighUnits[i] = WordAt(data, w++);
        }
        pos = w;
        // Each slot keeps the first entry in table order that covers its value.
        // The counters are wider than the values, so a range up to FF / FFFF ends.
        const int lastByte = kind == 2 ? e.HighBytes[0] : e.LowBytes[0];
        const int32_t lastUnit = kind == 2 ? e.HighUnits[0] : e.LowUnits[0];
        // Only the first byte and first unit bounds are indexed. For example, a range entry with
        // bytes A1..A3 claims slots A1, A2 and A3 unless an earlier entry already holds them.
        for (int b = e.LowBytes[0]; b <= lastByte; ++b)
            if (!m_byteIndex[b]) m_byteIndex[b] = &e;
        for (int32_t u = e.LowUnits[0]; u <= lastUnit; ++u)
            if (!m_unitIndex[u]) m_unitIndex[u] = &e;
    }
    return true;
}

int32_t UniConverter::BytesToUnicode(const unsigned char* text, size_t length, UniChar* out,
                                     int32_t& capacity) const {
    // A zero first byte counts as the end of the text; nothing is written and `capacity` is left
    // unchanged.
    if (!text || length == 0 || text[0] == 0 || !out || capacity <= 0) return 0;
    // The walk follows `Next` to the end of the table, so later entries whose first byte does not
    // cover `text[0]` are tried too and simply fail to match; the first match in table order wins.
    for (const UniConverterEntry* e = m_byteIndex[text[0]]; e; e = e->Next) {
        const int n = e->ByteCount;
        if (size_t(n) > length || (e->Kind != 1 && e->Kind != 2)) continue;
        bool match = true;
        uint32_t offset = 0;
        for (int i = 0; i < n && match; ++i) {
            const unsigned char b = text[i];
            if (b == 0)
                match = false; // the text ends before the entry does
            else if (e->Kind == 1)
                match = b == e->LowBytes[i];
            else if (b < e->LowBytes[i] || b > e->HighBytes[i])
                match = false;
            else
                offset = offset * 256 + (b - e->LowBytes[i]);
        }
        if (!match) continue;
        // Output is clipped to `capacity`, but the full n bytes are still reported as consumed.
        // Worked range: bounds 81 40..82 7E, text 82 41 gives offset 1·256+1 = 257. With m=1 that
        // yields `LowUnits[0]`+257.
        const int k = std::min<int>(capacity, e->UnitCount);
        for (int i = 0; i < k; ++i) {
            out[i] =
                e->Kind == 1
                    ? e->LowUnits[i]
                    : static_cast<UniChar>(e->LowUnits[i] + ShiftRight(offset, 16 * (k - i - 1)));
        }
        // `out` needs room for k+1 units because of this terminator.
        out[k] = 0;
        capacity = k;
        return n;
    }
    return 0;
}

int32_t UniConverter::UnicodeToBytes(const UniChar* units, size_t length, unsigned char* out,
                                     int32_t& capacity) const {
    if (!units || length == 0 || units[0] == 0 || !out || capacity <= 0) return 0;
    for (const UniConverterEntry* e = m_unitIndex[units[0]]; e; e = e->Next) {
        const int m = e->UnitCount;
        if (size_t(m) > length || (e->Kind != 1 && e->Kind != 2)) continue;
        bool match = true;
        uint32_t offset = 0;
        for (int i = 0; i < m && match; ++i) {
            const UniChar u = units[i];
            if (u == 0)
                match = false;
            else if (e->Kind == 1)
                match = u == e->LowUnits[i];
            else if (u < e->LowUnits[i] || u > e->HighUnits[i])
                match = false;
            else
                offset = offset * 65536u + (u - e->LowUnits[i]);
        }
        if (!match) continue;
        // The same clipping as the byte direction: `capacity` limits the bytes written, and m
        // units are still reported as consumed.
        const int k = std::min<int>(capacity, e->ByteCount);
        for (int i = 0; i < k; ++i) {
            out[i] = e->Kind == 1 ? e->LowBytes[i]
                                  : static_cast<unsigned char>(e->LowBytes[i] +
                                                               ShiftRight(offset, 8 * (k - i - 1)));
        }
        out[k] = 0;
        capacity = k;
        return m;
    }
    return 0;
}

UniConverter* GetConverter(int32_t charset) {
    // The lock is held through loading, so two threads asking for the same set never both build
    // it, and no one sees a half-loaded converter that is already linked.
    std::lock_guard<std::mutex> guard(g_cacheLock);
    UniConverter* last = nullptr;
    for (UniConverter* c = g_cacheHead; c; c = c->m_next) {
        if (c->m_charset == charset) return c;
        last = c;
    }
    // The new converter is linked at the tail before loading, and unlinked again below if loading
    // fails.
    auto* conv = new (std::nothrow) UniConverter();
    if (!conv) return nullptr;
    if (last)
        last->m_next = conv;
    else
        g_cacheHead = conv;
    if (!conv->LoadTable(charset)) {
        // Nothing is remembered: the next call looks for the table again.
        if (last)
            last->m_next = nullptr;
        else
            g_cacheHead = nullptr;
        delete conv;
        return nullptr;
    }
    return conv;
}

// Pointers handed out by `GetConverter` must not be used after this; a later `GetConverter` builds
// fresh converters.
void FreeConverters() noexcept {
    std::lock_guard<std::mutex> guard(g_cacheLock);
    while (g_cacheHead) {
        UniConverter* next = g_cacheHead->m_next;
        delete g_cacheHead;
        g_cacheHead = next;
    }
}

// Codes 0 and 1 (UCS-2, UTF-8) have no table and fall to null here, as does any unknown code.
const char* CharsetTableName(int32_t charset) {
    switch (charset) {
    case kCharsetISO8859_1:
        return "CS_ISO_8859_1";
    case kCharsetMacRoman:
        return "CS_MacRoman";
    case kCharsetISO8859_2:
        return "CS_ISO_8859_2";
    case kCharsetMacCE:
        return "CS_MacCentEurope";
    default:
        return nullptr;
    }
}

int32_t CharsetFromName(const UniString& name) {
    static const struct {
        const UniChar* Name;
        int32_t Code;
    } kNames[] = {
        {u"UCS-2", kCharsetUCS2},          {u"ISO-10646-UCS-2", kCharsetUCS2},
        {u"UTF-8", kCharsetUTF8},          {u"ISO-8859-1", kCharsetISO8859_1},
        {u"X-MACROMAN", kCharsetMacRoman}, {u"ISO-8859-2", kCharsetISO8859_2},
        {u"X-MACCE", kCharsetMacCE},
    };
    // Comparison is on the trimmed, upper-cased key, so " utf-8 " matches "UTF-8"; the search is
    // linear over the seven names.
    const UniString key = name.Trim().UpperCase();
    for (const auto& entry : kNames)
        if (key == UniString(entry.Name)) return entry.Code;
    return -1;
}
