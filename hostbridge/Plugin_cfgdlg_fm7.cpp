// What CorvestaFM7 gives the configuration dialog: its preferences and
// server, and the Advanced page with the choice of old-style functions.
#include "hostbridge/Plugin_globals.h"
#include "hostbridge/Plugin_prefs.h"
#include "ui/MessageDialog.h"
#include "ui/Plugin_newcfgdlg.h"

bool CfgDlgGetBasics(stcCfgBasics& basics) {
    const clsPluginPrefs defaults;
    const clsPluginPrefs& prefs = PluginPrefs ? *PluginPrefs : defaults;
    basics.Port = prefs.Port;
    basics.MaxConn = prefs.MaxConn;
    basics.AutoStartServer = prefs.AutoStartServer;
    return PluginPrefs != nullptr;
}

void CfgDlgSetBasics(const stcCfgBasics& basics) {
    if (!PluginPrefs) return;
    PluginPrefs->Port = basics.Port;
    PluginPrefs->MaxConn = basics.MaxConn;
    PluginPrefs->AutoStartServer = basics.AutoStartServer;
}

clsUploadServer* CfgDlgServer() {
    return UploadServer;
}

void clsNewCfgDlg::AddAdvancedPage(clsDWLayoutObject& tabs, int32_t& nextId) {
    clsDWLayoutObject& advanced = tabs.AddTab(kCfgPageAdvanced, "Advanced", true, 0, 0);
    advanced.AddLabel(nextId++, "Advanced Settings", 0, 0, 0, 0);
    advanced.AddCheckBox(kCfgOldFunctions, "Use Old Style Functions (Externa() type Functions)", 0,
                         0, PluginPrefs && PluginPrefs->UseOldFunctions);
}

void clsNewCfgDlg::OnCheckBoxClick(int32_t id) {
    if (!m_pWindow) return;
    bool found = false;
    if (m_pWindow->m_Layout.FindObject(id, found) && id == kCfgOldFunctions)
        ShowMessageDialog("You will need to uncheck and recheck Corvesta, or restart FileMaker for "
                          "this setting to "
                          "take effect.",
                          0);
}

void clsNewCfgDlg::ApplyAdvancedPage(clsDWLayout& layout) {
    bool found = false;
    if (!PluginPrefs) return;
    if (clsDWLayoutObject* node = layout.FindObject(kCfgOldFunctions, found))
        PluginPrefs->UseOldFunctions = node->m_nValue != 0;
}
