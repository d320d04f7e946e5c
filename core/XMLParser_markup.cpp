// The XML reader's markup: reading one item at a time, the character data
// before its "<" and then the item up to its ">": start and end tags with
// their attributes, processing instructions, the XML declaration, comments
// and CDATA sections, and the names and blanks they are made of. After "<!"
// a markup declaration goes on in XMLParser_dtd.cpp.
#include "core/XMLParser_internal.h"

#include <algorithm>
#include <array>

using namespace xmlparser_internal;

namespace {

// Attribute names of one tag are checked for duplicates in a list up to this
// count, in a hash set beyond it.
constexpr size_t kLinearAttributes = 16;

// ASCII units that character data and attribute values can take in bulk:
// XML characters other than the markup that ends or interrupts a run.
constexpr std::array<bool, 128> PlainAscii(char16_t extra) {
    std::array<bool, 128> plain{};
    for (int c = 0x20; c < 0x80; ++c)
        plain[c] = true;
    plain['<'] = plain['&'] = false;
    plain[extra] = false;
    return plain;
}
constexpr std::array<bool, 128> kPlainText = [] {
    std::array<bool, 128> plain = PlainAscii(u']');
    plain['>'] = false; // for the "]]>" check
    return plain;
}();
constexpr std::array<bool, 128> kPlainInDoubleQuotes = PlainAscii(u'"');
constexpr std::array<bool, 128> kPlainInSingleQuotes = PlainAscii(u'\'');

inline bool IsBlank(char16_t c) {
    return c == u' ' || c == u'\t';
}

// Appends `s` with the five predefined references turned into their
// characters, in one pass; no replacement produces an "&", so this equals
// replacing "&lt;", "&gt;", "&apos;", "&quot;" and last "&amp;" one after
// another.
void AppendDecoded(std::u16string& out, const std::u16string& s) {
    static const struct {
        const char16_t* ref;
        size_t len;
        char16_t ch;
    } kRefs[] = {
        {u"&lt;", 4, u'<'},   {u"&gt;", 4, u'>'},  {u"&apos;", 6, u'\''},
        {u"&quot;", 6, u'"'}, {u"&amp;", 5, u'&'},
    };
    size_t from = 0;
    for (size_t at = s.find(u'&'); at != std::u16string::npos; at = s.find(u'&', at + 1)) {
        for (const auto& r : kRefs) {
            if (s.compare(at, r.len, r.ref) == 0) {
                out.append(s, from, at - from);
                out += r.ch;
                from = at + r.len;
                at = from - 1;
                break;
            }
        }
    }
    out.append(s, from, std::u16string::npos);
}

// `scratch` is the caller's reused buffer, so decoding allocates only the result.
UniString DecodeEntities(const std::u16string& s, std::u16string& scratch) {
    if (s.find(u'&') == std::u16string::npos) return ToUni(s);
    scratch.clear();
    AppendDecoded(scratch, s);
    return ToUni(scratch);
}

} // namespace

void XMLParser::SkipBlanks() {
    while (IsBlank(Peek()))
        Take();
}

void XMLParser::RequireBlanks() {
    if (!IsBlank(Peek())) Fail(kExpectedWhitespace);
    SkipBlanks();
}

void XMLParser::OptionalBlank() {
    if (IsBlank(Peek())) Take();
}

// Appends a name to `out`; the character after it stays current.
void XMLParser::ReadName(std::u16string& out, int badFirst) {
    char16_t c = Peek();
    if (!IsNameStart(c)) Fail(badFirst);
    do {
        out += c;
        Take();
        if (m_frames.empty() && m_segPos < m_segLen) {
            // The rest of an ASCII name straight from the line.
            const char16_t* seg = m_segment.data();
            size_t i = m_segPos;
            while (i < m_segLen && seg[i] < 0x80 && kNameCharAscii[seg[i]])
                ++i;
            out.append(seg + m_segPos, i - m_segPos);
            m_column += static_cast<int64_t>(i - m_segPos);
            m_segPos = i;
        }
        c = Peek();
    } while (IsNameChar(c));
}

// Reads the next item; at the end of the input an open construct decides the
// error, and after the root element the end is the clean end (null).
XMLTag* XMLParser::ReadItem() {
    try {
        return ParseItem().release();
    } catch (const XMLException&) {
        if (m_errorCode != kUnexpectedEnd) throw;
        if (m_rootClosed) {
            m_errorCode = kNoError;
            m_errorText.clear();
            return nullptr;
        }
        if (m_inPI) Fail(kUnterminatedPI);
        if (m_inComment) Fail(kUnterminatedComment);
        if (m_inCData) Fail(kUnterminatedCData);
        if (m_inSubset) Fail(kUnterminatedSubset);
        throw;
    }
}

XMLParser::TagPtr XMLParser::ParseItem() {
    TagPtr tag = NewTag();
    ReadContent(*tag);
    if (tag->Type == kXMLTagSubsetEnd) return tag;
    m_raw.assign(1, u'<');
    const char16_t c = Next();
    if (c == u'?') {
        m_raw += u'?';
        ParseProcessingInstruction(*tag);
    } else if (c == u'!') {
        m_raw += u'!';
        ParseBang(*tag);
    } else if (c == u'/') {
        m_raw += u'/';
        ParseEndTag(*tag);
    } else if (IsNameStart(c)) {
        Unread();
        ParseStartTag(*tag);
    } else {
        Fail(kInvalidTagName);
    }
    m_raw += u'>';
    tag->RawText = ToUni(m_raw);
    m_inPI = m_inComment = m_inCData = false;
    return tag;
}

// Character data up to the "<" that starts the next item (consumed), or the
// "]" that ends an internal subset.
void XMLParser::ReadContent(XMLTag& tag) {
    m_text.clear();
    const bool dataAllowed = m_rootStarted && !m_rootClosed && !m_inSubset;
    int brackets = 0; // "]" just before, for the "]]>" check
    for (;;) {
        if (dataAllowed && !m_haveCurrent && m_frames.empty() && m_segPos < m_segLen) {
            // Plain character data straight from the line.
            const char16_t* seg = m_segment.data();
            size_t i = m_segPos;
            while (i < m_segLen) {
                const char16_t c = seg[i];
                if (c < 0x80 ? !kPlainText[c] : c >= 0xD800) break;
                ++i;
            }
            if (i > m_segPos) {
                m_text.append(seg + m_segPos, i - m_segPos);
                m_column += static_cast<int64_t>(i - m_segPos);
                m_segPos = i;
                brackets = 0;
            }
        }
        const char16_t c = Peek();
        if (c == u'>' && brackets >= 2) Fail(kCDataEndNotAllowed);
        brackets = c == u']' ? brackets + 1 : 0;
        if (c == u'<') {
            Take();
            tag.Text = DecodeEntities(m_text, m_item);
            return;
        }
        if (c == u'&') {
            if (!dataAllowed) Fail(kCharDataNotValid);
            Take();
            ReadReference(m_text, false);
            continue;
        }
        if (m_inSubset) {
            if (c == u'%') {
                Take();
                ReadParameterReference();
                continue;
            }
            if (c == u']') {
                Take();
                tag.Type = kXMLTagSubsetEnd;
                tag.Text = DecodeEntities(m_text, m_item);
                return;
            }
        }
        if (!dataAllowed && !IsXMLSpace(c)) Fail(kCharDataNotValid);
        m_text += c;
        Take();
    }
}

void XMLParser::ParseStartTag(XMLTag& tag) {
    tag.Type = kXMLTagStart;
    m_name.clear();
    ReadName(m_name, kInvalidTagName);
    m_raw += m_name;
    tag.Name = ToUni(m_name);
    tag.EntityDepth = static_cast<int32_t>(m_frames.size());
    m_attrKeys.clear();
    if (!m_attrKeySet.empty()) m_attrKeySet = {};
    for (;;) {
        char16_t c = Peek();
        if (c == u'>') {
            Take();
            return;
        }
        if (c == u'/') {
            Take();
            // Handed out as a start tag, so the raw text keeps no "/":
            // "<a x='1'/>" reads as "<a x='1'>".
            tag.Type = kXMLTagEmpty;
            if (Next() != u'>') Fail(kExpectedGreaterThan);
            return;
        }
        if (!IsXMLSpace(c)) Fail(kExpectedGreaterOrSpace);
        Take();
        SkipBlanks();
        c = Peek();
        if (c == u'>' || c == u'/') continue;
        ReadAttribute();
        Peek(); // the attribute is taken with the character after it read
        m_raw += u' ';
        m_raw += m_attrName;
        m_raw += u'=';
        m_raw += m_attrQuote;
        m_raw += m_attrValue;
        m_raw += m_attrQuote;
        // Names match trimmed and ASCII upper-cased, as the list looks them up.
        std::u16string key = UpperAscii(m_attrName);
        if (m_attrKeys.size() < kLinearAttributes) {
            if (std::find(m_attrKeys.begin(), m_attrKeys.end(), key) != m_attrKeys.end())
                Fail(kDuplicateAttribute);
            m_attrKeys.push_back(std::move(key));
        } else {
            if (m_attrKeySet.empty()) m_attrKeySet.insert(m_attrKeys.begin(), m_attrKeys.end());
            if (!m_attrKeySet.insert(std::move(key)).second) Fail(kDuplicateAttribute);
        }
        if (!tag.Attributes) tag.Attributes = new UniStringList;
        m_item.assign(m_attrName);
        m_item += u'=';
        AppendDecoded(m_item, m_attrValue);
        // The item is added empty and then filled, so its text is made once
        // rather than made and copied.
        const int32_t at = tag.Attributes->Add(UniString());
        if (at < 0) Fail(kOutOfMemory); // the list is full: refuse rather than drop it
        tag.Attributes->Get(at) = ToUni(m_item);
    }
}

void XMLParser::ParseEndTag(XMLTag& tag) {
    tag.Type = kXMLTagEnd;
    m_name.clear();
    ReadName(m_name, kInvalidTagName);
    m_raw += m_name;
    tag.Name = ToUni(m_name);
    tag.EntityDepth = static_cast<int32_t>(m_frames.size());
    const char16_t c = Peek();
    if (c == u'>') {
        Take();
        return;
    }
    if (!IsXMLSpace(c)) Fail(kExpectedGreaterOrSpace);
    Take();
    SkipBlanks();
    if (Next() != u'>') Fail(kExpectedGreaterThan);
}

void XMLParser::ParseProcessingInstruction(XMLTag& tag) {
    m_name.clear();
    ReadName(m_name, kInvalidPIName);
    if (m_name == u"xml") {
        ParseDeclaration(tag);
        return;
    }
    tag.Type = kXMLTagPI;
    tag.Name = ToUni(m_name);
    m_raw += m_name;
    m_inPI = true;
    bool question = false;
    for (;;) {
        const char16_t c = Next();
        if (c == u'>' && question) return; // the data kept its final "?"
        question = c == u'?';
        m_raw += c;
    }
}

void XMLParser::ParseDeclaration(XMLTag& tag) {
    tag.Type = kXMLTagDeclaration;
    tag.Name = UniString(u"xml");
    m_raw += u"xml";
    bool version = false, encoding = false, standalone = false;
    for (;;) {
        char16_t c = Peek();
        if (c == u'?') break;
        if (c == u'>') Fail(kPIMissingQuestionMark);
        RequireBlanks();
        c = Peek();
        if (c == u'?') break;
        if (c == u'>') Fail(kPIMissingQuestionMark);
        ReadAttribute();
        m_raw += u' ';
        m_raw += m_attrName;
        m_raw += u'=';
        m_raw += m_attrQuote;
        m_raw += m_attrValue;
        m_raw += m_attrQuote;
        if (m_attrName == u"version") {
            if (m_attrValue != u"1.0") Fail(kVersionUnsupported);
            if (version) Fail(kDeclVersionTwice);
            version = true;
        } else if (m_attrName == u"encoding") {
            if (!version) Fail(kDeclOrder);
            ApplyDeclaredEncoding(m_attrValue);
            if (encoding) Fail(kDeclEncodingTwice);
            encoding = true;
        } else if (m_attrName == u"standalone") {
            if (!version) Fail(kDeclOrder);
            if (m_attrValue != u"yes" && m_attrValue != u"no") Fail(kStandaloneInvalid);
            if (standalone) Fail(kDeclStandaloneTwice);
            standalone = true;
        } else {
            Fail(kUnknownDeclAttribute);
        }
    }
    Take();
    m_raw += u'?';
    if (Next() != u'>') Fail(kExpectedGreaterThan);
}

// After "<!": a comment, a CDATA section or a markup declaration.
void XMLParser::ParseBang(XMLTag& tag) {
    const char16_t c = Next();
    if (c == u'-') {
        m_raw += u'-';
        tag.Type = kXMLTagComment;
        if (Next() != u'-') Fail(kUnknownKeyword);
        m_inComment = true;
        m_raw += u'-';
        bool dash = false;
        for (;;) {
            const char16_t d = Next();
            if (d == u'-' && dash) {
                m_raw += u'-';
                if (Next() != u'>') Fail(kDoubleHyphenInComment);
                return;
            }
            dash = d == u'-';
            m_raw += d;
        }
    }
    if (c == u'[') {
        m_raw += u'[';
        m_name.clear();
        ReadName(m_name, kInvalidTagName);
        if (Next() != u'[' || m_name != u"CDATA") Fail(kUnknownKeyword);
        m_raw += u"CDATA[";
        tag.Type = kXMLTagCData;
        m_inCData = true;
        int brackets = 0;
        for (;;) {
            const char16_t d = Next();
            if (d == u'>' && brackets >= 2) return;
            // A line end reads as a blank; the section keeps a CR after it.
            if (m_frames.empty() && m_column == 1) m_raw += u'\r';
            m_raw += d;
            brackets = d == u']' ? brackets + 1 : 0;
        }
    }
    Unread();
    m_name.clear();
    ReadName(m_name, kInvalidTagName);
    int32_t type;
    if (m_name == u"DOCTYPE")
        type = kXMLTagDocType;
    else if (m_name == u"ELEMENT")
        type = kXMLTagElementDecl;
    else if (m_name == u"ATTLIST")
        type = kXMLTagAttListDecl;
    else if (m_name == u"ENTITY")
        type = kXMLTagEntityDecl;
    else if (m_name == u"NOTATION")
        type = kXMLTagNotationDecl;
    else
        Fail(kUnknownKeyword);
    // A document type declaration has no place in an internal subset; refusing
    // it here keeps nested subsets from nesting calls without bound.
    if (type == kXMLTagDocType && m_inSubset) Fail(kTagNotAllowed);
    tag.Type = type;
    m_raw += m_name;
    RequireBlanks();
    switch (type) {
    case kXMLTagDocType:
        ParseDocType(tag);
        break;
    case kXMLTagElementDecl:
        ParseElementDecl(tag);
        break;
    case kXMLTagAttListDecl:
        ParseAttListDecl(tag);
        break;
    case kXMLTagEntityDecl:
        ParseEntityDecl(tag);
        break;
    default:
        ParseNotationDecl(tag);
        break;
    }
}

// name, one optional blank, "=", one optional blank, quoted value.
void XMLParser::ReadAttribute() {
    m_attrName.clear();
    ReadName(m_attrName, kInvalidAttributeName);
    OptionalBlank();
    if (Next() != u'=') Fail(kAttributeMissingEquals);
    OptionalBlank();
    ReadAttributeValue(m_attrValue);
}

// A quoted value with references expanded; the quote ends it only at the
// entity depth where it opened, so a quote inside a replacement text is data.
void XMLParser::ReadAttributeValue(std::u16string& out) {
    const char16_t quote = Next();
    if (!IsQuote(quote)) Fail(kAttributeMissingQuote);
    m_attrQuote = quote;
    const size_t depth = m_frames.size();
    out.clear();
    for (;;) {
        if (depth == 0 && !m_haveCurrent && m_frames.empty() && m_segPos < m_segLen) {
            const char16_t* seg = m_segment.data();
            size_t i = m_segPos;
            const std::array<bool, 128>& plain =
                quote == u'"' ? kPlainInDoubleQuotes : kPlainInSingleQuotes;
            while (i < m_segLen) {
                const char16_t c = seg[i];
                if (c < 0x80 ? !plain[c] : c >= 0xD800) break;
                ++i;
            }
            out.append(seg + m_segPos, i - m_segPos);
            m_column += static_cast<int64_t>(i - m_segPos);
            m_segPos = i;
        }
        const char16_t c = Peek();
        if (c == quote && m_frames.size() == depth) {
            Take();
            return;
        }
        if (c == u'<') Fail(kUnescapedLessThan);
        Take();
        if (c == u'&') {
            ReadReference(out, false);
            continue;
        }
        out += c;
    }
}
