#pragma once
// The configuration dialog as CorvestaFM5's preferences message and Version's
// ABOUT and CONFIGURE modes open it: shown modally (on its About page when
// asked), its confirmed settings applied. The callers save the preferences
// afterwards, whichever button closed it.
//
// Thread: the host's thread.
void ShowConfigDialogFM5(bool aboutFirst);
