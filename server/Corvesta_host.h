#pragma once
// What the upload server needs of the plug-in that hosts it. Each plug-in
// supplies one clsUploadHost, so the server never depends on a host
// interface: it checks and queues FileMaker scripts and reaches the host's
// thread only through here.
//
// The server keeps a plain pointer; the plug-in keeps the object alive for as
// long as the server exists.
#include <functional>
#include <string>

// Checking that a FileMaker script exists and queuing one. The plug-in's
// clsUploadHost answers on the host thread. The realm queries
// (RealmList::CheckRealmScript, RunRealmScript) are given the server's own
// implementation, which carries a connection thread's check to the host
// thread and waits for the answer for as long as the server runs (a busy host
// answers late; a stop answers at once), and queues through the plug-in's.
class clsScriptHost {
public:
    virtual ~clsScriptHost() = default;

    // Empty when the host has the database open and it holds the script;
    // otherwise what is missing or what the host did not answer. Must not
    // throw.
    virtual std::string DoFMPScriptExists(const std::string& database,
                                          const std::string& script) = 0;

    // Host thread. Queues the script to start on a later idle call under
    // `name` (a name already queued, without regard to case, is refused with
    // a text, else the answer is empty). Must not throw.
    virtual std::string AddScript(const std::string& name, const std::string& database,
                                  const std::string& script, const std::string& parameter) = 0;

    // Host thread. Called right after a script was queued. Must not throw.
    virtual void NotifyHostScriptQueued() = 0;
};

// The plug-in's object: its script services, called on the host thread, and
// the way onto that thread.
class clsUploadHost : public clsScriptHost {
public:
    // Any thread. Runs `task` on the host thread at its next message pass.
    // False when the host thread takes no more work (the task is dropped).
    virtual bool PostToHost(std::function<void()> task) = 0;
};
