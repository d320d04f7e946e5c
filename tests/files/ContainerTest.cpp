// Container export and import: the streams an import writes, the file an
// export makes and its name, and the failures of both.
#include "core/Plugin_debug.h"
#include "hostbridge/Plugin_filefunc_fm7.h"
#include "tests/files/HostDriveD.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

using namespace filestest;

namespace {

using Bytes = std::string;
// Each int is truncated to a char, so bytes from 0 to 255 can be listed without string escapes.
Bytes B(std::initializer_list<int> bytes) {
    Bytes out;
    for (int b : bytes)
        out += static_cast<char>(b);
    return out;
}

// A baseline JPEG of 640 x 480: JFIF header, quantisation table, frame header
// (FF C0), scan, end. Only the segment structure matters here.
Bytes BaselineJpeg() {
    // The pieces are concatenated in the order described above. The tests use the total size as
    // the expected length of the JPEG stream.
    return B({0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10}) + "JFIF" + B({0, 1, 1, 0, 0, 1, 0, 1, 0, 0}) +
           B({0xFF, 0xDB, 0x00, 0x43, 0x00}) + Bytes(64, '\x10') +
           B({0xFF, 0xC0, 0x00, 0x11, 0x08, 0x01, 0xE0, 0x02, 0x80, 0x03, 0x01, 0x22, 0x00, 0x02,
              0x11, 0x01, 0x03, 0x11, 0x01}) +
           B({0xFF, 0xDA, 0x00, 0x0C, 0x03, 0x01, 0x00, 0x02, 0x11, 0x03, 0x11, 0x00, 0x3F, 0x00}) +
           B({0xF8, 0x00, 0x12, 0xFF, 0x00, 0x34, 0xFF, 0xD9});
}

// A camera-style progressive JPEG of 1024 x 768 whose EXIF segment embeds a
// 160 x 120 baseline thumbnail: the thumbnail's FF C0 comes first in the file.
Bytes ProgressiveJpegWithThumbnail() {
    const Bytes thumbnail =
        B({0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x11, 0x08, 0x00, 0x78, 0x00, 0xA0, 0x03,
           0x01, 0x22, 0x00, 0x02, 0x11, 0x01, 0x03, 0x11, 0x01, 0xFF, 0xDA, 0x00,
           0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00, 0x55, 0xFF, 0xD9});
    // The EXIF payload holds the whole thumbnail, including its start and frame markers, so these
    // bytes come before the main image's frame.
    const Bytes exif = "Exif" + B({0, 0}) + "MM" + B({0x00, 0x2A, 0, 0, 0, 8}) + thumbnail;
    // The segment length counts the payload plus its own two bytes and is written high byte first.
    // The payload is 4+2+2+6+34 = 48 bytes, so the length is 50, written as 0x00, 0x32.
    const size_t length = exif.size() + 2;
    return B({0xFF, 0xD8, 0xFF, 0xE1, int(length >> 8), int(length & 0xFF)}) + exif +
           B({0xFF, 0xC2, 0x00, 0x11, 0x08, 0x03, 0x00, 0x04, 0x00, 0x03, 0x01, 0x22, 0x00, 0x02,
              0x11, 0x01, 0x03, 0x11, 0x01}) +
           B({0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00, 0x77, 0xFF, 0xD9});
}

// A GIF of 100 x 20: signature and logical screen descriptor, then a trailer.
Bytes Gif() {
    // The GIF is 6 + 7 + 1 = 14 bytes, which matches GIFf(14) in the import cases.
    return "GIF89a" + B({0x64, 0x00, 0x14, 0x00, 0x80, 0x00, 0x00}) + B({0x3B});
}

std::vector<fmxhost::Stream> Streams(const fmx::BinaryData& data) {
    return fmxhost::BinaryStreams(data.get());
}

// The streams are added in the listed order, and each type is built from its first four
// characters. A refused add is recorded as a failed expectation but does not stop the test.
fmx::BinaryData Container(const std::vector<fmxhost::Stream>& streams) {
    fmx::BinaryData data;
    for (const auto& s : streams)
        EXPECT_EQ(data.Add(fmx::QuadChar(s.type[0], s.type[1], s.type[2], s.type[3]),
                           s.bytes.size(), s.bytes.data()),
                  0);
    return data;
}

// Each stream is printed as TYPE(byte count) followed by a space. A SIZE stream is the exception:
// its bytes are shown in hex, so the bytes 0,1,0,1 print as SIZE(00010001).
std::string Describe(const std::vector<fmxhost::Stream>& streams) {
    std::string out;
    for (const auto& s : streams) {
        out += s.type + "(";
        if (s.type == "SIZE")
            for (unsigned char c : s.bytes)
                out += "0123456789ABCDEF"[c >> 4], out += "0123456789ABCDEF"[c & 15];
        else
            out += std::to_string(s.bytes.size());
        out += ") ";
    }
    return out;
}

// The fixture calls DoFileImport and DoFileExport directly, with a parameter set built by Vars,
// and returns their answer text.
class Container_ : public HostDriveD {
protected:
    std::string Import(const std::string& file, std::vector<fmxhost::Stream>& streams) {
        clsMultiVar set = Vars({{"file", file}});
        fmx::BinaryData data;
        const std::string answer = DoFileImport(set, data);
        // The streams are read back even when the import fails, so a case can check what was added
        // before the failure.
        streams = Streams(data);
        return answer;
    }
    std::string Export(const fmx::BinaryData& data, const Pairs& parms) {
        clsMultiVar set = Vars(parms);
        return DoFileExport(data, set);
    }
    // The names in the folder, sorted.
    std::vector<std::string> Names(const std::string& folder) {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(Path(folder)))
            out.push_back(e.path().filename().string());
        // The names are sorted so comparisons do not depend on directory order.
        std::sort(out.begin(), out.end());
        return out;
    }
};

using ImportTest = Container_;
using ExportTest = Container_;

} // namespace

TEST_F(ImportTest, ImagesGetTheirStreamAndSizeAndOtherFilesAFileStream) {
    struct Case {
        std::string name;
        Bytes bytes;
        std::string streams;
    };
    // The extension is matched without regard to case (.jpg, .JPEG, .gif, .GIF). Files with .jpe,
    // .png or no extension get a single FILE stream. An image whose bytes yield no size gets the
    // same SIZE value as empty.jpg and notjpeg.jpg.
    const std::vector<Case> cases = {
        {"baseline.jpg", BaselineJpeg(),
         "JPEG(" + std::to_string(BaselineJpeg().size()) + ") SIZE(028001E0) "},
        // The main image's frame, not the thumbnail's, and a progressive frame counts.
        {"camera.JPEG", ProgressiveJpegWithThumbnail(),
         "JPEG(" + std::to_string(ProgressiveJpegWithThumbnail().size()) + ") SIZE(04000300) "},
        {"empty.jpg", "", "JPEG(0) SIZE(00320032) "},
        {"notjpeg.jpg", "hello", "JPEG(5) SIZE(00320032) "},
        // Fill bytes before a marker; a Huffman table (C4) is not a frame.
        {"fill.jpg",
         B({0xFF, 0xD8, 0xFF, 0xFF, 0xC4, 0x00, 0x04, 0xAA, 0xBB, 0xFF, 0xC0, 0x00, 0x11, 0x08,
            0x00, 0x10, 0x00, 0x20}),
         "JPEG(18) SIZE(00200010) "},
        // A frame header cut after the height: the width stays 50.
        {"cut.jpg", B({0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x11, 0x08, 0x01, 0xE0}),
         "JPEG(9) SIZE(003201E0) "},
        // Scan data before any frame header.
        {"noframe.jpg",
         B({0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x02, 0xFF, 0xC0, 0x00, 0x11, 0x08, 0x01, 0xE0, 0x02,
            0x80}),
         "JPEG(15) SIZE(00320032) "},
        {"anim.gif", Gif(), "GIFf(14) SIZE(00640014) "},
        {"short.GIF", "GIF89ad", "GIFf(7) SIZE(00320032) "},
        {"nine.gif", "GIF89a" + B({0x64, 0x00, 0x14}), "GIFf(9) SIZE(00640032) "},
        {"report.doc", "some words", "FILE(10) "},
        {"photo.jpe", BaselineJpeg(), "FILE(" + std::to_string(BaselineJpeg().size()) + ") "},
        {"image.png", "\x89PNG", "FILE(4) "},
        {"noext", "", "FILE(0) "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(Path("in/" + c.name), c.bytes);
        std::vector<fmxhost::Stream> streams;
        // The path uses the D: drive that the fixture maps to its folder, with backslash
        // separators.
        EXPECT_EQ(Import("D:\\in\\" + c.name, streams), "");
        EXPECT_EQ(Describe(streams), c.streams);
        ASSERT_FALSE(streams.empty());
        // Whatever SIZE is found, the first stream holds the file's exact bytes.
        EXPECT_EQ(streams[0].bytes, c.bytes);
    }
}

TEST_F(ImportTest, FailuresInTheOrderTheyAreChecked) {
    // Each case begins with a fresh parameter set and container, and no failing case may add a
    // stream. The list order matches the order in which the checks happen, starting with the
    // missing parameter.
    const std::vector<std::pair<Pairs, std::string>> cases = {
        {{}, "ERROR: File_Import: You must specify the File to Import ('file' parameter)."},
        {{{"file", "D:\\nofolder\\a.jpg"}},
         "ERROR: File_Import: File Name is invalid: Non-existent folder: nofolder"},
        {{{"file", "D:\\sub"}},
         "ERROR: File_Import: You cannot specify a Folder to import; you must specify a File."},
        {{{"file", "D:\\nothere.jpg"}}, "ERROR: File_Import: File does not exist."},
        {{{"file", "Q:\\a.jpg"}},
         "ERROR: File_Import: File Name is invalid: Volume does not exist: Q"},
        {{{"file", "D:\\pipe"}},
         "ERROR: File_Import: File Name is invalid: Not a File or a Folder (it's a device, pipe or "
         "socket): pipe"},
    };
    // The pipe is created inside the mapped folder so that the device, pipe or socket branch is
    // reached.
    ASSERT_EQ(::mkfifo(Path("pipe").c_str(), 0600), 0);
    for (const auto& [parms, answer] : cases) {
        clsMultiVar set = Vars(parms);
        fmx::BinaryData data;
        EXPECT_EQ(DoFileImport(set, data), answer);
        EXPECT_EQ(data.GetCount(), 0);
    }
}

TEST_F(ImportTest, APipeSwappedInAfterTheCheckIsNotWaitedFor) {
    // The support hook puts a pipe in place of the file after the existence check. The import then
    // reports that it could not open the file instead of blocking on the pipe.
    testsupport::SwapInPipeBeforeReading();
    clsMultiVar set = Vars({{"file", "D:\\a.txt"}});
    fmx::BinaryData data;
    EXPECT_EQ(DoFileImport(set, data), "ERROR: File_Import: Could not open File for reading.");
    EXPECT_EQ(data.GetCount(), 0);
}

TEST_F(ImportTest, AStreamTheHostRefusesIsReported) {
    WriteFile(Path("p.jpg"), BaselineJpeg());
    WriteFile(Path("p.gif"), Gif());
    // The nth add is made to return 3. For an image, the first add is the image stream and the
    // second is SIZE. A text file has only its FILE add.
    const std::vector<std::tuple<std::string, uint64_t, std::string>> cases = {
        {"D:\\p.jpg", 1, "ERROR: File_Import: Error Adding JPEG Stream."},
        {"D:\\p.jpg", 2, "ERROR: File_Import: Error Adding SIZE Stream."},
        {"D:\\p.gif", 1, "ERROR: File_Import: Error Adding GIF Stream."},
        {"D:\\p.gif", 2, "ERROR: File_Import: Error Adding SIZE Stream."},
        {"D:\\a.txt", 1, "ERROR: File_Import: Error Adding File Stream."},
    };
    for (const auto& [file, nth, answer] : cases) {
        SCOPED_TRACE(file + " " + std::to_string(nth));
        fmxhost::FailNthBinaryAdd(nth, 3);
        std::vector<fmxhost::Stream> streams;
        EXPECT_EQ(Import(file, streams), answer);
    }
}

TEST_F(ExportTest, ChoosesTheStreamAndTheExtension) {
    struct Case {
        std::vector<fmxhost::Stream> streams;
        Pairs parms;       // besides path
        std::string file;  // the name written; empty: none
        std::string bytes; // its content
    };
    const std::vector<fmxhost::Stream> mixed = {{"SIZE", B({0, 1, 0, 1})},
                                                {"XYZW", "other"},
                                                {"JPEG", "jpeg-bytes"},
                                                {"PNG ", "png-bytes"},
                                                {"FILE", "file-bytes"}};
    // Without reqtype, the first recognised stream in container order wins, and SIZE and XYZW are
    // skipped. In the last case an empty FILE stream still beats the GIFf after it. The chosen
    // type's extension is appended unless the name already ends with it in any case, as photo.png
    // becoming photo.png.jpg shows. A reqtype of " PNG " is trimmed. FILE, XYZW and SIZE get no
    // extension.
    const std::vector<Case> cases = {
        {mixed, {{"filename", "photo"}}, "photo.jpg", "jpeg-bytes"},
        {mixed, {{"filename", "photo.JPEG"}}, "photo.JPEG", "jpeg-bytes"},
        {mixed, {{"filename", "p2.Jpg"}}, "p2.Jpg", "jpeg-bytes"},
        {mixed, {{"filename", "photo.png"}}, "photo.png.jpg", "jpeg-bytes"},
        {mixed, {{"filename", "pic"}, {"reqtype", " PNG "}}, "pic.png", "png-bytes"},
        {mixed, {{"filename", "pic.PNG"}, {"reqtype", "PNG"}}, "pic.PNG", "png-bytes"},
        {mixed, {{"filename", "raw"}, {"reqtype", "FILE"}}, "raw", "file-bytes"},
        {mixed, {{"filename", "odd"}, {"reqtype", "XYZW"}}, "odd", "other"},
        {mixed, {{"filename", "sz"}, {"reqtype", "SIZE"}}, "sz", B({0, 1, 0, 1})},
        {{{"FILE", "doc"}}, {{"filename", "report.doc"}}, "report.doc", "doc"},
        {{{"FILE", ""}, {"GIFf", "gif"}}, {{"filename", "first"}}, "first", ""},
    };
    int folder = 0;
    for (const Case& c : cases) {
        // Each case gets its own folder, so Names sees only the file written by that case.
        const std::string dir = "out" + std::to_string(++folder);
        fs::create_directories(Path(dir));
        SCOPED_TRACE(c.file);
        Pairs parms = c.parms;
        // The path parameter is placed first, ahead of the case's own parameters.
        parms.insert(parms.begin(), {"path", "D:\\" + dir});
        EXPECT_EQ(Export(Container(c.streams), parms),
                  "File Exported as: D:\\" + dir + "\\" + c.file);
        EXPECT_EQ(Names(dir), std::vector<std::string>{c.file});
        EXPECT_EQ(ReadFile(Path(dir + "/" + c.file)), c.bytes);
    }
}

TEST_F(ExportTest, EveryKnownTypeHasItsExtension) {
    // The third name in each row already ends with the type's extension, in some case, and is kept
    // as given. The b.txt case shows that an extension belonging to another type is not replaced;
    // the new one is appended.
    const std::vector<std::tuple<std::string, std::string, std::string>> types = {
        {"JPEG", ".jpg", "x.jpeg"}, {"GIFf", ".gif", "x.GIF"}, {"EPS ", ".eps", "x.eps"},
        {"PICT", ".pct", "x.pict"}, {"PNG ", ".png", "x.Png"}, {"BMP ", ".bmp", "x.bmp"},
        {"PDF ", ".pdf", "x.PDF"},  {"snd ", ".snd", "x.snd"}, {"XMLO", ".xml", "x.xml"},
    };
    int folder = 0;
    for (const auto& [type, ext, fitting] : types) {
        SCOPED_TRACE(type);
        const std::string dir = "t" + std::to_string(++folder);
        fs::create_directories(Path(dir));
        const fmx::BinaryData data = Container({{"SIZE", "...."}, {type, type}});
        // Found without a request, and by request (a type shorter than four is padded).
        EXPECT_EQ(Export(data, {{"path", "D:\\" + dir}, {"filename", "a"}}),
                  "File Exported as: D:\\" + dir + "\\a" + ext);
        EXPECT_EQ(Export(data, {{"path", "D:\\" + dir}, {"filename", "b.txt"}, {"reqtype", type}}),
                  "File Exported as: D:\\" + dir + "\\b.txt" + ext);
        EXPECT_EQ(Export(data, {{"path", "D:\\" + dir}, {"filename", fitting}}),
                  "File Exported as: D:\\" + dir + "\\" + fitting);
        EXPECT_EQ(ReadFile(Path(dir + "/" + fitting)), type);
    }
}

TEST_F(ExportTest, FailuresInTheOrderTheyAreChecked) {
    WriteFile(Path("out/photo.jpg"), "keep me");
    const fmx::BinaryData jpeg = Container({{"JPEG", "new"}});
    const fmx::BinaryData unknown = Container({{"SIZE", "...."}, {"ABCD", "x"}});
    const fmx::BinaryData empty;
    const std::string kOutside =
        "ERROR: File_Export: Invalid Name (it would reach outside its Folder): ";
    struct Case {
        const fmx::BinaryData* data;
        Pairs parms;
        std::string answer;
    };
    // The cases run in order against one folder. Because photo.jpg exists, "photo" clashes once
    // .jpg is added, and PHOTO.jpg clashes by its exact name. A path naming a file counts as a
    // missing folder. "GIF" does not match the GIFf code. A container holding only SIZE and ABCD
    // has nothing recognised.
    const std::vector<Case> cases = {
        {&jpeg,
         {},
         "ERROR: File_Export: You must specify the Path to export the file to ('path' parameter)."},
        {&jpeg,
         {{"path", "D:\\nofolder"}, {"filename", "x"}},
         "ERROR: File_Export: Folder does not exist: D:\\nofolder"},
        {&jpeg, {{"path", "D:\\a.txt"}}, "ERROR: File_Export: Folder does not exist: D:\\a.txt"},
        {&jpeg,
         {{"path", "D:\\out"}},
         "ERROR: File_Export: You must specify a FileName for the exported file ('filename' "
         "parameter)."},
        {&jpeg,
         {{"path", "D:\\out"}, {"filename", "x"}, {"reqtype", "PNG"}},
         "ERROR: File_Export: The Requested Export Type was not found in the container."},
        {&jpeg,
         {{"path", "D:\\out"}, {"filename", "x"}, {"reqtype", "GIF"}},
         "ERROR: File_Export: The Requested Export Type was not found in the container."},
        {&empty,
         {{"path", "D:\\out"}, {"filename", "x"}},
         "ERROR: File_Export: The plug-in did not recognize any streams in the container field, so "
         "nothing was exported."},
        {&unknown,
         {{"path", "D:\\out"}, {"filename", "x"}},
         "ERROR: File_Export: The plug-in did not recognize any streams in the container field, so "
         "nothing was exported."},
        {&jpeg,
         {{"path", "D:\\out"}, {"filename", "photo"}},
         "ERROR: File_Export: A File with that name already exists in the path: photo.jpg"},
        {&jpeg,
         {{"path", "D:\\out"}, {"filename", "PHOTO.jpg"}},
         "ERROR: File_Export: A File with that name already exists in the path: PHOTO.jpg"},
        // A drive that is not mapped, and a path Windows could not hold.
        {&jpeg,
         {{"path", "Q:\\out"}, {"filename", "x"}},
         "ERROR: File_Export: Volume does not exist: Q"},
        {&jpeg,
         {{"path", "D:\\o?t"}, {"filename", "x"}},
         "ERROR: File_Export: Invalid Path (a name in it holds ? * \" < > | or a control "
         "character, "
         "which Windows does not allow): D:\\o?t"},
        // The file name is one name in the folder.
        {&jpeg, {{"path", "D:\\out"}, {"filename", "..\\x"}}, kOutside + "..\\x"},
        {&jpeg, {{"path", "D:\\out"}, {"filename", "sub\\x"}}, kOutside + "sub\\x"},
        {&jpeg, {{"path", "D:\\out"}, {"filename", "../x"}}, kOutside + "../x"},
        {&jpeg, {{"path", "D:\\out"}, {"filename", "C:x"}}, kOutside + "C:x"},
        {&jpeg, {{"path", "D:\\out"}, {"filename", ".."}}, kOutside + ".."},
        {&jpeg,
         {{"path", "D:\\out"}, {"filename", "x?.jpg"}},
         "ERROR: File_Export: Invalid Name (it holds ? * \" < > | or a control character, which "
         "Windows "
         "does not allow): x?.jpg"},
    };
    // PHOTO.jpg is written before any export runs, so the case-sensitive clash above can be
    // reached.
    WriteFile(Path("out/PHOTO.jpg"), "keep me too");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        EXPECT_EQ(Export(*c.data, c.parms), c.answer);
    }
    // Only the two files made beforehand remain, and photo.jpg keeps its content, so no failing
    // case wrote anything.
    EXPECT_EQ(Names("out"), (std::vector<std::string>{"PHOTO.jpg", "photo.jpg"}));
    EXPECT_EQ(ReadFile(Path("out/photo.jpg")), "keep me");
}

TEST_F(ExportTest, ANameThatAppearsAfterTheCheckIsNeverReplaced) {
    // A dangling link passes the existence check (nothing is there) but the
    // exclusive create refuses it; a truncating create would write through it.
    ASSERT_EQ(::symlink(Path("target.jpg").c_str(), Path("link.jpg").c_str()), 0);
    // The dangling link is reported as an existing file, and the target it points to is not
    // created.
    EXPECT_EQ(Export(Container({{"JPEG", "new"}}), {{"path", "D:\\"}, {"filename", "link.jpg"}}),
              "ERROR: File_Export: A File with that name already exists in the path: link.jpg");
    EXPECT_FALSE(fs::exists(Path("target.jpg")));
}

TEST_F(ExportTest, CopiesInPiecesOfAPageAndKeepsEveryByte) {
    // The 4097 bytes are one full 4096-byte read plus one more byte. Each recorded read's detail
    // is "index offset size", giving 0 0 4096 and then 0 4096 1.
    std::string big(4097, '\0');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 7);
    fmxhost::SetCallRecording(true);
    EXPECT_EQ(Export(Container({{"FILE", big}}), {{"path", "D:\\"}, {"filename", "big.bin"}}),
              "File Exported as: D:\\big.bin");
    std::vector<std::string> reads;
    for (const auto& c : fmxhost::Calls())
        if (c.call == "FM_BinaryData_GetData") reads.push_back(c.detail);
    EXPECT_EQ(reads, (std::vector<std::string>{"0 0 4096", "0 4096 1"}));
    EXPECT_EQ(ReadFile(Path("big.bin")), big);
    // A zero-length GIFf stream still exports an empty file, with .gif appended.
    EXPECT_EQ(Export(Container({{"GIFf", ""}}), {{"path", "D:\\"}, {"filename", "zero"}}),
              "File Exported as: D:\\zero.gif");
    EXPECT_EQ(ReadFile(Path("zero.gif")), "");
}

TEST_F(ExportTest, AFailedReadWriteOrFlushLeavesNoFile) {
    const std::string large(30000, 'x'); // more than the stream's buffer: written while copying
    const std::string small(100, 'y');   // written only by the final flush
    // The third read fails with 4. For 30000 bytes that happens while copying, at offset 8192.
    fmxhost::FailNthBinaryRead(3, 4);
    EXPECT_EQ(
        Export(Container({{"FILE", large}}), {{"path", "D:\\"}, {"filename", "r.bin"}}),
        "ERROR: File_Export: Could not read the data from the container, so nothing was exported.");
    EXPECT_FALSE(fs::exists(Path("r.bin")));

    // Every write from the first one on fails with ENOSPC. The large export fails while copying
    // and the small one at the final flush, and neither leaves a file.
    os::sys::Fail(os::sys::Call::Write, ENOSPC, 1, os::sys::kEvery);
    const std::string reason = "; WinError: " + os::FsErrorText(ENOSPC);
    EXPECT_EQ(Export(Container({{"FILE", large}}), {{"path", "D:\\"}, {"filename", "w.bin"}}),
              "ERROR: File_Export: Could not write the exported file: D:\\w.bin" + reason);
    EXPECT_EQ(Export(Container({{"FILE", small}}), {{"path", "D:\\"}, {"filename", "f.bin"}}),
              "ERROR: File_Export: Could not write the exported file: D:\\f.bin" + reason);
    os::sys::Reset();
    EXPECT_FALSE(fs::exists(Path("w.bin")));
    EXPECT_FALSE(fs::exists(Path("f.bin")));
}

namespace {

// Through the registered callback, as a calculation passes container data.
class ContainerCalls : public Container_ {
protected:
    // The mask is set before registering the functions, and TearDown undoes the two steps in
    // reverse order.
    void SetUp() override {
        Container_::SetUp();
        SetFileFuncMask(2047);
        ASSERT_EQ(RegisterFileFuncs(), 0);
    }
    void TearDown() override {
        UnregisterFileFuncs();
        SetFileFuncMask(0);
        Container_::TearDown();
    }
    // Each char of the name is widened to char16_t on its own, which keeps ASCII names unchanged.
    // A missing registration fails the expectation and returns -1.
    static int32_t Call(const char* name, const std::vector<fmxhost::Value>& parms,
                        fmxhost::Value& result) {
        const auto reg = fmxhost::FindRegistration(std::u16string(name, name + std::strlen(name)));
        EXPECT_TRUE(reg);
        return reg ? fmxhost::CallRegistered(*reg, parms, result) : -1;
    }
    // The value holds text and no container. The string is widened byte by byte.
    static fmxhost::Value Text(const std::string& s) {
        return {std::u16string(s.begin(), s.end()), std::nullopt};
    }
};

// The callback's result lines among those logged since `marker` was. The log
// keeps only its last lines, so what earlier tests logged is left out by the
// marker, never counted.
std::optional<size_t> ResultLinesSince(const std::string& marker) {
    const std::vector<std::string> kept = DebugLogEntries();
    // The search runs backwards for the newest line ending in " " plus the marker. Only result
    // lines logged after that line are counted.
    const auto from = std::find_if(kept.rbegin(), kept.rend(), [&](const std::string& line) {
        return line.ends_with(" " + marker);
    });
    if (from == kept.rend()) return std::nullopt; // rolled out of the kept lines
    return std::count_if(kept.rbegin(), from, [](const std::string& line) {
        return line.find("FileFuncCallback: Result: ") != std::string::npos;
    });
}

} // namespace

TEST_F(ContainerCalls, ImportThenExportGivesTheSameBytes) {
    const std::vector<std::pair<std::string, Bytes>> files = {
        {"photo.jpg", ProgressiveJpegWithThumbnail()},
        {"anim.gif", Gif()},
        {"notes.txt", "plain\r\ntext\0x"}};
    for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name);
        WriteFile(Path("in/" + name), bytes);
        fmxhost::Value imported;
        DebugLog("importing " + name);
        // The spaces around the path are trimmed, and the import still succeeds.
        ASSERT_EQ(Call("Cvst_File_Import", {Text(" D:\\in\\" + name + " ")}, imported), 0);
        // A successful import logs no result line.
        EXPECT_EQ(ResultLinesSince("importing " + name), std::optional<size_t>(0));
        ASSERT_TRUE(imported.container);
        EXPECT_TRUE(imported.text.empty());
        fmxhost::Value exported;
        // The arguments are the container, the folder and the name. A name that already fits the
        // chosen type gets no extra extension.
        ASSERT_EQ(Call("Cvst_File_Export", {imported, Text("D:\\"), Text(name)}, exported), 0);
        EXPECT_EQ(exported.text, fmxhost::Value(Text("File Exported as: D:\\" + name)).text);
        EXPECT_EQ(ReadFile(Path(name)), bytes);
    }
}

TEST_F(ContainerCalls, ExportTakesAtMostFourParametersAndImportFailuresAreText) {
    const fmxhost::Value container{u"", fmxhost::Streams{{"JPEG", "j"}, {"PNG ", "p"}}};
    fmxhost::Value out;
    // The fifth parameter is ignored, and reqtype PNG picks the second stream.
    Call("Cvst_File_Export", {container, Text("D:\\"), Text("x"), Text("PNG"), Text("ignored")},
         out);
    EXPECT_EQ(out.text, Text("File Exported as: D:\\x.png").text);
    EXPECT_EQ(ReadFile(Path("x.png")), "p");
    // Without reqtype the JPEG stream is chosen, so this export writes x.jpg and does not clash
    // with x.png.
    Call("Cvst_File_Export", {container, Text("D:\\"), Text("x")}, out);
    EXPECT_EQ(out.text, Text("File Exported as: D:\\x.jpg").text);
    // A text where the container belongs holds no streams.
    Call("Cvst_File_Export", {Text("D:\\a.txt"), Text("D:\\"), Text("y")}, out);
    EXPECT_EQ(
        out.text,
        Text(
            "ERROR: File_Export: The plug-in did not recognize any streams in the container field, "
            "so nothing was exported.")
            .text);

    // Type codes are case-sensitive.
    Call("Cvst_File_Export", {container, Text("D:\\"), Text("z"), Text("png")}, out);
    EXPECT_EQ(
        out.text,
        Text("ERROR: File_Export: The Requested Export Type was not found in the container.").text);

    // A failed import answers with text and no container.
    Call("Cvst_File_Import", {Text("D:\\nothere.gif")}, out);
    EXPECT_FALSE(out.container);
    EXPECT_EQ(out.text, Text("ERROR: File_Import: File does not exist.").text);
}

TEST_F(ContainerCalls, AHostFailureInsideAWorkerBecomesTheAnswer) {
    // The host fails the first look at the streams: the worker's exception
    // stops in the callback and names the function.
    const fmxhost::Value container{u"", fmxhost::Streams{{"JPEG", "j"}}};
    fmxhost::Value out;
    fmxhost::SetCallRecording(true);
    Call("Cvst_File_Export", {container, Text("D:\\"), Text("x")}, out);
    // The recorded calls are counted up to and including the first FM_BinaryData_GetCount,
    // skipping calls whose names contain _Delete. This count is then used as the index of the call
    // to fail.
    uint64_t n = 0;
    for (const auto& c : fmxhost::Calls()) {
        if (c.call.find("_Delete") != std::string::npos) continue;
        ++n;
        if (c.call == "FM_BinaryData_GetCount") break;
    }
    // The first run's output is removed, so the second run's failure cannot be a name clash and
    // the final existence check means something.
    fs::remove(Path("x.jpg"));
    fmxhost::FailNthCall(n, kFMX_StatusFailed);
    // The callback still returns 0, and the exception text, naming the failed host call, becomes
    // the result.
    EXPECT_EQ(Call("Cvst_File_Export", {container, Text("D:\\"), Text("x")}, out), 0);
    EXPECT_EQ(
        out.text,
        Text("ERROR: File_Export: Caught exception: FM_BinaryData_GetCount failed with status 2")
            .text);
    EXPECT_FALSE(fs::exists(Path("x.jpg")));
}
