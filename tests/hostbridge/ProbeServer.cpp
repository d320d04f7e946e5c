// The upload server of the probe plug-in: it starts unless its port is 1, and
// its queue of finished uploads is fed by the probe's DeleteRealm ("queue:" +
// realm). What the host bridge asks of it is recorded in WorkerCalls().
#include "hostbridge/Plugin_server.h"
#include "hostbridge/Plugin_workers.h"

#include <deque>

namespace {
std::deque<std::shared_ptr<clsUploadClient>> g_queue;
bool g_running = false;
std::string g_lastRealm;
} // namespace

// The probe's clients carry their realm in a side table keyed by address.
namespace probe {
std::string& RealmOf(const clsUploadClient* client);
void QueueClient(const std::string& realm) {
    auto client = std::make_shared<clsUploadClient>();
    RealmOf(client.get()) = realm;
    g_queue.push_back(client);
}
} // namespace probe

std::string clsUploadClient::GetRealm() const { return probe::RealmOf(this); }

clsUploadServer::clsUploadServer() = default;
clsUploadServer::~clsUploadServer() {
    WorkerCalls().push_back("~clsUploadServer");
    g_queue.clear();
    g_running = false;
}

std::string clsUploadServer::LoadRealmFile() { return {}; }

bool clsUploadServer::Start() {
    WorkerCalls().push_back("Start " + std::to_string(m_iPort) + " " + std::to_string(m_iMaxConnections));
    g_running = m_iPort != 1;
    return g_running;
}

void clsUploadServer::Stop() {
    WorkerCalls().push_back("Stop");
    g_running = false;
}

bool clsUploadServer::IsRunning() const { return g_running; }

std::shared_ptr<clsUploadClient> clsUploadServer::NextQueuedClient() {
    if (g_queue.empty()) return nullptr;
    auto client = g_queue.front();
    g_queue.pop_front();
    return client;
}

void clsUploadServer::RunRealmScript(const std::string& realmPath) {
    WorkerCalls().push_back("RunRealmScript " + realmPath);
}
