#pragma once
// UniStringList: a growable list of UniString items with look-ups over items
// of the form name=value. The list owns copies of what it is given.
//
// The name of an item is the part before its first "=", trimmed of XML white
// space; the value is everything after that "=", untrimmed. An item without
// "=" has no name. Names compare after trimming and ASCII upper-casing, so a..z
// match A..Z and nothing else folds. The list holds at most 16,384 items;
// beyond that insertions answer -1 and store nothing.
// A list is used by one thread at a time.
#include "core/UniString.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class InternalUniStringListClass {
public:
    static constexpr int32_t kMaxCapacity = 16384;
    static constexpr int32_t kGrowStep = 8;

    InternalUniStringListClass() = default;
    InternalUniStringListClass(const InternalUniStringListClass& other);
    InternalUniStringListClass& operator=(const InternalUniStringListClass& other);
    ~InternalUniStringListClass() = default;

    int32_t GetCount() const noexcept { return static_cast<int32_t>(m_items.size()); }
    // Slots: 0, or a multiple of 8 up to 16,384.
    int32_t GetCapacity() const noexcept { return m_capacity; }

    // The stored item itself; UniIndexError outside 0..Count-1.
    UniString& Get(int32_t index);
    const UniString& Get(int32_t index) const;

    int32_t Add(const UniString& item); // its index, or -1 when full
    int32_t Insert(int32_t index, const UniString& item);
    void Delete(int32_t index); // nothing outside 0..Count-1
    void Clear();
    void Grow();
    void SetCapacity(int32_t capacity);

    // Whole items, ASCII upper-cased, untrimmed.
    int32_t IndexOf(const UniString& item) const;
    // The trimmed name (case kept); empty without "=" or outside 0..Count-1.
    UniString GetName(int32_t index) const;
    int32_t IndexOfName(const UniString& name) const;
    // The first non-empty value among the items of that name; empty if none.
    UniString GetValue(const UniString& name) const;
    // GetValue for a name given as 8-bit text in `charset`, answered as 8-bit
    // text in that set, cut at the first unit the set cannot hold (`report`
    // says whether the value converted whole).
    std::string GetValueAsString(const std::string& name, int32_t charset,
                                 UniConversionReport* report = nullptr) const;
    // Replaces the first item named `name` (ASCII upper-cased, not trimmed) by
    // name=value, or appends name=value (dropped silently when the list is full).
    void SetValue(const UniString& name, const UniString& value);

private:
    int32_t FindName(const UniString& key, int32_t from) const;

    std::vector<std::unique_ptr<UniString>> m_items;
    int32_t m_capacity = 0;
};

class UniStringList {
public:
    static constexpr int32_t kMaxCapacity = InternalUniStringListClass::kMaxCapacity;

    int32_t GetCount() const noexcept { return m_list.GetCount(); }
    int32_t GetCapacity() const noexcept { return m_list.GetCapacity(); }
    UniString& Get(int32_t index) { return m_list.Get(index); }
    const UniString& Get(int32_t index) const { return m_list.Get(index); }
    int32_t Add(const UniString& item) { return m_list.Add(item); }
    int32_t Insert(int32_t index, const UniString& item) { return m_list.Insert(index, item); }
    void Delete(int32_t index);
    // Never raises.
    void Clear() noexcept;
    void Grow() { m_list.Grow(); }
    void SetCapacity(int32_t capacity) { m_list.SetCapacity(capacity); }
    int32_t IndexOf(const UniString& item) const { return m_list.IndexOf(item); }
    UniString GetName(int32_t index) const { return m_list.GetName(index); }
    int32_t IndexOfName(const UniString& name) const { return m_list.IndexOfName(name); }
    UniString GetValue(const UniString& name) const { return m_list.GetValue(name); }
    std::string GetValueAsString(const std::string& name, int32_t charset,
                                 UniConversionReport* report = nullptr) const {
        return m_list.GetValueAsString(name, charset, report);
    }
    void SetValue(const UniString& name, const UniString& value) { m_list.SetValue(name, value); }

private:
    InternalUniStringListClass m_list;
};
