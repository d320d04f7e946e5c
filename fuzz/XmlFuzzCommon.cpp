// Shared by the XML reader's fuzz targets: reads a loaded document to its end
// and checks what the reader promises whatever the input.
#include "core/XMLParser.h"

#include <cstdlib>
#include <functional>
#include <vector>

namespace xmlfuzz {

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

// Every tag of the tree once, without recursion; each child names its parent.
void WalkTree(const XMLTag* root) {
    std::vector<const XMLTag*> work{root};
    while (!work.empty()) {
        const XMLTag* t = work.back();
        work.pop_back();
        Check(t->Type >= kXMLTagDocument && t->Type <= kXMLTagNotationDecl &&
              t->Type != kXMLTagEmpty);
        for (const XMLTag* c = t->GetFirstChild(); c;
             c = c == t->Children->Last ? nullptr : c->NextSibling) {
            Check(c->GetParent() == t);
            work.push_back(c);
        }
    }
}

} // namespace

// Runs a load and the NextTag loop; a failure must come as XMLException with
// the table's text, and the tree must stay whole either way.
void Run(const std::function<void(XMLParser&)>& load) {
    XMLParser parser;
    try {
        load(parser);
        bool more = true;
        while (XMLTag* tag = parser.NextTag(more)) {
            Check(more);
            Check(tag->Type != kXMLTagEmpty && tag->Type != kXMLTagNone);
        }
        Check(!more);
        Check(parser.GetErrorCode() == 0);
    } catch (const XMLException&) {
        const int code = parser.GetErrorCode();
        Check(code > 0 && code < XMLParser::kErrorCount);
        Check(parser.GetErrorMessage() == XMLParser::ErrorText(code));
    }
    if (parser.GetRoot()) WalkTree(parser.GetRoot());
}

} // namespace xmlfuzz
