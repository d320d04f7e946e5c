// The plug-in's windows: FLTK where a display exists (the backend falls back
// to standard error by itself where none does), and the folder choice behind
// XFileSpec::ChooseFolder.
#include "plugin/Plugin_windows.h"

#include "core/PathModel.h"
#include "platform/ui/Services.h"
#include "platform/ui/fltk/FltkBackend.h"

void InstallDialogs() {
    ui::SetBackend(&ui::TheFltkBackend());
    SetFolderDialog(ChooseFolderDialog);
}

void RemoveDialogs() {
    SetFolderDialog(nullptr);
    ui::SetBackend(nullptr);
}
