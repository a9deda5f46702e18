// The Win32 window: a property sheet (comctl32) with one page per group, page templates from
// dialog.rc. Apply is enabled only after a change; OK applies what changed and closes; Cancel
// applies nothing. The whole form is checked on the first page's PSN_APPLY, which the sheet
// sends before any other page's, so nothing is applied while any page holds an invalid entry.
#include <windows.h>

#include <commctrl.h>

#include <mdacvelmar/propdlg.h>

#include <string>
#include <vector>

#include "View.h"
#include "resource.h"

namespace mdac::dlg {

namespace {

// Channel boxes are addressed as IDC_CHANNEL0 + ch, so their sixteen ids must be consecutive.
constexpr unsigned kMaxChannels = 16;

struct Sheet;

// The way from a page's window back to the shared Sheet. Its address travels in the page's lParam
// and then sits in DWLP_USER, so it must not move while the sheet is open.
struct PageContext {
    Sheet* sheet;
    int index;
};

// State the pages share during one RunView. A pages entry is null until that page's WM_INITDIALOG
// and again after its WM_DESTROY, so the session's form, not the controls, is what holds the
// settings.
struct Sheet {
    Session* session = nullptr;
    HWND pages[kPageCount] = {};
    PageContext contexts[kPageCount] = {};
    bool loading = false; // the view itself is filling the controls
    // Set by ApplyAll when OK succeeds. Apply followed by Cancel leaves it false, although
    // settings were sent.
    bool closedWithOk = false;
};

// Decides how LoadPage and ReadPage move a value: as text, as a check mark, or as a list index
// translated to the number behind it.
enum class Kind { Text, Flag, Choice };

// One row of kControls. A zero in spin or unit means that the field has no such control.
struct Control {
    Field field;
    int id;
    Kind kind;
    int spin = 0; // the up-down control beside a number without names
    int unit = 0; // the line beside it with its unit and range
};

// The form's text and flag fields and their controls (channels and master unit are handled
// apart: several controls for one field).
constexpr Control kControls[] = {
    {Field::DataFormat, IDC_DATAFORMAT, Kind::Text, IDC_DATAFORMAT_SPIN},
    {Field::CodeType, IDC_CODETYPE, Kind::Choice},
    {Field::ClockSource, IDC_CLOCKSOURCE, Kind::Choice},
    {Field::Clock, IDC_CLOCK, Kind::Text},
    {Field::Rate, IDC_RATE, Kind::Text},
    {Field::StartSource, IDC_STARTSOURCE, Kind::Text, IDC_STARTSOURCE_SPIN},
    {Field::StartInverting, IDC_STARTINV, Kind::Flag},
    {Field::StopSource, IDC_STOPSOURCE, Kind::Text, IDC_STOPSOURCE_SPIN},
    {Field::StopInverting, IDC_STOPINV, Kind::Flag},
    {Field::StartMode, IDC_STARTMODE, Kind::Text, IDC_STARTMODE_SPIN},
    {Field::StartDelayEnable, IDC_DELAY_EN, Kind::Flag},
    {Field::StartDelay, IDC_DELAY, Kind::Text, 0, IDC_DELAY_UNIT},
    {Field::OutputSampleEnable, IDC_OUTPUT_EN, Kind::Flag},
    {Field::OutputSample, IDC_OUTPUT, Kind::Text, 0, IDC_OUTPUT_UNIT},
    {Field::SkipSampleEnable, IDC_SKIP_EN, Kind::Flag},
    {Field::SkipSample, IDC_SKIP, Kind::Text, 0, IDC_SKIP_UNIT},
};

// The index is the MasterChoice value itself, so the order here must follow that enum.
constexpr int kMasterIds[4] = {IDC_MASTER_NONE, IDC_MASTER_DAC, IDC_MASTER_MAIN, IDC_MASTER_BOTH};

// Gives ApplyAll the control to focus after a refusal. Master and Channels have no row in the
// table and fall back to the first of their buttons or boxes.
int FirstControlOf(Field field) {
    for (const Control& c : kControls)
        if (c.field == field)
            return c.id;
    return field == Field::Master ? IDC_MASTER_NONE : IDC_CHANNEL0;
}

// A control that does not exist reads as an empty string. The buffer has one character more than
// the text because GetWindowTextA also writes the terminator, which the final resize cuts off.
std::string ControlText(HWND page, int id) {
    HWND w = GetDlgItem(page, id);
    int n = w ? GetWindowTextLengthA(w) : 0;
    std::string s(static_cast<size_t>(n) + 1, '\0');
    if (w)
        GetWindowTextA(w, &s[0], n + 1);
    s.resize(static_cast<size_t>(n));
    return s;
}

// The Channels box holds as many rows of four check boxes as the module has channels (one
// row at least); what stands below it moves up by the rows it does not need.
struct Shift {
    // Both in pixels: the old bottom edge of the box in page coordinates, and the distance to
    // move.
    int below, by;
};

// Called by EnumChildWindows for each child. Window rectangles come in screen coordinates while
// SetWindowPos expects those of the parent, hence the mapping.
BOOL CALLBACK MoveUp(HWND child, LPARAM lp) {
    const Shift* shift = reinterpret_cast<const Shift*>(lp);
    RECT r;
    GetWindowRect(child, &r);
    MapWindowPoints(nullptr, GetParent(child), reinterpret_cast<POINT*>(&r), 2);
    // The box and the check boxes in it start above its bottom edge and so stay where they are.
    if (r.top >= shift->below)
        SetWindowPos(child, nullptr, r.left, r.top - shift->by, 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    return TRUE;
}

// Six channels need (6 + 3) / 4 = 2 rows, so the box loses 2 * 12 = 24 dialog units; no channels
// still keep one row and lose 36. It works from the current size, so a second call on the same
// page would shrink the box again.
void FitChannelBox(HWND page, unsigned shown) {
    constexpr int kRows = 4, kRowPitch = 12; // dialog units, as in the page template
    const int rows = shown == 0 ? 1 : static_cast<int>((shown + 3) / 4);
    if (rows >= kRows)
        return;
    HWND box = GetDlgItem(page, IDC_CHANNELBOX);
    if (!box)
        return;
    // MapDialogRect turns dialog units into pixels for the page's font; unit.bottom is the height
    // to remove from here on.
    RECT unit = {0, 0, 0, (kRows - rows) * kRowPitch};
    MapDialogRect(page, &unit);
    RECT r;
    GetWindowRect(box, &r);
    MapWindowPoints(nullptr, page, reinterpret_cast<POINT*>(&r), 2);
    Shift shift{r.bottom, unit.bottom};
    EnumChildWindows(page, MoveUp, reinterpret_cast<LPARAM>(&shift));
    SetWindowPos(box, nullptr, 0, 0, r.right - r.left, r.bottom - r.top - unit.bottom,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// Fills a newly created page from the form, which may already hold edits made on other pages. The
// loading flag is needed because setting an edit control's text sends EN_CHANGE at once, and
// PageProc would then read a half-filled page back into the form and mark it changed.
void LoadPage(Sheet& sheet, HWND page, int index) {
    Session& s = *sheet.session;
    const Form& f = s.Edit();
    const Facts& facts = s.FactsShown();
    sheet.loading = true;
    Page which = static_cast<Page>(index);
    for (const Control& c : kControls) {
        if (PageOf(c.field) != which)
            continue;
        Form& form = s.Edit();
        if (c.kind == Kind::Choice) {
            // The named values, the form's own selected.
            SendDlgItemMessageA(page, c.id, CB_RESETCONTENT, 0, 0);
            const std::vector<Choice> choices = Choices(c.field, s.Current(), s.Kind());
            for (size_t n = 0; n < choices.size(); ++n) {
                SendDlgItemMessageA(page, c.id, CB_ADDSTRING, 0,
                                    reinterpret_cast<LPARAM>(choices[n].text.c_str()));
                if (std::to_string(choices[n].value) == *form.Text(c.field))
                    SendDlgItemMessageA(page, c.id, CB_SETCURSEL, n, 0);
            }
        } else if (c.kind == Kind::Text) {
            // The range limits the arrows, not what is typed: ReadPage takes the text as it stands
            // and leaves judging it to Session::Apply.
            if (c.spin)
                SendDlgItemMessageA(page, c.spin, UDM_SETRANGE32, 0,
                                    static_cast<LPARAM>(SpinMax(c.field)));
            SetDlgItemTextA(page, c.id, form.Text(c.field)->c_str());
        } else {
            CheckDlgButton(page, c.id, *form.Flag(c.field) ? BST_CHECKED : BST_UNCHECKED);
        }
        EnableWindow(GetDlgItem(page, c.id), Editable(c.field, s.Kind()));
        if (c.spin)
            EnableWindow(GetDlgItem(page, c.spin), Editable(c.field, s.Kind()));
        if (c.unit)
            SetDlgItemTextA(page, c.unit, UnitAndRange(c.field).c_str());
    }
    // Why the fields that cannot be changed cannot (an empty line when all can).
    if (GetDlgItem(page, IDC_NOTE))
        SetDlgItemTextA(page, IDC_NOTE, PageNote(which, s.Kind()).c_str());
    // The controls kControls does not cover; the Trigger and Counters pages have none.
    switch (which) {
    case Page::Output: {
        unsigned shown = ShownChannels(s.Current());
        // Visits every box of the template so that those beyond the module's channels get hidden.
        for (unsigned ch = 0; ch < kMaxChannels; ++ch) {
            HWND box = GetDlgItem(page, IDC_CHANNEL0 + static_cast<int>(ch));
            ShowWindow(box, ch < shown ? SW_SHOW : SW_HIDE);
            CheckDlgButton(page, IDC_CHANNEL0 + static_cast<int>(ch),
                           (f.chanMask >> ch) & 1u ? BST_CHECKED : BST_UNCHECKED);
        }
        SetDlgItemTextA(page, IDC_BITS, facts.sampleWidth.c_str());
        SetDlgItemTextA(page, IDC_FIFO, facts.fifoSize.c_str());
        break;
    }
    case Page::Clock: {
        // For example, master 2 checks IDC_MASTER_MAIN and clears the other three.
        for (uint32_t i = 0; i < 4; ++i)
            CheckDlgButton(page, kMasterIds[i], f.master == i ? BST_CHECKED : BST_UNCHECKED);
        SetDlgItemTextA(page, IDC_FREQ0, facts.sourceFreq[0].c_str());
        SetDlgItemTextA(page, IDC_FREQ1, facts.sourceFreq[1].c_str());
        SetDlgItemTextA(page, IDC_FREQ2, facts.sourceFreq[2].c_str());
        std::string range = "configured range " + facts.minRate + " to " + facts.maxRate;
        SetDlgItemTextA(page, IDC_RATERANGE, range.c_str());
        SetDlgItemTextA(page, IDC_RATEGIVES, RateObtained(f).c_str());
        break;
    }
    default:
        break;
    }
    sheet.loading = false;
}

// The controls of one page into the form.
void ReadPage(Sheet& sheet, HWND page, int index) {
    // Fields of other pages keep what the form holds, so a page that was never opened is still
    // applied with its values from the block.
    Form& f = sheet.session->Edit();
    Page which = static_cast<Page>(index);
    for (const Control& c : kControls) {
        if (PageOf(c.field) != which)
            continue;
        if (c.kind == Kind::Choice) {
            const LRESULT n = SendDlgItemMessageA(page, c.id, CB_GETCURSEL, 0, 0);
            const std::vector<Choice> choices =
                Choices(c.field, sheet.session->Current(), sheet.session->Kind());
            // CB_GETCURSEL answers -1 when nothing is selected; the form then keeps its value.
            if (n >= 0 && static_cast<size_t>(n) < choices.size())
                *f.Text(c.field) = std::to_string(choices[static_cast<size_t>(n)].value);
        } else if (c.kind == Kind::Text) {
            *f.Text(c.field) = ControlText(page, c.id);
        } else {
            *f.Flag(c.field) = IsDlgButtonChecked(page, c.id) == BST_CHECKED;
        }
    }
    if (which == Page::Output) {
        uint32_t mask = 0;
        unsigned shown = ShownChannels(sheet.session->Current());
        // Hidden boxes are left out, so the mask gets no bit at or above the shown count.
        for (unsigned ch = 0; ch < shown; ++ch)
            if (IsDlgButtonChecked(page, IDC_CHANNEL0 + static_cast<int>(ch)) == BST_CHECKED)
                mask |= 1u << ch;
        f.chanMask = mask;
    } else if (which == Page::Clock) {
        for (uint32_t i = 0; i < 4; ++i)
            if (IsDlgButtonChecked(page, kMasterIds[i]) == BST_CHECKED)
                f.master = i;
    }
}

// Checks and applies the whole form; shows the page of an invalid entry with a message that
// names it. Returns the PSN_APPLY answer.
LRESULT ApplyAll(Sheet& sheet, HWND page, bool ok) {
    Session& s = *sheet.session;
    // OK right after a successful Apply closes without sending the same block a second time.
    if (ok && !s.Changed()) {
        sheet.closedWithOk = true;
        return PSNRET_NOERROR;
    }
    // No controls are read here: PageProc has brought the form up to date at each change.
    std::optional<Problem> bad = s.Apply();
    if (bad) {
        HWND dlg = GetParent(page);
        int index = static_cast<int>(PageOf(bad->field));
        // Selecting a page creates it if it was not opened before, so its window is looked up only
        // afterwards.
        PropSheet_SetCurSel(dlg, nullptr, index);
        HWND target = sheet.pages[index];
        std::string caption = std::string("Invalid entry: ") + Label(bad->field);
        MessageBoxA(dlg, bad->message.c_str(), caption.c_str(), MB_OK | MB_ICONWARNING);
        if (target) {
            HWND control = GetDlgItem(target, FirstControlOf(bad->field));
            // Sent after the message box has closed, which would otherwise take the focus away
            // again. Unlike a bare SetFocus, WM_NEXTDLGCTL also keeps the dialog's default button
            // right and selects the text of an edit control.
            if (control)
                SendMessageA(target, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(control), TRUE);
        }
        // Keeps the sheet open on the page just selected; plain PSNRET_INVALID would go back to
        // the page that was notified.
        return PSNRET_INVALID_NOCHANGEPAGE;
    }
    // The rate the driver obtained.
    if (HWND clock = sheet.pages[static_cast<int>(Page::Clock)]) {
        // Without the flag the new text would raise EN_CHANGE, marking the session changed and
        // enabling Apply again straight after applying. If the Clock page has not been opened,
        // LoadPage shows the new rate later.
        sheet.loading = true;
        SetDlgItemTextA(clock, IDC_RATE, s.Edit().rate.c_str());
        SetDlgItemTextA(clock, IDC_RATEGIVES, RateObtained(s.Edit()).c_str());
        sheet.loading = false;
    }
    if (ok)
        sheet.closedWithOk = true;
    return PSNRET_NOERROR;
}

// Serves all four pages, told apart by their PageContext. Edits go into the form as they happen;
// PSN_APPLY then sends the form as a whole.
INT_PTR CALLBACK PageProc(HWND page, UINT msg, WPARAM wp, LPARAM lp) {
    // Null for messages that arrive before WM_INITDIALOG, such as WM_SETFONT, which is why the
    // other cases test it.
    PageContext* ctx = reinterpret_cast<PageContext*>(GetWindowLongPtrA(page, DWLP_USER));
    try {
        switch (msg) {
        case WM_INITDIALOG: {
            // For a property page, lParam points to its PROPSHEETPAGE, whose own lParam is the
            // context RunView put there.
            const PROPSHEETPAGEA* psp = reinterpret_cast<const PROPSHEETPAGEA*>(lp);
            ctx = reinterpret_cast<PageContext*>(psp->lParam);
            SetWindowLongPtrA(page, DWLP_USER, reinterpret_cast<LONG_PTR>(ctx));
            ctx->sheet->pages[ctx->index] = page;
            if (static_cast<Page>(ctx->index) == Page::Output)
                FitChannelBox(page, ShownChannels(ctx->sheet->session->Current()));
            LoadPage(*ctx->sheet, page, ctx->index);
            return TRUE;
        }
        case WM_COMMAND: {
            if (!ctx || ctx->sheet->loading)
                return FALSE;
            WORD code = HIWORD(wp);
            const int id = LOWORD(wp);
            // Notification codes have meaning only per control class: CBN_SELCHANGE has the same
            // value as a button code, so the id decides which codes to compare.
            const bool list = id == IDC_CODETYPE || id == IDC_CLOCKSOURCE;
            if (list ? code == CBN_SELCHANGE : code == EN_CHANGE || code == BN_CLICKED) {
                ReadPage(*ctx->sheet, page, ctx->index);
                ctx->sheet->session->MarkChanged();
                // Enables the sheet's Apply button.
                PropSheet_Changed(GetParent(page), page);
                if (static_cast<Page>(ctx->index) == Page::Clock)
                    SetDlgItemTextA(page, IDC_RATEGIVES,
                                    RateObtained(ctx->sheet->session->Edit()).c_str());
            }
            return FALSE;
        }
        case WM_NOTIFY: {
            const NMHDR* h = reinterpret_cast<const NMHDR*>(lp);
            if (!ctx || h->code != PSN_APPLY)
                return FALSE;
            LRESULT answer = PSNRET_NOERROR;
            // Page 0 is the start page, so it exists whenever the sheet applies. The lParam is
            // nonzero for OK and zero for Apply.
            if (ctx->index == 0)
                answer = ApplyAll(*ctx->sheet, page,
                                  reinterpret_cast<const PSHNOTIFY*>(lp)->lParam != 0);
            // A dialog procedure hands back a notification's result through DWLP_MSGRESULT and
            // returns TRUE; the answer as return value would be lost.
            SetWindowLongPtrA(page, DWLP_MSGRESULT, answer);
            return TRUE;
        }
        case WM_DESTROY:
            // Keeps ApplyAll from addressing a window that is gone.
            if (ctx)
                ctx->sheet->pages[ctx->index] = nullptr;
            return FALSE;
        default:
            return FALSE;
        }
    } catch (...) {
        // Nothing may unwind through the window manager's frames; the entry stays as it was.
        return FALSE;
    }
}

// Finds the module by the address of its own code, since GetModuleHandle(nullptr) would name the
// host's executable, which lacks these templates. The reference count is untouched, so the handle
// must not be freed.
HMODULE ThisModule() {
    HMODULE self = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                           GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCSTR>(&ThisModule), &self);
    return self;
}

// A process whose window station is not visible (a service, a session without a desktop)
// cannot show a window to anybody.
bool DesktopVisible() {
    // This handle is borrowed and must not be closed.
    HWINSTA station = GetProcessWindowStation();
    if (!station)
        return false;
    USEROBJECTFLAGS flags{};
    DWORD needed = 0;
    if (!GetUserObjectInformationA(station, UOI_FLAGS, &flags, sizeof flags, &needed))
        return true; // cannot tell: try
    if (!(flags.dwFlags & WSF_VISIBLE))
        return false;
    // Without a display driver (wine without an X display) window creation fails; a sheet
    // would come back as if cancelled.
    HWND probe =
        CreateWindowExA(0, "STATIC", "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    if (!probe)
        return false;
    // The probe was created without WS_VISIBLE, so nothing flashes on the screen.
    DestroyWindow(probe);
    return true;
}

// The library's manifest selects the current common controls for the sheet.
class CommonControls {
public:
    // Activates the manifest's context for the calling thread until destruction, so the object
    // must outlive the sheet and be destroyed on the same thread. If creation or activation fails,
    // handle_ stays or becomes invalid, the destructor does nothing and the sheet opens with the
    // controls the process already has.
    explicit CommonControls(HMODULE self) {
        ACTCTXA ctx{};
        ctx.cbSize = sizeof ctx;
        ctx.dwFlags = ACTCTX_FLAG_HMODULE_VALID | ACTCTX_FLAG_RESOURCE_NAME_VALID;
        ctx.hModule = self;
        ctx.lpResourceName = MAKEINTRESOURCEA(IDR_DIALOG_MANIFEST);
        handle_ = CreateActCtxA(&ctx);
        if (handle_ != INVALID_HANDLE_VALUE && !ActivateActCtx(handle_, &cookie_)) {
            ReleaseActCtx(handle_);
            handle_ = INVALID_HANDLE_VALUE;
        }
        INITCOMMONCONTROLSEX icc{sizeof icc,
                                 ICC_STANDARD_CLASSES | ICC_TAB_CLASSES | ICC_UPDOWN_CLASS};
        InitCommonControlsEx(&icc);
    }
    ~CommonControls() {
        if (handle_ != INVALID_HANDLE_VALUE) {
            // Deactivation takes the cookie of the matching activation and comes before the handle
            // is released.
            DeactivateActCtx(0, cookie_);
            ReleaseActCtx(handle_);
        }
    }
    // A copy would deactivate and release the same context twice.
    CommonControls(const CommonControls&) = delete;
    CommonControls& operator=(const CommonControls&) = delete;

private:
    HANDLE handle_ = INVALID_HANDLE_VALUE;
    ULONG_PTR cookie_ = 0;
};

} // namespace

// Blocks until the sheet closes. PropertySheetA is modal here, which is what allows the sheet
// state, contexts and page array to live on this stack frame while the pages point at them.
int32_t RunView(Session& session) {
    if (!DesktopVisible())
        return DLG_ERR_NO_DISPLAY;
    HMODULE self = ThisModule();
    // Not used by name: its lifetime keeps the context active across PropertySheetA.
    CommonControls controls(self);

    Sheet sheet;
    sheet.session = &session;
    // In the order of the Page enum, because the index is cast to Page throughout.
    static const int kTemplates[kPageCount] = {IDD_PAGE_OUTPUT, IDD_PAGE_CLOCK, IDD_PAGE_TRIGGER,
                                               IDD_PAGE_COUNTERS};
    PROPSHEETPAGEA pages[kPageCount] = {};
    for (int i = 0; i < kPageCount; ++i) {
        sheet.contexts[i] = {&sheet, i};
        pages[i].dwSize = sizeof pages[i];
        pages[i].dwFlags = PSP_DEFAULT;
        pages[i].hInstance = self;
        pages[i].pszTemplate = MAKEINTRESOURCEA(kTemplates[i]);
        pages[i].pfnDlgProc = PageProc;
        pages[i].lParam = reinterpret_cast<LPARAM>(&sheet.contexts[i]);
    }
    PROPSHEETHEADERA header{};
    header.dwSize = sizeof header;
    // PSH_PROPSHEETPAGE says that ppsp is an array of page structures, not of page handles.
    header.dwFlags = PSH_PROPSHEETPAGE | PSH_NOCONTEXTHELP;
    header.hwndParent = nullptr;
    header.hInstance = self;
    header.pszCaption = session.Title().c_str();
    header.nPages = kPageCount;
    header.nStartPage = 0;
    header.ppsp = pages;
    INT_PTR r = PropertySheetA(&header);
    if (r < 0)
        return DLG_ERR_WINDOW;
    // The outcome comes from the flag because a nonnegative result of PropertySheetA does not say
    // by itself whether OK went through ApplyAll.
    return sheet.closedWithOk ? DLG_CLOSED_OK : DLG_CLOSED_CANCEL;
}

} // namespace mdac::dlg
