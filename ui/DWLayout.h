#pragma once
// The layout engine: turns a dialog description into pixel geometry. Every
// node's size comes from a fixed table of per-kind metrics and the extent of
// its text in the dialog font; boxes place their children in a row or column
// with gaps that depend on the two neighbours' kinds; spacers, list boxes,
// multi-line edits and tab controls share spare space; a 14-pixel margin
// surrounds the whole.
//
// A layout is computed once per tree: positions accumulate, so a second
// CalculateLayout shifts everything again.
//
// Thread: the host's thread (text is measured by the UI backend in use).
#include "ui/DWLayoutObject.h"

#include <cstdint>
#include <string>

struct stcDWMetrics {
    bool bMeasureText = false;
    int32_t nHeight = 0;
    int32_t nItemGap = 0;
    int32_t nMinWidth = 0;
    int32_t nPadding = 0;
};

stcDWMetrics GetControlMetrics(int32_t kind);
// Margin codes 0 to 11; other codes leave the outputs unchanged.
void GetBoxMargins(int32_t code, int32_t& first, int32_t& second);
// On entry `width` holds the wrap width (0: no wrapping).
void MeasureText(int32_t kind, const std::string& text, int32_t& width, int32_t& height);

// Whether CORVESTA_DIALOG_OUTLINE asks for the layout outline.
bool DialogOutlineRequested();

class clsDWLayout {
public:
    void SetRoot(const clsDWLayoutObject& node) { m_Root = node; }
    void SetCaption(const std::string& text) { m_strCaption = text; }
    clsDWLayoutObject* FindObject(int32_t id, bool& found) { return m_Root.FindById(id, found); }
    void CalculateLayout();

    void MeasureTree(clsDWLayoutObject& node);
    void LayoutBox(clsDWLayoutObject& node, bool measure, bool position);
    void StretchChildren(clsDWLayoutObject& node, int32_t width, int32_t height,
                         bool shiftFollowing);
    int32_t GetSpacing(const clsDWLayoutObject& first, const clsDWLayoutObject& second,
                       bool vertical);
    void OffsetObject(clsDWLayoutObject& node, int32_t dx, int32_t dy);

    clsDWLayoutObject m_Root;
    std::string m_strCaption;
    int32_t m_nClientWidth = 0;
    int32_t m_nClientHeight = 0;
    // The window draws the layout's outline over its controls (a layout
    // debugging aid); on when CORVESTA_DIALOG_OUTLINE is set to anything but
    // "" or "0".
    bool m_bShowOutline = DialogOutlineRequested();
};
