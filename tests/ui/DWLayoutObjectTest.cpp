/*
 * Unit tests for clsDWLayoutObject, the node a dialog layout is built from, run without any form.
 * Builders add a typed child, set its flags from their boolean arguments, and return a reference
 * to it that later calls use to grow the tree. A builder throws the int -1 when the node cannot
 * take that child. The tests also cover the clamping SetValue applies per kind, how SetItems
 * splits text, FindById's pre-order search, and deep copying.
 */
#include "ui/DWLayoutObject.h"

#include <gtest/gtest.h>

namespace {

// A null m_pItems means no item list at all, which differs from the empty list SetItems("")
// leaves.
TEST(DWLayoutObject, FreshNodeHasTheDefaults) {
    clsDWLayoutObject n;
    EXPECT_EQ(n.m_nKind, 0);
    EXPECT_EQ(n.m_nId, -1);
    EXPECT_EQ(n.m_nValue, -1);
    EXPECT_EQ(n.m_nFlags, 0u);
    EXPECT_TRUE(n.m_bEnabled);
    EXPECT_TRUE(n.m_bVisible);
    for (int32_t v : {n.m_nX, n.m_nY, n.m_nWidth, n.m_nHeight, n.m_nMinWidth, n.m_nMinHeight,
                      n.m_nMaxWidth, n.m_nMaxHeight})
        EXPECT_EQ(v, 0);
    EXPECT_EQ(n.m_pItems, nullptr);
    EXPECT_EQ(n.GetItemCount(), 0);
    EXPECT_TRUE(n.m_vecChildren.empty());
}

// A second Init on a box throws. The try/catch checks the thrown value and rethrows, so
// EXPECT_THROW still sees the int.
TEST(DWLayoutObject, MisuseThrowsMinusOneAndChangesNothing) {
    clsDWLayoutObject root;
    root.InitVBox(1, "", 0, false);
    EXPECT_THROW(
        try { root.InitHBox(2, "", 0, false); } catch (int e) {
            EXPECT_EQ(e, -1);
            throw;
        },
        int);
    clsDWLayoutObject& button = root.AddButton(3, "OK", 0, 0, true, false, false);
    EXPECT_THROW(button.AddSpacer(4), int);
    // After each throw the tree is unchanged: the button has no child, and the root keeps only the
    // button, its kind and its id.
    EXPECT_TRUE(button.m_vecChildren.empty());
    EXPECT_THROW(root.AddTab(5, "Page", true, 0, 0), int);
    EXPECT_EQ(root.m_vecChildren.size(), 1u);
    EXPECT_EQ(root.m_nKind, kDWVBox);
    EXPECT_EQ(root.m_nId, 1);

    // A tab control takes only tabs. AddTab's boolean picks the page's box: false gives an HBox
    // flagged kDWBoxTabPage, true a VBox.
    clsDWLayoutObject& tabs = root.AddTabControl(6, 0, 0);
    EXPECT_THROW(tabs.AddButton(7, "x", 0, 0, false, false, false), int);
    clsDWLayoutObject& page = tabs.AddTab(8, "Page", false, 10, 20);
    EXPECT_EQ(page.m_nKind, kDWHBox);
    EXPECT_EQ(page.m_nFlags, kDWBoxTabPage);
    EXPECT_EQ(tabs.AddTab(9, "V", true, 0, 0).m_nKind, kDWVBox);
}

// A separator's orientation follows its parent. In the HBox it is vertical, and its length goes to
// the minimum height. In the VBox it has no flag, and the length goes to the minimum width.
TEST(DWLayoutObject, BuildersFillTheirFields) {
    clsDWLayoutObject row;
    row.InitHBox(1, "caption", 50, true);
    EXPECT_EQ(row.m_nMinWidth, 50);
    EXPECT_EQ(row.m_nFlags, kDWBoxFramed);
    const clsDWLayoutObject& sep = row.AddSeparator(2, 120);
    EXPECT_EQ(sep.m_nFlags, kDWSeparatorVertical);
    EXPECT_EQ(sep.m_nMinHeight, 120);
    EXPECT_EQ(sep.m_nMinWidth, 0);
    clsDWLayoutObject column;
    column.InitVBox(1, "", 0, false);
    const clsDWLayoutObject& hsep = column.AddSeparator(2, 120);
    EXPECT_EQ(hsep.m_nFlags, 0u);
    EXPECT_EQ(hsep.m_nMinWidth, 120);
    // A check box starts at 1 when checked and at -1 when not.
    EXPECT_EQ(column.AddCheckBox(3, "c", 0, 0, false).m_nValue, -1);
    EXPECT_EQ(column.AddCheckBox(4, "c", 0, 0, true).m_nValue, 1);
    // Each builder boolean sets one flag bit: three on a button give 7, four on an edit give 15.
    // The first edit boolean alone is kDWEditPassword, and the last list box boolean is
    // kDWListSorted.
    EXPECT_EQ(column.AddButton(5, "b", 0, 0, true, true, true).m_nFlags, 7u);
    EXPECT_EQ(column.AddEdit(6, "e", 0, 0, true, true, true, true).m_nFlags, 15u);
    EXPECT_EQ(column.AddEdit(7, "e", 0, 0, true, false, false, false).m_nFlags, kDWEditPassword);
    EXPECT_EQ(column.AddComboBox(8, "t", 60, true, true).m_nFlags, 3u);
    EXPECT_EQ(column.AddListBox(9, 1, 2, false, true).m_nFlags, kDWListSorted);
    // AddFixedSpace's four numbers go to min width, min height, max width and max height: 1 + 2×10
    // + 3×100 + 4×1000 = 4321.
    const clsDWLayoutObject& fixed = column.AddFixedSpace(10, 1, 2, 3, 4);
    EXPECT_EQ(fixed.m_nMinWidth + fixed.m_nMinHeight * 10 + fixed.m_nMaxWidth * 100 +
                  fixed.m_nMaxHeight * 1000,
              4321);
}

// Two hundred siblings added after the first child would move the elements of a reallocating
// array. Here the old reference still reaches the stored child, as FindById and the address check
// show.
TEST(DWLayoutObject, ReferencesFromAddSurviveLaterSiblings) {
    clsDWLayoutObject root;
    root.InitVBox(1, "", 0, false);
    clsDWLayoutObject& first = root.AddHBox(2, "", 0, false);
    for (int i = 0; i < 200; ++i)
        root.AddLabel(100 + i, "x", 0, 0, 0, 0);
    first.AddButton(3, "still here", 0, 0, false, false, false); // through the old reference
    bool found = false;
    const clsDWLayoutObject* button = root.FindById(3, found);
    ASSERT_TRUE(found);
    EXPECT_EQ(button->GetText(), "still here");
    EXPECT_EQ(&root.m_vecChildren.front(), &first);
}

TEST(DWLayoutObject, SetValueClampsByKind) {
    struct Case {
        int8_t kind;
        int items; // -1: no item list
        int32_t in;
        int32_t out;
    };
    // Radio groups clamp to 0..items (7 → 3, -2 → 0). List and combo boxes clamp to 0..items-1 (3
    // → 2, 9 → 2), and a combo box with an empty list gives -1. Progress bars clamp to 0..100 and
    // check boxes to 0..1. With no item list, and for labels, the value is kept.
    const Case cases[] = {
        {kDWRadioGroup, 3, 7, 3},  {kDWRadioGroup, 3, 3, 3},       {kDWRadioGroup, 3, 0, 0},
        {kDWRadioGroup, 3, -2, 0}, {kDWRadioGroup, -1, 7, 7},      {kDWListBox, 3, 3, 2},
        {kDWListBox, 3, -1, 0},    {kDWListBox, -1, 7, 7},         {kDWComboBox, 3, 9, 2},
        {kDWComboBox, 0, 1, -1},   {kDWProgressBar, -1, 150, 100}, {kDWProgressBar, -1, -5, 0},
        {kDWCheckBox, -1, 5, 1},   {kDWCheckBox, -1, -3, 0},       {kDWLabel, -1, 42, 42},
    };
    for (const Case& c : cases) {
        clsDWLayoutObject n;
        n.m_nKind = c.kind;
        for (int i = 0; i < c.items; ++i)
            n.AddItem("line");
        // A count of 0 calls SetItems("") so the node has an empty list rather than none.
        if (c.items == 0) n.SetItems("");
        n.SetValue(c.in);
        EXPECT_EQ(n.GetValue(), c.out)
            << "kind " << int(c.kind) << " items " << c.items << " value " << c.in;
    }
}

// \r\n, a lone \r and a lone \n each end an item. A final break adds no empty item, and an empty
// string leaves an allocated list with zero items.
TEST(DWLayoutObject, SetItemsSplitsAtEveryLineBreak) {
    clsDWLayoutObject n;
    n.SetItems("a\r\nb\rc\nd");
    ASSERT_EQ(n.GetItemCount(), 4);
    EXPECT_EQ((*n.m_pItems)[3], "d");
    n.SetItems("only\r\n");
    EXPECT_EQ(n.GetItemCount(), 1);
    n.SetItems("");
    EXPECT_EQ(n.GetItemCount(), 0);
    EXPECT_NE(n.m_pItems, nullptr);
}

// The root's own id is not matched, and found is reset to false. The two labels share id 9; the
// one on the tab page wins because pre-order reaches it first.
TEST(DWLayoutObject, FindByIdIsPreOrderAndSkipsTheNodeItself) {
    clsDWLayoutObject root;
    root.InitVBox(7, "", 0, false);
    clsDWLayoutObject& tabs = root.AddTabControl(1, 0, 0);
    clsDWLayoutObject& page = tabs.AddTab(2, "P", true, 0, 0);
    page.AddLabel(9, "on page", 0, 0, 0, 0);
    root.AddLabel(9, "later", 0, 0, 0, 0);
    bool found = true;
    EXPECT_EQ(root.FindById(7, found), nullptr);
    EXPECT_FALSE(found);
    EXPECT_EQ(root.FindById(2, found), &tabs.m_vecChildren[0]);
    EXPECT_TRUE(found);
    EXPECT_EQ(root.FindById(9, found)->GetText(), "on page");
}

// Items and children are both copied, so changing the copy's list leaves the source with "a" and
// "b".
TEST(DWLayoutObject, CopiesAreDeep) {
    clsDWLayoutObject root;
    root.InitVBox(1, "", 0, false);
    root.AddListBox(2, 0, 0, false, false).SetItems("a\nb");
    clsDWLayoutObject copy(root);
    bool found = false;
    copy.FindById(2, found)->SetItems("x");
    copy.FindById(2, found)->AddItem("y");
    EXPECT_EQ(root.FindById(2, found)->GetItemCount(), 2);
    EXPECT_EQ((*root.FindById(2, found)->m_pItems)[0], "a");

    clsDWLayoutObject assigned;
    assigned.AddItem("own");
    // Assignment drops the target's own list, because the source has none.
    assigned = root;
    EXPECT_EQ(assigned.m_pItems, nullptr); // the source has none
    EXPECT_EQ(assigned.m_vecChildren.size(), 1u);
    // A node can take a copy of its own descendant.
    root = root.m_vecChildren[0];
    // The root takes the list box's kind, even though the source lived among the root's own
    // children.
    EXPECT_EQ(root.m_nKind, kDWListBox);
}

} // namespace
