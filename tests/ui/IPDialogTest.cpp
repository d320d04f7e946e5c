// The IP dialog under the headless driver: what each kind of entry answers,
// and the messages that keep the dialog open.
#include "ui/Plugin_ipdlg.h"

#include "UiTestSupport.h"
#include "platform/ui/Controls.h"

namespace {

class IPDialogTest : public HeadlessUiTest {};

TEST_F(IPDialogTest, EntriesAndTheirAnswersOrMessages) {
    struct Case {
        int kind; // 0: OK right after opening
        std::string start, end;
        std::string answer;  // after OK; empty: the dialog stayed open
        std::string message; // the plain message shown, if any
    };
    const std::vector<Case> cases = {
        {0, "", "", "all", ""},
        {1, "10.0.0.1", "10.0.0.9", "all", ""}, // All keeps the typed texts but ignores them
        {2, "  192.168.001.7 ", "", "192.168.1.7", ""},
        {2, "", "", "", "Please fill in the Single IP Address in the Start IP Field."},
        {2, "router", "", "",
         "The Single IP Address appears to be invalid, please double-check it."},
        {2, "0.1.2.3", "", "",
         "The Single IP Address appears to be invalid, please double-check it."},
        {2, "1.2.3", "", "",
         "The Single IP Address appears to be invalid, please double-check it."},
        {3, "10.0.0.1", " 10.0.0.255", "10.0.0.1-10.0.0.255", ""},
        {3, "10.0.0.5", "10.0.0.5", "10.0.0.5-10.0.0.5", ""},
        {3, "", "10.0.0.9", "",
         "Please fill in the Range Starting IP Address in the Start IP Field."},
        {3, "ten", "10.0.0.9", "",
         "The Range Starting IP Address appears to be invalid, please double-check it."},
        {3, "10.0.0.1", "", "", "Please fill in the Range Ending IP Address in the End IP Field."},
        {3, "10.0.0.1", "any", "",
         "The Range Ending IP Address appears to be invalid, please double-check it."},
        {3, "10.0.0.9", "10.0.0.1", "",
         "The Range Ending IP Address is below the Starting IP Address, please double-check it."},
    };
    for (const Case& c : cases) {
        ui::HeadlessDriver d;
        ui::SetBackend(&d);
        if (c.kind) {
            // Fields can be typed into only once the kind enables them.
            d.Select(kIPDlgKind, 2).Type(kIPDlgStart, c.start).Type(kIPDlgEnd, c.end);
            d.Select(kIPDlgKind, c.kind - 1);
        }
        d.Click(kIPDlgOK);
        bool stayedOpen = false;
        d.Do([&](ui::Form&) { stayedOpen = true; });
        EXPECT_EQ(ShowIPDialog(nullptr), c.answer) << c.kind << " " << c.start << " " << c.end;
        EXPECT_EQ(stayedOpen, c.answer.empty()) << c.start << " " << c.end;
        EXPECT_EQ(d.messages, c.message.empty() ? std::vector<std::string>{}
                                                : std::vector<std::string>{c.message})
            << c.start << " " << c.end;
        EXPECT_TRUE(d.ignored.empty()) << c.start;
    }
}

TEST_F(IPDialogTest, TheKindEnablesTheFieldsAndCancelAnswersNothing) {
    std::vector<std::pair<bool, bool>> states;
    auto record = [&](ui::Form& form) {
        states.emplace_back(form.FindByTag(kIPDlgStart)->Enabled(),
                            form.FindByTag(kIPDlgEnd)->Enabled());
    };
    driver.Do(record)
        .Select(kIPDlgKind, 1)
        .Do(record)
        .Select(kIPDlgKind, 2)
        .Do(record)
        .Select(kIPDlgKind, 0)
        .Do(record);
    // A range whose end is missing, then Cancel: nothing is answered.
    driver.Select(kIPDlgKind, 2).Type(kIPDlgStart, "10.0.0.1").Click(kIPDlgOK).Click(kIPDlgCancel);
    EXPECT_EQ(ShowIPDialog(nullptr), "");
    EXPECT_EQ(states, (std::vector<std::pair<bool, bool>>{
                          {false, false}, {true, false}, {true, true}, {false, false}}));
    EXPECT_EQ(driver.messages,
              std::vector<std::string>{
                  "Please fill in the Range Ending IP Address in the End IP Field."});

    // The close box answers nothing either.
    driver.CloseBox();
    EXPECT_EQ(ShowIPDialog(nullptr), "");
}

TEST_F(IPDialogTest, AWindowThatCannotBeMadeAnswersNothing) {
    ui::test::FailCreate(ui::ControlKind::Form);
    EXPECT_EQ(ShowIPDialog(nullptr), "");
    ui::test::ClearFaults();
    EXPECT_EQ(driver.messages, std::vector<std::string>{"Could not create IP Dialog!"});
}

} // namespace
