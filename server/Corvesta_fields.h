#pragma once
// The form fields of one request, in arrival order, with the entries the server
// adds itself (realm, peer address, user, result URL). A FileMaker script reads
// them by name once the upload has been handed over.
//
// Names compare without regard to case (Windows-1252 upper-casing), and a
// lookup answers the first entry of that name.
//
// Threads: the connection thread fills the list; once the request is complete
// only the host thread reads it and sets the result URL, so it has no lock.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

inline constexpr const char* kFieldRealm = "Corvesta_Realm";
inline constexpr const char* kFieldIP = "Corvesta_IP";
inline constexpr const char* kFieldUser = "Corvesta_User";
inline constexpr const char* kFieldResultURL = "Corvesta_Result_URL";

// The names that only the server may set. Corvesta_Result_URL is not among
// them: a form may name its own result page.
bool IsReservedFieldName(const std::string& name);

class clsFieldList {
public:
    using Entry = std::pair<std::string, std::string>;

    void Add(const std::string& name, const std::string& value);
    // The value of the first entry of that name; "" when there is none.
    std::string Value(const std::string& name) const;
    bool Has(const std::string& name) const;
    // The first entry of that name gets the value, or one is appended; an
    // empty value removes the first entry of that name.
    void SetValue(const std::string& name, const std::string& value);

    const std::vector<Entry>& Entries() const { return m_entries; }
    std::size_t Count() const { return m_entries.size(); }

private:
    std::vector<Entry> m_entries;
};

// A script's read of a field: logs "GetFieldValue: " + name; without a list
// logs "m_slstFields is NULL" and answers "".
std::string GetFieldValue(const clsFieldList* fields, const std::string& name);

// A script's new result URL: logs it; an empty URL removes the entry, so the
// realm's own result URL applies again. Without a list logs "m_slstFields is NULL".
void SetResultURL(clsFieldList* fields, const std::string& url);
