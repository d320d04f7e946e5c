/*
 * Keeps an ordered list of owned UniString copies, plus a slot count, m_capacity, that Insert must
 * grow through Grow and SetCapacity before an item can go in. The vector's own storage grows
 * geometrically behind that count. Items of the form name=value are searched by name: NameBounds
 * finds the part before the first '=', trimmed and cut at a zero unit, and NameEquals compares it,
 * with a..z folded, to a key the caller has already trimmed and upper-cased. GetValue and
 * GetValueAsString take the first matching item with a non-empty value; UniStringList forwards to
 * its m_list.
 */
#include "core/UniStringList.h"

#include "core/Plugin_common.h"
#include "core/XMLChars.h"

#include <algorithm>
#include <new>

namespace {

UniChar AsciiUpper(UniChar unit) {
    return unit >= u'a' && unit <= u'z' ? static_cast<UniChar>(unit - 0x20) : unit;
}

// The name of a name=value item as bounds into its units: before the first
// "=", cut at a zero unit, trimmed of XML white space. False without "=".
bool NameBounds(const UniString& item, int32_t& first, int32_t& last, int32_t& equals) {
    // equals is the 1-based position of the first '=', so equals - 1 units precede it. Example: in
    // "  Ab = 1" equals is 6 and the bounds come out as 2 and 4, the units Ab.
    equals = item.IndexOfChar(u'=', false);
    if (equals < 0) return false;
    const UniChar* p = item.Data();
    first = 0;
    last = equals - 1;
    last = static_cast<int32_t>(std::find(p, p + last, UniChar(0)) - p);
    while (first < last && IsXMLSpace(static_cast<uint16_t>(p[first])))
        ++first;
    while (last > first && IsXMLSpace(static_cast<uint16_t>(p[last - 1])))
        --last;
    return true;
}

// `key` is already trimmed and upper-cased.
bool NameEquals(const UniString& item, const UniString& key, int32_t* equalsAt = nullptr) {
    int32_t first, last, equals;
    if (!NameBounds(item, first, last, equals)) return false;
    // Lengths are compared first, so the loop never reads past the name or the key.
    if (last - first != key.Length()) return false;
    const UniChar* p = item.Data() + first;
    const UniChar* k = key.Data();
    for (int32_t i = 0; i < key.Length(); ++i)
        if (AsciiUpper(p[i]) != k[i]) return false;
    if (equalsAt) *equalsAt = equals;
    return true;
}

UniString ValueOf(const UniString& item, int32_t equals) {
    // Everything after the first '=', untrimmed. Example: a=xy has equals 2, giving Mid(3, 2) =
    // xy, while a= gives empty.
    return item.Mid(equals + 1, item.Length() - equals);
}

} // namespace

InternalUniStringListClass::InternalUniStringListClass(const InternalUniStringListClass& other)
    : m_capacity(other.m_capacity) {
    m_items.reserve(other.m_items.size());
    // Each item is copied into its own new string, so the two lists share nothing.
    for (const auto& item : other.m_items)
        m_items.push_back(std::make_unique<UniString>(*item));
}

InternalUniStringListClass&
InternalUniStringListClass::operator=(const InternalUniStringListClass& other) {
    if (this != &other) {
        // The copy is built aside and swapped in, so one that throws leaves this list as it was;
        // the old items are destroyed with copy.
        InternalUniStringListClass copy(other);
        m_items.swap(copy.m_items);
        m_capacity = copy.m_capacity;
    }
    return *this;
}

UniString& InternalUniStringListClass::Get(int32_t index) {
    if (index < 0 || index >= GetCount()) throw UniIndexError();
    return *m_items[size_t(index)];
}

const UniString& InternalUniStringListClass::Get(int32_t index) const {
    if (index < 0 || index >= GetCount()) throw UniIndexError();
    return *m_items[size_t(index)];
}

int32_t InternalUniStringListClass::Add(const UniString& item) {
    return Insert(GetCount(), item);
}

int32_t InternalUniStringListClass::Insert(int32_t index, const UniString& item) {
    try {
        // A full slot count is grown once; if it is still full, as at kMaxCapacity or after a
        // failed reserve, the item is refused with -1.
        if (GetCount() >= m_capacity) Grow();
        if (GetCount() >= m_capacity) return -1;
        std::unique_ptr<UniString> copy(new (std::nothrow) UniString(item));
        if (!copy) return -1;
        const int32_t count = GetCount();
        // An index at or beyond the end appends and a negative one inserts at the front; the
        // answer is the position used.
        if (index >= count) {
            m_items.push_back(std::move(copy));
            return count;
        }
        if (index < 0) index = 0;
        m_items.insert(m_items.begin() + index, std::move(copy));
        return index;
    } catch (const std::bad_alloc&) {
        return -1;
    }
}

void InternalUniStringListClass::Delete(int32_t index) {
    if (index < 0 || index >= GetCount()) return;
    m_items.erase(m_items.begin() + index);
}

void InternalUniStringListClass::Clear() {
    if (m_capacity == 0 && m_items.empty()) return;
    // Swapping with an empty vector frees the storage as well, which clear alone would keep.
    std::vector<std::unique_ptr<UniString>>().swap(m_items);
    m_capacity = 0;
}

void InternalUniStringListClass::Grow() {
    SetCapacity(m_capacity + kGrowStep);
}

void InternalUniStringListClass::SetCapacity(int32_t capacity) {
    // Once the maximum is reached, the slot count is not changed again, not even downward.
    if (m_capacity >= kMaxCapacity) return;
    // Never below the items held: a smaller array could not take them.
    capacity = std::clamp(capacity, GetCount(), kMaxCapacity);
    if (capacity <= 0) return;
    // The slot count grows 8 at a time, as the list counts it; the
    // storage behind it grows geometrically, so filling a list stays linear.
    const size_t reserved = m_items.capacity();
    if (size_t(capacity) > reserved) {
        try {
            // Example: asking for 9 slots with 8 reserved reserves 16, capped at kMaxCapacity.
            m_items.reserve(std::min<size_t>(std::max<size_t>(size_t(capacity), reserved * 2),
                                             size_t(kMaxCapacity)));
        } catch (const std::bad_alloc&) {
            return; // the list stays as it was
        }
    }
    // m_capacity changes only after the reserve has succeeded.
    m_capacity = capacity;
}

int32_t InternalUniStringListClass::IndexOf(const UniString& item) const {
    // Whole items are compared with a..z folded; the answer is 0-based.
    const UniString key = item.UpperCase();
    for (int32_t i = 0; i < GetCount(); ++i)
        if (m_items[size_t(i)]->UpperCase() == key) return i;
    return -1;
}

UniString InternalUniStringListClass::GetName(int32_t index) const {
    if (index < 0 || index >= GetCount()) return UniString();
    const UniString& item = *m_items[size_t(index)];
    int32_t first, last, equals;
    if (!NameBounds(item, first, last, equals)) return UniString();
    // The name comes back trimmed but in its own case; an item without '=' gives empty.
    return UniString::FromUnits(item.Data() + first, last - first);
}

int32_t InternalUniStringListClass::FindName(const UniString& key, int32_t from) const {
    // A negative from starts at 0; key must already be trimmed and upper-cased.
    for (int32_t i = std::max(from, 0); i < GetCount(); ++i)
        if (NameEquals(*m_items[size_t(i)], key)) return i;
    return -1;
}

int32_t InternalUniStringListClass::IndexOfName(const UniString& name) const {
    return FindName(name.Trim().UpperCase(), 0);
}

UniString InternalUniStringListClass::GetValue(const UniString& name) const {
    const UniString key = name.Trim().UpperCase();
    UniString result;
    // Later items with the same name are consulted only while the value found so far is empty.
    // Example: items A= and a=5 give 5 for a.
    for (int32_t i = FindName(key, 0); i >= 0 && result.IsEmpty(); i = FindName(key, i + 1)) {
        const UniString& item = *m_items[size_t(i)];
        result = ValueOf(item, item.IndexOfChar(u'=', false));
    }
    return result;
}

std::string InternalUniStringListClass::GetValueAsString(const std::string& name, int32_t charset,
                                                         UniConversionReport* report) const {
    if (report) *report = UniConversionReport{};
    // The 8-bit name is trimmed and upper-cased the 8-bit way (accented letters
    // too); item names only fold a..z, so only their upper-case forms match.
    const std::string name8 = AnsiUpperCase(Trim(name));
    // The key is the 8-bit name decoded in the same set that the value is encoded to.
    const UniString key(name8.c_str(), charset);
    std::string result;
    for (int32_t i = FindName(key, 0); i >= 0 && result.empty(); i = FindName(key, i + 1)) {
        const UniString& item = *m_items[size_t(i)];
        const UniString value = ValueOf(item, item.IndexOfChar(u'=', false));
        UniConversionReport converted;
        std::string bytes;
        // A failed encoding leaves the result empty, so the loop goes on to the next matching
        // item; the report ends up describing the last item tried.
        if (!value.ToByteString(charset, bytes, &converted)) {
            result.clear();
        } else {
            // Copied as 8-bit text: up to the first zero byte.
            const size_t zero = bytes.find('\0');
            if (zero != std::string::npos) {
                bytes.resize(zero);
                converted.Complete = false;
            }
            result = std::move(bytes);
        }
        if (report) *report = converted;
    }
    return result;
}

void InternalUniStringListClass::SetValue(const UniString& name, const UniString& value) {
    // The key is the name upper-cased as given; the first item whose trimmed name matches it is
    // overwritten with name=value, otherwise the pair is appended.
    const UniString key = name.UpperCase();
    const UniString text = name + UniString(u"=") + value;
    const int32_t at = FindName(key, 0);
    if (at >= 0)
        *m_items[size_t(at)] = text;
    else
        Add(text); // a full list drops it
}

void UniStringList::Delete(int32_t index) {
    m_list.Delete(index);
}

void UniStringList::Clear() noexcept {
    // Every exception is swallowed so that Clear can stay noexcept.
    try {
        m_list.Clear();
    } catch (...) {
    }
}
