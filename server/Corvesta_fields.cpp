/*
 * Keeps a request's form fields as an ordered list of name/value pairs with case-insensitive
 * lookup, and gives scripts null-tolerant wrappers to read a field and set the result URL. Lookups
 * and updates scan linearly and act on the first matching entry; Add never checks for duplicates,
 * so a later entry of that name stays hidden until the earlier one is removed.
 */
#include "server/Corvesta_fields.h"

#include "core/Plugin_common.h"
#include "core/Plugin_debug.h"

namespace {

bool SameName(const std::string& a, const std::string& b) {
    // Comparing sizes first avoids upper-casing both strings when lengths differ.
    return a.size() == b.size() && AnsiUpperCase(a) == AnsiUpperCase(b);
}

} // namespace

bool IsReservedFieldName(const std::string& name) {
    return SameName(name, kFieldRealm) || SameName(name, kFieldIP) || SameName(name, kFieldUser);
}

void clsFieldList::Add(const std::string& name, const std::string& value) {
    m_entries.emplace_back(name, value);
}

std::string clsFieldList::Value(const std::string& name) const {
    for (const Entry& entry : m_entries)
        if (SameName(entry.first, name)) return entry.second;
    return std::string();
}

bool clsFieldList::Has(const std::string& name) const {
    for (const Entry& entry : m_entries)
        if (SameName(entry.first, name)) return true;
    return false;
}

void clsFieldList::SetValue(const std::string& name, const std::string& value) {
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
        if (!SameName(it->first, name)) continue;
        // After the erase the function returns at once, so the invalidated iterator is never used
        // again.
        if (value.empty())
            m_entries.erase(it);
        else
            it->second = value;
        return;
    }
    // No match and an empty value adds nothing, so removing an absent name does nothing.
    if (!value.empty()) m_entries.emplace_back(name, value);
}

std::string GetFieldValue(const clsFieldList* fields, const std::string& name) {
    DebugLog("GetFieldValue: " + name);
    if (!fields) {
        DebugLog("m_slstFields is NULL");
        return std::string();
    }
    return fields->Value(name);
}

void SetResultURL(clsFieldList* fields, const std::string& url) {
    DebugLog("Setting ResultURL to: " + url);
    if (!fields) {
        DebugLog("m_slstFields is NULL");
        return;
    }
    fields->SetValue(kFieldResultURL, url);
}
