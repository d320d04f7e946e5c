/*
 * Holds the host version and product in atomics that the entry point sets and any thread reads,
 * and finds the executable's native path through /proc/self/exe and the host folder through an
 * environment variable or that path.
 */
#include "platform/os/HostFacts.h"

#include <atomic>
#include <cstdlib>
#include <limits.h>
#include <unistd.h>

namespace os {
namespace {
std::atomic<int16_t> g_version{0};
std::atomic<uint8_t> g_product{0};
} // namespace

void SetHostVersion(int16_t version) {
    g_version.store(version);
}
int16_t HostVersion() {
    return g_version.load();
}
void SetHostProduct(uint8_t product) {
    g_product.store(product);
}
uint8_t HostProduct() {
    return g_product.load();
}

std::string ExecutablePath() {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
    // A link text that fills the whole buffer may be cut short, so it counts as unknown, as does a
    // failed read.
    if (n <= 0 || n >= static_cast<ssize_t>(sizeof buf)) return {};
    return std::string(buf, static_cast<size_t>(n));
}

std::string HostAppFolder() {
    const char* env = std::getenv("CORVESTA_APP_FOLDER");
    std::string folder = env && *env ? std::string(env) : ExecutablePath();
    if (!(env && *env)) {
        auto slash = folder.rfind('/');
        folder = slash == std::string::npos ? std::string() : folder.substr(0, slash);
    }
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder.empty() ? "/" : folder;
}

} // namespace os
