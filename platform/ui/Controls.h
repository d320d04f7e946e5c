#pragma once
// The control model the dialogs build: a form owning a tree of controls, each
// with the properties, items, tag, enabled and visible state a dialog needs.
//
// The model is the truth. A backend (Backend.h) shows a form as real windows
// or drives it headless; it mirrors the model into its widgets through
// `Control::Changed` and feeds the user's actions back through the `User*`
// operations, which update the model first and then fire the control's event.
// Programmatic setters never fire an event.
//
// Ownership: a parent owns its children (created with `Create`); the form owns
// the whole tree. Coordinates of a control are relative to its parent's client
// origin: the form's client area, a group box's top left corner, a tab sheet's
// top left corner.
//
// Thread: the host's thread only.
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace ui {

enum class ControlKind {
    Form,
    Button,
    Label,
    LinkLabel,
    Edit,
    Memo,
    CheckBox,
    RadioGroup,
    ComboBox,
    ListBox,
    ProgressBar,
    Bevel,
    Image,
    PageControl,
    TabSheet,
    GroupBox,
};

const char* KindName(ControlKind kind);

// A control or window that cannot be made: an injected fault, or a backend
// that has no display.
class CreateError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An RGB bitmap (3 bytes a pixel, rows top down).
struct Bitmap {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;
};

class Form;
class Control;

// What a backend attaches to a control to mirror it; told of every change.
class Peer {
public:
    virtual ~Peer() = default;
    virtual void Sync(Control& control) = 0;
};

class Control {
public:
    using Handler = std::function<void(Control&)>;

    // Creates a control owned by `parent` (appended to its children) and
    // answers it. Throws CreateError when creation of this kind is made to fail
    // (tests), or std::invalid_argument for a null parent.
    static Control& Create(ControlKind kind, Control& parent);

    virtual ~Control();
    Control(const Control&) = delete;
    Control& operator=(const Control&) = delete;

    ControlKind Kind() const { return m_kind; }
    Control* Parent() const { return m_parent; }
    const std::vector<std::unique_ptr<Control>>& Children() const { return m_children; }

    // The first descendant (index order, depth first) whose tag equals `tag`.
    Control* FindByTag(int32_t tag);
    // Position of the control's top left corner in the form's client area.
    void FormPosition(int& x, int& y) const;

    // --- properties (setters notify the peer; none fires an event) ---
    int Left() const { return m_left; }
    int Top() const { return m_top; }
    int Width() const { return m_width; }
    int Height() const { return m_height; }
    void SetBounds(int left, int top, int width, int height);

    int32_t Tag() const { return m_tag; }
    void SetTag(int32_t tag) { m_tag = tag; }

    bool Enabled() const { return m_enabled; }
    void SetEnabled(bool enabled);
    bool Visible() const { return m_visible; }
    void SetVisible(bool visible);
    // Enabled and visible, and so is every parent up to the form.
    bool Usable() const;

    // Caption of buttons, labels, boxes, sheets and forms; text of edits,
    // memos and editable combo boxes (a memo's lines joined by CR LF).
    const std::string& Text() const { return m_text; }
    void SetText(const std::string& text);
    // Whether the text, as the person last typed it, lost characters outside
    // Windows-1252 (each is "?" in the text, like a typed "?"). Every change of
    // the text from code clears it.
    bool TextLost() const { return m_textLost; }

    // Lines of radio groups, combo boxes, list boxes and memos. A sorted
    // control keeps them sorted (case-insensitive), and its selection follows
    // the selected line.
    const std::vector<std::string>& Items() const { return m_items; }
    void SetItems(const std::vector<std::string>& items);
    void AddItem(const std::string& line);
    void DeleteItem(int index);
    void ReplaceItem(int index, const std::string& line);
    void ClearItems();

    // -1: none. Out-of-range values select nothing.
    int ItemIndex() const { return m_itemIndex; }
    void SetItemIndex(int index);
    // Multiple selection (list boxes): one flag per item.
    bool Selected(int index) const;
    void SetSelected(int index, bool selected);

    bool Checked() const { return m_checked; }
    void SetChecked(bool checked);

    int Position() const { return m_position; }
    void SetPosition(int position);

    // Page controls: the page shown, an index into the tab sheets; -1 none.
    int ActivePageIndex() const { return m_itemIndex; }
    void SetActivePageIndex(int index);
    std::vector<Control*> Pages() const;

    // Options; their meaning per kind is the usual one.
    bool isDefault = false;    // button pressed by Enter
    bool isCancel = false;     // button pressed by Escape
    bool readOnly = false;     // edit, memo
    bool password = false;     // edit shows "*"
    bool autoSelect = false;   // edit selects all on entry
    bool multiSelect = false;  // list box
    bool editable = false;     // combo box with free text
    bool wordWrap = false;     // label, memo
    bool stretch = false;      // image
    bool transparent = false;  // image
    bool verticalLine = false; // bevel: a line at the left instead of the top
    void SetSorted(bool sorted);
    bool Sorted() const { return m_sorted; }

    const Bitmap* Picture() const { return m_picture.get(); }
    void SetPicture(const Bitmap& bitmap);

    Handler OnClick;  // buttons, link labels, check boxes, radio groups
    Handler OnChange; // combo boxes, edits

    // --- the user's actions, shared by both backends ---
    // Each does nothing on a control that is not usable and answers whether
    // it acted. Click: a button or link label fires OnClick; a check box
    // toggles and fires OnClick; a radio group ignores a click without an
    // index. Select: a radio group, combo box or list box selects the item
    // (list box: that item alone) and fires its event; a page control shows
    // the page. Type: an edit, memo or editable combo box takes the text;
    // UserTypeUtf8 takes it as the person typed it, in UTF-8, and keeps its
    // Windows-1252 reading (see TextLost).
    bool UserClick();
    bool UserSelect(int index);
    bool UserType(const std::string& text);
    bool UserTypeUtf8(const std::string& utf8);

    // Called after each property change; the backend's peer mirrors it.
    void Changed();
    Peer* peer() const { return m_peer.get(); }
    void SetPeer(std::unique_ptr<Peer> peer) { m_peer = std::move(peer); }
    void DropPeers(); // this control's and its descendants'

protected:
    Control(ControlKind kind, Control* parent);

private:
    void SortItems();
    bool TakeTyped(const std::string& text, bool lost);
    void StoreText(const std::string& text, bool lost);

    ControlKind m_kind;
    Control* m_parent;
    std::vector<std::unique_ptr<Control>> m_children;
    int m_left = 0, m_top = 0, m_width = 0, m_height = 0;
    int32_t m_tag = 0;
    bool m_enabled = true;
    bool m_visible = true;
    std::string m_text;
    bool m_textLost = false;
    std::vector<std::string> m_items;
    std::vector<bool> m_selected;
    int m_itemIndex = -1;
    bool m_checked = false;
    int m_position = 0;
    bool m_sorted = false;
    std::unique_ptr<Bitmap> m_picture;
    std::unique_ptr<Peer> m_peer;
};

// A modal dialog window. Its Text is the caption.
class Form : public Control {
public:
    // Asks the backend whether a window can be made; throws CreateError when
    // not (no display, or an injected fault).
    Form();
    ~Form() override;

    int ClientWidth() const { return Width(); }
    int ClientHeight() const { return Height(); }
    void SetClientSize(int width, int height) { SetBounds(Left(), Top(), width, height); }

    // Runs the modal loop until ModalResult becomes non-zero or the close box
    // is used; answers the result (2 for the close box). The host thread's
    // event loop is pumped meanwhile. Not re-entered for the same form.
    int ShowModal();
    bool Showing() const { return m_showing; }
    int ModalResult() const { return m_modalResult; }
    void SetModalResult(int result);
    // The close box: ends the loop with result 2 and fires no control event.
    void CloseBox();

    // The control that has the focus when the loop starts (else the default
    // button, else the first usable control).
    void FocusControl(Control* control) {
        m_focus = control;
        if (peer()) peer()->Sync(*this);
    }
    Control* Focus() const { return m_focus; }

    std::function<void()> OnShow;
    std::function<void()> OnPaint;

    // Whether Enter and Escape press the default and cancel buttons.
    bool dialogKeys = true;

    // The innermost form in a modal loop, or null.
    static Form* Active();

private:
    bool m_showing = false;
    int m_modalResult = 0;
    Control* m_focus = nullptr;
};

constexpr int kModalOk = 1;
constexpr int kModalCancel = 2;

// The usable default button (Enter presses it) or cancel button (Escape) among
// the controls below `root`, depth first; null when there is none.
Control* FindDialogKeyButton(Control& root, bool wantDefault);

// Where a tab sheet sits inside its page control: below the tabs, with a small
// border. Both backends draw pages there.
constexpr int kSheetLeft = 4;
constexpr int kSheetTop = 24;
constexpr int kSheetRightBottom = 4;

namespace test {
// Makes the next `count` creations of `kind` fail after `skip` successful ones.
void FailCreate(ControlKind kind, int skip = 0, int count = 1);
void ClearFaults();
} // namespace test

} // namespace ui
