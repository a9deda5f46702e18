// The manual page's sections that the command table does not give: examples, the environment
// velmarctl and the packages read, and the files they use.
#include "Reference.h"

namespace velmarctl {

namespace {

// Both strings are plain text: WriteManSections passes them through Text(), so a row must not
// carry roff escapes of its own, or they would be printed literally. `line` may hold several
// command lines parted by newlines, which appear on the page as they stand here.
struct Example {
    const char* what;
    const char* line;
};

// Each is a command line a new user can paste as it stands.
constexpr Example kExamples[] = {
    {"The module, its configuration and services, on a private board:", "velmarctl info"},
    {"Bring the service up, make the DacUnit master and set 1 MHz from the device clock:",
     "velmarctl run - <<'EOF'\navail\nmaster dac\nrate 1MHz\nEOF"},
    {"The same board from several runs and processes (it persists until board reset):",
     "velmarctl --board bench master dac\nvelmarctl --board bench rate 1MHz\n"
     "velmarctl --board bench board reset"},
    {"Every register access the driver makes:", "velmarctl --trace run script.vctl"},
    {"Save the settings, check a settings file without a board, compare two:",
     "velmarctl --board bench save bench.ini\nvelmarctl check bench.ini\n"
     "velmarctl diff bench.ini other.ini"},
    {"A script that fails on any warning (scripts in CI):", "velmarctl --strict run script.vctl"},
};

// One row form serves both tables; only the font of the name differs, bold under ENVIRONMENT and
// italic under FILES. A name becomes the argument of a one-line macro, so it must not contain a
// newline, while the text may.
struct Variable {
    const char* name;
    const char* text;
};

constexpr Variable kEnvironment[] = {
    {"VELMARCTL_BOARD_IDLE",
     "Seconds without use after which a board process (--board) ends; default 3600."},
    {"VELMARCTL_HISTORY",
     "The shell's history file; default $HOME/.velmarctl_history (no history without either)."},
    {"HOME", "Where the shell's history file is kept when VELMARCTL_HISTORY is not set."},
    {"DISPLAY, WAYLAND_DISPLAY",
     "The display the property dialog (the dialog command, the package mdacvelmar-dialog) opens "
     "on; without one the dialog answers at once that there is no display."},
    {"VELMAR_LIB",
     "The driver file the Python package velmar (package python3-velmar) loads; default: the "
     "one of the installed package libmdacvelmar1."},
    {"WINEPREFIX, WINEDEBUG",
     "Under wine: the prefix velmarctl.exe runs in, and wine's own messages."},
};

constexpr Variable kFiles[] = {
    {"FILE.~mdaclock",
     "Beside a settings file FILE: the lock its saves take turns by (Linux), made by the first "
     "save and kept; it holds nothing and is no leftover. Do not remove it while the file is in "
     "use: a saver that waited on a removed lock file would lock a file no other saver meets. "
     "Loads take no lock. FILE.~mdacsave.* are the temporary files of a save that was killed; "
     "the next save of FILE removes them."},
    {"$HOME/.velmarctl_history", "The shell's line history (see VELMARCTL_HISTORY)."},
    {"/dev/shm/mdacvelmar.f.mdac_testbed_velmarctl_board_NAME",
     "The registers of board NAME (--board), and beside it "
     "mdacvelmar.f.mdac_testbed_velmarctl_ctl_velmarctl_board_NAME, its board process's "
     "control block; both go with board reset, or when the board process ends."},
    {"/dev/shm/mdacvelmar.m.*, /dev/shm/mdacvelmar.f.*",
     "The driver's named mutexes and shared areas of each service (mutex_NAME_PID, "
     "fm_NAME_PID), shared by every process that opens the service."},
    {"/usr/lib/<multiarch>/libmdacvelmar.so.1, libdacvelmarsrvdlg.so",
     "The driver (package libmdacvelmar1) and its property dialog (package mdacvelmar-dialog), "
     "which velmarctl loads from the library folder beside its own."},
};

// The roff of a text: a leading '.' or '\'' would be a request, and '\' is the escape.
std::string Text(const std::string& s) {
    // One pass is enough because the escapes go only into `out` and are never scanned again. For
    // example, the two lines `a-b` and `.c\d` come out as `a\-b` and `\&.c\ed`.
    std::string out;
    bool lineStart = true;
    for (char c : s) {
        // The `\&` prints nothing and takes no width; it only moves the character away from the
        // line start, where roff would swallow the whole line as a request.
        if (lineStart && (c == '.' || c == '\''))
            out += "\\&";
        // A bare '-' may be set as a typographic hyphen, and an option copied from the page would
        // then not work in a shell; `\-` keeps it a minus sign.
        if (c == '\\')
            out += "\\e";
        else if (c == '-')
            out += "\\-";
        else
            out += c;
        // Decided from the input character, so a dot after a newline inside a text is guarded as
        // well as one at its very start.
        lineStart = c == '\n';
    }
    return out;
}

} // namespace

void WriteManSections(std::ostream& out) {
    out << ".SH EXAMPLES\n";
    // `.nf` to `.fi` turns filling off so that the lines of a here-document stay apart, and `.RS`
    // to `.RE` indents them.
    for (const Example& e : kExamples)
        out << ".PP\n" << Text(e.what) << "\n.PP\n.RS\n.nf\n" << Text(e.line) << "\n.fi\n.RE\n";
    out << ".SH ENVIRONMENT\n";
    // `.TP` takes the next output line as its tag and what follows as the indented body, so the
    // name and the text must stay on separate lines.
    for (const Variable& v : kEnvironment)
        out << ".TP\n.B " << Text(v.name) << "\n" << Text(v.text) << "\n";
    out << ".SH FILES\n";
    for (const Variable& f : kFiles)
        out << ".TP\n.I " << Text(f.name) << "\n" << Text(f.text) << "\n";
}

} // namespace velmarctl
