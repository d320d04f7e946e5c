#pragma once
// The server's time bounds and connection limits from a settings text, so
// that tests of a whole plug-in (through CORVESTA_SERVER_SETTINGS) can shorten
// them. Both plug-ins apply it to every server they make.
#include "server/Corvesta_server.h"

// Reads "name=value" pairs separated by commas into `timings`: headDeadline,
// idleTimeout, closeDelay, lingerBound, halfClosedWait, stopWait
// (milliseconds), maxClients,
// maxClientsPerAddress. Other names and values below 1 are logged and skipped.
// A null text changes nothing.
void ApplyServerSettings(clsServerTimings& timings, const char* text);
