#include "hostbridge/Plugin_globals.h"

#include "core/Plugin_debug.h"
#include "platform/loop/EventLoop.h"
#include "platform/loop/ThreadCheck.h"
#include "platform/os/HostFacts.h"

#include <memory>

FMX_ExternCallStruct* FMPCallBlock = nullptr;
int16_t FMPVersion = 0;
uint8_t FMPProduct = 0;

clsPluginVars* PluginVars = nullptr;
clsUploadServer* UploadServer = nullptr;
clsNewCfgDlg* CfgDlg = nullptr;

clsPluginVars::clsPluginVars() {
    clsDebugObject dbg("clsPluginVars Constructor");
}

clsPluginVars::~clsPluginVars() {
    clsDebugObject dbg("clsPluginVars Denstructor");
}

void InitGlobals(int16_t version, uint8_t product) {
    FMPVersion = version;
    FMPProduct = product;
    // The debug log and the path model read the facts from any thread.
    os::SetHostVersion(version);
    os::SetHostProduct(product);
    DebugLog("FileMaker Version: " + std::to_string(version));
    DebugLog("FileMaker Product: " + std::to_string(product));
}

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
