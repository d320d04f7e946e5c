/*
 * Turns a layout tree into controls on a form, runs the form modally and keeps nodes and controls
 * in step. BuildWindow copies the caller's layout, computes its geometry and calls CreateControls,
 * which makes one control per drawn node and tags it with the node's id. Event handlers and the
 * value operations later pair a node (Node, by id) with its control (FindControlByTag, by tag),
 * and check the control's kind before using it. After the modal run ends, ReadBackValues copies
 * control state into the leaf nodes. Radio groups and tab controls count from 1 in the node but
 * from 0 in the control. Combo and list boxes count from 0 in both.
 */
#include "ui/DynamicWindow.h"

#include "core/Plugin_debug.h"
#include "platform/loop/EventLoop.h"
#include "platform/ui/Services.h"

using ui::Control;
using ui::ControlKind;

namespace {

// Example: {"a","b"} gives "a\r\nb\r\n", and an empty list gives an empty string. Text compared
// with this must therefore end in CR LF to match.
std::string JoinLines(const std::vector<std::string>& lines) {
    // A string list's text: every line ends with CR LF.
    std::string text;
    for (const std::string& line : lines)
        text += line + "\r\n";
    return text;
}

// Labels, bevels and images cannot take focus, so SetFocusTo skips them.
bool IsWindowed(ControlKind kind) {
    return kind != ControlKind::Label && kind != ControlKind::Bevel && kind != ControlKind::Image;
}

} // namespace

// The form stays hidden until ShowWindowModal. The outline timer exists only when an event loop is
// running, and if creating it throws it stays null; every use checks for that.
clsDynamicWindow::clsDynamicWindow(ui::Form* parent) : m_pForm(std::make_unique<ui::Form>()) {
    (void)parent; // the window stands centred on the screen, above the host
    m_pForm->SetVisible(false);
    m_pForm->SetText("test");
    m_pForm->SetClientSize(200, 200);
    if (evloop::EventLoop::Current()) {
        try {
            m_pOutlineTimer = std::make_unique<evloop::Timer>([this] { DrawDebugOutline(); },
                                                              std::chrono::milliseconds(500));
        } catch (const std::exception&) {
            // The window has no outline.
        }
    }
    m_pForm->OnShow = [this] {
        if (m_pEvents) m_pEvents->OnWindowShown();
    };
    // Each paint stops the timer and, only when the layout asks for an outline, starts it again,
    // so the outline is drawn over a freshly painted form.
    m_pForm->OnPaint = [this] {
        if (!m_pOutlineTimer) return;
        m_pOutlineTimer->stop();
        if (m_Layout.m_bShowOutline) m_pOutlineTimer->start();
    };
}

clsDynamicWindow::~clsDynamicWindow() = default;

// True while an outline is scheduled but not yet drawn.
bool clsDynamicWindow::OutlinePending() const {
    return m_pOutlineTimer && m_pOutlineTimer->enabled();
}

// Stopping the timer makes each start draw once. A canvas that is already open means a draw is
// under way, so a nested call returns. The canvas is released after every draw.
void clsDynamicWindow::DrawDebugOutline() {
    if (m_pOutlineTimer) m_pOutlineTimer->stop();
    if (m_pOutlineCanvas) return;
    m_pOutlineCanvas = ui::OpenCanvas(*m_pForm);
    if (!m_pOutlineCanvas) return;
    try {
        DrawOutlineNode(m_Layout.m_Root);
    } catch (...) {
        // What was drawn stays; the next paint takes it away.
    }
    m_pOutlineCanvas.reset();
}

// Only HBoxes, VBoxes, spacers and tab controls get a frame, drawn from (x, y) to (x + width, y +
// height) with the id inset by one pixel. Other kinds return before the loop, so only these
// containers' subtrees are visited; tab pages are boxes and are framed as well.
void clsDynamicWindow::DrawOutlineNode(const clsDWLayoutObject& node) {
    uint32_t colour = 0;
    switch (node.m_nKind) {
    case kDWHBox:
        colour = 0x008000; // green
        break;
    case kDWVBox:
        colour = 0xFF00FF; // fuchsia
        break;
    case kDWSpacer:
        colour = 0x000080; // navy
        break;
    case kDWTabControl:
        colour = 0x808000; // olive
        break;
    default:
        return;
    }
    m_pOutlineCanvas->SetPen(colour, 2);
    m_pOutlineCanvas->FrameRect(node.m_nX, node.m_nY, node.m_nX + node.m_nWidth,
                                node.m_nY + node.m_nHeight);
    m_pOutlineCanvas->TextOut(node.m_nX + 1, node.m_nY + 1, std::to_string(node.m_nId));
    for (const clsDWLayoutObject& child : node.m_vecChildren)
        DrawOutlineNode(child);
}

// Turns off the form's dialog-key handling; everything else is as in the base window.
clsDynamicWindow_EatKeysVariant::clsDynamicWindow_EatKeysVariant(ui::Form* parent)
    : clsDynamicWindow(parent) {
    m_pForm->dialogKeys = false;
}

// Ignored while the form is showing, so a running modal session keeps its type.
void clsDynamicWindow::SetModalType(int32_t type) {
    if (!m_bShowing) m_nModalType = type;
}

// Copies only the root, caption, client size and outline switch. Geometry is computed on the copy,
// never on the caller's layout. Controls are created before the window is shown. The result is
// always true.
bool clsDynamicWindow::BuildWindow(const clsDWLayout& layout) {
    m_Layout.m_Root = layout.m_Root;
    m_Layout.m_strCaption = layout.m_strCaption;
    m_Layout.m_nClientWidth = layout.m_nClientWidth;
    m_Layout.m_nClientHeight = layout.m_nClientHeight;
    m_Layout.m_bShowOutline = layout.m_bShowOutline;
    m_Layout.CalculateLayout();
    m_pForm->SetText(m_Layout.m_strCaption);
    m_pForm->SetClientSize(m_Layout.m_nClientWidth, m_Layout.m_nClientHeight);
    CreateControls(m_Layout.m_Root, *m_pForm, 0, 0);
    return true;
}

// Runs only with modal type 1 and when not already showing. ShowModal returns when the form
// closes, and only then are the controls' values read back into the nodes.
void clsDynamicWindow::ShowWindowModal() {
    if (m_bShowing || m_nModalType != 1) return;
    m_bShowing = true;
    m_pForm->SetVisible(true);
    m_pForm->ShowModal();
    m_pForm->SetVisible(false);
    m_bShowing = false;
    ReadBackValues(m_Layout.m_Root);
}

// Node coordinates plus the offset give the position inside `parent`. When a child goes into a
// newly created container, the offset drops that container's left and top. Example: a framed box
// at x = 10 with a child at x = 25 puts the child at 15 inside the group box.
void clsDynamicWindow::CreateControls(clsDWLayoutObject& node, Control& parent, int32_t offsetX,
                                      int32_t offsetY) {
    const int32_t kind = node.m_nKind;
    const bool container = node.IsBox() || kind == kDWTabControl;
    // Spacers, fixed spaces and empty containers occupy room in the layout but get no control.
    if (kind == kDWSpacer || kind == kDWFixedSpace || (container && !node.HasChildren())) return;
    // An unframed box is layout only: its children go straight into the same parent with the same
    // offset.
    if (node.IsBox() && !(node.m_nFlags & kDWBoxFramed)) {
        for (clsDWLayoutObject& child : node.m_vecChildren)
            CreateControls(child, parent, offsetX, offsetY);
        return;
    }

    ControlKind ck;
    const char* failText = nullptr;
    switch (kind) {
    case kDWButton:
        ck = ControlKind::Button;
        failText = "Could not create Button Control: ";
        break;
    case kDWLabel:
        if (node.m_nFlags & kDWLabelLink) {
            ck = ControlKind::LinkLabel;
            failText = "Could not create Static Text Control: ";
        } else {
            ck = ControlKind::Label;
            failText = "Could not create Label Control: ";
        }
        break;
    case kDWEdit:
        if (node.m_nFlags & kDWEditMultiLine) {
            ck = ControlKind::Memo;
            failText = "Could not create MultiLine Edit Control: ";
        } else {
            ck = ControlKind::Edit;
            failText = "Could not create Edit Control: ";
        }
        break;
    case kDWCheckBox:
        ck = ControlKind::CheckBox;
        failText = "Could not create CheckBox Control: ";
        break;
    case kDWRadioGroup:
        ck = ControlKind::RadioGroup;
        failText = "Could not create RadioGroup Control: ";
        break;
    case kDWComboBox:
        ck = ControlKind::ComboBox;
        failText = "Could not create ComboBox Control: ";
        break;
    case kDWListBox:
        ck = ControlKind::ListBox;
        failText = "Could not create ListBox Control: ";
        break;
    case kDWProgressBar:
        ck = ControlKind::ProgressBar;
        failText = "Could not create ProgressBar Control: ";
        break;
    case kDWSeparator:
        ck = ControlKind::Bevel;
        failText = "Could not create Separator Control: ";
        break;
    case kDWPicture:
        // Only a picture taken from a resource gets a control; any other picture is skipped.
        if (!(node.m_nFlags & kDWPictureResource)) return;
        ck = ControlKind::Image;
        failText = "Could not create Picture Control: ";
        break;
    case kDWTabControl:
        ck = ControlKind::PageControl;
        failText = "Could not create TabControl Control: ";
        break;
    case kDWHBox:
    case kDWVBox:
        ck = ControlKind::GroupBox;
        failText = "Could not create GroupBox Control for HBox/VBox: ";
        break;
    default:
        DebugLog("Unknown control type: " + std::to_string(kind) + "; " +
                 std::to_string(node.m_nId) + "; " + node.m_strText);
        return;
    }

    Control* made = nullptr;
    try {
        // When creation throws, the failure is logged. A failed group box still has its children
        // created in the outer parent, so its content still appears.
        made = &Control::Create(ck, parent);
    } catch (const std::exception&) {
        // A password edit's text is a secret: its id alone is logged.
        const bool secret = kind == kDWEdit && (node.m_nFlags & kDWEditPassword);
        DebugLog(failText + std::to_string(node.m_nId) +
                 (secret ? std::string() : "; " + node.m_strText));
        if (ck == ControlKind::GroupBox)
            for (clsDWLayoutObject& child : node.m_vecChildren)
                CreateControls(child, parent, offsetX, offsetY);
        return;
    }
    Control& c = *made;
    // The tag carries the node id; every later lookup by id finds the control through it.
    c.SetTag(node.m_nId);
    c.SetBounds(offsetX + node.m_nX, offsetY + node.m_nY, node.m_nWidth, node.m_nHeight);
    c.SetVisible(node.m_bVisible);
    // A bevel's enabled state is never set from the node.
    if (ck != ControlKind::Bevel) c.SetEnabled(node.m_bEnabled);
    const StringList* items = node.m_pItems.get();

    switch (ck) {
    case ControlKind::Button:
        c.SetText(node.m_strText);
        c.isDefault = node.m_nFlags & kDWButtonDefault;
        c.isCancel = node.m_nFlags & kDWButtonCancel;
        c.OnClick = [this](Control& s) { ButtonClick(s); };
        break;
    case ControlKind::LinkLabel:
        c.SetText(node.m_strText);
        c.OnClick = [](Control& s) { ui::OpenLink(s.Text()); };
        break;
    case ControlKind::Label:
        c.wordWrap = true;
        c.SetText(node.m_strText);
        break;
    case ControlKind::Memo:
        if (items) c.SetItems(*items);
        c.readOnly = node.m_nFlags & kDWEditReadOnly;
        c.wordWrap = true;
        break;
    case ControlKind::Edit:
        c.autoSelect = node.m_nFlags & kDWEditSelectAll;
        c.password = node.m_nFlags & kDWEditPassword;
        c.readOnly = node.m_nFlags & kDWEditReadOnly;
        c.SetText(node.m_strText);
        break;
    case ControlKind::CheckBox:
        c.SetText(node.m_strText);
        c.SetChecked(node.m_nValue > 0);
        c.OnClick = [this](Control& s) { CheckBoxClick(s); };
        break;
    case ControlKind::RadioGroup:
        c.SetText(node.m_strText);
        if (items) c.SetItems(*items);
        // Node counts from 1, control from 0: value 0 (or -1) selects nothing, and 2 selects the
        // second item.
        c.SetItemIndex(node.m_nValue - 1);
        c.OnClick = [this](Control& s) { RadioGroupClick(s); };
        break;
    case ControlKind::ComboBox:
        if (items) c.SetItems(*items);
        if (node.m_nFlags & kDWComboSorted) c.SetSorted(true);
        // An editable combo shows the node's text. A fixed one selects item m_nValue.
        if (node.m_nFlags & kDWComboEditable) {
            c.editable = true;
            c.SetText(node.m_strText);
        } else {
            c.SetItemIndex(node.m_nValue);
        }
        c.OnChange = [this](Control& s) { ComboBoxChange(s); };
        break;
    case ControlKind::ListBox:
        if (items) c.SetItems(*items);
        if (node.m_nFlags & kDWListMultiSelect) {
            c.multiSelect = true;
            // A multi-select list marks item m_nValue as selected when it is 0 or more. A
            // single-select list makes it the current index.
            if (node.m_nValue >= 0) c.SetSelected(node.m_nValue, true);
        } else {
            c.SetItemIndex(node.m_nValue);
        }
        if (node.m_nFlags & kDWListSorted) c.SetSorted(true);
        break;
    case ControlKind::ProgressBar:
        c.SetPosition(node.m_nValue);
        break;
    case ControlKind::Bevel:
        // Orientation comes from the computed size: 2×40 gives a vertical line, 40×2 a horizontal
        // one, and a square is vertical.
        c.verticalLine = !(node.m_nHeight < node.m_nWidth);
        c.Changed();
        break;
    case ControlKind::Image: {
        c.stretch = node.m_nFlags & kDWPictureStretch;
        c.transparent = node.m_nFlags & kDWPictureTransparent;
        ui::Bitmap bitmap;
        if (ui::LoadBitmap(node.m_strText, bitmap)) c.SetPicture(bitmap);
        break;
    }
    case ControlKind::PageControl: {
        // Turns node coordinates into ones relative to the page control, then each page's own left
        // and top are removed too.
        const int32_t dx = offsetX - c.Left();
        const int32_t dy = offsetY - c.Top();
        int32_t pages = 0;
        for (clsDWLayoutObject& page : node.m_vecChildren) {
            Control* sheet = nullptr;
            try {
                sheet = &Control::Create(ControlKind::TabSheet, c);
            } catch (const std::exception&) {
                DebugLog("Could not create Tab Control for TabControl: " +
                         std::to_string(node.m_nId) + "; " + page.m_strText);
                // A page that cannot be created is logged and skipped along with all its children.
                continue;
            }
            ++pages;
            sheet->SetText(page.m_strText);
            sheet->SetEnabled(page.m_bEnabled);
            sheet->SetVisible(page.m_bVisible);
            sheet->SetTag(page.m_nId);
            for (clsDWLayoutObject& child : page.m_vecChildren)
                CreateControls(child, *sheet, dx - sheet->Left(), dy - sheet->Top());
        }
        (void)pages;
        // Node value counts from 1: with 3 pages, value 2 opens index 1, while 0 or 5 open the
        // first page.
        c.SetActivePageIndex(-1);
        const int32_t count = static_cast<int32_t>(node.m_vecChildren.size());
        c.SetActivePageIndex(node.m_nValue > 0 && node.m_nValue <= count ? node.m_nValue - 1 : 0);
        break;
    }
    case ControlKind::GroupBox:
        // The caption is padded with one space on each side.
        c.SetText(" " + node.m_strText + " ");
        for (clsDWLayoutObject& child : node.m_vecChildren)
            CreateControls(child, c, offsetX - c.Left(), offsetY - c.Top());
        break;
    default:
        break;
    }
}

// Only leaves are read: a node with children is descended into instead. The kind checks keep a
// control of another kind that carries the same tag from writing into the node. A memo's lines
// replace the node's item list, which is created first if missing.
void clsDynamicWindow::ReadBackValues(clsDWLayoutObject& node) {
    for (clsDWLayoutObject& child : node.m_vecChildren) {
        if (child.HasChildren()) {
            ReadBackValues(child);
            continue;
        }
        Control* c = FindControlByTag(*m_pForm, child.m_nId);
        if (!c) continue;
        switch (child.m_nKind) {
        case kDWEdit:
            if (c->Kind() == ControlKind::Memo) {
                if (!child.m_pItems) child.m_pItems = std::make_unique<StringList>();
                child.m_pItems->assign(c->Items().begin(), c->Items().end());
            } else if (c->Kind() == ControlKind::Edit) {
                child.m_strText = c->Text();
            }
            break;
        case kDWCheckBox:
            if (c->Kind() == ControlKind::CheckBox) child.m_nValue = c->Checked() ? 1 : 0;
            break;
        case kDWRadioGroup:
            if (c->Kind() == ControlKind::RadioGroup) child.m_nValue = c->ItemIndex() + 1;
            break;
        case kDWComboBox:
            if (c->Kind() == ControlKind::ComboBox) child.m_nValue = c->ItemIndex();
            break;
        case kDWListBox:
            if (c->Kind() == ControlKind::ListBox) child.m_nValue = c->ItemIndex();
            break;
        default:
            break;
        }
    }
}

Control* clsDynamicWindow::FindControlByTag(Control& container, int32_t tag) {
    return container.FindByTag(tag);
}

// --- events --------------------------------------------------------------------

clsDWLayoutObject* clsDynamicWindow::Node(int32_t id) {
    bool found = false;
    return m_Layout.FindObject(id, found);
}

// The handler learns whether the button closes the form before the modal result is set to OK. A
// button without the close flag leaves the form open.
void clsDynamicWindow::ButtonClick(Control& sender) {
    clsDWLayoutObject* node = Node(sender.Tag());
    if (!node) return;
    bool close = node->m_nFlags & kDWButtonCloses;
    if (m_pEvents) m_pEvents->OnButtonClick(node->m_nId, close);
    if (close) m_pForm->SetModalResult(ui::kModalOk);
}

void clsDynamicWindow::CheckBoxClick(Control& sender) {
    clsDWLayoutObject* node = Node(sender.Tag());
    if (!node) return;
    // The node is updated before the handler runs, so a handler that reads the node sees the new
    // state.
    node->m_nValue = sender.Checked() ? 1 : 0;
    if (m_pEvents) m_pEvents->OnCheckBoxClick(node->m_nId);
}

void clsDynamicWindow::RadioGroupClick(Control& sender) {
    clsDWLayoutObject* node = Node(sender.Tag());
    if (!node) return;
    // The control's 0-based index becomes the node's 1-based value; no selection (-1) gives 0.
    node->m_nValue = sender.ItemIndex() + 1;
    if (m_pEvents) m_pEvents->OnRadioClick(node->m_nId);
}

void clsDynamicWindow::ComboBoxChange(Control& sender) {
    clsDWLayoutObject* node = Node(sender.Tag());
    if (!node) return;
    node->m_nValue = sender.ItemIndex();
    if (m_pEvents) m_pEvents->OnComboChange(node->m_nId);
}

// --- value operations ------------------------------------------------------------

Control* clsDynamicWindow::ControlOf(int32_t id, ControlKind kind) {
    Control* c = FindControlByTag(*m_pForm, id);
    return c && c->Kind() == kind ? c : nullptr;
}

// The node decides: if it is already enabled, nothing happens. The node changes even when it has
// no control.
void clsDynamicWindow::EnableControl(int32_t id) {
    clsDWLayoutObject* node = Node(id);
    if (!node || node->m_bEnabled) return;
    node->m_bEnabled = true;
    if (Control* c = FindControlByTag(*m_pForm, id)) c->SetEnabled(true);
}

void clsDynamicWindow::DisableControl(int32_t id) {
    clsDWLayoutObject* node = Node(id);
    if (!node || !node->m_bEnabled) return;
    node->m_bEnabled = false;
    if (Control* c = FindControlByTag(*m_pForm, id)) c->SetEnabled(false);
}

// Reads the live control and caches the value in the node. It answers 0 for an unknown id, a kind
// without a value, or a missing or mismatched control, so 0 can also be a real combo or list
// index.
int32_t clsDynamicWindow::GetValue(int32_t id) {
    clsDWLayoutObject* node = Node(id);
    if (!node) return 0;
    Control* c = nullptr;
    int32_t value = 0;
    switch (node->m_nKind) {
    case kDWCheckBox:
        if (!(c = ControlOf(id, ControlKind::CheckBox))) return 0;
        value = c->Checked() ? 1 : 0;
        break;
    case kDWRadioGroup:
        if (!(c = ControlOf(id, ControlKind::RadioGroup))) return 0;
        value = c->ItemIndex() + 1;
        break;
    case kDWComboBox:
        if (!(c = ControlOf(id, ControlKind::ComboBox))) return 0;
        value = c->ItemIndex();
        break;
    case kDWListBox:
        if (!(c = ControlOf(id, ControlKind::ListBox))) return 0;
        value = c->ItemIndex();
        break;
    case kDWProgressBar:
        if (!(c = ControlOf(id, ControlKind::ProgressBar))) return 0;
        value = c->Position();
        break;
    default:
        return 0;
    }
    node->m_nValue = value;
    return value;
}

// The node clamps first (see clsDWLayoutObject::SetValue), and the clamped value, not the raw one,
// goes to the control. Radio groups convert back to a 0-based index.
void clsDynamicWindow::SetValue(int32_t id, int32_t value) {
    clsDWLayoutObject* node = Node(id);
    if (!node) return;
    node->SetValue(value);
    const int32_t v = node->m_nValue;
    Control* c = nullptr;
    switch (node->m_nKind) {
    case kDWCheckBox:
        if ((c = ControlOf(id, ControlKind::CheckBox))) c->SetChecked(v > 0);
        break;
    case kDWRadioGroup:
        if ((c = ControlOf(id, ControlKind::RadioGroup))) c->SetItemIndex(v - 1);
        break;
    case kDWComboBox:
        if ((c = ControlOf(id, ControlKind::ComboBox))) c->SetItemIndex(v);
        break;
    case kDWListBox:
        if ((c = ControlOf(id, ControlKind::ListBox))) c->SetItemIndex(v);
        break;
    case kDWProgressBar:
        if ((c = ControlOf(id, ControlKind::ProgressBar))) c->SetPosition(v);
        break;
    default:
        break;
    }
}

void clsDynamicWindow::SetFocusTo(int32_t id) {
    Control* c = FindControlByTag(*m_pForm, id);
    if (c && IsWindowed(c->Kind())) m_pForm->FocusControl(c);
}

// Only label nodes are handled; unchanged text returns early and leaves the control untouched.
void clsDynamicWindow::SetLabelText(int32_t id, const std::string& text) {
    clsDWLayoutObject* node = Node(id);
    if (!node || node->m_nKind != kDWLabel || node->m_strText == text) return;
    node->m_strText = text;
    // A link label shows its target, so it follows too.
    Control* c = FindControlByTag(*m_pForm, id);
    if (c && (c->Kind() == ControlKind::Label || c->Kind() == ControlKind::LinkLabel))
        c->SetText(text);
}

// A memo with an item list refreshes the list and answers it joined with CR LF after every line. A
// memo without a list stores its text. With no control, a multi-line node answers its stored
// lines. Otherwise the answer is the node's text, refreshed from the edit when one exists.
std::string clsDynamicWindow::GetEditText(int32_t id) {
    clsDWLayoutObject* node = Node(id);
    if (!node || node->m_nKind != kDWEdit) return std::string();
    if (Control* memo = ControlOf(id, ControlKind::Memo)) {
        if (node->m_pItems) {
            node->m_pItems->assign(memo->Items().begin(), memo->Items().end());
            return JoinLines(*node->m_pItems);
        }
        node->m_strText = memo->Text();
    } else if (Control* edit = ControlOf(id, ControlKind::Edit)) {
        node->m_strText = edit->Text();
    } else if (node->m_pItems && (node->m_nFlags & kDWEditMultiLine)) {
        return JoinLines(*node->m_pItems);
    }
    return node->m_strText;
}

// False for an unknown id, a non-edit node, or an edit without a control.
bool clsDynamicWindow::EditTextLost(int32_t id) {
    clsDWLayoutObject* node = Node(id);
    if (!node || node->m_nKind != kDWEdit) return false;
    if (Control* edit = ControlOf(id, ControlKind::Edit)) return edit->TextLost();
    if (Control* memo = ControlOf(id, ControlKind::Memo)) return memo->TextLost();
    return false;
}

// A multi-line node with an item list compares against its joined lines. For example, items {"a"}
// make "a\r\n" a no-op, while "a" replaces the list with one line "a" and reloads the memo.
void clsDynamicWindow::SetEditText(int32_t id, const std::string& text) {
    clsDWLayoutObject* node = Node(id);
    if (!node || node->m_nKind != kDWEdit) return;
    if ((node->m_nFlags & kDWEditMultiLine) && node->m_pItems) {
        if (JoinLines(*node->m_pItems) == text) return;
        *node->m_pItems = SplitDWLines(text);
        if (Control* memo = ControlOf(id, ControlKind::Memo)) memo->SetItems(*node->m_pItems);
        return;
    }
    // A memo without an item list shows the text too.
    Control* shown = ControlOf(id, ControlKind::Edit);
    if (!shown) shown = ControlOf(id, ControlKind::Memo);
    // The node holds the text as last read; the control may hold what the
    // person typed since, which the text from code replaces as well.
    if (node->m_strText == text && (!shown || (shown->Text() == text && !shown->TextLost())))
        return;
    node->m_strText = text;
    if (shown) shown->SetText(text);
}

// Without a list-box control the line is stored nowhere, so node and control stay equal.
void clsDynamicWindow::ListAdd(int32_t id, const std::string& line) {
    clsDWLayoutObject* node = Node(id);
    if (!node || node->m_nKind != kDWListBox) return;
    Control* list = ControlOf(id, ControlKind::ListBox);
    if (!list) return;
    node->AddItem(line);
    list->AddItem(line);
}

// `out` is cleared before any check, so every failure leaves it empty and answers 0. The lines and
// their count come from the control, not the node.
int32_t clsDynamicWindow::ListGetItems(int32_t id, StringList* out) {
    if (!out) return 0;
    out->clear();
    clsDWLayoutObject* node = Node(id);
    if (!node || node->m_nKind != kDWListBox) return 0;
    Control* list = ControlOf(id, ControlKind::ListBox);
    if (!list) return 0;
    out->assign(list->Items().begin(), list->Items().end());
    return static_cast<int32_t>(list->Items().size());
}

// Refreshes the node's value from the control's current index; -1 when there is none.
int32_t clsDynamicWindow::ListGetIndex(int32_t id) {
    clsDWLayoutObject* node = Node(id);
    if (!node || node->m_nKind != kDWListBox) return -1;
    Control* list = ControlOf(id, ControlKind::ListBox);
    if (!list) return -1;
    node->m_nValue = list->ItemIndex();
    return node->m_nValue;
}

// The text comes from the control's own lines, so a sorted list answers the line it shows.
std::string clsDynamicWindow::ListGetSelected(int32_t id) {
    clsDWLayoutObject* node = Node(id);
    if (!node || node->m_nKind != kDWListBox) return std::string();
    Control* list = ControlOf(id, ControlKind::ListBox);
    if (!list || list->ItemIndex() < 0) return std::string();
    return list->Items()[list->ItemIndex()];
}

// Only the control's line is replaced; the node's item list keeps the old text.
void clsDynamicWindow::ListSetSelected(int32_t id, const std::string& line) {
    clsDWLayoutObject* node = Node(id);
    if (!node || node->m_nKind != kDWListBox) return;
    Control* list = ControlOf(id, ControlKind::ListBox);
    if (list && list->ItemIndex() >= 0) list->ReplaceItem(list->ItemIndex(), line);
}

void clsDynamicWindow::ListDeleteSelected(int32_t id) {
    clsDWLayoutObject* node = Node(id);
    if (!node || node->m_nKind != kDWListBox) return;
    Control* list = ControlOf(id, ControlKind::ListBox);
    if (!list || list->ItemIndex() < 0) return;
    const int index = list->ItemIndex();
    // A sorted list box orders its lines differently from the node: the
    // node loses the selected line by its text, not by the control's index.
    if (node->m_pItems) {
        auto& items = *node->m_pItems;
        // Only the first line with equal text is removed, so of two equal lines the node loses the
        // earlier one.
        const auto it = std::find(items.begin(), items.end(), list->Items()[index]);
        if (it != items.end()) items.erase(it);
    }
    list->DeleteItem(index);
}

// The node's lines are cleared even when no list-box control exists.
void clsDynamicWindow::ListClear(int32_t id) {
    clsDWLayoutObject* node = Node(id);
    if (!node || node->m_nKind != kDWListBox) return;
    Control* list = ControlOf(id, ControlKind::ListBox);
    if (node->m_pItems) node->m_pItems->clear();
    if (list) list->ClearItems();
}
