#include "platform/os/Random.h"

#include <cstdint>
#include <random>
#include <sys/random.h>

namespace os {

std::string RandomHexSuffix() {
    uint32_t value = 0;
    if (getrandom(&value, sizeof value, 0) != static_cast<ssize_t>(sizeof value)) {
        // Small on purpose: a plug-in module's thread-locals live in the static TLS block.
        static thread_local std::minstd_rand fallback{std::random_device{}()};
        value = static_cast<uint32_t>(fallback());
    }
    static const char hex[] = "0123456789abcdef";
    std::string out(8, '0');
    for (int i = 7; i >= 0; --i, value >>= 4)
        out[static_cast<size_t>(i)] = hex[value & 15];
    return out;
}

} // namespace os
