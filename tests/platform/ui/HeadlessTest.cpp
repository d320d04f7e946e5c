/*
 * Tests the headless UI backend and the fixed-font text measurer. Each HeadlessTest fixture
 * installs its own HeadlessDriver before the test and removes it afterwards. A test queues
 * scripted actions and answers on the driver, then runs ShowModal or a dialog call, which uses
 * them up in order. Afterwards it checks the driver's counters and logs: forms shown, rejected
 * actions, messages, and whether the queue is empty.
 */
#include "platform/ui/Headless.h"
#include "platform/loop/EventLoop.h"
#include "platform/os/MessageSink.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Services.h"
#include "platform/ui/TextMeasure.h"

#include <gtest/gtest.h>

namespace {

TEST(TextMeasure, FixedTableLinesTabsAndWrapping) {
    struct Case {
        const char* text;
        int wrap;
        int width, height;
    };
    const Case cases[] = {
        {"", 0, 0, 13},
        {"xx", 0, 12, 13},
        {"a\r\nb\rc\nd", 0, 6, 52},
        {"x\tx", 0, 54, 13},          // tab to 48, then one more x
        {"xx xx xx", 30, 27, 26},     // "xx xx" fits in 30 (27), the last word wraps
        {"xx xx xx", 30 - 4, 12, 39}, // nothing but single words fits
        {"xxxxxxxx yy", 20, 48, 26},  // a word wider than the width stands alone
        {"No Items", -90, 29, 26},    // negative width: a word a line
        {"  lead", 0, 27, 13},
    };
    for (const Case& c : cases) {
        const ui::TextExtent e = ui::MeasureWithFont(c.text, c.wrap, ui::FixedFont());
        EXPECT_EQ(e.width, c.width) << "'" << c.text << "' at " << c.wrap;
        EXPECT_EQ(e.height, c.height) << "'" << c.text << "' at " << c.wrap;
    }
}

class HeadlessTest : public ::testing::Test {
protected:
    // The driver is a member, so it outlives every control the test creates; TearDown clears the
    // pointer before the driver is destroyed.
    void SetUp() override { ui::SetBackend(&driver); }
    void TearDown() override { ui::SetBackend(nullptr); }
    ui::HeadlessDriver driver;
};

TEST_F(HeadlessTest, AFormWithoutActionsClosesAsByItsCloseBox) {
    ui::Form form;
    ui::Control& button = ui::Control::Create(ui::ControlKind::Button, form);
    int clicks = 0;
    button.OnClick = [&](ui::Control&) { ++clicks; };
    // With no queued actions, ShowModal ends as if the window's close box had been pressed, and no
    // handler runs.
    EXPECT_EQ(form.ShowModal(), ui::kModalCancel);
    EXPECT_EQ(clicks, 0);
    EXPECT_EQ(driver.formsShown, 1);
    EXPECT_EQ(ui::ActiveWindow(), nullptr);
}

TEST_F(HeadlessTest, ActionsOnDisabledOrHiddenControlsAreIgnored) {
    ui::Form form;
    ui::Control& disabled = ui::Control::Create(ui::ControlKind::Button, form);
    disabled.SetTag(1);
    disabled.SetEnabled(false);
    ui::Control& box = ui::Control::Create(ui::ControlKind::GroupBox, form);
    box.SetVisible(false);
    ui::Control& inner = ui::Control::Create(ui::ControlKind::CheckBox, box);
    inner.SetTag(2);
    ui::Control& ro = ui::Control::Create(ui::ControlKind::Edit, form);
    ro.SetTag(3);
    ro.readOnly = true;
    // The expected count shows that each of these five actions is rejected and logged rather than
    // applied: the disabled button, the check box inside a hidden box, typing into the read-only
    // edit, the unknown tag 99, and Select on the edit.
    driver.Click(1).Click(2).Type(3, "x").Click(99).Select(3, 0);
    form.ShowModal();
    EXPECT_EQ(driver.ignored.size(), 5u);
    EXPECT_FALSE(inner.Checked());
    EXPECT_EQ(ro.Text(), "");
}

TEST_F(HeadlessTest, TheModalLoopPumpsTheHostLoop) {
    evloop::EventLoop loop;
    bool ran = false;
    loop.post([&] { ran = true; });
    ui::Form form;
    bool seen = false;
    // The callback runs while the form is modal, so seen is true only if the posted task already
    // ran.
    driver.Do([&](ui::Form&) { seen = ran; });
    form.ShowModal();
    EXPECT_TRUE(seen);
}

TEST_F(HeadlessTest, PlainMessagesAndFolderChoice) {
    std::vector<std::string> sink;
    os::SetMessageSink([&](const std::string& t) { sink.push_back(t); });
    driver.AnswerMessage().PickFolder("/srv/up").CancelFolder();
    ui::ShowPlainMessage("hello");
    std::string chosen;
    EXPECT_TRUE(ui::ChooseFolder("/", chosen));
    EXPECT_EQ(chosen, "/srv/up");
    EXPECT_FALSE(ui::ChooseFolder("/", chosen));
    EXPECT_FALSE(ui::ChooseFolder("/", chosen)); // nothing left: not confirmed
    os::SetMessageSink({});
    EXPECT_EQ(driver.messages, std::vector<std::string>{"hello"});
    EXPECT_EQ(sink, std::vector<std::string>{"hello"});
    EXPECT_TRUE(driver.Done());
}

TEST_F(HeadlessTest, SortedListsKeepTheSelectedLine) {
    ui::Form form;
    ui::Control& list = ui::Control::Create(ui::ControlKind::ListBox, form);
    list.SetItems({"pear", "Apple", "fig"});
    list.SetItemIndex(0); // pear
    // Sorting keeps the selected string, not its position: "pear" moves from index 0 to index 2.
    list.SetSorted(true);
    EXPECT_EQ(list.Items(), (std::vector<std::string>{"Apple", "fig", "pear"}));
    EXPECT_EQ(list.ItemIndex(), 2);
    // Inserting "banana" at its sorted place, index 1, pushes "pear" on to index 3.
    list.AddItem("banana");
    EXPECT_EQ(list.Items()[1], "banana");
    EXPECT_EQ(list.ItemIndex(), 3);
}

TEST_F(HeadlessTest, CreationFaultsAreInjectedPerKind) {
    ui::test::FailCreate(ui::ControlKind::Form);
    EXPECT_THROW(ui::Form(), ui::CreateError);
    ui::Form form;
    // The argument lets one Edit be created first; the next creation fails once, and creation
    // works again after that.
    ui::test::FailCreate(ui::ControlKind::Edit, 1);
    EXPECT_NO_THROW(ui::Control::Create(ui::ControlKind::Edit, form));
    EXPECT_THROW(ui::Control::Create(ui::ControlKind::Edit, form), ui::CreateError);
    EXPECT_NO_THROW(ui::Control::Create(ui::ControlKind::Edit, form));
    // The failed creation adds no child, so only two edits are left.
    EXPECT_EQ(form.Children().size(), 2u);
    ui::test::ClearFaults();
}

} // namespace
