#pragma once
// The configuration dialog: a tabbed window with the pages Basics (port,
// maximum connections, automatic start), Realms (the realm list with Add,
// Edit, Remove and Clear All), Advanced (old-style functions) and About.
//
// Opening it reloads the realm file into the server and copies the server's
// realms into a working list, which the Realms page and the realm dialog
// edit. OK writes the settings into the preferences (in memory; the caller
// saves them, whatever closed the dialog) and, when the working list was
// changed, replaces the server's realms and rewrites the realm file. Cancel,
// Escape and the close box discard the working list.
//
// Each opening creates a new object on the host of the plug-in file that shows
// it, calls ShowConfigDialog once and deletes it.
//
// Both plug-in files show this dialog. What differs between them (whose
// preferences and server it edits, the Advanced page with its check-box
// handler and its apply step) each file gives it as its clsCfgDlgHost; the
// rest is shared.
//
// Thread: the host's thread; the server keeps serving while the dialog is open.
#include "server/Corvesta_realms.h"
#include "ui/DynamicWindow.h"
#include "ui/Plugin_realmdlg.h"

#include <cstdint>
#include <string>

enum : int32_t {
    kCfgRoot = 100,
    kCfgTabs = 101,
    kCfgPageBasics = 102,
    kCfgPageAdvanced = 103,
    kCfgPageAbout = 104,
    kCfgPageRealms = 105,
    kCfgOK = 200,
    kCfgCancel = 201,
    kCfgRealmAdd = 203,
    kCfgRealmEdit = 204,
    kCfgRealmRemove = 205,
    kCfgRealmClearAll = 206,
    kCfgOldFunctions = 301,    // CorvestaFM7's Advanced page
    kCfgDisableCharConv = 304, // CorvestaFM5's Advanced page
    kCfgConvertToLabel = 305,
    kCfgConvertTo = 306,
    kCfgPort = 307,
    kCfgLink = 310,
    kCfgMaxConn = 311,
    kCfgRealmList = 312,
    kCfgAutoStart = 328,
};

class clsUploadServer;

// The server settings of the Basics page.
struct stcCfgBasics {
    int32_t Port = 8080;
    int32_t MaxConn = 25;
    bool AutoStartServer = false;
};

// What a plug-in file gives the dialog. It outlives every dialog shown on it.
class clsCfgDlgHost {
public:
    virtual ~clsCfgDlgHost() = default;

    // The Basics values of the file's preferences; false, with the
    // preferences' defaults in `basics`, while no preferences exist.
    virtual bool GetBasics(stcCfgBasics& basics) = 0;
    // Stores what OK confirmed into the file's preferences (in memory);
    // nothing while none exist.
    virtual void SetBasics(const stcCfgBasics& basics) = 0;
    // The upload server whose realms the dialog edits, or null while none
    // exists (the Realms page then stays empty).
    virtual clsUploadServer* Server() = 0;

    // The Advanced page on the tab control, its anonymous nodes numbered from
    // `nextId` on.
    virtual void AddAdvancedPage(clsDWLayoutObject& tabs, int32_t& nextId) = 0;
    // Reacts to a box of the Advanced page clicked in the shown `window`.
    virtual void OnAdvancedCheckBox(clsDynamicWindow& window, int32_t id) = 0;
    // Stores the Advanced page's values of the closed window into the
    // preferences (after OK, before the realms).
    virtual void ApplyAdvancedPage(clsDWLayout& layout) = 0;
};

// The About page's link.
inline constexpr const char* kCfgLinkTarget = "http://www.example.com/corvesta/";

class clsNewCfgDlg : public clsDWEvents, public clsRealmListEditor {
public:
    explicit clsNewCfgDlg(clsCfgDlgHost& host);
    ~clsNewCfgDlg() override;
    clsNewCfgDlg(const clsNewCfgDlg&) = delete;
    clsNewCfgDlg& operator=(const clsNewCfgDlg&) = delete;

    // Shows the dialog modally, on its About page when asked, and applies what
    // OK confirmed.
    void ShowConfigDialog(bool showAbout);

    void OnButtonClick(int32_t id, bool& close) override;
    // The boxes are the Advanced page's: the host reacts.
    void OnCheckBoxClick(int32_t id) override;

    RealmVector& WorkingRealms() override { return m_vecRealmCopy; }
    void MarkRealmsChanged() override { m_bRealmsChanged = true; }

    clsCfgDlgHost& m_host;
    bool m_bShowAbout = false;
    bool m_bOKPressed = false;
    clsDynamicWindow* m_pWindow = nullptr; // owned while the dialog shows
    bool m_bRealmsChanged = false;
    RealmVector m_vecRealmCopy;
    // The realm file could not be loaded: the Realms page is disabled.
    bool m_bRealmsDisabled = false;

    // Builds the description (reloading the realm file) and the window;
    // leaves m_pWindow null on failure.
    void CreateConfigDialog();
    // The description alone; fills the working list as it goes.
    clsDWLayout ConfigDialogLayout();
    void ApplySettings();
};
