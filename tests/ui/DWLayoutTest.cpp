// Geometry with the headless backend's fixed text measurer: "x" is 6 pixels
// wide, a line 13 high.
#include "ui/DWLayout.h"
#include "UiTestSupport.h"
#include "ui/MessageDialog.h"

#include <functional>
#include <string>
#include <vector>

namespace {

// Expected position and size of one node, looked up by id.
struct Box {
    int32_t id, x, y, w, h;
};

// The builder makes a fresh tree for each run. The listed boxes are checked by id, and the client
// size is that of the whole laid-out root.
struct GeometryCase {
    const char* name;
    std::function<clsDWLayoutObject()> build;
    std::vector<Box> boxes;
    int32_t clientWidth, clientHeight;
};

clsDWLayoutObject Column() {
    clsDWLayoutObject root;
    root.InitVBox(1, "", 0, false);
    return root;
}

// Returns only the root of a message dialog's layout; the type decides which buttons its row
// holds.
clsDWLayoutObject FromDialog(const std::string& text, int8_t type) {
    return MessageDialogLayout(text, type).m_Root;
}

const std::string k20(20, 'x'); // 120 pixels: label 122 wide
const std::string k50(50, 'x'); // 300 pixels: label 302 wide

// Installs the headless backend, whose text measurer fixes every size below.
class LayoutTest : public HeadlessUiTest {};

TEST_F(LayoutTest, GeometryTable) {
    // Each root gets a 14-pixel margin, so the client is the root plus 28 each way. Take type 6
    // with 50 x's: the label is 302 wide, so Cancel's spacer gets 302 − (3 × 75 + 4) = 73 and ends
    // No's side at 241 + 75 = 316 = 14 + 302. With "Hi" the spacer keeps its least width of 4.
    const std::vector<GeometryCase> cases = {
        {"one button",
         [] {
             auto r = Column();
             r.AddButton(2, "OK", 0, 0, true, false, false);
             return r;
         },
         {{2, 14, 14, 75, 22}},
         103,
         50},
        {"centred row (message type 0): odd spare pixel left at the right",
         [] { return FromDialog(k20, 0); },
         {{101, 14, 15, 122, 16},
          {103, 14, 44, 23, 22},
          {1, 37, 44, 75, 22},
          {104, 112, 44, 23, 22}},
         150,
         80},
        {"message type 6: Yes and No left, Cancel right",
         [] { return FromDialog(k50, 6); },
         {{101, 14, 15, 302, 16},
          {3, 14, 44, 75, 22},
          {4, 93, 44, 75, 22},
          {103, 168, 44, 73, 22},
          {2, 241, 44, 75, 22}},
         330,
         80},
        {"message type 6, narrow text: the spacer keeps the button gap",
         [] { return FromDialog("Hi", 6); },
         {{3, 14, 44, 75, 22}, {4, 93, 44, 75, 22}, {103, 168, 44, 4, 0}, {2, 172, 44, 75, 22}},
         261,
         80},
        {"right-pushed row (message type 4)",
         [] { return FromDialog(k50, 4); },
         {{103, 14, 44, 148, 22}, {4, 162, 44, 75, 22}, {3, 241, 44, 75, 22}},
         330,
         80},
        {"empty text: label 2 by 16, dialog as wide as the row plus 28",
         [] { return FromDialog("", 0); },
         {{101, 14, 15, 2, 16}, {1, 14, 44, 75, 22}},
         103,
         80},
        {"three lines of text make a label three lines high",
         [] { return FromDialog("one\r\ntwo\r\nthree", 0); },
         {{101, 14, 15, 28, 39}},
         103,
         103},
        {"framed box adds 18 and 32, first child at (8, 22)",
         [] {
             // The box is 75 + 18 by 22 + 32, that is 93 by 54, and its button sits at 14 + 8, 14
             // + 22. The client is 93 + 28 by 54 + 28.
             auto r = Column();
             r.AddVBox(10, "Group", 0, true).AddButton(11, "OK", 0, 0, false, false, false);
             return r;
         },
         {{10, 14, 14, 93, 54}, {11, 22, 36, 75, 22}},
         121,
         82},
        {"tab control adds 20 and 38; pages share (10, 28)",
         [] {
             // Both pages get the size of the widest child (the 100-wide edit) by the tallest (the
             // 22-high button). That makes the control 120 by 60.
             auto r = Column();
             auto& tabs = r.AddTabControl(20, 0, 0);
             tabs.AddTab(21, "One", true, 0, 0).AddButton(22, "OK", 0, 0, false, false, false);
             tabs.AddTab(23, "Two", true, 0, 0).AddEdit(24, "", 0, 0, false, false, false, false);
             return r;
         },
         {{20, 14, 14, 120, 60},
          {21, 24, 42, 100, 22},
          {22, 24, 42, 75, 22},
          {23, 24, 42, 100, 22},
          {24, 24, 42, 100, 20}},
         148,
         88},
        {"vertical separator in a row: 3 by 50, stretched to the row's height",
         [] {
             // The buttons sit 8 from the separator on each side: 14 + 75 + 8 = 97 and 97 + 3 + 8
             // = 108. A separator length of 0 still gives a height of 50 here, which sets the
             // client height to 78.
             clsDWLayoutObject r;
             r.InitHBox(1, "", 0, false);
             r.AddButton(31, "A", 0, 0, false, false, false);
             r.AddSeparator(32, 0);
             r.AddButton(33, "B", 0, 0, false, false, false);
             return r;
         },
         {{31, 14, 14, 75, 22}, {32, 97, 14, 3, 50}, {33, 108, 14, 75, 22}},
         197,
         78},
        {"horizontal separator of length 120 under a column",
         [] {
             // 120 + 28 = 148 wide and 3 + 28 = 31 high.
             auto r = Column();
             r.AddSeparator(32, 120);
             return r;
         },
         {{32, 14, 14, 120, 3}},
         148,
         31},
        {"radio group without items: \"No Items\" wrapped at a negative width, two lines",
         [] {
             auto r = Column();
             r.AddRadioGroup(40, "Choose", 0, 0);
             return r;
         },
         {{40, 14, 14, 156, 58}},
         184,
         86},
        {"radio group with a wrap width: one line per item",
         [] {
             // AddRadioGroup returns the child inside r, so setting m_nMaxWidth on it changes the
             // node that gets laid out.
             auto r = Column();
             r.AddRadioGroup(40, "Choose", 0, 0).m_nMaxWidth = 300;
             return r;
         },
         {{40, 14, 14, 172, 52}},
         200,
         80},
        {"label sits one pixel low in a row; label and edit 8 apart; two edits in a column 4 apart",
         [] {
             // The row's edit starts at 14 + 23 + 8 = 45. The first column edit sits 14 below the
             // row (14 + 20 + 14 = 48), and later edits follow 4 apart (72, 96). The 150 passed to
             // AddEdit widens one edit, and m_nMaxWidth 80 narrows the last. The widest edit gives
             // 150 + 28 = 178.
             auto r = Column();
             auto& row = r.AddHBox(50, "", 0, false);
             row.AddLabel(51, "Port", 0, 0, 0, 0);
             row.AddEdit(52, "", 0, 0, false, false, false, false);
             r.AddEdit(53, "", 0, 0, false, false, false, false);
             r.AddEdit(54, "", 150, 0, false, false, false, false);
             r.AddEdit(55, "", 0, 0, false, false, false, false).m_nMaxWidth = 80;
             return r;
         },
         {{51, 14, 15, 23, 16},
          {52, 45, 14, 100, 20},
          {53, 14, 48, 100, 20},
          {54, 14, 72, 150, 20},
          {55, 14, 96, 80, 20}},
         178,
         130},
    };
    // Each case lays out its own clsDWLayout. SCOPED_TRACE names the case, and an ASSERT on a
    // missing id ends the whole test.
    for (const GeometryCase& c : cases) {
        SCOPED_TRACE(c.name);
        clsDWLayout layout;
        layout.SetRoot(c.build());
        layout.CalculateLayout();
        EXPECT_EQ(layout.m_nClientWidth, c.clientWidth);
        EXPECT_EQ(layout.m_nClientHeight, c.clientHeight);
        for (const Box& b : c.boxes) {
            bool found = false;
            const clsDWLayoutObject* n = layout.FindObject(b.id, found);
            ASSERT_TRUE(found) << b.id;
            EXPECT_EQ((std::vector<int32_t>{n->m_nX, n->m_nY, n->m_nWidth, n->m_nHeight}),
                      (std::vector<int32_t>{b.x, b.y, b.w, b.h}))
                << "node " << b.id;
        }
    }
}

// Leaf sizes come from Measure alone, with no parent or spacing. Edits, combo boxes, list boxes
// and progress bars get fixed sizes whatever their text.
TEST_F(LayoutTest, LeafMeasures) {
    struct Case {
        int8_t kind;
        const char* text;
        int32_t maxWidth;
        int32_t width, height;
    };
    const Case cases[] = {
        {kDWEdit, "any text at all", 0, 100, 20},
        {kDWButton, "OK", 0, 75, 22},
        {kDWButton, "xxxxxxxxxxxxxxxxxxxx", 0, 131, 22}, // 120 + 10 + 1
        {kDWCheckBox, "x", 0, 43, 20},                   // 6 + 36 + 1
        {kDWCheckBox, "", 0, 40, 20},                    // least width
        {kDWLabel, "xx xx", 0, 29, 16},
        {kDWLabel, "xx xx", 20, 14, 26}, // wrapped at 20: two lines, 12 + 2 wide
        {kDWComboBox, "long text is not measured", 0, 60, 20},
        {kDWListBox, "", 0, 60, 50},
        {kDWProgressBar, "", 0, 150, 16},
    };
    for (const Case& c : cases) {
        clsDWLayoutObject n;
        n.m_nKind = c.kind;
        n.m_strText = c.text;
        n.m_nMaxWidth = c.maxWidth;
        n.Measure();
        EXPECT_EQ(n.m_nWidth, c.width) << int(c.kind) << " '" << c.text << "'";
        EXPECT_EQ(n.m_nHeight, c.height) << int(c.kind) << " '" << c.text << "'";
    }
}

// GetSpacing's last argument chooses a column (true) over a row (false). Edits are 8 apart in a
// row but 4 in a column. Check boxes and radio groups are 6 apart in a row and 0 in a column. A
// box on either side gives 14, while a spacer or fixed space gives 0, even next to a box.
TEST_F(LayoutTest, SpacingByNeighbours) {
    auto node = [](int8_t kind) {
        clsDWLayoutObject n;
        n.m_nKind = kind;
        return n;
    };
    clsDWLayout l;
    struct Case {
        int8_t a, b;
        int32_t row, column;
    };
    const Case cases[] = {
        {kDWButton, kDWButton, 4, 4},     {kDWEdit, kDWEdit, 8, 4},
        {kDWCheckBox, kDWCheckBox, 6, 0}, {kDWRadioGroup, kDWRadioGroup, 6, 0},
        {kDWLabel, kDWEdit, 8, 8},        {kDWLabel, kDWHBox, 14, 14},
        {kDWVBox, kDWButton, 14, 14},     {kDWSpacer, kDWHBox, 0, 0},
        {kDWButton, kDWFixedSpace, 0, 0}, {kDWTabControl, kDWTabControl, 8, 8},
        {kDWLabel, kDWLabel, 8, 8},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(l.GetSpacing(node(c.a), node(c.b), false), c.row) << int(c.a) << "," << int(c.b);
        EXPECT_EQ(l.GetSpacing(node(c.a), node(c.b), true), c.column)
            << int(c.a) << "," << int(c.b);
    }
}

// GetBoxMargins writes nothing for codes 12 and -1. Code 10 gives 10 and 28, the same offset the
// tab pages take inside their control in the geometry table.
TEST_F(LayoutTest, MarginCodesOutsideTheTableLeaveTheOutputs) {
    int32_t a = 77, b = 88;
    GetBoxMargins(12, a, b);
    GetBoxMargins(-1, a, b);
    EXPECT_EQ(a, 77);
    EXPECT_EQ(b, 88);
    GetBoxMargins(10, a, b);
    EXPECT_EQ(a, 10);
    EXPECT_EQ(b, 28);
}

TEST_F(LayoutTest, ListBoxesInARowShareTheSpareWidth) {
    // A wide label above two list boxes: both grow to half the row, the
    // second moving right by the first one's growth.
    auto r = Column();
    r.AddLabel(2, std::string(50, 'x'), 0, 0, 0, 0); // 302 wide
    auto& row = r.AddHBox(3, "", 0, false);
    row.AddListBox(4, 0, 0, false, false);
    row.AddListBox(5, 0, 0, false, false);
    clsDWLayout layout;
    layout.SetRoot(r);
    layout.CalculateLayout();
    bool found = false;
    const clsDWLayoutObject* a = layout.FindObject(4, found);
    const clsDWLayoutObject* b = layout.FindObject(5, found);
    // Row 60 + 8 + 60 = 128; spare 174 + 120 = 294 over two: 147 each.
    EXPECT_EQ(a->m_nWidth, 147);
    EXPECT_EQ(b->m_nWidth, 147);
    // The 8-pixel gap between the list boxes is kept after they grow.
    EXPECT_EQ(b->m_nX, a->m_nX + 147 + 8);
}

} // namespace
