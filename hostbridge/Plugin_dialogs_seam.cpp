// The headless dialogs: the configuration dialog closes as if cancelled (its
// default button), changing nothing; a message is shown through the message
// sink and answered with OK.
#include "hostbridge/Plugin_dialogs.h"

#include "core/Plugin_debug.h"
#include "platform/os/MessageSink.h"

clsNewCfgDlg::clsNewCfgDlg() = default;
clsNewCfgDlg::~clsNewCfgDlg() = default;

void ShowConfigDialog(clsNewCfgDlg*, bool aboutPage) {
    clsDebugObject dbg("ShowConfigDialog");
    dbg.Log(aboutPage ? "About page" : "First page");
}

int32_t ShowMessageDialog(const std::string& text, int32_t) {
    os::ShowMessage(text);
    return 1;
}
