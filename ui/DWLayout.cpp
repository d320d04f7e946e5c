/*
 * Computes dialog geometry over a tree of layout objects in passes. MeasureTree sizes each leaf,
 * children before parents, from its kind's metrics and its text. LayoutBox then sums each row or
 * column with gaps from GetSpacing and, when positioning, moves whole subtrees into place with
 * OffsetObject. StretchChildren hands spare width or height to spacers, list boxes, multi-line
 * edits and tab controls, and makes radio groups and separators span the cross axis.
 * CalculateLayout runs these in that order on m_Root and adds the outer margin. Positions only
 * ever move by offsets, so ordinary leaves are reset to zero while measuring and later offsets add
 * to that.
 */
#include "ui/DWLayout.h"

#include "platform/ui/Services.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

// Fields in order: measure text, height, gap between items, minimum width, padding. A button is 22
// high and at least 75 wide with 10 pixels added to its text; any kind not listed gets all zeros
// and no text measuring.
stcDWMetrics GetControlMetrics(int32_t kind) {
    switch (kind) {
    case kDWButton:
        return {true, 22, 0, 75, 10};
    case kDWLabel:
        return {true, 16, 8, 0, 1};
    case kDWEdit:
        return {false, 20, 0, 100, 0};
    case kDWCheckBox:
        return {true, 20, 12, 40, 36};
    case kDWRadioGroup:
        return {true, 20, 6, 40, 36};
    case kDWComboBox:
        return {false, 20, 8, 60, 20};
    case kDWListBox:
        return {false, 50, 8, 60, 0};
    case kDWProgressBar:
        return {false, 16, 0, 150, 0};
    case kDWSeparator:
        return {false, 3, 0, 100, 0};
    default:
        return {};
    }
}

bool DialogOutlineRequested() {
    const char* value = std::getenv("CORVESTA_DIALOG_OUTLINE");
    // Unset, empty and "0" all mean off.
    return value && *value && std::strcmp(value, "0") != 0;
}

void GetBoxMargins(int32_t code, int32_t& first, int32_t& second) {
    // Rows by code: 0 is the outer margin, 1 and 2 the frame's left/top and right/bottom, 3 to 8
    // gaps between neighbours, 10 and 11 a tab control's left/top and right/bottom.
    static const int32_t table[12][2] = {{14, 14}, {8, 22}, {10, 10}, {8, 8}, {14, 14}, {4, 4},
                                         {6, 0},   {6, 0},  {8, 4},   {4, 4}, {10, 28}, {10, 10}};
    if (code < 0 || code > 11) return;
    first = table[code][0];
    second = table[code][1];
}

void MeasureText(int32_t kind, const std::string& text, int32_t& width, int32_t& height) {
    const stcDWMetrics m = GetControlMetrics(kind);
    // The incoming width is kept as the wrap width before width becomes an output.
    const int32_t wrap = width;
    width = m.nPadding;
    height = m.nHeight;
    if (m.bMeasureText) {
        const ui::TextExtent extent = ui::MeasureText(text, wrap);
        // Worked: a button whose text is 15 wide gets 10 + 15 + 1 = 26, then is raised to its
        // minimum of 75; its height stays 22 unless the text is taller.
        width += extent.width + 1;
        if (extent.height > height) height = extent.height;
    }
    if (width < m.nMinWidth) width = m.nMinWidth;
}

namespace {

// Insets of a framed box: left, top, right, bottom.
struct Insets {
    int32_t l = 0, t = 0, r = 0, b = 0;
};

// Unframed boxes have no insets; a framed one gets 8 left, 22 top, 10 right and 10 bottom.
Insets FrameInsets(const clsDWLayoutObject& node) {
    Insets in;
    if (node.m_nFlags & kDWBoxFramed) {
        GetBoxMargins(1, in.l, in.t);
        GetBoxMargins(2, in.r, in.b);
    }
    return in;
}

// A limit of zero or less means none; the maximum is applied after the minimum, so it wins when
// both conflict.
void ApplyLimits(clsDWLayoutObject& n) {
    if (n.m_nMinWidth > 0 && n.m_nWidth < n.m_nMinWidth) n.m_nWidth = n.m_nMinWidth;
    if (n.m_nMaxWidth > 0 && n.m_nWidth > n.m_nMaxWidth) n.m_nWidth = n.m_nMaxWidth;
    if (n.m_nMinHeight > 0 && n.m_nHeight < n.m_nMinHeight) n.m_nHeight = n.m_nMinHeight;
    if (n.m_nMaxHeight > 0 && n.m_nHeight > n.m_nMaxHeight) n.m_nHeight = n.m_nMaxHeight;
}

// Spacers count here, so they take a share of spare space like the controls listed.
bool IsStretchable(const clsDWLayoutObject& c) {
    return c.m_nKind == kDWTabControl || c.m_nKind == kDWListBox || c.m_nKind == kDWSpacer ||
           (c.m_nKind == kDWEdit && (c.m_nFlags & kDWEditMultiLine));
}

} // namespace

void clsDWLayoutObject::Measure() {
    m_nWidth = 0;
    m_nHeight = 0;
    // Kinds of zero or below stay 0 by 0.
    if (m_nKind <= 0) return;
    switch (m_nKind) {
    case kDWRadioGroup: {
        // Only a missing item list gets the placeholder; an existing empty one leaves the count at
        // zero.
        if (!m_pItems || m_pItems->empty()) {
            if (!m_pItems) AddItem("No Items");
        }
        const int32_t n = GetItemCount();
        int32_t l = 0, t = 0, r = 0, b = 0;
        GetBoxMargins(1, l, t);
        GetBoxMargins(2, r, b);
        const stcDWMetrics m = GetControlMetrics(kDWRadioGroup);
        // The frame's left and right (8 + 10) plus padding on both sides (2 × 36) give 90 pixels
        // around the widest item.
        const int32_t extra = l + r + 2 * m.nPadding;
        const int32_t wrap = m_nMaxWidth - extra;
        int32_t W = 0, H = 0;
        for (int32_t i = 0; i < n; ++i) {
            int32_t w = wrap, h = 0;
            ::MeasureText(kDWRadioGroup, (*m_pItems)[i], w, h);
            W = std::max(W, w);
            H = std::max(H, h);
        }
        m_nWidth = W + extra;
        // Items are stacked at their tallest height with a 6-pixel gap: three items of 20 give 60
        // + 12 + 22 + 10 = 104.
        m_nHeight = H * n + (n - 1) * m.nItemGap + t + b;
        ApplyLimits(*this);
        return;
    }
    case kDWSeparator:
        if (m_nFlags & kDWSeparatorVertical) {
            m_nWidth = 3;
            // A horizontal separator is at least 100 wide; a vertical one is at least half that
            // high, 50.
            m_nHeight = std::max(m_nMinHeight, GetControlMetrics(kDWSeparator).nMinWidth / 2);
        } else {
            m_nWidth = std::max(m_nMinWidth, GetControlMetrics(kDWSeparator).nMinWidth);
            m_nHeight = 3;
        }
        return;
    case kDWPicture: {
        // A picture that is not a resource, or whose bitmap fails to load, stays 0 by 0.
        if (!(m_nFlags & kDWPictureResource)) return;
        ui::Bitmap bitmap;
        if (ui::LoadBitmap(m_strText, bitmap)) {
            m_nWidth = bitmap.width;
            m_nHeight = bitmap.height;
        }
        return;
    }
    // Box kinds also land here and get zero-metric sizes; LayoutBox replaces those sizes for boxes
    // and tab controls.
    default: {
        int32_t w = m_nMaxWidth, h = 0;
        ::MeasureText(m_nKind, m_strText, w, h);
        m_nWidth = w;
        m_nHeight = h;
        ApplyLimits(*this);
        return;
    }
    }
}

int32_t clsDWLayout::GetSpacing(const clsDWLayoutObject& first, const clsDWLayoutObject& second,
                                bool vertical) {
    auto isSpace = [](const clsDWLayoutObject& n) {
        return n.m_nKind == kDWSpacer || n.m_nKind == kDWFixedSpace;
    };
    // A spacer's own size already is the gap, so no extra gap is added beside it.
    if (isSpace(first) || isSpace(second)) return 0;
    // Two edits in a row give code 8: 8 pixels apart side by side, 4 above each other; unlike
    // kinds fall back to code 3, 8 either way, and any box gives 14.
    int32_t code = 3;
    if (first.IsBox() || second.IsBox()) {
        code = 4;
    } else if (first.m_nKind == second.m_nKind) {
        switch (first.m_nKind) {
        case kDWButton:
            code = 5;
            break;
        case kDWEdit:
            code = 8;
            break;
        case kDWCheckBox:
            code = 7;
            break;
        case kDWRadioGroup:
            code = 6;
            break;
        default:
            code = 3;
            break;
        }
    }
    int32_t along = 0, across = 0;
    GetBoxMargins(code, along, across);
    // The first margin value is the gap along a row, the second the gap down a column.
    return vertical ? across : along;
}

// Moves the whole subtree, so nested positions stay relative to their parent.
void clsDWLayout::OffsetObject(clsDWLayoutObject& node, int32_t dx, int32_t dy) {
    node.m_nX += dx;
    node.m_nY += dy;
    for (clsDWLayoutObject& child : node.m_vecChildren)
        OffsetObject(child, dx, dy);
}

// Children are done before their parent, so a box's own Measure sees measured children.
void clsDWLayout::MeasureTree(clsDWLayoutObject& node) {
    for (clsDWLayoutObject& child : node.m_vecChildren) {
        if (child.HasChildren())
            MeasureTree(child);
        else
            child.Measure();
    }
    node.Measure();
}

void clsDWLayout::LayoutBox(clsDWLayoutObject& node, bool measure, bool position) {
    if (!node.HasChildren()) return;
    auto& kids = node.m_vecChildren;
    const size_t count = kids.size();

    // Tab pages share one area: the control takes the largest page plus insets of 10 left, 28 top,
    // 10 right and 10 bottom.
    if (node.m_nKind == kDWTabControl) {
        int32_t l = 0, t = 0, r = 0, b = 0;
        GetBoxMargins(10, l, t);
        GetBoxMargins(11, r, b);
        if (measure) {
            int32_t W = 0, H = 0;
            for (clsDWLayoutObject& page : kids) {
                LayoutBox(page, true, false);
                W = std::max(W, page.m_nWidth);
                H = std::max(H, page.m_nHeight);
            }
            if (node.m_nMinWidth - (l + r) > W) W = node.m_nMinWidth - (l + r);
            if (node.m_nMinHeight - (t + b) > H) H = node.m_nMinHeight - (t + b);
            node.m_nWidth = W + l + r;
            node.m_nHeight = H + t + b;
        }
        if (position) {
            const int32_t IW = node.m_nWidth - (l + r);
            const int32_t IH = node.m_nHeight - (t + b);
            for (clsDWLayoutObject& page : kids) {
                // Each page is stretched to the inner area before its children are placed, so
                // stretching never needs to shift placed siblings.
                StretchChildren(page, IW, IH, false);
                page.m_nWidth = IW;
                page.m_nHeight = IH;
                LayoutBox(page, false, true);
            }
            for (clsDWLayoutObject& page : kids)
                OffsetObject(page, l, t);
        }
        return;
    }
    // Nodes with children that are neither boxes nor tab controls are left as they are.
    if (!node.IsBox()) return;
    const bool row = node.m_nKind == kDWHBox;

    // Child boxes are laid out first, so their sizes are final when this box sums them.
    for (size_t i = 0; i < count; ++i) {
        clsDWLayoutObject& child = kids[i];
        if (child.HasChildren()) {
            LayoutBox(child, measure, position);
        } else if (measure) {
            if (child.m_nKind == kDWSpacer) {
                // Ends are recognised by id, so a spacer sharing an id with the first or last
                // child is treated as an end and gets no size.
                if (child.m_nId == kids.front().m_nId || child.m_nId == kids.back().m_nId) {
                    child.m_nWidth = 0;
                    child.m_nHeight = 0;
                } else if (row) {
                    child.m_nWidth = GetSpacing(kids[i - 1], kids[i + 1], false);
                    child.m_nHeight = 0;
                } else {
                    child.m_nWidth = 0;
                    child.m_nHeight = GetSpacing(kids[i - 1], kids[i + 1], true);
                }
                // Making the size its own minimum keeps a spacer from measuring smaller later.
                child.m_nMinWidth = child.m_nWidth;
                child.m_nMinHeight = child.m_nHeight;
            } else if (child.m_nKind == kDWFixedSpace) {
                child.m_nWidth = child.m_nMinWidth;
                child.m_nHeight = child.m_nMinHeight;
            } else {
                // Resets the leaf's origin so this pass's offsets start from zero; labels sit one
                // pixel lower.
                child.m_nX = 0;
                child.m_nY = child.m_nKind == kDWLabel ? 1 : 0;
            }
        }
    }

    const Insets in = FrameInsets(node);
    if (measure) {
        // Worked: two 75-wide buttons in a row give 75 + 4 + 75 = 154 by 22; the first child must
        // exist, which holds since the node has children.
        int32_t W = kids[0].m_nWidth, H = kids[0].m_nHeight;
        for (size_t i = 1; i < count; ++i) {
            const clsDWLayoutObject& c = kids[i];
            if (row) {
                W += c.m_nWidth + GetSpacing(kids[i - 1], c, false);
                H = std::max(H, c.m_nHeight);
            } else {
                W = std::max(W, c.m_nWidth);
                H += c.m_nHeight + GetSpacing(kids[i - 1], c, true);
            }
        }
        node.m_nWidth = W;
        node.m_nHeight = H;
        // Minimums cover the insets too, so they are compared against the inner size.
        if (node.m_nMinWidth - (in.l + in.r) > W) W = node.m_nMinWidth - (in.l + in.r);
        if (node.m_nMinHeight - (in.t + in.b) > H) H = node.m_nMinHeight - (in.t + in.b);
        // Only a raised size needs stretching; shiftFollowing is off because nothing has been
        // placed yet.
        if (W > node.m_nWidth || H > node.m_nHeight) {
            StretchChildren(node, W, H, false);
            node.m_nWidth = W;
            node.m_nHeight = H;
        }
        // Framed insets are added last: a framed 154 by 22 row becomes 172 by 54.
        node.m_nWidth += in.l + in.r;
        node.m_nHeight += in.t + in.b;
    }
    if (position) {
        const int32_t IW = node.m_nWidth - (in.l + in.r);
        const int32_t IH = node.m_nHeight - (in.t + in.b);
        // Child boxes are filled across the box's inner size before placing, so a child row gets
        // the full inner height.
        for (clsDWLayoutObject& child : kids) {
            if (!child.HasChildren()) continue;
            if (row)
                StretchChildren(child, child.m_nWidth, IH, true);
            else
                StretchChildren(child, IW, child.m_nHeight, true);
        }
        // Running ends start after the first child, which stays at the origin unless the frame
        // moves it to the insets.
        int32_t X = kids[0].m_nWidth, Y = kids[0].m_nHeight;
        if (in.l > 0 || in.t > 0) {
            OffsetObject(kids[0], in.l, in.t);
            if (row)
                X += in.l;
            else
                Y += in.t;
        }
        for (size_t i = 1; i < count; ++i) {
            clsDWLayoutObject& c = kids[i];
            // Gaps are recomputed here and match those summed while measuring, so positions agree
            // with the measured size.
            const int32_t g = GetSpacing(kids[i - 1], c, !row);
            if (row) {
                OffsetObject(c, X + g, in.t);
                X += c.m_nWidth + g;
            } else {
                OffsetObject(c, in.l, Y + g);
                Y += c.m_nHeight + g;
            }
        }
    }
}

void clsDWLayout::StretchChildren(clsDWLayoutObject& node, int32_t W, int32_t H,
                                  bool shiftFollowing) {
    if (!node.HasChildren()) return;
    const Insets in = FrameInsets(node);
    const bool row = node.m_nKind == kDWHBox;
    const bool column = node.m_nKind == kDWVBox;
    // Spare space starts as the growth requested; spacers and stretchables then add their current
    // sizes back, since they are resized from scratch.
    int32_t spareW = W - node.m_nWidth;
    int32_t spareH = H - node.m_nHeight;
    int32_t n = 0;
    auto& kids = node.m_vecChildren;
    for (clsDWLayoutObject& c : kids) {
        if (c.m_nKind == kDWSpacer) {
            ++n;
            if (row)
                spareW += c.m_nWidth;
            else
                spareH += c.m_nHeight;
        } else if (IsStretchable(c)) {
            ++n;
            if (row) {
                c.m_nHeight = H - (in.t + in.b);
                spareW += c.m_nWidth;
            } else {
                c.m_nWidth = W - (in.l + in.r);
                spareH += c.m_nHeight;
            }
        } else if (c.m_nKind == kDWRadioGroup || c.m_nKind == kDWSeparator) {
            if (row)
                c.m_nHeight = H - (in.t + in.b);
            else
                c.m_nWidth = W - (in.l + in.r);
        }
    }
    // A tab control is neither row nor column, so nothing is shared among its pages.
    if ((n > 0 && spareW > 0 && row) || (n > 0 && spareH > 0 && column)) {
        for (size_t i = 0; i < kids.size(); ++i) {
            clsDWLayoutObject& c = kids[i];
            if (!IsStretchable(c)) continue;
            if (row) {
                // Worked: a row grown by 100 holding a 4-wide spacer and a 60-wide list box has
                // 164 spare, shared as 82 each; the spacer grows by 78 and the list box by 22.
                // Division drops the remainder, so 165 would leave one pixel unused.
                const int32_t share = spareW / n;
                // A stretchable already larger than its share keeps its size.
                if (share > c.m_nWidth) {
                    const int32_t grow = share - c.m_nWidth;
                    c.m_nWidth = share;
                    c.m_nHeight = H;
                    // Once positions exist, later siblings move by the growth so they do not
                    // overlap.
                    if (shiftFollowing)
                        for (size_t j = i + 1; j < kids.size(); ++j)
                            OffsetObject(kids[j], grow, 0);
                }
            } else {
                const int32_t share = spareH / n;
                if (share > c.m_nHeight) {
                    const int32_t grow = share - c.m_nHeight;
                    c.m_nWidth = W;
                    c.m_nHeight = share;
                    if (shiftFollowing)
                        for (size_t j = i + 1; j < kids.size(); ++j)
                            OffsetObject(kids[j], 0, grow);
                }
            }
        }
    }
    // A tab control's size is set by its caller and is not raised here.
    if (node.m_nKind == kDWTabControl) return;
    // Nodes are only ever grown to the requested size, never shrunk.
    if (W > node.m_nWidth) node.m_nWidth = W;
    if (H > node.m_nHeight) node.m_nHeight = H;
}

void clsDWLayout::CalculateLayout() {
    MeasureTree(m_Root);
    LayoutBox(m_Root, true, true);
    // Stretches the root's children against the root's own measured size, so the extra comes only
    // from the sizes of its spacers and stretchables.
    StretchChildren(m_Root, m_Root.m_nWidth, m_Root.m_nHeight, true);
    int32_t mx = 0, my = 0;
    GetBoxMargins(0, mx, my);
    OffsetObject(m_Root, mx, my);
    // The 14-pixel margin lies on both sides: a 200 by 100 root gives a 228 by 128 client area.
    m_nClientWidth = m_Root.m_nWidth + 2 * mx;
    m_nClientHeight = m_Root.m_nHeight + 2 * my;
}
