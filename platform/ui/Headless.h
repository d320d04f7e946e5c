#pragma once
// The headless backend: forms are never drawn; their modal loops take the
// user's actions from a script. Every action goes to the innermost form in a
// modal loop, so an action that opens a nested dialog hands the following
// actions to it. When the script runs out, the form closes as by its close box,
// so no loop waits for ever. Text is measured with the fixed table
// (TextMeasure.h), so geometry is the same on every machine.
//
// With no script (the default backend) every dialog closes at once and plain
// messages go to the message sink of platform/os (standard error).
//
// Thread: the host's thread only.
#include "platform/ui/Backend.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace ui {

class Form;

class HeadlessDriver : public Backend {
public:
    // Actions, queued in order; each answers the driver for chaining.
    HeadlessDriver& Click(int32_t tag);                         // button, link, check box
    HeadlessDriver& Type(int32_t tag, const std::string& text); // edit, memo, editable combo
    // As a person types, in UTF-8: a character outside Windows-1252 is lost.
    HeadlessDriver& TypeUtf8(int32_t tag, const std::string& utf8);
    HeadlessDriver& Select(int32_t tag, int index); // radio, combo, list, page control
    HeadlessDriver& Enter();                        // the default button
    HeadlessDriver& Escape();                       // the cancel button
    HeadlessDriver& CloseBox();
    HeadlessDriver& AnswerMessage();                       // dismisses a plain message box
    HeadlessDriver& PickFolder(const std::string& folder); // confirms a folder choice
    HeadlessDriver& CancelFolder();
    HeadlessDriver& Do(std::function<void(Form&)> step); // anything else, on the form

    bool Done() const { return m_actions.empty(); }

    // What happened, for tests.
    std::vector<std::string> messages; // plain messages shown
    std::vector<std::string> ignored;  // actions that found no usable target
    int formsShown = 0;

    void FormCreated(Form&) override {}
    void RunModal(Form& form) override;
    void FormDestroyed(Form&) override {}
    TextExtent MeasureText(const std::string& text, int wrapWidth) override;
    void PlainMessage(const std::string& text) override;
    bool ChooseFolder(const std::string& start, std::string& chosen) override;
    // Headless forms are never drawn: no canvas.
    std::unique_ptr<Canvas> OpenCanvas(Form&) override { return nullptr; }

private:
    enum class Kind {
        Click,
        Type,
        TypeUtf8,
        Select,
        Enter,
        Escape,
        CloseBox,
        AnswerMessage,
        Folder,
        CancelFolder,
        Do
    };
    struct Action {
        Kind kind;
        int32_t tag = 0;
        std::string text;
        int index = 0;
        std::function<void(Form&)> step;
    };
    HeadlessDriver& Queue(Action action);
    void Apply(Form& form, const Action& action);

    std::deque<Action> m_actions;
};

// The headless backend that is in use when no other is set.
HeadlessDriver& DefaultHeadless();

} // namespace ui
