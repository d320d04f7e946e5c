#pragma once
// CorvestaFM5's host texts: the older host's memory handles, in the
// Macintosh set the preferences name, moved to and from the plug-in's
// Windows-1252 strings. The algorithms and tables are core's
// (core/HostChars.h); this unit supplies the handles through the stored
// call block's services (platform/fmx/HostServices5.h) and the conversion
// the preferences choose, asked afresh for every text since Version and the
// configuration dialog change it.
//
// Thread: the host's thread, inside a plug-in message.
#include "core/HostChars.h"
#include "core/StringList.h"
#include "platform/fmx/CallBlock5.h"

#include <string>

// The conversion of the preferences: none while they are missing or disable
// it, else the pair of their type (a type naming no pair converts nothing).
CharConversion CurrentCharConversion();

unsigned char HostCharToAnsi(unsigned char c);
unsigned char AnsiCharToHost(unsigned char c);

// Refills `list` with the handle's lines (see core/HostChars.h). A null
// handle reads as empty text. `raw` copies bytes unconverted. Answers whether
// any byte was above 7F.
bool HostTextToStringList(FMX5_Handle handle, StringList& list, bool raw = false);
// The first 63997 bytes of `text`. False on the host's memory error, and for
// a null handle (nothing is written).
bool StringToHostText(FMX5_Handle handle, const std::string& text, bool raw = false);
// The lines joined by CR, cut at the handle limit. False as StringToHostText.
bool StringListToHostText(FMX5_Handle handle, const StringList& list, bool raw = false);
