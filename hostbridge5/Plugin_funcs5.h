#pragma once
// CorvestaFM5's plug-in functions object: the run-time state of the external
// functions and the owner of the upload server. The entry point creates it at
// the host's init message and deletes it at shutdown; the dispatcher calls its
// handlers by function index.
//
// Threads: every operation runs on the host thread, inside a plug-in message.
// The server's waiting queue is filled by connection threads and emptied here
// through the server, under the server's lock.
#include "core/StringList.h"
#include "plugin/Plugin_serverstate.h"
#include "plugin/Plugin_workers.h"

#include <cstdint>

// The overrides and the current client are the shared server state
// (plugin/Plugin_serverstate.h); the object also owns the upload server.
class clsPluginFunctions : public clsServerState {
public:
    // Creates the upload server and, when the preferences ask for it, starts it.
    clsPluginFunctions();
    // Stops and deletes the server and hides the status window.
    ~clsPluginFunctions();
    clsPluginFunctions(const clsPluginFunctions&) = delete;
    clsPluginFunctions& operator=(const clsPluginFunctions&) = delete;

    // One idle step: the script queue at level 0 only; at every level the next
    // waiting client is handed to FileMaker when none is current.
    void Idle(uint8_t level);

    // Handlers. Each clears `result` and leaves exactly one line in it.
    // Server, realm and field handlers.
    void DoDefineRealmXML(const StringList& parameters, StringList& result);
    void DoDeleteRealm(const StringList& parameters, StringList& result);
    void DoGetFieldValue(const StringList& parameters, StringList& result);
    void DoPort(const StringList& parameters, StringList& result);
    void DoReleaseClient(StringList& result);
    void DoSetResultURL(const StringList& parameters, StringList& result);
    void DoStartServer(const StringList& parameters, StringList& result);
    void DoStopServer(StringList& result);
    // Version, its modes and the debug and conversion switches.
    void DoVersion(const StringList& parameters, StringList& result);
    // File handlers; they use none of the object's fields.
    void DoFileCopy(const StringList& parameters, StringList& result);
    void DoFileCreateFolder(const StringList& parameters, StringList& result);
    void DoFileDelete(const StringList& parameters, StringList& result);
    void DoFileExists(const StringList& parameters, StringList& result);
    void DoFileGetPathToDB(const StringList& parameters, StringList& result);
    void DoFileGetPathToFM(StringList& result);
    void DoFileMove(const StringList& parameters, StringList& result);
    void DoFileRename(const StringList& parameters, StringList& result);
    void DoFileSize(const StringList& parameters, StringList& result);

private:
    // What the shared server workers work on: this build's wording, this
    // object's state and the preferences.
    stcServerContext ServerContext();
};

// The single plug-in functions object, or none (before init, after shutdown,
// or when init refused the host).
extern clsPluginFunctions* PluginFunctions;
