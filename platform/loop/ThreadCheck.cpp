#include "platform/loop/ThreadCheck.h"

#include "platform/os/LogSink.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace evloop {

namespace {
// Made while the module loads, so the loading thread owns it until init.
OwnerThread g_hostThread;
} // namespace

bool OwnerThread::Check(const char* what) const noexcept {
    if (IsCurrent()) return true;
    try {
        os::Log(std::string(what) + ": called off its thread; refused");
    } catch (...) {
    }
    return false;
}

void OwnerThread::CheckOrAbort(const char* what) const noexcept {
    if (IsCurrent()) return;
    try {
        os::Log(std::string(what) + ": called off its thread; aborting");
    } catch (...) {
    }
    std::fprintf(stderr, "%s: called off its thread; aborting\n", what);
    std::abort();
}

OwnerThread& HostThread() noexcept {
    return g_hostThread;
}

} // namespace evloop
