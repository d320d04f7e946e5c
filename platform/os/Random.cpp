/*
 * Produces eight-hex-digit names by hashing a process-wide counter with SipHash-2-4 under a
 * 128-bit key drawn once per process. The key comes from getrandom, or, when that call does not
 * deliver all 16 bytes, from std::random_device mixed with the clock, the process id and the key's
 * own address. Each call takes the next counter value, hashes it, folds the 64-bit hash to 32 bits
 * and writes those as hex.
 */
#include "platform/os/Random.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <random>
#include <sys/random.h>
#include <unistd.h>

namespace os {

namespace {

// Callers pass only 13, 16, 17, 21 and 32, so both shifts stay within 1..63, where they are
// defined.
uint64_t Rotate(uint64_t x, int b) {
    return (x << b) | (x >> (64 - b));
}

// SipHash-2-4 of one 64-bit message word under a 128-bit key.
uint64_t SipHash(const uint64_t key[2], uint64_t message) {
    uint64_t v0 = 0x736f6d6570736575ULL ^ key[0];
    uint64_t v1 = 0x646f72616e646f6dULL ^ key[1];
    uint64_t v2 = 0x6c7967656e657261ULL ^ key[0];
    uint64_t v3 = 0x7465646279746573ULL ^ key[1];
    auto round = [&] {
        v0 += v1;
        v1 = Rotate(v1, 13);
        v1 ^= v0;
        v0 = Rotate(v0, 32);
        v2 += v3;
        v3 = Rotate(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = Rotate(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = Rotate(v1, 17);
        v1 ^= v2;
        v2 = Rotate(v2, 32);
    };
    // The last block carries the message length, 8 bytes, in its top byte: 8 << 56 is
    // 0x0800000000000000.
    const uint64_t blocks[2] = {message, uint64_t{8} << 56}; // the word, then the length
    for (const uint64_t m : blocks) {
        v3 ^= m;
        round();
        round();
        v0 ^= m;
    }
    v2 ^= 0xff;
    for (int i = 0; i < 4; ++i)
        round();
    return v0 ^ v1 ^ v2 ^ v3;
}

struct Key {
    uint64_t words[2] = {0, 0};

    Key() {
        if (getrandom(words, sizeof words, 0) == static_cast<ssize_t>(sizeof words)) return;
        // No system source: what differs between processes and runs.
        std::random_device device;
        const auto now = std::chrono::high_resolution_clock::now().time_since_epoch().count();
        words[0] = (static_cast<uint64_t>(device()) << 32) ^ static_cast<uint64_t>(now);
        words[1] = (static_cast<uint64_t>(getpid()) << 32) ^ reinterpret_cast<uintptr_t>(this) ^
                   static_cast<uint64_t>(device());
    }
};

std::atomic<uint64_t> g_counter{0};

} // namespace

std::string RandomHexSuffix() {
    static const Key key;
    const uint64_t hash = SipHash(key.words, g_counter.fetch_add(1, std::memory_order_relaxed));
    auto value = static_cast<uint32_t>(hash ^ (hash >> 32));
    static const char hex[] = "0123456789abcdef";
    std::string out(8, '0');
    for (int i = 7; i >= 0; --i, value >>= 4)
        out[static_cast<size_t>(i)] = hex[value & 15];
    return out;
}

} // namespace os
