#pragma once
// The realm file "Corvesta_Realms.xml" in the plug-in folder and its reader.
//
// Format: an optional prolog, then the root element <Corvesta> holding, in any
// order, default tags (defaultpath, defaultresulturl, defaultdatabase,
// defaultscript, defaultsysadmin, defaultpassword, defaultmaxfilesize,
// defaultmaxfilecount, defaultallowip, defaultdenyip, defaultwhenfileexists)
// that set the realm named "default", and <realm name="..." [action="update"]>
// elements holding the same tags without the "default" prefix. Each value is
// its element's character data, trimmed; comments may stand anywhere inside
// the root and inside a value. Names compare exactly; nothing after the root
// is read. The file holds Basic passwords in the clear, so it is created 0600.
//
// Every load parses into a new list and hands it back only when the whole load
// succeeded: on failure the caller's list is untouched and the answer says
// what went wrong (reader errors end with "; Line: n; Column: m"). The caller
// (the server, on the host thread) then swaps the new list in as its snapshot.
//
// Folders named by path tags are created while reading, also when a later tag
// makes the load fail.
#include "core/StringList.h"
#include "core/XMLParser.h"
#include "server/Corvesta_realms.h"

#include <memory>
#include <string>

inline constexpr const char* kRealmFileName = "Corvesta_Realms.xml";

// Reads the realm file from the plug-in folder into a new list, creating the
// file with an empty root when it is missing. `parser` is made on first use and
// kept for later loads. On success `realms` is replaced by the file's realms,
// the default realm last, and the answer is empty; on failure `realms` is left
// as it was and the answer is the error text.
std::string LoadRealmFile(std::unique_ptr<XMLParser>& parser, RealmVector& realms);

// Reads realm XML from lines of text on top of a copy of `realms` (realms of
// the same name are refused unless the element says action="update"; default
// tags change the existing default realm). On success `realms` is replaced by
// the result and the answer is empty; on failure it is left as it was.
std::string LoadRealmStrings(std::unique_ptr<XMLParser>& parser, const StringList& lines,
                             RealmVector& realms);

// Reads the document `parser` has been started on into `realms`, which it
// changes as it goes: callers pass a working copy. Empty on success. Raises
// XMLException when the parser does.
std::string ReadRealmXML(XMLParser& parser, RealmVector& realms);
