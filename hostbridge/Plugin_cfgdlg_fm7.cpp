// What CorvestaFM7 gives the configuration dialog: its preferences, and the
// Advanced page with the choice of old-style functions.
#include "hostbridge/Plugin_cfgdlg_fm7.h"

#include "hostbridge/Plugin_prefs.h"
#include "plugin/Plugin_cfgdlg.h"
#include "ui/MessageDialog.h"

namespace {

// Only the Advanced page is this host's own; Prefs hands the shared pages PluginPrefs, which may
// be null.
class clsFm7CfgDlgHost final : public clsPluginCfgDlgHost {
public:
    void AddAdvancedPage(clsDWLayoutObject& tabs, int32_t& nextId) override;
    void OnAdvancedCheckBox(clsDynamicWindow& window, int32_t id) override;
    void ApplyAdvancedPage(clsDWLayout& layout) override;
    clsPluginPrefsBase* Prefs() override { return PluginPrefs; }
};

// The one host instance, returned by CfgDlgHost and passed to OpenConfigDialog, so every dialog
// shares it.
clsFm7CfgDlgHost g_host;

} // namespace

void clsFm7CfgDlgHost::AddAdvancedPage(clsDWLayoutObject& tabs, int32_t& nextId) {
    // The checkbox starts unchecked when no preferences exist yet.
    clsDWLayoutObject& advanced = tabs.AddTab(kCfgPageAdvanced, "Advanced", true, 0, 0);
    advanced.AddLabel(nextId++, "Advanced Settings", 0, 0, 0, 0);
    // "Externa()" is kept as spelled on purpose: users see the label as it is.
    advanced.AddCheckBox(kCfgOldFunctions, "Use Old Style Functions (Externa() type Functions)", 0,
                         0, PluginPrefs && PluginPrefs->UseOldFunctions);
}

void clsFm7CfgDlgHost::OnAdvancedCheckBox(clsDynamicWindow& window, int32_t id) {
    bool found = false;
    // The message is shown only for the old-functions box; the preference itself is written later,
    // by ApplyAdvancedPage.
    if (window.m_Layout.FindObject(id, found) && id == kCfgOldFunctions)
        ShowMessageDialog("You will need to uncheck and recheck Corvesta, or restart FileMaker for "
                          "this setting to "
                          "take effect.",
                          0);
}

void clsFm7CfgDlgHost::ApplyAdvancedPage(clsDWLayout& layout) {
    bool found = false;
    // With no preferences there is nowhere to store the choice, so the page is left unapplied.
    if (!PluginPrefs) return;
    if (clsDWLayoutObject* node = layout.FindObject(kCfgOldFunctions, found))
        PluginPrefs->UseOldFunctions = node->m_nValue != 0;
}

clsCfgDlgHost& CfgDlgHost() {
    return g_host;
}

void ShowConfiguration(bool aboutPage) {
    OpenConfigDialog(g_host, aboutPage);
}
