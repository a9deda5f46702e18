// The GTK 3 window: a dialog with a notebook of the four pages and the buttons Cancel, Apply
// and OK. Every control has a mnemonic (Alt+letter), so the whole dialog works from the
// keyboard; Apply is sensitive only after a change.
#include <gtk/gtk.h>

#include <mdacvelmar/propdlg.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "View.h"

namespace mdac::dlg {

namespace {

constexpr unsigned kMaxChannels = 16;
// The width of the line beside the rate ("gives 33.333333 MHz (divider 3)", "no master unit: no
// rate is programmed").
constexpr int kObtainedChars = 44;

// The state of one run of the window. RunView keeps it on its stack and each signal handler holds
// its address, so it has to stay in place until the dialog is destroyed. A null widget means that
// the field or channel has no such control; ReadForm and WidgetOf rely on that.
struct Ui {
    Session* session = nullptr;
    GtkWidget* dialog = nullptr;
    GtkWidget* notebook = nullptr;
    GtkWidget* pages[kPageCount] = {};
    GtkWidget* channels[kMaxChannels] = {};
    GtkWidget* master[4] = {};
    // These arrays are indexed by the number of the Field. Entry fills either entries or combos
    // and Check fills checks; channels and master unit leave all three null.
    GtkWidget* entries[kFieldCount] = {}; // text fields
    GtkWidget* checks[kFieldCount] = {};  // flag fields
    GtkWidget* combos[kFieldCount] = {};  // named choices
    // The list is kept as it was when the page was built, so that row n of the combo box can be
    // turned back into a value even after Apply has replaced Current().
    std::vector<Choice> choices[kFieldCount];
    GtkWidget* obtained = nullptr; // the rate the divider gives, beside the rate
    bool loading = false;          // the view itself is filling the controls
};

void ReadForm(Ui& ui);

// The rate the divider will give for what the fields hold now.
void ShowRateObtained(Ui& ui) {
    if (!ui.obtained)
        return;
    // RateObtained works on the form's text, not on the controls, so they are copied first.
    // ReadForm reads the master buttons without a null test, so ClockPage must have run by then.
    ReadForm(ui);
    gtk_label_set_text(GTK_LABEL(ui.obtained), RateObtained(ui.session->Edit()).c_str());
}

// Shared by "changed" and "toggled": both signals pass the widget and the user data, so one
// signature fits entries, combo boxes and buttons.
void OnChanged(GtkWidget*, gpointer data) {
    Ui* ui = static_cast<Ui*>(data);
    // gtk_entry_set_text emits "changed" just as typing does. Without this return the rate that
    // DoApply writes back would mark the session changed, and OK would send the block a second
    // time.
    if (ui->loading)
        return;
    ui->session->MarkChanged();
    gtk_dialog_set_response_sensitive(GTK_DIALOG(ui->dialog), GTK_RESPONSE_APPLY, TRUE);
    ShowRateObtained(*ui);
}

GtkWidget* NewGrid() {
    GtkWidget* grid = gtk_grid_new();
    gtk_grid_set_row_spacing(GTK_GRID(grid), 6);
    gtk_grid_set_column_spacing(GTK_GRID(grid), 12);
    gtk_container_set_border_width(GTK_CONTAINER(grid), 12);
    return grid;
}

GtkWidget* Fact(GtkWidget* grid, int row, const char* label, const std::string& value) {
    GtkWidget* l = gtk_label_new(label);
    gtk_widget_set_halign(l, GTK_ALIGN_START);
    gtk_grid_attach(GTK_GRID(grid), l, 0, row, 1, 1);
    GtkWidget* v = gtk_label_new(value.c_str());
    gtk_widget_set_halign(v, GTK_ALIGN_START);
    gtk_label_set_selectable(GTK_LABEL(v), TRUE);
    // A selectable label would take the keyboard focus; without it Tab moves between the controls
    // that can be edited, while the mouse can still mark the text for copying.
    gtk_widget_set_can_focus(v, FALSE);
    gtk_grid_attach(GTK_GRID(grid), v, 1, row, 1, 1);
    return v;
}

// A field that cannot be changed from this block is insensitive and says why in its tooltip
// (a tooltip shows on insensitive widgets too); the page's note says it without hovering.
void Fixed(Ui& ui, Field field, GtkWidget* label, GtkWidget* widget) {
    const std::string why = WhyFixed(field, ui.session->Kind());
    if (why.empty())
        return;
    for (GtkWidget* w : {label, widget}) {
        if (!w)
            continue;
        gtk_widget_set_sensitive(w, FALSE);
        gtk_widget_set_tooltip_text(w, why.c_str());
    }
}

// The note under a page's fields: why those that cannot be changed cannot (nothing when all
// can).
void Note(Ui& ui, GtkWidget* grid, int row, Page page) {
    const std::string note = PageNote(page, ui.session->Kind());
    if (note.empty())
        return;
    GtkWidget* l = gtk_label_new(note.c_str());
    gtk_label_set_line_wrap(GTK_LABEL(l), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(l), 60);
    gtk_label_set_xalign(GTK_LABEL(l), 0.0f);
    gtk_widget_set_halign(l, GTK_ALIGN_START);
    gtk_grid_attach(GTK_GRID(grid), l, 0, row, 3, 1);
}

// A labelled field; the mnemonic of the label moves the focus into it. Fields with named
// choices are a list, numbers without names a spin button with their range, the rest text.
GtkWidget* Entry(Ui& ui, GtkWidget* grid, int row, Field field, const char* mnemonic) {
    GtkWidget* l = gtk_label_new_with_mnemonic(mnemonic);
    gtk_widget_set_halign(l, GTK_ALIGN_START);
    gtk_grid_attach(GTK_GRID(grid), l, 0, row, 1, 1);
    const int i = static_cast<int>(field);
    const std::string& text = *ui.session->Edit().Text(field);
    ui.choices[i] = Choices(field, ui.session->Current(), ui.session->Kind());
    GtkWidget* e = nullptr;
    if (!ui.choices[i].empty()) {
        e = gtk_combo_box_text_new();
        for (size_t n = 0; n < ui.choices[i].size(); ++n) {
            gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(e), ui.choices[i][n].text.c_str());
            if (std::to_string(ui.choices[i][n].value) == text)
                gtk_combo_box_set_active(GTK_COMBO_BOX(e), static_cast<gint>(n));
        }
        ui.combos[i] = e;
    } else if (uint32_t max = SpinMax(field)) {
        e = gtk_spin_button_new_with_range(0, max, 1);
        gtk_spin_button_set_numeric(GTK_SPIN_BUTTON(e), TRUE);
        gtk_spin_button_set_value(GTK_SPIN_BUTTON(e), std::atof(text.c_str()));
        gtk_entry_set_width_chars(GTK_ENTRY(e), 6);
        ui.entries[i] = e;
    } else {
        e = gtk_entry_new();
        gtk_entry_set_width_chars(GTK_ENTRY(e), 16);
        gtk_entry_set_text(GTK_ENTRY(e), text.c_str());
        ui.entries[i] = e;
    }
    // Enter in a text field presses the default button, OK.
    if (ui.entries[i])
        gtk_entry_set_activates_default(GTK_ENTRY(e), TRUE);
    gtk_widget_set_halign(e, GTK_ALIGN_START);
    gtk_label_set_mnemonic_widget(GTK_LABEL(l), e);
    Fixed(ui, field, l, e);
    g_signal_connect(e, "changed", G_CALLBACK(OnChanged), &ui);
    gtk_grid_attach(GTK_GRID(grid), e, 1, row, 1, 1);
    const std::string unit = UnitAndRange(field);
    if (!unit.empty()) {
        GtkWidget* u = gtk_label_new(unit.c_str());
        gtk_widget_set_halign(u, GTK_ALIGN_START);
        gtk_grid_attach(GTK_GRID(grid), u, 2, row, 1, 1);
    }
    return e;
}

GtkWidget* Check(Ui& ui, GtkWidget* grid, int row, Field field, const char* mnemonic) {
    GtkWidget* c = gtk_check_button_new_with_mnemonic(mnemonic);
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(c), *ui.session->Edit().Flag(field));
    Fixed(ui, field, nullptr, c);
    g_signal_connect(c, "toggled", G_CALLBACK(OnChanged), &ui);
    gtk_grid_attach(GTK_GRID(grid), c, 0, row, 2, 1);
    ui.checks[static_cast<int>(field)] = c;
    return c;
}

GtkWidget* OutputPage(Ui& ui) {
    const PropBlock& p = ui.session->Current();
    const Form& f = ui.session->Edit();
    GtkWidget* grid = NewGrid();
    GtkWidget* title = gtk_label_new("Channels");
    gtk_widget_set_halign(title, GTK_ALIGN_START);
    gtk_grid_attach(GTK_GRID(grid), title, 0, 0, 2, 1);
    GtkWidget* boxes = gtk_grid_new();
    gtk_grid_set_column_spacing(GTK_GRID(boxes), 12);
    unsigned shown = ShownChannels(p);
    for (unsigned ch = 0; ch < shown; ++ch) {
        // Numbered from 0, as velmarctl, the preview and the channel mask's bits number them.
        std::string text =
            ch < 10 ? "Channel _" + std::to_string(ch) : "Channel " + std::to_string(ch);
        GtkWidget* c = gtk_check_button_new_with_mnemonic(text.c_str());
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(c), (f.chanMask >> ch) & 1u);
        g_signal_connect(c, "toggled", G_CALLBACK(OnChanged), &ui);
        gtk_grid_attach(GTK_GRID(boxes), c, static_cast<int>(ch % 4), static_cast<int>(ch / 4), 1,
                        1);
        ui.channels[ch] = c;
    }
    if (shown == 0)
        gtk_grid_attach(GTK_GRID(boxes), gtk_label_new("(the module reports no channels)"), 0, 0, 1,
                        1);
    gtk_grid_attach(GTK_GRID(grid), boxes, 0, 1, 2, 1);
    Entry(ui, grid, 2, Field::DataFormat, "Data _format");
    Entry(ui, grid, 3, Field::CodeType, "Code t_ype");
    const Facts& facts = ui.session->FactsShown();
    Fact(grid, 4, "Sample width", facts.sampleWidth);
    Fact(grid, 5, "FIFO size", facts.fifoSize);
    Note(ui, grid, 6, Page::Output);
    return grid;
}

GtkWidget* ClockPage(Ui& ui) {
    const Form& f = ui.session->Edit();
    GtkWidget* grid = NewGrid();
    GtkWidget* l = gtk_label_new("Master unit");
    gtk_widget_set_halign(l, GTK_ALIGN_START);
    gtk_grid_attach(GTK_GRID(grid), l, 0, 0, 1, 1);
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
    const char* names[4] = {"_None", "_DacUnit", "_MainUnit", "_Both"};
    GSList* group = nullptr;
    for (int i = 0; i < 4; ++i) {
        GtkWidget* r = gtk_radio_button_new_with_mnemonic(group, names[i]);
        group = gtk_radio_button_get_group(GTK_RADIO_BUTTON(r));
        gtk_box_pack_start(GTK_BOX(row), r, FALSE, FALSE, 0);
        ui.master[i] = r;
    }
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(ui.master[f.master & 3u]), TRUE);
    for (GtkWidget* r : ui.master)
        g_signal_connect(r, "toggled", G_CALLBACK(OnChanged), &ui);
    gtk_grid_attach(GTK_GRID(grid), row, 1, 0, 2, 1);

    const Facts& facts = ui.session->FactsShown();
    Entry(ui, grid, 1, Field::ClockSource, "Clock _source");
    Fact(grid, 2, "Clock source 0", facts.sourceFreq[0]);
    Fact(grid, 3, "Clock source 1", facts.sourceFreq[1]);
    Fact(grid, 4, "Clock source 2", facts.sourceFreq[2]);
    Entry(ui, grid, 5, Field::Clock, "Clock fr_equency (Hz)");
    Entry(ui, grid, 6, Field::Rate, "Sampling _rate (Hz)");
    ui.obtained = gtk_label_new(RateObtained(f).c_str());
    gtk_widget_set_halign(ui.obtained, GTK_ALIGN_START);
    // Room for the longest line it shows, so that the window keeps its width as it changes.
    gtk_label_set_width_chars(GTK_LABEL(ui.obtained), kObtainedChars);
    gtk_label_set_max_width_chars(GTK_LABEL(ui.obtained), kObtainedChars);
    gtk_label_set_ellipsize(GTK_LABEL(ui.obtained), PANGO_ELLIPSIZE_END);
    gtk_label_set_xalign(GTK_LABEL(ui.obtained), 0.0f);
    gtk_grid_attach(GTK_GRID(grid), ui.obtained, 2, 6, 1, 1);
    std::string range = "configured range " + facts.minRate + " to " + facts.maxRate;
    GtkWidget* r = gtk_label_new(range.c_str());
    gtk_widget_set_halign(r, GTK_ALIGN_START);
    gtk_grid_attach(GTK_GRID(grid), r, 1, 7, 2, 1);
    Note(ui, grid, 8, Page::Clock);
    return grid;
}

// The underlined letters differ within each page and from those of the tabs (P, L, T, U) and the
// buttons (C, A, O), which is why some stand inside a word. A new control needs a letter still
// free on its page.
GtkWidget* TriggerPage(Ui& ui) {
    GtkWidget* grid = NewGrid();
    Entry(ui, grid, 0, Field::StartSource, "Start _source");
    Check(ui, grid, 1, Field::StartInverting, "Start _inverting");
    Entry(ui, grid, 2, Field::StopSource, "Stop sourc_e");
    Check(ui, grid, 3, Field::StopInverting, "Stop in_verting");
    Entry(ui, grid, 4, Field::StartMode, "Start _mode");
    return grid;
}

// Each check box switches the counter below it, but does not grey it: the number stays editable
// and is read while the box is off.
GtkWidget* CountersPage(Ui& ui) {
    GtkWidget* grid = NewGrid();
    Check(ui, grid, 0, Field::StartDelayEnable, "Start _delay");
    Entry(ui, grid, 1, Field::StartDelay, "Start-delay count_er");
    Check(ui, grid, 2, Field::OutputSampleEnable, "Output sa_mple");
    Entry(ui, grid, 3, Field::OutputSample, "Output-sample counte_r");
    Check(ui, grid, 4, Field::SkipSampleEnable, "S_kip sample");
    Entry(ui, grid, 5, Field::SkipSample, "Skip-sample cou_nter");
    return grid;
}

// Controls into the form.
void ReadForm(Ui& ui) {
    Form& f = ui.session->Edit();
    // The mask is built from nothing, so bits of channels without a box come out as 0.
    uint32_t mask = 0;
    for (unsigned ch = 0; ch < kMaxChannels; ++ch)
        if (ui.channels[ch] && gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(ui.channels[ch])))
            mask |= 1u << ch;
    f.chanMask = mask;
    for (uint32_t i = 0; i < 4; ++i)
        if (gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(ui.master[i])))
            f.master = i;
    for (int i = 0; i < kFieldCount; ++i) {
        Field field = static_cast<Field>(i);
        if (ui.entries[i])
            *f.Text(field) = gtk_entry_get_text(GTK_ENTRY(ui.entries[i]));
        if (ui.combos[i]) {
            gint n = gtk_combo_box_get_active(GTK_COMBO_BOX(ui.combos[i]));
            // GTK answers -1 when no row is selected; the form then keeps the text it had.
            if (n >= 0 && static_cast<size_t>(n) < ui.choices[i].size())
                *f.Text(field) = std::to_string(ui.choices[i][static_cast<size_t>(n)].value);
        }
        if (ui.checks[i])
            *f.Flag(field) = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(ui.checks[i]));
    }
}

GtkWidget* WidgetOf(Ui& ui, Field field) {
    int i = static_cast<int>(field);
    if (ui.entries[i])
        return ui.entries[i];
    if (ui.combos[i])
        return ui.combos[i];
    if (ui.checks[i])
        return ui.checks[i];
    // Fields made of several controls get the first of them.
    if (field == Field::Master)
        return ui.master[0];
    return ui.channels[0];
}

void Refuse(Ui& ui, const Problem& bad) {
    // The notebook's pages stand in the order of Page, so the enum value is the page number. The
    // page is turned first, so that the control is on view when it gets the focus.
    gtk_notebook_set_current_page(GTK_NOTEBOOK(ui.notebook), static_cast<int>(PageOf(bad.field)));
    if (GtkWidget* w = WidgetOf(ui, bad.field))
        gtk_widget_grab_focus(w);
    // The function takes a printf format; passing the message through "%s" keeps a percent sign in
    // it from being read as a conversion.
    GtkWidget* box =
        gtk_message_dialog_new(GTK_WINDOW(ui.dialog), GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING,
                               GTK_BUTTONS_OK, "%s", bad.message.c_str());
    std::string title = std::string("Invalid entry: ") + Label(bad.field);
    gtk_window_set_title(GTK_WINDOW(box), title.c_str());
    gtk_dialog_run(GTK_DIALOG(box));
    gtk_widget_destroy(box);
}

// Apply: the whole form is checked before anything reaches the driver.
bool DoApply(Ui& ui) {
    ReadForm(ui);
    // After a refusal the session still counts as changed and Apply stays sensitive, so the user
    // can correct the entry and try again.
    if (std::optional<Problem> bad = ui.session->Apply()) {
        Refuse(ui, *bad);
        return false;
    }
    ui.loading = true;
    gtk_entry_set_text(GTK_ENTRY(ui.entries[static_cast<int>(Field::Rate)]),
                       ui.session->Edit().rate.c_str());
    ui.loading = false;
    gtk_dialog_set_response_sensitive(GTK_DIALOG(ui.dialog), GTK_RESPONSE_APPLY, FALSE);
    return true;
}

} // namespace

int32_t RunView(Session& session) {
    // The host's locale stays as it is; the dialog reads and writes numbers in the C format.
    static bool localeKept = (gtk_disable_setlocale(), true);
    (void)localeKept;
    // gtk_init would end the whole host process when no display can be opened; this call reports
    // it instead. The locale switch above has to come first, because GTK looks at it while
    // initialising.
    if (!gtk_init_check(nullptr, nullptr))
        return DLG_ERR_NO_DISPLAY;

    Ui ui;
    ui.session = &session;
    ui.dialog = gtk_dialog_new_with_buttons(session.Title().c_str(), nullptr, GTK_DIALOG_MODAL,
                                            "_Cancel", GTK_RESPONSE_CANCEL, "_Apply",
                                            GTK_RESPONSE_APPLY, "_OK", GTK_RESPONSE_OK, nullptr);
    if (!ui.dialog)
        return DLG_ERR_WINDOW;
    gtk_window_set_resizable(GTK_WINDOW(ui.dialog), FALSE);
    gtk_dialog_set_default_response(GTK_DIALOG(ui.dialog), GTK_RESPONSE_OK);
    gtk_dialog_set_response_sensitive(GTK_DIALOG(ui.dialog), GTK_RESPONSE_APPLY, FALSE);

    ui.notebook = gtk_notebook_new();
    // Builders and tabs follow the order of Page, since Refuse uses a Page as the notebook's
    // index.
    GtkWidget* (*builders[kPageCount])(Ui&) = {OutputPage, ClockPage, TriggerPage, CountersPage};
    const char* tabs[kPageCount] = {"Out_put", "C_lock and rate", "_Trigger", "Co_unters"};
    ui.loading = true;
    for (int i = 0; i < kPageCount; ++i) {
        ui.pages[i] = builders[i](ui);
        gtk_notebook_append_page(GTK_NOTEBOOK(ui.notebook), ui.pages[i],
                                 gtk_label_new_with_mnemonic(tabs[i]));
    }
    ui.loading = false;
    GtkWidget* content = gtk_dialog_get_content_area(GTK_DIALOG(ui.dialog));
    gtk_box_pack_start(GTK_BOX(content), ui.notebook, TRUE, TRUE, 0);
    gtk_widget_show_all(ui.dialog);
    gtk_window_present(GTK_WINDOW(ui.dialog));

    // Stays so when Apply is followed by Cancel: the answer tells how the window was closed, and
    // what Apply sent is not taken back.
    int32_t result = DLG_CLOSED_CANCEL;
    for (;;) {
        // The call returns at each response and leaves the dialog standing, so the loop can run it
        // again with its contents kept.
        int response = gtk_dialog_run(GTK_DIALOG(ui.dialog));
        if (response == GTK_RESPONSE_APPLY) {
            DoApply(ui);
            continue;
        }
        if (response == GTK_RESPONSE_OK) {
            // OK applies what was changed since the last Apply, then closes.
            if (!session.Changed() || DoApply(ui)) {
                result = DLG_CLOSED_OK;
                break;
            }
            continue;
        }
        break; // Cancel, Escape, the close box: nothing more is applied
    }
    gtk_widget_destroy(ui.dialog);
    // Let the toolkit take the window off the screen before the caller goes on.
    while (gtk_events_pending())
        gtk_main_iteration();
    return result;
}

} // namespace mdac::dlg
