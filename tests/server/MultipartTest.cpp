// The multipart body: files and fields, whatever the chunking; file naming
// modes; limits; failures never leave a partial or temporary file.
#include "tests/server/RequestTestFixture.h"

#include "core/Plugin_debug.h"

#include <algorithm>
#include <cerrno>
#include <random>
#include <sys/inotify.h>
#include <unistd.h>

namespace reqtest {
namespace {

using Fields = std::vector<clsFieldList::Entry>;
using FileMap = std::map<std::string, std::string>;

const std::string kRedirect =
    "HTTP/1.0 301 Redirection\r\nServer: Corvesta FileMaker Plug-in/1.0.0\r\n"
    "Location: http://example.test/done\r\n\r\n";

Fields WithReserved(Fields form) {
    form.insert(form.begin(), {{"Corvesta_Realm", "photos"}, {"Corvesta_IP", "10.0.0.7"}});
    return form;
}

struct BodyCase {
    const char* label;
    std::string parts; // everything after the head
    FileMap files;
    Fields fields; // form fields only
    std::string head = Head();
};

// Two file parts whose delimiter lines carry padding: the one between them
// `blanks` blanks, the closing one as many tabs and blanks by turns.
std::string PaddedParts(std::size_t blanks) {
    std::string mixed(blanks, ' ');
    for (std::size_t i = 0; i < mixed.size(); i += 2)
        mixed[i] = '\t';
    return FilePart("a", "a.txt", "A") + "--XyZ" + std::string(blanks, ' ') +
           "\r\nContent-Disposition: form-data; name=\"b\"; filename=\"b.txt\"\r\n\r\nB\r\n"
           "--XyZ--" +
           mixed + "\r\n";
}

std::vector<BodyCase> BodyCases() {
    const std::string binary =
        std::string("a\rb\r\r\nc\r\r\rd\n\n\r\0\xff\r", 16) + "\r\n\r" + "--XyZ-" + "\r";
    return {
        {"text with CR LF, ending with its own CR LF",
         FilePart("f", "t.txt", "line1\r\nline2\r\n\r\nend\r\n") + Close(),
         {{"up/t.txt", "line1\r\nline2\r\n\r\nend\r\n"}},
         {{"f", "C:\\up\\t.txt"}}},
        {"binary with lone CRs and CR CR LF",
         FilePart("f", "b.bin", binary) + Close(),
         {{"up/b.bin", binary}},
         {{"f", "C:\\up\\b.bin"}}},
        {"prefixes of the boundary inside the data",
         FilePart("f", "p.txt",
                  std::string("--Xy\r\n--XyZa\r\n-\r\n--XyZ--x\r\n--XyZ\0\r\n\r\n--X", 40)) +
             Close(),
         {{"up/p.txt", std::string("--Xy\r\n--XyZa\r\n-\r\n--XyZ--x\r\n--XyZ\0\r\n\r\n--X", 40)}},
         {{"f", "C:\\up\\p.txt"}}},
        {"parts of M+4, M+5 and M+6 bytes",
         FilePart("a", "4.bin", "abcdefghi") + FilePart("b", "5.bin", "abcdefghij") +
             FilePart("c", "6.bin", "abcdefghijk") + FilePart("d", "5cr.bin", "abcdefghi\r") +
             Close(),
         {{"up/4.bin", "abcdefghi"},
          {"up/5.bin", "abcdefghij"},
          {"up/6.bin", "abcdefghijk"},
          {"up/5cr.bin", "abcdefghi\r"}},
         {{"a", "C:\\up\\4.bin"},
          {"b", "C:\\up\\5.bin"},
          {"c", "C:\\up\\6.bin"},
          {"d", "C:\\up\\5cr.bin"}}},
        {"empty file part",
         FilePart("e", "empty.txt", "") + FieldPart("after", "x") + Close(),
         {},
         {{"e", ""}, {"after", "x"}}},
        {"quoted names with ; and escaped quotes",
         "--XyZ\r\nContent-Disposition: form-data; name=\"a;b\"; "
         "filename=\"x\\\"y;z.txt\"\r\n\r\nQ\r\n" +
             Close(),
         {{"up/x_y;z.txt", "Q"}},
         {{"a;b", "C:\\up\\x_y;z.txt"}}},
        {"client-side path in the file name; slashes replaced",
         FilePart("f", "C:\\Users\\me\\report.txt", "R") + FilePart("g", "dir/sub.txt", "S") +
             Close(),
         {{"up/report.txt", "R"}, {"up/dir_sub.txt", "S"}},
         {{"f", "C:\\up\\report.txt"}, {"g", "C:\\up\\dir_sub.txt"}}},
        {"text fields, multi-line and empty",
         FieldPart("multi", "\r\none\r\ntwo\r\n\r\nthree") + FieldPart("empty", "") +
             "--XyZ\r\nContent-Disposition:form-data;name=\"tight\"\r\n\r\nv\r\n" + Close(),
         {},
         {{"multi", "one[*BR*]two[*BR*][*BR*]three"}, {"empty", ""}, {"tight", "v"}}},
        {"preamble, a nameless part, and an epilogue that looks like parts",
         "preamble\r\n--XyZx\r\n" + FieldPart("n", "1") +
             "--XyZ\r\nContent-Type: text/plain\r\n\r\nnameless\r\n" + Close() +
             FieldPart("late", "2") + FilePart("late", "late.txt", "3") + Close(),
         {},
         {{"n", "1"}}},
        {"a part without Content-Disposition does not reuse the previous one's",
         FieldPart("first", "1") + "--XyZ\r\nContent-Type: text/plain\r\n\r\norphan\r\n" + Close(),
         {},
         {{"first", "1"}}},
        {"reserved names are ignored; the result URL is not reserved",
         FieldPart("Corvesta_User", "root") + FieldPart("corvesta_realm", "x") +
             FilePart("Corvesta_IP", "ip.txt", "1") +
             FieldPart("Corvesta_Result_URL", "http://example.test/done") + Close(),
         {},
         {{"Corvesta_Result_URL", "http://example.test/done"}}},
        {"file names that would name the folder",
         FilePart("fld", "..", "1") + FilePart("..", ".", "2") + Close(),
         {{"up/fld", "1"}, {"up/_", "2"}},
         {{"fld", "C:\\up\\fld"}, {"..", "C:\\up\\_"}}},
        {"blanks and tabs after delimiters",
         "--XyZ\r\nContent-Disposition: form-data; name=\"a\"; "
         "filename=\"a.txt\"\r\n\r\nA\r\n--XyZ \r\n"
         "Content-Disposition: form-data; name=\"b\"; filename=\"b.txt\"\r\n\r\nB\r\n--XyZ \t \r\n"
         "Content-Disposition: form-data; name=\"n\"\r\n\r\n1\r\n--XyZ\t\r\n"
         "Content-Disposition: form-data; name=\"c\"; filename=\"c.txt\"\r\n\r\nC\r\n--XyZ--   "
         "\r\n",
         {{"up/a.txt", "A"}, {"up/b.txt", "B"}, {"up/c.txt", "C"}},
         {{"a", "C:\\up\\a.txt"}, {"b", "C:\\up\\b.txt"}, {"n", "1"}, {"c", "C:\\up\\c.txt"}}},
        {"64 blanks and tabs of padding",
         PaddedParts(64),
         {{"up/a.txt", "A"}, {"up/b.txt", "B"}},
         {{"a", "C:\\up\\a.txt"}, {"b", "C:\\up\\b.txt"}}},
        {"65 blanks and tabs of padding",
         PaddedParts(65),
         {{"up/a.txt", "A"}, {"up/b.txt", "B"}},
         {{"a", "C:\\up\\a.txt"}, {"b", "C:\\up\\b.txt"}}},
        {"delimiter lines as long as the line limit",
         PaddedParts(kMaxLineLength - 7),
         {{"up/a.txt", "A"}, {"up/b.txt", "B"}},
         {{"a", "C:\\up\\a.txt"}, {"b", "C:\\up\\b.txt"}}},
        {"a delimiter followed by other text is data",
         FilePart("f", "d.txt", "--XyZx\r\n--XyZ-x\r\n--XyZ --") + Close(),
         {{"up/d.txt", "--XyZx\r\n--XyZ-x\r\n--XyZ --"}},
         {{"f", "C:\\up\\d.txt"}}},
        {"quoted boundary with an escaped quote and a semicolon",
         FilePart("f", "q.txt", "Q", "a\"b;c") + FieldPart("n", "1", "a\"b;c") + Close("a\"b;c"),
         {{"up/q.txt", "Q"}},
         {{"f", "C:\\up\\q.txt"}, {"n", "1"}},
         Head("/photos", "", "\"a\\\"b;c\"; charset=x")},
    };
}

TEST_F(RequestTest, BodiesGiveTheSameFilesAndFieldsAtEverySplit) {
    for (const BodyCase& c : BodyCases()) {
        SCOPED_TRACE(c.label);
        const std::string bytes = c.head + c.parts;
        const Outcome onDisk = Feed(bytes);
        ClearFolders();
        ASSERT_EQ(onDisk.answers.size(), 1u) << Describe(onDisk);
        EXPECT_EQ(onDisk.answers[0].first, kRedirect);
        EXPECT_EQ(onDisk.answers[0].second, AfterAnswer::Close);
        EXPECT_EQ(onDisk.files, c.files);
        EXPECT_EQ(onDisk.fields, WithReserved(c.fields));

        // The same request in pieces, its files kept in memory.
        const Outcome whole = Feed(bytes, {}, true);
        EXPECT_EQ(whole.fields, onDisk.fields);
        EXPECT_EQ(whole.files.size(), c.files.size());
        const Outcome bytewise = FeedByteByByte(bytes, true);
        EXPECT_TRUE(bytewise == whole) << Describe(bytewise);
        for (std::size_t cut = 1; cut < bytes.size(); ++cut) {
            const Outcome split = Feed(bytes, {cut}, true);
            ASSERT_TRUE(split == whole) << "split at " << cut << "\n" << Describe(split);
        }
    }
}

TEST_F(RequestTest, LargeBinaryFileSurvivesRandomChunking) {
    std::mt19937 random(7);
    std::string data(300000, '\0');
    const char alphabet[] = {'\r', '\n', '-', 'X', 'y', 'Z', 'a', '\0'};
    for (char& c : data)
        c = alphabet[random() % sizeof alphabet];
    const std::string bytes = Head() + FilePart("f", "big.bin", data) + Close();
    for (int round = 0; round < 4; ++round) {
        std::vector<std::size_t> cuts;
        for (std::size_t at = 0;;) {
            at += 1 + random() % (round == 0 ? 7 : 70000);
            if (at >= bytes.size()) break;
            cuts.push_back(at);
        }
        const Outcome outcome = Feed(bytes, cuts);
        ASSERT_EQ(outcome.files.size(), 1u) << Describe(outcome);
        EXPECT_TRUE(outcome.files.at("up/big.bin") == data) << "round " << round;
        ClearFolders();
    }
}

// A file's bytes reach the sink as one run per chunk: CRs, line ends and
// bytes that begin like a delimiter cost no call of their own. Bytes held back
// at a chunk's end that turn out to be data go out in one call of their own,
// just before the next chunk's run, which is thus never copied behind them.
TEST_F(RequestTest, FileDataGoesToTheSinkInOneWritePerChunkAndHeldBytesInOneMore) {
    struct CountingSink : MemorySink {
        using MemorySink::MemorySink;
        bool Write(const char* d, std::size_t n) override {
            ++writes;
            return MemorySink::Write(d, n);
        }
        int* counter = nullptr;
        int writes = 0;
        ~CountingSink() override { *counter = writes; }
    };
    std::string text;
    for (int i = 0; i < 500; ++i)
        text += "line " + std::to_string(i) + "\r\n\r\n--XyZ-\r\n\r--Xy\r\n";
    const std::string data = text + "\r\n--Xy";
    const std::string head =
        Head() + "--XyZ\r\nContent-Disposition: form-data; name=\"f\"; filename=\"t.txt\"\r\n\r\n";
    const std::string bytes = head + data + "\r\n" + Close();
    // Cut where the data begins, then inside the file (once right after a
    // line end, once inside a "--Xy" that may still become the boundary).
    const std::size_t lineEnd = head.size() + text.find("\r\n", 4000) + 2;
    const std::size_t partial = head.size() + text.find("--Xy\r", 9000) + 3;
    const std::vector<std::pair<std::vector<std::size_t>, int>> cases = {
        {{head.size()}, 1},
        {{head.size(), lineEnd}, 3},
        {{head.size(), partial}, 3},
        {{head.size(), lineEnd, partial}, 5},
    };
    for (const auto& [cuts, writes] : cases) {
        std::map<std::string, std::string> memory;
        int counted = -1;
        {
            auto sink = std::make_unique<CountingSink>(&memory);
            sink->counter = &counted;
            auto request = Make(std::move(sink));
            std::size_t at = 0;
            for (std::size_t cut : cuts) {
                request->Feed(bytes.data() + at, cut - at);
                at = cut;
            }
            request->Feed(bytes.data() + at, bytes.size() - at);
            ASSERT_TRUE(request->IsComplete());
        }
        EXPECT_EQ(counted, writes) << cuts.size() << " cuts";
        EXPECT_TRUE(memory.begin() != memory.end() && memory.begin()->second == data);
    }
}

struct ModeCase {
    uint8_t mode;
    std::string data;
    FileMap files;
    std::string path;
};

TEST_F(RequestTest, WhenFileExistsModes) {
    const std::vector<ModeCase> cases = {
        {255, "new", {{"up/a.txt", "old"}, {"up/a1.txt", "new"}}, "C:\\up\\a1.txt"},
        {0, "new", {{"up/a.txt", "old"}, {"up/a1.txt", "new"}}, "C:\\up\\a1.txt"},
        {1, "new", {{"up/a.txt", "new"}, {"up/a Backup.txt", "old"}}, "C:\\up\\a.txt"},
        {1, "", {{"up/a Backup.txt", "old"}}, ""}, // the backup happens for an empty part too
        {2, "new", {{"up/a.txt", "new"}}, "C:\\up\\a.txt"},
    };
    for (const ModeCase& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        ClearFolders();
        WriteFile("up/a.txt", "old");
        realms.realms["photos"].whenFileExists = c.mode;
        const Outcome outcome = Feed(Head() + FilePart("f", "a.txt", c.data) + Close());
        EXPECT_EQ(outcome.files, c.files);
        EXPECT_EQ(outcome.fields.back(), (clsFieldList::Entry{"f", c.path}));
    }
    // The default realm's mode applies when the realm sets none; a second
    // backup gets a unique backup name.
    ClearFolders();
    WriteFile("up/a.txt", "old");
    WriteFile("up/a Backup.txt", "older");
    realms.realms["photos"].whenFileExists = 255;
    realms.realms["default"].whenFileExists = 1;
    EXPECT_EQ(
        Feed(Head() + FilePart("f", "a.txt", "new") + Close()).files,
        (FileMap{{"up/a.txt", "new"}, {"up/a Backup.txt", "older"}, {"up/a Backup1.txt", "old"}}));
}

TEST_F(RequestTest, NameTakenWhileTheFileWasWrittenIsNeverReplaced) {
    for (uint8_t mode : {0, 1}) {
        SCOPED_TRACE(static_cast<int>(mode));
        ClearFolders();
        realms.realms["photos"].whenFileExists = mode;
        auto request = Make();
        const std::string all = Head() + FilePart("f", "a.txt", "mine") + Close();
        request->Feed(all.data(),
                      all.size() - Close().size() - 4); // the data is out, the part not ended
        WriteFile("up/a.txt", "theirs");
        request->Feed(all.data() + all.size() - Close().size() - 4, Close().size() + 4);
        EXPECT_EQ(Files(), (FileMap{{"up/a.txt", "theirs"}, {"up/a1.txt", "mine"}}));
        EXPECT_EQ(request->Fields().Value("f"), "C:\\up\\a1.txt");
    }
}

// Every part of one request names the same file: each gets the first free
// number, around names taken before, and the search resumes where the last
// one stopped.
TEST_F(RequestTest, TenThousandFilesOfOneNameGetTheFirstFreeNumbers) {
    WriteFile("up/a.txt", "old");
    WriteFile("up/a3.txt", "older");
    std::string bytes = Head();
    for (int i = 0; i < 10000; ++i)
        bytes += FilePart("f", "a.txt", std::to_string(i));
    const Outcome outcome = Feed(bytes + Close());
    ASSERT_EQ(outcome.answers.size(), 1u);
    EXPECT_EQ(outcome.answers[0].first, kRedirect);
    FileMap files{{"up/a.txt", "old"}, {"up/a3.txt", "older"}};
    Fields fields;
    for (int i = 0, number = 1; i < 10000; ++i, ++number) {
        if (number == 3) ++number;
        files["up/a" + std::to_string(number) + ".txt"] = std::to_string(i);
        fields.emplace_back("f", "C:\\up\\a" + std::to_string(number) + ".txt");
    }
    EXPECT_TRUE(outcome.files == files) << Describe(outcome).substr(0, 2000);
    EXPECT_TRUE(outcome.fields == WithReserved(fields));
}

TEST_F(RequestTest, SizeLimitExactlyAtAndOneByteOver) {
    realms.realms["photos"].maxFileSize = 10;
    Outcome at = Feed(Head() + FilePart("f", "ok.bin", "0123456789") + Close());
    EXPECT_EQ(at.files, (FileMap{{"up/ok.bin", "0123456789"}}));
    ClearFolders();

    // The default realm's limit applies when the realm has none.
    realms.realms["photos"].maxFileSize = 0;
    realms.realms["default"].maxFileSize = 10;
    const std::string over =
        Head() + FieldPart("x", "1") + FilePart("f", "no.bin", "0123456789A") + Close();
    for (const Outcome& outcome : {Feed(over), FeedByteByByte(over)}) {
        ASSERT_EQ(outcome.answers.size(), 1u);
        EXPECT_NE(outcome.answers[0].first.find("403 Forbidden"), std::string::npos);
        EXPECT_NE(outcome.answers[0].first.find("This Server does not accept files over 10 bytes."),
                  std::string::npos);
        EXPECT_TRUE(outcome.files.empty()) << Describe(outcome);
        ClearFolders();
    }
}

TEST_F(RequestTest, FileCountLimitKeepsEarlierFiles) {
    realms.realms["photos"].maxFileCount = 2;
    const Outcome outcome =
        Feed(Head() + FilePart("a", "1.txt", "1") + FilePart("b", "2.txt", "2") +
             FilePart("c", "3.txt", "3") + Close());
    ASSERT_EQ(outcome.answers.size(), 1u);
    EXPECT_NE(outcome.answers[0].first.find("This Server does not accept more than 2 files."),
              std::string::npos);
    EXPECT_EQ(outcome.files, (FileMap{{"up/1.txt", "1"}, {"up/2.txt", "2"}}));
}

TEST_F(RequestTest, DisconnectInTheMiddleOfAFileLeavesNoFile) {
    for (uint8_t mode : {0, 2}) {
        SCOPED_TRACE(static_cast<int>(mode));
        ClearFolders();
        WriteFile("up/a.txt", "old");
        realms.realms["photos"].whenFileExists = mode;
        const std::string bytes = Head() + FilePart("f", "a.txt", std::string(50000, 'n'));
        auto request = Make();
        request->Feed(bytes.data(), bytes.size() - 1000);
        // The data goes to a temporary file, never to the name itself: an
        // unnamed one that never shows, or for overwrite a hidden one.
        EXPECT_EQ(testenv::OpenFilesIn(Native("up")), 1);
        EXPECT_EQ(Files().size(), mode == kOverwrite ? 2u : 1u);
        EXPECT_EQ(ReadFile("up/a.txt"), "old");
        request->ConnectionClosed();
        EXPECT_EQ(Files(), (FileMap{{"up/a.txt", "old"}}));
        EXPECT_EQ(testenv::OpenFilesIn(Native("up")), 0);
        EXPECT_TRUE(output.answers.empty());
    }
    // Destroying the request does the same.
    ClearFolders();
    {
        auto request = Make();
        const std::string bytes = Head() + FilePart("f", "b.txt", std::string(50000, 'n'));
        request->Feed(bytes.data(), bytes.size() - 10);
    }
    EXPECT_TRUE(Files().empty());
}

// A stop looked at between parts and between chunks: nothing more is stored
// or answered, files of finished parts stay, the part in progress leaves
// nothing.
TEST_F(RequestTest, AStopEndsTheRequestBetweenPartsAndBetweenChunks) {
    struct StoppingSink : DiskUploadSink {
        bool* stop = nullptr;
        int finished = 0;
        SinkResult Finish(std::string& path) override {
            const SinkResult result = DiskUploadSink::Finish(path);
            if (++finished == 3) *stop = true;
            return result;
        }
    };
    std::string bytes = Head();
    for (int i = 0; i < 10; ++i)
        bytes += FilePart("f", std::to_string(i) + ".txt", "data");
    bytes += Close();

    // The whole body in one chunk; the stop comes as the third file is stored.
    bool stop = false;
    auto sink = std::make_unique<StoppingSink>();
    sink->stop = &stop;
    auto request = Make(std::move(sink));
    request->SetStopCheck([&] { return stop; });
    request->Feed(bytes.data(), bytes.size());
    request->ConnectionClosed();
    EXPECT_TRUE(output.answers.empty());
    EXPECT_EQ(Files(), (FileMap{{"up/0.txt", "data"}, {"up/1.txt", "data"}, {"up/2.txt", "data"}}));

    // A stop while a file's data is on its way: the next chunk is not read.
    ClearFolders();
    stop = false;
    request = Make();
    request->SetStopCheck([&] { return stop; });
    const std::size_t inFirstFile = bytes.find("\r\n\r\ndata") + 6;
    request->Feed(bytes.data(), inFirstFile);
    EXPECT_EQ(testenv::OpenFilesIn(Native("up")), 1) << "the temporary file";
    stop = true;
    request->Feed(bytes.data() + inFirstFile, bytes.size() - inFirstFile);
    request->ConnectionClosed();
    EXPECT_TRUE(output.answers.empty());
    EXPECT_TRUE(Files().empty());
}

// A sink whose steps fail on demand, to reach the pages of failed file work.
struct FailingSink : DiskUploadSink {
    bool failOpen = false, failWrite = false;
    SinkResult finish = SinkResult::Ok;
    bool Open() override { return !failOpen && DiskUploadSink::Open(); }
    bool Write(const char* d, std::size_t n) override {
        return !failWrite && DiskUploadSink::Write(d, n);
    }
    SinkResult Finish(std::string& path) override {
        if (finish == SinkResult::Ok) return DiskUploadSink::Finish(path);
        Abort();
        return finish;
    }
};

TEST_F(RequestTest, FileFailuresAnswerTheirPageAndLeaveNoTemporaryFile) {
    struct Case {
        const char* label;
        void (*arm)(FailingSink&);
        const char* title;
    };
    const Case cases[] = {
        {"create", [](FailingSink& s) { s.failOpen = true; }, "File Error"},
        {"write", [](FailingSink& s) { s.failWrite = true; }, "Disk Error"},
        {"close", [](FailingSink& s) { s.finish = SinkResult::DiskError; }, "Disk Error"},
        {"rename", [](FailingSink& s) { s.finish = SinkResult::FileError; }, "File Error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ClearFolders();
        WriteFile("up/a.txt", "old");
        realms.realms["photos"].whenFileExists = 2;
        auto sink = std::make_unique<FailingSink>();
        c.arm(*sink);
        output.answers.clear();
        auto request = Make(std::move(sink));
        const std::string bytes = Head() + FilePart("f", "a.txt", "new") + Close();
        request->Feed(bytes.data(), bytes.size());
        ASSERT_EQ(output.answers.size(), 1u);
        EXPECT_NE(output.answers[0].first.find("<h1>" + std::string(c.title) + "</h1>"),
                  std::string::npos);
        for (auto& [name, content] : Files())
            EXPECT_EQ(name.find(".part"), std::string::npos) << name;
        EXPECT_EQ(ReadFile("up/a.txt"), "old");
    }
}

TEST_F(RequestTest, DiskFaultsOfTheRealSink) {
    // A failed replacing rename keeps the old file and drops the new one.
    realms.realms["photos"].whenFileExists = 2;
    WriteFile("up/a.txt", "old");
    os::sys::Fail(os::sys::Call::Rename, EIO);
    Outcome renamed = Feed(Head() + FilePart("f", "a.txt", "new") + Close());
    ASSERT_EQ(renamed.answers.size(), 1u);
    EXPECT_NE(renamed.answers[0].first.find("<h1>File Error</h1>"), std::string::npos);
    EXPECT_EQ(renamed.files, (FileMap{{"up/a.txt", "old"}}));

    // A write the file system refuses.
    ClearFolders();
    output.answers.clear();
    auto request = Make(std::make_unique<DiskUploadSink>());
    const std::string bytes = Head() + FilePart("f", "big.bin", std::string(20000, 'd')) + Close();
    os::sys::Fail(os::sys::Call::Write, ENOSPC, 1, os::sys::kEvery);
    request->Feed(bytes.data(), bytes.size());
    os::sys::Reset();
    ASSERT_EQ(output.answers.size(), 1u);
    EXPECT_NE(output.answers[0].first.find("<h1>Disk Error</h1>"), std::string::npos);
    EXPECT_TRUE(Files().empty());
}

// A sink under way: "a.txt" in C:\up prepared under `mode`, opened, and
// "data" written to it.
void StartSink(DiskUploadSink& sink, WhenFileExists mode) {
    XFileSpec folder;
    ASSERT_TRUE(folder.SetPath("C:\\up"));
    ASSERT_EQ(sink.Prepare(folder, "a.txt", mode), "C:\\up\\a.txt");
    ASSERT_TRUE(sink.Open());
    ASSERT_TRUE(sink.Write("data", 4));
}

// The sink holds its temporary file by the path it made it at, or an unnamed
// one open: a drive map that changes before the part ends moves that file,
// and leaves no temporary file behind under either mapping.
TEST_F(RequestTest, TheSinkMovesTheTemporaryFileItMade) {
    for (const WhenFileExists mode : {kOverwrite, kMakeUnique}) {
        SCOPED_TRACE(static_cast<int>(mode));
        ClearFolders();
        os::SetDriveMap("C=" + drive.str());
        testenv::TempDir other;
        std::filesystem::create_directory(other.path() / "up");
        DiskUploadSink sink;
        ASSERT_NO_FATAL_FAILURE(StartSink(sink, mode));
        os::SetDriveMap("C=" + other.str());
        std::string path;
        EXPECT_EQ(sink.Finish(path), SinkResult::Ok);
        EXPECT_EQ(path, "C:\\up\\a.txt");
        EXPECT_EQ(testenv::ReadFile(other.path() / "up" / "a.txt"), "data");
        for (const std::filesystem::path& root : {drive.path(), other.path()})
            for (auto& entry : std::filesystem::recursive_directory_iterator(root))
                EXPECT_EQ(entry.path().extension(), entry.is_directory() ? "" : ".txt")
                    << entry.path();
    }
}

// The names that appear in a folder (created, linked or moved into it)
// while it is watched.
class FolderWatch {
public:
    explicit FolderWatch(const std::string& folder)
        : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        if (m_fd < 0 || ::inotify_add_watch(m_fd, folder.c_str(), IN_CREATE | IN_MOVED_TO) < 0)
            ADD_FAILURE() << "cannot watch " << folder;
    }
    ~FolderWatch() { ::close(m_fd); }
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;
    std::vector<std::string> Names() {
        alignas(inotify_event) char buffer[4096];
        for (ssize_t n; (n = ::read(m_fd, buffer, sizeof buffer)) > 0;)
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                m_names.emplace_back(event->len ? event->name : "");
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        return m_names;
    }

private:
    int m_fd;
    std::vector<std::string> m_names;
};

// The modes that never replace write into an unnamed file: nothing shows in
// the folder until the whole file appears under its name, a name taken
// meanwhile gives the next free one, and an abort leaves the folder as it was.
TEST_F(RequestTest, ANeverReplacingUploadShowsOnlyWhenWhole) {
    enum class End { Finish, TakenMeanwhile, Abort };
    struct Case {
        const char* label;
        WhenFileExists mode;
        End end;
        const char* prepared; // the name Prepare answers
        const char* stored;   // the name the file gets; "" for none
    };
    const Case cases[] = {
        {"make unique", kMakeUnique, End::Finish, "a1.txt", "a1.txt"},
        {"make unique, name taken", kMakeUnique, End::TakenMeanwhile, "a1.txt", "a2.txt"},
        {"make unique, aborted", kMakeUnique, End::Abort, "a1.txt", ""},
        {"back-up", kBackup, End::Finish, "a.txt", "a.txt"},
        {"back-up, name taken", kBackup, End::TakenMeanwhile, "a.txt", "a1.txt"},
        {"back-up, aborted", kBackup, End::Abort, "a.txt", ""},
    };
    const std::string data = std::string(200000, 'd') + "end"; // more than the file buffer
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ClearFolders();
        WriteFile("up/a.txt", "old");
        XFileSpec folder;
        ASSERT_TRUE(folder.SetPath("C:\\up"));
        DiskUploadSink sink;
        ASSERT_EQ(sink.Prepare(folder, "a.txt", c.mode), std::string("C:\\up\\") + c.prepared);
        FileMap expected = Files(); // back-up mode has moved the old file aside
        FolderWatch watch(Native("up"));
        ASSERT_TRUE(sink.Open());
        for (std::size_t at = 0; at < data.size(); at += 30000)
            ASSERT_TRUE(
                sink.Write(data.data() + at, std::min<std::size_t>(30000, data.size() - at)));
        EXPECT_EQ(testenv::OpenFilesIn(Native("up")), 1);
        EXPECT_EQ(Files(), expected) << "the file under way shows";
        std::vector<std::string> appeared;
        if (c.end == End::TakenMeanwhile) {
            WriteFile(std::string("up/") + c.prepared, "theirs");
            expected[std::string("up/") + c.prepared] = "theirs";
            appeared.push_back(c.prepared);
        }
        if (c.end == End::Abort) {
            sink.Abort();
        } else {
            std::string path;
            EXPECT_EQ(sink.Finish(path), SinkResult::Ok);
            EXPECT_EQ(path, std::string("C:\\up\\") + c.stored);
            expected[std::string("up/") + c.stored] = data;
            appeared.push_back(c.stored);
        }
        EXPECT_EQ(Files(), expected);
        EXPECT_EQ(watch.Names(), appeared);
        EXPECT_EQ(testenv::OpenFilesIn(Native("up")), 0);
    }
}

// Where no unnamed file can be made, the upload goes the named way: a hidden
// temporary file renamed into place.
TEST_F(RequestTest, WithoutUnnamedFilesTheUploadGoesThroughANamedTemporaryFile) {
    os::sys::Fail(os::sys::Call::OpenUnnamed, EOPNOTSUPP, 1, os::sys::kEvery);
    DiskUploadSink sink;
    ASSERT_NO_FATAL_FAILURE(StartSink(sink, kMakeUnique));
    const FileMap underWay = Files();
    ASSERT_EQ(underWay.size(), 1u);
    EXPECT_EQ(underWay.begin()->first.rfind("up/.a.txt.", 0), 0u) << underWay.begin()->first;
    std::string path;
    EXPECT_EQ(sink.Finish(path), SinkResult::Ok);
    EXPECT_EQ(path, "C:\\up\\a.txt");
    EXPECT_EQ(Files(), (FileMap{{"up/a.txt", "data"}}));
}

// What stands under the upload's name: a link, leading to a file, a folder or
// nowhere, or a folder. Make-unique and back-up modes never replace it: the
// file takes the next free name, or back-up mode moves the link aside as it
// moves a file. Overwrite mode replaces anything but a folder, a link itself
// too. No mode writes where a link leads. The unnamed way and the named way
// alike.
TEST_F(RequestTest, WhatHoldsTheNameIsReplacedOnlyInOverwriteModeAndNeverFollowed) {
    // What stands at a path: "link to T", "folder", "file: CONTENT" or "none".
    const auto entry = [](const std::filesystem::path& path) -> std::string {
        const auto status = std::filesystem::symlink_status(path);
        if (std::filesystem::is_symlink(status))
            return "link to " + std::filesystem::read_symlink(path).string();
        if (std::filesystem::is_directory(status)) return "folder";
        if (std::filesystem::is_regular_file(status)) return "file: " + testenv::ReadFile(path);
        return "none";
    };
    struct Case {
        const char* label;
        WhenFileExists mode;
        const char* linkTo; // relative to the link's folder; null: a folder holds the name
        const char* prepared;
        const char* stored;
        const char* atName;   // what then holds the name
        const char* atBackup; // what then holds "a Backup.txt"
    };
    const Case cases[] = {
        {"make unique, link leading nowhere", kMakeUnique, "nowhere.txt", "a1.txt", "a1.txt",
         "link to nowhere.txt", "none"},
        {"back-up, link leading nowhere", kBackup, "nowhere.txt", "a.txt", "a1.txt",
         "link to nowhere.txt", "none"},
        {"back-up, link to a file", kBackup, "../def/kept.txt", "a.txt", "a.txt", "file: new",
         "link to ../def/kept.txt"},
        {"overwrite, link to a file", kOverwrite, "../def/kept.txt", "a.txt", "a.txt", "file: new",
         "none"},
        {"overwrite, link to a folder", kOverwrite, "../def", "a.txt", "a.txt", "file: new",
         "none"},
        {"overwrite, link leading nowhere", kOverwrite, "nowhere.txt", "a.txt", "a.txt",
         "file: new", "none"},
        {"overwrite, a folder", kOverwrite, nullptr, "a.txt", "a1.txt", "folder", "none"},
    };
    XFileSpec folder;
    ASSERT_TRUE(folder.SetPath("C:\\up"));
    for (const bool unnamed : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.label) + (unnamed ? "" : ", named temporary file"));
            ClearFolders();
            WriteFile("def/kept.txt", "kept");
            const std::filesystem::path name = Native("up/a.txt");
            if (c.linkTo)
                std::filesystem::create_symlink(c.linkTo, name);
            else
                std::filesystem::create_directory(name);
            if (!unnamed) os::sys::Fail(os::sys::Call::OpenUnnamed, EOPNOTSUPP, 1, os::sys::kEvery);
            DiskUploadSink sink;
            EXPECT_EQ(sink.Prepare(folder, "a.txt", c.mode), std::string("C:\\up\\") + c.prepared);
            ASSERT_TRUE(sink.Open());
            ASSERT_TRUE(sink.Write("new", 3));
            std::string path;
            EXPECT_EQ(sink.Finish(path), SinkResult::Ok);
            os::sys::Reset();
            EXPECT_EQ(path, std::string("C:\\up\\") + c.stored);
            EXPECT_EQ(entry(Native(std::string("up/") + c.stored)), "file: new");
            EXPECT_EQ(entry(name), c.atName);
            EXPECT_EQ(entry(Native("up/a Backup.txt")), c.atBackup);
            // Where the links lead stays as it was.
            EXPECT_EQ(entry(Native("def/kept.txt")), "file: kept");
            EXPECT_EQ(entry(Native("up/nowhere.txt")), "none");
            EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Native("def")),
                                    std::filesystem::directory_iterator()),
                      1);
        }
    }
}

// A link that keeps finding its name taken ends as a rename that does: after
// as many tries, with the same page and log line, and nothing stored.
int g_placings = 0;
int TakenLink(int, const char*, int, const char*, int) {
    ++g_placings;
    errno = EEXIST;
    return -1;
}
int TakenRename(const char*, const char*, unsigned) {
    ++g_placings;
    errno = EEXIST;
    return -1;
}

TEST_F(RequestTest, ANameTakenAtEveryTryAnswersAsARenameDoes) {
    struct Case {
        const char* label;
        void (*arm)();
        const char* call;
    };
    const Case cases[] = {
        {"link", [] { os::sys::Replace<os::sys::Call::Linkat>(&TakenLink); }, "linkat"},
        {"rename",
         [] {
             os::sys::Fail(os::sys::Call::OpenUnnamed, EOPNOTSUPP, 1, os::sys::kEvery);
             os::sys::Replace<os::sys::Call::Rename>(&TakenRename);
         },
         "rename"},
    };
    std::vector<int> tries;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ClearFolders();
        WriteFile("up/a.txt", "old");
        g_placings = 0;
        c.arm();
        const Outcome outcome = Feed(Head() + FilePart("f", "a.txt", "new") + Close());
        os::sys::Reset();
        tries.push_back(g_placings);
        ASSERT_EQ(outcome.answers.size(), 1u);
        EXPECT_NE(outcome.answers[0].first.find("<h1>File Error</h1>"), std::string::npos);
        EXPECT_EQ(outcome.files, (FileMap{{"up/a.txt", "old"}}));
        EXPECT_EQ(testenv::OpenFilesIn(Native("up")), 0);
        const std::string line = "Could not move the uploaded file into place: C:\\up\\a.txt; " +
                                 std::string(c.call) + " ";
        const auto entries = DebugLogEntries();
        EXPECT_TRUE(std::any_of(entries.begin(), entries.end(), [&](const std::string& entry) {
            return entry.find(line) != std::string::npos &&
                   entry.find(": File exists") != std::string::npos;
        })) << line;
    }
    EXPECT_EQ(tries, (std::vector<int>{16, 16}));
}

// The last steps of an unnamed file failing: the bytes written out, the link,
// the close after the link. Nothing is left under the name, and a file that
// is not known to be whole is never answered as stored.
TEST_F(RequestTest, AnUnnamedFileThatFailsAtItsEndLeavesNothing) {
    using os::sys::Call;
    struct Case {
        const char* label;
        Call call;
        int error;
        SinkResult result;
    };
    const Case cases[] = {
        {"write-out", Call::Write, ENOSPC, SinkResult::DiskError},
        {"link", Call::Linkat, EIO, SinkResult::FileError},
        {"close after the link", Call::Close, EIO, SinkResult::DiskError},
    };
    XFileSpec folder;
    ASSERT_TRUE(folder.SetPath("C:\\up"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ClearFolders();
        WriteFile("up/a.txt", "old");
        DiskUploadSink sink;
        ASSERT_EQ(sink.Prepare(folder, "a.txt", kMakeUnique), "C:\\up\\a1.txt");
        ASSERT_TRUE(sink.Open());
        ASSERT_TRUE(sink.Write("new", 3));
        FolderWatch watch(Native("up"));
        os::sys::Fail(c.call, c.error);
        std::string path;
        EXPECT_EQ(sink.Finish(path), c.result);
        os::sys::Reset();
        EXPECT_EQ(path, "");
        EXPECT_EQ(Files(), (FileMap{{"up/a.txt", "old"}}));
        EXPECT_EQ(testenv::OpenFilesIn(Native("up")), 0);
        const std::vector<std::string> linked =
            c.call == Call::Close ? std::vector<std::string>{"a1.txt"} : std::vector<std::string>{};
        EXPECT_EQ(watch.Names(), linked);
    }
}

// Stats of one path, counted through the OS layer's table.
std::string g_countedPath;
int g_countedStats = 0;
int CountingStat(const char* path, struct stat* st) {
    if (std::filesystem::path(path).lexically_normal() ==
        std::filesystem::path(g_countedPath).lexically_normal())
        ++g_countedStats;
    return os::sys::System<os::sys::Call::Stat>()(path, st);
}

// However many files a request stores, and under whichever rule, its folder
// is found once: each file costs only the look at its own name.
TEST_F(RequestTest, TheFolderIsLookedAtOncePerRequest) {
    for (uint8_t mode : {0, 2}) {
        SCOPED_TRACE(static_cast<int>(mode));
        ClearFolders();
        realms.realms["photos"].whenFileExists = mode;
        g_countedPath = Native("up");
        g_countedStats = 0;
        os::sys::Replace<os::sys::Call::Stat>(&CountingStat);
        const Outcome outcome =
            Feed(Head() + FilePart("f", "a.txt", "1") + FilePart("f", "a.txt", "2") +
                 FilePart("g", "b.txt", "3") + Close());
        os::sys::Reset();
        EXPECT_EQ(g_countedStats, 1);
        const FileMap expected =
            mode == 0 ? FileMap{{"up/a.txt", "1"}, {"up/a1.txt", "2"}, {"up/b.txt", "3"}}
                      : FileMap{{"up/a.txt", "2"}, {"up/b.txt", "3"}};
        EXPECT_EQ(outcome.files, expected);
    }
}

TEST_F(RequestTest, NoUsableFolderWritesNothing) {
    realms.realms["photos"].folder = "C:\\missing";
    realms.realms["default"].folder = "";
    const Outcome outcome = Feed(Head() + FilePart("f", "a.txt", "x") + Close());
    ASSERT_EQ(outcome.answers.size(), 1u);
    EXPECT_NE(outcome.answers[0].first.find("<h1>File Error</h1>"), std::string::npos);
    EXPECT_TRUE(outcome.files.empty());

    // The default realm's folder takes a realm's file when the realm has none.
    realms.realms["default"].folder = "C:\\def";
    EXPECT_EQ(Feed(Head() + FilePart("f", "a.txt", "x") + Close()).files,
              (FileMap{{"def/a.txt", "x"}}));
}

TEST_F(RequestTest, SubFoldersThatCannotBeMadeStoreNothing) {
    // An overwrite realm beside a default realm that makes names unique.
    realms.realms["photos"].whenFileExists = 2;
    realms.realms["default"].whenFileExists = 0;
    const std::pair<const char*, std::string> cases[] = {
        {"a file in the way", "/photos/blocker/x"},
        {"a name too long", "/photos/" + std::string(300, 'n')},
    };
    for (const auto& [label, target] : cases) {
        SCOPED_TRACE(label);
        ClearFolders();
        WriteFile("up/blocker", "mine");
        WriteFile("def/a.txt", "old");
        const Outcome outcome = Feed(Head(target) + FilePart("f", "a.txt", "new") + Close());
        ASSERT_EQ(outcome.answers.size(), 1u);
        EXPECT_NE(outcome.answers[0].first.find("<h1>File Error</h1>"), std::string::npos)
            << Describe(outcome);
        EXPECT_EQ(outcome.files, (FileMap{{"up/blocker", "mine"}, {"def/a.txt", "old"}}));
    }

    // A realm whose own folder is gone stores in the default folder under the
    // default realm's rule: nothing there is replaced.
    ClearFolders();
    WriteFile("def/a.txt", "old");
    realms.realms["photos"].folder = "C:\\gone";
    const Outcome fallback = Feed(Head() + FilePart("f", "a.txt", "new") + Close());
    EXPECT_EQ(fallback.files, (FileMap{{"def/a.txt", "old"}, {"def/a1.txt", "new"}}))
        << Describe(fallback);
    EXPECT_EQ(fallback.fields.back(), (clsFieldList::Entry{"f", "C:\\def\\a1.txt"}));
}

TEST_F(RequestTest, LongFileNamesAreCutKeepingTheExtension) {
    const std::string name = std::string(300, 'n') + ".jpeg";
    const Outcome outcome = Feed(Head() + FilePart("f", name, "x") + Close());
    ASSERT_EQ(outcome.files.size(), 1u) << Describe(outcome);
    const std::string stored = outcome.files.begin()->first.substr(3);
    EXPECT_EQ(stored, std::string(250, 'n') + ".jpeg");
    EXPECT_EQ(CutFileName(std::string(200, '\xe9') + ".txt").size(),
              125u + 4u); // two UTF-8 bytes each
}

TEST_F(RequestTest, FieldSizeLimits) {
    const std::string mib(kMaxFieldBytes, 'v');
    Outcome at = Feed(Head() + FieldPart("f", mib) + Close());
    EXPECT_EQ(at.fields.back().second.size(), mib.size());

    for (const std::string& value : {mib + "v", mib.substr(10) + "\r\n" + std::string(5, 'w')}) {
        const Outcome over = Feed(Head() + FieldPart("f", value) + Close());
        ASSERT_EQ(over.answers.size(), 1u);
        EXPECT_EQ(over.answers[0].first.rfind("HTTP/1.0 413 Request Entity Too Large\r\n", 0), 0u);
    }
    // Nine fields of 1 MiB pass one by one but not together.
    std::string many = Head();
    for (int i = 0; i < 9; ++i)
        many += FieldPart("f" + std::to_string(i), mib);
    const Outcome total = Feed(many + Close());
    ASSERT_EQ(total.answers.size(), 1u);
    EXPECT_NE(total.answers[0].first.find("<h1>Fields Too Large</h1>"), std::string::npos);
}

TEST_F(RequestTest, PartHeadersAreBounded) {
    const std::string longLine = "--XyZ\r\nX-Long: " + std::string(8200, 'h') + "\r\n\r\n";
    std::string many = "--XyZ\r\n";
    for (int i = 0; i < 9; ++i)
        many += "X-" + std::to_string(i) + ": " + std::string(8000, 'h') + "\r\n";
    const std::pair<std::string, const char*> cases[] = {{longLine, "Line Too Long"},
                                                         {many, "Headers Too Large"}};
    for (const auto& [part, title] : cases) {
        const Outcome outcome = Feed(Head() + part + "\r\nv\r\n" + Close());
        ASSERT_EQ(outcome.answers.size(), 1u);
        EXPECT_EQ(outcome.answers[0].first.rfind("HTTP/1.0 400 Bad Request\r\n", 0), 0u);
        EXPECT_NE(outcome.answers[0].first.find(std::string("<h1>") + title + "</h1>"),
                  std::string::npos);
    }
}

TEST_F(RequestTest, ScriptRealmWaitsForFileMakerOnceAndReleasesWithTheResultURL) {
    realms.realms["photos"].runsScript = true;
    auto request = Make();
    const std::string bytes = Head() +
                              FieldPart("Corvesta_Result_URL", "http://form.test/\rX: y\x01") +
                              Close() + FieldPart("more", "1") + Close();
    request->Feed(bytes.data(), bytes.size());
    request->Feed(bytes.data(), bytes.size()); // the client keeps sending: nothing more happens
    ASSERT_EQ(output.answers.size(), 1u);
    EXPECT_EQ(output.answers[0],
              (std::pair<std::string, AfterAnswer>{"", AfterAnswer::WaitForFileMaker}));
    EXPECT_TRUE(request->IsComplete());
    EXPECT_FALSE(request->IsDone());
    EXPECT_FALSE(request->Fields().Has("more"));
    EXPECT_EQ(request->ResultAnswer(),
              "HTTP/1.0 301 Redirection\r\nServer: Corvesta FileMaker Plug-in/1.0.0\r\n"
              "Location: http://form.test/X: y\r\n\r\n");

    // The script check at the end can still refuse.
    realms.realms["photos"].scriptProblem = "Missing Script Name.";
    Outcome refused = Feed(Head() + FieldPart("a", "1") + Close());
    EXPECT_EQ(refused.answers.size(), 1u); // refused right at the request line
    EXPECT_NE(refused.answers[0].first.find("Missing Script Name."), std::string::npos);
}

// The delimiter search answers what memmem answers: at every place, by the
// ends of the 32-byte steps, after decoys that share its first and last
// bytes, and in data made of its first byte.
TEST(FindDelimiterTest, FindsWhatMemmemFinds) {
    std::mt19937 random(7);
    for (const std::string& delimiter : std::vector<std::string>{
             "--", "--X", "------CorvestaBenchBoundary7d3f9a1c2b", "--" + std::string(70, 'b')}) {
        const std::string decoy = delimiter.substr(0, delimiter.size() - 1) + "?" +
                                  delimiter.substr(delimiter.size() - 1);
        const std::string lookalike =
            delimiter.front() + std::string(delimiter.size() - 2, '#') + delimiter.back();
        for (const std::size_t size :
             {std::size_t{0}, std::size_t{1}, delimiter.size(), delimiter.size() + 31,
              delimiter.size() + 32, std::size_t{100}, std::size_t{1000}}) {
            for (int fill = 0; fill < 2; ++fill) {
                std::string data(size, delimiter.front());
                if (fill == 0)
                    for (char& c : data)
                        c = static_cast<char>('a' + random() % 26);
                for (std::size_t at = 0; at + delimiter.size() <= size + delimiter.size(); ++at) {
                    std::string text = data;
                    if (at + delimiter.size() <= size) {
                        text.replace(at, delimiter.size(), delimiter);
                        // Decoys before the delimiter, where they fit.
                        if (at >= lookalike.size() + 1)
                            text.replace(at - lookalike.size() - 1, lookalike.size(),
                                         delimiter.size() > 2 ? lookalike : "..");
                        if (at >= 2 * decoy.size() + 2)
                            text.replace(at - 2 * decoy.size() - 2, decoy.size(), decoy);
                    }
                    const char* begin = text.data();
                    const char* end = begin + text.size();
                    const void* expected =
                        memmem(begin, text.size(), delimiter.data(), delimiter.size());
                    ASSERT_EQ(FindDelimiter(begin, end, delimiter), expected)
                        << delimiter.size() << " in " << size << " at " << at << " fill " << fill;
                }
            }
        }
    }
}

} // namespace
} // namespace reqtest
