#pragma once
// The run-time state of a plug-in file's server functions: CorvestaFM7 keeps
// it in clsPluginVars, CorvestaFM5 in its plug-in functions object. Nothing
// of it is saved. Apart from the server's header (plugin/Plugin_server.h), so
// that a file's dispatcher can hold it without the server.
//
// Thread: the host's thread.
#include <cstdint>
#include <memory>

class clsUploadClient;

class clsServerState {
public:
    // Port for the next start; -1 (or anything not above 0): the preference.
    int32_t m_iPortOverride = -1;
    // Maximum connections for the next start, likewise.
    int32_t m_iMaxConnOverride = -1;
    // The finished upload whose script runs now; null when none is handed over.
    std::shared_ptr<clsUploadClient> m_CurrentClient;

protected:
    clsServerState() = default;
    ~clsServerState() = default;
};
