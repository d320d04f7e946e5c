#pragma once
// The workers behind the server-control functions of both plug-in files:
// DefineRealmXML, DeleteRealm, GetFieldValue, Port, ReleaseClient,
// SetResultURL, StartServer and StopServer. Every dispatcher of both files
// calls them; each answers one text ("ERROR: " + function name + ": " +
// reason on failure), DoDefineRealmXML through its output list, whose only
// line it leaves.
//
// A file reads a call's parameters into the set its own way (CorvestaFM7 by
// name, CorvestaFM5 from the first line), and hands over what differs: the
// answers it words differently and how it reads Port's argument
// (ServerFunctionForm), its run-time state and preferences, and whether the
// host may start a server at all (stcServerContext).
//
// They work on the upload server of plugin/Plugin_server.h, which
// DefineRealmXML, DeleteRealm and Port create when it is missing (StartServer
// where the form says so, StopServer never). A realm file on disk that does
// not load stops DefineRealmXML and DeleteRealm before anything is saved:
// saving on top of a list that did not load would rewrite the file without
// the realms it could not read.
//
// Thread: the host's thread. Called from another thread a worker logs the
// call and answers "ERROR: " + function name + ": Called off the host
// thread.", touching nothing.
#include "core/Plugin_vars.h"
#include "core/StringList.h"

#include <cstdint>
#include <string>

class clsServerState;
class clsPluginPrefsBase;

// What a Port call asks for, as the file read it.
struct stcPortRequest {
    enum class Kind {
        Missing,    // no port given
        Clear,      // back to the preference
        Set,        // `port` becomes the override
        OutOfRange, // `port` is refused
    };
    Kind kind = Kind::Missing;
    int32_t port = 0;
};

// The answers the two plug-in files word differently, and how each reads
// Port's argument.
struct ServerFunctionForm {
    const char* deleteRealmNoName;
    const char* deleteRealmNoServer;
    const char* getFieldValueNoName;
    const char* portNoServer;
    const char* portCleared;
    const char* setResultURLNoURL;
    const char* startServerNoServer;
    // Whether StartServer creates a missing server.
    bool startServerMakesServer;
    // Logged just before the start.
    const char* aboutToStart;
    stcPortRequest (*readPort)(clsMultiVar& parameters);
};

// What a worker works on in the calling plug-in file.
struct stcServerContext {
    const ServerFunctionForm& form;
    clsServerState* state;           // null while the file's state is missing
    const clsPluginPrefsBase* prefs; // null while no preferences exist
    bool webPublishing;              // the host is the web publishing engine:
                                     // no server starts or stops
};

void DoDefineRealmXML(StringList& input, StringList& output);
std::string DoDeleteRealm(const stcServerContext& context, clsMultiVar& parameters);   // `realm`
std::string DoGetFieldValue(const stcServerContext& context, clsMultiVar& parameters); // `name`
std::string DoPort(const stcServerContext& context, clsMultiVar& parameters);          // `port`
std::string DoReleaseClient(const stcServerContext& context);
std::string DoSetResultURL(const stcServerContext& context, clsMultiVar& parameters); // `url`
// `port`, optional: a number above 0 becomes the port override.
std::string DoStartServer(const stcServerContext& context, clsMultiVar& parameters);
std::string DoStopServer(const stcServerContext& context);
