#include "server/Corvesta_realmwriter.h"

#include "core/Plugin_common.h"
#include "core/Plugin_debug.h"
#include "platform/os/DriveMap.h"
#include "platform/os/FileSystem.h"
#include "platform/os/Random.h"
#include "server/Corvesta_realmfile.h"

#include <algorithm>
#include <array>
#include <fcntl.h>
#include <new>
#include <string_view>

namespace {

// The kinds of value tag; a default tag is "default" + the kind's name.
enum Kind {
    kPath,
    kResultURL,
    kDatabase,
    kScript,
    kSysAdmin,
    kPassword,
    kMaxFileSize,
    kMaxFileCount,
    kAllowIP,
    kDenyIP,
    kWhenFileExists,
    kKindCount
};

constexpr std::array<std::u16string_view, kKindCount> kKindNames = {
    u"path",        u"resulturl",    u"database", u"script", u"sysadmin",       u"password",
    u"maxfilesize", u"maxfilecount", u"allowip",  u"denyip", u"whenfileexists",
};

// The order in which tags a file lacks are added, and new realms written.
constexpr std::array<Kind, kKindCount> kAddOrder = {
    kPath,     kSysAdmin,    kWhenFileExists, kResultURL, kDatabase, kScript,
    kPassword, kMaxFileSize, kMaxFileCount,   kDenyIP,    kAllowIP,
};

constexpr std::u16string_view kDefaultPrefix = u"default";

constexpr const char* kRootNotFound =
    "<Corvesta> root tag not found in XML. (Is it spelled correctly and have the correct case?)";

int KindOf(std::u16string_view name) {
    for (int i = 0; i < kKindCount; ++i)
        if (kKindNames[static_cast<size_t>(i)] == name) return i;
    return -1;
}

std::u16string_view NameOf(const XMLTag& tag) {
    return std::u16string_view(tag.Name.Data(), static_cast<size_t>(tag.Name.Length()));
}

std::string Ascii(std::u16string_view text) {
    return std::string(text.begin(), text.end());
}

std::string Folded(const std::string& name) {
    return AnsiUpperCase(Trim(name));
}

// A realm value with a control character that XML cannot carry even as a
// character reference; writing it would leave a file that no longer loads.
struct UnwritableValue {};

enum class Escape { None, Data, Attribute };

// Appends Windows-1252 text. Markup characters become references; a line end
// inside a value becomes a character reference, so every tag stays on its line
// and the value reads back unchanged.
void AppendText(std::string& out, std::string_view text, Escape escape) {
    if (escape == Escape::None) {
        out += text;
        return;
    }
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            if (escape == Escape::Attribute)
                out += "&quot;";
            else
                out += c;
            break;
        case '\r':
            out += "&#13;";
            break;
        case '\n':
            out += "&#10;";
            break;
        case '\t':
            out += c;
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) throw UnwritableValue();
            out += c;
        }
    }
}

// Appends 16-bit text of the tree in the file's encoding; each character the
// encoding cannot hold is written as a numeric character reference.
void AppendTreeText(std::string& out, const UniString& text, Escape escape) {
    const UniChar* units = text.Data();
    const int64_t length = text.Length();
    int64_t pos = 0;
    while (pos < length) {
        const UniString rest = pos == 0 ? text : UniString::FromUnits(units + pos, length - pos);
        std::string bytes;
        UniConversionReport report;
        if (!rest.ToByteString(kCharsetISO8859_1, bytes, &report)) throw std::bad_alloc();
        AppendText(out, bytes, escape);
        if (report.Complete) return;
        pos += report.Used;
        out += "&#" + std::to_string(static_cast<unsigned>(units[pos])) + ";";
        ++pos;
    }
}

std::string TreeText(const UniString& text, Escape escape) {
    std::string out;
    AppendTreeText(out, text, escape);
    return out;
}

// A start tag rebuilt from its name and attributes, values escaped. The
// parser's raw text holds attribute values decoded, so it is written as it is
// only for a tag without attributes.
std::string StartTagText(const XMLTag& tag) {
    if (!tag.Attributes || tag.Attributes->GetCount() == 0)
        return TreeText(tag.RawText, Escape::None);
    std::string line = "<" + TreeText(tag.Name, Escape::None);
    for (int32_t i = 0; i < tag.Attributes->GetCount(); ++i) {
        const UniString& item = tag.Attributes->Get(i);
        const int32_t equals = item.IndexOfChar(u'=', false);
        const UniString value =
            equals < 1 ? UniString() : item.Mid(equals + 1, item.Length() - equals);
        line += " " + TreeText(tag.Attributes->GetName(i), Escape::None) + "=\"" +
                TreeText(value, Escape::Attribute) + "\"";
    }
    return line + ">";
}

const char* WhenFileExistsWord(uint8_t mode) {
    switch (mode) {
    case kMakeUnique:
        return "makeunique";
    case kBackup:
        return "backup";
    case kOverwrite:
        return "overwrite";
    default:
        return "";
    }
}

std::string IPText(const stcIPs& ip) {
    if (IsAllEntry(ip)) return "all";
    if (ip.bRange) return FormatIPAddress(ip.uStart) + "-" + FormatIPAddress(ip.uEnd);
    return FormatIPAddress(ip.uStart);
}

// The value a tag of the file takes from a realm (not for the IP lists, which
// are written whole). Empty leaves the tag out; a size limit of 0 stays "0".
std::string KindValue(const clsUploadRealm& realm, int kind) {
    switch (kind) {
    case kPath: {
        XFileSpec path = realm.m_xfsPath;
        return path.GetPath(kPathWindows, true);
    }
    case kResultURL:
        return realm.m_strResultURL;
    case kDatabase:
        return realm.m_strDatabase;
    case kScript:
        return realm.m_strScript;
    case kSysAdmin:
        return realm.m_strSysAdmin;
    case kPassword:
        return realm.m_strPassword;
    case kMaxFileSize:
        return FormatFileSize(realm.m_iMaxFileSize);
    case kMaxFileCount:
        return realm.m_iMaxFileCount >= 1 ? std::to_string(realm.m_iMaxFileCount) : "";
    case kWhenFileExists:
        return WhenFileExistsWord(realm.m_cWhenFileExists);
    default:
        return "";
    }
}

std::string ValueLine(const std::string& indent, const std::string& tagName,
                      const std::string& value) {
    std::string line = indent + "<" + tagName + ">";
    AppendText(line, value, Escape::Data);
    return line + "</" + tagName + ">";
}

// The lines of a tag kind the file lacks, or of a new realm's element.
void AddMissingLines(const clsUploadRealm& realm, int kind, const std::string& indent,
                     const std::string& prefix, std::vector<std::string>& lines,
                     std::vector<std::string>::iterator* at = nullptr) {
    const std::string tagName = prefix + Ascii(kKindNames[static_cast<size_t>(kind)]);
    std::vector<std::string> added;
    if (kind == kAllowIP || kind == kDenyIP) {
        for (const stcIPs& ip : kind == kAllowIP ? realm.m_vecAllowIPs : realm.m_vecDenyIPs)
            added.push_back(ValueLine(indent, tagName, IPText(ip)));
    } else if (kind != kMaxFileSize || realm.m_iMaxFileSize > 0) {
        const std::string value = KindValue(realm, kind);
        if (!value.empty()) added.push_back(ValueLine(indent, tagName, value));
    }
    if (at) {
        *at = lines.insert(*at, added.begin(), added.end()) +
              static_cast<std::ptrdiff_t>(added.size());
    } else {
        lines.insert(lines.end(), added.begin(), added.end());
    }
}

std::string WithPosition(const XMLParser& parser, const std::string& text) {
    return text + "; Line: " + std::to_string(parser.GetLine()) +
           "; Column: " + std::to_string(parser.GetColumn());
}

// Realm elements match realms by their whole name without regard to case: a
// name holding "/" is a realm's name here, not a request path.
const clsUploadRealm* FindByWholeName(const RealmVector& realms, const std::string& name) {
    const std::string wanted = AnsiUpperCase(name);
    for (const clsUploadRealm& realm : realms)
        if (AnsiUpperCase(realm.m_strName) == wanted) return &realm;
    return nullptr;
}

// --- the update pass --------------------------------------------------------

class RealmUpdate {
public:
    RealmUpdate(XMLParser& parser, const RealmVector& realms, const clsUploadRealm* defaultRealm,
                std::vector<std::string>& updated, std::vector<const XMLTag*>& droppedTags)
        : m_parser(parser), m_realms(realms), m_default(defaultRealm), m_updated(updated),
          m_droppedTags(droppedTags) {}

    std::string Run();

private:
    enum class State { BeforeRoot, InRoot, InRealm, InValue, SkipRealm };

    void Handle(XMLTag& tag);
    void StartRealm(XMLTag& tag);
    void EndValue(XMLTag& tag);
    void Fail(const char* text) {
        m_result = WithPosition(m_parser, text);
        m_done = true;
    }

    XMLParser& m_parser;
    const RealmVector& m_realms;
    const clsUploadRealm* m_default;
    std::vector<std::string>& m_updated;
    std::vector<const XMLTag*>& m_droppedTags;

    std::string m_result;
    bool m_done = false;
    State m_state = State::BeforeRoot;
    int m_valueKind = -1;
    std::u16string m_valueName;
    bool m_valueIsDefault = false;
    UniString m_valueText; // the file's value, split by comments
    const clsUploadRealm* m_matched = nullptr;
};

std::string RealmUpdate::Run() {
    bool more = false;
    XMLTag* tag = m_parser.NextTag(more);
    while (!m_done) {
        if (!tag) {
            if (more) m_result = "Unknown XML Parsing error (Tag is NULL).";
            break;
        }
        Handle(*tag);
        if (m_done) break;
        if (!more) {
            m_result = "Expected more XML tags";
            break;
        }
        tag = m_parser.NextTag(more);
    }
    if (m_state == State::BeforeRoot) m_result = kRootNotFound;
    return m_result;
}

void RealmUpdate::Handle(XMLTag& tag) {
    const std::u16string_view name = NameOf(tag);
    switch (m_state) {
    case State::BeforeRoot:
        if (tag.Type == kXMLTagStart && name == u"Corvesta") m_state = State::InRoot;
        return;
    case State::InRoot:
        if (tag.Type == kXMLTagEnd && name == u"Corvesta") {
            m_done = true;
        } else if (tag.Type == kXMLTagStart && name == u"realm") {
            StartRealm(tag);
        } else if (tag.Type == kXMLTagStart &&
                   name.substr(0, kDefaultPrefix.size()) == kDefaultPrefix) {
            m_valueKind = KindOf(name.substr(kDefaultPrefix.size()));
            if (m_valueKind < 0) return Fail("Unexpected/Unknown tag");
            m_valueName = name;
            m_valueIsDefault = true;
            m_valueText = UniString();
            m_state = State::InValue;
        } else if (tag.Type != kXMLTagStart && tag.Type != kXMLTagComment) {
            // An unknown element is passed over; its end tag fails here.
            Fail("Unexpected/Unknown tag");
        }
        return;
    case State::InRealm:
        if (tag.Type == kXMLTagEnd && name == u"realm") {
            m_state = State::InRoot;
        } else if (tag.Type == kXMLTagStart) {
            m_valueKind = KindOf(name);
            if (m_valueKind < 0) return Fail("Unexpected/Unknown tag");
            m_valueName = name;
            m_valueIsDefault = false;
            m_valueText = UniString();
            m_state = State::InValue;
        } else if (tag.Type != kXMLTagComment) {
            Fail("Unexpected/Unknown tag");
        }
        return;
    case State::InValue:
        if (tag.Type == kXMLTagEnd && name == m_valueName) {
            EndValue(tag);
        } else if (tag.Type == kXMLTagComment) {
            m_valueText += tag.Text;
        } else {
            Fail(m_valueKind == kDenyIP ? "Unexpected Tag" : "Unexpected tag");
        }
        return;
    case State::SkipRealm:
        if (tag.Type == kXMLTagEnd && name == u"realm") m_state = State::InRoot;
        return;
    }
}

void RealmUpdate::StartRealm(XMLTag& tag) {
    if (!tag.Attributes || tag.Attributes->GetCount() == 0) {
        DebugLog(WithPosition(
            m_parser, "realm tag didn't have attributes, so it didn't have a name ... skipping"));
        m_state = State::SkipRealm;
        return;
    }
    const std::string name = tag.Attributes->GetValueAsString("name", kCharsetISO8859_1);
    m_matched = nullptr;
    if (!name.empty()) {
        // A realm the dialog renamed: the file still knows it by its old name.
        // That comes first, since the realm's new name may be one that another
        // renamed realm left, whose element is not this realm's.
        for (const clsUploadRealm& realm : m_realms) {
            if (realm.m_strOldName.empty() || realm.m_strOldName != name) continue;
            tag.Attributes->SetValue(UniString(u"name"),
                                     UniString::Decode(realm.m_strName, kCharsetISO8859_1));
            m_updated.push_back(realm.m_strName);
            m_matched = &realm;
            m_state = State::InRealm;
            return;
        }
        // Else the realm of that name, unless it was renamed from another
        // element: that one is its element.
        const clsUploadRealm* realm = FindByWholeName(m_realms, name);
        if (realm && (realm->m_strOldName.empty() ||
                      AnsiUpperCase(realm->m_strOldName) == AnsiUpperCase(realm->m_strName))) {
            m_matched = realm;
            m_updated.push_back(name);
            m_state = State::InRealm;
            return;
        }
    }
    m_droppedTags.push_back(&tag);
    m_state = State::SkipRealm;
}

void RealmUpdate::EndValue(XMLTag& tag) {
    m_state = m_valueIsDefault ? State::InRoot : State::InRealm;
    const clsUploadRealm* source = m_valueIsDefault ? m_default : m_matched;
    if (!source) {
        // No default realm to take values from: the file's value stays, joined
        // around any comment inside it as the reader joins it.
        m_valueText += tag.Text;
        tag.Text = m_valueText.Trim();
        return;
    }
    if (m_valueKind == kAllowIP || m_valueKind == kDenyIP) return; // written whole later
    tag.Text = UniString::Decode(KindValue(*source, m_valueKind), kCharsetISO8859_1);
}

// --- the rewrite of the tree ------------------------------------------------

class TreeWriter {
public:
    TreeWriter(const clsUploadRealm* defaultRealm, const std::vector<std::string>& updated,
               const std::vector<const XMLTag*>& dropped, const RealmVector& realms)
        : m_default(defaultRealm), m_updated(updated), m_dropped(dropped), m_realms(realms) {}

    // False when the tree has no root element at document level.
    bool Write(const XMLTag& document, std::vector<std::string>& lines);

private:
    const XMLTag* ValueTag(const XMLTag& start, bool isDefault);
    const XMLTag* RealmStart(const XMLTag& start);
    void RootEnd(const XMLTag& end);
    void RealmEnd(const XMLTag& end);
    static const XMLTag* After(const XMLTag* node);
    bool Listed(const std::vector<std::string>& names, const std::string& name) const;

    const clsUploadRealm* m_default;
    const std::vector<std::string>& m_updated;
    // The dropped elements themselves: a renamed element may bear a dropped one's name.
    const std::vector<const XMLTag*>& m_dropped;
    const RealmVector& m_realms;

    std::vector<std::string>* m_lines = nullptr;
    std::string m_indent;
    bool m_inRealm = false;
    const clsUploadRealm* m_realm = nullptr; // the realm element being written, if any
    std::array<bool, kKindCount> m_defaultSeen{};
    std::array<bool, kKindCount> m_realmSeen{};
    size_t m_rootLine = 0;
    bool m_haveInsert = false;
    size_t m_insert = 0; // where missing default tags go
    bool m_rootEnded = false;
};

// The node after `node`: its next sibling, else its parent's. One step up is
// enough, since every start tag has its end tag as its next sibling.
const XMLTag* TreeWriter::After(const XMLTag* node) {
    if (node->GetNextSibling()) return node->GetNextSibling();
    const XMLTag* parent = node->GetParent();
    return parent ? parent->GetNextSibling() : nullptr;
}

bool TreeWriter::Listed(const std::vector<std::string>& names, const std::string& name) const {
    const std::string wanted = Folded(name);
    for (const std::string& n : names)
        if (Folded(n) == wanted) return true;
    return false;
}

bool TreeWriter::Write(const XMLTag& document, std::vector<std::string>& lines) {
    m_lines = &lines;
    lines.push_back("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>");
    // Each step answers the node to visit next, null for the one after the
    // node itself. The end tags of value tags and of dropped realm elements
    // are visited too and write nothing.
    const XMLTag* node = document.GetFirstChild();
    while (node && !m_rootEnded) {
        const bool atDocument = node->GetParent() == &document;
        const std::u16string_view name = NameOf(*node);
        const XMLTag* next = nullptr;
        switch (node->Type) {
        case kXMLTagDeclaration:
            break; // the declaration line above stands for it
        case kXMLTagComment:
            lines.push_back(m_indent + TreeText(node->RawText, Escape::None));
            break;
        case kXMLTagPI:
            lines.push_back(TreeText(node->RawText, Escape::None));
            break;
        case kXMLTagStart:
            if (name == u"Corvesta") {
                // Only the root element at document level can be written back
                // whole; a nested one ends before its enclosing element does.
                if (!atDocument) return false;
                lines.push_back(StartTagText(*node));
                m_rootLine = lines.size() - 1;
                m_indent = "\t";
                next = node->GetFirstChild() ? node->GetFirstChild() : node->GetNextSibling();
            } else if (name == u"realm") {
                next = RealmStart(*node);
            } else {
                next = ValueTag(*node, !m_inRealm);
            }
            break;
        case kXMLTagEnd:
            if (name == u"Corvesta")
                RootEnd(*node);
            else if (name == u"realm" && m_inRealm)
                RealmEnd(*node); // not a skipped one's
            break;
        default:
            // A document type declaration: the writer expands every reference
            // itself, and the parser keeps no internal subset to write back.
            break;
        }
        node = next ? next : After(node);
    }
    return m_rootEnded;
}

const XMLTag* TreeWriter::RealmStart(const XMLTag& start) {
    const XMLTag* end = start.GetNextSibling();
    const std::string name = start.Attributes
                                 ? start.Attributes->GetValueAsString("name", kCharsetISO8859_1)
                                 : std::string();
    if (!start.Attributes || start.Attributes->GetCount() == 0 ||
        std::find(m_dropped.begin(), m_dropped.end(), &start) != m_dropped.end())
        return end; // the element goes whole, comments included
    m_realm = FindByWholeName(m_realms, name);
    m_inRealm = true;
    m_realmSeen.fill(false);
    m_lines->push_back(m_indent + StartTagText(start));
    if (!m_haveInsert) {
        m_haveInsert = true;
        m_insert = m_lines->size() - 1;
    }
    m_indent += "\t";
    return start.GetFirstChild() ? start.GetFirstChild() : end;
}

// A value tag of the root (a default tag) or of a realm element, written from
// the end tag's text, which the update set. Only the first tag of a kind is
// written; the IP kinds are written as the realm's whole list there.
const XMLTag* TreeWriter::ValueTag(const XMLTag& start, bool isDefault) {
    const XMLTag* end = start.GetNextSibling();
    if (!end) return nullptr;
    const std::u16string_view name = NameOf(start);
    int kind = -1;
    if (!isDefault)
        kind = KindOf(name);
    else if (name.substr(0, kDefaultPrefix.size()) == kDefaultPrefix)
        kind = KindOf(name.substr(kDefaultPrefix.size()));
    const clsUploadRealm* source = isDefault ? m_default : m_realm;
    if (kind < 0 || (!isDefault && !source)) return end;
    const bool ipList = kind == kAllowIP || kind == kDenyIP;
    bool& seen = (isDefault ? m_defaultSeen : m_realmSeen)[static_cast<size_t>(kind)];
    // Without a default realm every default tag stays as the file has it, each
    // IP tag included, so no allow or deny rule is lost.
    const bool keepEach = isDefault && !source && ipList;
    if (seen && !keepEach) return end;
    seen = true;
    if (ipList && source) {
        AddMissingLines(*source, kind, m_indent, isDefault ? "default" : "", *m_lines);
        return end;
    }
    if (end->Text.IsEmpty()) return end;
    std::string line = m_indent + StartTagText(start);
    AppendTreeText(line, end->Text, Escape::Data);
    m_lines->push_back(line + TreeText(end->RawText, Escape::None));
    return end;
}

void TreeWriter::RealmEnd(const XMLTag& end) {
    if (m_realm) {
        for (const Kind kind : kAddOrder)
            if (!m_realmSeen[kind]) AddMissingLines(*m_realm, kind, m_indent, "", *m_lines);
    }
    m_realm = nullptr;
    m_inRealm = false;
    if (m_indent.size() > 1) m_indent.pop_back();
    m_lines->push_back(m_indent + TreeText(end.RawText, Escape::None));
}

void TreeWriter::RootEnd(const XMLTag& end) {
    std::vector<std::string>& lines = *m_lines;
    if (m_default) {
        if (!m_haveInsert) m_insert = m_rootLine + 1;
        auto at = lines.begin() + static_cast<std::ptrdiff_t>(m_insert);
        for (const Kind kind : kAddOrder)
            if (!m_defaultSeen[kind])
                AddMissingLines(*m_default, kind, "\t", "default", lines, &at);
    }
    for (const clsUploadRealm& realm : m_realms) {
        if (Folded(realm.m_strName) == "DEFAULT" || Listed(m_updated, realm.m_strName)) continue;
        RealmFileWriter::WriteRealmXML(realm, "\t", lines);
    }
    lines.push_back(TreeText(end.RawText, Escape::None));
    m_rootEnded = true;
}

} // namespace

// --- RealmFileWriter --------------------------------------------------------

RealmFileWriter::RealmFileWriter(XMLParser& parser, const RealmVector& realms)
    : m_parser(parser), m_realms(realms) {
    const int64_t index = FindRealmIndex(m_realms, "/default");
    m_default = index < 0 ? nullptr : &m_realms[static_cast<size_t>(index)];
}

std::string RealmFileWriter::UpdateRealmXML() {
    m_updated.clear();
    m_droppedTags.clear();
    RealmUpdate update(m_parser, m_realms, m_default, m_updated, m_droppedTags);
    return update.Run();
}

std::vector<std::string> RealmFileWriter::WriteRealmTree(std::string& error) {
    std::vector<std::string> lines;
    error.clear();
    TreeWriter writer(m_default, m_updated, m_droppedTags, m_realms);
    try {
        if (!m_parser.GetRoot() || !writer.Write(*m_parser.GetRoot(), lines))
            error = "Could not save the Realm File: <Corvesta> is not its root element.";
    } catch (const UnwritableValue&) {
        error = "Could not save the Realm File: a value holds a control character that XML cannot "
                "carry.";
    }
    if (!error.empty()) lines.clear();
    return lines;
}

void RealmFileWriter::WriteRealmXML(const clsUploadRealm& realm, const std::string& indent,
                                    std::vector<std::string>& lines) {
    std::string start = indent + "<realm name=\"";
    AppendText(start, realm.m_strName, Escape::Attribute);
    lines.push_back(start + "\">");
    for (const Kind kind : kAddOrder)
        AddMissingLines(realm, kind, indent + "\t", "", lines);
    lines.push_back(indent + "</realm>");
}

std::string RealmFileWriter::Save(const XFileSpec& file) {
    try {
        XFileSpec path = file;
        std::string content;
        if (!os::ReadWholeFile(path.GetPath(kPathWindows, true), content)) {
            DebugLog("Could not open the Realm File: " + os::LastFsErrorText());
            return "Could not open the Realm File.";
        }
        XMLMemoryStream stream(content.data(), content.size());
        std::string result;
        try {
            m_parser.LoadFromStream(&stream);
            result = UpdateRealmXML();
        } catch (const XMLException&) {
            return WithPosition(m_parser, m_parser.GetErrorMessage());
        }
        if (!result.empty()) return result;
        const std::vector<std::string> lines = WriteRealmTree(result);
        if (!result.empty()) return result;
        std::string text;
        for (const std::string& line : lines)
            text += line + "\r\n";
        return Replace(text, file);
    } catch (const std::bad_alloc&) {
        return "Could not allocate memory for a TStringList to save the xml file.";
    }
}

// Writes the new content next to the file under a hidden name, flushes it to
// disk and renames it over the file: at every moment the file is either the
// old one or the new one, whole.
std::string RealmFileWriter::Replace(const std::string& content, const XFileSpec& file) {
    XFileSpec spec = file;
    const std::string target = spec.GetPath(kPathWindows, true);
    const std::string folder = spec.GetPath(kPathWindows, false);
    const std::string temp = AddTrailingSeparator(folder, kPathWindows) + "." +
                             std::string(kRealmFileName) + "." + os::RandomHexSuffix() + ".tmp";
    // The failing call, its path and the system's reason; the removal of the
    // temporary file that follows keeps the first failure.
    const auto failed = [&](const char* what) {
        std::string text = what + os::LastFsErrorText();
        os::RemoveFile(temp);
        return text;
    };
    os::File out;
    if (!out.OpenWindowsPath(temp, O_WRONLY | O_CREAT | O_EXCL, 0600))
        return "Could not create a temporary file to save the Realm File: " + os::LastFsErrorText();
    if (!out.WriteAll(content.data(), content.size()) || !out.Sync() || !out.Close())
        return failed("Could not write the Realm File: ");
    if (!os::RenameReplace(temp, target)) return failed("Could not replace the Realm File: ");
    // A folder that cannot be flushed only costs the guarantee that the
    // rename survives a power cut.
    os::SyncFolder(folder);
    return std::string();
}

std::string SaveRealmFile(std::unique_ptr<XMLParser>& parser, const RealmVector& realms) {
    XFileSpec file = GetPluginFolder();
    if (!file.AppendExistingFile(kRealmFileName)) return "Could not find Corvesta_Realms.xml file.";
    try {
        if (!parser) parser = std::make_unique<XMLParser>();
    } catch (const std::bad_alloc&) {
        return "Could not allocate memory for the XML Parser.";
    }
    try {
        RealmFileWriter writer(*parser, realms);
        return writer.Save(file);
    } catch (const std::bad_alloc&) {
        return "Could not allocate memory for a TStringList to save the xml file.";
    }
}
