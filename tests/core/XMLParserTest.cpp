// The XML reader: tree shape, encodings, markup, declarations and entities, and
// one row per error the reader can raise.
#include "core/XMLParser.h"

#include "core/UniConverter.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Converts to UTF-8 bytes so that expectations can be written as plain std::string literals.
std::string Utf8(const UniString& s) {
    std::string out;
    s.ToByteString(kCharsetUTF8, out);
    return out;
}

// One line per tag: type, name, attributes, then the text before it.
std::string Describe(const XMLTag* t) {
    // A line such as "8 b |t & u|" reads as type 8 and name b, with "t & u" as the text before the
    // tag. Each attribute item prints as name=value, as in "[a=x]".
    std::string line = std::to_string(t->Type) + " " + Utf8(t->Name);
    if (t->Attributes)
        for (int32_t i = 0; i < t->Attributes->GetCount(); ++i)
            line += " [" + Utf8(t->Attributes->Get(i)) + "]";
    if (!t->Text.IsEmpty()) line += " |" + Utf8(t->Text) + "|";
    return line;
}

// Every tag of a loaded document: the declaration linked by the load, if
// any, then what NextTag hands out.
std::vector<std::string> Drain(XMLParser& p) {
    std::vector<std::string> tags;
    // A DOCTYPE, shown as "6 a" in the entity test, also arrives here and not from NextTag.
    if (XMLTag* first = p.GetRoot()->GetFirstChild()) tags.push_back(Describe(first));
    bool more = true;
    // more stays true for each tag handed out and turns false only when NextTag returns null.
    while (XMLTag* t = p.NextTag(more)) {
        EXPECT_TRUE(more);
        tags.push_back(Describe(t));
    }
    EXPECT_FALSE(more);
    return tags;
}

// A failed parse is logged with its message and position and returns an empty list, so the
// caller's comparison also fails.
std::vector<std::string> ParseBytes(const std::string& bytes) {
    XMLParser p;
    XMLMemoryStream in(bytes.data(), bytes.size());
    try {
        p.LoadFromStream(&in);
        return Drain(p);
    } catch (const XMLException&) {
        ADD_FAILURE() << p.GetErrorMessage() << " at " << p.GetLine() << ":" << p.GetColumn();
    }
    return {};
}

// Splits on LF only. getline drops each LF, and a final LF adds no empty last line.
StringList Lines(const std::string& text) {
    StringList lines;
    std::string line;
    std::istringstream in(text);
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

// Code 0 with empty text and position 0:0 means the load and the full read both succeeded.
struct Failure {
    int code = 0;
    std::string text;
    int64_t line = 0;
    int64_t column = 0;
};

// Loads and reads to the end; the failure, or code 0.
Failure FailureOf(const std::function<void(XMLParser&)>& load) {
    // The loop reads to the end because many errors, such as a mismatched end tag, surface only
    // while tags are read, not during the load.
    XMLParser p;
    try {
        load(p);
        bool more = true;
        while (p.NextTag(more)) {
        }
        return {};
    } catch (const XMLException& e) {
        // The exception carries no message; the code, text and position are read from the parser.
        EXPECT_STREQ("", e.what());
        return {p.GetErrorCode(), p.GetErrorMessage(), p.GetLine(), p.GetColumn()};
    }
}

Failure StreamFailure(const std::string& bytes) {
    XMLMemoryStream in(bytes.data(), bytes.size());
    // The lambda captures the stream by reference, which holds because FailureOf runs it before
    // this frame returns.
    return FailureOf([&](XMLParser& p) { p.LoadFromStream(&in); });
}

Failure StringsFailure(const std::string& text) {
    StringList lines = Lines(text);
    return FailureOf([&](XMLParser& p) { p.LoadFromStrings(&lines); });
}

// Writes a byte-order mark, then widens each byte to one 16-bit unit. For example, "<a/>"
// little-endian becomes FF FE 3C 00 61 00 2F 00 3E 00.
std::string Ucs2(const std::string& ascii, bool little) {
    std::string out = little ? "\xFF\xFE" : "\xFE\xFF";
    for (char c : ascii) {
        if (little)
            out += c, out += '\0';
        else
            out += '\0', out += c;
    }
    return out;
}

// A read error throws XMLStreamError, which the parser reports as code 4. Any other exception
// surfaces as code 3.
class ThrowingStream : public XMLInputStream {
public:
    explicit ThrowingStream(bool readError) : m_readError(readError) {}
    size_t Read(void*, size_t) override {
        if (m_readError) throw XMLStreamError("disk gone");
        throw std::runtime_error("something else");
    }

private:
    bool m_readError;
};

// ---------------------------------------------------------------- errors

struct ErrorRow {
    int code;
    const char* input;
    int64_t line;
    // The 1-based position of the offending character within its line. In "<a b=\"<\"/>" the '<'
    // inside the value is character 7, which matches code 28's row.
    int64_t column;
};

// Every code a document can raise, with the smallest input that raises it.
// Rows 8, 9, 24, 48, 54 and 57 are in the table but no check raises them; 58
// answers only an unexpected internal exception; 70 and 71 belonged to an
// in-band stack and end mark the reader does not have.
const ErrorRow kErrorRows[] = {
    {6, "", 1, 0},
    {6, "<a>\n", 2, 0},
    {10, "<?xml version=\"2.0\"?><a/>", 1, 19},
    {11, "<?xml version=\"1.0\" encoding=\"UTF-16\"?><a/>", 0, 0},
    {12, "<?xml version=\"1.0\" foo=\"x\"?><a/>", 1, 27},
    {13, "<?xml encoding=\"UTF-8\"?><a/>", 1, 22},
    {14, "<?xml version=\"1.0\" version=\"1.0\"?><a/>", 1, 33},
    {15, "<?xml version=\"1.0\" encoding=\"UTF-8\" encoding=\"UTF-8\"?><a/>", 1, 53},
    {16, "<?xml version=\"1.0\" standalone=\"yes\" standalone=\"no\"?><a/>", 1, 52},
    {17, "<?xml version=\"1.0\" standalone=\"maybe\"?><a/>", 1, 38},
    {18, "<a>\x01</a>", 1, 4},
    {19, "x", 1, 1},
    {20, "< a/>", 1, 2},
    {21, "<a/><b/>", 1, 8},
    {22, "<!DOCTYPE a [<!ELEMENT a (#PCDATA|1)*>]><a/>", 1, 35},
    {23, "<!DOCTYPE a SYSTEM\"x\"><a/>", 1, 19},
    {25, "<a 1=\"x\"/>", 1, 4},
    {26, "<a b  =\"x\"/>", 1, 6},
    {27, "<a b=  \"x\"/>", 1, 7},
    {28, "<a b=\"<\"/>", 1, 7},
    {29, "<a>& </a>", 1, 5},
    {30, "<a>&b </a>", 1, 6},
    {31, "<?xml version=\"1.0\"><a/>", 1, 20},
    {32, "<a/ >", 1, 4},
    {33, "<!FOO>", 1, 6},
    {34, "<!DOCTYPE a FOO \"x\"><a/>", 1, 16},
    {35, "<!DOCTYPE a SYSTEM x><a/>", 1, 20},
    {36, "<!DOCTYPE a PUBLIC x><a/>", 1, 20},
    {37, "<!DOCTYPE a PUBLIC \"a\tb\" \"c\"><a/>", 1, 22},
    {38, "<!DOCTYPE a SYSTEM \"x\" x><a/>", 1, 24},
    {39, "<!DOCTYPE a [<!ELEMENT a FOO>]><a/>", 1, 29},
    {40, "<!DOCTYPE a [<!ELEMENT a (a|b,c)>]><a/>", 1, 30},
    {41, "<!DOCTYPE a [<!ELEMENT a (a,(b|c))>]><a/>", 1, 31},
    {42, "<!DOCTYPE a [<!ELEMENT a (#FOO)>]><a/>", 1, 31},
    {43, "<!DOCTYPE a [<!ELEMENT a (#PCDATA|a)>]><a/>", 1, 37},
    {44, "<!DOCTYPE a [<!ATTLIST a b FOO #IMPLIED>]><a/>", 1, 31},
    {45, "<!DOCTYPE a [<!ATTLIST a b CDATA x>]><a/>", 1, 34},
    {46, "<!DOCTYPE a [<!ATTLIST a b (x,y) #IMPLIED>]><a/>", 1, 30},
    {47, "<!DOCTYPE a [<!ATTLIST a b NOTATION x>]><a/>", 1, 37},
    {49, "<!DOCTYPE a [% ]><a/>", 1, 15},
    {50, "<!DOCTYPE a [%b ]><a/>", 1, 16},
    {51, "<!DOCTYPE a [<!ENTITY b SYSTEM \"x\" FOO>]><a/>", 1, 39},
    {52, "<a b=\"1\"c=\"2\"/>", 1, 9},
    {53, "<a><?xml version=\"1.0\"?></a>", 1, 24},
    {55, "<a></b>", 1, 7},
    {56, "<!DOCTYPE a [<!ENTITY e \"<b>\">]><a>&e;</b></a>", 1, 42},
    {59, "<?1?><a/>", 1, 3},
    {60, "<!DOCTYPE a [<!ENTITY e \"x&e;\">]><a>&e;</a>", 1, 39},
    {60, "<!DOCTYPE a [<!ENTITY e \"&e;\">]><a>&e;</a>", 1, 38},     // names only itself
    {60, "<!DOCTYPE a [<!ENTITY e \"&e;\">]><a b=\"&e;\"/>", 1, 41}, // in an attribute
    {61, "<a>&b;</a>", 1, 6},
    {62, "<!DOCTYPE a [%b;]><a/>", 1, 16},
    {63, "<a>]]></a>", 1, 6},
    {64, "<?pi", 2, 0},
    {65, "<!-- x", 2, 0},
    {66, "<a><![CDATA[x", 2, 0},
    {67, "<!DOCTYPE a [", 2, 0},
    {68, "<!-- a -- b -->", 1, 10},
    {69, "<a b=\"1\" B=\"2\"/>", 1, 15},
};

// Each row must match in four ways: the code, the text ErrorText gives for that code, the line and
// the column.
TEST(XMLParserErrors, EachRaisableCodeWithItsTextAndPosition) {
    for (const ErrorRow& row : kErrorRows) {
        SCOPED_TRACE(row.input);
        Failure f = StreamFailure(row.input);
        EXPECT_EQ(row.code, f.code);
        EXPECT_EQ(XMLParser::ErrorText(row.code), f.text);
        EXPECT_EQ(row.line, f.line);
        EXPECT_EQ(row.column, f.column);
    }
}

TEST(XMLParserErrors, SourceAndEnvironmentFailures) {
    XMLParser idle;
    bool more = false;
    EXPECT_THROW(idle.NextTag(more), XMLException);
    EXPECT_EQ(2, idle.GetErrorCode());
    EXPECT_EQ("No valid input found", idle.GetErrorMessage());

    Failure f = FailureOf([](XMLParser& p) { p.LoadFromStream(nullptr); });
    EXPECT_EQ(3, f.code);
    EXPECT_EQ("XML Stream is NULL", f.text);

    ThrowingStream broken(true), odd(false);
    f = FailureOf([&](XMLParser& p) { p.LoadFromStream(&broken); });
    EXPECT_EQ(4, f.code);
    EXPECT_EQ("Read Error reading from XML Stream", f.text);
    f = FailureOf([&](XMLParser& p) { p.LoadFromStream(&odd); });
    EXPECT_EQ(3, f.code);

    f = StreamFailure(Ucs2("<a/>", true) + "x");
    EXPECT_EQ(5, f.code);
    EXPECT_EQ("Uneven number of bytes read from stream (UCS-2)", f.text);
    EXPECT_EQ(1, f.line);
    EXPECT_EQ(2, StreamFailure(Ucs2("<a>\n</a>", true) + "x").line);

    f = FailureOf([](XMLParser& p) { p.LoadFromStrings(nullptr); });
    EXPECT_EQ(7, f.code);
    EXPECT_EQ("String List is NULL", f.text);
    EXPECT_EQ(0, f.line);

    StringList none;
    f = FailureOf([&](XMLParser& p) { p.LoadFromStrings(&none); });
    EXPECT_EQ(6, f.code);
}

TEST(XMLParserErrors, FullAttributeListIsRefusedNotTruncated) {
    std::string doc = "<a";
    // The <= bound builds kMaxCapacity + 1 attributes, one more than the list can hold.
    for (int i = 0; i <= UniStringList::kMaxCapacity; ++i)
        doc += " a" + std::to_string(i) + "=\"\"";
    doc += "/>";
    Failure f = StreamFailure(doc);
    EXPECT_EQ(1, f.code);
    EXPECT_EQ("XML Parser is out of memory", f.text);
}

TEST(XMLParserErrors, FailureStandsUntilTheNextLoad) {
    XMLParser p;
    std::string bad = "<a></b>", good = "<a/>";
    XMLMemoryStream in(bad.data(), bad.size());
    p.LoadFromStream(&in);
    bool more = true;
    // The start tag is still handed out; the mismatch is found only when </b> is read.
    EXPECT_NE(nullptr, p.NextTag(more));
    EXPECT_THROW(p.NextTag(more), XMLException);
    EXPECT_THROW(p.NextTag(more), XMLException);
    EXPECT_EQ(55, p.GetErrorCode());
    XMLMemoryStream again(good.data(), good.size());
    p.LoadFromStream(&again);
    // A new load clears the stored failure, and the next Drain parses normally.
    EXPECT_EQ(0, p.GetErrorCode());
    EXPECT_EQ("", p.GetErrorMessage());
    EXPECT_EQ((std::vector<std::string>{"7 a", "8 a"}), Drain(p));
}

// ---------------------------------------------------------------- tree

TEST(XMLParserTree, EmptyElementComesAsStartAndEndTag) {
    // A self-closing element comes back as a start tag whose RawText drops the slash, followed by
    // a generated end tag. Both are siblings under the document root, and the start tag has no
    // children.
    XMLParser p;
    std::string doc = "<a x='1'/>";
    XMLMemoryStream in(doc.data(), doc.size());
    p.LoadFromStream(&in);
    bool more = false;
    XMLTag* start = p.NextTag(more);
    ASSERT_TRUE(start && more);
    EXPECT_EQ(kXMLTagStart, start->Type);
    EXPECT_EQ("<a x='1'>", Utf8(start->RawText));
    XMLTag* end = p.NextTag(more);
    ASSERT_TRUE(end);
    EXPECT_EQ(kXMLTagEnd, end->Type);
    EXPECT_EQ("</a>", Utf8(end->RawText));
    EXPECT_EQ(nullptr, p.NextTag(more));
    EXPECT_FALSE(more);
    EXPECT_EQ(nullptr, p.NextTag(more)); // and stays at the end

    XMLTag* root = p.GetRoot();
    EXPECT_EQ(kXMLTagDocument, root->Type);
    EXPECT_EQ(1, root->HasChildren);
    EXPECT_EQ(start, root->GetFirstChild());
    EXPECT_EQ(end, start->GetNextSibling());
    EXPECT_EQ(root, end->GetParent());
    EXPECT_EQ(nullptr, start->GetFirstChild());
}

TEST(XMLParserTree, FreeingASubtreeStillLinkedThenReloadingIsSafe) {
    // A caller may free part of the tree it was handed; the next load, a failed
    // load and the parser's end must not free that part again.
    XMLParser p;
    const std::string doc = "<r><a x='1'><b>t</b></a><c/></r>";
    XMLMemoryStream in(doc.data(), doc.size());
    p.LoadFromStream(&in);
    Drain(p);
    // There is no declaration, so the root's first child is the <r> start tag and its first child
    // is the <a> start tag.
    XMLTag* a = p.GetRoot()->GetFirstChild()->GetFirstChild();
    ASSERT_TRUE(a);
    ASSERT_EQ("a", Utf8(a->Name));
    p.FreeTree(a);

    XMLMemoryStream again(doc.data(), doc.size());
    p.LoadFromStream(&again);
    // The document yields r, a, b, /b, /a, c, /c and /r, which is 8 tags.
    EXPECT_EQ(8u, Drain(p).size());
    const std::string broken = "<r><a>";
    XMLMemoryStream bad(broken.data(), broken.size());
    // A load that fails with open elements must also leave the freed part alone.
    EXPECT_THROW(
        {
            p.LoadFromStream(&bad);
            bool more = true;
            while (p.NextTag(more)) {
            }
        },
        XMLException);
}

TEST(XMLParserTree, ChildrenSiblingsAndTopLevelItems) {
    XMLParser p;
    std::string doc = "<?xml version=\"1.0\"?>\n<!-- c -->\n<a>t<b/>u</a>\n<?pi x?>\n";
    XMLMemoryStream in(doc.data(), doc.size());
    p.LoadFromStream(&in);
    XMLTag* decl = p.GetRoot()->GetFirstChild();
    ASSERT_TRUE(decl);
    EXPECT_EQ(kXMLTagDeclaration, decl->Type);
    EXPECT_EQ("<?xml version=\"1.0\"?>", Utf8(decl->RawText));
    // Text belongs to the tag that follows it, and a line end between tags shows up as one space.
    // So "2  | |" is the comment, with type 2, an empty name and the LF before it.
    EXPECT_EQ((std::vector<std::string>{"5 xml", "2  | |", "7 a | |", "7 b |t|", "8 b", "8 a |u|",
                                        "3 pi | |"}),
              Drain(p));
    XMLTag* comment = decl->GetNextSibling();
    EXPECT_EQ("<!-- c -->", Utf8(comment->RawText));
    EXPECT_EQ(" ", Utf8(comment->Text)); // the line end before it
    XMLTag* a = comment->GetNextSibling();
    // A start tag's children are the tags nested inside it. The element's own end tag is not among
    // them: it follows as the next sibling in the parent.
    XMLTag* b = a->GetFirstChild();
    EXPECT_EQ("b", Utf8(b->Name));
    XMLTag* bEnd = b->GetNextSibling();
    EXPECT_EQ(kXMLTagEnd, bEnd->Type);
    EXPECT_EQ(nullptr, bEnd->GetNextSibling());
    XMLTag* aEnd = a->GetNextSibling();
    EXPECT_EQ("a", Utf8(aEnd->Name));
    EXPECT_EQ(p.GetRoot(), aEnd->GetParent());
    EXPECT_EQ(kXMLTagPI, aEnd->GetNextSibling()->Type);
    EXPECT_EQ("<?pi x?>", Utf8(aEnd->GetNextSibling()->RawText));
}

TEST(XMLParserTree, DeclarationsInsideTheRootAreLinked) {
    // Declarations inside the root element are linked as tags of types 10 and 12, and &e; expands
    // into c's text.
    EXPECT_EQ((std::vector<std::string>{"7 a", "10 b", "12 e", "7 c", "8 c |x|", "8 a"}),
              ParseBytes("<a><!ELEMENT b ANY><!ENTITY e \"x\"><c>&e;</c></a>"));
}

// A stream that hands out one byte per read.
class TrickleStream : public XMLInputStream {
public:
    explicit TrickleStream(std::string bytes) : m_bytes(std::move(bytes)) {}
    // Returns at most one byte per call and 0 at the end or for a zero count, so every character
    // and line end crosses a read boundary.
    size_t Read(void* buffer, size_t count) override {
        if (m_pos >= m_bytes.size() || count == 0) return 0;
        *static_cast<char*>(buffer) = m_bytes[m_pos++];
        return 1;
    }

private:
    std::string m_bytes;
    size_t m_pos = 0;
};

TEST(XMLParserInput, ShortReadsGiveTheSameDocument) {
    const std::string doc =
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n<a b='\xE9'>t\r\n</a>";
    TrickleStream in(doc);
    XMLParser p;
    p.LoadFromStream(&in);
    EXPECT_EQ(ParseBytes(doc), Drain(p));
}

TEST(XMLParserTree, DeepTreeIsFreedWithoutRecursion) {
    // 300000 nested elements give 600000 tags. The parser sits in a unique_ptr so that the tree is
    // freed at the reset below.
    const int depth = 300000;
    std::string doc;
    for (int i = 0; i < depth; ++i)
        doc += "<a>";
    for (int i = 0; i < depth; ++i)
        doc += "</a>";
    auto p = std::make_unique<XMLParser>();
    XMLMemoryStream in(doc.data(), doc.size());
    p->LoadFromStream(&in);
    bool more = true;
    int count = 0;
    while (p->NextTag(more))
        ++count;
    EXPECT_EQ(2 * depth, count);
    p.reset(); // would overflow the stack if freeing recursed
    SUCCEED();
}

// ---------------------------------------------------------------- encodings

TEST(XMLParserInput, SameDocumentInEveryEncodingGivesTheSameTags) {
    const std::string body = "<r a=\"x\">\r\n  <b>t &amp; u</b>\n<c/></r>\n";
    // Every form below must give these tags: plain UTF-8, UTF-8 with a mark, UCS-2 little- and
    // big-endian, and declared ISO-8859-1. The byte-order mark adds no tag, but the declaration
    // adds "5 xml".
    const std::vector<std::string> expected = ParseBytes(body);
    // "\r\n  " before <b> becomes three spaces, because CR LF counts as one line end and turns
    // into a single space. "&amp;" is decoded in b's text.
    ASSERT_EQ((std::vector<std::string>{"7 r [a=x]", "7 b |   |", "8 b |t & u|", "7 c | |", "8 c",
                                        "8 r"}),
              expected);
    EXPECT_EQ(expected, ParseBytes("\xEF\xBB\xBF" + body));
    EXPECT_EQ(expected, ParseBytes(Ucs2(body, true)));
    EXPECT_EQ(expected, ParseBytes(Ucs2(body, false)));
    std::vector<std::string> latin =
        ParseBytes("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + body);
    ASSERT_FALSE(latin.empty());
    EXPECT_EQ("5 xml", latin.front());
    latin.erase(latin.begin());
    EXPECT_EQ(expected, latin);
}

TEST(XMLParserInput, DeclaredEncodingDecodesTheBytes) {
    // With the ISO-8859-1 declaration, each byte becomes one character. Without a declaration, the
    // same kind of bytes are read as UTF-8.
    EXPECT_EQ((std::vector<std::string>{"5 xml", "7 a | |", "8 a |\xC3\xA9\xE2\x82\xAC|"}),
              ParseBytes("<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n<a>\xE9\x80</a>"));
    EXPECT_EQ((std::vector<std::string>{"7 a", "8 a |\xC3\xA9|"}), ParseBytes("<a>\xC3\xA9</a>"));
}

TEST(XMLParserInput, ByteOrderMarkFixesTheEncodingFamily) {
    // A 16-bit mark with an 8-bit name, and the other way round.
    EXPECT_EQ(11, StreamFailure(Ucs2("<?xml version=\"1.0\" encoding=\"UTF-8\"?><a/>", true)).code);
    EXPECT_EQ(11, StreamFailure("\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UCS-2\"?><a/>").code);
    // An 8-bit name under the UTF-8 mark: the mark's encoding stands.
    EXPECT_EQ(
        (std::vector<std::string>{"5 xml", "7 a", "8 a |\xC3\xA9|"}),
        ParseBytes("\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xC3\xA9</a>"));
    // A big-endian UCS-2 document that declares UCS-2 loads cleanly.
    EXPECT_EQ(0, StreamFailure(Ucs2("<?xml version=\"1.0\" encoding=\"UCS-2\"?><a/>", false)).code);
}

TEST(XMLParserInput, InvalidBytesAreReportedWhereTheyStand) {
    const ErrorRow rows[] = {
        {18, "<a>\n x\xC3(</a>", 2, 3},        // lead byte without continuation
        {18, "<a>\xF0\x9F\x98\x80</a>", 1, 4}, // four-byte sequence
        {18, "<a>x\xC0\x80</a>", 1, 5},        // overlong
        {18, "<a>\xED\xA0\x80</a>", 1, 4},     // surrogate unit
        {18, "<a b='\xEF\xBF\xBF'/>", 1, 7},   // U+FFFF cannot end anything
    };
    for (const ErrorRow& row : rows) {
        SCOPED_TRACE(row.input);
        Failure f = StreamFailure(row.input);
        EXPECT_EQ(row.code, f.code);
        EXPECT_EQ(row.line, f.line);
        EXPECT_EQ(row.column, f.column);
    }
    // U+FFFF after an entity's text is refused, not taken for the text's end.
    Failure mark = StreamFailure("<!DOCTYPE a [<!ENTITY e \"<b>\">]><a>&e;\xEF\xBF\xBF</b></a>");
    EXPECT_EQ(18, mark.code);
    EXPECT_EQ(39, mark.column);
    // The NUL byte is the fifth character after "<a>x" and is refused like any other non-XML
    // character.
    Failure nul = StreamFailure(std::string("<a>x\0y</a>", 10));
    EXPECT_EQ(18, nul.code);
    EXPECT_EQ(5, nul.column);
    Failure ucs =
        StreamFailure(Ucs2("<a>x", true) + std::string("\0\0", 2) + Ucs2("</a>", true).substr(2));
    EXPECT_EQ(18, ucs.code);
    EXPECT_EQ(5, ucs.column);
}

TEST(XMLParserInput, LineEndsAndPositions) {
    // CR, LF and CR LF end one line each; LF CR is two.
    EXPECT_EQ(3, StreamFailure("<a>\r\n\r</b>").line);
    EXPECT_EQ(3, StreamFailure("<a>\n\r</b>").line);
    EXPECT_EQ(2, StreamFailure("<a>\r</b>").line);
    // Code 55 is reported at the '>' of "</b>": two spaces plus four characters gives column 6.
    Failure f = StreamFailure("<a>\r\n  </b>");
    EXPECT_EQ(55, f.code);
    EXPECT_EQ(2, f.line);
    EXPECT_EQ(6, f.column);
    // Lines from a string list count the same way.
    f = StringsFailure("<a>\n  </b>");
    EXPECT_EQ(2, f.line);
    EXPECT_EQ(6, f.column);
}

TEST(XMLParserInput, LongLinesAcrossReadBoundaries) {
    std::string value;
    for (int i = 0; i < 100000; ++i)
        value += "\xC3\xA9"; // 200 KB of two-byte characters
    std::string doc = "<a v=\"" + value + "\">" + value + "</a>";
    XMLParser p;
    XMLMemoryStream in(doc.data(), doc.size());
    p.LoadFromStream(&in);
    bool more = true;
    XMLTag* a = p.NextTag(more);
    ASSERT_TRUE(a);
    // The item reads "v=" followed by the value, so its length minus 2 gives one unit per two-byte
    // character.
    EXPECT_EQ(100000, a->Attributes->Get(0).Length() - 2);
    EXPECT_EQ(value, a->Attributes->GetValueAsString("v", kCharsetUTF8));
    XMLTag* end = p.NextTag(more);
    EXPECT_EQ(value, Utf8(end->Text));
    EXPECT_EQ(nullptr, p.NextTag(more));
}

TEST(XMLParserInput, StreamIsReadFromItsPosition) {
    // The mark is written by hand after the junk, so substr(2) drops the one Ucs2 adds. After
    // seekg(4) the stream starts at that mark.
    std::istringstream in("junk\xFF\xFE" + Ucs2("<a/>", true).substr(2));
    in.seekg(4);
    XMLStdStream stream(in);
    XMLParser p;
    p.LoadFromStream(&stream);
    EXPECT_EQ((std::vector<std::string>{"7 a", "8 a"}), Drain(p));
}

TEST(XMLParserInput, StringLinesAreHostTextAndComeBackUnchanged) {
    std::string all;
    // Bytes 0x20 to 0xFF, except the three that would end or break a double-quoted attribute
    // value.
    for (int b = 0x20; b < 0x100; ++b)
        if (b != '"' && b != '&' && b != '<') all += static_cast<char>(b);
    StringList lines = {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>", "<a v=\"" + all + "\">",
                        "\xC3\xA9</a>"};
    XMLParser p;
    p.LoadFromStrings(&lines);
    bool more = true;
    XMLTag* a = p.NextTag(more);
    ASSERT_TRUE(a);
    // The items are taken as host text: every byte comes back unchanged under ISO-8859-1.
    EXPECT_EQ(all, a->Attributes->GetValueAsString("v", kCharsetISO8859_1));
    XMLTag* end = p.NextTag(more);
    auto bytes = end->Text.ToBytes(kCharsetISO8859_1); // the declaration was not applied
    // The leading space is the line break between the second and third items.
    EXPECT_STREQ(" \xC3\xA9", bytes.get());
    EXPECT_EQ(nullptr, p.NextTag(more));

    // A declaration naming a 16-bit encoding is still refused for string lists.
    EXPECT_EQ(11, StringsFailure("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<a/>").code);
}

// ---------------------------------------------------------------- markup

TEST(XMLParserMarkup, TextAndAttributesAreDecoded) {
    // References are decoded once only: &amp;lt; becomes "&lt;", &#38;amp; becomes "&amp;", and
    // &#60; and &#x41; become characters.
    EXPECT_EQ((std::vector<std::string>{"7 a [v=<&\"'>] [w=&lt;]", "8 a |x & y < < &amp; A|"}),
              ParseBytes("<a v=\"&lt;&amp;&quot;&apos;&gt;\" w='&amp;lt;'>"
                         "x &amp; y &lt; &#60; &#38;amp; &#x41;</a>"));
    // RawText keeps what was written.
    XMLParser p;
    std::string doc = "<a v=\"&lt;\"/>";
    XMLMemoryStream in(doc.data(), doc.size());
    p.LoadFromStream(&in);
    bool more;
    EXPECT_EQ("<a v=\"&lt;\">", Utf8(p.NextTag(more)->RawText));
}

TEST(XMLParserMarkup, BlanksAroundEqualsAndDuplicateNames) {
    // One blank on each side of '=' is accepted. Two before it give 26 and two after it give 27,
    // and names differing only in case give 69.
    EXPECT_EQ(0, StreamFailure("<a b = \"x\" c\t=\t'y'/>").code);
    EXPECT_EQ(26, StreamFailure("<a b  = \"x\"/>").code);
    EXPECT_EQ(27, StreamFailure("<a b =  \"x\"/>").code);
    EXPECT_EQ(69, StreamFailure("<a Name=\"1\" nAME=\"2\"/>").code);
    std::string twenty = "<a";
    for (int i = 0; i < 20; ++i)
        twenty += " a" + std::to_string(i) + "='" + std::to_string(i) + "'";
    std::vector<std::string> tags = ParseBytes(twenty + "/>");
    ASSERT_EQ(2u, tags.size());
    // All twenty attributes are kept, up to the last one, a19.
    EXPECT_NE(std::string::npos, tags[0].find("[a19=19]"));
}

TEST(XMLParserMarkup, CommentsPIsAndCData) {
    XMLParser p;
    std::string doc = "<a><![CDATA[x<\n]]y]]></a>\n<?xml-stylesheet t?><?XML u?><!---->";
    XMLMemoryStream in(doc.data(), doc.size());
    p.LoadFromStream(&in);
    bool more;
    // This call returns <a>. The next call returns the CDATA section, and the unassigned call
    // after it returns </a>.
    p.NextTag(more);
    XMLTag* cdata = p.NextTag(more);
    EXPECT_EQ(kXMLTagCData, cdata->Type);
    EXPECT_EQ(u"<![CDATA[x< \r]]y]]>", std::u16string(cdata->RawText.Data()));
    p.NextTag(more);
    // PI names starting with xml or XML are accepted after the root element.
    EXPECT_EQ(kXMLTagPI, p.NextTag(more)->Type);
    EXPECT_EQ(kXMLTagPI, p.NextTag(more)->Type);
    EXPECT_EQ("<!---->", Utf8(p.NextTag(more)->RawText));
    EXPECT_EQ(nullptr, p.NextTag(more));
}

// ---------------------------------------------------------------- DTD, entities

TEST(XMLParserEntities, DeclaredEntitiesExpand) {
    const std::string dtd =
        "<!DOCTYPE a [\n"
        "  <!ENTITY e \"one\"> <!ENTITY E \"two\">\n" // first binds, any case
        "  <!ENTITY % p \"two\"> <!ENTITY % P \"three\">\n"
        "  <!ENTITY % decl '<!ENTITY q \"%p;\">'> %decl;\n" // declares q = "two"
        "  <!ENTITY el \"<b>in</b>\">\n"
        "  <!ENTITY ref \"&e;&#38;#38;\">\n" // &e; stays verbatim until use
        "  <!ENTITY lt \"LT\">\n"
        "  <!ELEMENT a (#PCDATA|b)*> <!ATTLIST a x CDATA #IMPLIED y (p|q) 'p'>\n"
        "  <!NOTATION n PUBLIC \"-//n\">\n"
        "]>\n";
    // &e; and &E; both give "one" because the first declaration binds. &q; gives "two", and &el;
    // inserts a b element. The declared lt overrides the built-in one, giving "LT".
    EXPECT_EQ((std::vector<std::string>{"6 a", "7 a | |", "7 b |one one two|", "8 b |in|",
                                        "8 a |one& LT|"}),
              ParseBytes(dtd + "<a>&e; &E; &q;&el;&ref; &lt;</a>"));
    // An external entity is refused at use with the same code as an undeclared name.
    EXPECT_EQ(61, StreamFailure("<!DOCTYPE a [<!ENTITY s SYSTEM \"x\">]><a>&s;</a>").code);
    // Without a declaration, the built-in names match only in their own case.
    EXPECT_EQ(61, StreamFailure("<a>&LT;</a>").code);
}

TEST(XMLParserEntities, ElementContentModels) {
    const std::pair<const char*, int> models[] = {
        {"(a,(b|c))", 41},
        {"((a|b),c)", 0},
        {"(#PCDATA|a)*", 0},
        {"(#PCDATA|a)", 43},
        {"(#PCDATA)", 0},
        {"(#PCDATA)*", 32},
        {"( a? | b* | (c,d)+ )", 42},
        {"(a?|b*|(c,d)+)*", 40},
        {"((c,d)+|a?)*", 0},
        {"EMPTY", 0},
        {"ANY", 0},
    };
    for (const auto& [model, code] : models) {
        SCOPED_TRACE(model);
        // Each model is tried as the only declaration in a one-element document; 0 means it is
        // accepted.
        EXPECT_EQ(code,
                  StreamFailure(std::string("<!DOCTYPE a [<!ELEMENT a ") + model + ">]><a/>").code);
    }
}

TEST(XMLParserEntities, CharacterReferencesOutsideXmlCharactersAreRefused) {
    for (const char* ref : {"&#0;", "&#;", "&#xFFFE;", "&#xFFFF;", "&#xD800;", "&#x1003C;",
                            "&#99999999999999999999;", "&#1;"}) {
        SCOPED_TRACE(ref);
        // The refused references are caught in content and also inside an entity value at
        // declaration time, even though e is never used.
        EXPECT_EQ(18, StreamFailure(std::string("<a>") + ref + "</a>").code);
        EXPECT_EQ(
            18, StreamFailure(std::string("<!DOCTYPE a [<!ENTITY e \"") + ref + "\">]><a/>").code);
    }
    EXPECT_EQ(0, StreamFailure("<a>&#xFFFD;&#xE000;&#9;</a>").code);
}

TEST(XMLParserEntities, ExpansionIsBounded) {
    // Each level multiplies by ten: a billion units from a few hundred bytes.
    std::string laughs = "<!DOCTYPE a [<!ENTITY l0 \"lol\">";
    for (int i = 1; i <= 9; ++i) {
        laughs += "<!ENTITY l" + std::to_string(i) + " \"";
        for (int k = 0; k < 10; ++k)
            laughs += "&l" + std::to_string(i - 1) + ";";
        laughs += "\">";
    }
    laughs += "]><a>&l9;</a>";
    Failure f = StreamFailure(laughs);
    EXPECT_EQ(72, f.code);
    EXPECT_EQ("Entity expansion limit exceeded", f.text);
    // The reference's ';' is followed by the four characters "</a>" at the end of a one-line
    // document, so its column is the length minus 4.
    EXPECT_EQ(static_cast<int64_t>(laughs.size()) - 4, f.column); // at the reference's ";"

    // A chain deeper than the stack allows.
    std::string chain = "<!DOCTYPE a [<!ENTITY c0 \"x\">";
    for (int i = 1; i <= 70; ++i)
        chain += "<!ENTITY c" + std::to_string(i) + " \"&c" + std::to_string(i - 1) + ";\">";
    // A chain of 70 references is refused and a chain of 60 passes, so the depth limit lies
    // between 61 and 70.
    EXPECT_EQ(72, StreamFailure(chain + "]><a>&c70;</a>").code);
    EXPECT_EQ(0, StreamFailure(chain + "]><a>&c60;</a>").code);

    // Ten times the input is allowed: 300 KB of input expanding to 1.6 M units.
    std::string big = "<!DOCTYPE a [<!ENTITY w \"1234567812345678\">]><a>";
    // Each "&w;" is 3 bytes of input and expands to 16 units: 100000 of them give 1.6 million
    // units.
    for (int i = 0; i < 100000; ++i)
        big += "&w;";
    EXPECT_EQ(0, StreamFailure(big + "</a>").code);
}

TEST(XMLParserEntities, ParameterEntitiesOnlyBetweenDeclarations) {
    EXPECT_EQ(0, StreamFailure("<!DOCTYPE a [<!ENTITY % p \"<!ELEMENT a ANY>\">%p;]><a/>").code);
    // A value is expanded when declared, so only a character reference can
    // make one that names itself.
    EXPECT_EQ(60, StreamFailure("<!DOCTYPE a [<!ENTITY % p \"&#37;p;\">%p;]><a/>").code);
    EXPECT_EQ(62, StreamFailure("<!DOCTYPE a [<!ENTITY % p \"%p;\">]><a/>").code);
    // A general entity reference between declarations is refused as code 19.
    EXPECT_EQ(19, StreamFailure("<!DOCTYPE a [&e;]><a/>").code);
    // Inside the root element "%" is character data.
    EXPECT_EQ((std::vector<std::string>{"7 a", "8 a |50%;|"}), ParseBytes("<a>50%;</a>"));
}

} // namespace
