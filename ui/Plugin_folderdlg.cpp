// The folder choice behind XFileSpec::ChooseFolder, over the UI layer's
// folder chooser.
#include "ui/Plugin_folderdlg.h"

#include "platform/os/Codepage.h"
#include "platform/os/DriveMap.h"
#include "platform/ui/Services.h"
#include "ui/MessageDialog.h"

#include <filesystem>
#include <system_error>

// Answers false when the chooser is cancelled, when the user declines to create a missing folder,
// when creating it fails, or when the path has no Windows form; only the last step writes
// `chosen`.
bool ChooseFolderDialog(const std::string& startFolder, std::string& chosen) {
    std::string start;
    // A start folder with no native form falls back to the root.
    if (!os::NativePath(startFolder, start)) start = "/";
    std::string native;
    if (!ui::ChooseFolder(start, native)) return false;
    std::error_code ec;
    if (!std::filesystem::is_directory(native, ec)) {
        const std::string shown = std::string(native);
        std::string text;
        os::Utf8ToCp1252(shown, text);
        // Type 5 makes No both the default and the cancel button, so Enter or Escape leaves the
        // folder uncreated.
        if (ShowMessageDialog("The folder \"" + text + "\" does not exist.\r\rCreate it?", 5) !=
            kMsgYes)
            return false;
        std::filesystem::create_directories(native, ec);
        if (ec) {
            ShowMessageDialog("Could not create the folder \"" + text + "\": " + ec.message(), 0);
            return false;
        }
    }
    std::string error;
    if (!os::WindowsPathFromNative(native, chosen, &error)) {
        ShowMessageDialog("The folder cannot be used: " + error, 0);
        return false;
    }
    return true;
}
