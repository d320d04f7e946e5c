#pragma once
// The configuration dialog as CorvestaFM5's preferences message and Version's
// ABOUT and CONFIGURE modes open it: a new dialog each time, shown modally (on
// its About page when asked), its confirmed settings applied, then deleted.
// The callers save the preferences afterwards, whichever button closed it.
//
// Thread: the host's thread.
class clsNewCfgDlg;

// The dialog while one of those callers shows it, else null. One is left over
// only when a showing ended in a failure; the next showing and shutdown
// delete it.
extern clsNewCfgDlg* CfgDlg;

// Deletes a left-over dialog, then shows a new one. When none can be made,
// the plain message "Error Showing Configuration Dialog: No Memory.".
void ShowConfigDialogFM5(bool aboutFirst);
