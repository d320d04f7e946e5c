#pragma once
// The scan of a file part's bytes in a multipart body: it finds the delimiter
// line that ends the part and hands out the bytes before it as file data. It
// knows nothing of realms or files; the request feeds it each received chunk
// and reacts to what it answers.
//
// File data ends at a line end followed by a delimiter line: bytes up to 32
// (blanks, line ends), the boundary, "--" for the closing one, then blanks
// and tabs (padding), then a CR. The line end before it is CR LF, or a lone
// CR after a line that could still have been a delimiter; at the start of the
// data none is needed. Both runs are bounded by the line limit: more leading
// bytes up to 32 than the limit make the line data, and a delimiter line
// whose boundary, "--" and padding together run past the limit ends the scan
// with LineTooLong as soon as the byte beyond the limit arrives, so such a
// line never holds the request until its CR comes.
//
// Each chunk is searched for the boundary as a whole, so file bytes (CRs
// included) cost no stop of their own: the bytes before a possible delimiter
// go out as one run, and only the few bytes around a boundary found in the
// data are looked at one line at a time. Bytes that may still begin a
// delimiter when a chunk ends are held back and go out with the next run.
// Results never depend on how the data was split into chunks.
//
// Threads: the scanner belongs to the request that feeds it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class MultipartScanner {
public:
    enum class Result {
        NeedMore,    // the chunk is used up; Data() holds its file bytes
        End,         // the delimiter line ended the part; Data() holds the bytes before it
        LineTooLong, // a delimiter line ran past the line limit; the scan cannot go on
    };

    // `delimiter` is "--" followed by the boundary; `lineLimit` bounds both
    // runs of a delimiter line (see above).
    void SetDelimiter(std::string delimiter, std::size_t lineLimit);
    // A file part's data begins with the next byte fed.
    void StartFile();
    // Scans the file data from `p`, advancing it: to `end`, or past the
    // delimiter line's CR.
    Result ScanFile(const char*& p, const char* end);
    // The file bytes of the last scan, in two runs, valid until the next
    // call: held bytes of earlier chunks that turned out to be data (mostly
    // none), then the bytes of this chunk.
    std::string_view Lead() const { return m_prefix; }
    const char* Data() const { return m_data; }
    std::size_t DataSize() const { return m_size; }
    // After End: the delimiter line without its leading bytes up to 32.
    const std::string& DelimiterLine() const { return m_delimiterLine; }

    // The LF after a delimiter's CR is not part of the next line: skips it
    // when it is the next byte. Called before the body reads on.
    void SkipLineFeed(const char*& p, const char* end);

private:
    // How far the held line matches a delimiter line, kept across chunks so
    // that no held byte is looked at twice.
    struct Match {
        enum class Phase { Lead, Boundary, AfterBoundary, Dash, Padding };
        enum class Stop { ChunkEnd, CR, Data, TooLong };
        Phase phase = Phase::Lead;
        std::size_t lead = 0; // bytes up to 32 before the boundary
        std::size_t rest = 0; // bytes from the boundary on

        // Advances from `p` up to the first CR, a byte that makes the line
        // data, a run beyond `limit`, or `end`; `p` is left at that byte.
        Stop Advance(const char*& p, const char* end, std::string_view delimiter,
                     std::size_t limit);
        // The line so far is a whole delimiter line.
        bool Complete() const { return phase == Phase::AfterBoundary || phase == Phase::Padding; }
    };

    // Holding begins with `lead` bytes up to 32 already held.
    void Hold(std::size_t lead);
    // The held bytes as one text: what came in earlier chunks, then [from, to).
    std::string_view Held(const char* from, const char* to);
    // Held bytes from earlier chunks turned out to be data: they lead the run.
    void ReleaseCarry();
    // The last point before `hi`, not before `lo`, after which the scan surely
    // passes bytes through (given that it does at `lo`).
    const char* PassThroughPoint(const char* lo, const char* hi) const;
    Result Finish(const char* start, const char* runEnd, Result result);

    std::string m_delimiter;
    std::size_t m_lineLimit = 0;
    std::size_t m_holdLimit = 0; // no held line is longer
    Match m_match;               // of the held line: m_carry, then this chunk's held bytes
    // Holding: the bytes since the last line end may still be a delimiter
    // line. Otherwise bytes pass through until the next CR LF.
    bool m_holding = true;
    bool m_crPending = false; // passing through, and the last chunk ended in a CR
    bool m_skipLF = false;
    std::string m_carry;   // held bytes (or the pending CR) from earlier chunks
    std::string m_scratch; // m_carry joined with this chunk's held bytes
    std::string m_prefix;  // released carry: the data before this scan's run
    std::string m_delimiterLine;
    const char* m_data = nullptr;
    std::size_t m_size = 0;
};

// How many leading bytes of `held` (a line's bytes so far, after the line end
// before it) can still begin a delimiter line: the bytes up to 32 the scan
// skips, the boundary, "--", then blanks and tabs. The whole length while they
// all can.
std::size_t DelimiterPrefixLength(std::string_view held, std::string_view delimiter);

// Where `delimiter` first occurs whole in [p, end); nullptr when it does not.
// As memmem, and as fast as the processor allows.
const char* FindDelimiter(const char* p, const char* end, std::string_view delimiter);
