/*
 * Implements the dialog-description node: deep copying, root initialisation, builder operations
 * that append typed children, value clamping by kind, the item list and lookup by id. Every Add
 * operation checks the parent's kind first and throws -1 before touching anything, then goes
 * through AddChild, which appends to the child deque and answers a reference to the new element.
 * Item lists are created on first use by EnsureItems. An allocation failure is swallowed, leaving
 * the node without the list or the line. FindById searches descendants only, in pre-order, and
 * reports through both its result and its flag.
 */
#include "ui/DWLayoutObject.h"

#include "platform/ui/TextMeasure.h"

#include <new>

// Copies the platform split into a StringList, then adjusts the two edge cases below.
StringList SplitDWLines(const std::string& text) {
    const std::vector<std::string> split = ui::SplitLines(text);
    StringList lines(split.begin(), split.end());
    // A final line break ends the last line; it does not start an empty one.
    if (!text.empty() && (text.back() == '\r' || text.back() == '\n')) lines.pop_back();
    // Empty text always yields no lines, whatever the platform split returned for it.
    if (text.empty()) lines.clear();
    return lines;
}

// Members start at their defaults, so the assignment below sees a null item list and empty
// children before it copies.
clsDWLayoutObject::clsDWLayoutObject(const clsDWLayoutObject& other) {
    *this = other;
}

// Deep copy: the item list and every child are duplicated. The self-check matters because m_pItems
// is reset before other.m_pItems is read.
clsDWLayoutObject& clsDWLayoutObject::operator=(const clsDWLayoutObject& other) {
    if (this == &other) return *this;
    // Resetting first means a failed allocation below leaves no list, rather than the old one.
    m_pItems.reset();
    m_nKind = other.m_nKind;
    m_nId = other.m_nId;
    m_strText = other.m_strText;
    m_nValue = other.m_nValue;
    m_nFlags = other.m_nFlags;
    if (other.m_pItems) {
        try {
            // A fresh list per node, so two copies never share lines.
            m_pItems = std::make_unique<StringList>(*other.m_pItems);
        } catch (const std::bad_alloc&) {
            // The copy then has no item list.
        }
    }
    m_bEnabled = other.m_bEnabled;
    m_bVisible = other.m_bVisible;
    m_nX = other.m_nX;
    m_nY = other.m_nY;
    m_nWidth = other.m_nWidth;
    m_nHeight = other.m_nHeight;
    m_nMinWidth = other.m_nMinWidth;
    m_nMinHeight = other.m_nMinHeight;
    m_nMaxWidth = other.m_nMaxWidth;
    m_nMaxHeight = other.m_nMaxHeight;
    // Copied aside first, so assigning a node its own descendant works.
    vecDWLayoutObjectList children(other.m_vecChildren);
    m_vecChildren = std::move(children);
    return *this;
}

// Only a fresh node may become a root. A second Init throws -1 before any field changes. Framing
// is ORed into any flags already set, and geometry is zeroed for the layout engine to fill.
void clsDWLayoutObject::InitHBox(int32_t id, const std::string& caption, int32_t minWidth,
                                 bool framed) {
    if (m_nKind != kDWUninitialised) throw -1;
    m_nKind = kDWHBox;
    m_nX = m_nY = m_nWidth = m_nHeight = 0;
    m_nId = id;
    m_strText = caption;
    m_nMinWidth = minWidth;
    if (framed) m_nFlags |= kDWBoxFramed;
}

void clsDWLayoutObject::InitVBox(int32_t id, const std::string& caption, int32_t minHeight,
                                 bool framed) {
    if (m_nKind != kDWUninitialised) throw -1;
    m_nKind = kDWVBox;
    m_nX = m_nY = m_nWidth = m_nHeight = 0;
    m_nId = id;
    m_strText = caption;
    m_nMinHeight = minHeight;
    if (framed) m_nFlags |= kDWBoxFramed;
}

// Builds the node locally, then moves it to the back of the deque. Appending to a deque at its end
// leaves references to earlier children valid, so references answered by earlier Adds still hold.
clsDWLayoutObject& clsDWLayoutObject::AddChild(int8_t kind, int32_t id) {
    clsDWLayoutObject node;
    node.m_nKind = kind;
    node.m_nId = id;
    m_vecChildren.push_back(std::move(node));
    return m_vecChildren.back();
}

// Shared guard for every builder that needs a box parent: it throws -1 before AddChild runs, so
// nothing is appended.
#define DW_REQUIRE_BOX()                                                                           \
    if (!IsBox()) throw -1

clsDWLayoutObject& clsDWLayoutObject::AddHBox(int32_t id, const std::string& caption,
                                              int32_t minWidth, bool framed) {
    DW_REQUIRE_BOX();
    clsDWLayoutObject& n = AddChild(kDWHBox, id);
    n.m_strText = caption;
    n.m_nMinWidth = minWidth;
    // The child is fresh (flags 0), so assigning the bit here gives the same result as ORing it.
    if (framed) n.m_nFlags = kDWBoxFramed;
    return n;
}

clsDWLayoutObject& clsDWLayoutObject::AddVBox(int32_t id, const std::string& caption,
                                              int32_t minHeight, bool framed) {
    DW_REQUIRE_BOX();
    clsDWLayoutObject& n = AddChild(kDWVBox, id);
    n.m_strText = caption;
    n.m_nMinHeight = minHeight;
    if (framed) n.m_nFlags = kDWBoxFramed;
    return n;
}

clsDWLayoutObject& clsDWLayoutObject::AddSpacer(int32_t id) {
    DW_REQUIRE_BOX();
    return AddChild(kDWSpacer, id);
}

clsDWLayoutObject& clsDWLayoutObject::AddFixedSpace(int32_t id, int32_t width, int32_t height,
                                                    int32_t maxWidth, int32_t maxHeight) {
    DW_REQUIRE_BOX();
    clsDWLayoutObject& n = AddChild(kDWFixedSpace, id);
    n.m_nMinWidth = width;
    n.m_nMinHeight = height;
    n.m_nMaxWidth = maxWidth;
    n.m_nMaxHeight = maxHeight;
    return n;
}

clsDWLayoutObject& clsDWLayoutObject::AddTabControl(int32_t id, int32_t minWidth,
                                                    int32_t minHeight) {
    DW_REQUIRE_BOX();
    clsDWLayoutObject& n = AddChild(kDWTabControl, id);
    n.m_nMinWidth = minWidth;
    n.m_nMinHeight = minHeight;
    return n;
}

// A tab page is an ordinary box that carries the tab-page flag. `vertical` picks a VBox, otherwise
// an HBox. Only a tab control may take pages.
clsDWLayoutObject& clsDWLayoutObject::AddTab(int32_t id, const std::string& caption, bool vertical,
                                             int32_t minWidth, int32_t minHeight) {
    if (m_nKind != kDWTabControl) throw -1;
    clsDWLayoutObject& n = AddChild(vertical ? kDWVBox : kDWHBox, id);
    n.m_nFlags = kDWBoxTabPage;
    n.m_strText = caption;
    n.m_nMinWidth = minWidth;
    n.m_nMinHeight = minHeight;
    return n;
}

clsDWLayoutObject& clsDWLayoutObject::AddButton(int32_t id, const std::string& caption,
                                                int32_t minWidth, int32_t minHeight, bool isDefault,
                                                bool isCancel, bool closes) {
    DW_REQUIRE_BOX();
    clsDWLayoutObject& n = AddChild(kDWButton, id);
    n.m_strText = caption;
    n.m_nMinWidth = minWidth;
    n.m_nMinHeight = minHeight;
    n.m_nFlags = (isDefault ? kDWButtonDefault : 0) | (isCancel ? kDWButtonCancel : 0) |
                 (closes ? kDWButtonCloses : 0);
    return n;
}

clsDWLayoutObject& clsDWLayoutObject::AddLabel(int32_t id, const std::string& text,
                                               int32_t minWidth, int32_t minHeight,
                                               int32_t maxWidth, int32_t maxHeight) {
    DW_REQUIRE_BOX();
    clsDWLayoutObject& n = AddChild(kDWLabel, id);
    n.m_strText = text;
    n.m_nMinWidth = minWidth;
    n.m_nMinHeight = minHeight;
    n.m_nMaxWidth = maxWidth;
    n.m_nMaxHeight = maxHeight;
    return n;
}

clsDWLayoutObject& clsDWLayoutObject::AddEdit(int32_t id, const std::string& text, int32_t minWidth,
                                              int32_t minHeight, bool password, bool readOnly,
                                              bool multiLine, bool selectAll) {
    DW_REQUIRE_BOX();
    clsDWLayoutObject& n = AddChild(kDWEdit, id);
    n.m_strText = text;
    n.m_nMinWidth = minWidth;
    n.m_nMinHeight = minHeight;
    n.m_nFlags = (multiLine ? kDWEditMultiLine : 0) | (password ? kDWEditPassword : 0) |
                 (readOnly ? kDWEditReadOnly : 0) | (selectAll ? kDWEditSelectAll : 0);
    return n;
}

clsDWLayoutObject& clsDWLayoutObject::AddCheckBox(int32_t id, const std::string& caption,
                                                  int32_t minWidth, int32_t minHeight,
                                                  bool checked) {
    DW_REQUIRE_BOX();
    clsDWLayoutObject& n = AddChild(kDWCheckBox, id);
    n.m_strText = caption;
    n.m_nMinWidth = minWidth;
    n.m_nMinHeight = minHeight;
    // An unchecked box keeps the default value -1, which the window treats as unchecked because it
    // only tests for values above 0.
    if (checked) n.m_nValue = 1;
    return n;
}

clsDWLayoutObject& clsDWLayoutObject::AddRadioGroup(int32_t id, const std::string& caption,
                                                    int32_t minWidth, int32_t minHeight) {
    DW_REQUIRE_BOX();
    clsDWLayoutObject& n = AddChild(kDWRadioGroup, id);
    n.m_strText = caption;
    n.m_nMinWidth = minWidth;
    n.m_nMinHeight = minHeight;
    return n;
}

clsDWLayoutObject& clsDWLayoutObject::AddComboBox(int32_t id, const std::string& text,
                                                  int32_t minWidth, bool editable, bool sorted) {
    DW_REQUIRE_BOX();
    clsDWLayoutObject& n = AddChild(kDWComboBox, id);
    n.m_strText = text;
    n.m_nMinWidth = minWidth;
    n.m_nFlags = (editable ? kDWComboEditable : 0) | (sorted ? kDWComboSorted : 0);
    return n;
}

clsDWLayoutObject& clsDWLayoutObject::AddListBox(int32_t id, int32_t minWidth, int32_t minHeight,
                                                 bool multiSelect, bool sorted) {
    DW_REQUIRE_BOX();
    clsDWLayoutObject& n = AddChild(kDWListBox, id);
    n.m_nMinWidth = minWidth;
    n.m_nMinHeight = minHeight;
    n.m_nFlags = (multiSelect ? kDWListMultiSelect : 0) | (sorted ? kDWListSorted : 0);
    return n;
}

// A separator runs across its parent's direction. In an HBox it is vertical and `length` is its
// minimum height. In a VBox it is horizontal and `length` is its minimum width.
clsDWLayoutObject& clsDWLayoutObject::AddSeparator(int32_t id, int32_t length) {
    DW_REQUIRE_BOX();
    const bool vertical = m_nKind == kDWHBox;
    clsDWLayoutObject& n = AddChild(kDWSeparator, id);
    if (vertical) {
        n.m_nFlags = kDWSeparatorVertical;
        n.m_nMinHeight = length;
    } else {
        n.m_nMinWidth = length;
    }
    return n;
}

clsDWLayoutObject& clsDWLayoutObject::AddPicture(int32_t id, int32_t minWidth, int32_t minHeight,
                                                 int32_t maxWidth, int32_t maxHeight) {
    DW_REQUIRE_BOX();
    clsDWLayoutObject& n = AddChild(kDWPicture, id);
    n.m_nMinWidth = minWidth;
    n.m_nMinHeight = minHeight;
    n.m_nMaxWidth = maxWidth;
    n.m_nMaxHeight = maxHeight;
    return n;
}

#undef DW_REQUIRE_BOX

// Clamps by kind before storing. Radio groups count from 1 (0 = none): with 3 items, 5 becomes 3
// and -2 becomes 0. Combo and list boxes count from 0: with 3 items, 7 becomes 2. Without an item
// list, only the lower bound applies to these kinds. Progress bars range over 0..100. Any other
// kind stores the value unchanged.
void clsDWLayoutObject::SetValue(int32_t value) {
    const int32_t count = GetItemCount();
    switch (m_nKind) {
    case kDWCheckBox:
        value = value > 0 ? 1 : 0;
        break;
    case kDWRadioGroup:
        if (value <= 0)
            value = 0;
        else if (m_pItems && value > count)
            value = count;
        break;
    case kDWComboBox:
    case kDWListBox:
        if (value <= 0)
            value = 0;
        else if (m_pItems && value >= count)
            value = count - 1;
        break;
    case kDWProgressBar:
        if (value <= 0)
            value = 0;
        else if (value > 100)
            value = 100;
        break;
    default:
        break;
    }
    m_nValue = value;
}

// Lazily creates the list. It answers false only when allocation fails, and callers then skip
// storing.
bool clsDWLayoutObject::EnsureItems() {
    if (m_pItems) return true;
    try {
        m_pItems = std::make_unique<StringList>();
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

void clsDWLayoutObject::AddItem(const std::string& line) {
    try {
        // push_back may itself throw bad_alloc after the list exists; the catch below absorbs that
        // too.
        if (EnsureItems()) m_pItems->push_back(line);
    } catch (const std::bad_alloc&) {
        // The line is not stored.
    }
}

void clsDWLayoutObject::SetItems(const std::string& text) {
    try {
        // Replaces the whole list, so earlier lines do not survive.
        if (EnsureItems()) *m_pItems = SplitDWLines(text);
    } catch (const std::bad_alloc&) {
        // The lines are not stored.
    }
}

// Checks each child, then that child's subtree, before moving to the next sibling. The first match
// wins and sets `found`. A miss below resets `found` to false, so on return the flag always
// matches whether the result is non-null.
clsDWLayoutObject* clsDWLayoutObject::FindById(int32_t id, bool& found) {
    for (clsDWLayoutObject& child : m_vecChildren) {
        if (child.m_nId == id) {
            found = true;
            return &child;
        }
        if (clsDWLayoutObject* hit = child.FindById(id, found)) return hit;
    }
    found = false;
    return nullptr;
}
