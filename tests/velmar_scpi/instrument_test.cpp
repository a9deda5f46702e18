// The instrument's command tree over a fake device, through the parser's sessions (no network):
// settings set and read back, the errors a refusal queues, the lock between two connections,
// waveform blocks in pieces and byte orders, and the settings folder's rule.
#ifndef _WIN32
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "FakeBackend.h"
#include "Instrument.h"
#include "Server.h"
#include "scpi/Errors.h"
#include "scpi/Session.h"

namespace velmar_scpi {
namespace {

namespace fs = std::filesystem;

// Sends command text to parser sessions and checks three things: the text answered, the error
// queued, and what the fake device recorded. The fixture puts the device, this lock holder and a
// scratch folder into one context, builds the command table from it, and opens two clients on that
// table, so both share the device and the lock. The order in SetUp matters: the context is filled
// before the table is built, and the table exists before any session refers to it. The last test
// needs none of this and calls the address splitter directly.
class SimpleLocks : public Locks {
public:
    Connection* owner = nullptr;
    Connection* LockOwner() const override { return owner; }
    // Granted when the lock is free or the caller already holds it, so asking twice is harmless;
    // otherwise the owner stays.
    bool RequestLock(Connection* c) override {
        if (owner == nullptr) {
            owner = c;
        }
        return owner == c;
    }
    // False when the caller is not the holder, including when nobody is; SYST:LOCK:REL then queues
    // an execution error.
    bool ReleaseLock(Connection* c) override {
        if (owner != c) {
            return false;
        }
        owner = nullptr;
        return true;
    }
};

// The session points back at conn through its user field, and a lock owner is a pointer to conn,
// so a Client must not move while in use; the fixture keeps it on the heap.
struct Client {
    Connection conn;
    std::unique_ptr<mdac::scpi::Session> session;
};

// Members are destroyed in reverse order, so the clients go before the table their sessions refer
// to, and the table before the context, locks and device.
class Instrument : public ::testing::Test {
protected:
    void SetUp() override {
        // Process id and test name keep test programs running side by side out of each other's
        // folders.
        dir_ =
            fs::current_path() / ("inst_" + std::to_string(getpid()) + "_" +
                                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        ctx_.device = &dev_;
        ctx_.locks = &locks_;
        ctx_.settingsDir = dir_.string();
        ctx_.log = [this](const std::string& l) { log_.push_back(l); };
        // The largest piece expected in one Put; the block tests count on 4096.
        ctx_.pieceBytes = 4096;
        table_ = std::make_unique<mdac::scpi::Table>(InstrumentRows(ctx_));
        a_ = MakeClient("127.0.0.1:1001");
        b_ = MakeClient("127.0.0.1:1002");
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::unique_ptr<Client> MakeClient(const std::string& peer) {
        auto c = std::make_unique<Client>();
        c->conn.peer = peer;
        c->session = std::make_unique<mdac::scpi::Session>(*table_);
        c->conn.session = c->session.get();
        c->session->user = &c->conn;
        // The lambda outlives this function, and c is moved from on return, so it captures the
        // Client's address, which the move leaves unchanged.
        Client* raw = c.get();
        // Asked before a change: yes if the lock is free or this client's own. Otherwise the
        // reason ends up in the queued text, after "-203,"Command protected; ".
        c->session->mayChange = [this, raw](std::string* why) {
            if (locks_.owner == nullptr || locks_.owner == &raw->conn) {
                return true;
            }
            *why = "the instrument is locked by " + locks_.owner->peer;
            return false;
        };
        return c;
    }
    // Output is cleared before and after, so the result belongs to this message alone. Errors do
    // not appear in it; they wait in the session's queue for Error. The message needs its closing
    // newline.
    static std::string Ask(Client& c, const std::string& msg) {
        c.session->output().clear();
        c.session->Feed(msg.data(), msg.size());
        std::string out = c.session->output();
        c.session->output().clear();
        return out;
    }
    // Takes the oldest entry off this client's own queue; an empty queue gives 0,"No error".
    static std::string Error(Client& c) { return c.session->errors().Next(); }

    FakeBackend dev_;
    SimpleLocks locks_;
    InstrumentContext ctx_;
    std::unique_ptr<mdac::scpi::Table> table_;
    std::unique_ptr<Client> a_, b_;
    std::vector<std::string> log_;
    fs::path dir_;
};

TEST_F(Instrument, IdentifiesWithMakerModelPidAndVersion) {
    // Model, product id and version come from the fake's Identify; the maker's name does not.
    EXPECT_EQ(Ask(*a_, "*IDN?\n"), "EKO,EKODACVelmar,0x1234,1.0\n");
    EXPECT_EQ(Ask(*a_, "*TST?\n"), "0\n");
}

// The answer is written without the newline that ends each response.
struct ReadBack {
    const char* set;
    const char* query;
    const char* answer;
};

TEST_F(Instrument, SettingsReadBackWhatTheDeviceApplied) {
    // The rows share one device, so their order counts. The mask starts at 1, so OUTP2 ON makes it
    // 3, and OUTP1:STAT OFF then leaves channel 2 alone, read as 0;1. ABOR has an effect to show
    // because the row before it enabled the output.
    const ReadBack cases[] = {
        {"SOUR:FREQ 2 MHZ", "FREQ?", "2000000"},
        {"frequency 3e6", "SOURCE:FREQUENCY:CW?", "3030303.0303030303"},
        {"ROSC:FREQ 50 MHZ", "ROSC:FREQ?", "50000000"},
        {"ROSC:SOUR EXT", "SOUR:ROSC:SOUR?", "EXT"},
        {"ROSC:MAST BOTH", "ROSC:MAST?", "BOTH"},
        {"OUTP2 ON", "OUTP:MASK?", "3"},
        {"OUTP1:STAT OFF", "OUTP1?;OUTP2?", "0;1"},
        {"OUTP:MASK #H3", "OUTP2?", "1"},
        {"OUTP:ENAB ON", "OUTP:ENAB?", "1"},
        {"ABOR", "OUTP:ENAB?", "0"},
        {"TRAC:COD OBIN", "TRAC:COD?", "OBIN"},
        {"DEV:FORM 7", "DEV:FORM?", "7"},
        {"DEV:CTRL7 ON", "DEV:CTRL7?", "1"},
        {"SOUR2:VOLT 0.25", "SOUR2:VOLT?", "0.25"},
        {"VOLT:OFFS -20 mV", "VOLT:OFFS?", "-0.02"},
        {"SOUR2:GAIN 3", "SOUR2:GAIN?", "3"},
        {"TRIG:SLOP NEG", "TRIG:STAR:SLOP?", "NEG"},
        {"TRIG:SOUR 17", "TRIG:SOUR?", "17"},
        {"TRIG:STOP:SOUR 3;SLOP NEG", "TRIG:STOP:SOUR?;SLOP?", "3;NEG"},
        {"TRIG:DEL 100;DEL:STAT ON", "TRIG:DEL?;DEL:STAT?", "100;1"},
        {"TRAC:COUN 5000", "TRAC:COUN?", "5000"},
        {"FORM REAL,32;BORD SWAP", "FORM?;BORD?", "REAL,32;SWAP"},
        {"DEV:AUX:PAR 1,2,0.5,-3", "DEV:AUX:PAR?", "1,2,0.5,-3"},
        {"DEV:AUX:BLOC 77", "DEV:AUX:BLOC?", "77"},
        {"*CLS", "SYST:UNIT?;CONF?", "0x50005;16,1,1,50000000,500,8192,2"},
    };
    // The set must answer nothing, the query must give the exact text, and neither may leave an
    // error behind.
    for (const ReadBack& c : cases) {
        EXPECT_EQ(Ask(*a_, std::string(c.set) + "\n"), "") << c.set;
        EXPECT_EQ(Ask(*a_, std::string(c.query) + "\n"), std::string(c.answer) + "\n") << c.set;
        EXPECT_EQ(Error(*a_), "0,\"No error\"") << c.set;
    }
}

TEST_F(Instrument, SubCommandsTakeTheirArgumentCount) {
    // A colon after the semicolon starts again from the root of the tree; without it the next
    // header would continue from the previous one's level.
    Ask(*a_, "DEV:REG9:FIEL 1,0,2;:DEV:CTRL:WORD 3,#HFF;:DEV:TABL:OFF\n");
    EXPECT_EQ(Error(*a_), "0,\"No error\"");
    // The whole call list is compared, so the commands must make no other logged device call. #HFF
    // arrives as 255, and TABL:OFF takes no arguments, hence the bare "SUB".
    EXPECT_EQ(dev_.calls, (std::vector<std::string>{"SUB 1 0 2", "SUB 3 255", "SUB"}));
    // SubArgs asks for three here, so two arguments give the missing parameter error.
    Ask(*a_, "DEV:REG9:FIEL 1,0\n");
    EXPECT_EQ(Error(*a_).substr(0, 4), "-109");
}

TEST_F(Instrument, RefusalsQueueTheStatusAndLeaveTheSettingAsItWas) {
    dev_.refuse = "SET_RATE";
    // A failed command does not stop the rest of its message: FREQ? still runs and shows the old
    // rate.
    EXPECT_EQ(Ask(*a_, "FREQ 2e6;FREQ?\n"), "1000000\n");
    EXPECT_EQ(Error(*a_),
              "-200,\"Execution error; SET_RATE: ERR_NOT_SUPPORTED: refused by the fake\"");
    // Each of these must queue its own code. The clock is still 100 MHz, so 200 MHz is too high;
    // DEV:FORM 256 needs nine bits where WordBits gives eight; the lock release fails because
    // nobody holds the lock.
    const std::pair<const char*, int> bad[] = {
        {"FREQ 200 MHZ", mdac::scpi::kDataOutOfRange}, // above the clock
        {"FREQ 1 V", mdac::scpi::kInvalidSuffix},
        {"OUTP3 ON", mdac::scpi::kHeaderSuffixOutOfRange}, // two channels
        {"ROSC:SOUR FAST", mdac::scpi::kIllegalParameterValue},
        {"TRIG:SOUR 32", mdac::scpi::kDataOutOfRange},
        {"DEV:FORM 256", mdac::scpi::kDataOutOfRange},
        {"OUTP:ENAB", mdac::scpi::kMissingParameter},
        {"FORM REAL,64", mdac::scpi::kIllegalParameterValue},
        {"SYST:LOCK:REL", mdac::scpi::kExecutionError},
    };
    for (const auto& [cmd, code] : bad) {
        Ask(*a_, std::string(cmd) + "\n");
        // stoi stops at the comma, so the code is compared without its text.
        EXPECT_EQ(std::stoi(Error(*a_)), code) << cmd;
    }
    EXPECT_EQ(dev_.rate, 1e6);
}

TEST_F(Instrument, ALockGivesOneConnectionTheSettings) {
    EXPECT_EQ(Ask(*a_, "SYST:LOCK:REQ?\n"), "1\n");
    EXPECT_EQ(Ask(*b_, "SYST:LOCK:REQ?;OWN?\n"), "0;\"127.0.0.1:1001\"\n");
    EXPECT_EQ(Ask(*a_, "SYST:LOCK:OWN?\n"), "\"SELF\"\n");
    // The lock blocks the change but not the query in the same message, which still reports the
    // old rate.
    EXPECT_EQ(Ask(*b_, "FREQ 2e6;FREQ?\n"), "1000000\n"); // queries still answer
    EXPECT_EQ(Error(*b_), "-203,\"Command protected; the instrument is locked by 127.0.0.1:1001\"");
    // A data block counts as a change as well, so none of its bytes may reach the device.
    Ask(*b_, "TRAC #14abcd\n");
    EXPECT_EQ(Error(*b_).substr(0, 4), "-203");
    EXPECT_TRUE(dev_.received.empty());
    EXPECT_EQ(Ask(*a_, "FREQ 2e6;FREQ?\n"), "2000000\n");
    Ask(*a_, "SYST:LOCK:REL\n");
    // The rate was 2 MHz, so reading 1000000 shows that the other client's change now goes
    // through.
    EXPECT_EQ(Ask(*b_, "SYST:LOCK:OWN?;:FREQ 1e6;FREQ?\n"), "\"NONE\";1000000\n");
}

TEST_F(Instrument, ABlockReachesTheDeviceInPiecesInTheBoardsByteOrder) {
    std::string words;
    for (int i = 0; i < 10000; ++i) {
        // Word 997 is 0x03E5, sent as 03 E5; the device must end up with E5 03.
        words += static_cast<char>(i >> 8); // most significant byte first (NORMal)
        words += static_cast<char>(i & 0xFF);
    }
    const std::string msg = "TRAC:DATA #520000" + words + "\n";
    // The header takes 17 characters, so the first arrival carries 983 data bytes and ends in the
    // middle of a word.
    for (std::size_t i = 0; i < msg.size(); i += 1000) {
        a_->session->Feed(msg.data() + i, std::min<std::size_t>(1000, msg.size() - i));
    }
    EXPECT_EQ(Error(*a_), "0,\"No error\"");
    ASSERT_EQ(dev_.received.size(), 20000u);
    // A step of 997 samples eleven words spread over the block; the read-back below compares all
    // of it.
    for (int i = 0; i < 10000; i += 997) {
        EXPECT_EQ(dev_.received[2 * i] | (dev_.received[2 * i + 1] << 8), i) << i;
    }
    for (std::size_t p : dev_.pieces) {
        EXPECT_LE(p, 4096u);
    }
    // Read back in the connection's order; SWAPped sends the board's order unchanged.
    const std::string back = Ask(*a_, "TRAC?\n");
    EXPECT_EQ(back, "#520000" + words + "\n");
    // With SWAP the bytes pass through as sent. The new block replaces the earlier 20000 bytes
    // instead of adding to them.
    Ask(*a_, "FORM:BORD SWAP;:TRAC #14\x01\x02\x03\x04\n");
    EXPECT_EQ(dev_.received, (std::vector<uint8_t>{1, 2, 3, 4}));
    EXPECT_EQ(Ask(*a_, "TRAC:REC?\n"), "4\n");
}

// Words of 2 and 4 bytes, the block cut anywhere (inside words, across pieces): each word
// reaches the device with its bytes reversed, none lost or moved.
TEST_F(Instrument, WordsCutAcrossArrivalsAndPiecesAreTurnedWhole) {
    for (uint32_t bits : {16u, 32u}) {
        // A cut of 1 delivers single bytes, 3 falls at changing places inside 2- and 4-byte words,
        // and 4101 makes an arrival longer than one 4096-byte piece.
        for (std::size_t cut : {std::size_t{1}, std::size_t{3}, std::size_t{4101}}) {
            // The word size reaches the instrument through the device's Format answer, not through
            // the command.
            dev_.format.bits = bits;
            dev_.received.clear();
            const std::size_t w = bits / 8;
            std::string data;
            for (std::size_t i = 0; i < 12000; ++i) {
                // Multiples of 7 alone would repeat every 256 bytes; adding i / 251 breaks that,
                // so data displaced by 256 bytes would be noticed.
                data += static_cast<char>(i * 7 + i / 251);
            }
            const std::string msg = "TRAC #512000" + data + "\n";
            for (std::size_t i = 0; i < msg.size(); i += cut) {
                a_->session->Feed(msg.data() + i, std::min(cut, msg.size() - i));
            }
            EXPECT_EQ(Error(*a_), "0,\"No error\"") << bits << " " << cut;
            ASSERT_EQ(dev_.received.size(), data.size()) << bits << " " << cut;
            std::size_t wrong = 0;
            for (std::size_t i = 0; i < data.size(); ++i) {
                // Mirrors the index inside its word: for 4-byte words byte 5 comes from 6, for
                // 2-byte words from 4.
                const std::size_t from = i - i % w + (w - 1 - i % w);
                // Mismatches are counted, so a bad run reports one number instead of a failure per
                // byte.
                wrong += dev_.received[i] != static_cast<uint8_t>(data[from]);
            }
            EXPECT_EQ(wrong, 0u) << bits << " " << cut;
        }
    }
}

TEST_F(Instrument, ABlockOfBrokenWordsIsRefusedBeforeTheBoardSeesIt) {
    // Three bytes do not make whole words, so the block is refused without a Put.
    Ask(*a_, "TRAC #13abc\n");
    EXPECT_EQ(Error(*a_).substr(0, 4), "-161");
    EXPECT_TRUE(dev_.pieces.empty());
    Ask(*a_, "TRAC 0.1,0.2 HZ\n");
    EXPECT_EQ(Error(*a_).substr(0, 4), "-131");
    EXPECT_TRUE(dev_.pieces.empty());
}

TEST_F(Instrument, APartialBlockIsLoggedWithWhatReachedTheBoard) {
    const std::string msg = "TRAC #510000" + std::string(6000, 'x');
    // 10000 bytes are announced but 6000 sent: one full piece of 4096 goes out, and the other 1904
    // are still held back when Eof ends the connection.
    a_->session->Feed(msg.data(), msg.size());
    a_->session->Eof();
    ASSERT_EQ(log_.size(), 1u);
    EXPECT_NE(log_[0].find("after 6000 of 10000 bytes; 4096 bytes reached the board"),
              std::string::npos)
        << log_[0];
}

TEST_F(Instrument, ThePreviewAnswersInAsciiOrRealBlocks) {
    // The explicit length of 29 is needed because the data contains a zero byte, where a plain
    // literal would end. The two words are 32767 and -32768, hence 0.5 and slightly below -0.5.
    Ask(*a_, std::string("FORM:BORD SWAP;:TRAC #14\xff\x7f\x00\x80\n", 29));
    EXPECT_EQ(Ask(*a_, "TRAC:PREV? 1\n"), "0.5,-0.500015259254738\n");
    // The last two numbers pick one sample starting at index 1, the second word.
    const std::string block = Ask(*a_, "FORM REAL;:TRAC:PREV? 1,1,1\n");
    // Three characters of block header (#14), four bytes of float, and the newline.
    ASSERT_EQ(block.size(), 2u + 1 + 4 + 1);
    float f = 0;
    // The bytes are copied as they are, so the comparison relies on a host that stores the low
    // byte first, as SWAP sends them.
    std::memcpy(&f, block.data() + 3, 4);
    EXPECT_FLOAT_EQ(f, -0.5000152592547379f);
}

// Reset goes through the driver's Load with the defaults flag set and a path in the settings
// folder where no file exists.
TEST_F(Instrument, ResetGivesEveryDefaultAndStopsTheOutput) {
    dev_.enabled = true;
    Ask(*a_, "*RST\n");
    EXPECT_FALSE(dev_.enabled);
    EXPECT_TRUE(dev_.lastDefaults);
    EXPECT_EQ(fs::path(dev_.lastPath).parent_path(), dir_);
    EXPECT_FALSE(fs::exists(dev_.lastPath));
}

TEST_F(Instrument, SettingsFilesStayInTheSettingsFolder) {
    // One level above the scratch folder, so a link to it leads out of the settings folder.
    const fs::path outside = dir_ / ".." / ("outside_" + std::to_string(getpid()) + ".ini");
    {
        std::FILE* f = std::fopen(outside.c_str(), "w");
        std::fclose(f);
    }
    fs::create_symlink(outside, dir_ / "link.ini");
    fs::create_directory(dir_ / "folder.ini");
    {
        std::FILE* f = std::fopen((dir_ / "real.ini").c_str(), "w");
        std::fclose(f);
    }
    fs::create_hard_link(outside, dir_ / "hard.ini");
    struct Case {
        const char* name;
        bool load;
        int code;
    };
    // Code 0 means accepted. new.ini is still missing in the third row although the first one
    // stored it, because the fake's Save writes no file. The two link names and folder.ini exist
    // but are refused for what they are, not for their spelling.
    const Case cases[] = {
        {"new.ini", false, 0},
        {"real.ini", true, 0},
        {"new.ini", true, mdac::scpi::kFileNameNotFound},
        {"../x.ini", false, mdac::scpi::kFileNameError},
        {"/etc/passwd", true, mdac::scpi::kFileNameError},
        {"sub/x.ini", false, mdac::scpi::kFileNameError},
        {".hidden", false, mdac::scpi::kFileNameError},
        {"", false, mdac::scpi::kFileNameError},
        {"a\\b", false, mdac::scpi::kFileNameError},
        {"link.ini", false, mdac::scpi::kFileNameError},
        {"link.ini", true, mdac::scpi::kFileNameError},
        {"folder.ini", true, mdac::scpi::kFileNameError},
        {"hard.ini", false, mdac::scpi::kFileNameError},
    };
    for (const Case& c : cases) {
        // Checked twice per name: by the path function directly, then through the command that
        // uses it.
        std::string path, why;
        EXPECT_EQ(SettingsPath(dir_.string(), c.name, c.load, &path, &why), c.code) << c.name;
        // The same through the command: a refused name never reaches the driver.
        dev_.lastPath.clear();
        Ask(*a_, std::string(c.load ? "MMEM:LOAD:STAT \"" : "MMEM:STOR:STAT \"") + c.name + "\"\n");
        const std::string e = Error(*a_);
        EXPECT_EQ(std::stoi(e), c.code) << c.name << ": " << e;
        // lastPath was emptied just before, so it is filled exactly when the name was accepted.
        EXPECT_EQ(dev_.lastPath.empty(), c.code != 0) << c.name;
    }
    // The file name is fine here; the bracket in the section name is what gets refused.
    Ask(*a_, "MMEM:STOR:STAT \"s.ini\",\"bad]section\"\n");
    EXPECT_EQ(std::stoi(Error(*a_)), mdac::scpi::kIllegalParameterValue);
    Ask(*a_, "MMEM:STOR:STAT \"s.ini\",\"BENCH\"\n");
    EXPECT_EQ(dev_.lastSection, "BENCH");
    // TearDown removes the scratch folder alone, and this file lies beside it.
    fs::remove(outside);
}

TEST(ListenAddress, SplitsIpv4AndBracketedIpv6) {
    std::string h, p, e;
    EXPECT_TRUE(SplitListen("127.0.0.1:5025", &h, &p, &e));
    EXPECT_EQ(h + " " + p, "127.0.0.1 5025");
    // The brackets are stripped from the host, and port 0 is accepted.
    EXPECT_TRUE(SplitListen("[::1]:0", &h, &p, &e));
    EXPECT_EQ(h + " " + p, "::1 0");
    // In turn: IPv6 without brackets, no port, no colon after the bracket, a port above 65535, an
    // empty host, and a port that is not a number.
    for (const char* bad : {"::1:5025", "127.0.0.1", "[::1]5025", "host:99999", ":5025", "h:x"}) {
        EXPECT_FALSE(SplitListen(bad, &h, &p, &e)) << bad;
    }
}

} // namespace
} // namespace velmar_scpi
#endif // _WIN32
