#pragma once
// The realm dialog: adds one realm to, or edits one realm of, the working
// realm list of the configuration dialog. It reaches that list only through
// clsRealmListEditor, and changes it only on a successful OK (one realm
// overwritten in place, or one appended); nothing reaches the server or the
// realm file until the configuration dialog itself is confirmed.
//
// Thread: the host's thread, inside the configuration dialog's modal loop.
#include "server/Corvesta_realms.h"
#include "ui/DynamicWindow.h"

#include <cstdint>
#include <string>

// What the realm dialog may do to its caller: edit the working realm list
// and mark it changed.
class clsRealmListEditor {
public:
    virtual ~clsRealmListEditor() = default;
    virtual RealmVector& WorkingRealms() = 0;
    virtual void MarkRealmsChanged() = 0;
};

enum : int32_t {
    kRealmDlgOK = 207,
    kRealmDlgCancel = 208,
    kRealmDlgClear = 209,
    kRealmDlgDenyAdd = 210,
    kRealmDlgDenyRemove = 211,
    kRealmDlgDenyClear = 212,
    kRealmDlgAllowAdd = 213,
    kRealmDlgAllowRemove = 214,
    kRealmDlgAllowClear = 215,
    kRealmDlgBrowse = 218,
    kRealmDlgName = 313,
    kRealmDlgPath = 314,
    kRealmDlgResultURL = 315,
    kRealmDlgDatabase = 316,
    kRealmDlgScript = 317,
    kRealmDlgSysAdmin = 318,
    kRealmDlgPassword = 319,
    kRealmDlgMaxSize = 320,
    kRealmDlgMaxCount = 321,
    kRealmDlgWhenExists = 322,
    kRealmDlgDenyList = 323,
    kRealmDlgAllowList = 324,
};

class clsRealmDlgHelper : public clsDWEvents {
public:
    void OnButtonClick(int32_t id, bool& close) override;

    clsDynamicWindow* m_pWindow = nullptr;      // not owned
    clsRealmListEditor* m_pConfigDlg = nullptr; // not owned
    std::string m_strResult;                    // the name stored by OK
    std::string m_strEditName;                  // the edited realm's name; empty when adding
    bool m_bEditing = false;
    bool m_bDefaultRealm = false; // the name shows as a label and stays "default"

private:
    void OnOK(bool& close);
    void StoreAdded(const std::string& name);
    void ClearFields();
    void AddIP(int32_t list);
    void RemoveIP(int32_t list, const char* which);
    void ClearIPs(int32_t list, const char* which);
    void Browse();
    // The list box's entries as rules; invalid entries are dropped.
    IPVector ParseIPList(int32_t list);
};

// The administrator text as the realm stores it (character references) and
// as the dialog shows it.
std::string EncodeSysAdmin(const std::string& text);
std::string DecodeSysAdmin(const std::string& text);
// One list entry as the dialog shows it, and back: "all", "a.b.c.d" or
// "a.b.c.d-e.f.g.h"; false for an entry that is neither.
std::string FormatIPEntry(const stcIPs& ip);
bool ParseIPEntry(const std::string& entry, stcIPs& ip);

// The description of the dialog for `realm` (null: a new realm with sample
// values); `isDefault` tells whether the name shows as the default realm's.
clsDWLayout RealmDialogLayout(const clsUploadRealm* realm, bool& isDefault);

// Shows the dialog for the realm named `name` in the editor's working list
// (empty, or a name not in the list: a new realm). Answers the name under
// which a realm was stored; empty when nothing was.
std::string ShowRealmDialog(clsRealmListEditor* configDlg, const std::string& name);
