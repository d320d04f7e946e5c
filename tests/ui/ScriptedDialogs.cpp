// The test plug-in's dialogs: a headless driver that plays the script named
// by CORVESTA_TEST_DIALOG_SCRIPT, one action a line:
//   click ID | type ID TEXT | select ID INDEX | enter | escape | closebox
//   pick NATIVE-FOLDER | cancelfolder
// TEXT is typed as a person types it, in UTF-8.
// At shutdown it writes to standard error whether the script was played to
// its end, how many actions found no usable target and how many dialogs showed.
#include "core/PathModel.h"
#include "platform/ui/Headless.h"
#include "plugin/Plugin_windows.h"

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

namespace {

ui::HeadlessDriver* g_driver = nullptr;

void Load(ui::HeadlessDriver& driver, const char* path) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string verb, rest;
        int id = 0;
        words >> verb;
        if (verb == "click" && words >> id)
            driver.Click(id);
        else if (verb == "select" && words >> id >> rest)
            driver.Select(id, std::stoi(rest));
        else if (verb == "type" && words >> id) {
            std::getline(words, rest);
            driver.TypeUtf8(id, rest.empty() ? rest : rest.substr(1));
        } else if (verb == "enter")
            driver.Enter();
        else if (verb == "escape")
            driver.Escape();
        else if (verb == "closebox")
            driver.CloseBox();
        else if (verb == "pick") {
            std::getline(words, rest);
            driver.PickFolder(rest.empty() ? rest : rest.substr(1));
        } else if (verb == "cancelfolder")
            driver.CancelFolder();
        else if (!verb.empty())
            std::cerr << "dialog script: unknown line: " << line << "\n";
    }
}

} // namespace

void InstallDialogs() {
    g_driver = new ui::HeadlessDriver;
    if (const char* script = std::getenv("CORVESTA_TEST_DIALOG_SCRIPT")) Load(*g_driver, script);
    WireDialogs(g_driver);
}

void RemoveDialogs() {
    WireDialogs(nullptr);
    if (!g_driver) return;
    std::cerr << "dialog script: " << (g_driver->Done() ? "done" : "not done") << ", "
              << g_driver->ignored.size() << " ignored, " << g_driver->formsShown << " dialogs\n";
    delete g_driver;
    g_driver = nullptr;
}
