// The upload server until it lands: constructs, loads no realms and never
// reaches the listening state.
#include "hostbridge/Plugin_server.h"

#include "core/Plugin_debug.h"

std::string clsUploadClient::GetRealm() const { return {}; }

clsUploadServer::clsUploadServer() { clsDebugObject dbg("Upload Server Class Constructor"); }

clsUploadServer::~clsUploadServer() { clsDebugObject dbg("Upload Server Class Destructor"); }

std::string clsUploadServer::LoadRealmFile() { return {}; }

bool clsUploadServer::Start() {
    DebugLog("Starting Server");
    return false;
}

void clsUploadServer::Stop() { DebugLog("Stopping Server"); }

bool clsUploadServer::IsRunning() const { return false; }

std::shared_ptr<clsUploadClient> clsUploadServer::NextQueuedClient() { return nullptr; }

void clsUploadServer::RunRealmScript(const std::string&) {}
