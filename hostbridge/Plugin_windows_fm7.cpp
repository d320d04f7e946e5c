// CorvestaFM7's dialogs are real windows: FLTK where a display exists (the
// backend falls back to standard error by itself where none does).
#include "platform/ui/fltk/FltkBackend.h"
#include "plugin/Plugin_windows.h"

void InstallDialogs() {
    WireDialogs(&ui::TheFltkBackend());
}

void RemoveDialogs() {
    WireDialogs(nullptr);
}
