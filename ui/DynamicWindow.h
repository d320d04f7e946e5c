#pragma once
// The dialog window: built at run time from a dialog description. It lays its
// own copy of the description out, creates one control per node (its tag is
// the node's id, the only link back), reports the user's actions to an event
// object, runs modally, and afterwards writes the controls' values back into
// its copy, where the dialog reads them by id. While it shows, the dialog reads
// and changes controls by id with the value operations.
//
// A control that cannot be created is logged and left out; the window goes
// on. Programmatic value changes (SetValue, SetEditText ...) fire no event.
//
// Thread: the host's thread only; events arrive inside ShowWindowModal.
#include "core/StringList.h"
#include "platform/ui/Backend.h"
#include "platform/ui/Controls.h"
#include "ui/DWLayout.h"

#include <cstdint>
#include <memory>
#include <string>

namespace evloop {
class Timer;
}

// The events a dialog receives; every slot does nothing by default.
class clsDWEvents {
public:
    virtual ~clsDWEvents() = default;
    virtual void OnWindowShown() {}
    // `close` comes in as the button's closing flag; set on return, the
    // modal loop ends.
    virtual void OnButtonClick(int32_t id, bool& close) {
        (void)id;
        (void)close;
    }
    virtual void OnCheckBoxClick(int32_t id) { (void)id; }
    virtual void OnRadioClick(int32_t id) { (void)id; }
    virtual void OnComboChange(int32_t id) { (void)id; }
};

class clsDynamicWindow {
public:
    // Makes the (invisible) window over `parent` (null: the desktop). Throws
    // ui::CreateError when no window can be made, e.g. without a display.
    explicit clsDynamicWindow(ui::Form* parent);
    virtual ~clsDynamicWindow();
    clsDynamicWindow(const clsDynamicWindow&) = delete;
    clsDynamicWindow& operator=(const clsDynamicWindow&) = delete;

    // 1: ShowWindowModal runs the modal loop; anything else: it does nothing.
    // Ignored while showing.
    void SetModalType(int32_t type);
    void SetEvents(clsDWEvents* events) { m_pEvents = events; }
    // Copies and lays out the description, then creates the controls.
    bool BuildWindow(const clsDWLayout& layout);
    // Runs the modal loop, then reads the values back into the copy.
    void ShowWindowModal();

    // Creates the control of `node` in `parent` and, for containers, its
    // subtree. Offsets are x then y: what turns the node's form coordinates
    // into coordinates within `parent`.
    void CreateControls(clsDWLayoutObject& node, ui::Control& parent, int32_t offsetX,
                        int32_t offsetY);
    void ReadBackValues(clsDWLayoutObject& node);
    static ui::Control* FindControlByTag(ui::Control& container, int32_t tag);

    // Value operations by node id (the root is never found).
    void EnableControl(int32_t id);
    void DisableControl(int32_t id);
    int32_t GetValue(int32_t id);
    void SetValue(int32_t id, int32_t value);
    void SetFocusTo(int32_t id);
    void SetLabelText(int32_t id, const std::string& text);
    std::string GetEditText(int32_t id);
    // Whether the edit's text, as the person typed it, lost characters outside
    // Windows-1252 (each is "?" in GetEditText, like a typed "?"); false once
    // SetEditText has set it, and for an id that is no edit.
    bool EditTextLost(int32_t id);
    void SetEditText(int32_t id, const std::string& text);
    void ListAdd(int32_t id, const std::string& line);
    int32_t ListGetItems(int32_t id, StringList* list);
    int32_t ListGetIndex(int32_t id);
    std::string ListGetSelected(int32_t id);
    void ListSetSelected(int32_t id, const std::string& line);
    void ListDeleteSelected(int32_t id);
    void ListClear(int32_t id);

    ui::Form& Form() { return *m_pForm; }

    // The layout outline: each paint of the window stops the outline timer
    // and, when the layout asks for the outline, starts it again, so the
    // outline is drawn 500 ms after the last paint. Drawing it frames every
    // box, flexible spacer and tab control in its colour and writes its id.
    void DrawDebugOutline();
    // Whether an outline is due (the timer runs).
    bool OutlinePending() const;

    clsDWEvents* m_pEvents = nullptr;
    int32_t m_nModalType = 0;
    bool m_bShowing = false;
    clsDWLayout m_Layout;

protected:
    std::unique_ptr<ui::Form> m_pForm;
    // None when the thread has no event loop to tick it.
    std::unique_ptr<evloop::Timer> m_pOutlineTimer;
    // Exists only during one drawing pass of the outline.
    std::unique_ptr<ui::Canvas> m_pOutlineCanvas;

private:
    clsDWLayoutObject* Node(int32_t id);
    ui::Control* ControlOf(int32_t id, ui::ControlKind kind);
    void ButtonClick(ui::Control& sender);
    void CheckBoxClick(ui::Control& sender);
    void RadioGroupClick(ui::Control& sender);
    void ComboBoxChange(ui::Control& sender);
    void DrawOutlineNode(const clsDWLayoutObject& node);
};

// The window whose dialog keys (Enter, Escape) press no button.
class clsDynamicWindow_EatKeysVariant : public clsDynamicWindow {
public:
    explicit clsDynamicWindow_EatKeysVariant(ui::Form* parent);
    void SetEatKeys(bool eat) { m_bEatKeys = eat; }
    bool m_bEatKeys = false;
};
