// Fuzzes the XML reader over a byte stream: encoding detection, decoding,
// markup, declarations and entities.
#include "core/XMLParser.h"

#include <cstddef>
#include <cstdint>
#include <functional>

namespace xmlfuzz {
void Run(const std::function<void(XMLParser&)>& load);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    XMLMemoryStream in(data, size);
    xmlfuzz::Run([&](XMLParser& parser) { parser.LoadFromStream(&in); });
    return 0;
}
