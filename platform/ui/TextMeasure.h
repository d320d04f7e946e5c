#pragma once
// Text extent with the rules both backends share: lines break at CR LF, CR or
// LF; a tab advances to the next multiple of eight average character widths;
// with a non-zero wrap width, a line breaks at the space before a word that
// would make it wider than the wrap width, so a word wider than the wrap width
// (every word, when the width is negative) stands on a line of its own. The
// answer's width is the widest line, its height the line count times the line
// height; an empty text is one empty line.
//
// Any thread.
#include "platform/ui/Backend.h"

#include <functional>
#include <string>
#include <vector>

namespace ui {

struct FontMetrics {
    // Width of a run of characters (Windows-1252, no tabs or line breaks).
    std::function<int(const std::string&)> width;
    int lineHeight = 13;
    int averageCharWidth = 6;
};

TextExtent MeasureWithFont(const std::string& text, int wrapWidth, const FontMetrics& font);

// The lines of a text, broken at CR LF, CR or LF; an empty text is one empty
// line, and a final line break starts an empty last line.
std::vector<std::string> SplitLines(const std::string& text);

// The lines `MeasureWithFont` arrives at (tabs still in them).
std::vector<std::string> WrapText(const std::string& text, int wrapWidth, const FontMetrics& font);

// The lines of a message shown in at most `maxWidth` pixels: wrapped as
// WrapText wraps, tabs expanded to spaces (to the next multiple of eight
// characters), and a line still too wide (one long word) broken between
// characters.
std::vector<std::string> FitLines(const std::string& text, int maxWidth, const FontMetrics& font);

// A fixed table standing in for the dialog font, the same on every machine:
// 13 pixels a line, and per character 3 (i j l . , : ; ' ! | space), 4 (f r t
// I ( ) [ ] -), 9 (m w M W @), 7 (other capitals, digits are 6), 6 otherwise.
const FontMetrics& FixedFont();

} // namespace ui
