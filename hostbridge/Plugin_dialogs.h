#pragma once
// What the host bridge calls in the configuration dialogs. Until the dialogs
// land they are headless: a dialog answers its default button at once.
//
// Thread: the host's thread.
#include <cstdint>
#include <string>

class clsNewCfgDlg {
public:
    clsNewCfgDlg();
    ~clsNewCfgDlg();
};

// Shows the configuration dialog modally (on its About page when asked) and
// applies what was confirmed to the preferences and the server.
void ShowConfigDialog(clsNewCfgDlg* dialog, bool aboutPage);
// Shows a message; answers the id of the button pressed. Kind 0: one OK (id 1).
int32_t ShowMessageDialog(const std::string& text, int32_t kind);
