// The pixel size of the images a container import reads: a JPEG's main frame
// and a GIF's logical screen.
#include "files/Plugin_filefunc.h"

namespace {

constexpr uint16_t kUnknownSide = 50; // a width or height that cannot be read

using Bytes = std::string;

uint16_t BigEndian16(const Bytes& b, size_t at) {
    return static_cast<uint16_t>((static_cast<unsigned char>(b[at]) << 8) |
                                 static_cast<unsigned char>(b[at + 1]));
}
uint16_t LittleEndian16(const Bytes& b, size_t at) {
    return static_cast<uint16_t>(static_cast<unsigned char>(b[at]) |
                                 (static_cast<unsigned char>(b[at + 1]) << 8));
}

// A start-of-frame marker: baseline, extended, progressive, lossless, either
// coding; C4 (Huffman tables), C8 (reserved) and CC (arithmetic conditioning)
// share the range but are not frames.
bool IsFrameMarker(unsigned char m) {
    return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
}

} // namespace

// The walk follows the segment lengths from the start of image, so a thumbnail
// embedded in an APP segment is stepped over.
void JpegSize(const Bytes& b, uint16_t& width, uint16_t& height) {
    width = height = kUnknownSide;
    const size_t n = b.size();
    if (n < 2 || static_cast<unsigned char>(b[0]) != 0xFF ||
        static_cast<unsigned char>(b[1]) != 0xD8)
        return;
    size_t p = 2;
    while (p < n) {
        if (static_cast<unsigned char>(b[p]) != 0xFF) return; // not at a marker
        while (p < n && static_cast<unsigned char>(b[p]) == 0xFF)
            ++p; // fill bytes
        if (p >= n) return;
        const size_t k = p; // the marker's code
        const unsigned char m = static_cast<unsigned char>(b[k]);
        ++p;
        if (m == 0x01 || (m >= 0xD0 && m <= 0xD7)) continue; // no segment
        if (IsFrameMarker(m)) {
            // length (2), precision (1), height (2), width (2)
            if (k + 5 < n) height = BigEndian16(b, k + 4);
            if (k + 7 < n) width = BigEndian16(b, k + 6);
            return;
        }
        if (m == 0xD9 || m == 0xDA) return; // image or scan data before any frame
        if (p + 1 >= n) return;
        const size_t length = BigEndian16(b, p);
        if (length < 2) return;
        p += length;
    }
}

void GifSize(const Bytes& b, uint16_t& width, uint16_t& height) {
    width = b.size() >= 8 ? LittleEndian16(b, 6) : kUnknownSide;
    height = b.size() >= 10 ? LittleEndian16(b, 8) : kUnknownSide;
}
