// libfmhost's container data and four-character codes, as the file functions
// use them.
#include "platform/fmx/Fmx.h"
#include "platform/fmx/HostSide.h"

#include <gtest/gtest.h>

// The host double is reset at the start and at the end, so injected failures cannot carry over
// between tests.
TEST(BinaryData, StreamsKeepTheirTypeOrderAndBytes) {
    fmxhost::ResetHost();
    fmx::BinaryData data;
    const std::string jpeg("\xFF\xD8\0\xFF", 4);
    ASSERT_EQ(data.Add(fmx::QuadChar("SIZE"), 4, "\0\x10\0\x20"), 0);
    ASSERT_EQ(data.Add(fmx::QuadChar("JPEG"), jpeg.size(), jpeg.data()), 0);
    // A zero-length stream with null data is still added. That makes three streams, and the second
    // JPEG, at index 2, has size 0.
    ASSERT_EQ(data.Add(fmx::QuadChar("JPEG"), 0, nullptr), 0);
    EXPECT_EQ(data.GetCount(), 3);
    EXPECT_EQ(data.GetIndex(fmx::QuadChar("JPEG")), 1);  // the first of the type
    EXPECT_EQ(data.GetIndex(fmx::QuadChar("jpeg")), -1); // codes are case-sensitive
    fmx::QuadChar type;
    // A default QuadChar holds four NUL bytes.
    EXPECT_EQ(type.ToString(), std::string(4, '\0'));
    data.GetType(1, type);
    EXPECT_EQ(type.ToString(), "JPEG");
    EXPECT_EQ(type[3], 'G');
    EXPECT_THROW(type[4], fmx::HostError);
    EXPECT_THROW(data.GetType(3, type), fmx::HostError);
    EXPECT_EQ(data.GetSize(1), 4u);
    EXPECT_EQ(data.GetSize(2), 0u);

    char buffer[4] = {'?', '?', '?', '?'};
    // Two bytes are copied from offset 2 of stream 1, which are bytes 2 and 3 of jpeg: "\0\xFF".
    EXPECT_EQ(data.GetData(1, 2, 2, buffer), 0);
    EXPECT_EQ(std::string(buffer, 2), std::string("\0\xFF", 2));
    // A range past the end or a missing stream copies nothing.
    buffer[0] = '?';
    // Offset 3 plus size 2 reaches byte 5, which is past the stream's 4 bytes.
    EXPECT_NE(data.GetData(1, 3, 2, buffer), 0);
    EXPECT_NE(data.GetData(5, 0, 1, buffer), 0);
    EXPECT_EQ(buffer[0], '?');

    // Injected answers of the reads and adds.
    fmxhost::FailNthBinaryRead(2, 9);
    EXPECT_EQ(data.GetData(1, 0, 1, buffer), 0);
    EXPECT_EQ(data.GetData(1, 0, 1, buffer), 9);
    EXPECT_EQ(data.GetData(1, 0, 1, buffer), 0);
    fmxhost::FailNthBinaryAdd(1, 4);
    EXPECT_EQ(data.Add(fmx::QuadChar("FILE"), 1, "x"), 4);
    // A refused add leaves the count at 3.
    EXPECT_EQ(data.GetCount(), 3);
    fmxhost::ResetHost();
}

TEST(BinaryData, AResultHoldsContainerDataUntilTextReplacesIt) {
    fmxhost::ResetHost();
    fmx::BinaryData data;
    ASSERT_EQ(data.Add(fmx::QuadChar("FILE"), 3, "abc"), 0);
    fmx::Data result;
    // A fresh Data holds no streams until SetBinaryData gives it some. Read as text, container
    // data is empty.
    EXPECT_FALSE(fmxhost::DataStreams(result.get()));
    ASSERT_EQ(result.SetBinaryData(data, true), 0);
    const auto streams = fmxhost::DataStreams(result.get());
    ASSERT_TRUE(streams);
    ASSERT_EQ(streams->size(), 1u);
    EXPECT_EQ((*streams)[0].type, "FILE");
    EXPECT_EQ((*streams)[0].bytes, "abc");
    EXPECT_EQ(result.GetAsText().ToBytes(), "");

    // A parameter list keeps its own copy; a text item has no streams.
    fmx::DataVect parms;
    parms.PushBack(result);
    fmx::Text text;
    text.Assign("words");
    fmx::Data plain;
    plain.SetAsText(text, fmx::Locale());
    parms.PushBack(plain);
    EXPECT_EQ(parms.AtAsBinaryData(0).GetCount(), 1);
    EXPECT_EQ(parms.AtAsBinaryData(1).GetCount(), 0);
    EXPECT_THROW(parms.AtAsBinaryData(2), fmx::HostError);

    result.SetAsText(text, fmx::Locale());
    EXPECT_FALSE(fmxhost::DataStreams(result.get()));
    // Changing result to text after the PushBack does not touch the copy at index 0 of parms.
    EXPECT_EQ(parms.AtAsBinaryData(0).GetCount(), 1);
    fmxhost::ResetHost();
}
