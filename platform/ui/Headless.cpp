/*
 * Runs forms without a display by replaying a queue of scripted actions. The chaining methods
 * append actions to a deque. RunModal takes them from the front one at a time, giving the host
 * loop a turn before each, and applies each to the form until the form has a modal result.
 * PlainMessage and ChooseFolder consume a matching action only when it waits at the front, so
 * their answers must be queued where those calls happen in the script. A file-level pointer
 * selects the backend in use, falling back to one static headless driver.
 */
#include "platform/ui/Headless.h"

#include "platform/loop/EventLoop.h"
#include "platform/os/MessageSink.h"
#include "platform/ui/Controls.h"
#include "platform/ui/TextMeasure.h"

namespace ui {
namespace {

void PumpHostLoop() {
    if (evloop::EventLoop* loop = evloop::EventLoop::Current()) loop->process_messages(0);
}

} // namespace

// Takes the action by value and moves it into the deque; returning the driver lets calls chain, as
// in Click(3).Enter().
HeadlessDriver& HeadlessDriver::Queue(Action action) {
    m_actions.push_back(std::move(action));
    return *this;
}

HeadlessDriver& HeadlessDriver::Click(int32_t tag) {
    return Queue({Kind::Click, tag});
}
HeadlessDriver& HeadlessDriver::Type(int32_t tag, const std::string& text) {
    return Queue({Kind::Type, tag, text});
}
HeadlessDriver& HeadlessDriver::TypeUtf8(int32_t tag, const std::string& utf8) {
    return Queue({Kind::TypeUtf8, tag, utf8});
}
HeadlessDriver& HeadlessDriver::Select(int32_t tag, int index) {
    return Queue({Kind::Select, tag, {}, index});
}
HeadlessDriver& HeadlessDriver::Enter() {
    return Queue({Kind::Enter});
}
HeadlessDriver& HeadlessDriver::Escape() {
    return Queue({Kind::Escape});
}
HeadlessDriver& HeadlessDriver::CloseBox() {
    return Queue({Kind::CloseBox});
}
HeadlessDriver& HeadlessDriver::AnswerMessage() {
    return Queue({Kind::AnswerMessage});
}
HeadlessDriver& HeadlessDriver::PickFolder(const std::string& folder) {
    // The folder path rides in the text field; the tag stays 0 because no control is targeted.
    return Queue({Kind::Folder, 0, folder});
}
HeadlessDriver& HeadlessDriver::CancelFolder() {
    return Queue({Kind::CancelFolder});
}
HeadlessDriver& HeadlessDriver::Do(std::function<void(Form&)> step) {
    Action a{Kind::Do};
    a.step = std::move(step);
    return Queue(std::move(a));
}

void HeadlessDriver::RunModal(Form& form) {
    // Counted before OnShow, so a form that closes at once still counts as shown.
    ++formsShown;
    if (form.OnShow) form.OnShow();
    // A dialog opened while an action is applied runs its own RunModal on this same queue, so it
    // takes the following actions before this loop sees another.
    while (form.ModalResult() == 0) {
        PumpHostLoop();
        // An empty queue closes the form as by its close box, and the break ends the loop even if
        // the close leaves the result at 0.
        if (m_actions.empty()) {
            form.CloseBox();
            break;
        }
        // The action leaves the queue before Apply, so a nested loop or message started by Apply
        // reads the next action, not this one.
        const Action action = std::move(m_actions.front());
        m_actions.pop_front();
        Apply(form, action);
    }
}

void HeadlessDriver::Apply(Form& form, const Action& action) {
    bool acted = false;
    Control* target = nullptr;
    switch (action.kind) {
    case Kind::Click:
        target = form.FindByTag(action.tag);
        acted = target && target->UserClick();
        break;
    case Kind::Type:
        target = form.FindByTag(action.tag);
        acted = target && target->UserType(action.text);
        break;
    case Kind::TypeUtf8:
        target = form.FindByTag(action.tag);
        acted = target && target->UserTypeUtf8(action.text);
        break;
    case Kind::Select:
        target = form.FindByTag(action.tag);
        acted = target && target->UserSelect(action.index);
        break;
    case Kind::Enter:
        // Enter and Escape reach a button only when the form has dialogKeys set; the flag picks
        // the default button (true) or the cancel button (false).
        target = form.dialogKeys ? FindDialogKeyButton(form, true) : nullptr;
        acted = target && target->UserClick();
        break;
    case Kind::Escape:
        target = form.dialogKeys ? FindDialogKeyButton(form, false) : nullptr;
        acted = target && target->UserClick();
        break;
    case Kind::CloseBox:
        form.CloseBox();
        acted = true;
        break;
    case Kind::Do:
        action.step(form);
        acted = true;
        break;
    case Kind::AnswerMessage:
    // These reach Apply only when no open message box or folder choice consumed them first, so
    // they are recorded as ignored.
    case Kind::Folder:
    case Kind::CancelFolder:
        break; // meant for a message box or folder choice that is not open
    }
    // The kind is logged by its enum position: a Click on tag 7 that finds no control reads
    // "action 0 on 7".
    if (!acted)
        ignored.push_back("action " + std::to_string(static_cast<int>(action.kind)) + " on " +
                          std::to_string(action.tag));
}

TextExtent HeadlessDriver::MeasureText(const std::string& text, int wrapWidth) {
    return MeasureWithFont(text, wrapWidth, FixedFont());
}

void HeadlessDriver::PlainMessage(const std::string& text) {
    messages.push_back(text);
    // At most one queued AnswerMessage is consumed per message. The message is recorded and shown
    // either way.
    if (!m_actions.empty() && m_actions.front().kind == Kind::AnswerMessage) m_actions.pop_front();
    os::ShowMessage(text);
}

bool HeadlessDriver::ChooseFolder(const std::string&, std::string& chosen) {
    // An empty queue or a different action at the front answers false and leaves the queue
    // untouched.
    if (m_actions.empty()) return false;
    const Action action = m_actions.front();
    if (action.kind != Kind::Folder && action.kind != Kind::CancelFolder) return false;
    m_actions.pop_front();
    // A CancelFolder is consumed and leaves chosen unchanged.
    if (action.kind == Kind::CancelFolder) return false;
    chosen = action.text;
    return true;
}

HeadlessDriver& DefaultHeadless() {
    static HeadlessDriver driver;
    return driver;
}

namespace {
Backend* g_backend = nullptr;
} // namespace

Backend::~Backend() {
    // Clearing the pointer makes CurrentBackend fall back to the default driver. Detached is not
    // called on this path.
    if (g_backend == this) g_backend = nullptr;
}

void SetBackend(Backend* backend) {
    // Setting the backend already in use does not detach and re-attach it.
    if (backend == g_backend) return;
    // The old backend detaches before the new one attaches.
    if (g_backend) g_backend->Detached();
    g_backend = backend;
    if (g_backend) g_backend->Attached();
}

Backend& CurrentBackend() {
    return g_backend ? *g_backend : DefaultHeadless();
}

} // namespace ui
