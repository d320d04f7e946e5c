#pragma once
// The configuration dialog as CorvestaFM7 shows it: its host gives the shared
// pages this file's preferences (plugin/Plugin_cfgdlg.h) and adds the
// Advanced page with the choice of old-style functions.
//
// Thread: the host's thread.
#include "ui/Plugin_newcfgdlg.h"

// The host of every dialog this file shows.
clsCfgDlgHost& CfgDlgHost();

// Opens the configuration dialog (on the About page when asked), then saves
// the preferences whichever button closed it. Shared by the preferences
// message and Version's ABOUT and CONFIGURE modes.
void ShowConfiguration(bool aboutPage);
