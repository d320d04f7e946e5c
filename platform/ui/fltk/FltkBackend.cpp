#include "platform/ui/fltk/FltkBackend.h"

#include "platform/loop/EventLoop.h"
#include "platform/os/Codepage.h"
#include "platform/os/MessageSink.h"
#include "platform/ui/Controls.h"
#include "platform/ui/TextMeasure.h"
#include "platform/ui/fltk/OwnDisplayMessage.h"

#include <FL/Enumerations.H>
#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_File_Chooser.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Hold_Browser.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Input_Choice.H>
#include <FL/Fl_Multi_Browser.H>
#include <FL/Fl_Multiline_Input.H>
#include <FL/Fl_Progress.H>
#include <FL/Fl_RGB_Image.H>
#include <FL/Fl_Round_Button.H>
#include <FL/Fl_Secret_Input.H>
#include <FL/Fl_Tabs.H>
#include <FL/fl_draw.H>
#include <FL/x.H>

#include <X11/Xlib.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <dlfcn.h>
#include <map>
#include <memory>
#include <optional>
#include <thread>

namespace ui {
namespace {

constexpr Fl_Font kFont = FL_HELVETICA;
constexpr Fl_Fontsize kFontSize = 12;
// The smallest size a drop-down list's chosen item is shrunk to: the longest
// item of the dialogs fits its box at this size.
constexpr Fl_Fontsize kSmallestFitSize = 6;

std::function<void(Form&)> g_modalHook;
std::map<Form*, Fl_Window*> g_windows;

// Model texts are Windows-1252; FLTK draws UTF-8.
std::string Utf8(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
            out += '\n';
        } else {
            out += text[i];
        }
    }
    return os::Cp1252ToUtf8(out);
}

// Characters outside Windows-1252 become "?".
std::string FromUtf8(const char* text) {
    std::string out;
    if (text) os::Utf8ToCp1252(text, out);
    return out;
}

// A widget's text as the person typed it (UTF-8).
std::string TypedText(const char* text) {
    return text ? text : "";
}

// A label FLTK draws as written: '@' starts a symbol and '&' marks a
// shortcut unless doubled.
std::string LabelText(const std::string& text) {
    std::string out;
    for (const char c : Utf8(text)) {
        if (c == '@' || c == '&') out += c;
        out += c;
    }
    return out;
}

// A menu entry as written: '/' separates sub-menus, '\' escapes, a leading
// '_' draws a divider.
std::string MenuText(const std::string& text) {
    std::string out;
    for (const char c : LabelText(text)) {
        if (c == '/' || c == '\\' || c == '_') out += '\\';
        out += c;
    }
    return out;
}

void PumpHostLoop(void* scope) {
    if (evloop::EventLoop* loop = evloop::EventLoop::Current()) loop->process_messages(0);
    Fl::repeat_timeout(0.01, PumpHostLoop, scope);
}

// Keeps the host loop pumped for as long as a toolkit loop of ours runs. Each
// loop has a timer of its own: a loop opened by a task of the host loop runs
// inside the outer loop's timer, which does not tick again until it returns.
// A scope ends only after the loops it encloses, never inside its own tick.
struct LoopScope {
    LoopScope() { Fl::add_timeout(0.01, PumpHostLoop, this); }
    ~LoopScope() { Fl::remove_timeout(PumpHostLoop, this); }
    LoopScope(const LoopScope&) = delete;
    LoopScope& operator=(const LoopScope&) = delete;
};

// The dialog window: Enter and Escape go to the default and cancel buttons
// (and nowhere else), the close box ends the loop.
//
// A key the focused widget does not take comes to the window as a keyboard
// event after the widget's groups declined it; only then does the toolkit
// offer it as a shortcut, first to the widget under the mouse and its groups,
// and a group answers Enter there by moving the focus on. So the window takes
// Enter and Escape as keyboard events, before any group sees a shortcut; a
// multi-line edit still takes Enter itself.
class DialogWindow : public Fl_Double_Window {
public:
    DialogWindow(Form& form, int w, int h) : Fl_Double_Window(w, h), m_form(form) {}
    int handle(int event) override {
        if (event == FL_KEYBOARD || event == FL_SHORTCUT) {
            const int key = Fl::event_key();
            if (key == FL_Enter || key == FL_KP_Enter || key == FL_Escape) {
                if (m_form.dialogKeys) {
                    if (Control* b = FindDialogKeyButton(m_form, key != FL_Escape)) b->UserClick();
                }
                return 1; // Escape never closes the window by itself
            }
        }
        return Fl_Double_Window::handle(event);
    }
    // Every repaint, an exposure copied from the back buffer included.
    void flush() override {
        Fl_Double_Window::flush();
        if (m_form.OnPaint) {
            try {
                m_form.OnPaint();
            } catch (...) {
                // A paint handler's failure leaves the drawing as it is.
            }
        }
    }

private:
    Form& m_form;
};

// A group box: an engraved frame with its caption on the top line.
class GroupFrame : public Fl_Group {
public:
    GroupFrame(int x, int y, int w, int h) : Fl_Group(x, y, w, h) {
        box(FL_NO_BOX);
        align(FL_ALIGN_INSIDE | FL_ALIGN_TOP_LEFT); // drawn by draw(), never outside
    }
    void draw() override {
        fl_color(parent() ? parent()->color() : FL_BACKGROUND_COLOR);
        fl_rectf(x(), y(), w(), h());
        fl_font(kFont, kFontSize);
        const int top = y() + fl_height() / 2;
        fl_draw_box(FL_ENGRAVED_FRAME, x(), top, w(), h() - (top - y()), color());
        if (label() && *label()) {
            int tw = 0, th = 0;
            fl_measure(label(), tw, th, 0);
            fl_color(color());
            fl_rectf(x() + 8, y(), tw, fl_height());
            fl_color(active_r() ? FL_FOREGROUND_COLOR : fl_inactive(FL_FOREGROUND_COLOR));
            fl_draw(label(), x() + 8, y(), tw, fl_height(), FL_ALIGN_LEFT, nullptr, 0);
        }
        draw_children();
    }
};

// A label: its text from the very top left corner, wrapped at its width
// (the toolkit's own label drawing keeps a margin the layout does not leave).
class LabelBox : public Fl_Box {
public:
    LabelBox(int x, int y, int w, int h, Control& c) : Fl_Box(x, y, w, h), m_control(c) {
        box(FL_NO_BOX);
    }
    void draw() override {
        fl_font(kFont, kFontSize);
        fl_color(active_r() ? FL_FOREGROUND_COLOR : fl_inactive(FL_FOREGROUND_COLOR));
        const std::string text = Utf8(m_control.Text());
        fl_draw(text.c_str(), x(), y(), w(), h(),
                FL_ALIGN_TOP_LEFT | FL_ALIGN_INSIDE | FL_ALIGN_CLIP |
                    (m_control.wordWrap ? FL_ALIGN_WRAP : 0),
                nullptr, 0);
    }

private:
    Control& m_control;
};

// A link: blue underlined text; a click is the control's click.
class LinkBox : public Fl_Box {
public:
    LinkBox(int x, int y, int w, int h, Control& c) : Fl_Box(x, y, w, h), m_control(c) {}
    void draw() override {
        fl_font(kFont, kFontSize);
        fl_color(active_r() ? FL_BLUE : fl_inactive(FL_BLUE));
        const std::string text = Utf8(m_control.Text());
        fl_draw(text.c_str(), x(), y(), w(), h(),
                FL_ALIGN_TOP_LEFT | FL_ALIGN_INSIDE | FL_ALIGN_CLIP, nullptr, 0);
        const int tw = std::min(w(), static_cast<int>(fl_width(text.c_str())));
        const int base = y() + fl_height() - fl_descent() + 1;
        fl_line(x(), base, x() + tw, base);
    }
    int handle(int event) override {
        switch (event) {
        case FL_ENTER:
            window()->cursor(FL_CURSOR_HAND);
            return 1;
        case FL_LEAVE:
            window()->cursor(FL_CURSOR_DEFAULT);
            return 1;
        case FL_PUSH:
            return 1;
        case FL_RELEASE:
            if (Fl::event_inside(this)) m_control.UserClick();
            return 1;
        default:
            return Fl_Box::handle(event);
        }
    }

private:
    Control& m_control;
};

// A drop-down list that shows its chosen item whole: an item wider than the
// box is drawn in the largest smaller size that fits, and it may use the
// whole box up to the arrow button. The list that drops down keeps the dialog
// font and is as wide as its widest item.
class FitChoice : public Fl_Choice {
public:
    using Fl_Choice::Fl_Choice;
    // The chosen item's text (UTF-8, as shown); empty when none is chosen.
    void SetChosenText(std::string text) {
        if (text == m_text) return;
        m_text = std::move(text);
        redraw();
    }
    void draw() override {
        // The toolkit draws the box and the arrow button, then the text here.
        const Fl_Menu_Item* chosen = mvalue();
        Fl_Menu_::value(static_cast<const Fl_Menu_Item*>(nullptr));
        Fl_Choice::draw();
        Fl_Menu_::value(chosen);
        if (!chosen || m_text.empty()) return;
        int left = 0, top = 0, width = 0, height = 0;
        TextArea(left, top, width, height);
        fl_push_clip(left, top, width, height);
        Fl_Color ink = active_r() ? textcolor() : fl_inactive(textcolor());
        if (Fl::focus() == this) {
            fl_color(selection_color());
            fl_rectf(left, top + 1, width, height - 2);
            ink = fl_contrast(ink, selection_color());
        }
        fl_font(textfont(), FitSize());
        fl_color(ink);
        fl_draw(m_text.c_str(), left + 1, top, width - 2, height, FL_ALIGN_LEFT, nullptr, 0);
        fl_pop_clip();
    }
    // The size the chosen text is drawn in.
    Fl_Fontsize FitSize() const {
        int left = 0, top = 0, width = 0, height = 0;
        TextArea(left, top, width, height);
        // A glyph may reach a pixel beyond its advance.
        const int room = width - 3;
        Fl_Fontsize size = kFontSize;
        for (; size > kSmallestFitSize; --size) {
            fl_font(textfont(), size);
            if (fl_width(m_text.c_str()) <= room) break;
        }
        return size;
    }

private:
    // Inside the sunken frame, left of the arrow button.
    void TextArea(int& left, int& top, int& width, int& height) const {
        const int dx = Fl::box_dx(FL_DOWN_BOX), dy = Fl::box_dy(FL_DOWN_BOX);
        const int arrow = std::min(20, h() - 2 * dy);
        left = x() + dx;
        top = y() + dy;
        width = std::max(0, w() - arrow - 2 * dx);
        height = std::max(0, h() - 2 * dy);
    }

    std::string m_text;
};

// A picture's box owns the copy of the bitmap it shows: a widget never
// deletes its image.
class PictureBox : public Fl_Box {
public:
    using Fl_Box::Fl_Box;
    ~PictureBox() override { delete image(); }
};

// Mirrors one control into its widget; the widget's callback feeds the
// user's actions back through the control.
class WidgetPeer : public Peer {
public:
    WidgetPeer(Fl_Widget* widget) : m_widget(widget) {}
    void Sync(Control& c) override {
        if (m_syncing) return;
        m_syncing = true;
        SyncCommon(c);
        SyncKind(c);
        m_syncing = false;
        if (m_widget->window()) m_widget->window()->redraw();
    }
    Fl_Widget* widget() const { return m_widget; }
    std::vector<Fl_Round_Button*> radios; // radio groups: one per item
    // The lines last given to a list or menu, so a selection change does not
    // rebuild it (a rebuild inside the widget's own callback would pull the
    // entries from under it).
    std::vector<std::string> shownItems;
    bool itemsShown = false;
    bool ItemsChanged(const Control& c) {
        if (itemsShown && shownItems == c.Items()) return false;
        shownItems = c.Items();
        itemsShown = true;
        return true;
    }

private:
    void SyncCommon(Control& c) {
        if (c.Kind() != ControlKind::Form && c.Kind() != ControlKind::TabSheet) {
            int x = 0, y = 0;
            c.FormPosition(x, y);
            if (c.Kind() == ControlKind::Bevel)
                m_widget->resize(x, y, c.verticalLine ? 2 : c.Width(),
                                 c.verticalLine ? c.Height() : 2);
            else
                m_widget->resize(x, y, c.Width(), c.Height());
            if (c.Visible())
                m_widget->show();
            else
                m_widget->hide();
        }
        if (c.Enabled())
            m_widget->activate();
        else
            m_widget->deactivate();
    }

    void SyncKind(Control& c);

    Fl_Widget* m_widget;
    bool m_syncing = false;
};

// Whether the widget shows what the person typed into `c`: text that lost
// characters stays as typed, since rewriting it with its "?" would leave
// nothing that tells a lost character from a typed "?".
bool ShowsTypedText(const char* shown, const Control& c) {
    return c.TextLost() && FromUtf8(shown) == c.Text();
}

void SetValueIfDifferent(Fl_Input_* input, const Control& c) {
    const char* shown = input->value() ? input->value() : "";
    if (ShowsTypedText(shown, c)) return;
    const std::string utf8 = Utf8(c.Text());
    if (utf8 != shown) input->value(utf8.c_str());
}

void WidgetPeer::SyncKind(Control& c) {
    switch (c.Kind()) {
    case ControlKind::Form:
        m_widget->copy_label(Utf8(c.Text()).c_str());
        break;
    case ControlKind::Button:
    case ControlKind::TabSheet:
        m_widget->copy_label(LabelText(c.Text()).c_str());
        break;
    case ControlKind::GroupBox:
        m_widget->copy_label(LabelText(c.Text()).c_str());
        break;
    case ControlKind::Edit: {
        auto* input = static_cast<Fl_Input*>(m_widget);
        input->readonly(c.readOnly);
        SetValueIfDifferent(input, c);
        break;
    }
    case ControlKind::Memo: {
        auto* input = static_cast<Fl_Multiline_Input*>(m_widget);
        input->readonly(c.readOnly);
        SetValueIfDifferent(input, c);
        break;
    }
    case ControlKind::CheckBox:
        m_widget->copy_label(LabelText(c.Text()).c_str());
        static_cast<Fl_Check_Button*>(m_widget)->value(c.Checked() ? 1 : 0);
        break;
    case ControlKind::RadioGroup: {
        m_widget->copy_label(LabelText(c.Text()).c_str());
        auto* group = static_cast<Fl_Group*>(m_widget);
        const int n = static_cast<int>(c.Items().size());
        if (static_cast<int>(radios.size()) != n) {
            for (Fl_Round_Button* b : radios)
                Fl::delete_widget(b);
            radios.clear();
            group->begin();
            for (int i = 0; i < n; ++i) {
                auto* b = new Fl_Round_Button(0, 0, 10, 10);
                b->type(FL_RADIO_BUTTON);
                b->labelfont(kFont);
                b->labelsize(kFontSize);
                b->callback(
                    [](Fl_Widget* w, void* data) {
                        auto* control = static_cast<Control*>(data);
                        auto* g = w->parent();
                        control->UserSelect(g->find(w));
                    },
                    &c);
                radios.push_back(b);
            }
            group->end();
        }
        int gx = 0, gy = 0;
        c.FormPosition(gx, gy);
        const int top = gy + 18, rowH = n > 0 ? std::max(16, (c.Height() - 24) / n) : 0;
        for (int i = 0; i < n; ++i) {
            radios[i]->resize(gx + 8, top + i * rowH, std::max(10, c.Width() - 16), rowH);
            radios[i]->copy_label(LabelText(c.Items()[i]).c_str());
            radios[i]->value(i == c.ItemIndex() ? 1 : 0);
        }
        break;
    }
    case ControlKind::ComboBox:
        if (c.editable) {
            auto* combo = static_cast<Fl_Input_Choice*>(m_widget);
            if (ItemsChanged(c)) {
                combo->clear();
                for (const std::string& item : c.Items())
                    combo->add(MenuText(item).c_str());
            }
            const char* shown = combo->value() ? combo->value() : "";
            if (!ShowsTypedText(shown, c) && Utf8(c.Text()) != shown)
                combo->value(Utf8(c.Text()).c_str());
        } else {
            auto* choice = static_cast<FitChoice*>(m_widget);
            if (ItemsChanged(c)) {
                choice->clear();
                for (const std::string& item : c.Items())
                    choice->add(MenuText(item).c_str());
            }
            choice->value(c.ItemIndex());
            const int index = c.ItemIndex();
            choice->SetChosenText(index >= 0 && index < static_cast<int>(c.Items().size())
                                      ? Utf8(c.Items()[index])
                                      : std::string());
        }
        break;
    case ControlKind::ListBox: {
        auto* list = static_cast<Fl_Browser*>(m_widget);
        if (ItemsChanged(c)) {
            list->clear();
            for (const std::string& item : c.Items())
                list->add(Utf8(item).c_str());
        }
        if (c.multiSelect) {
            for (size_t i = 0; i < c.Items().size(); ++i)
                list->select(static_cast<int>(i) + 1, c.Selected(static_cast<int>(i)) ? 1 : 0);
        } else {
            list->value(c.ItemIndex() + 1);
        }
        break;
    }
    case ControlKind::ProgressBar:
        static_cast<Fl_Progress*>(m_widget)->value(static_cast<float>(c.Position()));
        break;
    case ControlKind::PageControl: {
        auto* tabs = static_cast<Fl_Tabs*>(m_widget);
        const auto pages = c.Pages();
        const int active = c.ActivePageIndex();
        if (active >= 0 && active < static_cast<int>(pages.size()) && pages[active]->peer())
            tabs->value(static_cast<WidgetPeer*>(pages[active]->peer())->widget());
        break;
    }
    case ControlKind::Image:
        if (const Bitmap* bitmap = c.Picture(); bitmap && !m_widget->image()) {
            Fl_RGB_Image source(bitmap->rgb.data(), bitmap->width, bitmap->height, 3);
            Fl_Image* shown = source.copy(c.stretch ? c.Width() : bitmap->width,
                                          c.stretch ? c.Height() : bitmap->height);
            m_widget->image(shown);
        }
        break;
    default:
        break;
    }
}

// Creates the widget of `c` (and of its children) in the current group.
void Realize(Control& c) {
    int x = 0, y = 0;
    c.FormPosition(x, y);
    const int w = std::max(1, c.Width()), h = std::max(1, c.Height());
    Fl_Widget* widget = nullptr;
    Fl_Group* group = nullptr;
    switch (c.Kind()) {
    case ControlKind::Button:
        widget = new Fl_Button(x, y, w, h);
        widget->callback([](Fl_Widget*, void* data) { static_cast<Control*>(data)->UserClick(); },
                         &c);
        break;
    case ControlKind::Label:
        widget = new LabelBox(x, y, w, h, c);
        break;
    case ControlKind::LinkLabel:
        widget = new LinkBox(x, y, w, h, c);
        break;
    case ControlKind::Edit: {
        Fl_Input* input = c.password ? new Fl_Secret_Input(x, y, w, h) : new Fl_Input(x, y, w, h);
        input->when(FL_WHEN_CHANGED);
        input->callback(
            [](Fl_Widget* wd, void* data) {
                static_cast<Control*>(data)->UserTypeUtf8(
                    TypedText(static_cast<Fl_Input*>(wd)->value()));
            },
            &c);
        widget = input;
        break;
    }
    case ControlKind::Memo: {
        auto* input = new Fl_Multiline_Input(x, y, w, h);
        input->type(FL_MULTILINE_INPUT_WRAP);
        input->when(FL_WHEN_CHANGED);
        input->callback(
            [](Fl_Widget* wd, void* data) {
                static_cast<Control*>(data)->UserTypeUtf8(
                    TypedText(static_cast<Fl_Multiline_Input*>(wd)->value()));
            },
            &c);
        widget = input;
        break;
    }
    case ControlKind::CheckBox:
        widget = new Fl_Check_Button(x, y, w, h);
        widget->callback([](Fl_Widget*, void* data) { static_cast<Control*>(data)->UserClick(); },
                         &c);
        break;
    case ControlKind::RadioGroup:
        group = new GroupFrame(x, y, w, h);
        break;
    case ControlKind::ComboBox:
        if (c.editable) {
            auto* combo = new Fl_Input_Choice(x, y, w, h);
            combo->callback(
                [](Fl_Widget* wd, void* data) {
                    static_cast<Control*>(data)->UserTypeUtf8(
                        TypedText(static_cast<Fl_Input_Choice*>(wd)->value()));
                },
                &c);
            widget = combo;
        } else {
            auto* choice = new FitChoice(x, y, w, h);
            choice->callback(
                [](Fl_Widget* wd, void* data) {
                    static_cast<Control*>(data)->UserSelect(static_cast<Fl_Choice*>(wd)->value());
                },
                &c);
            widget = choice;
        }
        break;
    case ControlKind::ListBox: {
        Fl_Browser* list = c.multiSelect
                               ? static_cast<Fl_Browser*>(new Fl_Multi_Browser(x, y, w, h))
                               : static_cast<Fl_Browser*>(new Fl_Hold_Browser(x, y, w, h));
        list->format_char(0);
        list->callback(
            [](Fl_Widget* wd, void* data) {
                auto* control = static_cast<Control*>(data);
                auto* browser = static_cast<Fl_Browser*>(wd);
                if (control->multiSelect) {
                    for (int i = 0; i < browser->size(); ++i)
                        control->SetSelected(i, browser->selected(i + 1));
                } else {
                    control->UserSelect(browser->value() - 1);
                }
            },
            &c);
        widget = list;
        break;
    }
    case ControlKind::ProgressBar: {
        auto* bar = new Fl_Progress(x, y, w, h);
        bar->minimum(0);
        bar->maximum(100);
        bar->selection_color(FL_DARK_BLUE);
        widget = bar;
        break;
    }
    case ControlKind::Bevel: {
        auto* line = new Fl_Box(x, y, w, h);
        line->box(FL_THIN_DOWN_BOX);
        widget = line;
        break;
    }
    case ControlKind::Image: {
        auto* box = new PictureBox(x, y, w, h);
        box->box(FL_NO_BOX);
        box->align(FL_ALIGN_INSIDE | FL_ALIGN_TOP_LEFT | FL_ALIGN_CLIP);
        widget = box;
        break;
    }
    case ControlKind::PageControl: {
        auto* tabs = new Fl_Tabs(x, y, w, h);
        tabs->callback(
            [](Fl_Widget* wd, void* data) {
                auto* control = static_cast<Control*>(data);
                auto* t = static_cast<Fl_Tabs*>(wd);
                const auto pages = control->Pages();
                for (size_t i = 0; i < pages.size(); ++i)
                    if (pages[i]->peer() &&
                        static_cast<WidgetPeer*>(pages[i]->peer())->widget() == t->value())
                        control->UserSelect(static_cast<int>(i));
            },
            &c);
        group = tabs;
        break;
    }
    case ControlKind::TabSheet:
        group = new Fl_Group(x, y, w, h);
        break;
    case ControlKind::GroupBox:
        group = new GroupFrame(x, y, w, h);
        break;
    case ControlKind::Form:
        return;
    }
    if (group) widget = group;
    widget->labelfont(kFont);
    widget->labelsize(kFontSize);
    if (auto* input = dynamic_cast<Fl_Input_*>(widget)) {
        input->textfont(kFont);
        input->textsize(kFontSize);
    }
    if (auto* browser = dynamic_cast<Fl_Browser*>(widget)) {
        browser->textfont(kFont);
        browser->textsize(kFontSize);
    }
    if (auto* choice = dynamic_cast<Fl_Choice*>(widget)) {
        choice->textfont(kFont);
        choice->textsize(kFontSize);
    }
    if (group) {
        group->begin();
        for (auto& child : c.Children())
            Realize(*child);
        group->end();
        if (c.Kind() != ControlKind::PageControl) group->resizable(nullptr);
    }
    auto peer = std::make_unique<WidgetPeer>(widget);
    WidgetPeer* raw = peer.get();
    c.SetPeer(std::move(peer));
    raw->Sync(c);
}

// The display, once open, serves the process's whole life. Until then a
// failed open is tried again at most once a second: often enough that a
// display that was busy or not up yet comes into use, seldom enough that a
// line of the log costs no connection attempt.
bool g_displayOpen = false;
std::optional<std::chrono::steady_clock::time_point> g_displayTried;
constexpr std::chrono::seconds kDisplayRetry{1};

FontMetrics RealFont() {
    FontMetrics font;
    fl_font(kFont, kFontSize);
    font.width = [](const std::string& run) {
        fl_font(kFont, kFontSize);
        const std::string utf8 = os::Cp1252ToUtf8(run);
        // Rounded up: the label drawn word by word must never need more room.
        return static_cast<int>(std::ceil(fl_width(utf8.c_str(), static_cast<int>(utf8.size()))));
    };
    font.lineHeight = fl_height();
    font.averageCharWidth = static_cast<int>(fl_width("x") + 0.5);
    return font;
}

} // namespace

bool FltkBackend::DisplayAvailable() {
    if (g_displayOpen) return true;
    const auto now = std::chrono::steady_clock::now();
    if (g_displayTried && now - *g_displayTried < kDisplayRetry) return false;
    g_displayTried = now;
    const char* name = std::getenv("DISPLAY");
    // Message boxes of other threads use the library at the same time on
    // connections of their own.
    if (name && *name) fltk::InitXlibThreads();
    Display* display = name && *name ? XOpenDisplay(name) : nullptr;
    if (display) {
        fl_open_display(display);
        g_displayOpen = true;
    }
    return g_displayOpen;
}

void FltkBackend::FormCreated(Form&) {
    if (!DisplayAvailable()) throw CreateError("no display to show a window on");
}

void FltkBackend::RunModal(Form& form) {
    auto window = std::make_unique<DialogWindow>(form, std::max(1, form.ClientWidth()),
                                                 std::max(1, form.ClientHeight()));
    window->copy_label(Utf8(form.Text()).c_str());
    window->set_modal();
    window->callback(
        [](Fl_Widget*, void* data) {
            // The close box (Escape never gets here: the window takes it).
            static_cast<Form*>(data)->CloseBox();
        },
        &form);
    window->begin();
    for (auto& child : form.Children())
        Realize(*child);
    window->end();
    form.SetPeer(std::make_unique<WidgetPeer>(window.get()));
    // Centred on the screen.
    int sx = 0, sy = 0, sw = 0, sh = 0;
    Fl::screen_xywh(sx, sy, sw, sh);
    window->position(sx + (sw - window->w()) / 2, sy + (sh - window->h()) / 2);
    g_windows[&form] = window.get();

    LoopScope pumping;
    window->show();
    Control* focus = form.Focus();
    if (!focus) focus = FindDialogKeyButton(form, true);
    if (focus && focus->peer()) static_cast<WidgetPeer*>(focus->peer())->widget()->take_focus();
    if (form.OnShow) form.OnShow();
    while (form.ModalResult() == 0 && window->shown()) {
        Fl::wait(0.05);
        if (g_modalHook && form.ModalResult() == 0) g_modalHook(form);
    }
    window->hide();
    Fl::flush();
    g_windows.erase(&form);
    form.DropPeers();
    window.reset();
    // Widgets deleted while their own callback ran are freed here.
    Fl::wait(0);
}

void FltkBackend::FormDestroyed(Form& form) {
    g_windows.erase(&form);
}

TextExtent FltkBackend::MeasureText(const std::string& text, int wrapWidth) {
    if (!DisplayAvailable()) return MeasureWithFont(text, wrapWidth, FixedFont());
    static const FontMetrics font = RealFont();
    return MeasureWithFont(text, wrapWidth, font);
}

void FltkBackend::PlainMessage(const std::string& text) {
    if (!DisplayAvailable()) {
        // A terminal takes CR as a return to the line's start: lines end in LF.
        std::string lines;
        for (size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '\r') {
                if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
                lines += '\n';
            } else {
                lines += text[i];
            }
        }
        os::ShowMessage(lines);
        return;
    }
    // Long lines wrap, so the box and its button stay on the screen.
    int sx = 0, sy = 0, sw = 0, sh = 0;
    Fl::screen_xywh(sx, sy, sw, sh);
    static const FontMetrics font = RealFont();
    std::string shown;
    for (const std::string& line : FitLines(text, std::max(200, sw * 2 / 3), font))
        shown += (shown.empty() ? "" : "\n") + line;
    Form form;
    const TextExtent extent = MeasureText(shown, 0);
    const int width = std::max(extent.width + 2, 75) + 28;
    Control& label = Control::Create(ControlKind::Label, form);
    label.SetText(shown);
    label.SetBounds(14, 14, extent.width + 2, std::max(16, extent.height));
    Control& ok = Control::Create(ControlKind::Button, form);
    ok.SetText("OK");
    ok.isDefault = ok.isCancel = true;
    ok.SetBounds((width - 75) / 2, label.Top() + label.Height() + 14, 75, 22);
    ok.OnClick = [&form](Control&) { form.SetModalResult(kModalOk); };
    form.SetClientSize(width, ok.Top() + 22 + 14);
    form.ShowModal();
}

namespace {
// Draws on the window itself rather than its back buffer, so the drawing
// shows at once and the window's next repaint takes it away.
class WindowCanvas : public Canvas {
public:
    explicit WindowCanvas(Fl_Window& window) { window.make_current(); }
    ~WindowCanvas() override {
        fl_line_style(0);
        XFlush(fl_display);
    }
    void SetPen(uint32_t rgb, int width) override {
        fl_color(fl_rgb_color(static_cast<uchar>(rgb >> 16), static_cast<uchar>(rgb >> 8),
                              static_cast<uchar>(rgb)));
        fl_line_style(FL_SOLID, std::max(1, width));
    }
    void FrameRect(int left, int top, int right, int bottom) override {
        if (right > left && bottom > top) fl_rect(left, top, right - left, bottom - top);
    }
    void TextOut(int x, int y, const std::string& text) override {
        fl_font(kFont, kFontSize);
        fl_draw(Utf8(text).c_str(), x, y + fl_height() - fl_descent());
    }
};
} // namespace

std::unique_ptr<Canvas> FltkBackend::OpenCanvas(Form& form) {
    Fl_Window* window = fltk::WindowOf(form);
    if (!window || !window->shown() || !window->visible()) return nullptr;
    return std::make_unique<WindowCanvas>(*window);
}

bool FltkBackend::ChooseFolder(const std::string& start, std::string& chosen) {
    if (!DisplayAvailable()) return false;
    LoopScope pumping;
    const char* picked = fl_dir_chooser("Choose a Folder", start.c_str(), 0);
    if (!picked || !*picked) return false;
    chosen = picked;
    while (chosen.size() > 1 && chosen.back() == '/')
        chosen.pop_back();
    return true;
}

namespace {
// The thread the toolkit serves: the one that made this backend the one in use.
std::atomic<std::thread::id> g_toolkitThread;

// The system's message boxes while the real windows are in use: the toolkit's
// own box on its thread, a box on a display connection of its own on any
// other, each blocking only the thread that shows it; without a display, the
// line on standard error.
void ShowSystemMessage(const std::string& text) {
    if (std::this_thread::get_id() == g_toolkitThread.load()) {
        if (FltkBackend::DisplayAvailable()) {
            try {
                TheFltkBackend().PlainMessage(text);
                return;
            } catch (const std::exception&) {
                // No window could be made: the message goes to stderr.
            }
        }
    } else if (fltk::ShowMessageOnOwnDisplay(text)) {
        return;
    }
    os::PrintMessage(text);
}

// The sink that was in use before, put back when this backend stops being used.
os::MessageSink g_previousSink;
} // namespace

void FltkBackend::Attached() {
    g_toolkitThread = std::this_thread::get_id();
    g_previousSink = os::SetMessageSink(&ShowSystemMessage);
}

void FltkBackend::Detached() {
    os::MessageSink current = os::SetMessageSink(std::move(g_previousSink));
    g_previousSink = nullptr;
    // A sink someone installed meanwhile stays.
    using Plain = void (*)(const std::string&);
    const Plain* ours = current.target<Plain>();
    if (!ours || *ours != &ShowSystemMessage) os::SetMessageSink(std::move(current));
}

namespace {
// The toolkit allocates in its static initialisers and keeps the objects in
// its globals for the life of the library. A plug-in may be unloaded and
// loaded again: the toolkit stays mapped from the moment a module holding
// this unit is loaded, so those objects stay owned instead of being lost
// with its pages.
const bool g_toolkitPinned = [] {
    Dl_info info{};
    void* handle = nullptr;
    if (dladdr(reinterpret_cast<void*>(static_cast<int (*)()>(&Fl::wait)), &info) && info.dli_fname)
        handle = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    return handle != nullptr;
}();
} // namespace

FltkBackend& TheFltkBackend() {
    static FltkBackend backend;
    (void)g_toolkitPinned;
    return backend;
}

namespace fltk {
Fl_Window* WindowOf(Form& form) {
    const auto it = g_windows.find(&form);
    return it == g_windows.end() ? nullptr : it->second;
}
namespace test {
void SetModalHook(std::function<void(Form&)> hook) {
    g_modalHook = std::move(hook);
}
} // namespace test
} // namespace fltk

} // namespace ui
