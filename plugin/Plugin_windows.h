#pragma once
// Where a plug-in file's dialogs show, and the folder choice behind
// XFileSpec::ChooseFolder.
//
// Each build of a plug-in file links one unit that defines InstallDialogs and
// RemoveDialogs: the plug-in files show real windows, each naming its window
// backend in its own folder; test builds play a script on a headless driver.
// Both wire the dialogs through WireDialogs.
//
// Thread: the host's thread.
namespace ui {
class Backend;
}

// Makes the plug-in's dialogs show and gives the path model its folder
// choice (init); undone at shutdown.
void InstallDialogs();
void RemoveDialogs();

// The dialogs show on `backend` and the path model's folder choice asks
// through it; null undoes both.
void WireDialogs(ui::Backend* backend);
