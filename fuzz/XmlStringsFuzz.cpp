// Fuzzes the XML reader over lines of host text, the input cut at line feeds.
#include "core/XMLParser.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace xmlfuzz {
void Run(const std::function<void(XMLParser&)>& load);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    StringList lines;
    const char* text = reinterpret_cast<const char*>(data);
    size_t start = 0;
    for (size_t i = 0; i <= size; ++i) {
        if (i == size || text[i] == '\n') {
            if (i < size || i > start) lines.emplace_back(text + start, i - start);
            start = i + 1;
        }
    }
    xmlfuzz::Run([&](XMLParser& parser) { parser.LoadFromStrings(&lines); });
    return 0;
}
