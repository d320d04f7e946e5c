#include "plugin/Plugin_hostloop.h"

#include "core/Plugin_debug.h"
#include "platform/loop/EventLoop.h"
#include "platform/loop/ThreadCheck.h"

#include <memory>

namespace {
// Ours only when the host thread had no loop of its own.
std::unique_ptr<evloop::EventLoop> g_hostLoop;
} // namespace

void StartHostLoop() {
    // The thread that sends init is the host thread the thread checks compare with.
    evloop::HostThread().Bind();
    if (evloop::EventLoop::Current()) return;
    try {
        g_hostLoop = std::make_unique<evloop::EventLoop>();
    } catch (const std::exception& e) {
        DebugLog(std::string("StartHostLoop: ") + e.what());
    }
}

void StopHostLoop() {
    if (g_hostLoop && g_hostLoop->in_loop_thread()) {
        g_hostLoop->process_messages(0); // what was posted before shutdown still runs
        g_hostLoop.reset();
    }
}

void PumpHostMessages() {
    if (evloop::EventLoop* loop = evloop::EventLoop::Current()) loop->process_messages(0);
}
