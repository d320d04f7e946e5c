// What this plug-in supplies to the upload server: script checks and the
// script queue through the current host interface, and the way onto the host's
// thread; and what happens to an upload whose script never started.
#include "hostbridge/Plugin_server.h"

#include "core/Plugin_common.h"
#include "core/Plugin_debug.h"
#include "hostbridge/Plugin_globals.h"
#include "hostbridge/Plugin_scripts.h"
#include "platform/loop/EventLoop.h"

#include "server/Corvesta_request.h"

#include <cstdlib>
#include <new>

namespace {

class clsFM7UploadHost final : public clsUploadHost {
public:
    // Host thread, while no server exists (so no connection thread reads it).
    void SetHostLoop(evloop::LoopHandle loop) { m_loop = std::move(loop); }

    std::string DoFMPScriptExists(const std::string& database, const std::string& script) override {
        return ::DoFMPScriptExists(database, script);
    }
    std::string AddScript(const std::string& name, const std::string& database,
                          const std::string& script, const std::string& parameter) override {
        try {
            return FMPScripts.AddScript(name, database, script, parameter);
        } catch (const std::exception& e) {
            return std::string("ERROR: AddScript: ") + e.what();
        }
    }
    void NotifyHostScriptQueued() override { ::NotifyHostScriptQueued(); }

    // The task runs when idle next pumps the host loop; the loop refuses it
    // once it has ended (shutdown), and the server then answers at once.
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
clsFM7UploadHost g_uploadHost;

// The realm name a client's realm path starts with ("/photos/2024" -> "photos").
std::string RealmNameOf(const std::string& path) {
    std::string name = path.size() > 0 && path[0] == '/' ? path.substr(1) : path;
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

std::string ScriptNotStartedText(const std::string& database, const std::string& script) {
    return "FileMaker could not start the script \"" + script + "\" in the database \"" + database +
           "\".";
}

// The script of the current client's realm never started: nothing would ever
// release that client, so its browser is answered now and the next upload may
// be handed over.
void FMPScriptGivenUp(const clsFMPScriptItem& item) {
    if (!PluginVars || !PluginVars->m_CurrentClient) return;
    const std::shared_ptr<clsUploadClient> client = PluginVars->m_CurrentClient;
    if (AnsiUpperCase(RealmNameOf(client->GetRealm())) != AnsiUpperCase(item.m_strName)) return;
    DebugLog("Answering the client whose script was given up");
    client->SendScriptProblem(ScriptNotStartedText(item.m_strDatabase, item.m_strScript));
    PluginVars->m_CurrentClient.reset();
}

void StopUploadServer() {
    if (!UploadServer) return;
    if (UploadServer->IsRunning()) UploadServer->Stop();
    // The stop ended the current client (a script may stop the server while
    // its own upload is current): holding it would keep every later upload
    // from its script.
    if (PluginVars) PluginVars->m_CurrentClient.reset();
}
