#pragma once
// Saving the realm list into the realm file "Corvesta_Realms.xml".
//
// A save never makes a file from nothing: it reads the file on disk again,
// checks its structure and puts the list's current values into the parsed tree
// (UpdateRealmXML), then writes that tree back line by line (WriteRealmTree).
// So the user's comments, the order of the elements and the written form of
// the tags survive, while realms gone from the list are dropped, new realms are
// appended before "</Corvesta>" and tags a realm needs but the file lacks are
// added. Layout: the declaration naming ISO-8859-1 first, one tag (with its
// value and end tag) per line, a tab per level below the root, CR LF after
// every line. Bytes are Windows-1252 (read back the same way, as ISO-8859-1
// is everywhere in the system); a character of the file that Windows-1252
// cannot hold is written as a numeric character reference.
//
// The file holds Basic passwords in the clear: the new content goes to a
// temporary file in the same folder (mode 0600), is flushed to disk and
// renamed over the old file, so a failed save leaves the old file as it was.
//
// Host thread only: the save reads the list it is given and uses the parser
// it is given, which nothing else touches meanwhile.
#include "core/PathModel.h"
#include "core/XMLParser.h"
#include "server/Corvesta_realms.h"

#include <memory>
#include <string>
#include <vector>

// Writes `realms` into the realm file of the plug-in folder, which must exist
// (only a load creates it). `parser` is made on first use and kept, like the
// loads'. Empty on success, else the reason; the file is then untouched.
// Never raises.
std::string SaveRealmFile(std::unique_ptr<XMLParser>& parser, const RealmVector& realms);

class RealmFileWriter {
public:
    // `parser` and `realms` must outlive the writer.
    RealmFileWriter(XMLParser& parser, const RealmVector& realms);

    // The whole save into the existing file `file`: read, update, rebuild,
    // replace. Empty on success, else the reason; the file is then untouched.
    // Never raises.
    std::string Save(const XFileSpec& file);

    // The steps, each usable on its own once the parser has loaded a file.
    //
    // Checks the document's structure item by item as the parser delivers it,
    // matches each realm element to a realm of the list (by the previous name
    // a dialog recorded, the element then taking the new name; else by name
    // without regard to case, unless that realm was renamed from another
    // element) and replaces every value in the
    // tree by the list's. Empty when the tree may be written, else the reason.
    // Raises XMLException when the parser does.
    std::string UpdateRealmXML();
    // The lines of the updated tree, without line ends. No lines and an error
    // text when the tree cannot be written back whole (its <Corvesta> is not
    // the document's root element, or a value holds a control character that
    // XML cannot carry even as a reference).
    std::vector<std::string> WriteRealmTree(std::string& error);
    // Appends the element of a realm the file does not have yet, each line
    // beginning with `indent`.
    static void WriteRealmXML(const clsUploadRealm& realm, const std::string& indent,
                              std::vector<std::string>& lines);

private:
    std::string Replace(const std::string& content, const XFileSpec& file);

    XMLParser& m_parser;
    const RealmVector& m_realms;
    const clsUploadRealm* m_default = nullptr;
    // The realm elements of the file the last update kept (names as written,
    // or the new name of a renamed realm) and those it dropped.
    std::vector<std::string> m_updated;
    std::vector<const XMLTag*> m_droppedTags; // in the parser's tree
};
