/*
 * Turns a message and a button-set type into a dialog description and shows it modally, with
 * clsMsgDlgHelper recording which button closed it. MessageDialogLayout builds a vertical box that
 * holds the text label and one row of spacers and buttons. ShowMessageDialog builds that
 * description, makes a window over the active one, runs it and returns the recorded id. When no
 * window can be made, the text is still shown as a plain message.
 */
#include "ui/MessageDialog.h"

#include "core/Plugin_debug.h"
#include "platform/ui/Services.h"

#include <memory>

clsDWLayout MessageDialogLayout(const std::string& text, int8_t type) {
    // Structural nodes take ids from 100 up, which keeps them clear of the button ids 1 to 4 that
    // the caller gets back.
    int32_t nextId = 100;
    clsDWLayoutObject root;
    root.InitVBox(nextId++, "", 0, false);
    root.AddLabel(nextId++, text, 0, 0, 0, 0);
    clsDWLayoutObject& row = root.AddHBox(nextId++, "", 0, false);
    auto spacer = [&] { row.AddSpacer(nextId++); };
    auto button = [&](int32_t id, bool isDefault, bool isCancel) {
        // Captions are indexed by button id, so kMsgYes (3) gets "Yes" and kMsgNo (4) gets "No".
        static const char* const captions[] = {"", "OK", "Cancel", "Yes", "No"};
        row.AddButton(id, captions[id], 0, 0, isDefault, isCancel, false);
    };
    switch (type) {
    case 0:
        spacer();
        button(kMsgOK, true, false);
        spacer();
        break;
    case 1:
        spacer();
        button(kMsgCancel, true, true);
        spacer();
        break;
    case 2:
        spacer();
        button(kMsgCancel, false, true);
        button(kMsgOK, true, false);
        break;
    case 3:
        spacer();
        button(kMsgOK, false, false);
        button(kMsgCancel, true, true);
        break;
    case 4:
        spacer();
        button(kMsgNo, false, true);
        button(kMsgYes, true, false);
        break;
    case 5:
        spacer();
        button(kMsgYes, false, false);
        button(kMsgNo, true, true);
        break;
    case 6:
        button(kMsgYes, true, false);
        button(kMsgNo, false, false);
        spacer();
        button(kMsgCancel, false, true);
        break;
    case 7:
        button(kMsgYes, false, false);
        button(kMsgNo, true, false);
        spacer();
        button(kMsgCancel, false, true);
        break;
    default:
        break;
    }
    clsDWLayout layout;
    layout.SetRoot(root);
    return layout;
}

uint8_t ShowMessageDialog(const std::string& text, int8_t type) {
    const clsDWLayout layout = MessageDialogLayout(text, type);
    clsMsgDlgHelper helper;
    std::unique_ptr<clsDynamicWindow> window;
    try {
        window = std::make_unique<clsDynamicWindow>(ui::ActiveWindow());
    } catch (const std::exception&) {
        ui::ShowPlainMessage("Could not create Message Dialog!");
        DebugLog("Could not create Message Dialog!");
        // The message itself must not be lost where no window can show it.
        ui::ShowPlainMessage(text);
        return kMsgNone;
    }
    window->SetModalType(1);
    window->SetEvents(&helper);
    window->BuildWindow(layout);
    window->ShowWindowModal();
    window.reset();
    // The helper's id stays 0 (kMsgNone) when the close box ends the loop, because no button event
    // sets it then.
    return static_cast<uint8_t>(helper.m_nClickedId & 0xFF);
}
