/*
 * Holds the upload server pointer and the host thread's event loop, which is created only when the
 * thread has none and is then owned by g_hostLoop. PumpHostMessages drains whichever loop is
 * current, whether it is owned here or not.
 */
#include "legacy/Plugin_server5.h"

#include "core/Plugin_debug.h"
#include "hostbridge/Plugin_uploadhost.h"
#include "legacy/Plugin_funcs5.h"
#include "platform/loop/EventLoop.h"

#include <memory>

clsUploadServer* UploadServer = nullptr;

namespace {

std::unique_ptr<evloop::EventLoop> g_hostLoop; // ours only when the thread had none

} // namespace

clsUploadServer* NewUploadServer() {
    return NewPluginUploadServer(!UploadServer);
}

void StartHostLoop() {
    // A loop already on this thread is used as it is and never stopped here, since g_hostLoop
    // stays empty.
    if (evloop::EventLoop::Current()) return;
    try {
        g_hostLoop = std::make_unique<evloop::EventLoop>();
    } catch (const std::exception& e) {
        // A failed creation is only logged; the plug-in goes on without a loop of its own.
        DebugLog(std::string("StartHostLoop: ") + e.what());
    }
}

void StopHostLoop() {
    // Only a loop made here, and only when called from that loop's own thread, is drained and
    // destroyed.
    if (g_hostLoop && g_hostLoop->in_loop_thread()) {
        g_hostLoop->process_messages(0); // what was posted before shutdown still runs
        g_hostLoop.reset();
    }
}

void PumpHostMessages() {
    if (evloop::EventLoop* loop = evloop::EventLoop::Current()) loop->process_messages(0);
}

void FMPScriptGivenUp(const clsFMPScriptItem& item) {
    if (PluginFunctions) AnswerClientOfGivenUpScript(PluginFunctions->m_CurrentClient, item);
}
