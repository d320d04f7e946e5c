#pragma once
// The character conversion of this plug-in's host texts, as the preferences
// decide it now (their conversion type, or none when DisableCharConv is set or
// no preferences exist). Asked afresh for every text, since the configuration
// dialog and Version may change it between calls.
//
// Thread: the host's thread.
#include "core/HostChars.h"

CharConversion CurrentCharConversion();
