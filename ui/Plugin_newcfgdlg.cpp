/*
 * Builds, shows and applies the plug-in's configuration dialog: Basics, Realms, a page the host
 * adds, and About tabs above an OK and Cancel row. ShowConfigDialog makes a fresh window for each
 * showing and runs it modally. Only when OK ended the loop does it apply the values read back into
 * the window's layout copy; then it deletes the window. While the dialog shows, realm edits go to
 * m_vecRealmCopy and the list box, and they reach the server only when ApplySettings finds
 * m_bRealmsChanged set.
 */
#include "ui/Plugin_newcfgdlg.h"

#include "core/Plugin_common.h"
#include "core/Plugin_debug.h"
#include "platform/ui/Services.h"
#include "server/Corvesta_server.h"
#include "ui/MessageDialog.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace {

const char* const kLogoName = "ID_LOGO";

// The About page's logo, drawn once: a rounded square with an arrow pointing
// up out of a tray.
void RegisterLogo() {
    ui::Bitmap probe;
    // Returns at once when a bitmap of this name already loads, so a second call draws nothing.
    if (ui::LoadBitmap(kLogoName, probe)) return;
    constexpr int kSize = 64;
    ui::Bitmap logo;
    logo.width = kSize;
    logo.height = kSize;
    logo.rgb.assign(static_cast<size_t>(kSize) * kSize * 3, 0);
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            uint8_t* p = &logo.rgb[(static_cast<size_t>(y) * kSize + x) * 3];
            // Corners outside a radius of 12 take the dialog's grey.
            const int cx = std::clamp(x, 12, kSize - 13), cy = std::clamp(y, 12, kSize - 13);
            // Example: for x=3, y=3 the nearest inner point is (12,12), and 81+81=162 exceeds 144
            // (12 squared), so the pixel is outside; x=20, y=5 gives 0+49 and is inside.
            const bool inside = (x - cx) * (x - cx) + (y - cy) * (y - cy) <= 144;
            // The head widens by one pixel per row on each side: it is 1 pixel wide at y=12 and 35
            // pixels wide (x 15 to 49) at y=29; the shaft below it is 11 pixels wide.
            const bool arrowHead = y >= 12 && y < 30 && std::abs(x - 32) <= (y - 12);
            const bool arrowShaft = y >= 30 && y < 42 && std::abs(x - 32) <= 5;
            const bool tray = (y >= 46 && y < 51 && x >= 14 && x < 50) ||
                              (y >= 38 && y < 51 && ((x >= 14 && x < 19) || (x >= 45 && x < 50)));
            if (!inside) {
                p[0] = p[1] = p[2] = 0xF0;
            } else if (arrowHead || arrowShaft || tray) {
                p[0] = p[1] = p[2] = 0xFF;
            } else {
                p[0] = 0x2A;
                p[1] = 0x5D;
                // This channel grows with y, from 154 at the top row to 217 at y=63, so it stays
                // within a byte.
                p[2] = static_cast<uint8_t>(0x9A + y);
            }
        }
    ui::RegisterBitmap(kLogoName, logo);
}

// A preference number typed in the dialog: the trimmed text as a whole decimal
// number of at least `low` and at most `high`; anything else keeps the old
// value, which the log tells.
void ApplyNumber(clsDWLayout& layout, int32_t id, const char* name, int32_t low, int32_t high,
                 int32_t& field) {
    bool found = false;
    clsDWLayoutObject* node = layout.FindObject(id, found);
    if (!node) return;
    const std::string text = Trim(node->m_strText);
    int64_t value = 0;
    // Example: " 8080 " for Port trims to 8080, which lies within 1..65535 and is stored; "70000"
    // is logged as not a number from 1 to 65535, and the old port stays.
    if (ParseDecimalInteger(text, value) && value >= low && value <= high) {
        field = static_cast<int32_t>(value);
        return;
    }
    DebugLog(std::string("ApplySettings: ") + name + " \"" + text + "\" is not a number from " +
             std::to_string(low) +
             (high == INT32_MAX ? std::string(" up") : " to " + std::to_string(high)) +
             "; it stays " + std::to_string(field) + ".");
}

} // namespace

clsNewCfgDlg::clsNewCfgDlg(clsCfgDlgHost& host) : m_host(host) {}

clsNewCfgDlg::~clsNewCfgDlg() {
    delete m_pWindow;
    m_pWindow = nullptr;
}

void clsNewCfgDlg::ShowConfigDialog(bool showAbout) {
    clsDebugObject dbg("ShowConfigDialog");
    m_bShowAbout = showAbout;
    // A window made earlier is reused, though normally none is left because each showing deletes
    // its window. The second test covers a failed creation, which has already told the user.
    if (!m_pWindow) CreateConfigDialog();
    if (!m_pWindow) return;
    // This is reset before the loop, so Cancel or the close box leaves it false and nothing is
    // applied.
    m_bOKPressed = false;
    m_pWindow->ShowWindowModal();
    // ApplySettings must run before the delete below, because it reads the values from the
    // window's layout copy.
    if (m_bOKPressed) ApplySettings();
    delete m_pWindow;
    m_pWindow = nullptr;
}

clsDWLayout clsNewCfgDlg::ConfigDialogLayout() {
    stcCfgBasics prefs;
    m_host.GetBasics(prefs);
    clsUploadServer* const server = m_host.Server();
    // Unnamed nodes take ids from 700 up, and nextId is handed on to the host's page.
    int32_t nextId = 700;

    clsDWLayoutObject root;
    root.InitVBox(kCfgRoot, "", 0, false);
    clsDWLayoutObject& tabs = root.AddTabControl(kCfgTabs, 0, 0);

    clsDWLayoutObject& basics = tabs.AddTab(kCfgPageBasics, "Basics", true, 0, 0);
    basics.AddLabel(nextId++, "Default Settings", 0, 0, 0, 0);
    clsDWLayoutObject& portRow = basics.AddHBox(nextId++, "", 0, false);
    portRow.AddLabel(nextId++, "Port", 150, 0, 0, 0);
    portRow.AddEdit(kCfgPort, std::to_string(prefs.Port), 75, 0, false, false, false, true);
    clsDWLayoutObject& connRow = basics.AddHBox(nextId++, "", 0, false);
    connRow.AddLabel(nextId++, "Max Connections", 150, 0, 0, 0);
    connRow.AddEdit(kCfgMaxConn, std::to_string(prefs.MaxConn), 75, 0, false, false, false, true);
    clsDWLayoutObject& startRow = basics.AddHBox(nextId++, "", 0, false);
    startRow.AddCheckBox(kCfgAutoStart, "Automatically Start Server", 0, 0, prefs.AutoStartServer);

    clsDWLayoutObject& realms = tabs.AddTab(kCfgPageRealms, "Realms", true, 0, 0);
    realms.AddLabel(nextId++, "Defined Realms", 0, 0, 0, 0);
    clsDWLayoutObject& realmButtons = realms.AddHBox(nextId++, "", 0, false);
    realmButtons.AddButton(kCfgRealmAdd, "Add", 0, 0, false, false, false);
    realmButtons.AddButton(kCfgRealmEdit, "Edit", 0, 0, false, false, false);
    realmButtons.AddButton(kCfgRealmRemove, "Remove", 0, 0, false, false, false);
    realmButtons.AddButton(kCfgRealmClearAll, "Clear All", 0, 0, false, false, false);
    // Items are added in the order of the loaded realms, so at first item i names
    // m_vecRealmCopy[i].
    clsDWLayoutObject& list = realms.AddListBox(kCfgRealmList, 300, 150, false, false);
    if (server) {
        // On a malformed file the server keeps the realms it had; the page
        // then stays disabled, so OK cannot write a list nobody saw.
        const std::string error = server->LoadRealmFile();
        if (error.empty()) {
            RealmVector loaded;
            server->GetRealms(loaded);
            for (clsUploadRealm& realm : loaded) {
                list.AddItem(realm.m_strName);
                m_vecRealmCopy.push_back(std::move(realm));
            }
        } else {
            m_bRealmsDisabled = true;
            ShowMessageDialog(
                "There was an error loading the Corvesta_Realms.xml file:\r\r" + error +
                    "\r\rEditing the Realms from the Configuration Dialog has been disabled.",
                0);
        }
    }

    m_host.AddAdvancedPage(tabs, nextId);

    clsDWLayoutObject& about = tabs.AddTab(kCfgPageAbout, "About", true, 0, 0);
    clsDWLayoutObject& logoRow = about.AddHBox(nextId++, "", 0, false);
    logoRow.AddSpacer(nextId++);
    RegisterLogo();
    clsDWLayoutObject& logo = logoRow.AddPicture(nextId++, 0, 0, 0, 0);
    logo.SetFlags(kDWPictureResource | kDWPictureTransparent);
    logo.SetText(kLogoName);
    logoRow.AddSpacer(nextId++);
    about.AddLabel(nextId++, "A FileMaker Pro Plug-in", 0, 0, 0, 0);
    about.AddLabel(nextId++, "Version 1.0.0", 0, 0, 0, 0);
    about.AddFixedSpace(nextId++, 1, 50, 0, 0);
    about.AddSpacer(nextId++);
    clsDWLayoutObject& linkRow = about.AddHBox(nextId++, "", 0, false);
    linkRow.AddLabel(nextId++, "Visit us at:", 0, 0, 0, 0);
    linkRow.AddLabel(kCfgLink, kCfgLinkTarget, 0, 0, 0, 0).SetFlags(kDWLabelLink);
    about.AddLabel(nextId++, "Made by the Corvesta project.", 0, 0, 0, 0);

    // With showAbout set, the tab control opens on value 4 instead of its default.
    if (m_bShowAbout) tabs.SetValue(4);

    clsDWLayoutObject& bottom = root.AddHBox(nextId++, "", 0, false);
    bottom.AddSpacer(nextId++);
    // OK is the default button and Cancel the cancel button. Both end the modal loop through their
    // last flag, and OnButtonClick notes only OK.
    bottom.AddButton(kCfgOK, "OK", 0, 0, true, false, true);
    bottom.AddButton(kCfgCancel, "Cancel", 0, 0, false, true, true);

    clsDWLayout layout;
    layout.SetRoot(root);
    layout.SetCaption("Corvesta - A FileMaker Pro Plug-in");
    return layout;
}

void clsNewCfgDlg::CreateConfigDialog() {
    clsDebugObject dbg("CreateConfigDialog");
    // These are reset before ConfigDialogLayout, which refills the copy and may set the disabled
    // flag.
    m_vecRealmCopy.clear();
    m_bRealmsDisabled = false;
    const clsDWLayout layout = ConfigDialogLayout();
    try {
        m_pWindow = new clsDynamicWindow(ui::ActiveWindow());
    } catch (const std::exception&) {
        m_pWindow = nullptr;
        ui::ShowPlainMessage("Could not create configuration dialog!");
        dbg.Log("Could not create configuration dialog!");
        return;
    }
    m_pWindow->SetModalType(1);
    m_pWindow->SetEvents(this);
    if (!m_pWindow->BuildWindow(layout)) {
        ui::ShowPlainMessage("Could not build configuration dialog!");
        dbg.Log("Could not build configuration dialog!");
        delete m_pWindow;
        m_pWindow = nullptr;
        return;
    }
    // Disabling has to wait for BuildWindow, because the controls exist only after it; the layout
    // step has already told the user why.
    if (m_bRealmsDisabled)
        for (int32_t id :
             {kCfgRealmAdd, kCfgRealmEdit, kCfgRealmRemove, kCfgRealmClearAll, kCfgRealmList})
            m_pWindow->DisableControl(id);
}

// --- events ----------------------------------------------------------------------

namespace {

RealmVector::iterator FindRealm(RealmVector& realms, const std::string& name) {
    const std::string upper = AnsiUpperCase(name);
    // Names match regardless of case, because both sides go through AnsiUpperCase; the first match
    // wins.
    return std::find_if(realms.begin(), realms.end(), [&](const clsUploadRealm& r) {
        return AnsiUpperCase(r.m_strName) == upper;
    });
}

} // namespace

void clsNewCfgDlg::OnButtonClick(int32_t id, bool& close) {
    (void)close; // OK and Cancel close by their own option
    if (!m_pWindow) return;
    switch (id) {
    case kCfgOK:
        m_bOKPressed = true;
        break;
    case kCfgRealmAdd: {
        const std::string name = ShowRealmDialog(this, "");
        // Only the list box changes here; m_vecRealmCopy and m_bRealmsChanged stay as they are.
        if (!name.empty()) m_pWindow->ListAdd(kCfgRealmList, name);
        break;
    }
    case kCfgRealmEdit: {
        if (m_pWindow->ListGetIndex(kCfgRealmList) < 0) break;
        const std::string oldName = m_pWindow->ListGetSelected(kCfgRealmList);
        const std::string name = ShowRealmDialog(this, oldName);
        if (!name.empty() && name != oldName) m_pWindow->ListSetSelected(kCfgRealmList, name);
        break;
    }
    case kCfgRealmRemove: {
        if (m_pWindow->ListGetIndex(kCfgRealmList) < 0) break;
        const std::string name = m_pWindow->ListGetSelected(kCfgRealmList);
        // The default realm is matched regardless of case and is never removed. Answering Yes to
        // type 6, where Yes is the default, only empties its values.
        if (AnsiUpperCase(name) == "DEFAULT") {
            if (ShowMessageDialog("You cannot remove the default realm. You can clear out all of "
                                  "the values in the "
                                  "default realm, though\r\rWould you like to clear all the values "
                                  "in the default "
                                  "realm?",
                                  6) != kMsgYes)
                break;
            const auto realm = FindRealm(m_vecRealmCopy, name);
            if (realm != m_vecRealmCopy.end()) {
                realm->Clear();
                // The name is set again after Clear, in lower case, whatever case the stored name
                // had.
                realm->m_strName = "default";
                m_bRealmsChanged = true;
            }
            break;
        }
        // Type 5 makes No the default and the cancel button, so Enter or Escape keeps the realm.
        if (ShowMessageDialog("Are you sure you want to remove the realm named " + name + "?", 5) !=
            kMsgYes)
            break;
        // The list item is removed even when the copy holds no realm of that name; only a realm
        // that is found marks the realms changed.
        m_pWindow->ListDeleteSelected(kCfgRealmList);
        const auto realm = FindRealm(m_vecRealmCopy, name);
        if (realm != m_vecRealmCopy.end()) {
            m_vecRealmCopy.erase(realm);
            m_bRealmsChanged = true;
        }
        break;
    }
    case kCfgRealmClearAll: {
        if (ShowMessageDialog("Are you sure you want to remove all Realms?", 5) != kMsgYes) break;
        // Everything is removed, then a fresh empty "default" realm is put into both the list and
        // the copy, so a default realm remains.
        m_pWindow->ListClear(kCfgRealmList);
        m_vecRealmCopy.clear();
        m_bRealmsChanged = true;
        m_pWindow->ListAdd(kCfgRealmList, "default");
        clsUploadRealm fresh;
        fresh.Clear();
        fresh.m_strName = "default";
        m_vecRealmCopy.push_back(std::move(fresh));
        break;
    }
    default:
        break;
    }
}

void clsNewCfgDlg::OnCheckBoxClick(int32_t id) {
    // Every checkbox click goes to the host, which handles the ones on its own page.
    if (m_pWindow) m_host.OnAdvancedCheckBox(*m_pWindow, id);
}

void clsNewCfgDlg::ApplySettings() {
    if (!m_pWindow) return;
    clsDWLayout& layout = m_pWindow->m_Layout;
    bool found = false;
    stcCfgBasics basics;
    // The basics and the host's page are applied only when the host can supply the current basics;
    // any field the user did not change keeps its old value.
    if (m_host.GetBasics(basics)) {
        ApplyNumber(layout, kCfgPort, "Port", 1, 65535, basics.Port);
        ApplyNumber(layout, kCfgMaxConn, "Max Connections", 1, INT32_MAX, basics.MaxConn);
        if (clsDWLayoutObject* node = layout.FindObject(kCfgAutoStart, found))
            basics.AutoStartServer = node->m_nValue != 0;
        m_host.SetBasics(basics);
        m_host.ApplyAdvancedPage(layout);
    }

    clsUploadServer* const server = m_host.Server();
    // Realms reach the server and the file only when m_bRealmsChanged is set, as Remove and Clear
    // All do.
    if (server && m_bRealmsChanged) {
        server->SetRealms(m_vecRealmCopy);
        const std::string error = server->SaveRealmFile();
        if (!error.empty()) {
            // The edits live on in the server until the next load, which reads
            // the old file: the user must know they were not saved.
            DebugLog("Error Saving Realm File: " + error);
            ShowMessageDialog("Error Saving Realm File: " + error, 0);
        }
    }
}
