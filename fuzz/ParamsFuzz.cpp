// Feeds arbitrary parameter texts to the parser, as the old-style dispatcher
// does (lines split at carriage returns), then reads back everything it built.
#include "core/Plugin_vars.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

// Every variable a filling operation stores has a kind, and an array's copy
// prints the same as the array.
void Walk(const clsMultiVar& set) {
    for (const clsSingleVar& var : set.Vars) {
        if (var.type < VarString || var.type > VarArray) std::abort();
        if (var.type != VarNumber && var.GetNumber() != 0) std::abort();
        if (var.type == VarArray) {
            if (!var.array) std::abort();
            Walk(*var.array);
            clsSingleVar copy(var);
            if (copy.ToString() != var.ToString()) std::abort();
        }
        VarContainer::const_iterator pos;
        if (!set.FindVar(var.name, pos)) std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // The first byte picks the duplicate rule; the rest is the parameter text.
    const bool rejectDuplicates = (data[0] & 1) != 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    StringList lines;
    size_t start = 0;
    for (;;) {
        size_t cr = text.find('\r', start);
        lines.push_back(
            text.substr(start, cr == std::string::npos ? std::string::npos : cr - start));
        if (cr == std::string::npos) break;
        start = cr + 1;
    }
    clsMultiVar set;
    const std::string error = ParseVariables(set, lines, rejectDuplicates);
    (void)error;
    Walk(set);
    return 0;
}
