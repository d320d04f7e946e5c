#pragma once
// The configuration dialog as CorvestaFM5 shows it: its host gives the shared
// pages this file's preferences (plugin/Plugin_cfgdlg.h) and adds the
// Advanced page with the character conversion of the host's texts, in place
// of the old-style functions this build does not have.
//
// Thread: the host's thread.
#include "ui/Plugin_newcfgdlg.h"

// The host of every dialog this file shows.
clsCfgDlgHost& CfgDlgHost();

// Opens the configuration dialog (on the About page when asked), then saves
// the preferences whichever button closed it. Shared by the preferences
// message and Version's ABOUT and CONFIGURE modes.
void ShowConfiguration(bool aboutPage);
