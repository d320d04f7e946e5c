#pragma once
// What the host bridge calls in the upload server. Until the server lands this
// is a server that cannot start: it has no realms, never listens and never
// queues a client.
//
// Thread: the host's thread.
#include <memory>
#include <string>

class clsUploadClient {
public:
    std::string GetRealm() const;
};

class clsUploadServer {
public:
    clsUploadServer();
    ~clsUploadServer();

    // Answers the empty text on success, else the error text.
    std::string LoadRealmFile();
    // True when listening (or it started listening); false when it could not.
    bool Start();
    void Stop();
    bool IsRunning() const;
    // The oldest finished upload that waits for its realm's script; null when none.
    std::shared_ptr<clsUploadClient> NextQueuedClient();
    // Queues the script of the realm that `realmPath` names.
    void RunRealmScript(const std::string& realmPath);

    int32_t m_iPort = 8080;
    int32_t m_iMaxConnections = 0;
};
