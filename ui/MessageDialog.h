#pragma once
// The plug-in's message box: a text and a row of buttons, built with the
// dialog framework so it looks like the plug-in's other dialogs.
//
// Thread: the host's thread; returns when the dialog closes.
#include "ui/DynamicWindow.h"

#include <cstdint>
#include <string>

enum : uint8_t { kMsgNone = 0, kMsgOK = 1, kMsgCancel = 2, kMsgYes = 3, kMsgNo = 4 };

// Closes the dialog on every button and remembers which one.
class clsMsgDlgHelper : public clsDWEvents {
public:
    void OnButtonClick(int32_t id, bool& close) override {
        m_nClickedId = id;
        close = true;
    }
    int32_t m_nClickedId = 0;
};

// Types: 0 OK; 1 Cancel; 2 Cancel OK; 3 OK Cancel; 4 No Yes; 5 Yes No;
// 6 and 7 Yes No ... Cancel; any other (also negative): no buttons.
// Answers the id of the button pressed, 0 when the window was closed by its
// close box or could not be made.
uint8_t ShowMessageDialog(const std::string& text, int8_t type);

// The description the message dialog shows, for its callers' tests.
clsDWLayout MessageDialogLayout(const std::string& text, int8_t type);
