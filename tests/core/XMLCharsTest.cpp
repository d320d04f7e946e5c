/*
 * Tests the XML character-class predicates in two ways: by counting how many of the 65536 16-bit
 * units each one accepts, and by probing units at the edges of their ranges. Each class is stored
 * with a predicate of one shared function-pointer type, so one loop can run every class. A last
 * test shows that the integer form of IsXMLSpace looks only at the low 16 bits of its argument.
 */
#include "core/XMLChars.h"

#include <gtest/gtest.h>

namespace {

using Predicate = bool (*)(uint16_t);

// IsXMLSpace also accepts an int32_t, so a pointer to it would be ambiguous. This uint16_t wrapper
// gives one function that fits Predicate.
bool Space16(uint16_t u) {
    return IsXMLSpace(u);
}

// A class's name for failure messages, its predicate, and how many units from 0 to 0xFFFF it must
// accept.
struct ClassCount {
    const char* Name;
    Predicate Test;
    int Members;
};

// The member counts of the published classes: a transcription slip in any
// range shows up here.
TEST(XMLChars, EachClassHasItsPublishedNumberOfMembers) {
    const ClassCount classes[] = {
        {"S", Space16, 4},
        {"Char", IsXMLChar, 63457},
        {"BaseChar", IsXMLBaseChar, 13602},
        {"Ideographic", IsXMLIdeographic, 20912},
        {"Letter", IsXMLLetter, 34514},
        {"CombiningChar", IsXMLCombiningChar, 437},
        {"Digit", IsXMLDigit, 149},
        {"Extender", IsXMLExtender, 18},
        {"PubidChar", IsXMLPubidChar, 84},
    };
    for (const auto& c : classes) {
        int members = 0;
        // The counter is 32-bit so that u <= 0xFFFF can turn false. A uint16_t counter would wrap
        // from 0xFFFF to 0 and loop forever.
        for (uint32_t u = 0; u <= 0xFFFF; ++u)
            members += c.Test(static_cast<uint16_t>(u)) ? 1 : 0;
        EXPECT_EQ(members, c.Members) << c.Name;
    }
}

struct Case {
    Predicate Test;
    const char* Name;
    uint16_t Unit;
    bool Member;
};

TEST(XMLChars, BoundariesOfTheRanges) {
    // Each pair probes a unit just inside and one just outside a range end. For example, Char
    // accepts 0xD7FF and 0xE000 but refuses the surrogates 0xD800 to 0xDFFF, and it refuses 0xFFFE
    // and 0xFFFF.
    const Case cases[] = {
        {IsXMLChar, "Char", 0x0009, true},
        {IsXMLChar, "Char", 0x0020, true},
        {IsXMLChar, "Char", 0xD7FF, true},
        {IsXMLChar, "Char", 0xE000, true},
        {IsXMLChar, "Char", 0xFFFD, true},
        {IsXMLChar, "Char", 0x0000, false},
        {IsXMLChar, "Char", 0x001F, false},
        {IsXMLChar, "Char", 0xD800, false},
        {IsXMLChar, "Char", 0xDFFF, false},
        {IsXMLChar, "Char", 0xFFFE, false},
        {IsXMLChar, "Char", 0xFFFF, false},
        {IsXMLBaseChar, "BaseChar", 0x00D7, false},
        {IsXMLBaseChar, "BaseChar", 0x00F7, false},
        {IsXMLBaseChar, "BaseChar", 0x0131, true},
        {IsXMLBaseChar, "BaseChar", 0x0132, false},
        {IsXMLBaseChar, "BaseChar", 0x01C3, true},
        {IsXMLBaseChar, "BaseChar", 0x01C4, false},
        {IsXMLBaseChar, "BaseChar", 0xAC00, true},
        {IsXMLBaseChar, "BaseChar", 0xD7A3, true},
        {IsXMLBaseChar, "BaseChar", 0xD7A4, false},
        {IsXMLLetter, "Letter", 0x3007, true},
        {IsXMLLetter, "Letter", 0x0041, true},
        {IsXMLLetter, "Letter", 0x0030, false},
        {IsXMLLetter, "Letter", 0x005F, false},
        {IsXMLDigit, "Digit", 0x0BE6, false},
        {IsXMLDigit, "Digit", 0x0BE7, true},
        {IsXMLDigit, "Digit", 0x0660, true},
        {IsXMLCombiningChar, "Combining", 0x0345, true},
        {IsXMLCombiningChar, "Combining", 0x0360, true},
        {IsXMLCombiningChar, "Combining", 0x0346, false},
        {IsXMLExtender, "Extender", 0x00B7, true},
        {IsXMLExtender, "Extender", 0x00B8, false},
        {IsXMLPubidChar, "Pubid", 0x000A, true},
        {IsXMLPubidChar, "Pubid", 0x000D, true},
        {IsXMLPubidChar, "Pubid", 0x0023, true},
        {IsXMLPubidChar, "Pubid", 0x0025, true},
        {IsXMLPubidChar, "Pubid", 0x0022, false},
        {IsXMLPubidChar, "Pubid", 0x0026, false},
        {IsXMLPubidChar, "Pubid", 0x003C, false},
        {IsXMLPubidChar, "Pubid", 0x003E, false},
        {IsXMLPubidChar, "Pubid", 0x0009, false},
        {Space16, "S", 0x00A0, false},
        {Space16, "S", 0x000C, false},
    };
    // The unit is streamed in hex so a failure names the code point as written in the table.
    for (const auto& c : cases)
        EXPECT_EQ(c.Test(c.Unit), c.Member) << c.Name << " U+" << std::hex << c.Unit;
}

TEST(XMLChars, SpaceOfAnIntegerTestsItsLow16Bits) {
    EXPECT_TRUE(IsXMLSpace(int32_t(0x20)));
    // 0x10009 keeps 0x0009 in its low 16 bits, and that unit is a space.
    EXPECT_TRUE(IsXMLSpace(int32_t(0x10009)));
    // -1 has 0xFFFF in its low 16 bits, which is not a space.
    EXPECT_FALSE(IsXMLSpace(int32_t(-1)));
}

} // namespace
