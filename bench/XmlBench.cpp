// Parses generated realm-like documents of 1, 10 and 100 MB, each as many
// short lines and as one single line, with the XML reader and with libxml2's
// streaming tree reader (xmlTextReader) over the same bytes, and prints the
// throughput of each, the ratio, and nanoseconds per byte, which should stay
// flat as the size grows.
//
// Both sides touch every element's name, attributes and text, and free what
// they built; the XML reader is one parser used again, as its owner keeps one. Usage: bench_xml
// [max-MB] (default 100).
#include "core/XMLParser.h"

#include <libxml/xmlreader.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string MakeDocument(size_t size, bool oneLine) {
    const char* end = oneLine ? "" : "\n";
    std::string doc =
        std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>") + end + "<Corvesta>" + end;
    doc.reserve(size + 256);
    for (size_t i = 0; doc.size() < size; ++i) {
        const std::string n = std::to_string(i);
        doc += "\t<realm name=\"r" + n + "\" id='" + n + "'>" + end;
        doc += "\t\t<path>C:\\Uploads\\r" + n + "</path>" + end;
        doc += "\t\t<password>a&amp;b&lt;" + n + "</password>" + end;
        doc +=
            "\t\t<maxfilesize>10m</maxfilesize><allowip>all</allowip><empty/>" + std::string(end);
        doc += "\t\t<!-- caf\xC3\xA9 -->";
        doc += end;
        doc += std::string("\t</realm>") + end;
    }
    doc += "</Corvesta>";
    doc += end;
    return doc;
}

size_t g_sink = 0; // keeps the work observable

// One parser for every run, as its owner keeps one; each run frees the tree it
// built, as the next load would.
XMLParser g_parser;

bool ParseOurs(const std::string& doc) {
    XMLParser& parser = g_parser;
    XMLMemoryStream in(doc.data(), doc.size());
    try {
        parser.LoadFromStream(&in);
        bool more = true;
        while (XMLTag* tag = parser.NextTag(more)) {
            g_sink += static_cast<size_t>(tag->Name.Length() + tag->Text.Length());
            if (tag->Attributes)
                for (int32_t i = 0; i < tag->Attributes->GetCount(); ++i)
                    g_sink += static_cast<size_t>(tag->Attributes->Get(i).Length());
        }
        parser.FreeDocument();
        return true;
    } catch (const XMLException&) {
        std::fprintf(stderr, "XMLParser: %s at %lld:%lld\n", parser.GetErrorMessage().c_str(),
                     static_cast<long long>(parser.GetLine()),
                     static_cast<long long>(parser.GetColumn()));
        return false;
    }
}

bool ParseLibxml2(const std::string& doc) {
    xmlTextReaderPtr reader = xmlReaderForMemory(doc.data(), static_cast<int>(doc.size()), nullptr,
                                                 nullptr, XML_PARSE_HUGE);
    if (!reader) return false;
    int status;
    while ((status = xmlTextReaderRead(reader)) == 1) {
        if (const xmlChar* name = xmlTextReaderConstName(reader))
            g_sink += std::char_traits<char>::length(reinterpret_cast<const char*>(name));
        if (const xmlChar* value = xmlTextReaderConstValue(reader))
            g_sink += std::char_traits<char>::length(reinterpret_cast<const char*>(value));
        while (xmlTextReaderMoveToNextAttribute(reader) == 1)
            if (const xmlChar* value = xmlTextReaderConstValue(reader))
                g_sink += std::char_traits<char>::length(reinterpret_cast<const char*>(value));
    }
    xmlFreeTextReader(reader);
    return status == 0;
}

// Best of `runs` wall times, in seconds; negative when parsing failed.
template <class F> double Time(F&& parse, const std::string& doc, int runs) {
    double best = 1e30;
    for (int r = 0; r < runs; ++r) {
        const auto start = std::chrono::steady_clock::now();
        if (!parse(doc)) return -1;
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count());
    }
    return best;
}

} // namespace

int main(int argc, char** argv) {
    const size_t maxMB = argc > 1 ? static_cast<size_t>(std::atoi(argv[1])) : 100;
    xmlInitParser();
    std::printf("%-18s %12s %12s %8s %12s %12s\n", "document", "ours MB/s", "libxml2 MB/s", "ratio",
                "ours ns/B", "libxml2 ns/B");
    for (const bool oneLine : {false, true}) {
        for (const size_t mb : {size_t{1}, size_t{10}, size_t{100}}) {
            if (mb > maxMB) continue;
            const std::string doc = MakeDocument(mb << 20, oneLine);
            const int runs = mb >= 100 ? 2 : mb >= 10 ? 3 : 10;
            const double ours = Time(ParseOurs, doc, runs);
            const double theirs = Time(ParseLibxml2, doc, runs);
            if (ours < 0 || theirs < 0) {
                std::printf("%-18s parse failed (ours %s, libxml2 %s)\n", "",
                            ours < 0 ? "failed" : "ok", theirs < 0 ? "failed" : "ok");
                return 1;
            }
            const double megabytes = static_cast<double>(doc.size()) / (1 << 20);
            const std::string label =
                std::to_string(mb) + " MB" + (oneLine ? " one line" : " lines");
            std::printf("%-18s %12.1f %12.1f %8.2f %12.2f %12.2f\n", label.c_str(),
                        megabytes / ours, megabytes / theirs, theirs / ours,
                        ours * 1e9 / static_cast<double>(doc.size()),
                        theirs * 1e9 / static_cast<double>(doc.size()));
            std::fflush(stdout);
        }
    }
    xmlCleanupParser();
    return g_sink == 0; // never: the documents are not empty
}
