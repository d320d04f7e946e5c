/*
 * Tests for clsDynamicWindow, which turns a clsDWLayout into a form of controls under the headless
 * driver and keeps the layout's nodes in step with them. A test builds a layout and calls
 * SetModalType(1), plus SetEvents when it wants callbacks. It then calls BuildWindow, queues
 * driver steps, and only then calls ShowWindowModal, which runs those steps while the form shows.
 * User input goes to a clsDWEvents object and updates node values in m_Layout, which the tests
 * read after the window closes. Changes made from code, such as SetValue, ListAdd and SetEditText,
 * fire no events.
 */
#include "ui/DynamicWindow.h"

#include "UiTestSupport.h"
#include "core/Plugin_debug.h"
#include "platform/loop/EventLoop.h"
#include "platform/ui/Services.h"
#include "tests/support/TestEnv.h"

#include <algorithm>
#include <optional>

namespace {

using ui::ControlKind;

// Tags given to the controls, so tests can find them through FindByTag and FindObject.
enum : int32_t {
    kOk = 10,
    kPlain = 11,
    kCheck = 20,
    kRadio = 21,
    kCombo = 22,
    kList = 23,
    kEdit = 24,
    kMemo = 25,
    kLabel = 26,
    kLink = 27,
    kTabs = 30,
    kGroup = 40,
    kProgress = 50
};

// Records each callback in call order. OnButtonClick can also overwrite the close flag it is
// handed.
struct Recorder : clsDWEvents {
    void OnWindowShown() override { log.push_back("shown"); }
    void OnButtonClick(int32_t id, bool& close) override {
        log.push_back("button " + std::to_string(id));
        if (setClose >= 0) close = setClose == 1;
    }
    void OnCheckBoxClick(int32_t id) override { log.push_back("check " + std::to_string(id)); }
    void OnRadioClick(int32_t id) override { log.push_back("radio " + std::to_string(id)); }
    void OnComboChange(int32_t id) override { log.push_back("combo " + std::to_string(id)); }
    std::vector<std::string> log;
    int setClose = -1; // -1 leaves the flag as it comes
};

// A dialog with one control of each kind the read-back covers.
clsDWLayout Everything() {
    clsDWLayoutObject root;
    root.InitVBox(1, "Caption", 0, false);
    auto& group = root.AddVBox(kGroup, "Group", 0, true);
    group.AddCheckBox(kCheck, "Check", 0, 0, false);
    auto& radio = group.AddRadioGroup(kRadio, "Radio", 0, 0);
    radio.SetItems("one\r\ntwo\r\nthree");
    auto& combo = root.AddComboBox(kCombo, "", 100, false, false);
    combo.SetItems("a\nb\nc");
    root.AddListBox(kList, 0, 0, false, false).SetItems("x\ny");
    root.AddEdit(kEdit, "start", 0, 0, false, false, false, false);
    // The memo is the edit with its third boolean set; its starting lines come from the node's
    // item list, not its text.
    root.AddEdit(kMemo, "", 0, 0, false, false, true, false).SetItems("m1\nm2");
    root.AddLabel(kLabel, "label", 0, 0, 0, 0);
    root.AddLabel(kLink, "https://example.invalid/", 0, 0, 0, 0).SetFlags(kDWLabelLink);
    auto& row = root.AddHBox(2, "", 0, false);
    row.AddButton(kPlain, "Plain", 0, 0, false, false, false);
    // OK has all three booleans set. The last one makes a click close the window, as
    // CloseFlagMatrix shows.
    row.AddButton(kOk, "OK", 0, 0, true, true, true);
    clsDWLayout layout;
    layout.SetRoot(root);
    layout.SetCaption("Caption");
    return layout;
}

class DynamicWindowTest : public HeadlessUiTest {
protected:
    // Faults set by FailCreate are cleared so they cannot reach the next test.
    void TearDown() override {
        ui::test::ClearFaults();
        HeadlessUiTest::TearDown();
    }
};

// When the handler sets or clears the flag, that decides whether the click closes the window.
// Otherwise the button's own close flag, the last AddButton argument, decides. Each case uses its
// own driver as the backend, and the Do step runs only if the window is still open after the
// click.
TEST_F(DynamicWindowTest, CloseFlagMatrix) {
    struct Case {
        bool closesFlag;
        bool withEvents;
        int setClose; // what OnButtonClick does: -1 leave, 0 clear, 1 set
        bool closes;
    };
    const Case cases[] = {
        {false, false, -1, false}, {true, false, -1, true}, {false, true, -1, false},
        {true, true, -1, true},    {true, true, 0, false},  {false, true, 1, true},
        {true, true, 1, true},     {false, true, 0, false},
    };
    for (const Case& c : cases) {
        ui::HeadlessDriver d;
        ui::SetBackend(&d);
        clsDWLayoutObject root;
        root.InitVBox(1, "", 0, false);
        root.AddButton(kOk, "B", 0, 0, false, false, c.closesFlag);
        clsDWLayout layout;
        layout.SetRoot(root);
        Recorder events;
        events.setClose = c.setClose;
        clsDynamicWindow w(nullptr);
        w.SetModalType(1);
        if (c.withEvents) w.SetEvents(&events);
        w.BuildWindow(layout);
        bool stillOpen = false;
        d.Click(kOk).Do([&](ui::Form&) { stillOpen = true; });
        w.ShowWindowModal();
        EXPECT_EQ(stillOpen, !c.closes) << c.closesFlag << c.withEvents << c.setClose;
        // A window the click left open reports kModalCancel once the queued steps are done.
        EXPECT_EQ(w.Form().ModalResult(), c.closes ? ui::kModalOk : ui::kModalCancel);
        if (c.withEvents) {
            // Index 1 because "shown" is logged first.
            EXPECT_EQ(events.log.at(1), "button 10");
        }
    }
}

// Radio values count from 1, so selecting index 1 stores 2, while combo values are the index
// itself. The untouched list keeps -1, and the memo's typed lines are split into items. Typing
// fires no event, so the log holds only the clicks and selections.
TEST_F(DynamicWindowTest, ValuesAreReadBackPerKind) {
    clsDynamicWindow w(nullptr);
    Recorder events;
    w.SetModalType(1);
    w.SetEvents(&events);
    w.BuildWindow(Everything());
    driver.Click(kCheck)
        .Select(kRadio, 1)
        .Select(kCombo, 2)
        .Type(kEdit, "typed")
        .Type(kMemo, "l1\r\nl2\r\nl3")
        .Click(kOk);
    w.ShowWindowModal();
    EXPECT_TRUE(driver.ignored.empty());
    bool found = false;
    EXPECT_EQ(w.m_Layout.FindObject(kCheck, found)->m_nValue, 1);
    EXPECT_EQ(w.m_Layout.FindObject(kRadio, found)->m_nValue, 2);
    EXPECT_EQ(w.m_Layout.FindObject(kCombo, found)->m_nValue, 2);
    EXPECT_EQ(w.m_Layout.FindObject(kList, found)->m_nValue, -1);
    EXPECT_EQ(w.m_Layout.FindObject(kEdit, found)->m_strText, "typed");
    EXPECT_EQ(*w.m_Layout.FindObject(kMemo, found)->m_pItems, (StringList{"l1", "l2", "l3"}));
    EXPECT_EQ(events.log,
              (std::vector<std::string>{"shown", "check 20", "radio 21", "combo 22", "button 10"}));
}

// Nodes change as their controls do, not only when the window closes. Selecting radio index 2
// gives 3, and combo index 1 gives 1, before OK is clicked.
TEST_F(DynamicWindowTest, WithoutEventsControlsStillUpdateTheirNodes) {
    clsDynamicWindow w(nullptr);
    w.SetModalType(1);
    w.BuildWindow(Everything());
    int32_t seen[3] = {};
    driver.Click(kCheck).Select(kRadio, 2).Select(kCombo, 1).Do([&](ui::Form&) {
        bool f = false;
        seen[0] = w.m_Layout.FindObject(kCheck, f)->m_nValue;
        seen[1] = w.m_Layout.FindObject(kRadio, f)->m_nValue;
        seen[2] = w.m_Layout.FindObject(kCombo, f)->m_nValue;
    });
    driver.Click(kOk);
    w.ShowWindowModal();
    EXPECT_EQ(seen[0], 1);
    EXPECT_EQ(seen[1], 3);
    EXPECT_EQ(seen[2], 1);
    EXPECT_TRUE(driver.Done());
}

// Only modal type 1 shows a form. Here nothing shows and the queued click is never used, so Done
// stays false and the list node keeps -1.
TEST_F(DynamicWindowTest, ModalTypeOtherThanOneShowsNothing) {
    clsDynamicWindow w(nullptr);
    w.BuildWindow(Everything());
    driver.Click(kCheck);
    w.ShowWindowModal();
    EXPECT_EQ(driver.formsShown, 0);
    bool found = false;
    EXPECT_EQ(w.m_Layout.FindObject(kList, found)->m_nValue, -1);
    EXPECT_FALSE(driver.Done());
}

TEST_F(DynamicWindowTest, ValueOperationsWhileShowing) {
    clsDynamicWindow w(nullptr);
    Recorder events;
    w.SetModalType(1);
    w.SetEvents(&events);
    w.BuildWindow(Everything());
    ui::Form& form = w.Form();
    driver.Do([&](ui::Form&) {
        // Programmatic changes fire no event.
        w.SetValue(kCheck, 5);
        w.SetValue(kRadio, 3);
        w.SetValue(kCombo, 9);
        EXPECT_TRUE(form.FindByTag(kCheck)->Checked());
        EXPECT_EQ(form.FindByTag(kRadio)->ItemIndex(), 2);
        EXPECT_EQ(form.FindByTag(kCombo)->ItemIndex(), 2);
        w.SetValue(kRadio, 0);
        EXPECT_EQ(form.FindByTag(kRadio)->ItemIndex(), -1);
        EXPECT_EQ(w.GetValue(kRadio), 0);
        // GetValue reads 1 for a checked box, and 0 for a label or an unknown id.
        EXPECT_EQ(w.GetValue(kCheck), 1);
        EXPECT_EQ(w.GetValue(kLabel), 0);
        EXPECT_EQ(w.GetValue(999), 0);

        // Edits and labels.
        EXPECT_EQ(w.GetEditText(kEdit), "start");
        w.SetEditText(kEdit, "new");
        EXPECT_EQ(form.FindByTag(kEdit)->Text(), "new");
        // A memo's text is its lines, each ending in \r\n, the last one too. Setting text splits
        // it back at the breaks.
        EXPECT_EQ(w.GetEditText(kMemo), "m1\r\nm2\r\n");
        w.SetEditText(kMemo, "z1\r\nz2");
        EXPECT_EQ(form.FindByTag(kMemo)->Items(), (std::vector<std::string>{"z1", "z2"}));
        w.SetLabelText(kLabel, "changed");
        EXPECT_EQ(form.FindByTag(kLabel)->Text(), "changed");
        w.SetLabelText(kLink, "mailto:a@b.invalid");
        EXPECT_EQ(form.FindByTag(kLink)->Text(), "mailto:a@b.invalid");

        // Enabling follows the node: a control disabled some other way stays so.
        form.FindByTag(kPlain)->SetEnabled(false);
        w.EnableControl(kPlain);
        EXPECT_FALSE(form.FindByTag(kPlain)->Enabled());
        w.DisableControl(kCheck);
        EXPECT_FALSE(form.FindByTag(kCheck)->Enabled());
        w.EnableControl(kCheck);
        EXPECT_TRUE(form.FindByTag(kCheck)->Enabled());

        // Lists.
        w.ListAdd(kList, "z");
        // ListGetItems replaces whatever the vector held and returns the count. ListSetSelected
        // and ListDeleteSelected act on the item SetValue selected.
        StringList items{"stale"};
        EXPECT_EQ(w.ListGetItems(kList, &items), 3);
        EXPECT_EQ(items, (StringList{"x", "y", "z"}));
        EXPECT_EQ(w.ListGetIndex(kList), -1);
        EXPECT_EQ(w.ListGetSelected(kList), "");
        w.SetValue(kList, 1);
        EXPECT_EQ(w.ListGetSelected(kList), "y");
        w.ListSetSelected(kList, "Y!");
        EXPECT_EQ(form.FindByTag(kList)->Items()[1], "Y!");
        w.ListDeleteSelected(kList);
        EXPECT_EQ(form.FindByTag(kList)->Items(), (std::vector<std::string>{"x", "z"}));
        w.ListClear(kList);
        EXPECT_TRUE(form.FindByTag(kList)->Items().empty());

        // Missing nodes.
        EXPECT_EQ(w.ListGetIndex(999), -1);
        // For an unknown id the count is 0 and the vector is emptied. A null vector also gives 0,
        // even for a real list.
        EXPECT_EQ(w.ListGetItems(999, &items), 0);
        EXPECT_TRUE(items.empty());
        EXPECT_EQ(w.ListGetItems(kList, nullptr), 0);
        EXPECT_EQ(w.GetEditText(999), "");
        w.SetValue(999, 1);
        w.ListAdd(999, "x");
        w.SetFocusTo(kEdit);
        EXPECT_EQ(form.Focus(), form.FindByTag(kEdit));
    });
    w.ShowWindowModal();
    EXPECT_EQ(events.log, std::vector<std::string>{"shown"});
}

// Text typed in UTF-8 reads as Windows-1252; the window tells a lost
// character from a typed "?" until text is set from code, also text the node
// already holds while the control shows what was typed since.
TEST_F(DynamicWindowTest, AnEditTellsWhetherItsTypedTextLostCharacters) {
    clsDynamicWindow w(nullptr);
    w.SetModalType(1);
    w.BuildWindow(Everything());
    using Seen = std::pair<std::string, bool>;
    std::vector<Seen> seen;
    const auto look = [&](ui::Form&) {
        seen.emplace_back(w.GetEditText(kEdit), w.EditTextLost(kEdit));
    };
    const auto set = [&](const std::string& text) {
        return [&w, text](ui::Form&) { w.SetEditText(kEdit, text); };
    };
    driver.TypeUtf8(kEdit, "ЖЖ-Ж").Do(look);
    driver.TypeUtf8(kEdit, "?\?-?").Do(look);
    driver.TypeUtf8(kEdit, "Renée €").Do(look);
    driver.TypeUtf8(kEdit, "a€Ж").Do(look).Do(set("a\x80?")).Do(look);
    driver.Do(set("")).TypeUtf8(kEdit, "Ж").Do(set("")).Do(look);
    driver.TypeUtf8(kEdit, "Ж").Type(kEdit, "?").Do(look);
    driver.TypeUtf8(kEdit, "Ж").Do([&](ui::Form&) {
        EXPECT_FALSE(w.EditTextLost(kCombo));
        EXPECT_FALSE(w.EditTextLost(kLabel));
        EXPECT_FALSE(w.EditTextLost(999));
    });
    w.ShowWindowModal();
    const std::vector<Seen> expected = {
        {"?\?-?", true},
        {"?\?-?", false},
        {"Ren\xE9"
         "e \x80",
         false},
        {"a\x80?", true},
        {"a\x80?", false},
        {"", false},
        {"?", false},
    };
    EXPECT_EQ(seen, expected);
    EXPECT_TRUE(driver.ignored.empty());
}

// The node keeps insertion order (pear, apple, fig), while the sorted control shows apple, fig,
// pear. Selecting control index 0 picks apple, and the deletion finds it in the node by its text;
// node index 0 would have removed pear.
TEST_F(DynamicWindowTest, SortedListBoxDeletesTheSelectedTextFromTheNode) {
    clsDWLayoutObject root;
    root.InitVBox(1, "", 0, false);
    root.AddListBox(kList, 0, 0, false, true).SetItems("pear\napple\nfig");
    clsDWLayout layout;
    layout.SetRoot(root);
    clsDynamicWindow w(nullptr);
    w.SetModalType(1);
    w.BuildWindow(layout);
    driver.Select(kList, 0).Do([&](ui::Form&) { w.ListDeleteSelected(kList); });
    w.ShowWindowModal();
    bool found = false;
    EXPECT_EQ(*w.m_Layout.FindObject(kList, found)->m_pItems, (StringList{"pear", "fig"}));
    EXPECT_EQ(w.Form().FindByTag(kList)->Items(), (std::vector<std::string>{"fig", "pear"}));
}

// With the list box and check box never created, ListAdd leaves the node's two items as they were,
// and ListGetIndex gives -1. SetValue still stores 1 in the node, but GetValue returns 0.
TEST_F(DynamicWindowTest, OperationsOnAMissingControlTouchOnlyTheNode) {
    ui::test::FailCreate(ControlKind::ListBox);
    ui::test::FailCreate(ControlKind::CheckBox);
    clsDynamicWindow w(nullptr);
    w.BuildWindow(Everything());
    EXPECT_EQ(w.Form().FindByTag(kList), nullptr);
    w.ListAdd(kList, "new");
    bool found = false;
    EXPECT_EQ(w.m_Layout.FindObject(kList, found)->GetItemCount(), 2);
    EXPECT_EQ(w.ListGetIndex(kList), -1);
    w.SetValue(kCheck, 1);
    EXPECT_EQ(w.m_Layout.FindObject(kCheck, found)->m_nValue, 1);
    EXPECT_EQ(w.GetValue(kCheck), 0);
}

// A tab control's value picks its page by number from 1 (2 → second page, 3 → third). 0, -1 and 5
// lie outside 1..3 and fall back to the first page. Controls on pages not shown are not usable.
TEST_F(DynamicWindowTest, TabValueChoosesThePageShownFirst) {
    for (const auto& [value, page] :
         std::vector<std::pair<int32_t, int>>{{0, 0}, {2, 1}, {5, 0}, {3, 2}, {-1, 0}}) {
        clsDWLayoutObject root;
        root.InitVBox(1, "", 0, false);
        auto& tabs = root.AddTabControl(kTabs, 0, 0);
        for (int i = 0; i < 3; ++i)
            tabs.AddTab(31 + i, "Page", true, 0, 0)
                .AddButton(41 + i, "B", 0, 0, false, false, true);
        tabs.m_nValue = value;
        clsDWLayout layout;
        layout.SetRoot(root);
        clsDynamicWindow w(nullptr);
        w.BuildWindow(layout);
        ui::Control* pc = w.Form().FindByTag(kTabs);
        ASSERT_NE(pc, nullptr);
        EXPECT_EQ(pc->ActivePageIndex(), page) << value;
        // Only the page shown can be reached.
        w.SetModalType(1);
        driver.Do([&](ui::Form& form) {
            for (int i = 0; i < 3; ++i)
                EXPECT_EQ(form.FindByTag(41 + i)->Usable(), i == page) << value;
        });
        w.ShowWindowModal();
    }
}

// A framed box's caption gets a space on each side. A control inside a box or a tab page still
// sits at its node's layout position on the form, and the form's client width matches the
// layout's.
TEST_F(DynamicWindowTest, ControlsSitAtTheirFormPositionsInsideBoxesAndPages) {
    clsDWLayoutObject root;
    root.InitVBox(1, "", 0, false);
    root.AddVBox(kGroup, "Group", 0, true).AddButton(11, "OK", 0, 0, false, false, false);
    root.AddTabControl(kTabs, 0, 0)
        .AddTab(31, "P", true, 0, 0)
        .AddEdit(32, "", 0, 0, false, false, false, false);
    clsDWLayout layout;
    layout.SetRoot(root);
    clsDynamicWindow w(nullptr);
    w.BuildWindow(layout);
    EXPECT_EQ(w.Form().FindByTag(kGroup)->Text(), " Group ");
    for (int32_t id : {11, 32}) {
        bool found = false;
        const clsDWLayoutObject* n = w.m_Layout.FindObject(id, found);
        int x = 0, y = 0;
        w.Form().FindByTag(id)->FormPosition(x, y);
        EXPECT_EQ(x, n->m_nX) << id;
        EXPECT_EQ(y, n->m_nY) << id;
    }
    EXPECT_EQ(w.Form().ClientWidth(), w.m_Layout.m_nClientWidth);
}

// BuildWindow still succeeds when controls fail to be made. The edit whose first AddEdit boolean
// is set, the one that gives kDWEditPassword, is logged by id only. Other failed edits are logged
// by id and text, and an unknown kind by kind, id and text.
TEST_F(DynamicWindowTest, ControlsThatCannotBeCreatedAreLoggedAndLeftOut) {
    clsDWLayoutObject root;
    root.InitVBox(1, "", 0, false);
    root.AddEdit(42, "realm-password", 0, 0, true, false, false, false);
    root.AddEdit(43, "visible text", 0, 0, false, false, false, false);
    auto& group = root.AddVBox(kGroup, "G", 0, true);
    group.AddButton(44, "Inside", 0, 0, false, false, false);
    clsDWLayoutObject odd;
    odd.m_nKind = 77;
    odd.m_nId = 45;
    odd.m_strText = "odd";
    root.m_vecChildren.push_back(odd);
    clsDWLayout layout;
    layout.SetRoot(root);
    ui::test::FailCreate(ControlKind::Edit, 0, 2);
    ui::test::FailCreate(ControlKind::GroupBox);
    clsDynamicWindow w(nullptr);
    EXPECT_TRUE(w.BuildWindow(layout));
    const std::vector<std::string> lines = DebugLogEntries();
    auto logged = [&](const std::string& text) {
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& l) { return l.find(text) != std::string::npos; });
    };
    EXPECT_TRUE(logged("Could not create Edit Control: 42"));
    EXPECT_FALSE(logged("realm-password"));
    EXPECT_TRUE(logged("Could not create Edit Control: 43; visible text"));
    EXPECT_TRUE(logged("Could not create GroupBox Control for HBox/VBox: 40; G"));
    EXPECT_TRUE(logged("Unknown control type: 77; 45; odd"));
    // The box's children go into the box's parent at their form positions.
    ui::Control* inside = w.Form().FindByTag(44);
    ASSERT_NE(inside, nullptr);
    EXPECT_EQ(inside->Parent(), &w.Form());
}

// With either setting of SetEatKeys, Enter presses no button and Escape ends the window without a
// click, so the log holds only "shown".
TEST_F(DynamicWindowTest, EatKeysVariantPressesNoButtonOnEnter) {
    for (bool eat : {false, true}) {
        clsDWLayoutObject root;
        root.InitVBox(1, "", 0, false);
        root.AddButton(kOk, "OK", 0, 0, true, true, true);
        clsDWLayout layout;
        layout.SetRoot(root);
        clsDynamicWindow_EatKeysVariant w(nullptr);
        w.SetEatKeys(eat);
        Recorder events;
        w.SetEvents(&events);
        w.SetModalType(1);
        w.BuildWindow(layout);
        driver.Enter().Escape();
        w.ShowWindowModal();
        EXPECT_EQ(events.log, std::vector<std::string>{"shown"}) << eat;
    }
}

// The launcher stub records argv: the link opens with xdg-open and its address as one argument.
// Once the label is set to a file URL, the second click launches nothing.
TEST_F(DynamicWindowTest, LinkLabelOpensOnlyWebAndMailAddresses) {
    std::vector<std::vector<std::string>> started;
    ui::test::SetLinkLauncher([&](const std::vector<std::string>& argv) {
        started.push_back(argv);
        return true;
    });
    clsDynamicWindow w(nullptr);
    w.SetModalType(1);
    w.BuildWindow(Everything());
    driver.Click(kLink)
        .Do([&](ui::Form&) { w.SetLabelText(kLink, "file:///etc/passwd"); })
        .Click(kLink);
    w.ShowWindowModal();
    ui::test::SetLinkLauncher(nullptr);
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0], (std::vector<std::string>{"xdg-open", "https://example.invalid/"}));
    for (const char* bad :
         {"", "http://", "javascript:alert(1)", "/bin/sh", "http://a b", "HTTP:x", "-x"})
        EXPECT_FALSE(ui::IsOpenableLink(bad)) << bad;
    for (const char* good :
         {"http://a", "HTTPS://example.invalid/x?y=1", "mailto:someone@example.invalid"})
        EXPECT_TRUE(ui::IsOpenableLink(good)) << good;
}

// Unset, empty and "0" leave the outline off, and "1" and "yes" turn it on. The variable is read
// when a clsDWLayout is constructed.
TEST_F(DynamicWindowTest, TheOutlineIsAskedForByTheEnvironmentAndNeverDrawnHeadless) {
    const std::pair<std::optional<std::string>, bool> settings[] = {
        {std::nullopt, false}, {"", false}, {"0", false}, {"1", true}, {"yes", true}};
    for (const auto& [value, on] : settings) {
        testenv::ScopedEnv outline("CORVESTA_DIALOG_OUTLINE", value);
        EXPECT_EQ(clsDWLayout().m_bShowOutline, on) << value.value_or("(unset)");
    }
    // Headless forms are never painted and have nothing to draw on.
    evloop::EventLoop loop;
    clsDWLayout layout = Everything();
    layout.m_bShowOutline = true;
    clsDynamicWindow w(nullptr);
    w.SetModalType(1);
    w.BuildWindow(layout);
    // OpenCanvas gives null for a headless form. So even with the outline asked for, nothing is
    // left pending, either while the form shows or after DrawDebugOutline.
    EXPECT_EQ(ui::OpenCanvas(w.Form()), nullptr);
    driver.Do([&](ui::Form&) { EXPECT_FALSE(w.OutlinePending()); }).Click(kOk);
    w.ShowWindowModal();
    w.DrawDebugOutline();
    EXPECT_FALSE(w.OutlinePending());
}

} // namespace
