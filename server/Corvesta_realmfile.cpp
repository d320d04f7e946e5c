/*
 * Reads realm definitions from XML into a realm list. RealmReader is a four-state machine over the
 * parser's items. It waits for the root element, sends tags that start with "default" to the
 * default realm and realm elements to a per-element realm, and gathers each value's character data
 * until its end tag. The value is then converted to 8-bit text, trimmed and stored through
 * field-specific parsing. Duplicate tags are caught with 'N'/'Y' texts indexed by Field.
 * LoadRealmFile and LoadRealmStrings run the reader through ReadInto on a working list and swap it
 * into the caller's list only when the error text is empty.
 */
#include "server/Corvesta_realmfile.h"

#include "core/PathModel.h"
#include "core/Plugin_common.h"
#include "platform/os/DriveMap.h"
#include "platform/os/FileSystem.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <new>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace {

enum class Field {
    Path,
    ResultURL,
    Database,
    Script,
    SysAdmin,
    Password,
    MaxFileSize,
    MaxFileCount,
    AllowIP,
    DenyIP,
    WhenFileExists,
};
// Must equal the number of Field enumerators: both tag tables hold exactly this many entries, and
// the seen texts are this long and are indexed by an enumerator's value.
constexpr int kFieldCount = 11;

// A value tag; its position in the tags-seen text is its field's index.
struct TagInfo {
    std::u16string_view name;
    Field field;
    const char* duplicate; // null: the tag may repeat
};

// FindTag matches names exactly, so case matters. A second occurrence of a tag with a duplicate
// text fails the load, while allowip and denyip may repeat and each adds one entry.
const TagInfo kRealmTags[kFieldCount] = {
    {u"path", Field::Path, "Realm has multiple Path definitions."},
    {u"resulturl", Field::ResultURL, "Realm has multiple Result URL definitions."},
    {u"database", Field::Database, "Realm has multiple Database definitions."},
    {u"script", Field::Script, "Realm has multiple Script definitions."},
    {u"sysadmin", Field::SysAdmin, "Realm has multiple System Administrator definitions."},
    {u"password", Field::Password, "Realm has multiple Password definitions."},
    {u"maxfilesize", Field::MaxFileSize, "Realm has multiple Max File Size definitions."},
    {u"maxfilecount", Field::MaxFileCount, "Realm has multiple Max File Count definitions."},
    {u"allowip", Field::AllowIP, nullptr},
    {u"denyip", Field::DenyIP, nullptr},
    {u"whenfileexists", Field::WhenFileExists, "Realm has multiple When File Exists definitions."},
};

// Unlike realm tags, every default tag is marked seen, even the repeatable ones, but a null
// duplicate text means a repeat never fails.
const TagInfo kDefaultTags[kFieldCount] = {
    {u"defaultpath", Field::Path, "Duplicate Default Path"},
    {u"defaultresulturl", Field::ResultURL, "Duplicate Default Result URL"},
    {u"defaultdatabase", Field::Database, "Duplicate Default Database"},
    {u"defaultscript", Field::Script, "Duplicate Default Script"},
    {u"defaultsysadmin", Field::SysAdmin, "Duplicate Default System Administrator"},
    {u"defaultpassword", Field::Password, "Duplicate Default Password"},
    {u"defaultmaxfilesize", Field::MaxFileSize, "Duplicate Default Max File Size"},
    {u"defaultmaxfilecount", Field::MaxFileCount, "Duplicate Default Max File Count"},
    {u"defaultallowip", Field::AllowIP, nullptr},
    {u"defaultdenyip", Field::DenyIP, nullptr},
    {u"defaultwhenfileexists", Field::WhenFileExists, "Duplicate Default When File Exists"},
};

// Linear scan over the table that returns the first exact name match, or null for a name not in
// the table.
const TagInfo* FindTag(const TagInfo (&table)[kFieldCount], std::u16string_view name) {
    for (const TagInfo& tag : table)
        if (tag.name == name) return &tag;
    return nullptr;
}

constexpr const char* kRootNotFound =
    "<Corvesta> root tag not found in XML.  (Is it spelled correctly and have the correct case?)";
constexpr const char* kUnknownTag = "Unexpected/Unknown tag";
// Realm texts are 8-bit: a character the file's encoding carries but the
// realm list cannot hold would otherwise be cut off silently.
constexpr const char* kNotConvertible =
    "Value holds a character outside the Windows-1252 character set";

// The view points into the tag's own name buffer, so it is only valid while that tag is alive.
std::u16string_view NameOf(const XMLTag& tag) {
    return std::u16string_view(tag.Name.Data(), static_cast<size_t>(tag.Name.Length()));
}

// A 16-bit text as realm text; false when some character does not convert.
bool ToRealmText(const UniString& text, std::string& out) {
    UniConversionReport report;
    // When the conversion fails outright, an empty text gives an empty result and success. A
    // non-empty text is raised as bad_alloc, which ReadInto reports as a memory failure. Otherwise
    // `out` holds the converted text and the report's Complete flag decides the answer.
    if (!text.ToByteString(kCharsetISO8859_1, out, &report)) {
        if (!text.IsEmpty()) throw std::bad_alloc();
        out.clear();
        return true;
    }
    return report.Complete;
}

// Uses the parser's current position, i.e. the item just read. For example, "Realm must have a
// name; Line: 4; Column: 12".
std::string WithPosition(const XMLParser& parser, const std::string& text) {
    return text + "; Line: " + std::to_string(parser.GetLine()) +
           "; Column: " + std::to_string(parser.GetColumn());
}

std::string ParserError(const XMLParser& parser) {
    return WithPosition(parser, parser.GetErrorMessage());
}

// The state machine over the parser's items.
class RealmReader {
public:
    // Both references are kept, so the parser and the list must outlive the reader.
    RealmReader(XMLParser& parser, RealmVector& realms) : m_parser(parser), m_realms(realms) {}

    std::string Read();

private:
    enum class State { BeforeRoot, InRoot, InRealm, InValue };

    void Handle(const XMLTag& tag);
    void StartRealm(const XMLTag& tag);
    void StartDefaultTag(const XMLTag& tag);
    void StartRealmTag(const XMLTag& tag);
    void EndValue(const XMLTag& tag);
    void StoreValue(clsUploadRealm& target, const std::string& value);
    void StorePath(clsUploadRealm& target, const std::string& value);
    void StoreIP(IPVector& list, const std::string& value);
    // Setting m_done stops Read's loop after the current item, and it stops EndValue from
    // restoring the state. The text is therefore the only error reported.
    void Fail(const std::string& text) {
        m_error = WithPosition(m_parser, text);
        m_done = true;
    }

    XMLParser& m_parser;
    RealmVector& m_realms;
    std::string m_error;
    // Set both when the root closes (success) and on failure; Read tells the two apart by whether
    // m_error is empty.
    bool m_done = false;
    State m_state = State::BeforeRoot;
    clsUploadRealm m_default; // the default realm in the making
    clsUploadRealm m_realm;   // the realm element being read
    // One character per Field, 'N' for unseen and 'Y' for seen. The default text spans the whole
    // document, while the realm text is reset by StartRealm for each realm element.
    std::string m_defaultSeen = std::string(kFieldCount, 'N');
    std::string m_realmSeen = std::string(kFieldCount, 'N');
    // Chooses which realm EndValue stores into and which state it returns to.
    bool m_defaultMode = false;          // the value belongs to the default realm
    const TagInfo* m_valueTag = nullptr; // the tag whose value is being read
    UniString m_valueText;               // its character data so far
};

// The default realm is copied out of the list, or started fresh when absent, so that default tags
// build on its existing values.
std::string RealmReader::Read() {
    m_default.m_strName = "default";
    // The default realm leaves the list while its tags are read and comes back
    // last, at the end of the root.
    const int64_t existing = FindRealmIndex(m_realms, "default");
    if (existing >= 0) {
        m_default = m_realms[static_cast<size_t>(existing)];
        m_default.m_strName = "default";
        m_realms.erase(m_realms.begin() + existing);
    }

    bool more = false;
    const XMLTag* tag = m_parser.NextTag(more);
    // Each item is handled before the next one is requested. `more` says whether the parser has
    // items after this one, and running out before the root closes is an error.
    while (!m_done) {
        if (!tag) {
            // A null tag while more items remain is an error. A null tag at the very end falls
            // through to the checks below.
            if (more) m_error = "Unknown XML Parsing error (Tag is NULL).";
            break;
        }
        Handle(*tag);
        if (m_done) break;
        if (more) {
            tag = m_parser.NextTag(more);
        } else {
            m_error = "Expected more XML tags";
            m_done = true;
        }
    }
    // The missing-root text takes precedence over any other error recorded while waiting for the
    // root.
    if (m_state == State::BeforeRoot) return kRootNotFound;
    // The parser raises for a document that ends inside the root; should it
    // ever end quietly, the list without its default realm is no success.
    if (!m_done && m_error.empty()) m_error = "Expected more XML tags";
    return m_error;
}

void RealmReader::Handle(const XMLTag& tag) {
    const std::u16string_view name = NameOf(tag);
    switch (m_state) {
    case State::BeforeRoot:
        // Everything before the root start tag, of whatever kind, is ignored.
        if (tag.Type == kXMLTagStart && name == u"Corvesta") m_state = State::InRoot;
        return;
    case State::InRoot:
        if (tag.Type == kXMLTagEnd && name == u"Corvesta") {
            // The default realm is appended only here, so a load that never sees the root's end
            // tag never gets a default realm back.
            m_realms.push_back(m_default);
            m_done = true;
        } else if (tag.Type == kXMLTagStart && name == u"realm") {
            StartRealm(tag);
        } else if (tag.Type == kXMLTagStart && name.substr(0, 7) == u"default") {
            StartDefaultTag(tag);
        } else if (tag.Type == kXMLTagStart || tag.Type == kXMLTagComment) {
            // Unknown elements are passed over; their end tags are not.
        } else {
            // End tags other than the root's, and any other item type, end the load with an error.
            Fail(kUnknownTag);
        }
        return;
    case State::InRealm:
        if (tag.Type == kXMLTagEnd && name == u"realm") {
            // The finished realm is copied into the list, so m_realm can be reused for the next
            // element.
            m_realms.push_back(m_realm);
            m_state = State::InRoot;
        } else if (tag.Type == kXMLTagStart) {
            // Every start tag inside a realm must be a known realm tag; unknown ones fail rather
            // than being skipped.
            StartRealmTag(tag);
        } else if (tag.Type != kXMLTagComment) {
            Fail(kUnknownTag);
        }
        return;
    case State::InValue:
        // Only the end tag of the same name closes the value. A nested start tag fails.
        if (tag.Type == kXMLTagEnd && name == m_valueTag->name) {
            EndValue(tag);
        } else if (tag.Type == kXMLTagComment) {
            // A comment splits the value's character data; both halves count.
            m_valueText += tag.Text;
        } else {
            Fail("Unexpected tag");
        }
        return;
    }
}

void RealmReader::StartRealm(const XMLTag& tag) {
    const UniString value =
        tag.Attributes ? tag.Attributes->GetValue(UniString(u"name")) : UniString();
    // Missing attributes count as an empty name.
    if (value.IsEmpty()) return Fail("Realm must have a name");
    std::string name;
    if (!ToRealmText(value, name)) return Fail(kNotConvertible);

    // The search is case-insensitive, and it also finds realms added earlier in the same document.
    const int64_t found = FindRealmIndex(m_realms, name);
    if (found >= 0) {
        std::string action;
        // Attributes is non-null here because the non-empty name came from it. The action word is
        // trimmed and compared case-insensitively, so " update " is accepted.
        const bool converted = ToRealmText(tag.Attributes->GetValue(UniString(u"action")), action);
        if (!converted || AnsiUpperCase(Trim(action)) != "UPDATE")
            return Fail("Duplicate Realm Name: " + name);
        // The replacement starts cleared: nothing of the old realm survives.
        m_realms.erase(m_realms.begin() + found);
    }
    m_realm.Clear();
    m_realm.m_strName = name;
    m_realmSeen.assign(kFieldCount, 'N');
    m_state = State::InRealm;
}

void RealmReader::StartDefaultTag(const XMLTag& tag) {
    m_defaultMode = true;
    const TagInfo* info = FindTag(kDefaultTags, NameOf(tag));
    if (!info) return Fail(kUnknownTag);
    // Marks the field seen before the value is read, so a value that later fails still counts as
    // seen.
    char& seen = m_defaultSeen[static_cast<size_t>(info->field)];
    if (seen != 'N' && info->duplicate) return Fail(info->duplicate);
    seen = 'Y';
    m_valueTag = info;
    m_valueText = UniString();
    m_state = State::InValue;
}

void RealmReader::StartRealmTag(const XMLTag& tag) {
    m_defaultMode = false;
    const TagInfo* info = FindTag(kRealmTags, NameOf(tag));
    if (!info) return Fail(kUnknownTag);
    // Repeatable tags are not recorded, so any number of allowip or denyip tags pass.
    if (info->duplicate) {
        char& seen = m_realmSeen[static_cast<size_t>(info->field)];
        if (seen != 'N') return Fail(info->duplicate);
        seen = 'Y';
    }
    m_valueTag = info;
    m_valueText = UniString();
    m_state = State::InValue;
}

void RealmReader::EndValue(const XMLTag& tag) {
    // The end tag's Text holds the last run of character data, added after any pieces gathered
    // around comments.
    m_valueText += tag.Text;
    std::string value;
    if (!ToRealmText(m_valueText, value)) return Fail(kNotConvertible);
    clsUploadRealm& target = m_defaultMode ? m_default : m_realm;
    StoreValue(target, Trim(value));
    // When storing failed, the state stays InValue, but m_done has already stopped reading.
    if (!m_done) m_state = m_defaultMode ? State::InRoot : State::InRealm;
}

void RealmReader::StoreValue(clsUploadRealm& target, const std::string& value) {
    switch (m_valueTag->field) {
    case Field::Path:
        return StorePath(target, value);
    case Field::ResultURL:
        // A blank result URL, system administrator or password is accepted and clears the value.
        target.m_strResultURL = value;
        return;
    case Field::SysAdmin:
        target.m_strSysAdmin = value;
        return;
    case Field::Password:
        target.m_strPassword = value;
        return;
    case Field::Database:
        if (value.empty()) return Fail("Database is blank");
        target.m_strDatabase = value;
        return;
    case Field::Script:
        if (value.empty()) return Fail("Script is blank");
        target.m_strScript = value;
        return;
    case Field::AllowIP:
        return StoreIP(target.m_vecAllowIPs, value);
    case Field::DenyIP:
        return StoreIP(target.m_vecDenyIPs, value);
    case Field::MaxFileSize:
        // A blank value keeps the earlier size. "10K" becomes 10 << 10 = 10240 bytes.
        if (!value.empty()) target.m_iMaxFileSize = ParseFileSize(value);
        return;
    case Field::MaxFileCount: {
        if (value.empty()) return;
        int64_t count = 0;
        // Text that is not an integer, or a number below 1, gives 1. For example, "0", "-3" and
        // "abc" all store 1, while "5" stores 5.
        if (!ParseDecimalInteger(AnsiUpperCase(value), count) || count < 1) count = 1;
        target.m_iMaxFileCount = count;
        return;
    }
    case Field::WhenFileExists: {
        if (value.empty()) return;
        const std::string word = AnsiUpperCase(value);
        if (word == "MAKEUNIQUE" || word == "MAKE UNIQUE")
            target.m_cWhenFileExists = kMakeUnique;
        else if (word == "BACKUP")
            target.m_cWhenFileExists = kBackup;
        else if (word == "OVERWRITE")
            target.m_cWhenFileExists = kOverwrite;
        else
            target.m_cWhenFileExists = kWhenFileExistsNotSet;
        return;
    }
    }
}

void RealmReader::StorePath(clsUploadRealm& target, const std::string& value) {
    if (value.empty()) return Fail("Path is blank");
    XFileSpec path;
    path.SetPath(value); // a text it cannot take fails below, at the creation
    bool isFolder = false, isFile = false;
    const bool exists = path.Exists(&isFolder, &isFile);
    if (exists && isFile)
        return Fail("Path specifies a File instead of a Folder: " + path.GetName());
    // The folder is created at once, so it stays even if the load fails later.
    if (!(exists && isFolder) && !path.CreateFolder(""))
        return Fail("Error creating Path: " + path.GetLastError());
    target.m_xfsPath = path;
}

void RealmReader::StoreIP(IPVector& list, const std::string& value) {
    if (value.empty()) return;
    const size_t dash = value.find('-');
    if (dash != std::string::npos && dash >= 1 && dash + 1 < value.size()) {
        const uint32_t first = ParseIPAddress(value.substr(0, dash));
        const uint32_t last = ParseIPAddress(value.substr(dash + 1));
        if (first == 0 || last == 0) return Fail("An IP Address in the Range is invalid");
        list.push_back(stcIPs{first, last, true}); // kept as written, even backwards
        return;
    }
    std::string single = value;
    if (single.back() == '-') single.pop_back();
    single = Trim(single);
    if (AnsiUpperCase(single) == "ALL") {
        list.push_back(AllAddresses());
        return;
    }
    const uint32_t address = ParseIPAddress(single);
    if (address == 0) return Fail("IP Address is invalid");
    // A single address is stored with an end of 0 and the range flag off, so only the start is
    // compared.
    list.push_back(stcIPs{address, 0, false});
}

// An existing parser is kept. The answer is false only when allocation fails.
bool MakeParser(std::unique_ptr<XMLParser>& parser) {
    try {
        if (!parser) parser = std::make_unique<XMLParser>();
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// The realm file read through its own open file, closed with the reader.
class RealmFileStream : public XMLInputStream {
public:
    RealmFileStream(os::File file, int64_t size) : m_file(std::move(file)), m_size(size) {}

    // A read failure is raised as XMLStreamError, carrying the file system's error text.
    size_t Read(void* buffer, size_t count) override {
        size_t got = 0;
        if (!m_file.Read(buffer, count, got)) throw XMLStreamError(os::LastFsErrorText());
        m_pos += static_cast<int64_t>(got);
        return got;
    }
    int64_t Remaining() const override {
        // Answers -1 when the size is unknown. Otherwise the answer never goes below 0, even if
        // more bytes arrive than the size taken at open.
        return m_size < 0 ? -1 : std::max<int64_t>(m_size - m_pos, 0);
    }

private:
    os::File m_file;
    int64_t m_size = -1;
    int64_t m_pos = 0;
};

// A new realm file holding only the empty root. Never replaces a file that
// appeared meanwhile; a file that could not be written whole is removed.
void CreateEmptyRealmFile(const std::string& windowsPath) {
    os::File file;
    // O_EXCL leaves an existing file alone. Failures are silent because LoadRealmFile checks for
    // the file again afterwards.
    if (!file.OpenWindowsPath(windowsPath, O_WRONLY | O_CREAT | O_EXCL, 0600)) return;
    static constexpr std::string_view kContent = "<Corvesta>\r\n</Corvesta>\r\n";
    if (!file.WriteAll(kContent.data(), kContent.size()) || !file.Close())
        os::RemoveFile(windowsPath);
}

// Reads with `load` into a working copy; the caller's list changes only when
// everything was read.
template <class Load>
std::string ReadInto(XMLParser& parser, RealmVector working, RealmVector& realms, Load&& load) {
    try {
        load();
        // `working` was taken by value, so a failure leaves the caller's list unchanged.
        std::string error = ReadRealmXML(parser, working);
        if (error.empty()) realms.swap(working);
        return error;
    } catch (const XMLException&) {
        // Parser exceptions are reported at the parser's current position.
        return ParserError(parser);
    } catch (const std::bad_alloc&) {
        return "Could not allocate memory for the realms.";
    }
}

} // namespace

std::string ReadRealmXML(XMLParser& parser, RealmVector& realms) {
    RealmReader reader(parser, realms);
    return reader.Read();
}

std::string LoadRealmFile(std::unique_ptr<XMLParser>& parser, RealmVector& realms) {
    XFileSpec file = GetPluginFolder();
    file.Append(kRealmFileName);
    // The file is created only when nothing at all exists at that path.
    if (!file.CheckFile("") && file.CheckNotExisting(""))
        CreateEmptyRealmFile(file.GetPath(kPathWindows, true));
    if (!file.CheckFile("")) return "Could not find Corvesta_Realms.xml file.";
    if (!MakeParser(parser)) return "Could not allocate memory for XML Parser.";

    const std::string windowsPath = file.GetPath(kPathWindows, true);
    os::File in;
    if (!in.OpenWindowsPath(windowsPath, O_RDONLY))
        return "Could not open Realm File: " + os::LastFsErrorText();
    int64_t size = -1;
    // An unknown size is passed on as -1, which the stream reports as an unknown remainder.
    if (!os::FileSize(windowsPath, size)) size = -1;
    RealmFileStream stream(std::move(in), size);
    // The file load starts from an empty list, so the file alone defines every realm.
    return ReadInto(*parser, RealmVector(), realms, [&] { parser->LoadFromStream(&stream); });
}

std::string LoadRealmStrings(std::unique_ptr<XMLParser>& parser, const StringList& lines,
                             RealmVector& realms) {
    if (!MakeParser(parser)) return "Could not allocate memory for XML Parser.";
    try {
        // The copy can itself run out of memory before ReadInto's handler is active, so this outer
        // handler reports that case.
        RealmVector working = realms;
        return ReadInto(*parser, std::move(working), realms,
                        [&] { parser->LoadFromStrings(&lines); });
    } catch (const std::bad_alloc&) {
        return "Could not allocate memory for the realms.";
    }
}
