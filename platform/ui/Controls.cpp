/*
 * Implements the control model. Each setter stores its value and then calls Changed, which hands
 * the control to its peer's Sync. The User operations first check Usable, then change the model
 * and only then fire OnClick or OnChange. Items, the item index and the per-item selection flags
 * are kept in step through sorting, insertion and deletion, and a memo's text and lines are kept
 * equal. Forms report their creation and destruction to the current backend and run through it; a
 * file-wide stack of forms inside ShowModal lets Active answer the innermost.
 */
#include "platform/ui/Controls.h"

#include "platform/os/Codepage.h"
#include "platform/ui/Backend.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <numeric>

namespace ui {
namespace {

// Injected failures for one kind: the number of creations still to let through, then the number
// still to fail.
struct Fault {
    int skip = 0;
    int count = 0;
};
std::map<ControlKind, Fault> g_faults;
// Forms now inside ShowModal, innermost last.
std::vector<Form*> g_modalStack;

void CheckFault(ControlKind kind) {
    auto it = g_faults.find(kind);
    if (it == g_faults.end()) return;
    Fault& f = it->second;
    // With FailCreate(Button, 1, 2), the first Button creation passes (skip 1 to 0) and the next
    // two throw. Later creations pass, and the entry stays at zero.
    if (f.skip > 0) {
        --f.skip;
        return;
    }
    if (f.count > 0) {
        --f.count;
        throw CreateError(std::string("cannot create ") + KindName(kind));
    }
}

// Compares byte by byte under std::tolower, so "a" and "A" are equivalent and a stable sort keeps
// their given order.
bool LessNoCase(const std::string& a, const std::string& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) <
               std::tolower(static_cast<unsigned char>(y));
    });
}

} // namespace

const char* KindName(ControlKind kind) {
    switch (kind) {
    case ControlKind::Form:
        return "Form";
    case ControlKind::Button:
        return "Button";
    case ControlKind::Label:
        return "Label";
    case ControlKind::LinkLabel:
        return "LinkLabel";
    case ControlKind::Edit:
        return "Edit";
    case ControlKind::Memo:
        return "Memo";
    case ControlKind::CheckBox:
        return "CheckBox";
    case ControlKind::RadioGroup:
        return "RadioGroup";
    case ControlKind::ComboBox:
        return "ComboBox";
    case ControlKind::ListBox:
        return "ListBox";
    case ControlKind::ProgressBar:
        return "ProgressBar";
    case ControlKind::Bevel:
        return "Bevel";
    case ControlKind::Image:
        return "Image";
    case ControlKind::PageControl:
        return "PageControl";
    case ControlKind::TabSheet:
        return "TabSheet";
    case ControlKind::GroupBox:
        return "GroupBox";
    }
    return "?";
}

Control::Control(ControlKind kind, Control* parent) : m_kind(kind), m_parent(parent) {}

Control::~Control() = default;

Control& Control::Create(ControlKind kind, Control& parent) {
    if (kind == ControlKind::Form) throw std::invalid_argument("a form has no parent");
    // The fault check comes before anything is allocated, so a failed creation leaves the parent
    // unchanged.
    CheckFault(kind);
    std::unique_ptr<Control> control(new Control(kind, &parent));
    Control& ref = *control;
    parent.m_children.push_back(std::move(control));
    // A new sheet fills its page control, less the tab strip and border: a 200x100 page control
    // gives a 192x72 sheet at (4, 24). The first sheet added becomes the active page.
    if (kind == ControlKind::TabSheet && parent.Kind() == ControlKind::PageControl) {
        ref.SetBounds(kSheetLeft, kSheetTop,
                      std::max(0, parent.Width() - kSheetLeft - kSheetRightBottom),
                      std::max(0, parent.Height() - kSheetTop - kSheetRightBottom));
        if (parent.m_itemIndex < 0) parent.m_itemIndex = 0;
    }
    // Only the parent is notified; the new child has no peer yet.
    parent.Changed();
    return ref;
}

// Depth first: each child is compared and then searched before its next sibling. The control
// itself is never compared.
Control* Control::FindByTag(int32_t tag) {
    for (auto& child : m_children) {
        if (child->m_tag == tag) return child.get();
        if (Control* found = child->FindByTag(tag)) return found;
    }
    return nullptr;
}

void Control::FormPosition(int& x, int& y) const {
    x = 0;
    y = 0;
    // Sums the offsets of this control and each parent below the form, leaving out the form's own
    // position. A button at (10, 5) in a group box at (20, 30) is at (30, 35).
    for (const Control* c = this; c && c->m_kind != ControlKind::Form; c = c->m_parent) {
        x += c->m_left;
        y += c->m_top;
    }
}

void Control::SetBounds(int left, int top, int width, int height) {
    m_left = left;
    m_top = top;
    m_width = width;
    m_height = height;
    if (m_kind == ControlKind::PageControl) {
        // Each sheet is resized by the same rule Create used. Each of those calls notifies that
        // sheet's peer.
        for (Control* page : Pages())
            page->SetBounds(kSheetLeft, kSheetTop,
                            std::max(0, width - kSheetLeft - kSheetRightBottom),
                            std::max(0, height - kSheetTop - kSheetRightBottom));
    }
    Changed();
}

void Control::SetEnabled(bool enabled) {
    m_enabled = enabled;
    Changed();
}

void Control::SetVisible(bool visible) {
    m_visible = visible;
    Changed();
}

bool Control::Usable() const {
    for (const Control* c = this; c; c = c->m_parent) {
        if (!c->m_enabled || !c->m_visible) return false;
        // Controls on a page that is not shown cannot be reached.
        if (c->m_kind == ControlKind::TabSheet && c->m_parent) {
            // ActivePageIndex indexes Pages(), which holds only tab sheets, so a sheet counts only
            // when it is the one at that index.
            const auto pages = c->m_parent->Pages();
            const int active = c->m_parent->ActivePageIndex();
            if (active < 0 || active >= static_cast<int>(pages.size()) || pages[active] != c)
                return false;
        }
    }
    return true;
}

void Control::SetText(const std::string& text) {
    StoreText(text, false);
}

// SetText always passes lost as false; only typing can set it.
void Control::StoreText(const std::string& text, bool lost) {
    m_text = text;
    m_textLost = lost;
    if (m_kind == ControlKind::Memo) {
        // A memo's text and its lines are one thing.
        std::vector<std::string> lines(1);
        // Splits at CR LF, a lone CR or a lone LF. "a\r\nb\n" gives "a" and "b": the empty line
        // after the final break is dropped. Empty text gives no lines.
        for (size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '\r' || text[i] == '\n') {
                if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
                lines.emplace_back();
            } else {
                lines.back() += text[i];
            }
        }
        if (!text.empty() && (text.back() == '\n' || text.back() == '\r')) lines.pop_back();
        if (text.empty()) lines.clear();
        m_items = std::move(lines);
    }
    Changed();
}

void Control::SetItems(const std::vector<std::string>& items) {
    m_items = items;
    // Every flag is cleared. An index past the new list becomes -1; any other index keeps its
    // number, whatever line now sits there.
    m_selected.assign(m_items.size(), false);
    if (m_itemIndex >= static_cast<int>(m_items.size())) m_itemIndex = -1;
    // The flags are sized before sorting because SortItems moves them together with their lines.
    if (m_sorted) SortItems();
    if (m_kind == ControlKind::Memo) {
        m_text.clear();
        m_textLost = false;
        for (size_t i = 0; i < m_items.size(); ++i)
            m_text += (i ? "\r\n" : "") + m_items[i];
    }
    Changed();
}

void Control::AddItem(const std::string& line) {
    if (m_sorted) {
        // upper_bound puts the line after its equals. An item index at or after that position
        // moves down one, so it stays on the same line.
        const auto at = std::upper_bound(m_items.begin(), m_items.end(), line, LessNoCase);
        const int index = static_cast<int>(at - m_items.begin());
        m_items.insert(at, line);
        m_selected.insert(m_selected.begin() + index, false);
        if (m_itemIndex >= index) ++m_itemIndex;
    } else {
        m_items.push_back(line);
        m_selected.push_back(false);
    }
    if (m_kind == ControlKind::Memo) {
        m_text += (m_items.size() > 1 ? "\r\n" : "") + line;
        m_textLost = false;
    }
    Changed();
}

void Control::DeleteItem(int index) {
    if (index < 0 || index >= static_cast<int>(m_items.size())) return;
    m_items.erase(m_items.begin() + index);
    m_selected.erase(m_selected.begin() + index);
    // Deleting the selected line leaves no selection; a selection after it moves up one to stay on
    // its line.
    if (m_itemIndex == index)
        m_itemIndex = -1;
    else if (m_itemIndex > index)
        --m_itemIndex;
    Changed();
}

void Control::ReplaceItem(int index, const std::string& line) {
    if (index < 0 || index >= static_cast<int>(m_items.size())) return;
    m_items[index] = line;
    if (m_sorted) SortItems();
    Changed();
}

void Control::ClearItems() {
    m_items.clear();
    m_selected.clear();
    m_itemIndex = -1;
    if (m_kind == ControlKind::Memo) {
        m_text.clear();
        m_textLost = false;
    }
    Changed();
}

void Control::SetItemIndex(int index) {
    // On a page control the item index is the active page, so its range is the number of tab
    // sheets.
    if (m_kind == ControlKind::PageControl) {
        SetActivePageIndex(index);
        return;
    }
    m_itemIndex = index >= 0 && index < static_cast<int>(m_items.size()) ? index : -1;
    // Choosing a combo box line copies it into the text.
    if (m_kind == ControlKind::ComboBox && m_itemIndex >= 0) {
        m_text = m_items[m_itemIndex];
        m_textLost = false;
    }
    // In multiple selection, setting the index selects that item alone.
    if (multiSelect) {
        m_selected.assign(m_items.size(), false);
        if (m_itemIndex >= 0) m_selected[m_itemIndex] = true;
    }
    Changed();
}

bool Control::Selected(int index) const {
    if (index < 0 || index >= static_cast<int>(m_items.size())) return false;
    // Without multiple selection the flags are ignored, and only the item index counts as
    // selected.
    return multiSelect ? bool(m_selected[index]) : index == m_itemIndex;
}

void Control::SetSelected(int index, bool selected) {
    if (index < 0 || index >= static_cast<int>(m_items.size())) return;
    // Deselecting clears the index only when the index pointed at this item.
    if (!multiSelect) {
        if (selected)
            m_itemIndex = index;
        else if (m_itemIndex == index)
            m_itemIndex = -1;
    } else {
        m_selected[index] = selected;
        // The last item selected becomes the item index; deselecting leaves the index alone.
        if (selected) m_itemIndex = index;
    }
    Changed();
}

void Control::SetChecked(bool checked) {
    m_checked = checked;
    Changed();
}

void Control::SetPosition(int position) {
    // Values outside 0..100 are clamped: 150 stores 100 and -5 stores 0.
    m_position = std::clamp(position, 0, 100);
    Changed();
}

void Control::SetActivePageIndex(int index) {
    const int pages = static_cast<int>(Pages().size());
    m_itemIndex = index >= 0 && index < pages ? index : -1;
    Changed();
}

std::vector<Control*> Control::Pages() const {
    std::vector<Control*> pages;
    for (auto& child : m_children)
        if (child->m_kind == ControlKind::TabSheet) pages.push_back(child.get());
    return pages;
}

void Control::SetSorted(bool sorted) {
    m_sorted = sorted;
    // Turning sorting off keeps the current order.
    if (sorted) SortItems();
    Changed();
}

void Control::SortItems() {
    const std::string selected = m_itemIndex >= 0 ? m_items[m_itemIndex] : std::string();
    // Sorts a permutation of indices so the flags and the item index can follow their lines. Items
    // "b", "A", "a" with index 0 become "A", "a", "b" with index 2.
    std::vector<size_t> order(m_items.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return LessNoCase(m_items[a], m_items[b]); });
    std::vector<std::string> items;
    std::vector<bool> flags;
    int newIndex = -1;
    for (size_t i = 0; i < order.size(); ++i) {
        items.push_back(m_items[order[i]]);
        flags.push_back(m_selected[order[i]]);
        if (static_cast<int>(order[i]) == m_itemIndex) newIndex = static_cast<int>(i);
    }
    m_items = std::move(items);
    m_selected = std::move(flags);
    m_itemIndex = newIndex;
}

void Control::SetPicture(const Bitmap& bitmap) {
    m_picture = std::make_unique<Bitmap>(bitmap);
    Changed();
}

bool Control::UserClick() {
    if (!Usable()) return false;
    switch (m_kind) {
    case ControlKind::Button:
    case ControlKind::LinkLabel:
        if (OnClick) OnClick(*this);
        return true;
    case ControlKind::CheckBox:
        // The state toggles before OnClick runs, so the handler reads the new value.
        SetChecked(!m_checked);
        if (OnClick) OnClick(*this);
        return true;
    default:
        return false;
    }
}

bool Control::UserSelect(int index) {
    if (!Usable()) return false;
    // An index out of range answers false and fires nothing.
    const int count = m_kind == ControlKind::PageControl ? static_cast<int>(Pages().size())
                                                         : static_cast<int>(m_items.size());
    if (index < 0 || index >= count) return false;
    switch (m_kind) {
    // A radio group reports the change through OnClick, combo and list boxes through OnChange, and
    // a page control fires no event.
    case ControlKind::RadioGroup:
        SetItemIndex(index);
        if (OnClick) OnClick(*this);
        return true;
    case ControlKind::ComboBox:
        SetItemIndex(index);
        if (OnChange) OnChange(*this);
        return true;
    case ControlKind::ListBox:
        SetItemIndex(index);
        if (OnChange) OnChange(*this);
        return true;
    case ControlKind::PageControl:
        SetActivePageIndex(index);
        return true;
    default:
        return false;
    }
}

bool Control::UserType(const std::string& text) {
    return TakeTyped(text, false);
}

bool Control::UserTypeUtf8(const std::string& utf8) {
    std::string text;
    // A false whole marks that the converted text lost characters; the text is stored either way.
    const bool whole = os::Utf8ToCp1252(utf8, text);
    return TakeTyped(text, !whole);
}

bool Control::TakeTyped(const std::string& text, bool lost) {
    if (!Usable()) return false;
    switch (m_kind) {
    case ControlKind::Edit:
    case ControlKind::Memo:
        // A read-only edit or memo refuses the text, leaves it unchanged and answers false.
        if (readOnly) return false;
        StoreText(text, lost);
        if (OnChange) OnChange(*this);
        return true;
    case ControlKind::ComboBox: {
        if (!editable) return false;
        m_text = text;
        m_textLost = lost;
        // The typed text selects the first line that equals it exactly (case-sensitive), or else
        // nothing.
        const auto it = std::find(m_items.begin(), m_items.end(), text);
        m_itemIndex = it == m_items.end() ? -1 : static_cast<int>(it - m_items.begin());
        Changed();
        if (OnChange) OnChange(*this);
        return true;
    }
    default:
        return false;
    }
}

void Control::Changed() {
    // With no peer attached, a change is only stored.
    if (m_peer) m_peer->Sync(*this);
}

// Peers are released for the whole subtree, so none outlives the form's destruction.
void Control::DropPeers() {
    m_peer.reset();
    for (auto& child : m_children)
        child->DropPeers();
}

// --- Form ---------------------------------------------------------------------

Form::Form() : Control(ControlKind::Form, nullptr) {
    // The fault check comes before FormCreated, so an injected failure throws before the backend
    // hears of the form.
    CheckFault(ControlKind::Form);
    CurrentBackend().FormCreated(*this);
}

Form::~Form() {
    // The form leaves the stack even if it is destroyed without leaving its loop, so Active never
    // answers a destroyed form.
    g_modalStack.erase(std::remove(g_modalStack.begin(), g_modalStack.end(), this),
                       g_modalStack.end());
    CurrentBackend().FormDestroyed(*this);
    DropPeers();
}

int Form::ShowModal() {
    // A second call on a form already in its loop answers 0 at once instead of nesting.
    if (m_showing) return 0;
    m_showing = true;
    // The result is reset so that a value left from an earlier run does not end the new loop at
    // once.
    m_modalResult = 0;
    g_modalStack.push_back(this);
    // Pop's destructor clears Showing and takes the form off the stack even when RunModal throws.
    struct Pop {
        Form* form;
        ~Pop() {
            form->m_showing = false;
            g_modalStack.erase(std::remove(g_modalStack.begin(), g_modalStack.end(), form),
                               g_modalStack.end());
        }
    } pop{this};
    CurrentBackend().RunModal(*this);
    // A loop that ends with the result still 0 counts as cancelled, and the caller gets 2.
    if (m_modalResult == 0) m_modalResult = kModalCancel;
    return m_modalResult;
}

void Form::SetModalResult(int result) {
    m_modalResult = result;
    // Changed shows the peer the new result; RunModal serves until that result is non-zero.
    Changed();
}

void Form::CloseBox() {
    SetModalResult(kModalCancel);
}

Form* Form::Active() {
    return g_modalStack.empty() ? nullptr : g_modalStack.back();
}

// Each button is checked before its own children are searched, and the first usable one with the
// wanted flag wins. A flagged button that is disabled, hidden or on a page not shown is passed
// over.
Control* FindDialogKeyButton(Control& root, bool wantDefault) {
    for (auto& child : root.Children()) {
        Control& c = *child;
        if (c.Kind() == ControlKind::Button && (wantDefault ? c.isDefault : c.isCancel) &&
            c.Usable())
            return &c;
        if (Control* found = FindDialogKeyButton(c, wantDefault)) return found;
    }
    return nullptr;
}

namespace test {
// Replaces any earlier entry for the kind; CheckFault then counts the numbers down.
void FailCreate(ControlKind kind, int skip, int count) {
    g_faults[kind] = Fault{skip, count};
}
// After this, every kind is created without failure.
void ClearFaults() {
    g_faults.clear();
}
} // namespace test

} // namespace ui
