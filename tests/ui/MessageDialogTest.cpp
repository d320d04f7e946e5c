/*
 * Runs ShowMessageDialog under the headless driver and checks what each dialog type answers for
 * Enter, Escape, the close box and button clicks. ButtonsOf is the table of expected buttons; the
 * first test derives every expected answer and open-or-closed state from it. Further tests check
 * the layout's ids and flags, the fallback when no window can be made, and that queued driver
 * actions reach nested dialogs in order.
 */
#include "ui/MessageDialog.h"

#include "UiTestSupport.h"
#include "platform/ui/Controls.h"

#include <map>

namespace {

class MessageDialogTest : public HeadlessUiTest {};

// Buttons per type: id -> (default, cancel).
std::map<int, std::pair<bool, bool>> ButtonsOf(int type) {
    switch (type) {
    case 0:
        return {{1, {true, false}}};
    case 1:
        return {{2, {true, true}}};
    case 2:
        return {{2, {false, true}}, {1, {true, false}}};
    case 3:
        return {{1, {false, false}}, {2, {true, true}}};
    case 4:
        return {{4, {false, true}}, {3, {true, false}}};
    case 5:
        return {{3, {false, false}}, {4, {true, true}}};
    case 6:
        return {{3, {true, false}}, {4, {false, false}}, {2, {false, true}}};
    case 7:
        return {{3, {false, false}}, {4, {true, false}}, {2, {false, true}}};
    default:
        return {};
    }
}

TEST_F(MessageDialogTest, EveryTypeAndEveryWayOfAnswering) {
    for (int type = -1; type <= 8; ++type) {
        const auto buttons = ButtonsOf(type);
        // For type 2, Enter expects 1 and Escape expects 2. For type 0, which has no cancel
        // button, Escape expects 0.
        auto answerFor = [&](bool wantDefault) {
            for (const auto& [id, flags] : buttons)
                if (wantDefault ? flags.first : flags.second) return id;
            return 0; // nothing pressed; the dialog closes by its close box
        };
        struct Way {
            std::string name;
            std::function<void(ui::HeadlessDriver&)> act;
            int expected;
        };
        std::vector<Way> ways = {
            {"enter", [](ui::HeadlessDriver& d) { d.Enter(); }, answerFor(true)},
            {"escape", [](ui::HeadlessDriver& d) { d.Escape(); }, answerFor(false)},
            {"close box", [](ui::HeadlessDriver& d) { d.CloseBox(); }, 0},
        };
        // Clicking an id the type lacks expects 0. For type 0, clicking 2 leaves the dialog open.
        for (int id = 1; id <= 4; ++id)
            ways.push_back({"click " + std::to_string(id),
                            [id](ui::HeadlessDriver& d) { d.Click(id); },
                            buttons.count(id) ? id : 0});
        for (const Way& way : ways) {
            ui::HeadlessDriver d;
            ui::SetBackend(&d);
            way.act(d);
            bool stillOpen = false;
            // The queued Do runs only if the dialog is still open after the action, so it detects
            // a dialog that did not close.
            d.Do([&](ui::Form&) { stillOpen = true; });
            EXPECT_EQ(ShowMessageDialog("Text", static_cast<int8_t>(type)), way.expected)
                << "type " << type << ", " << way.name;
            // Only an action that pressed no button leaves the dialog open.
            EXPECT_EQ(stillOpen, way.expected == 0 && way.name != "close box")
                << "type " << type << ", " << way.name;
        }
    }
}

TEST_F(MessageDialogTest, ButtonsCarryTheirFlagsAndTheDefaultHasTheFocusFirst) {
    // With type 6 the button row is 3, 4, 103, 2, in that order. No child in that row has
    // kDWButtonCloses set.
    const clsDWLayout layout = MessageDialogLayout("x", 6);
    const auto& row = layout.m_Root.m_vecChildren.at(1);
    ASSERT_EQ(row.m_vecChildren.size(), 4u);
    std::vector<int32_t> ids;
    for (const auto& n : row.m_vecChildren)
        ids.push_back(n.m_nId);
    EXPECT_EQ(ids, (std::vector<int32_t>{3, 4, 103, 2}));
    for (const auto& n : row.m_vecChildren)
        EXPECT_EQ(n.m_nFlags & kDWButtonCloses, 0u);
    EXPECT_EQ(layout.m_Root.m_nId, 100);
    EXPECT_EQ(layout.m_Root.m_vecChildren.at(0).m_nId, 101);
    EXPECT_EQ(row.m_nId, 102);
    EXPECT_EQ(layout.m_strCaption, "");
}

// A backend that can make no window, as without a display.
struct NoDisplay : ui::HeadlessDriver {
    // Throwing on creation makes ShowMessageDialog answer 0. It shows the failure message first
    // and then the original text.
    void FormCreated(ui::Form&) override { throw ui::CreateError("no display"); }
};

TEST_F(MessageDialogTest, WithoutAWindowThePlainMessageBoxSaysSoAndTheTextIsKept) {
    NoDisplay none;
    ui::SetBackend(&none);
    EXPECT_EQ(ShowMessageDialog("The server could not start.", 5), 0);
    EXPECT_EQ(none.messages, (std::vector<std::string>{"Could not create Message Dialog!",
                                                       "The server could not start."}));
}

TEST_F(MessageDialogTest, NestedDialogsTakeTheActionsInOrder) {
    // An OK on the outer dialog opens an inner one; the inner takes the next
    // actions, then the outer gets the rest.
    struct Opener : clsDWEvents {
        // The inner dialog opens while the outer one is still modal, so the queued Click(3) goes
        // to it. Inner then answers 3, outer keeps the clicked id 1, and two forms are shown.
        void OnButtonClick(int32_t id, bool& close) override {
            inner = ShowMessageDialog("inner", 5);
            outer = id;
            close = true;
        }
        int inner = -1, outer = -1;
    } opener;
    clsDynamicWindow w(nullptr);
    w.SetModalType(1);
    w.SetEvents(&opener);
    w.BuildWindow(MessageDialogLayout("outer", 0));
    driver.Click(1).Click(3);
    w.ShowWindowModal();
    EXPECT_EQ(opener.inner, 3);
    EXPECT_EQ(opener.outer, 1);
    EXPECT_EQ(driver.formsShown, 2);
    EXPECT_TRUE(driver.ignored.empty());
}

} // namespace
