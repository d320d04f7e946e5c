#include "plugin/Plugin_uploadhost.h"

#include "core/Plugin_common.h"
#include "core/Plugin_debug.h"
#include "platform/loop/EventLoop.h"
#include "server/Corvesta_realms.h"
#include "server/Corvesta_settings.h"

#include <cstdlib>

namespace {

class clsPluginUploadHost final : public clsUploadHost {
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
clsPluginUploadHost g_uploadHost;

} // namespace

clsUploadServer* NewPluginUploadServer(bool firstServer) {
    evloop::EventLoop* loop = evloop::EventLoop::Current();
    if (firstServer) g_uploadHost.SetHostLoop(loop ? loop->handle() : evloop::LoopHandle());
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

void AnswerClientOfGivenUpScript(std::shared_ptr<clsUploadClient>& current,
                                 const clsFMPScriptItem& item) {
    if (!current) return;
    if (AnsiUpperCase(RealmNameOfPath(current->GetRealm())) != AnsiUpperCase(item.m_strName))
        return;
    DebugLog("Answering the client whose script was given up");
    current->SendScriptProblem(ScriptNotStartedText(item.m_strDatabase, item.m_strScript));
    current.reset();
}
