/*
 * Builds the "Add IP..." dialog and its event helper, and shows the dialog for the realm dialog.
 * ShowIPDialog points the helper at the window before building it, so the helper's handlers can
 * read and change controls by id while the modal loop runs. The kind radio group decides which
 * address edits are enabled. On OK the helper checks the trimmed addresses and then either
 * composes the entry and closes, or shows a message and keeps the dialog open. The entry is read
 * from the helper after the window is destroyed.
 */
#include "ui/Plugin_ipdlg.h"

#include "core/Plugin_common.h"
#include "core/Plugin_debug.h"
#include "platform/ui/Services.h"
#include "server/Corvesta_realms.h"

#include <memory>

clsDWLayout IPDialogLayout() {
    // Boxes and labels take ids from 700 up; the controls the helper reads use the fixed kIPDlg
    // ids.
    int32_t nextId = 700;
    clsDWLayoutObject root;
    root.InitVBox(nextId++, "", 0, false);

    clsDWLayoutObject& kind = root.AddRadioGroup(kIPDlgKind, "IP Address Kind", 0, 0);
    kind.AddItem("All");
    kind.AddItem("Single IP");
    kind.AddItem("IP Range");
    // The dialog starts on "All", so both edits start disabled, which matches what OnRadioClick
    // sets for value 1.
    kind.SetValue(1);

    clsDWLayoutObject& startRow = root.AddHBox(nextId++, "", 0, false);
    startRow.AddLabel(nextId++, "Start IP", 75, 0, 0, 0);
    startRow.AddEdit(kIPDlgStart, "", 75, 0, false, false, false, true).SetEnabled(false);

    clsDWLayoutObject& endRow = root.AddHBox(nextId++, "", 0, false);
    endRow.AddLabel(nextId++, "End IP", 75, 0, 0, 0);
    endRow.AddEdit(kIPDlgEnd, "", 75, 0, false, false, false, true).SetEnabled(false);

    clsDWLayoutObject& buttons = root.AddHBox(nextId++, "", 0, false);
    buttons.AddSpacer(nextId++);
    buttons.AddButton(kIPDlgCancel, "Cancel", 0, 0, false, true, false);
    buttons.AddButton(kIPDlgOK, "OK", 0, 0, true, false, false);

    clsDWLayout layout;
    layout.SetRoot(root);
    layout.SetCaption("Add IP...");
    return layout;
}

void clsIPDlgHelper::OnRadioClick(int32_t id) {
    if (id != kIPDlgKind || !m_pWindow) return;
    switch (m_pWindow->GetValue(kIPDlgKind)) {
    case 1:
        m_pWindow->DisableControl(kIPDlgStart);
        m_pWindow->DisableControl(kIPDlgEnd);
        break;
    case 2:
        m_pWindow->EnableControl(kIPDlgStart);
        m_pWindow->DisableControl(kIPDlgEnd);
        break;
    case 3:
        m_pWindow->EnableControl(kIPDlgStart);
        m_pWindow->EnableControl(kIPDlgEnd);
        break;
    default:
        break;
    }
}

void clsIPDlgHelper::OnButtonClick(int32_t id, bool& close) {
    if (id == kIPDlgCancel) {
        m_strResult.clear();
        close = true;
        return;
    }
    if (id != kIPDlgOK) return;
    // This is cleared first, so an OK that fails validation leaves the dialog open whatever the
    // button's closing flag was.
    close = false;
    if (!m_pWindow) return;

    switch (m_pWindow->GetValue(kIPDlgKind)) {
    case 1:
        m_strResult = "all";
        close = true;
        break;
    case 2: {
        // The text is trimmed before the emptiness test, so "  " gets the fill-in message rather
        // than the invalid one; a parse result of 0 counts as invalid.
        const std::string text = Trim(m_pWindow->GetEditText(kIPDlgStart));
        if (text.empty()) {
            ui::ShowPlainMessage("Please fill in the Single IP Address in the Start IP Field.");
            return;
        }
        const uint32_t address = ParseIPAddress(text);
        if (address == 0) {
            ui::ShowPlainMessage(
                "The Single IP Address appears to be invalid, please double-check it.");
            return;
        }
        m_strResult = FormatIPAddress(address);
        close = true;
        break;
    }
    case 3: {
        const std::string startText = Trim(m_pWindow->GetEditText(kIPDlgStart));
        if (startText.empty()) {
            ui::ShowPlainMessage(
                "Please fill in the Range Starting IP Address in the Start IP Field.");
            return;
        }
        const uint32_t first = ParseIPAddress(startText);
        if (first == 0) {
            ui::ShowPlainMessage(
                "The Range Starting IP Address appears to be invalid, please double-check it.");
            return;
        }
        // m_strResult holds the start address alone until the end address is checked. Each later
        // failure clears it, so a close box after a failed OK answers an empty text.
        m_strResult = FormatIPAddress(first);
        const std::string endText = Trim(m_pWindow->GetEditText(kIPDlgEnd));
        if (endText.empty()) {
            m_strResult.clear();
            ui::ShowPlainMessage("Please fill in the Range Ending IP Address in the End IP Field.");
            return;
        }
        const uint32_t last = ParseIPAddress(endText);
        if (last == 0) {
            m_strResult.clear();
            ui::ShowPlainMessage(
                "The Range Ending IP Address appears to be invalid, please double-check it.");
            return;
        }
        // A reversed range matches no address, so a deny rule made of it would
        // silently do nothing.
        if (last < first) {
            m_strResult.clear();
            ui::ShowPlainMessage("The Range Ending IP Address is below the Starting IP Address, "
                                 "please double-check it.");
            return;
        }
        // Equal first and last addresses pass the check above and give a range of one address,
        // written "first-first".
        m_strResult = FormatIPAddress(first) + "-" + FormatIPAddress(last);
        close = true;
        break;
    }
    default:
        break;
    }
}

std::string ShowIPDialog(clsRealmDlgHelper* caller) {
    (void)caller;
    const clsDWLayout layout = IPDialogLayout();
    clsIPDlgHelper helper;
    std::unique_ptr<clsDynamicWindow> window;
    try {
        window = std::make_unique<clsDynamicWindow>(ui::ActiveWindow());
    } catch (const std::exception&) {
        ui::ShowPlainMessage("Could not create IP Dialog!");
        DebugLog("Could not create IP Dialog!");
        return std::string();
    }
    // This is set before BuildWindow and the modal loop, so every event finds the window to read
    // from.
    helper.m_pWindow = window.get();
    window->SetModalType(1);
    window->SetEvents(&helper);
    if (!window->BuildWindow(layout)) {
        ui::ShowPlainMessage("Could not build IP Dialog!");
        DebugLog("Could not build IP Dialog!");
        return std::string();
    }
    window->ShowWindowModal();
    // The window is destroyed before the result is read. The helper was declared before the
    // window, so it outlives it, and its window pointer is not used again.
    window.reset();
    return helper.m_strResult;
}
