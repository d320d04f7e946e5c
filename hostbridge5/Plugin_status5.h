#pragma once
// CorvestaFM5's status window. Nothing shows it in this build; the plug-in
// functions object hides it when it goes, so a window shown by some later
// use never outlives the server it reports on.
//
// Thread: the host's thread.
#include <string>

class clsStatusWindow {
public:
    // Hides the window when it is shown; otherwise nothing.
    void Hide();

private:
    bool m_bShown = false;
    std::string m_strStatus = "Idle.";
};

// The one instance, alive as long as the module.
extern clsStatusWindow StatusWindow;
