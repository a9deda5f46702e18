// Saving and loading settings when something goes wrong: a file that would block, a save that
// cannot be completed, a saver killed half-way, two savers at once, a read-only file, a file
// reached through a link, and commands sent before the unit search.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "ChildProcess.h"
#include "Robust.h"

using mdac::robust::Published;
using mdac::robust::ReadFile;
using mdac::test::ChildProcess;
using mdac::testbed::VirtualBoard;

namespace {

constexpr uint32_t kDac = VirtualBoard::kDacUnit;

void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

bool Exists(const std::string& path) {
    return std::ifstream(path).good();
}

// A folder of its own for one test, below the working directory. Its name is kept short (the
// first four characters of base, the process id and a counter): from a checkout at a path of
// 200 characters, the full paths of the files in it must stay within the 256 characters a
// Windows save takes.
std::string MakeFolder(const std::string& base) {
    const std::string dir = mdac::test::UniqueName("./" + base.substr(0, 4));
#ifdef _WIN32
    CreateDirectoryA(dir.c_str(), nullptr);
#else
    mkdir(dir.c_str(), 0755);
#endif
    return dir;
}

// key -> value of one section ("[name]" compared without case).
std::map<std::string, std::string> Section(const std::string& text, const std::string& name) {
    std::map<std::string, std::string> keys;
    std::istringstream in(text);
    std::string line;
    bool inside = false;
    auto lower = [](std::string s) {
        for (char& c : s)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    };
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty() && line[0] == '[') {
            inside = lower(line) == "[" + lower(name) + "]";
            continue;
        }
        size_t eq = line.find('=');
        if (inside && eq != std::string::npos)
            keys[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return keys;
}

// The keys every save of the EKODACVelmar service writes on the default board.
// (Without a master unit neither "SamplingRate" nor the start keys are saved.)
const char* const kSavedKeys[] = {"MasterMode",        "ChannelMask",        "ClockSource",
                                  "DataFormat",        "CodeType",           "StartDelayEnable",
                                  "StartDelayCounter", "OutputSampleEnable", "OutputSampleCounter",
                                  "SkipSampleEnable",  "SkipSampleCounter",  "ExternalClockValue"};

// Registers whose saved value tells one save from another: every counter key holds `mark`.
void MarkRegisters(VirtualBoard& board, uint32_t mark) {
    board.Set(kDac, 6, mark);
    board.Set(kDac, 7, mark);
    board.Set(kDac, 8, mark);
    board.Set(kDac, 0x10, mark & 0xFFFF);
}

// The mark of a saved section, or -1 when its marked keys disagree (a mixed section) or one
// is missing.
long long MarkOf(const std::map<std::string, std::string>& keys) {
    const char* marked[] = {"StartDelayCounter", "OutputSampleCounter", "SkipSampleCounter"};
    long long mark = -1;
    for (const char* k : marked) {
        auto it = keys.find(k);
        if (it == keys.end())
            return -1;
        long long v = std::atoll(it->second.c_str());
        if (mark >= 0 && v != mark)
            return -1;
        mark = v;
    }
    auto mask = keys.find("ChannelMask");
    if (mask == keys.end() || std::atoll(mask->second.c_str()) != (mark & 0xFFFF))
        return -1;
    return mark;
}

int MissingKeys(const std::map<std::string, std::string>& keys) {
    int missing = 0;
    for (const char* k : kSavedKeys)
        missing += keys.count(k) ? 0 : 1;
    return missing;
}

std::vector<std::string> TempFilesBeside(const std::string& folder) {
    std::vector<std::string> found;
#ifdef _WIN32
    WIN32_FIND_DATAA data;
    HANDLE h = FindFirstFileA((folder + "\\*").c_str(), &data);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            std::string n = data.cFileName;
            const bool copy = n.size() > 3 && n.compare(n.size() - 3, 3, ".~m") == 0;
            if (copy || n.find(".~mdacsave.") != std::string::npos ||
                n.find(".tmp") != std::string::npos)
                found.push_back(n);
        } while (FindNextFileA(h, &data));
        FindClose(h);
    }
#else
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            if (n.find(".~mdacsave.") != std::string::npos || n.find(".tmp") != std::string::npos)
                found.push_back(n);
        }
        closedir(d);
    }
#endif
    return found;
}

[[noreturn]] void DieNow() {
#ifdef _WIN32
    TerminateProcess(GetCurrentProcess(), 9);
#else
    raise(SIGKILL);
#endif
    std::abort();
}

bool Finishes(ChildProcess& child, int seconds, int* code = nullptr) {
    for (int i = 0; i < seconds * 100 && child.Running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (child.Running()) {
        child.Kill();
        return false;
    }
    int c = child.Wait();
    if (code)
        *code = c;
    return true;
}

bool WaitFor(const std::string& path, int seconds) {
    for (int i = 0; i < seconds * 100; ++i) {
        if (Exists(path))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

} // namespace

// ---- commands before the unit search ----

// A save before standard command 1 knows no unit to read: it writes nothing and fails, so a good
// file keeps its values. Loading before it fails and touches no register. Once the units are
// known, loading a file that does not exist applies the defaults, as hosts expect at first start.
TEST(SettingsBeforeUnitSearch, SaveWritesNothingLoadAppliesNothing) {
    VirtualBoard board;
    const std::string dir = MakeFolder("beforeunits");
    const std::string file = dir + "/good.ini";
    const std::string good = "[DAC]\r\nMasterMode=1\r\nChannelMask=4660\r\n";
    WriteFile(file, good);
    Published m(&board, mdac::robust::ShortName("BU"), {}, false);
    ASSERT_EQ(STATUS_OK, m.publishStatus);
    board.ClearTrace();
    EXPECT_EQ(ERR_FAILED, m.Ini(DAC_CMD_WRITE_INI, file, "DAC"));
    EXPECT_EQ(good, ReadFile(file));
    EXPECT_EQ(ERR_FAILED, m.Ini(DAC_CMD_READ_INI, file, "DAC"));
    EXPECT_TRUE(board.Trace().empty()) << mdac::testbed::DumpTrace(board.Trace());

    uint32_t avail[2] = {0, 0};
    ASSERT_EQ(STATUS_OK, m.Ctrl(SRV_CMD_QUERY_AVAILABLE, avail));
    board.Set(kDac, 0x10, 0xABCD);
    EXPECT_EQ(STATUS_OK, m.Ini(DAC_CMD_READ_INI, dir + "/missing.ini", "DAC"));
    EXPECT_EQ(1u, board.Get(kDac, 0x10) & 0xFFFF) << "default channel mask";
    EXPECT_FALSE(Exists(dir + "/missing.ini"));
}

// A name no file can have (here a part of 257 characters: over the 255 a file name may have on
// Linux, and a full path over the 259 a Windows path holds) is an error, not a missing file: a
// load fails with ERR_FAILED and a log line and applies nothing, on every target, as a save
// does. A missing file beside it still loads the defaults.
TEST(SettingsNames, ANameNoFileCanHaveFailsTheLoadOnEveryTarget) {
    VirtualBoard board;
    mdac::testbed::LogCapture log;
    Published m(&board, mdac::robust::ShortName("NM"));
    ASSERT_EQ(STATUS_OK, m.publishStatus);
    const std::string name = "./" + std::string(253, 'n') + ".ini";
    ASSERT_EQ(259u, name.size()); // what the record's 260 bytes hold
    board.Set(kDac, 0x10, 0xABCD);
    board.ClearTrace();
    EXPECT_EQ(ERR_FAILED, m.Ini(DAC_CMD_READ_INI, name, "DAC"));
    EXPECT_TRUE(board.Trace().empty()) << mdac::testbed::DumpTrace(board.Trace());
    EXPECT_TRUE(mdac::robust::Logged(log, "no file can have", "the load fails"))
        << mdac::robust::AllLines(log);
    EXPECT_EQ(ERR_FAILED, m.Ini(DAC_CMD_WRITE_INI, name, "DAC"));
    EXPECT_TRUE(mdac::robust::Logged(log, "no file can have", "the save fails"))
        << mdac::robust::AllLines(log);
    EXPECT_EQ(STATUS_OK, m.Ini(DAC_CMD_READ_INI, MakeFolder("names") + "/missing.ini", "DAC"));
    EXPECT_EQ(1u, board.Get(kDac, 0x10) & 0xFFFF) << "default channel mask";
}

// ---- saves that cannot be completed ----

namespace {

struct SaveFault {
    const char* name;
    // Prepares the case in folder dir; returns the file to save into ("" skips the case, with
    // the reason in *skip).
    std::string (*prepare)(const std::string& dir, std::string* skip);
    bool dropPrivileges; // posix, as the superuser: the save runs as user "nobody"
    bool limitFileSize;  // posix: the save runs with a 1-byte file-size limit (a full disk)
};

std::string OldFile() {
    return "; kept\r\n[DAC]\r\nChannelMask=4660\r\nMasterMode=1\r\n";
}

std::string MissingFolder(const std::string& dir, std::string*) {
    return dir + "/no/such/folder/s.ini";
}
std::string ADirectory(const std::string& dir, std::string*) {
    const std::string d = dir + "/adir.ini";
#ifdef _WIN32
    CreateDirectoryA(d.c_str(), nullptr);
#else
    mkdir(d.c_str(), 0755);
#endif
    return d;
}
std::string ReadOnlyFile(const std::string& dir, std::string*) {
    const std::string f = dir + "/readonly.ini";
    WriteFile(f, OldFile());
#ifdef _WIN32
    SetFileAttributesA(f.c_str(), FILE_ATTRIBUTE_READONLY);
#else
    chmod(f.c_str(), 0444);
#endif
    return f;
}
#ifndef _WIN32
// Larger than the file-size limit of the save (4096 bytes, the size of the driver's own shared
// objects), so that writing its replacement runs out of room.
std::string FullDisk(const std::string& dir, std::string*) {
    const std::string f = dir + "/full.ini";
    WriteFile(f, "; " + std::string(6000, 'x') + "\r\n" + OldFile());
    return f;
}
std::string DevFull(const std::string&, std::string*) {
    return "/dev/full";
}
std::string UnwritableFolder(const std::string& dir, std::string*) {
    const std::string d = dir + "/locked";
    mkdir(d.c_str(), 0755);
    if (geteuid() != 0)
        chmod(d.c_str(), 0555);
    return d + "/s.ini";
}
#endif

const SaveFault kSaveFaults[] = {
    {"MissingFolder", MissingFolder, false, false},
    {"Directory", ADirectory, false, false},
    {"ReadOnlyFile", ReadOnlyFile, false, false},
#ifndef _WIN32
    {"DevFull", DevFull, false, false},
    {"UnwritableFolder", UnwritableFolder, true, false},
    {"FullDisk", FullDisk, false, true},
#endif
};

} // namespace

// argv: file, section. Brings the service up and saves; exits 0 when the save failed with
// ERR_FAILED, 1 when it reported success, 2 for another status, 3 when it could not start.
MDAC_CHILD(failing_save) {
#ifndef _WIN32
    if (argc > 2 && std::string(argv[2]) == "nobody" && geteuid() == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0)
            return 3;
    }
    if (argc > 2 && std::string(argv[2]) == "fsize") {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit {
            4096, 4096
        };
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return 3;
    }
#endif
    VirtualBoard board;
    Published m(&board, mdac::robust::ShortName("FS"));
    if (m.publishStatus != STATUS_OK)
        return 3;
    MarkRegisters(board, 77);
    StatusWord s = m.Ini(DAC_CMD_WRITE_INI, argv[0], argv[1]);
    return s == ERR_FAILED ? 0 : s == STATUS_OK ? 1 : 2;
}

class FailedSave : public ::testing::TestWithParam<SaveFault> {};

// The save reports ERR_FAILED, and whatever file was there is left byte for byte as it was,
// with no temporary file beside it.
TEST_P(FailedSave, ReportsFailureAndLeavesTheOldFile) {
    const SaveFault& c = GetParam();
    const std::string dir = MakeFolder(std::string("save") + c.name);
#ifndef _WIN32
    if (c.dropPrivileges)
        chmod(dir.c_str(), 0755);
#endif
    std::string skip;
    const std::string file = c.prepare(dir, &skip);
    if (file.empty())
        GTEST_SKIP() << skip;
    const bool device = file == "/dev/full"; // reads give zeros without end
    const std::string before = device ? "" : ReadFile(file);
    std::vector<std::string> args = {file, "DAC"};
    if (c.dropPrivileges)
        args.push_back("nobody");
    if (c.limitFileSize)
        args.push_back("fsize");
    ChildProcess saver = ChildProcess::Start("failing_save", args);
    int code = -1;
    ASSERT_TRUE(Finishes(saver, 60, &code)) << "the save did not return";
    EXPECT_EQ(0, code) << "exit 1: the failed save reported STATUS_OK; 2: another status";
    if (!device) {
        EXPECT_EQ(before, ReadFile(file));
        EXPECT_EQ(TempFilesBeside(file.substr(0, file.find_last_of('/'))),
                  std::vector<std::string>());
    }
#ifdef _WIN32
    SetFileAttributesA(file.c_str(), FILE_ATTRIBUTE_NORMAL);
#endif
}

INSTANTIATE_TEST_SUITE_P(Faults, FailedSave, ::testing::ValuesIn(kSaveFaults),
                         [](const ::testing::TestParamInfo<SaveFault>& i) {
                             return std::string(i.param.name);
                         });

#ifndef _WIN32
// argv: file, marker. Saves into and then loads from a FIFO; writes the marker when both
// returned, exits 0 when both failed.
MDAC_CHILD(fifo_user) {
    VirtualBoard board;
    Published m(&board, mdac::robust::ShortName("FF"));
    if (m.publishStatus != STATUS_OK)
        return 3;
    StatusWord save = m.Ini(DAC_CMD_WRITE_INI, argv[0], "DAC");
    StatusWord load = m.Ini(DAC_CMD_READ_INI, argv[0], "DAC");
    WriteFile(argv[1], "done");
    return save == ERR_FAILED && load == ERR_FAILED ? 0 : 1;
}

// A FIFO nobody writes would block a plain open for ever, with the service mutex held.
TEST(SettingsFile, FifoIsRefusedWithoutBlocking) {
    const std::string dir = MakeFolder("fifo");
    const std::string fifo = dir + "/pipe.ini";
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    const std::string marker = dir + "/returned";
    ChildProcess user = ChildProcess::Start("fifo_user", {fifo, marker});
    int code = -1;
    ASSERT_TRUE(Finishes(user, 30, &code)) << "the save or load blocked on the FIFO";
    EXPECT_EQ(0, code) << "a FIFO was used as a settings file";
    EXPECT_TRUE(Exists(marker));
}

// A replacement keeps the file's mode (and, for the superuser, its owner); through a link the
// file it points to is replaced and the link stays a link.
TEST(SettingsFile, ReplacementKeepsOwnerModeAndLinks) {
    VirtualBoard board;
    Published m(&board, mdac::robust::ShortName("OM"));
    ASSERT_EQ(STATUS_OK, m.publishStatus);
    const std::string dir = MakeFolder("owner");
    chmod(dir.c_str(), 0777);
    const std::string file = dir + "/kept.ini";
    WriteFile(file, OldFile());
    chmod(file.c_str(), 0640);
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(0, chown(file.c_str(), 65534, 65534));
    }
    const std::string link = dir + "/link.ini";
    ASSERT_EQ(0, symlink("kept.ini", link.c_str()));

    MarkRegisters(board, 5);
    ASSERT_EQ(STATUS_OK, m.Ini(DAC_CMD_WRITE_INI, file, "DAC"));
    MarkRegisters(board, 6);
    ASSERT_EQ(STATUS_OK, m.Ini(DAC_CMD_WRITE_INI, link, "DAC"));

    struct stat st {};
    ASSERT_EQ(0, lstat(link.c_str(), &st));
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced by a file";
    ASSERT_EQ(0, stat(file.c_str(), &st));
    EXPECT_EQ(0640u, st.st_mode & 07777);
    if (root) {
        EXPECT_EQ(65534u, st.st_uid) << "the file was taken over by the saver";
        EXPECT_EQ(65534u, st.st_gid);
    }
    EXPECT_EQ(6, MarkOf(Section(ReadFile(file), "DAC")));
    EXPECT_NE(std::string::npos, ReadFile(file).find("; kept"));
}
#endif

// ---- a saver killed half-way ----

// argv: board, service, file, kill point. Saves the marked registers; dies at the register access
// numbered by the kill point (counted from the start of the save), or saves to the end.
MDAC_CHILD(killed_saver) {
    auto board = VirtualBoard::OpenShared(argv[0]);
    if (!board)
        return 10;
    Published m(board.get(), argv[1]);
    if (m.publishStatus != STATUS_OK)
        return 11;
    const long killAt = std::atol(argv[3]);
    std::atomic<long> seen{0};
    board->OnAccess([&](const mdac::testbed::Access&) {
        if (++seen == killAt)
            DieNow();
    });
    MarkRegisters(*board, 2);
    return m.Ini(DAC_CMD_WRITE_INI, argv[2], "DAC") == STATUS_OK ? 0 : 12;
}

// At every register access of a save a kill leaves the section wholly old: the file is replaced
// only after all values were read. The next save removes what a killed saver left behind.
TEST(KilledSave, NeverLeavesAMixedSectionOrTemporaryFiles) {
    const std::string boardName = mdac::test::UniqueName("ksboard");
    auto board = VirtualBoard::OpenShared(boardName);
    ASSERT_TRUE(board);
    const std::string service = mdac::robust::ShortName("KS");
    Published keeper(board.get(), service); // keeps the service (and its bring-up) alive
    ASSERT_EQ(STATUS_OK, keeper.publishStatus);
    const std::string dir = MakeFolder("killedsave");
    const std::string file = dir + "/s.ini";
    MarkRegisters(*board, 1);
    ASSERT_EQ(STATUS_OK, keeper.Ini(DAC_CMD_WRITE_INI, file, "DAC"));
    ASSERT_EQ(1, MarkOf(Section(ReadFile(file), "DAC")));

    int mixed = 0, completed = 0;
    for (int point = 1; point < 200 && completed == 0; ++point) {
        ChildProcess saver =
            ChildProcess::Start("killed_saver", {boardName, service, file, std::to_string(point)});
        int code = -1;
        ASSERT_TRUE(Finishes(saver, 60, &code));
        const long long mark = MarkOf(Section(ReadFile(file), "DAC"));
        if (code == 0) {
            ++completed; // the save ran to its end before the kill point
            EXPECT_EQ(2, mark);
        } else if (mark != 1) {
            ++mixed;
            ADD_FAILURE() << "kill at access " << point << " left mark " << mark;
        }
    }
    EXPECT_EQ(0, mixed);
    EXPECT_EQ(1, completed) << "no save ran to its end within 200 accesses";
    MarkRegisters(*board, 3);
    ASSERT_EQ(STATUS_OK, keeper.Ini(DAC_CMD_WRITE_INI, file, "DAC"));
    EXPECT_EQ(TempFilesBeside(dir), std::vector<std::string>());
}

// argv: board, service, file, count. Saves `count` times, alternating the marks 10 and 20.
MDAC_CHILD(looping_saver) {
    auto board = VirtualBoard::OpenShared(argv[0]);
    if (!board)
        return 10;
    Published m(board.get(), argv[1]);
    if (m.publishStatus != STATUS_OK)
        return 11;
    const int count = std::atoi(argv[3]);
    for (int i = 0; i < count; ++i) {
        MarkRegisters(*board, i % 2 ? 20 : 10);
        if (m.Ini(DAC_CMD_WRITE_INI, argv[2], "DAC") != STATUS_OK)
            return 12;
    }
    return 0;
}

// Killed at any moment (inside the file replacement too): the file holds one whole save.
TEST(KilledSave, AtRandomMomentsTheFileHoldsOneWholeSave) {
    const std::string boardName = mdac::test::UniqueName("rsboard");
    auto board = VirtualBoard::OpenShared(boardName);
    ASSERT_TRUE(board);
    const std::string service = mdac::robust::ShortName("RS");
    const std::string dir = MakeFolder("randomkill");
    const std::string file = dir + "/s.ini";
    std::mt19937 random(12345);
    int broken = 0;
    for (int round = 0; round < 25; ++round) {
        ChildProcess saver =
            ChildProcess::Start("looping_saver", {boardName, service, file, "100000"});
        std::this_thread::sleep_for(std::chrono::milliseconds(20 + random() % 60));
        saver.Kill();
        const std::string text = ReadFile(file);
        if (text.empty())
            continue; // killed before its first save
        const long long mark = MarkOf(Section(text, "DAC"));
        if (mark != 10 && mark != 20) {
            ++broken;
            ADD_FAILURE() << "round " << round << ":\n" << text;
        }
    }
    EXPECT_EQ(0, broken) << "mixed sections";
    // The next save cleans up behind the killed savers.
    VirtualBoard own;
    Published m(&own, service);
    ASSERT_EQ(STATUS_OK, m.Ini(DAC_CMD_WRITE_INI, file, "DAC"));
    EXPECT_EQ(TempFilesBeside(dir), std::vector<std::string>());
}

// ---- two savers at once ----

// argv: file, section, count, marker. Waits for the start marker, then saves `count` times into
// its own section.
MDAC_CHILD(concurrent_saver) {
    VirtualBoard board;
    Published m(&board, mdac::robust::ShortName("CC"));
    if (m.publishStatus != STATUS_OK)
        return 11;
    WaitFor(argv[3], 30);
    const int count = std::atoi(argv[2]);
    for (int i = 0; i < count; ++i) {
        MarkRegisters(board, static_cast<uint32_t>(100 + i));
        if (m.Ini(DAC_CMD_WRITE_INI, argv[0], argv[1]) != STATUS_OK)
            return 12;
    }
    return 0;
}

// Savers in several processes, each into its own section of one file: every section ends
// complete, holding its saver's last values.
TEST(ConcurrentSavers, LoseNoKeys) {
    const std::string dir = MakeFolder("concurrent");
    const std::string file = dir + "/shared.ini";
    const std::string go = dir + "/go";
    constexpr int kSavers = 3, kSaves = 40;
    std::vector<ChildProcess> savers;
    for (int i = 0; i < kSavers; ++i)
        savers.push_back(ChildProcess::Start(
            "concurrent_saver", {file, "S" + std::to_string(i), std::to_string(kSaves), go}));
    WriteFile(go, "go");
    for (ChildProcess& s : savers) {
        int code = -1;
        ASSERT_TRUE(Finishes(s, 120, &code));
        EXPECT_EQ(0, code);
    }
    const std::string text = ReadFile(file);
    int lostKeys = 0, wrongValues = 0;
    for (int i = 0; i < kSavers; ++i) {
        const auto keys = Section(text, "S" + std::to_string(i));
        lostKeys += MissingKeys(keys);
        wrongValues += MarkOf(keys) == 100 + kSaves - 1 ? 0 : 1;
    }
    EXPECT_EQ(0, lostKeys) << text;
    EXPECT_EQ(0, wrongValues) << text;
}

// ---- a load or save started from the register callback ----

namespace {

struct Reentry {
    const char* name;
    uint32_t outer;
    uint32_t inner;
};

const Reentry kReentries[] = {
    {"SaveInSave", DAC_CMD_WRITE_INI, DAC_CMD_WRITE_INI},
    {"LoadInSave", DAC_CMD_WRITE_INI, DAC_CMD_READ_INI},
    {"SaveInLoad", DAC_CMD_READ_INI, DAC_CMD_WRITE_INI},
    {"LoadInLoad", DAC_CMD_READ_INI, DAC_CMD_READ_INI},
};

} // namespace

// argv: outer command, inner command, file, result file. The register callback of one module
// starts the inner load or save of the same file on a second module (a service of its own) of
// this process, once; the result file gets "<outer status> <inner status>".
MDAC_CHILD(reentering_host) {
    VirtualBoard outerBoard, innerBoard;
    Published outer(&outerBoard, mdac::robust::ShortName("RO"));
    Published inner(&innerBoard, mdac::robust::ShortName("RI"));
    if (outer.publishStatus != STATUS_OK || inner.publishStatus != STATUS_OK)
        return 3;
    MarkRegisters(outerBoard, 5);
    const uint32_t outerCode = static_cast<uint32_t>(std::atol(argv[0]));
    const uint32_t innerCode = static_cast<uint32_t>(std::atol(argv[1]));
    StatusWord innerStatus = 0xFFFF;
    bool fired = false;
    outerBoard.OnAccess([&](const mdac::testbed::Access&) {
        if (!fired) {
            fired = true;
            innerStatus = inner.Ini(innerCode, argv[2], "Inner");
        }
    });
    const StatusWord outerStatus = outer.Ini(outerCode, argv[2], "DAC");
    outerBoard.OnAccess(nullptr);
    WriteFile(argv[3], std::to_string(outerStatus) + " " + std::to_string(innerStatus));
    return fired ? 0 : 4;
}

class SettingsReentry : public ::testing::TestWithParam<Reentry> {};

// A load or save of a file that the same thread already has open fails at once with
// ERR_FAILED; the outer one completes, and the file holds no section of the inner one.
TEST_P(SettingsReentry, OfTheOpenFileFromASecondModuleFailsAtOnce) {
    const Reentry& c = GetParam();
    const std::string dir = MakeFolder(std::string("reentry") + c.name);
    const std::string file = dir + "/s.ini";
    WriteFile(file, OldFile());
    const std::string result = dir + "/result";
    ChildProcess host = ChildProcess::Start(
        "reentering_host", {std::to_string(c.outer), std::to_string(c.inner), file, result});
    int code = -1;
    ASSERT_TRUE(Finishes(host, 30, &code)) << "the inner load or save hangs";
    ASSERT_EQ(0, code) << "3: no service; 4: the callback was never called";
    EXPECT_EQ(std::to_string(STATUS_OK) + " " + std::to_string(ERR_FAILED), ReadFile(result))
        << "outer and inner status";
    EXPECT_EQ(std::string::npos, ReadFile(file).find("[Inner]"));
}

INSTANTIATE_TEST_SUITE_P(Combinations, SettingsReentry, ::testing::ValuesIn(kReentries),
                         [](const ::testing::TestParamInfo<Reentry>& i) {
                             return std::string(i.param.name);
                         });

// A save of another file that the register callback starts on the same module during a save
// fails at once; neither file gets the other's section.
TEST(SettingsReentry, ANestedSaveOfAnotherFileOnTheSameModuleIsRefused) {
    VirtualBoard board;
    Published m(&board, mdac::robust::ShortName("RN"));
    ASSERT_EQ(STATUS_OK, m.publishStatus);
    const std::string dir = MakeFolder("nestedsave");
    const std::string file = dir + "/outer.ini", other = dir + "/other.ini";
    StatusWord nested = 0xFFFF;
    bool fired = false;
    board.OnAccess([&](const mdac::testbed::Access&) {
        if (!fired) {
            fired = true;
            nested = m.Ini(DAC_CMD_WRITE_INI, other, "Nested");
        }
    });
    EXPECT_EQ(STATUS_OK, m.Ini(DAC_CMD_WRITE_INI, file, "DAC"));
    board.OnAccess(nullptr);
    EXPECT_TRUE(fired);
    EXPECT_EQ(ERR_FAILED, nested);
    EXPECT_EQ(std::string::npos, ReadFile(file).find("[Nested]"));
    EXPECT_FALSE(Exists(other));
    EXPECT_EQ(0, MissingKeys(Section(ReadFile(file), "DAC")));
}

// ---- names that would change the file ----

// Every target refuses a section, key part or value that would add lines or change the file's
// meaning, with the same status; the file stays as it was.
TEST(SettingsFile, ASectionNameThatWouldInjectLinesIsRefusedEverywhere) {
    VirtualBoard board;
    Published m(&board, mdac::robust::ShortName("IN"));
    ASSERT_EQ(STATUS_OK, m.publishStatus);
    const std::string dir = MakeFolder("inject");
    const std::string file = dir + "/s.ini";
    for (const char* section : {"line\r\nbreak", "line\nbreak", "line\rbreak", "a]\r\n[b"}) {
        WriteFile(file, OldFile());
        EXPECT_EQ(ERR_FAILED, m.Ini(DAC_CMD_WRITE_INI, file, section));
        EXPECT_EQ(OldFile(), ReadFile(file));
    }
}

// ---- a host whose register reads fail ----

// A save during which the host's callback refuses every read stores nothing it never read: the
// good section stays as it was, and the save reports success with a log line (the file is
// usable; it holds the last values that were read).
TEST(SettingsFailingReads, EveryReadFailingLeavesTheSectionAsItWas) {
    VirtualBoard board;
    Published m(&board, mdac::robust::ShortName("FR"));
    ASSERT_EQ(STATUS_OK, m.publishStatus);
    const std::string dir = MakeFolder("failingreads");
    const std::string file = dir + "/s.ini";
    MarkRegisters(board, 9);
    ASSERT_EQ(STATUS_OK, m.Ini(DAC_CMD_WRITE_INI, file, "DAC"));
    const std::string good = ReadFile(file);
    ASSERT_EQ(9, MarkOf(Section(good, "DAC")));
    MarkRegisters(board, 10);
    board.FailWhen(
        [](const mdac::testbed::Access& a) { return a.op == RegReadInd || a.op == RegReadDir; },
        ERR_FAILED);
    EXPECT_EQ(STATUS_OK, m.Ini(DAC_CMD_WRITE_INI, file, "DAC"));
    board.ClearFaults();
    EXPECT_EQ(good, ReadFile(file));
}

// A host that refuses one register the save reads (one it does not implement) still saves the
// keys read before it; from the failed read on, keys keep their stored values.
TEST(SettingsFailingReads, KeysFromTheFirstFailedReadOnKeepTheirValues) {
    VirtualBoard board;
    Published m(&board, mdac::robust::ShortName("FO"));
    ASSERT_EQ(STATUS_OK, m.publishStatus);
    const std::string dir = MakeFolder("onefailingread");
    const std::string file = dir + "/s.ini";
    MarkRegisters(board, 9);
    ASSERT_EQ(STATUS_OK, m.Ini(DAC_CMD_WRITE_INI, file, "DAC"));
    MarkRegisters(board, 10);
    board.FailWhen([](const mdac::testbed::Access& a) { return a.op == RegReadInd && a.reg == 8; },
                   ERR_FAILED);
    EXPECT_EQ(STATUS_OK, m.Ini(DAC_CMD_WRITE_INI, file, "DAC"));
    board.ClearFaults();
    const auto keys = Section(ReadFile(file), "DAC");
    EXPECT_EQ("10", keys.at("ChannelMask"));
    EXPECT_EQ("10", keys.at("StartDelayCounter"));
    EXPECT_EQ("10", keys.at("OutputSampleCounter"));
    EXPECT_EQ("9", keys.at("SkipSampleCounter")) << "a value that was never read was stored";
    EXPECT_EQ(0, MissingKeys(keys));
}
