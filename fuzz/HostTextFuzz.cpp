// The older host's parameter and answer texts, end to end: a handle holding
// bytes the input chooses is read into lines in a conversion the input
// chooses, the lines are written back, and they go through the parameter
// syntax as the old-style handlers parse them, whose answer is written to a
// result handle and read back.
//
// Input: byte 0 the conversion type, byte 1 the flags below, bytes 2-3 a
// handle size, then the handle's bytes. A long handle repeats those bytes, so
// that short inputs reach the limit of a written text; long handles stay rare,
// each costing milliseconds, and skip the parser.
#include "core/HostChars.h"
#include "core/Plugin_vars.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>

namespace {

// Types with a table pair, the two without one, and values no table has.
constexpr int32_t kTypes[] = {-1, 0, 1, 2, 3, 4, 5, 6, 7, 10, 8, -2, 1000, INT32_MIN, INT32_MAX};

enum : uint8_t {
    kRaw = 1,             // bytes pass unconverted, as the adapter's raw texts do
    kDisabled = 2,        // the preferences switch the conversion off
    kFailResize = 4,      // the host cannot size the handles written to
    kAllowDuplicates = 8, // a repeated name replaces instead of failing
    kNearLimit = 0x30,    // both bits: a handle just around the limit of a written text
    kPastLimit = 0xC0,    // both bits: a handle of 70000 bytes or a little more
};

// The size of a long handle: 256 sizes from a little under the limit, or
// from 70000 up.
size_t LongSize(uint8_t flags, uint16_t pick) {
    if ((flags & kPastLimit) == kPastLimit) return 70000 + pick % 256;
    if ((flags & kNearLimit) == kNearLimit) return kHostTextLimit - 128 + pick % 256;
    return 0;
}

[[noreturn]] void Fails(const char* what) {
    std::fprintf(stderr, "host text: %s\n", what);
    std::abort();
}

// A handle whose bytes sit in an allocation of exactly its size, so that a
// read past the end is caught; its bytes are reached only while locked.
class MemoryHandle : public HostTextHandle {
public:
    explicit MemoryHandle(const std::string& bytes, bool failResize = false)
        : m_failResize(failResize) {
        Set(bytes);
    }
    void Lock() override { ++m_locks; }
    void Unlock() override {
        if (--m_locks < 0) Fails("unlocked more often than locked");
    }
    int64_t Size() override { return static_cast<int64_t>(m_size); }
    unsigned char* Bytes() override {
        if (m_locks <= 0) Fails("bytes taken from an unlocked handle");
        return m_bytes.get();
    }
    bool Resize(int64_t size) override {
        if (size < 0) Fails("negative handle size");
        if (m_failResize) return false;
        std::string kept = Text();
        kept.resize(static_cast<size_t>(size));
        Set(kept);
        return true;
    }

    std::string Text() const {
        return m_size ? std::string(reinterpret_cast<const char*>(m_bytes.get()), m_size) : "";
    }
    int locks() const { return m_locks; }

private:
    void Set(const std::string& bytes) {
        m_size = bytes.size();
        m_bytes.reset(m_size ? new unsigned char[m_size] : nullptr);
        if (m_size) std::memcpy(m_bytes.get(), bytes.data(), m_size);
    }

    std::unique_ptr<unsigned char[]> m_bytes;
    size_t m_size = 0;
    int m_locks = 0;
    bool m_failResize;
};

// The lines a handle holding `text` (already converted) reads as: CR ends a
// line, NUL and LF are dropped, an empty unfinished last line is no line, and
// a lone "0" is an empty line.
StringList LinesOf(const std::string& text) {
    StringList lines;
    std::string line;
    for (const char c : text) {
        if (c == '\0' || c == '\n') continue;
        if (c == '\r') {
            lines.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    if (!line.empty()) lines.push_back(line);
    if (lines.size() == 1 && lines[0] == "0") lines[0].clear();
    return lines;
}

// Every variable the parser stores has a kind and is found by its name.
void Walk(const clsMultiVar& set) {
    for (const clsSingleVar& var : set.Vars) {
        if (var.type < VarString || var.type > VarArray) Fails("a variable without a kind");
        if (var.type == VarArray) {
            if (!var.array) Fails("an array without its set");
            Walk(*var.array);
        }
        VarContainer::const_iterator pos;
        if (!set.FindVar(var.name, pos)) Fails("a variable not found by its name");
    }
}

std::string Joined(const StringList& lines) {
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i)
        text += (i ? "\r" : "") + lines[i];
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    const int32_t type = kTypes[data[0] % std::size(kTypes)];
    const uint8_t flags = data[1];
    const bool disabled = flags & kDisabled;
    const CharConversion conversion =
        (flags & kRaw) ? CharConversion() : CharConversion::ForType(type, disabled);
    if (!(flags & kRaw) && conversion.converts() != (!disabled && type >= 0 && type <= 7))
        Fails("a type converts that names no table pair, or the reverse");

    const std::string rest(reinterpret_cast<const char*>(data) + 4, size - 4);
    std::string bytes = rest;
    const size_t length =
        rest.empty() ? 0 : LongSize(flags, static_cast<uint16_t>(data[2] << 8 | data[3]));
    if (length) {
        bytes.clear();
        while (bytes.size() < length)
            bytes += rest;
        bytes.resize(length);
    }

    // The host's text into lines.
    MemoryHandle parameters(bytes);
    StringList lines{"stale"};
    const bool high = HostTextToStringList(parameters, lines, conversion);
    if (parameters.locks() != 0) Fails("the parameter handle stays locked");
    if (parameters.Text() != bytes) Fails("reading changed the handle");
    bool anyHigh = false;
    std::string ansi = bytes;
    for (char& c : ansi) {
        anyHigh |= static_cast<unsigned char>(c) > 0x7F;
        c = static_cast<char>(conversion.ToAnsi(static_cast<unsigned char>(c)));
    }
    if (high != anyHigh) Fails("the flag for bytes above 7F is wrong");
    if (lines != LinesOf(ansi)) Fails("the lines differ from the reading rules");

    // ... and back: the same bytes, less what reading drops, up to the limit
    // (at most kHostTextLimit + 1 bytes of text, then one CR).
    std::string expected = Joined(LinesOf(bytes));
    const bool failResize = flags & kFailResize;
    MemoryHandle back("previous", failResize);
    const bool written = StringListToHostText(back, lines, conversion);
    if (back.locks() != 0) Fails("the written handle stays locked");
    if (failResize) {
        if (written) Fails("a failed resize answered true");
        if (back.Text() != "previous") Fails("a failed resize still wrote");
    } else {
        std::string out = back.Text();
        if (!written) Fails("a write without a memory error answered false");
        if (out.size() > kHostTextLimit + 2) Fails("the written text is over the limit");
        // A line cut at the limit still ends in its CR when lines followed it.
        if (out.size() == kHostTextLimit + 2) {
            if (out.back() != '\r') Fails("the written text is over the limit");
            out.pop_back();
        }
        if (expected.compare(0, out.size(), out) != 0) Fails("the way back changed the bytes");
        if (out.size() < expected.size() && out.size() < kHostTextLimit + 1)
            Fails("the written text stops short");
    }

    // The parameter syntax over those lines, and its answer as the result;
    // not for a long handle, whose thousands of repeated variables cost the
    // parser time by the square of their count (seconds under the sanitizers)
    // and reach no branch a short text does not.
    if (length) return 0;
    clsMultiVar set;
    const std::string error = ParseVariables(set, lines, !(flags & kAllowDuplicates));
    Walk(set);
    StringList answer;
    if (!error.empty()) {
        answer.push_back("ERROR: Error parsing parameters: " + error);
    } else {
        for (const clsSingleVar& var : set.Vars)
            answer.push_back(var.name + "=" + var.ToString());
    }
    MemoryHandle result("", failResize);
    if (StringListToHostText(result, answer, conversion) == failResize)
        Fails("the answer's write answered wrongly");
    StringList readBack;
    HostTextToStringList(result, readBack, conversion);
    const std::string answerText = Joined(answer);
    if (!failResize && answerText.size() <= kHostTextLimit + 1 && readBack != LinesOf(answerText))
        Fails("the answer does not read back as written");
    return 0;
}
