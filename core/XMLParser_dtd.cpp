// The XML reader's document type declaration and entities: the internal subset
// and the markup declarations it may hold, each checked for its syntax and,
// but for internal entities, dropped; and entity and character references in
// text, attribute values and entity values, expanded within the load's budget.
#include "core/XMLParser_internal.h"

#include <algorithm>
#include <iterator>

using namespace xmlparser_internal;

namespace {

inline bool IsDecimal(char16_t c) {
    return c >= u'0' && c <= u'9';
}
inline bool IsHex(char16_t c) {
    return IsDecimal(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// When a character reference yields one of these five markup characters, the replacement text
// becomes its escaped form. For example, "&#60;" gives unit 60, '<', and the replacement "&lt;"
// rather than a bare "<".
const char16_t* PredefinedReference(char16_t c) {
    switch (c) {
    case u'<':
        return u"&lt;";
    case u'>':
        return u"&gt;";
    case u'&':
        return u"&amp;";
    case u'\'':
        return u"&apos;";
    case u'"':
        return u"&quot;";
    default:
        return nullptr;
    }
}

// "&lt;", "&gt;", "&amp;", "&apos;" or "&quot;", as written.
bool IsPredefinedName(const std::u16string& ref) {
    // The comparison is exact, so "&LT;" is not treated as predefined here.
    return ref == u"&lt;" || ref == u"&gt;" || ref == u"&amp;" || ref == u"&apos;" ||
           ref == u"&quot;";
}

} // namespace

// ---------------------------------------------------------------- references

// After "&": reads "name;", "#digits;" or "#xhex;". With `keep` the text goes
// to `out` as written (entity values); otherwise it is expanded.
void XMLParser::ReadReference(std::u16string& out, bool keep) {
    // ref collects the whole reference as written, from "&" to ";". For example "&#x41;". The
    // leading "&" is part of the text matched against frame keys and entity values.
    std::u16string ref(1, u'&');
    char16_t c = Next();
    if (IsNameStart(c)) {
        // The first name character is handed back so that ReadName reads the full name itself.
        Unread();
        ReadName(ref, kInvalidName);
    } else if (c == u'#') {
        ref += u'#';
        // Only a lower-case "x" marks hex. "&#X41;" reads no decimal digits, then fails with error
        // 30 because "X" is not ";".
        if (Peek() == u'x') {
            ref += u'x';
            Take();
            while (IsHex(Peek()))
                ref += Next();
        } else {
            // No digits at all is accepted here. "&#;" then fails in CharacterReferenceValue,
            // because value 0 is refused.
            while (IsDecimal(Peek()))
                ref += Next();
        }
    } else {
        Fail(kUnescapedAmpersand);
    }
    if (Next() != u';') Fail(kUnterminatedReference);
    ref += u';';
    if (keep)
        out += ref;
    else
        ExpandReference(ref, out);
}

void XMLParser::ExpandReference(const std::u16string& ref, std::u16string& out) {
    // Without declared entities a predefined reference stays as written, and
    // no open replacement text can be one of them: skip the look-ups, as text
    // holds many of these.
    if (m_generalEntities.empty() && ref[1] != u'#') {
        // The name without "&" and ";". For example, "lt" for "&lt;".
        const std::u16string_view name(ref.data() + 1, ref.size() - 2);
        if (name == u"lt" || name == u"gt" || name == u"amp" || name == u"apos" ||
            name == u"quot") {
            out += ref;
            return;
        }
    }
    // The upper-cased reference is compared with the keys of the open replacement texts. An entity
    // a whose value contains "&a;" meets its own key "&A;" while it is being read, and fails as
    // recursive.
    std::u16string key = UpperAscii(ref);
    for (const Frame& f : m_frames)
        if (f.Key == key) Fail(kRecursiveEntity);
    std::u16string replacement;
    if (ref[1] == u'#') {
        const bool hex = ref[2] == u'x';
        const size_t start = hex ? 3 : 2;
        // The digits end before ";". For example, "&#x41;" has size 6 and starts at 3, giving the
        // 2 digits "41", which is 65.
        const char16_t unit =
            CharacterReferenceValue(ref.data() + start, ref.size() - start - 1, hex);
        if (const char16_t* predefined = PredefinedReference(unit))
            replacement = predefined;
        else
            replacement.assign(1, unit);
    } else {
        const std::u16string name = ref.substr(1, ref.size() - 2);
        // Declared entities are looked up by upper-cased name, so a declaration of lt takes
        // precedence over the predefined meaning.
        auto it = m_generalEntities.find(UpperAscii(name));
        if (it != m_generalEntities.end()) {
            replacement = it->second;
        } else if (name == u"lt" || name == u"gt" || name == u"amp" || name == u"apos" ||
                   name == u"quot") {
            out += ref; // stays as written; decoded with the text it stands in
            return;
        } else {
            Fail(kUndefinedEntity);
        }
    }
    // A predefined entity declared as itself ("&lt;" for lt) stays as
    // written; any other entity that names itself is recursive.
    if (replacement == ref && IsPredefinedName(ref)) {
        out += ref;
        return;
    }
    // The replacement becomes an input frame and is read as if it stood in the document.
    // References inside it are expanded in turn.
    PushEntity(std::move(key), std::move(replacement));
}

// The character of a reference's digits. Only characters that XML text may
// hold come back: 0, the surrogates, U+FFFE, U+FFFF and anything above U+FFFF
// are refused, so no reference can forge markup or an end of input.
char16_t XMLParser::CharacterReferenceValue(const char16_t* digits, size_t count, bool hex) {
    // The value is checked after every digit, so no digit string can overflow. For example,
    // "&#70000;" passes 7000 and fails at 70000, which is above 0xFFFF; hex "10000" fails at its
    // fifth digit.
    uint32_t value = 0;
    for (size_t i = 0; i < count; ++i) {
        const char16_t d = digits[i];
        uint32_t v;
        // The digits arrive already limited to decimal or hex by the reader. Any unit that is
        // neither 0-9 nor a-f is therefore taken as A-F.
        if (d >= u'0' && d <= u'9')
            v = d - u'0';
        else if (d >= u'a' && d <= u'f')
            v = d - u'a' + 10;
        else
            v = d - u'A' + 10;
        value = value * (hex ? 16 : 10) + v;
        if (value > 0xFFFF) Fail(kInvalidChar);
    }
    const char16_t unit = static_cast<char16_t>(value);
    // IsXMLChar refuses 0, the surrogates, U+FFFE and U+FFFF, so none of these can be produced by
    // a reference.
    if (!IsXMLChar(unit)) Fail(kInvalidChar);
    return unit;
}

// After "%": a parameter-entity reference, expanded into the input at once.
void XMLParser::ReadParameterReference() {
    std::u16string ref(1, u'%');
    // Checking before ReadName makes a "%" that is not followed by a name start report error 49.
    if (!IsNameStart(Peek())) Fail(kUnescapedPercent);
    ReadName(ref, kUnescapedPercent);
    if (Next() != u';') Fail(kUnterminatedPEReference);
    ref += u';';
    std::u16string key = UpperAscii(ref);
    for (const Frame& f : m_frames)
        if (f.Key == key) Fail(kRecursiveEntity);
    // The lookup uses the upper-cased name, without "%" and ";".
    auto it = m_parameterEntities.find(UpperAscii(ref.substr(1, ref.size() - 2)));
    if (it == m_parameterEntities.end()) Fail(kUndefinedPE);
    // The stored text is copied into the frame, so the map keeps its entry for later references.
    PushEntity(std::move(key), it->second);
}

int64_t XMLParser::ExpansionBudget() const noexcept {
    // With an unknown size (-1), the bytes read so far stand in for the input size.
    int64_t input = std::max(m_inputSize, m_bytesRead);
    // For example, 50,000 input units give 500,000, so the minimum of 1,048,576 applies; 200,000
    // units give a budget of 2,000,000.
    return std::max(kMinExpansionUnits, input * 10);
}

void XMLParser::PushEntity(std::u16string key, std::u16string text) {
    // At most 64 replacement texts can be open at once. Nesting beyond that fails before anything
    // is counted.
    if (m_frames.size() >= kMaxEntityDepth) Fail(kExpansionLimit);
    m_expandedUnits += static_cast<int64_t>(text.size());
    // The count covers the whole load, since only Reset clears it. Many small expansions therefore
    // add up against the same budget.
    if (m_expandedUnits > ExpansionBudget()) Fail(kExpansionLimit);
    // The character already read ahead (if any) came before the reference.
    m_frames.push_back(Frame{std::move(text), 0, std::move(key)});
}

// ---------------------------------------------------------------- declarations

void XMLParser::ParseDocType(XMLTag& tag) {
    m_name.clear();
    ReadName(m_name, kInvalidTagName);
    tag.Name = ToUni(m_name);
    // The raw text is rebuilt with single spaces, not copied as written.
    m_raw += u' ';
    m_raw += m_name;
    SkipBlanks();
    char16_t c = Next();
    // ">" right after the name means there is no external identifier and no internal subset.
    if (c == u'>') return;
    if (c != u'[') {
        Unread();
        // ReadExternalId adds only its keyword to the raw text; the literals are checked but not
        // copied.
        ReadExternalId(false);
        c = Peek();
        // After the external identifier, either ">" follows at once, or blanks and then ">" or
        // "[".
        if (c == u'>') {
            Take();
            return;
        }
        RequireBlanks();
        c = Next();
        if (c == u'>') return;
        if (c != u'[') Fail(kMalformedDTD);
    }
    std::u16string raw = m_raw; // the subset's items reuse the working texts
    ParseInternalSubset();
    m_raw = std::move(raw);
    // Only " []" stands for the subset in the raw text; its declarations are not kept.
    m_raw += u" []";
    SkipBlanks();
    if (Next() != u'>') Fail(kExpectedGreaterThan);
}

void XMLParser::ParseInternalSubset() {
    // The flag is cleared only at the subset's end. After a failure it stays set until the next
    // load's Reset.
    m_inSubset = true;
    for (;;) {
        // Each item's TagPtr goes out of scope at the end of the pass, which empties its tag.
        TagPtr item = ParseItem();
        switch (item->Type) {
        case kXMLTagSubsetEnd:
            m_inSubset = false;
            return;
        case kXMLTagElementDecl:
        case kXMLTagAttListDecl:
        case kXMLTagEntityDecl:
        case kXMLTagNotationDecl:
        case kXMLTagPI:
        case kXMLTagComment:
            break; // read, checked and dropped
        default:
            // Any other item type, such as a start tag or character data ending an item, fails
            // with error 21.
            Fail(kTagNotAllowed);
        }
    }
}

void XMLParser::ParseElementDecl(XMLTag& tag) {
    m_name.clear();
    ReadName(m_name, kInvalidTagName);
    tag.Name = ToUni(m_name);
    m_raw += u' ';
    m_raw += m_name;
    RequireBlanks();
    if (Peek() == u'(') {
        Take();
        m_raw += u' ';
        ReadContentModel();
    } else {
        m_name.clear();
        ReadName(m_name, kInvalidTagName);
        // The keywords are case-sensitive: "empty" fails with error 39.
        if (m_name != u"EMPTY" && m_name != u"ANY") Fail(kMalformedElement);
        m_raw += u' ';
        m_raw += m_name;
    }
    SkipBlanks();
    if (Next() != u'>') Fail(kExpectedGreaterThan);
}

// After the "(" that opens a content model; ends after its outermost group.
// Depth is a count, so nesting costs no stack.
void XMLParser::ReadContentModel() {
    // Takes the one optional "?", "*" or "+" that may follow a name or a ")".
    auto suffix = [&] {
        const char16_t s = Peek();
        if (s == u'?' || s == u'*' || s == u'+') {
            m_raw += s;
            Take();
        }
    };
    m_raw += u'(';
    // depth counts the groups open. Reaching 0 at the outermost ")", after its suffix, ends the
    // model.
    int64_t depth = 1;
    bool bar = false, comma = false;
    OptionalBlank();
    for (;;) {
        char16_t c = Peek();
        if (IsNameStart(c)) {
            ReadName(m_raw, kInvalidName);
            suffix();
            continue;
        }
        // Every character that does not start a name is consumed before the switch.
        Take();
        switch (c) {
        case u'(':
            m_raw += c;
            ++depth;
            OptionalBlank();
            break;
        case u'|':
            // Mixing separators fails: "|" after "," reports error 41, and "," after "|" reports
            // error 40. Both flags clear at each ")".
            if (comma) Fail(kMalformedSequence);
            bar = true;
            m_raw += c;
            OptionalBlank();
            break;
        case u',':
            if (bar) Fail(kMalformedChoice);
            comma = true;
            m_raw += c;
            OptionalBlank();
            break;
        case u')':
            m_raw += c;
            bar = comma = false;
            suffix();
            if (--depth == 0) return;
            break;
        case u'#': {
            // #PCDATA is accepted only in the outermost group, and this branch reads the rest of
            // the group itself. "(#PCDATA)" needs no suffix; "(#PCDATA|a|b)" must be followed by
            // "*".
            if (depth != 1) Fail(kMalformedElement);
            if (!IsNameStart(Peek())) Fail(kMalformedContentSpec);
            m_name.clear();
            ReadName(m_name, kMalformedContentSpec);
            if (m_name != u"PCDATA") Fail(kMalformedContentSpec);
            m_raw += u"#PCDATA";
            OptionalBlank();
            bool any = false;
            for (;;) {
                c = Next();
                if (c == u')') {
                    m_raw += c;
                    if (any) {
                        if (Next() != u'*') Fail(kExpectedAsterisk);
                        m_raw += u'*';
                    }
                    return;
                }
                if (c != u'|') Fail(kMalformedContentSpec);
                any = true;
                m_raw += c;
                OptionalBlank();
                ReadName(m_raw, kInvalidName);
                OptionalBlank();
            }
        }
        default:
            Fail(kMalformedContentSpec);
        }
    }
}

void XMLParser::ParseAttListDecl(XMLTag& tag) {
    // The type keywords are matched case-sensitively.
    static const char16_t* const kTypes[] = {u"CDATA",  u"ID",       u"IDREF",   u"IDREFS",
                                             u"ENTITY", u"ENTITIES", u"NMTOKEN", u"NMTOKENS"};
    m_name.clear();
    ReadName(m_name, kInvalidTagName);
    tag.Name = ToUni(m_name);
    m_raw += u' ';
    m_raw += m_name;
    std::u16string word;
    // Each pass reads one attribute definition: name, type and default. ">" may close the list
    // either before or after the blanks.
    for (;;) {
        if (Peek() == u'>') {
            Take();
            return;
        }
        RequireBlanks();
        if (Peek() == u'>') {
            Take();
            return;
        }
        // name, type, default
        word.clear();
        ReadName(word, kInvalidTagName);
        m_raw += u' ';
        m_raw += word;
        RequireBlanks();
        // "(" opens an enumeration of name tokens.
        if (Peek() == u'(') {
            Take();
            ReadEnumeration(kMalformedEnumeration, true);
        } else {
            word.clear();
            ReadName(word, kInvalidTagName);
            m_raw += u' ';
            m_raw += word;
            // NOTATION must be followed by blanks, then a "(" list of Names.
            if (word == u"NOTATION") {
                RequireBlanks();
                if (Next() != u'(') Fail(kMalformedNotation);
                ReadEnumeration(kMalformedNotation, false);
            } else if (std::find(std::begin(kTypes), std::end(kTypes), word) == std::end(kTypes)) {
                Fail(kMalformedAttList);
            }
        }
        RequireBlanks();
        const char16_t c = Peek();
        if (c == u'#') {
            Take();
            word.clear();
            ReadName(word, kMalformedDefault);
            m_raw += u" #";
            m_raw += word;
            if (word == u"FIXED") {
                RequireBlanks();
                if (!IsQuote(Peek())) Fail(kMalformedDefault);
                // A #FIXED value, like a plain default, is read into m_attrValue to check its
                // syntax. It is not stored in the tag or the raw text.
                ReadAttributeValue(m_attrValue);
            } else if (word != u"REQUIRED" && word != u"IMPLIED") {
                Fail(kMalformedDefault);
            }
        } else if (IsQuote(c)) {
            ReadAttributeValue(m_attrValue);
        } else {
            Fail(kMalformedDefault);
        }
    }
}

// After "(": tokens separated by "|" up to ")", one optional blank around each.
void XMLParser::ReadEnumeration(int error, bool nameTokens) {
    m_raw += u" (";
    OptionalBlank();
    for (;;) {
        if (nameTokens) {
            // Name tokens may begin with any name character, such as a digit. Notation entries
            // must be full Names.
            if (!IsNameChar(Peek())) Fail(error);
            while (IsNameChar(Peek()))
                m_raw += Next();
        } else {
            ReadName(m_raw, error);
        }
        OptionalBlank();
        const char16_t c = Next();
        if (c == u')') {
            m_raw += c;
            return;
        }
        if (c != u'|') Fail(error);
        m_raw += c;
        OptionalBlank();
    }
}

void XMLParser::ParseEntityDecl(XMLTag& tag) {
    bool parameter = false;
    // A "%" followed by a required blank marks a parameter entity.
    if (Peek() == u'%') {
        Take();
        RequireBlanks();
        parameter = true;
        m_raw += u" %";
    }
    std::u16string name;
    ReadName(name, kInvalidTagName);
    tag.Name = ToUni(name);
    m_raw += u' ';
    m_raw += name;
    RequireBlanks();
    const char16_t quote = Peek();
    if (IsQuote(quote)) {
        Take();
        // Only a quote read at the frame depth where the value opened ends it. A quote coming from
        // expanded parameter-entity text stays in the value.
        const size_t depth = m_frames.size();
        std::u16string value;
        for (;;) {
            const char16_t c = Peek();
            if (c == quote && m_frames.size() == depth) {
                Take();
                break;
            }
            Take();
            // General and character references are kept as written. A parameter reference is
            // expanded at once, and its text is read as part of the value.
            if (c == u'&')
                ReadReference(value, true);
            else if (c == u'%')
                ReadParameterReference();
            else
                value += c;
        }
        // Character references are resolved now. General references stay as written until the
        // entity is used.
        value = ExpandCharacterReferences(value);
        m_raw += u' ';
        m_raw += quote;
        m_raw += value;
        m_raw += quote;
        auto& entities = parameter ? m_parameterEntities : m_generalEntities;
        // Keys are upper-cased, so "Foo" and "FOO" name one entity. emplace ignores later
        // declarations of a name already bound.
        entities.emplace(UpperAscii(name), std::move(value)); // the first binds
        SkipBlanks();
        if (Next() != u'>') Fail(kExpectedGreaterThan);
        return;
    }
    // External entities are not read, so they are not stored.
    ReadExternalId(false);
    // A parameter entity takes no NDATA part.
    if (parameter) {
        SkipBlanks();
        if (Next() != u'>') Fail(kExpectedGreaterThan);
        return;
    }
    if (Peek() == u'>') {
        Take();
        return;
    }
    RequireBlanks();
    if (Peek() == u'>') {
        Take();
        return;
    }
    std::u16string word;
    ReadName(word, kInvalidTagName);
    // NDATA is case-sensitive and must be followed by blanks and the notation's name.
    if (word != u"NDATA") Fail(kMalformedGeneralEntity);
    m_raw += u" NDATA";
    RequireBlanks();
    word.clear();
    ReadName(word, kInvalidTagName);
    m_raw += u' ';
    m_raw += word;
    SkipBlanks();
    if (Next() != u'>') Fail(kExpectedGreaterThan);
}

void XMLParser::ParseNotationDecl(XMLTag& tag) {
    m_name.clear();
    ReadName(m_name, kInvalidTagName);
    tag.Name = ToUni(m_name);
    m_raw += u' ';
    m_raw += m_name;
    RequireBlanks();
    // A public identifier in a notation needs no system literal.
    ReadExternalId(true);
    SkipBlanks();
    if (Next() != u'>') Fail(kExpectedGreaterThan);
}

// SYSTEM literal, or PUBLIC pubid literal and system literal; in a notation
// declaration the system literal after a public identifier is optional.
void XMLParser::ReadExternalId(bool notation) {
    std::u16string word;
    // The keywords are case-sensitive: "system" fails with error 34.
    ReadName(word, kInvalidTagName);
    if (word == u"SYSTEM") {
        m_raw += u" SYSTEM";
        RequireBlanks();
        ReadSystemLiteral();
        return;
    }
    if (word != u"PUBLIC") Fail(kMalformedExternalId);
    m_raw += u" PUBLIC";
    RequireBlanks();
    ReadPubidLiteral();
    if (!notation) {
        RequireBlanks();
        ReadSystemLiteral();
        return;
    }
    // The closing ">" is left for the caller to read.
    if (Peek() == u'>') return;
    RequireBlanks();
    if (Peek() == u'>') return;
    ReadSystemLiteral();
}

void XMLParser::ReadSystemLiteral() {
    const char16_t quote = Next();
    if (!IsQuote(quote)) Fail(kSystemLiteralQuote);
    // Any character other than the opening quote is allowed in a system literal, and its text is
    // skipped, not stored.
    while (Next() != quote) {
    }
}

void XMLParser::ReadPubidLiteral() {
    const char16_t quote = Next();
    if (!IsQuote(quote)) Fail(kPubidLiteralQuote);
    // Each character up to the matching quote must be a PubidChar, or the literal fails with error
    // 37.
    for (char16_t c = Next(); c != quote; c = Next())
        if (!IsXMLPubidChar(c)) Fail(kPubidLiteralChar);
}

// Replaces each "&#...;" of an entity value by its character; the characters
// produced are not scanned again.
std::u16string XMLParser::ExpandCharacterReferences(const std::u16string& value) {
    std::u16string out;
    size_t from = 0;
    for (;;) {
        // For example, "a&#x3C;b" has at = 1 and semi = 6. It is hex with the digits "3C", giving
        // 60, so the value becomes "a<b" with a bare "<".
        const size_t at = value.find(u"&#", from);
        if (at == std::u16string::npos) break;
        const size_t semi = value.find(u';', at);
        if (semi == std::u16string::npos) break; // cannot happen: the reader checked the form
        out.append(value, from, at - from);
        // The check against semi keeps "&#;" from reading its ";" as a hex mark. It then has no
        // digits and is refused as value 0.
        const bool hex = at + 2 < semi && value[at + 2] == u'x';
        const size_t digits = at + (hex ? 3 : 2);
        out += CharacterReferenceValue(value.data() + digits, semi - digits, hex);
        from = semi + 1;
    }
    out.append(value, from, std::u16string::npos);
    return out;
}
