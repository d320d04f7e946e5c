#pragma once
// Membership of one 16-bit code unit in the character classes of XML 1.0
// (first to fourth editions): Char [2], S [3], PubidChar [13] and the classes
// of Appendix B. Pure functions over fixed ranges: no tables, no allocation, so
// the XML reader can ask them for every character it examines.
#include <cstdint>

bool IsXMLSpace(uint16_t unit);         // S: space, tab, CR, LF
bool IsXMLSpace(int32_t value);         // the same for the low 16 bits
bool IsXMLChar(uint16_t unit);          // Char, without surrogates, FFFE, FFFF
bool IsXMLBaseChar(uint16_t unit);      // BaseChar [85]
bool IsXMLIdeographic(uint16_t unit);   // Ideographic [86]
bool IsXMLLetter(uint16_t unit);        // Letter [84] = BaseChar | Ideographic
bool IsXMLCombiningChar(uint16_t unit); // CombiningChar [87]
bool IsXMLDigit(uint16_t unit);         // Digit [88]
bool IsXMLExtender(uint16_t unit);      // Extender [89]
bool IsXMLPubidChar(uint16_t unit);     // PubidChar [13]
