/*
 * Wraps and measures text with a width function supplied by the caller. SplitLines breaks the text
 * into hard lines, and WrapText breaks each of those at spaces against the wrap width using
 * LineWidth. MeasureWithFont then takes the widest wrapped line and multiplies the line count by
 * the line height. FitLines goes further: it expands tabs to spaces and cuts a line still too wide
 * between characters. FixedFont supplies a table-based font.
 */
#include "platform/ui/TextMeasure.h"

#include <algorithm>
#include <cstring>

namespace ui {
namespace {

// Width of one line with its tabs expanded.
int LineWidth(const std::string& line, const FontMetrics& font) {
    // With an average width of 6 a stop is every 48 pixels: "ab\tc" in FixedFont is 12, the tab
    // moves to 48, and "c" makes 54.
    const int tabStop = 8 * font.averageCharWidth;
    int x = 0;
    size_t start = 0;
    // The <= lets the loop measure the run after the last tab; after a trailing tab that run is
    // empty.
    while (start <= line.size()) {
        const size_t tab = line.find('\t', start);
        const std::string run =
            line.substr(start, tab == std::string::npos ? std::string::npos : tab - start);
        if (!run.empty()) x += font.width(run);
        if (tab == std::string::npos) break;
        // A tab at an exact stop still moves on: 48 becomes 96. A stop of 0 makes tabs add
        // nothing.
        x = tabStop > 0 ? (x / tabStop + 1) * tabStop : x;
        start = tab + 1;
    }
    return x;
}

} // namespace

std::vector<std::string> SplitLines(const std::string& text) {
    // Starting with one empty line makes "" one line and "a\n" the two lines "a" and "".
    std::vector<std::string> lines(1);
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            // CR LF counts as a single break: "a\r\nb" gives two lines, while "a\r\rb" gives
            // three.
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            lines.emplace_back();
        } else {
            lines.back() += c;
        }
    }
    return lines;
}

std::vector<std::string> WrapText(const std::string& text, int wrapWidth, const FontMetrics& font) {
    std::vector<std::string> out;
    for (const std::string& line : SplitLines(text)) {
        // A wrap width of 0 turns wrapping off; empty lines pass through unchanged.
        if (wrapWidth == 0 || line.empty()) {
            out.push_back(line);
            continue;
        }
        // Words with the spaces that precede them; a line never starts with
        // the spaces that ended the previous one.
        std::string current;
        size_t i = 0;
        while (i < line.size()) {
            size_t spaceEnd = i;
            while (spaceEnd < line.size() && line[spaceEnd] == ' ')
                ++spaceEnd;
            size_t wordEnd = spaceEnd;
            while (wordEnd < line.size() && line[wordEnd] != ' ')
                ++wordEnd;
            const std::string spaces = line.substr(i, spaceEnd - i);
            const std::string word = line.substr(spaceEnd, wordEnd - spaceEnd);
            // An empty word after the start means only spaces remain, and they are dropped.
            if (word.empty() && i > 0) break; // trailing blanks take no line
            const std::string candidate = current + spaces + word;
            // The first word is taken with its leading spaces whatever its width.
            if (i == 0) {
                current = candidate; // the paragraph's own leading blanks stay
            } else if (current.empty() || LineWidth(candidate, font) <= wrapWidth) {
                current = current.empty() ? word : candidate;
            } else {
                out.push_back(current);
                current = word;
            }
            i = wordEnd;
        }
        out.push_back(current);
    }
    return out;
}

std::vector<std::string> FitLines(const std::string& text, int maxWidth, const FontMetrics& font) {
    std::vector<std::string> out;
    for (const std::string& wrapped : WrapText(text, maxWidth, font)) {
        std::string line;
        for (const char c : wrapped) {
            if (c == '\t')
                line.append(8 - line.size() % 8, ' ');
            else
                line += c;
        }
        // Breaks keep at least one character a line, so the loop ends.
        while (line.size() > 1 && font.width(line) > maxWidth) {
            // The cut starts at one character and grows while the next prefix still fits, so each
            // piece holds at least one character.
            size_t fit = 1;
            while (fit < line.size() && font.width(line.substr(0, fit + 1)) <= maxWidth)
                ++fit;
            out.push_back(line.substr(0, fit));
            line.erase(0, fit);
        }
        out.push_back(line);
    }
    return out;
}

TextExtent MeasureWithFont(const std::string& text, int wrapWidth, const FontMetrics& font) {
    const std::vector<std::string> lines = WrapText(text, wrapWidth, font);
    TextExtent extent;
    for (const std::string& line : lines)
        extent.width = std::max(extent.width, LineWidth(line, font));
    // An empty text is one line, so its height is 13 in FixedFont.
    extent.height = static_cast<int>(lines.size()) * font.lineHeight;
    return extent;
}

const FontMetrics& FixedFont() {
    // Built once, on first use.
    static const FontMetrics font{[](const std::string& run) {
                                      int w = 0;
                                      for (const char c : run) {
                                          if (std::strchr("ijl.,:;'!| ", c))
                                              w += 3;
                                          else if (std::strchr("frtI()[]-", c))
                                              w += 4;
                                          else if (std::strchr("mwMW@", c))
                                              w += 9;
                                          else if (c >= 'A' && c <= 'Z')
                                              w += 7;
                                          else
                                              w += 6;
                                      }
                                      return w;
                                  },
                                  13, 6};
    return font;
}

} // namespace ui
