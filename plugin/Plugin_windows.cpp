/*
 * Points the dialogs and the path model's folder choice at one backend.
 */
#include "plugin/Plugin_windows.h"

#include "core/PathModel.h"
#include "platform/ui/Backend.h"
#include "ui/Plugin_folderdlg.h"

void WireDialogs(ui::Backend* backend) {
    ui::SetBackend(backend);
    SetFolderDialog(backend ? ChooseFolderDialog : nullptr);
}
