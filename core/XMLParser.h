#pragma once
// XMLParser: the system's XML 1.0 reader, a pull reader that links every item it
// hands out into a tag tree it owns, so a caller can walk the document again.
//
// Use: load a source (LoadFromStream or LoadFromStrings), call NextTag until it
// answers null with the more flag false, and catch XMLException around both;
// GetErrorMessage, GetLine and GetColumn then describe the failure. Tags and
// their strings belong to the parser and are invalid after the next load or
// the parser's destruction. Character data is not an item of its own: the text
// before an item is that item's Text, with the predefined references decoded.
//
// The reader keeps the internal entities of an internal subset and checks the
// syntax of every declaration; it applies none of them otherwise, and it never
// reads an external subset or entity.
//
// A parser is used by one thread at a time.
#include "core/StringList.h"
#include "core/UniString.h"
#include "core/UniStringList.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <istream>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

// Tag type codes.
inline constexpr int32_t kXMLTagNone = 0;     // under construction
inline constexpr int32_t kXMLTagDocument = 1; // the root of the tree; no markup
inline constexpr int32_t kXMLTagComment = 2;
inline constexpr int32_t kXMLTagPI = 3; // processing instruction
inline constexpr int32_t kXMLTagCData = 4;
inline constexpr int32_t kXMLTagDeclaration = 5; // <?xml ...?>
inline constexpr int32_t kXMLTagDocType = 6;
inline constexpr int32_t kXMLTagStart = 7;
inline constexpr int32_t kXMLTagEnd = 8;
inline constexpr int32_t kXMLTagEmpty = 9; // never handed out: split into 7 and 8
inline constexpr int32_t kXMLTagElementDecl = 10;
inline constexpr int32_t kXMLTagAttListDecl = 11;
inline constexpr int32_t kXMLTagEntityDecl = 12;
inline constexpr int32_t kXMLTagNotationDecl = 13;
inline constexpr int32_t kXMLTagSubsetEnd = 14; // the "]" of an internal subset; internal

class XMLTagList;

// One parsed item and one node of the tree. The parser frees tags (FreeTree);
// the destructor frees only the tag's own attribute list and strings.
class XMLTag {
public:
    XMLTag() = default;
    ~XMLTag();
    XMLTag(const XMLTag&) = delete;
    XMLTag& operator=(const XMLTag&) = delete;

    XMLTag* GetParent() const noexcept { return Parent; }
    XMLTag* GetNextSibling() const noexcept { return NextSibling; }
    XMLTag* GetFirstChild() const noexcept;

    XMLTag* Parent = nullptr;       // none for the document tag
    XMLTag* NextSibling = nullptr;  // a start tag's next sibling is its end tag
    XMLTagList* Children = nullptr; // absent until the first child is linked
    UniString RawText;              // the markup as the reader rebuilt it
    UniString Text;                 // character data before this item, decoded
    int32_t Type = kXMLTagNone;
    // Entity replacement texts open when a start or end tag's name ended; a
    // start tag and its end tag must agree.
    int32_t EntityDepth = 0;
    UniString Name;
    UniStringList* Attributes = nullptr; // name=value items in document order, values decoded
    uint8_t HasChildren = 0;
};

// The children of a tag: First, then NextSibling up to Last.
class XMLTagList {
public:
    XMLTag* First = nullptr;
    XMLTag* Last = nullptr;
};

// Raised by every reader failure. Its message is empty: the parser's own error
// text, line and column say what went wrong where.
class XMLException : public std::exception {
public:
    const char* what() const noexcept override { return ""; }
};

// A failure of the byte source underneath a stream (error 4).
class XMLStreamError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The byte source LoadFromStream reads from, from its current position on.
class XMLInputStream {
public:
    virtual ~XMLInputStream() = default;
    // Up to `count` bytes into `buffer`; answers how many, 0 only at the end.
    // A failing source throws XMLStreamError.
    virtual size_t Read(void* buffer, size_t count) = 0;
    // Bytes from the current position to the end, or -1 when unknown. Used
    // only to size the entity expansion budget.
    virtual int64_t Remaining() const { return -1; }
};

// Bytes in memory (not copied: they must outlive the reading).
class XMLMemoryStream : public XMLInputStream {
public:
    XMLMemoryStream(const void* data, size_t size) noexcept
        : m_data(static_cast<const unsigned char*>(data)), m_size(size) {}
    size_t Read(void* buffer, size_t count) override;
    int64_t Remaining() const override { return static_cast<int64_t>(m_size - m_pos); }

private:
    const unsigned char* m_data;
    size_t m_size;
    size_t m_pos = 0;
};

// A standard stream, read from its position at construction; a stream in the
// bad state after a read throws XMLStreamError.
class XMLStdStream : public XMLInputStream {
public:
    explicit XMLStdStream(std::istream& in);
    size_t Read(void* buffer, size_t count) override;
    int64_t Remaining() const override;

private:
    std::istream& m_in;
    int64_t m_end = -1; // the stream's size when it could be measured
};

class XMLParser {
public:
    // Error codes: the index of the row in the error table.
    enum Error : uint8_t {
        kNoError = 0,
        kOutOfMemory = 1,
        kNoInput = 2,
        kStreamNull = 3,
        kReadError = 4,
        kUnevenUCS2 = 5,
        kUnexpectedEnd = 6,
        kStringListNull = 7,
        kUniStringListNull = 8,
        kVersionMissing = 9,
        kVersionUnsupported = 10,
        kUnknownCharset = 11,
        kUnknownDeclAttribute = 12,
        kDeclOrder = 13,
        kDeclVersionTwice = 14,
        kDeclEncodingTwice = 15,
        kDeclStandaloneTwice = 16,
        kStandaloneInvalid = 17,
        kInvalidChar = 18,
        kCharDataNotValid = 19,
        kInvalidTagName = 20,
        kTagNotAllowed = 21,
        kInvalidName = 22,
        kExpectedWhitespace = 23,
        kInvalidPI = 24,
        kInvalidAttributeName = 25,
        kAttributeMissingEquals = 26,
        kAttributeMissingQuote = 27,
        kUnescapedLessThan = 28,
        kUnescapedAmpersand = 29,
        kUnterminatedReference = 30,
        kPIMissingQuestionMark = 31,
        kExpectedGreaterThan = 32,
        kUnknownKeyword = 33,
        kMalformedExternalId = 34,
        kSystemLiteralQuote = 35,
        kPubidLiteralQuote = 36,
        kPubidLiteralChar = 37,
        kMalformedDTD = 38,
        kMalformedElement = 39,
        kMalformedChoice = 40,
        kMalformedSequence = 41,
        kMalformedContentSpec = 42,
        kExpectedAsterisk = 43,
        kMalformedAttList = 44,
        kMalformedDefault = 45,
        kMalformedEnumeration = 46,
        kMalformedNotation = 47,
        kEntityValueQuote = 48,
        kUnescapedPercent = 49,
        kUnterminatedPEReference = 50,
        kMalformedGeneralEntity = 51,
        kExpectedGreaterOrSpace = 52,
        kMisplacedDeclaration = 53,
        kMissingRoot = 54,
        kCloseTagMismatch = 55,
        kCloseTagEntity = 56,
        kUnknownTagType = 57,
        kUnknownParsingError = 58,
        kInvalidPIName = 59,
        kRecursiveEntity = 60,
        kUndefinedEntity = 61,
        kUndefinedPE = 62,
        kCDataEndNotAllowed = 63,
        kUnterminatedPI = 64,
        kUnterminatedComment = 65,
        kUnterminatedCData = 66,
        kUnterminatedSubset = 67,
        kDoubleHyphenInComment = 68,
        kDuplicateAttribute = 69,
        kStackError = 70,
        kUnexpectedNAC = 71,
        kExpansionLimit = 72,
    };
    static constexpr int kErrorCount = 73;
    // The table's text for a code ("" outside the table).
    static const char* ErrorText(int code) noexcept;

    // Entity expansion budget of one load: the replacement units inserted in
    // all, at most the larger of this and ten times the input's size, and the
    // replacement texts open at once.
    static constexpr int64_t kMinExpansionUnits = int64_t{1} << 20;
    static constexpr size_t kMaxEntityDepth = 64;

    XMLParser();
    ~XMLParser();
    XMLParser(const XMLParser&) = delete;
    XMLParser& operator=(const XMLParser&) = delete;

    // Frees the previous tree, resets, finds the encoding (byte-order mark FE FF
    // or FF FE: UCS-2; EF BB BF: UTF-8; else the encoding named in a leading
    // XML declaration; else UTF-8) and reads the first item. A leading XML
    // declaration becomes the document tag's first child at once; any other
    // first item is the first that NextTag hands out. Null: error 3.
    void LoadFromStream(XMLInputStream* stream);
    // The same over lines of 8-bit host text, each read as ISO-8859-1 in its
    // Windows-1252 reading, so every byte comes back through ToBytes(2). A
    // declared encoding name is checked but not applied. Null: error 7 when the
    // first line is needed.
    void LoadFromStrings(const StringList* lines);

    // The next item, linked into the tree; null with `more` false at the clean
    // end (the root element closed and the input ended).
    XMLTag* NextTag(bool& more);

    XMLTag* GetRoot() const noexcept { return m_document; }
    std::string GetErrorMessage() const { return m_errorText; }
    int GetErrorCode() const noexcept { return m_errorCode; }
    // The position of the last character read (of the failure after an error).
    int64_t GetLine() const noexcept { return m_line; }
    int64_t GetColumn() const noexcept { return m_column; }

    // Frees what a tag and all tags below it hold, without recursion. Their
    // memory goes back to the parser's slabs, which are released by the next
    // load.
    void FreeTree(XMLTag* tag) noexcept;
    // Frees the whole tree and a tag still to be handed out.
    void FreeDocument() noexcept;

private:
    enum class Source { None, Stream, Strings };
    struct Frame {
        std::u16string Text; // the replacement text
        size_t Pos = 0;
        std::u16string Key; // the reference text, upper-cased
    };

    // Tags and child lists come from slabs the parser owns: a document's tags
    // are many and small, and they all go together at the next load.
    // Each arena hands out blocks of one size, so the blocks in use can be
    // visited slab by slab.
    class TagArena {
    public:
        TagArena(size_t blockSize, size_t keptSlabs) noexcept;
        void* Allocate();        // raises std::bad_alloc
        void Release() noexcept; // all of it; some slabs are kept for reuse
        template <class F> void ForEach(F&& visit) noexcept;

    private:
        static constexpr size_t kSlabSize = 64 * 1024;
        const size_t m_blockSize;
        const size_t m_keptSlabs;
        std::vector<std::unique_ptr<unsigned char[]>> m_slabs;
        size_t m_reuse = 0;        // slabs in use: the first m_reuse
        size_t m_used = kSlabSize; // bytes used in the last slab in use
    };
    // Every block of the tag arena holds a live tag until the load ends, so
    // the end can destroy them all in order: a tag given up early is only
    // emptied.
    struct TagDestroyer {
        void operator()(XMLTag* tag) const noexcept {
            tag->~XMLTag();
            new (tag) XMLTag;
        }
    };
    using TagPtr = std::unique_ptr<XMLTag, TagDestroyer>;

    TagPtr NewTag();
    XMLTagList* NewList();
    void Reset() noexcept;
    [[noreturn]] void Fail(int code);
    template <class F> void Guard(F&& body);
    void Begin();

    // Input.
    void DetectEncoding();
    bool SelectCharset(int32_t charset);
    void ApplyDeclaredEncoding(const std::u16string& name);
    size_t ReadSource(unsigned char* buffer, size_t count);
    bool Refill();
    bool EnsureBytes(size_t count);
    void NextLine();
    void DecodeSegment();
    void DecodeSegment8();
    void DecodeSegmentUCS2();
    int64_t ExpansionBudget() const noexcept;

    // Characters.
    char16_t Read();
    char16_t ReadSlow();
    char16_t Checked(char16_t c);
    char16_t Peek();
    void Take() noexcept { m_haveCurrent = false; }
    char16_t Next();
    void Unread() noexcept { m_haveCurrent = true; }
    void SkipBlanks();
    void RequireBlanks();
    void OptionalBlank();
    void ReadName(std::u16string& out, int badFirst);

    // Items.
    XMLTag* ReadItem();
    TagPtr ParseItem();
    void ReadContent(XMLTag& tag);
    void ParseStartTag(XMLTag& tag);
    void ParseEndTag(XMLTag& tag);
    void ParseProcessingInstruction(XMLTag& tag);
    void ParseDeclaration(XMLTag& tag);
    void ParseBang(XMLTag& tag);
    void ReadAttribute();
    void ReadAttributeValue(std::u16string& out);
    void ReadReference(std::u16string& out, bool keep);
    void ExpandReference(const std::u16string& ref, std::u16string& out);
    void ReadParameterReference();
    void PushEntity(std::u16string key, std::u16string text);

    // Declarations.
    void ParseDocType(XMLTag& tag);
    void ParseInternalSubset();
    void ParseElementDecl(XMLTag& tag);
    void ReadContentModel();
    void ParseAttListDecl(XMLTag& tag);
    void ReadEnumeration(int error, bool nameTokens);
    void ParseEntityDecl(XMLTag& tag);
    void ParseNotationDecl(XMLTag& tag);
    void ReadExternalId(bool notation);
    void ReadSystemLiteral();
    void ReadPubidLiteral();
    std::u16string ExpandCharacterReferences(const std::u16string& value);
    char16_t CharacterReferenceValue(const char16_t* digits, size_t count, bool hex);

    void Link(TagPtr tag, XMLTag*& out);
    void AppendChild(XMLTag* parent, XMLTag* tag);

    // Error state.
    uint8_t m_errorCode = 0;
    std::string m_errorText;
    int64_t m_line = 0;
    int64_t m_column = 0;

    // Tree.
    // Slabs up to 16 MB in all stay for the next load.
    TagArena m_arena{sizeof(XMLTag), 240};
    TagArena m_listArena{sizeof(XMLTagList), 16};
    XMLTag* m_document = nullptr;
    XMLTag* m_current = nullptr;
    XMLTag* m_pending = nullptr; // owned until handed out
    bool m_rootStarted = false;
    bool m_rootClosed = false;
    bool m_finished = false;
    bool m_inPI = false;
    bool m_inComment = false;
    bool m_inCData = false;
    bool m_inSubset = false;

    // Source.
    Source m_source = Source::None;
    XMLInputStream* m_stream = nullptr;
    const StringList* m_lines = nullptr;
    std::vector<unsigned char> m_bytes; // read-ahead of the stream
    size_t m_bytePos = 0;
    size_t m_byteLen = 0;
    bool m_streamEnd = false;
    int64_t m_bytesRead = 0;
    int64_t m_inputSize = -1;
    int32_t m_charset = 1;
    int32_t m_bomCharset = -1;     // the set a byte-order mark fixed, or -1
    int32_t m_pendingCharset = -1; // applied from the next line on
    bool m_littleEndian = false;
    char16_t m_byteMap[256] = {}; // table-driven sets, byte -> unit (0: none)
    int32_t m_byteMapCharset = -1;

    // The current line, decoded a segment at a time.
    std::vector<char16_t> m_segment;
    size_t m_segPos = 0;
    size_t m_segLen = 0;
    bool m_lineOpen = false;     // more of the current line to decode
    bool m_spacePending = false; // the blank that stands for the line end

    // Characters.
    char16_t m_currentChar = 0;
    bool m_haveCurrent = false;
    std::vector<Frame> m_frames; // open entity replacement texts, newest last
    int64_t m_expandedUnits = 0;

    // Entities: upper-cased name -> replacement text; the first declaration binds.
    std::unordered_map<std::u16string, std::u16string> m_generalEntities;
    std::unordered_map<std::u16string, std::u16string> m_parameterEntities;

    // Working texts, reused from item to item.
    std::u16string m_raw;
    std::u16string m_text;
    std::u16string m_name;
    std::u16string m_attrName;
    std::u16string m_attrValue;
    std::u16string m_item;
    char16_t m_attrQuote = u'"';
    std::vector<std::u16string> m_attrKeys;          // upper-cased names of the tag so far
    std::unordered_set<std::u16string> m_attrKeySet; // the same, once a tag has many
};
