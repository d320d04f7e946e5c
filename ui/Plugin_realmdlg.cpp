/*
 * Builds a description of the realm dialog for one realm, or for a new realm with sample values,
 * and shows it modally with a clsRealmDlgHelper receiving its button clicks. ShowRealmDialog fills
 * the helper's window, editor, edited name and default flag before the window is built, so every
 * handler can rely on them. On OK the helper checks the name and then writes the fields into the
 * editor's working list: in place when editing, or appended when adding. The helper's m_strResult
 * becomes the return value, so it is empty after Cancel or a failure. The free functions convert
 * the administrator text and the IP list entries between their stored form and their shown form.
 */
#include "ui/Plugin_realmdlg.h"

#include "core/PathModel.h"
#include "core/Plugin_common.h"
#include "core/Plugin_debug.h"
#include "platform/ui/Services.h"
#include "ui/MessageDialog.h"
#include "ui/Plugin_ipdlg.h"

#include <climits>
#include <memory>

namespace {

// Widths for the labels and the edits. The label width also sizes the Browse and IP list buttons,
// so the buttons line up with the labels.
constexpr int32_t kLabelWidth = 85;
constexpr int32_t kEditWidth = 160;

// The administrator sample is kept in its stored, encoded form because the layout decodes the
// administrator text before showing it.
const char* const kSampleResultURL = "http://www.example.com/upload/thanks.html";
const char* const kSampleSysAdmin =
    "&quot;Upload Administrator&quot; &lt;webmaster@example.com&gt;";

// The first realm whose name equals `name` without regard to case.
clsUploadRealm* FindRealmByName(RealmVector& realms, const std::string& name) {
    // Each name is uppercased before comparing. An empty `name` matches only a realm with an empty
    // name, so ShowRealmDialog checks for an empty name before looking up.
    const std::string upper = AnsiUpperCase(name);
    for (clsUploadRealm& realm : realms)
        if (AnsiUpperCase(realm.m_strName) == upper) return &realm;
    return nullptr;
}

// A whole decimal number within 32 bits, as the dialogs' fields take it.
bool ToInt32(const std::string& text, int32_t& value) {
    // The number is parsed into 64 bits so that values outside 32 bits are refused rather than
    // wrapped. For example, "3000000000" is above INT32_MAX and gives false.
    int64_t wide = 0;
    if (!ParseDecimalInteger(text, wide) || wide < INT32_MIN || wide > INT32_MAX) return false;
    value = static_cast<int32_t>(wide);
    return true;
}

// A name typed with characters outside Windows-1252 holds a "?" for each, so
// the name stored would not be the one typed. A typed "?" is a character like
// any other.
bool RefuseLostCharacters(clsDynamicWindow& window, const std::string& name) {
    // Answers true after showing the message. The caller then returns, and the dialog stays open
    // so the name can be changed.
    if (!window.EditTextLost(kRealmDlgName)) return false;
    ui::ShowPlainMessage("The Realm Name \"" + name +
                         "\" holds characters that a realm name cannot store (only those of "
                         "Windows-1252). Please choose another name.");
    return true;
}

} // namespace

// Example: "a&b<c" becomes "a&amp;b&lt;c". If the ampersand were replaced last, the "&lt;" added
// earlier would turn into "&amp;lt;".
std::string EncodeSysAdmin(const std::string& text) {
    // The ampersand goes first, so the references put in later stay as they are.
    std::string out = ReplaceAll(text, "&", "&amp;");
    out = ReplaceAll(out, "\"", "&quot;");
    out = ReplaceAll(out, "'", "&apos;");
    out = ReplaceAll(out, "<", "&lt;");
    return ReplaceAll(out, ">", "&gt;");
}

// The replacements run in reverse order, with "&amp;" last. That way "&amp;lt;" decodes to the
// literal text "&lt;" and not to "<".
std::string DecodeSysAdmin(const std::string& text) {
    std::string out = ReplaceAll(text, "&quot;", "\"");
    out = ReplaceAll(out, "&apos;", "'");
    out = ReplaceAll(out, "&lt;", "<");
    out = ReplaceAll(out, "&gt;", ">");
    return ReplaceAll(out, "&amp;", "&");
}

// A range shows as its two addresses joined by a dash. A single address shows alone.
std::string FormatIPEntry(const stcIPs& ip) {
    if (IsAllEntry(ip)) return "all";
    if (ip.bRange) return FormatIPAddress(ip.uStart) + "-" + FormatIPAddress(ip.uEnd);
    return FormatIPAddress(ip.uStart);
}

bool ParseIPEntry(const std::string& entry, stcIPs& ip) {
    // The entry is trimmed and uppercased, so " All " is read as the all-addresses entry.
    const std::string text = AnsiUpperCase(Trim(entry));
    if (text == "ALL") {
        ip = AllAddresses();
        return true;
    }
    // The entry is split at the first dash. An address that parses to 0 counts as invalid, on
    // either side of the dash.
    const size_t dash = text.find('-');
    if (dash == std::string::npos) {
        const uint32_t address = ParseIPAddress(text);
        if (address == 0) return false;
        // A single address has no end address and its range flag is off.
        ip = stcIPs{address, 0, false};
        return true;
    }
    const uint32_t first = ParseIPAddress(text.substr(0, dash));
    const uint32_t last = ParseIPAddress(text.substr(dash + 1));
    if (first == 0 || last == 0) return false;
    ip = stcIPs{first, last, true};
    return true;
}

clsDWLayout RealmDialogLayout(const clsUploadRealm* realm, bool& isDefault) {
    // Nodes without a name of their own are numbered from 700 upward. This keeps them apart from
    // the named control ids, which all lie below 700.
    int32_t nextId = 700;
    clsDWLayoutObject root;
    root.InitVBox(nextId++, "", 0, false);

    auto label = [&](clsDWLayoutObject& box, const char* text) {
        box.AddLabel(nextId++, text, kLabelWidth, 0, 0, 0);
    };
    auto edit = [&](clsDWLayoutObject& box, int32_t id, const std::string& text,
                    int32_t width = kEditWidth) {
        return &box.AddEdit(id, text, width, 0, false, false, false, true);
    };
    // One column of a two-column row: a box holding a row of a label and a control.
    auto column = [&](clsDWLayoutObject& row) -> clsDWLayoutObject& {
        // Each column is a vertical box holding a horizontal row, so a label and its control sit
        // side by side. Two columns fill one row.
        clsDWLayoutObject& box = row.AddVBox(nextId++, "", 0, false);
        return box.AddHBox(nextId++, "", 0, false);
    };

    // The values shown: the realm's, or samples for a new one.
    std::string name = "Untitled", path = "C:\\Corvesta\\", resultURL = kSampleResultURL;
    std::string sysAdmin = kSampleSysAdmin, database = "mydb.fp5", script = "Corvesta", password;
    std::string maxSize = "10m", maxCount = "5";
    int32_t whenExists = 0;
    if (realm) {
        XFileSpec folder = realm->m_xfsPath;
        name = realm->m_strName;
        path = folder.GetPath(kPathWindows, true);
        resultURL = realm->m_strResultURL;
        sysAdmin = realm->m_strSysAdmin;
        database = realm->m_strDatabase;
        script = realm->m_strScript;
        password = realm->m_strPassword;
        maxSize = FormatFileSize(realm->m_iMaxFileSize);
        maxCount = std::to_string(realm->m_iMaxFileCount);
        // Item 0 of the combo box is "(Use Default)", so the stored value is shifted up by one.
        // The stored byte is read as signed, so 255 becomes -1 and shows item 0, and a stored 0
        // shows item 1.
        whenExists = static_cast<int8_t>(realm->m_cWhenFileExists) + 1;
    }
    // Without regard to case, so no spelling of the default realm's name can
    // be edited away from it.
    isDefault = AnsiUpperCase(name) == "DEFAULT";

    clsDWLayoutObject& nameRow = root.AddHBox(nextId++, "", 0, false);
    label(nameRow, "Realm Name");
    // For the default realm, no name edit is created. OnOK then uses "default" and does not read
    // the name field.
    if (isDefault)
        nameRow.AddLabel(nextId++, "default", kEditWidth, 0, 0, 0);
    else
        edit(nameRow, kRealmDlgName, name);
    root.AddSeparator(nextId++, 0);

    clsDWLayoutObject& pathRow = root.AddHBox(nextId++, "", 0, false);
    label(pathRow, "Upload Path");
    // The path and the URL get wider edits than the other fields.
    edit(pathRow, kRealmDlgPath, path, 325);
    pathRow.AddSpacer(nextId++);
    pathRow.AddButton(kRealmDlgBrowse, "Browse...", kLabelWidth, 0, false, false, false);

    clsDWLayoutObject& urlRow = root.AddHBox(nextId++, "", 0, false);
    label(urlRow, "Result URL");
    edit(urlRow, kRealmDlgResultURL, resultURL, 325);

    clsDWLayoutObject& existsRow = root.AddHBox(nextId++, "", 0, false);
    clsDWLayoutObject& existsColumn = column(existsRow);
    label(existsColumn, "When File Exists");
    clsDWLayoutObject& combo =
        existsColumn.AddComboBox(kRealmDlgWhenExists, "When File Exists", kEditWidth, false, false);
    for (const char* item : {"(Use Default)", "Make File Name Unique", "Backup Existing File",
                             "Overwrite Existing File"})
        combo.AddItem(item);
    combo.SetValue(whenExists);
    clsDWLayoutObject& adminColumn = column(existsRow);
    label(adminColumn, "Sys Admin Email");
    // The administrator text is shown decoded here. OnOK and StoreAdded encode it again before
    // storing it.
    edit(adminColumn, kRealmDlgSysAdmin, DecodeSysAdmin(sysAdmin));
    root.AddSeparator(nextId++, 0);

    clsDWLayoutObject& scriptRow = root.AddHBox(nextId++, "", 0, false);
    clsDWLayoutObject& databaseColumn = column(scriptRow);
    label(databaseColumn, "Database");
    edit(databaseColumn, kRealmDlgDatabase, database);
    clsDWLayoutObject& scriptColumn = column(scriptRow);
    label(scriptColumn, "Script");
    edit(scriptColumn, kRealmDlgScript, script);
    root.AddSeparator(nextId++, 0);

    clsDWLayoutObject& passwordRow = root.AddHBox(nextId++, "", 0, false);
    label(passwordRow, "Password");
    passwordRow.AddEdit(kRealmDlgPassword, password, kEditWidth, 0, true, false, false, true);

    clsDWLayoutObject& limitsRow = root.AddHBox(nextId++, "", 0, false);
    clsDWLayoutObject& sizeColumn = column(limitsRow);
    label(sizeColumn, "Max File Size");
    edit(sizeColumn, kRealmDlgMaxSize, maxSize);
    clsDWLayoutObject& countColumn = column(limitsRow);
    label(countColumn, "Max File Count");
    edit(countColumn, kRealmDlgMaxCount, maxCount);

    // The Remove and Clear All buttons take the ids add+1 and add+2. This matches the enum, where
    // the Deny ids run from 210 to 212 and the Allow ids from 213 to 215.
    auto ipRow = [&](const char* caption, int32_t list, int32_t add, const IPVector* entries) {
        clsDWLayoutObject& row = root.AddHBox(nextId++, "", 0, false);
        label(row, caption);
        clsDWLayoutObject& box = row.AddListBox(list, 100, 100, false, false);
        // A new realm has no entries to list, so both of its lists start empty.
        if (entries)
            for (const stcIPs& ip : *entries)
                box.AddItem(FormatIPEntry(ip));
        clsDWLayoutObject& buttons = row.AddVBox(nextId++, "", 0, false);
        buttons.AddButton(add, "Add", kLabelWidth, 0, false, false, false);
        buttons.AddButton(add + 1, "Remove", kLabelWidth, 0, false, false, false);
        buttons.AddButton(add + 2, "Clear All", kLabelWidth, 0, false, false, false);
    };
    ipRow("Denied IPs", kRealmDlgDenyList, kRealmDlgDenyAdd,
          realm ? &realm->m_vecDenyIPs : nullptr);
    ipRow("Allowed IPs", kRealmDlgAllowList, kRealmDlgAllowAdd,
          realm ? &realm->m_vecAllowIPs : nullptr);

    clsDWLayoutObject& buttons = root.AddHBox(nextId++, "", 0, false);
    buttons.AddButton(kRealmDlgClear, "Clear", 0, 0, false, false, false);
    buttons.AddSpacer(nextId++);
    buttons.AddButton(kRealmDlgOK, "OK", 0, 0, true, false, false);
    buttons.AddButton(kRealmDlgCancel, "Cancel", 0, 0, false, true, false);

    clsDWLayout layout;
    layout.SetRoot(root);
    layout.SetCaption(realm ? "Edit \"" + realm->m_strName + "\" Realm..."
                            : std::string("Add Realm..."));
    return layout;
}

// --- buttons -------------------------------------------------------------------

void clsRealmDlgHelper::OnButtonClick(int32_t id, bool& close) {
    // OK and Cancel return directly and leave `close` as they set it. The other handled buttons
    // fall through and keep the dialog open. Unknown ids return without touching `close`.
    switch (id) {
    case kRealmDlgOK:
        OnOK(close);
        return;
    case kRealmDlgCancel:
        // An empty result makes ShowRealmDialog answer that nothing was stored.
        m_strResult.clear();
        close = true;
        return;
    case kRealmDlgClear:
        ClearFields();
        break;
    case kRealmDlgDenyAdd:
        AddIP(kRealmDlgDenyList);
        break;
    case kRealmDlgDenyRemove:
        RemoveIP(kRealmDlgDenyList, "Denied");
        break;
    case kRealmDlgDenyClear:
        ClearIPs(kRealmDlgDenyList, "Denied");
        break;
    case kRealmDlgAllowAdd:
        AddIP(kRealmDlgAllowList);
        break;
    case kRealmDlgAllowRemove:
        RemoveIP(kRealmDlgAllowList, "Allowed");
        break;
    case kRealmDlgAllowClear:
        ClearIPs(kRealmDlgAllowList, "Allowed");
        break;
    case kRealmDlgBrowse:
        Browse();
        break;
    default:
        return;
    }
    close = false;
}

void clsRealmDlgHelper::OnOK(bool& close) {
    // `close` is set to false first, so each early return below keeps the dialog open for
    // correction.
    close = false;
    if (!m_pWindow || !m_pConfigDlg) return;
    RealmVector& realms = m_pConfigDlg->WorkingRealms();

    if (m_bEditing) {
        const std::string name =
            m_bDefaultRealm ? std::string("default") : Trim(m_pWindow->GetEditText(kRealmDlgName));
        if (name.empty()) {
            ui::ShowPlainMessage("You must fill in the Realm Name field.");
            return;
        }
        // Only a new name is checked: the realm keeps the name it has.
        if (AnsiUpperCase(name) != AnsiUpperCase(m_strEditName)) {
            if (RefuseLostCharacters(*m_pWindow, name)) return;
            if (FindRealmByName(realms, name)) {
                ui::ShowPlainMessage("There is alread a Realm named \"" + name +
                                     "\". Please choose another name.");
                return;
            }
        }
        // The realm is looked up again by the name it had when the dialog opened, not by the new
        // name.
        clsUploadRealm* realm = FindRealmByName(realms, m_strEditName);
        // If the original realm cannot be found, the dialog closes with an empty result and the
        // list is left unchanged.
        if (!realm) {
            DebugLog("Edit Realm Dialog - OK Button - Couldn't find original Realm that had been "
                     "renamed!");
            m_strResult.clear();
            close = true;
            return;
        }
        realm->m_strName = name;
        // The name the realm file knows it by, kept across several edits.
        if (realm->m_strOldName.empty()) realm->m_strOldName = m_strEditName;
        realm->m_strResultURL = Trim(m_pWindow->GetEditText(kRealmDlgResultURL));
        realm->m_strDatabase = Trim(m_pWindow->GetEditText(kRealmDlgDatabase));
        realm->m_strScript = Trim(m_pWindow->GetEditText(kRealmDlgScript));
        const std::string admin = Trim(m_pWindow->GetEditText(kRealmDlgSysAdmin));
        // An empty administrator field is stored as empty text, not run through the encoder.
        realm->m_strSysAdmin = admin.empty() ? std::string() : EncodeSysAdmin(admin);
        realm->m_strPassword = m_pWindow->GetEditText(kRealmDlgPassword);
        realm->m_xfsPath.SetPath(Trim(m_pWindow->GetEditText(kRealmDlgPath)));
        const std::string size = Trim(m_pWindow->GetEditText(kRealmDlgMaxSize));
        // Editing overwrites every field. A cleared size stores 0 here, whereas StoreAdded would
        // leave that field unset.
        realm->m_iMaxFileSize = size.empty() ? 0 : ParseFileSize(size);
        int32_t count = 0;
        // A count that is not a whole number, or that does not fit in 32 bits, is stored as 0.
        realm->m_iMaxFileCount =
            ToInt32(Trim(m_pWindow->GetEditText(kRealmDlgMaxCount)), count) ? count : 0;
        // This reverses the shift made in the layout. Index 0 minus 1 wraps to 255, and index 1
        // stores 0.
        realm->m_cWhenFileExists =
            static_cast<uint8_t>(m_pWindow->GetValue(kRealmDlgWhenExists) - 1);
        // List entries that do not parse are dropped without a message.
        realm->m_vecDenyIPs = ParseIPList(kRealmDlgDenyList);
        realm->m_vecAllowIPs = ParseIPList(kRealmDlgAllowList);
        // Marking the list as changed is what lets the configuration dialog's OK replace the
        // server's realms.
        m_pConfigDlg->MarkRealmsChanged();
        m_strResult = name;
        close = true;
        return;
    }

    const std::string name = Trim(m_pWindow->GetEditText(kRealmDlgName));
    if (name.empty()) {
        ui::ShowPlainMessage("You must fil in the Realm Name field.");
        return;
    }
    // "default" is reserved in any mix of upper and lower case.
    if (AnsiUpperCase(name) == "DEFAULT") {
        ui::ShowPlainMessage(
            "You cannot create a realm with the name \"default\". Please choose another name.");
        return;
    }
    if (RefuseLostCharacters(*m_pWindow, name)) return;
    if (FindRealmByName(realms, name)) {
        ui::ShowPlainMessage("There is already a Realm named \"" + name +
                             "\". Please choose another name.");
        return;
    }
    // The realm is appended first and the list marked changed after it. The name stored is then
    // returned to the caller.
    StoreAdded(name);
    m_pConfigDlg->MarkRealmsChanged();
    m_strResult = name;
    close = true;
}

void clsRealmDlgHelper::StoreAdded(const std::string& name) {
    clsUploadRealm realm;
    realm.Clear();
    realm.m_strName = name;
    // Only what was filled in is taken over; the rest stays unset, so the
    // default realm supplies it.
    const std::string resultURL = Trim(m_pWindow->GetEditText(kRealmDlgResultURL));
    // Each field is taken only when it is non-empty after trimming.
    if (!resultURL.empty()) realm.m_strResultURL = resultURL;
    const std::string database = Trim(m_pWindow->GetEditText(kRealmDlgDatabase));
    if (!database.empty()) realm.m_strDatabase = database;
    const std::string script = Trim(m_pWindow->GetEditText(kRealmDlgScript));
    if (!script.empty()) realm.m_strScript = script;
    const std::string admin = Trim(m_pWindow->GetEditText(kRealmDlgSysAdmin));
    if (!admin.empty()) realm.m_strSysAdmin = EncodeSysAdmin(admin);
    const std::string password = m_pWindow->GetEditText(kRealmDlgPassword);
    if (!password.empty()) realm.m_strPassword = password;
    const std::string path = Trim(m_pWindow->GetEditText(kRealmDlgPath));
    if (!path.empty()) realm.m_xfsPath.SetPath(path);
    const std::string size = Trim(m_pWindow->GetEditText(kRealmDlgMaxSize));
    if (!size.empty()) {
        const int64_t bytes = ParseFileSize(size);
        // A size that parses to 0 or less is left unset, just like an empty size field.
        if (bytes > 0) realm.m_iMaxFileSize = bytes;
    }
    int32_t count = 0;
    // A count that is invalid or not positive is left unset.
    if (ToInt32(Trim(m_pWindow->GetEditText(kRealmDlgMaxCount)), count) && count > 0)
        realm.m_iMaxFileCount = count;
    // The same shift as when editing: index 0 stores 255.
    realm.m_cWhenFileExists = static_cast<uint8_t>(m_pWindow->GetValue(kRealmDlgWhenExists) - 1);
    realm.m_vecDenyIPs = ParseIPList(kRealmDlgDenyList);
    realm.m_vecAllowIPs = ParseIPList(kRealmDlgAllowList);
    // The realm is moved into the working list. The edit branch of OnOK looks realms up anew each
    // time, rather than keeping pointers into this vector.
    m_pConfigDlg->WorkingRealms().push_back(std::move(realm));
}

IPVector clsRealmDlgHelper::ParseIPList(int32_t list) {
    StringList entries;
    // The list box's items are copied into `entries`, and then each one is parsed in turn.
    m_pWindow->ListGetItems(list, &entries);
    IPVector out;
    for (const std::string& entry : entries) {
        stcIPs ip;
        if (ParseIPEntry(entry, ip)) out.push_back(ip);
    }
    return out;
}

void clsRealmDlgHelper::ClearFields() {
    if (!m_pWindow) return;
    // This loop relies on the ids from kRealmDlgName to kRealmDlgMaxCount being consecutive (313
    // to 321), and it empties each of those edits.
    for (int32_t id = kRealmDlgName; id <= kRealmDlgMaxCount; ++id)
        m_pWindow->SetEditText(id, "");
    m_pWindow->ListClear(kRealmDlgDenyList);
    m_pWindow->ListClear(kRealmDlgAllowList);
    // Index 0 sets the combo box back to "(Use Default)".
    m_pWindow->SetValue(kRealmDlgWhenExists, 0);
}

void clsRealmDlgHelper::AddIP(int32_t list) {
    if (!m_pWindow) return;
    const std::string entry = ShowIPDialog(this);
    // An empty answer from the IP dialog adds nothing to the list.
    if (!entry.empty()) m_pWindow->ListAdd(list, entry);
}

void clsRealmDlgHelper::RemoveIP(int32_t list, const char* which) {
    // A negative index means no entry is selected, so there is nothing to remove.
    if (!m_pWindow || m_pWindow->ListGetIndex(list) < 0) return;
    const std::string entry = m_pWindow->ListGetSelected(list);
    std::string question;
    // The question is worded three ways: one for the all-addresses entry, one for a range (which
    // contains a dash), and one for a single address.
    if (AnsiUpperCase(entry) == "ALL")
        question =
            std::string("Are you sure you want to remove the ") + which + " IP Range:\r\rAll IPs";
    else if (entry.find('-') != std::string::npos)
        question =
            std::string("Are you sure you want to remove the ") + which + " IP Range:\r\r" + entry;
    else
        question = std::string("Are you sure you want to remove the ") + which + " IP:\r\r" + entry;
    // The selected entry is deleted only when the answer is kMsgYes.
    if (ShowMessageDialog(question, 5) == kMsgYes) m_pWindow->ListDeleteSelected(list);
}

void clsRealmDlgHelper::ClearIPs(int32_t list, const char* which) {
    if (!m_pWindow) return;
    // The whole list is emptied only when the answer is kMsgYes.
    if (ShowMessageDialog(std::string("Are you sure you want to clear all the ") + which + " IPs?",
                          5) == kMsgYes)
        m_pWindow->ListClear(list);
}

void clsRealmDlgHelper::Browse() {
    if (!m_pWindow) return;
    XFileSpec folder;
    // The folder chooser starts from the typed path. The field is rewritten only when a folder was
    // chosen, in the same Windows form that the layout shows.
    folder.SetPath(m_pWindow->GetEditText(kRealmDlgPath));
    if (folder.ChooseFolder(""))
        m_pWindow->SetEditText(kRealmDlgPath, folder.GetPath(kPathWindows, true));
}

// --- showing ---------------------------------------------------------------------

std::string ShowRealmDialog(clsRealmListEditor* configDlg, const std::string& name) {
    if (!configDlg) return std::string();
    const clsUploadRealm* realm = nullptr;
    // A name that is not in the working list leaves `realm` null, so the dialog adds a new realm.
    if (!name.empty()) realm = FindRealmByName(configDlg->WorkingRealms(), name);
    bool isDefault = false;
    const clsDWLayout layout = RealmDialogLayout(realm, isDefault);

    // `window` is declared after `helper`, so it is destroyed first and never outlives its event
    // target.
    clsRealmDlgHelper helper;
    std::unique_ptr<clsDynamicWindow> window;
    try {
        window = std::make_unique<clsDynamicWindow>(ui::ActiveWindow());
    } catch (const std::exception&) {
        ui::ShowPlainMessage("Could not create Realm Dialog!");
        DebugLog("Could not create Realm Dialog!");
        return std::string();
    }
    // These fields are set before SetEvents and BuildWindow, so the handlers never see them unset.
    helper.m_pWindow = window.get();
    helper.m_pConfigDlg = configDlg;
    helper.m_bDefaultRealm = isDefault;
    if (realm) {
        // The name is taken from the realm itself, in its stored case, so the lookup in OnOK
        // matches it.
        helper.m_strEditName = realm->m_strName;
        helper.m_bEditing = true;
    }
    window->SetModalType(1);
    window->SetEvents(&helper);
    // If the build fails, an empty result is returned and the unique_ptr releases the window.
    if (!window->BuildWindow(layout)) {
        ui::ShowPlainMessage("Could not build Realm Dialog!");
        DebugLog("Could not build Realm Dialog!");
        return std::string();
    }
    // ShowWindowModal returns once a handler has closed the window. By then m_strResult holds what
    // OK stored, or is empty.
    window->ShowWindowModal();
    window.reset();
    return helper.m_strResult;
}
