// XMLParser's entry points: loading a source, handing out the next item, and
// Fail, through which every unit reports a failure, with the table of error
// texts. The reading itself is split by concern (see XMLParser_internal.h).
#include "core/UniConverter.h"
#include "core/XMLParser_internal.h"

#include <new>

namespace {

// The Error code is the index into this table, so its rows must stay in the order of the enum. Row
// 0 is the empty text of kNoError. The array is sized by kErrorCount, so more than 73 rows would
// not compile.
const char* const kErrorTexts[XMLParser::kErrorCount] = {
    "",
    "XML Parser is out of memory",
    "No valid input found",
    "XML Stream is NULL",
    "Read Error reading from XML Stream",
    "Uneven number of bytes read from stream (UCS-2)",
    "Unexpected end of XML Stream",
    "String List is NULL",
    "UniString List is NULL",
    "XML Version is missing",
    "XML Version is unsupported",
    "Unknown Character Set",
    "Unknown Attribute in XML Declaration",
    "Order of XML Decl Attributes should be version, encoding, standalone",
    "XML Declaration already declared version",
    "XML Declaration already declared encoding",
    "XML Declaration already declared standalone",
    "Standalone declaration is invalid",
    "Invalid character in XML Stream",
    "Character Data is not valid here",
    "Invalid Tag Name",
    "This Type of Tag is not allowed here",
    "Invalid Name",
    "Expected Whitespace, but found something else",
    "Invalid Processing Instruction",
    "Invalid Attribute Name",
    "Attribute Missing Equals/Value",
    "Attribute Value Missing Starting Quote",
    "Unexpected/Unescaped Less Than",
    "Unexpected/Unescaped Ampersand",
    "Unterminated Entity or Character Reference or Unexpected/Unescaped Ampersand",
    "Processing Instruction missing closing question mark",
    "Expected Greater Than/Tag Close, but found something else",
    "Invalid/Unknown Keyword",
    "Unknown/Malformed External ID",
    "System Literal Missing Starting Quote for Value",
    "Public ID Literal Missing Starting Quote for Value",
    "Invalid character in Public ID Literal",
    "Invalid/Malformed DTD",
    "Invalid/Malformed Element",
    "Invalid/Malformed Choice",
    "Invalid/Malformed Sequence",
    "Invalid/Malformed Content Spec",
    "Expected Asterisk, but found something else",
    "Invalid/Malformed Attribute List",
    "Invalid/Malformed Default Declaration for Attribute List",
    "Invalid/Malformed Enumeration in Attribute List",
    "Invalid/Malformed Notation in Attribute List",
    "Entity Value Missing Starting Quote",
    "Unexpected/Unescaped Percent Sign",
    "Unterminated Parameter-Entity Reference or Unexpected/Unescaped Percent Sign",
    "Invalid/Malformed General-Entity Declaration",
    "Expected > or WhiteSpace",
    "Duplicate or Misplaced XML Declaration",
    "Missing Root",
    "Close Tag does not match Start Tag",
    "Close Tag is not in the same Entity as the Start Tag",
    "Unknown Tag Type",
    "Unknown Parsing Error",
    "Invalid Processing Instruction Name",
    "Entity expansion is recursive",
    "Undefined Entity",
    "Undefined Parameter Entity",
    "CDATA Section End (']]>') is not allowed here",
    "Unterminated Processing Instruction",
    "Unterminated Comment",
    "Unterminated CDATA Section",
    "Unterminated Internal DTD Section",
    "Comments cannot contain '--'",
    "Attribute Name has already been used in this tag",
    "Parser had a stack error",
    "Parser found an unexpected NAC",
    "Entity expansion limit exceeded",
};

// Large enough for a leading XML declaration to be found in one piece.
constexpr size_t kByteBufferSize = 64 * 1024;

} // namespace

const char* XMLParser::ErrorText(int code) noexcept {
    // Any code outside 0..72 gets the empty text rather than reading past the table.
    return code >= 0 && code < kErrorCount ? kErrorTexts[code] : "";
}

XMLParser::XMLParser() {
    m_errorText.reserve(96); // every text of the table fits: setting one never allocates
    Reset();
}

XMLParser::~XMLParser() {
    // Frees the tree, plus a tag read but not yet handed out, before the arenas themselves go.
    FreeDocument();
}

// Reset only drops the tree pointers; it frees nothing. Callers therefore run FreeDocument first.
// The arenas, the byte buffer, the segment and the working texts are not touched, so their memory
// is reused by the next load.
void XMLParser::Reset() noexcept {
    m_errorCode = 0;
    m_errorText.clear();
    m_line = 0;
    m_column = 0;
    m_document = nullptr;
    m_current = nullptr;
    m_pending = nullptr; // freed with the document
    m_rootStarted = m_rootClosed = m_finished = false;
    m_inPI = m_inComment = m_inCData = m_inSubset = false;
    m_source = Source::None;
    m_stream = nullptr;
    m_lines = nullptr;
    m_bytePos = m_byteLen = 0;
    m_streamEnd = false;
    m_bytesRead = 0;
    // -1 marks an unknown size. ExpansionBudget then sizes the budget from the bytes read so far.
    m_inputSize = -1;
    m_charset = kCharsetUTF8;
    m_bomCharset = -1;
    m_pendingCharset = -1;
    m_littleEndian = false;
    m_segPos = m_segLen = 0;
    m_lineOpen = false;
    m_spacePending = false;
    m_haveCurrent = false;
    m_frames.clear();
    m_expandedUnits = 0;
    m_generalEntities.clear();
    m_parameterEntities.clear();
}

// Records the code and its text, then throws. GetLine and GetColumn keep the position of the last
// character read, which is where the failure is reported.
void XMLParser::Fail(int code) {
    m_errorCode = static_cast<uint8_t>(code);
    m_errorText = kErrorTexts[code];
    throw XMLException();
}

// Runs an entry point's body so that only XMLException leaves it, with the
// error set: a failed allocation is error 1, anything else unexpected 58.
template <class F> void XMLParser::Guard(F&& body) {
    // An XMLException passes through unchanged. Any other exception leaving the body is turned
    // into a parser error, so a caller only ever has to catch XMLException.
    try {
        body();
    } catch (const XMLException&) {
        throw;
    } catch (const std::bad_alloc&) {
        Fail(kOutOfMemory);
    } catch (...) {
        Fail(kUnknownParsingError);
    }
}

void XMLParser::LoadFromStream(XMLInputStream* stream) {
    Guard([&] {
        // Must come before Reset, which drops m_document and m_pending without freeing them.
        FreeDocument();
        Reset();
        if (!stream) Fail(kStreamNull);
        m_stream = stream;
        m_source = Source::Stream;
        // The 64 KiB read-ahead buffer survives Reset. Only the first load, or one after a size
        // change, allocates it.
        if (m_bytes.size() != kByteBufferSize) m_bytes.resize(kByteBufferSize);
        m_inputSize = stream->Remaining();
        // The encoding must be known before Begin reads the first item.
        DetectEncoding();
        Begin();
    });
}

void XMLParser::LoadFromStrings(const StringList* lines) {
    Guard([&] {
        FreeDocument();
        Reset();
        m_lines = lines;
        m_source = Source::Strings;
        m_littleEndian = false;
        // Lines are always decoded as ISO-8859-1. A failure to select that set reports error 11.
        if (!SelectCharset(kCharsetISO8859_1)) Fail(kUnknownCharset);
        // A null list is accepted here: m_inputSize stays -1, and error 7 comes only once the
        // first line is read.
        if (lines) {
            int64_t size = 0;
            // Each line counts one extra unit for its line end. For example, lines "ab" and "c"
            // give 3 + 2 = 5.
            for (const std::string& line : *lines)
                size += static_cast<int64_t>(line.size()) + 1;
            m_inputSize = size;
        }
        Begin();
    });
}

void XMLParser::Begin() {
    // The tree owns the document tag from here on, so it leaves the TagPtr as a plain pointer.
    m_document = NewTag().release();
    m_document->Type = kXMLTagDocument;
    m_current = m_document;
    XMLTag* first = ReadItem();
    // A leading declaration is linked straight under the document and never passes through
    // NextTag. Any other first item waits in m_pending to be NextTag's first answer.
    if (first->Type == kXMLTagDeclaration) {
        m_document->Children = NewList();
        m_document->HasChildren = 1;
        m_document->Children->First = m_document->Children->Last = first;
        first->Parent = m_document;
    } else {
        m_pending = first;
    }
}

XMLTag* XMLParser::NextTag(bool& more) {
    more = true;
    XMLTag* result = nullptr;
    // A failed load or read is reported again without reading further; only a new load clears the
    // code.
    if (m_errorCode != kNoError) throw XMLException(); // the failure stands until the next load
    Guard([&] {
        if (m_source == Source::None) Fail(kNoInput);
        // Once the end has been seen, every later call answers null with more set to false.
        if (m_finished) return;
        // Moving the pending tag into a TagPtr, and clearing the member first, means a failure in
        // Link empties that tag instead of leaving m_pending pointing at it.
        TagPtr tag(m_pending);
        m_pending = nullptr;
        if (!tag) tag.reset(ReadItem());
        // ReadItem answers null when the input has ended cleanly.
        if (!tag) {
            m_finished = true;
            return;
        }
        Link(std::move(tag), result);
    });
    if (!result) more = false;
    return result;
}
