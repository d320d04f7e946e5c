#pragma once
// One node of a dialog description: a box that arranges its children in a row
// or a column, a tab control with its pages, a spacer, or a leaf control. A
// dialog builds its tree with the Add operations, the layout engine
// (DWLayout.h) gives every node its geometry, and the dynamic window
// (DynamicWindow.h) creates one control per node and writes the user's input
// back into the nodes.
//
// A node owns its item list and its children. Copies are deep. Children live
// where adding a sibling does not move them, so the reference an Add
// operation answers stays valid for the life of its parent.
//
// Misuse of the builder (an Add on a node that is not a box, AddTab on a node
// that is not a tab control, initialising a node twice) throws the integer -1
// and changes nothing.
//
// Thread: whichever thread builds the dialog; nodes are not shared.
#include "core/StringList.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

class clsDWLayoutObject;
using vecDWLayoutObjectList = std::deque<clsDWLayoutObject>;

// Node kinds.
enum : int8_t {
    kDWUninitialised = 0,
    kDWButton = 1,
    kDWLabel = 2,
    kDWEdit = 3,
    kDWCheckBox = 4,
    kDWRadioGroup = 5,
    kDWComboBox = 6,
    kDWListBox = 7,
    kDWProgressBar = 8,
    kDWSeparator = 9,
    kDWPicture = 10,
    kDWHBox = -1,
    kDWVBox = -2,
    kDWSpacer = -3,
    kDWFixedSpace = -4,
    kDWTabControl = -5,
};

// Flag bits, by kind.
enum : uint32_t {
    kDWButtonDefault = 1,
    kDWButtonCancel = 2,
    kDWButtonCloses = 4,
    kDWLabelLink = 1,
    kDWEditMultiLine = 1,
    kDWEditPassword = 2,
    kDWEditReadOnly = 4,
    kDWEditSelectAll = 8,
    kDWComboEditable = 1,
    kDWComboSorted = 2,
    kDWListMultiSelect = 1,
    kDWListSorted = 2,
    kDWSeparatorVertical = 1,
    kDWPictureResource = 1,
    kDWPictureStretch = 2,
    kDWPictureTransparent = 4,
    kDWBoxFramed = 1,
    kDWBoxTabPage = 2,
};

class clsDWLayoutObject {
public:
    clsDWLayoutObject() = default;
    clsDWLayoutObject(const clsDWLayoutObject& other);
    clsDWLayoutObject& operator=(const clsDWLayoutObject& other);
    clsDWLayoutObject(clsDWLayoutObject&&) noexcept = default;
    clsDWLayoutObject& operator=(clsDWLayoutObject&&) noexcept = default;
    ~clsDWLayoutObject() = default;

    // Root initialisers for a fresh node.
    void InitHBox(int32_t id, const std::string& caption, int32_t minWidth, bool framed);
    void InitVBox(int32_t id, const std::string& caption, int32_t minHeight, bool framed);

    // Builders, on a box (AddTab: on a tab control).
    clsDWLayoutObject& AddHBox(int32_t id, const std::string& caption, int32_t minWidth,
                               bool framed);
    clsDWLayoutObject& AddVBox(int32_t id, const std::string& caption, int32_t minHeight,
                               bool framed);
    clsDWLayoutObject& AddSpacer(int32_t id);
    clsDWLayoutObject& AddFixedSpace(int32_t id, int32_t width, int32_t height, int32_t maxWidth,
                                     int32_t maxHeight);
    clsDWLayoutObject& AddTabControl(int32_t id, int32_t minWidth, int32_t minHeight);
    clsDWLayoutObject& AddTab(int32_t id, const std::string& caption, bool vertical,
                              int32_t minWidth, int32_t minHeight);
    clsDWLayoutObject& AddButton(int32_t id, const std::string& caption, int32_t minWidth,
                                 int32_t minHeight, bool isDefault, bool isCancel, bool closes);
    clsDWLayoutObject& AddLabel(int32_t id, const std::string& text, int32_t minWidth,
                                int32_t minHeight, int32_t maxWidth, int32_t maxHeight);
    clsDWLayoutObject& AddEdit(int32_t id, const std::string& text, int32_t minWidth,
                               int32_t minHeight, bool password, bool readOnly, bool multiLine,
                               bool selectAll);
    clsDWLayoutObject& AddCheckBox(int32_t id, const std::string& caption, int32_t minWidth,
                                   int32_t minHeight, bool checked);
    clsDWLayoutObject& AddRadioGroup(int32_t id, const std::string& caption, int32_t minWidth,
                                     int32_t minHeight);
    clsDWLayoutObject& AddComboBox(int32_t id, const std::string& text, int32_t minWidth,
                                   bool editable, bool sorted);
    clsDWLayoutObject& AddListBox(int32_t id, int32_t minWidth, int32_t minHeight, bool multiSelect,
                                  bool sorted);
    clsDWLayoutObject& AddSeparator(int32_t id, int32_t length);
    clsDWLayoutObject& AddPicture(int32_t id, int32_t minWidth, int32_t minHeight, int32_t maxWidth,
                                  int32_t maxHeight);

    // Accessors.
    void SetText(const std::string& text) { m_strText = text; }
    // Stores the value clamped by kind (see the .cpp).
    void SetValue(int32_t value);
    void SetFlags(uint32_t flags) { m_nFlags = flags; }
    void AddItem(const std::string& line);
    // Replaces the lines with those of `text`, split at CR LF, CR or LF.
    void SetItems(const std::string& text);
    void SetEnabled(bool enabled) { m_bEnabled = enabled; }
    const std::string& GetText() const { return m_strText; }
    int32_t GetValue() const { return m_nValue; }
    // Lines in the item list; 0 without one.
    int32_t GetItemCount() const { return m_pItems ? static_cast<int32_t>(m_pItems->size()) : 0; }
    // The first descendant (pre-order) with the id; the node itself is not
    // compared.
    clsDWLayoutObject* FindById(int32_t id, bool& found);

    // Natural size of a leaf (layout engine).
    void Measure();

    bool HasChildren() const { return !m_vecChildren.empty(); }
    bool IsBox() const { return m_nKind == kDWHBox || m_nKind == kDWVBox; }

    int8_t m_nKind = kDWUninitialised;
    int32_t m_nId = -1;
    std::string m_strText;
    int32_t m_nValue = -1;
    uint32_t m_nFlags = 0;
    std::unique_ptr<StringList> m_pItems;
    bool m_bEnabled = true;
    bool m_bVisible = true;
    int32_t m_nX = 0;
    int32_t m_nY = 0;
    int32_t m_nWidth = 0;
    int32_t m_nHeight = 0;
    int32_t m_nMinWidth = 0;
    int32_t m_nMinHeight = 0;
    int32_t m_nMaxWidth = 0;
    int32_t m_nMaxHeight = 0;
    vecDWLayoutObjectList m_vecChildren;

private:
    clsDWLayoutObject& AddChild(int8_t kind, int32_t id);
    // Creates the item list when missing; false when that fails.
    bool EnsureItems();
};

// Splits a text into lines at CR LF, CR or LF.
StringList SplitDWLines(const std::string& text);
