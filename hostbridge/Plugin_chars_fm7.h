#pragma once
// Moving text between the host and the plug-in's own strings.
//
// Old-style calls hand texts over in host memory handles: Mac Roman bytes,
// lines separated by CR. Reading converts each byte to Windows-1252 and writing
// converts back, through the Mac OS Roman table pair (type 0 of
// core/HostChars.h), unless the preference DisableCharConv is set (or no
// preferences exist yet). The algorithms are core's; this unit supplies the
// handle services of this host's call block. A handle text holds at most
// 63997 bytes.
//
// Registered functions get host text objects; those are split at CR into lines
// and joined again, the host doing the character conversion (bytes leave the
// host as ISO-8859-1, enter it in its native encoding).
//
// Thread: the host's thread, inside a plug-in call.
#include "core/HostChars.h"
#include "core/StringList.h"
#include "platform/fmx/Fmx.h"
#include "resources/MacCharsetTables.h"

#include <cstdint>
#include <string>

// Mac Roman to Windows-1252 and back.
inline const auto& HostToAnsiTable = resources::kMacHostToAnsi[0];
inline const auto& AnsiToHostTable = resources::kMacAnsiToHost[0];

// Refills `list` with the handle's lines (LF and NUL ignored; a last line is
// added only when not empty; a lone "0" reads as one empty line).
// Raises std::bad_alloc when the line buffer cannot be had.
void HostTextToStringList(FMX_Handle handle, StringList& list);
// Fills the handle with the first 63997 bytes of `text`. False when the host
// reports a memory error on sizing the handle (its content is then not written).
bool StringToHostText(FMX_Handle handle, const std::string& text);
// Fills the handle with the lines joined by CR, cut once more than 63997 bytes
// were written (see the .cpp for the exact limit). False as StringToHostText.
bool StringListToHostText(FMX_Handle handle, const StringList& list);

// Refills `list` with the lines of `text` split at CR (no trimming).
// Answers false when a line buffer could not be allocated; `list` then holds the
// lines read so far and the caller fails its call.
bool TextToStringList(const fmx::Text& text, StringList& list);
// Appends the lines, joined by CR, to `text`.
void StringListToText(const StringList& list, fmx::Text& text);

// Test hook: the n-th line-buffer allocation of TextToStringList from now on
// (1 = the next) fails.
void FailTextLineAllocation(int n);
