// What CorvestaFM5 gives the configuration dialog: its preferences and
// server, and the Advanced page with the character conversion of the host's
// texts in place of the old-style functions this build does not have.
#include "hostbridge5/Plugin_cfgdlg5.h"

#include "core/HostChars.h"
#include "hostbridge5/Plugin_prefs5.h"
#include "plugin/Plugin_cfgdlg.h"

namespace {

// The items of the conversion list; an item's index is its conversion type,
// but for the last, which stands for the Shift-JIS type.
const char* const kConversionItems[] = {
    "English, Western Europe Languages (MacRoman)",
    "Czech, Hungarian, Polish, Slovak (MacCE)",
    "Macedonian, Russian, Ukrainian (MacCryllic/MacUkranian)",
    "Greek (MacGreek)",
    "Turkish (MacTurkish)",
    "Romanian (MacRomanian)",
    "Croatian (MacCroatian)",
    "Faeroese, Icelandic, Slovenian (MacIcelandic)",
    "Japanese (S-JIS)",
};

class clsFm5CfgDlgHost final : public clsPluginCfgDlgHost {
public:
    void AddAdvancedPage(clsDWLayoutObject& tabs, int32_t& nextId) override;
    void OnAdvancedCheckBox(clsDynamicWindow& window, int32_t id) override;
    void ApplyAdvancedPage(clsDWLayout& layout) override;
    clsPluginPrefsBase* Prefs() override { return PluginPrefs; }
};

clsFm5CfgDlgHost g_host;

} // namespace

void clsFm5CfgDlgHost::AddAdvancedPage(clsDWLayoutObject& tabs, int32_t& nextId) {
    const bool disabled = PluginPrefs && PluginPrefs->DisableCharConv;
    const int32_t type = PluginPrefs ? PluginPrefs->CharConvType : 0;

    clsDWLayoutObject& advanced = tabs.AddTab(kCfgPageAdvanced, "Advanced", true, 0, 0);
    advanced.AddLabel(nextId++, "Advanced Settings", 0, 0, 0, 0);
    advanced.AddCheckBox(kCfgDisableCharConv, "Disable Character Conversions", 0, 0, disabled);
    clsDWLayoutObject& row = advanced.AddHBox(nextId++, "", 0, false);
    clsDWLayoutObject& label = row.AddLabel(kCfgConvertToLabel, "Convert to", 100, 0, 0, 0);
    clsDWLayoutObject& list = row.AddComboBox(kCfgConvertTo, "ConverTo", 200, false, false);
    for (const char* item : kConversionItems)
        list.AddItem(item);
    // The value clamps: a negative type shows the first item, 8 and 9 the last.
    list.SetValue(type == kCharConvShiftJis ? list.GetItemCount() - 1 : type);
    if (disabled) {
        label.SetEnabled(false);
        list.SetEnabled(false);
    }
}

void clsFm5CfgDlgHost::OnAdvancedCheckBox(clsDynamicWindow& window, int32_t id) {
    bool found = false;
    clsDWLayoutObject* node = window.m_Layout.FindObject(id, found);
    if (!node || id != kCfgDisableCharConv) return;
    // The node's value already holds the click.
    for (int32_t control : {kCfgConvertToLabel, kCfgConvertTo}) {
        if (node->m_nValue == 0)
            window.EnableControl(control);
        else
            window.DisableControl(control);
    }
}

void clsFm5CfgDlgHost::ApplyAdvancedPage(clsDWLayout& layout) {
    if (!PluginPrefs) return;
    bool found = false;
    if (clsDWLayoutObject* node = layout.FindObject(kCfgDisableCharConv, found))
        PluginPrefs->DisableCharConv = node->m_nValue != 0;
    if (clsDWLayoutObject* node = layout.FindObject(kCfgConvertTo, found))
        PluginPrefs->CharConvType =
            node->GetItemCount() == node->m_nValue + 1 ? kCharConvShiftJis : node->m_nValue;
}

clsCfgDlgHost& CfgDlgHost() {
    return g_host;
}

void ShowConfiguration(bool aboutPage) {
    OpenConfigDialog(g_host, aboutPage);
}
