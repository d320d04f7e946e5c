#include "legacy/Plugin_server5.h"

#include "core/Plugin_common.h"
#include "core/Plugin_debug.h"
#include "hostbridge/Plugin_scripts.h"
#include "legacy/Plugin_funcs5.h"
#include "platform/loop/EventLoop.h"
#include "server/Corvesta_settings.h"

#include <cstdlib>
#include <memory>

clsUploadServer* UploadServer = nullptr;

namespace {

class clsFM5UploadHost final : public clsUploadHost {
public:
    // Host thread, while no server exists (so no connection thread reads it).
    void SetHostLoop(evloop::LoopHandle loop) { m_loop = std::move(loop); }

    std::string DoFMPScriptExists(const std::string& database, const std::string& script) override {
        return ::DoFMPScriptExists(database, script);
    }
    std::string AddScript(const std::string& name, const std::string& database, const std::string& script,
                          const std::string& parameter) override {
        try {
            return FMPScripts.AddScript(name, database, script, parameter);
        } catch (const std::exception& e) {
            return std::string("ERROR: AddScript: ") + e.what();
        }
    }
    void NotifyHostScriptQueued() override { ::NotifyHostScriptQueued(); }
    // Runs when idle next pumps the host loop; refused once the loop ended.
    bool PostToHost(std::function<void()> task) override {
        try {
            return m_loop.post(std::move(task));
        } catch (...) {
            return false;
        }
    }

private:
    evloop::LoopHandle m_loop;
};

// Lives as long as the module, so longer than any server it is given to.
clsFM5UploadHost g_uploadHost;

std::unique_ptr<evloop::EventLoop> g_hostLoop; // ours only when the thread had none

std::string RealmNameOf(const std::string& path) {
    std::string name = !path.empty() && path[0] == '/' ? path.substr(1) : path;
    const size_t slash = name.find('/');
    if (slash != std::string::npos) name.resize(slash);
    return name;
}

} // namespace

clsUploadServer* NewUploadServer() {
    evloop::EventLoop* loop = evloop::EventLoop::Current();
    if (!UploadServer) g_uploadHost.SetHostLoop(loop ? loop->handle() : evloop::LoopHandle());
    try {
        auto* server = new clsUploadServer(&g_uploadHost);
        ApplyServerSettings(server->m_timings, std::getenv("CORVESTA_SERVER_SETTINGS"));
        return server;
    } catch (...) {
        return nullptr;
    }
}

void StartHostLoop() {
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

// The script of the current client's realm never started: nothing would ever
// release that client, so its browser is answered now and the next upload
// may be handed over.
void FMPScriptGivenUp(const clsFMPScriptItem& item) {
    if (!PluginFunctions || !PluginFunctions->m_CurrentClient) return;
    const std::shared_ptr<clsUploadClient> client = PluginFunctions->m_CurrentClient;
    if (AnsiUpperCase(RealmNameOf(client->GetRealm())) != AnsiUpperCase(item.m_strName)) return;
    DebugLog("Answering the client whose script was given up");
    client->SendScriptProblem("FileMaker could not start the script \"" + item.m_strScript +
                              "\" in the database \"" + item.m_strDatabase + "\".");
    PluginFunctions->m_CurrentClient.reset();
}
