// The velmar SoapySDR module, made through SoapySDR's registry (SOAPY_SDR_PLUGIN_PATH names the
// build's module folder) on a named virtual board that the test opens too: what the board
// played against what was written, the output-sample count, the volts-to-codes scaling, the
// channel order of a frame, underruns, timeouts and the errors of bad arguments, a closed
// stream, a wrong format and an RX stream.
#include <gtest/gtest.h>

#include <SoapySDR/Device.hpp>
#include <SoapySDR/Formats.hpp>

#include <chrono>
#include <complex>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "hostkit/Process.h"
#include "hostkit/VirtualBoard.h"

namespace {

using mdac::testbed::VirtualBoard;

struct Made {
    SoapySDR::Device* dev = nullptr;
    explicit Made(const std::string& args) : dev(SoapySDR::Device::make(args)) {}
    ~Made() {
        if (dev)
            SoapySDR::Device::unmake(dev);
    }
    SoapySDR::Device* operator->() const { return dev; }
};

// A board name of this test alone, and the board as velmarctl names its table.
class OnNamedBoard : public ::testing::Test {
protected:
    void SetUp() override {
        static int n = 0;
        char name[64];
        std::snprintf(name, sizeof name, "soapytest%u_%d",
                      static_cast<unsigned>(mdac::testbed::CurrentProcessId()), n++);
        name_ = name;
        board_ = VirtualBoard::OpenShared("velmarctl_board_" + name_);
        ASSERT_TRUE(board_);
        dev_ = std::make_unique<Made>("driver=velmar,board=" + name_);
        ASSERT_TRUE(dev_->dev);
        (*dev_)->setSampleRate(SOAPY_SDR_TX, 0, 20000);
    }
    SoapySDR::Device* dev() { return dev_->dev; }
    // Waits (bounded) until the board has played `frames`, or its output ended.
    void WaitPlayed(uint64_t frames) {
        for (int i = 0; i < 2000; ++i) {
            mdac::testbed::PlayReport r = board_->Playing();
            if (r.playedTotal >= frames || r.ended)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    // Writes all of buf (one channel), however many calls it takes.
    template <class T>
    void WriteAll(SoapySDR::Stream* s, const std::vector<T>& buf, size_t perSample, int lastFlags) {
        size_t done = 0;
        while (done < buf.size() / perSample) {
            const void* p = buf.data() + done * perSample;
            int flags = lastFlags;
            int n = dev()->writeStream(s, &p, buf.size() / perSample - done, flags, 0, 1000000);
            ASSERT_GT(n, 0);
            done += static_cast<size_t>(n);
        }
    }

    std::string name_;
    std::unique_ptr<VirtualBoard> board_;
    std::unique_ptr<Made> dev_;
};

TEST_F(OnNamedBoard, TheBoardPlaysWhatWasWrittenInOrder) {
    EXPECT_DOUBLE_EQ(20000.0, dev()->getSampleRate(SOAPY_SDR_TX, 0));
    SoapySDR::Stream* s = dev()->setupStream(SOAPY_SDR_TX, SOAPY_SDR_CS16, {0});
    board_->ClearPlayed();
    ASSERT_EQ(0, dev()->activateStream(s));
    std::vector<int16_t> iq(2 * 3000);
    std::vector<uint32_t> want;
    for (size_t i = 0; i < 3000; ++i) {
        iq[2 * i] = static_cast<int16_t>(i * 7 - 9000);
        iq[2 * i + 1] = 1234; // the imaginary part is not played
        want.push_back(static_cast<uint16_t>(iq[2 * i]));
    }
    WriteAll(s, iq, 2, SOAPY_SDR_END_BURST);
    WaitPlayed(3000);
    EXPECT_EQ(want, board_->Played());
    size_t mask = 0;
    int flags = 0;
    long long t = 0;
    EXPECT_EQ(0, dev()->readStreamStatus(s, mask, flags, t, 2000000));
    EXPECT_EQ(SOAPY_SDR_END_BURST, flags) << "the FIFO running dry after the burst is its end";
    EXPECT_EQ(0, dev()->deactivateStream(s));
    dev()->closeStream(s);
}

TEST_F(OnNamedBoard, AnOutputSampleCountEndsTheOutputWhereItSays) {
    SoapySDR::Stream* s =
        dev()->setupStream(SOAPY_SDR_TX, SOAPY_SDR_S16, {0}, {{"output_samples", "500"}});
    board_->ClearPlayed();
    ASSERT_EQ(0, dev()->activateStream(s));
    std::vector<int16_t> v(2000);
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = static_cast<int16_t>(i);
    WriteAll(s, v, 1, 0);
    WaitPlayed(2000);
    mdac::testbed::PlayReport r = board_->Playing();
    EXPECT_TRUE(r.ended);
    EXPECT_EQ(500u, r.playedTotal);
    std::vector<uint32_t> played = board_->Played();
    ASSERT_EQ(500u, played.size());
    EXPECT_EQ(499u, played.back());
    size_t mask = 0;
    int flags = 0;
    long long t = 0;
    EXPECT_EQ(0, dev()->readStreamStatus(s, mask, flags, t, 1000000));
    EXPECT_EQ(SOAPY_SDR_END_BURST, flags);
    EXPECT_EQ(1u, mask);
    dev()->closeStream(s);
}

TEST_F(OnNamedBoard, VoltsAreScaledToTheOutputRangeAndFramesFollowChannelOrder) {
    // Channels given as 1, 0: a frame holds channel 0 first. Output range 0.5 V.
    dev()->writeSetting("code_type", "twos_complement");
    EXPECT_EQ("twos_complement", dev()->readSetting("code_type"));
    SoapySDR::Stream* s = dev()->setupStream(SOAPY_SDR_TX, SOAPY_SDR_F32, {1, 0});
    board_->ClearPlayed();
    ASSERT_EQ(0, dev()->activateStream(s));
    std::vector<float> ch1{0.25f, -0.5f, 0.5f, 2.0f};
    std::vector<float> ch0{0.0f, -2.0f, 0.125f, -0.25f};
    const void* buffs[] = {ch1.data(), ch0.data()};
    int flags = SOAPY_SDR_END_BURST;
    ASSERT_EQ(4, dev()->writeStream(s, buffs, 4, flags, 0, 1000000));
    WaitPlayed(4);
    auto code = [](int c) { return static_cast<uint32_t>(static_cast<uint16_t>(c)); };
    EXPECT_EQ((std::vector<uint32_t>{code(0), code(16384), code(-32767), code(-32767), code(8192),
                                     code(32767), code(-16384), code(32767)}),
              board_->Played());
    dev()->closeStream(s);

    // Offset binary: 0x8000 added.
    dev()->writeSetting("code_type", "offset_binary");
    s = dev()->setupStream(SOAPY_SDR_TX, SOAPY_SDR_F32, {0});
    board_->ClearPlayed();
    ASSERT_EQ(0, dev()->activateStream(s));
    const void* one[] = {ch0.data()};
    flags = SOAPY_SDR_END_BURST;
    ASSERT_EQ(4, dev()->writeStream(s, one, 4, flags, 0, 1000000));
    WaitPlayed(4);
    EXPECT_EQ((std::vector<uint32_t>{0x8000, 0x0001, 0x8000 + 8192, 0x8000 - 16384}),
              board_->Played());
    dev()->closeStream(s);
}

TEST_F(OnNamedBoard, AStarvedStreamReportsUnderflowWithATime) {
    SoapySDR::Stream* s = dev()->setupStream(SOAPY_SDR_TX, SOAPY_SDR_CF32, {0});
    ASSERT_EQ(0, dev()->activateStream(s));
    std::vector<std::complex<float>> v(200, {0.1f, 0.0f});
    const void* p = v.data();
    int flags = 0;
    ASSERT_EQ(200, dev()->writeStream(s, &p, v.size(), flags, 0, 1000000));
    size_t mask = 0;
    long long t = -1;
    int ret = dev()->readStreamStatus(s, mask, flags, t, 5000000);
    EXPECT_EQ(SOAPY_SDR_UNDERFLOW, ret);
    EXPECT_EQ(SOAPY_SDR_HAS_TIME, flags & SOAPY_SDR_HAS_TIME);
    EXPECT_GT(t, 0);
    EXPECT_EQ("1", dev()->readSensor("underruns"));
    dev()->closeStream(s);
}

TEST_F(OnNamedBoard, AClosedStreamIsRefusedNotACrash) {
    SoapySDR::Stream* s = dev()->setupStream(SOAPY_SDR_TX, SOAPY_SDR_CS16);
    dev()->closeStream(s);
    std::vector<int16_t> v(20);
    const void* p = v.data();
    int flags = 0;
    EXPECT_EQ(SOAPY_SDR_STREAM_ERROR, dev()->writeStream(s, &p, 10, flags, 0, 1000));
    EXPECT_EQ(SOAPY_SDR_STREAM_ERROR, dev()->activateStream(s));
    size_t mask = 0;
    long long t = 0;
    EXPECT_EQ(SOAPY_SDR_STREAM_ERROR, dev()->readStreamStatus(s, mask, flags, t, 1000));
    // A new stream can be set up after the close.
    SoapySDR::Stream* again = dev()->setupStream(SOAPY_SDR_TX, SOAPY_SDR_CS16);
    EXPECT_NE(nullptr, again);
    dev()->closeStream(again);
}

TEST(VelmarModule, AFullFifoMakesWriteStreamTimeOut) {
    Made dev("driver=velmar,fifo=64");
    ASSERT_TRUE(dev.dev);
    SoapySDR::Stream* s = dev->setupStream(SOAPY_SDR_TX, SOAPY_SDR_CS16);
    std::vector<int16_t> v(2 * 100);
    const void* p = v.data();
    int flags = 0;
    // Not activated: nothing drains, the FIFO takes 64 and then has no room.
    EXPECT_EQ(64, dev->writeStream(s, &p, 100, flags, 0, 100000));
    EXPECT_EQ(SOAPY_SDR_TIMEOUT, dev->writeStream(s, &p, 100, flags, 0, 20000));
    dev->closeStream(s);
}

TEST(VelmarModule, DescribesATxOnlyDevice) {
    Made dev("driver=velmar");
    ASSERT_TRUE(dev.dev);
    EXPECT_EQ("velmar", dev->getDriverKey());
    EXPECT_EQ(2u, dev->getNumChannels(SOAPY_SDR_TX));
    EXPECT_EQ(0u, dev->getNumChannels(SOAPY_SDR_RX));
    double fullScale = 0;
    EXPECT_EQ(SOAPY_SDR_CS16, dev->getNativeStreamFormat(SOAPY_SDR_TX, 0, fullScale));
    EXPECT_EQ(32767.0, fullScale);
    std::vector<double> rates = dev->listSampleRates(SOAPY_SDR_TX, 0);
    ASSERT_FALSE(rates.empty());
    for (double r : rates) {
        dev->setSampleRate(SOAPY_SDR_TX, 0, r);
        EXPECT_DOUBLE_EQ(r, dev->getSampleRate(SOAPY_SDR_TX, 0)) << "a listed rate is exact";
    }
    dev->setClockSource("refgen1");
    EXPECT_EQ("refgen1", dev->getClockSource());
    EXPECT_DOUBLE_EQ(60e6, dev->getMasterClockRate());
    EXPECT_THROW(dev->setClockSource("atomic"), std::runtime_error);
}

// Each refusal names what was wrong.
TEST(VelmarModule, BadArgumentsFormatsAndDirectionsAreClearErrors) {
    struct Case {
        const char* args;
        const char* says;
    };
    for (const Case& c : {Case{"driver=velmar,colour=blue", "'colour' unknown"},
                          Case{"driver=velmar,lib=/nonexistent/libx.so", "no such file"},
                          Case{"driver=velmar,fifo=lots", "fifo=lots"},
                          Case{"driver=velmar,board=x,fifo=64", "only for the module's own"},
                          Case{"driver=velmar,board=", "a board name is needed"}}) {
        try {
            SoapySDR::Device* d = SoapySDR::Device::make(c.args);
            SoapySDR::Device::unmake(d);
            ADD_FAILURE() << c.args << " was accepted";
        } catch (const std::exception& e) {
            EXPECT_NE(std::string::npos, std::string(e.what()).find(c.says))
                << c.args << ": " << e.what();
        }
    }
    Made dev("driver=velmar");
    ASSERT_TRUE(dev.dev);
    auto says = [&](auto call, const char* text) {
        try {
            call();
            ADD_FAILURE() << "accepted; expected: " << text;
        } catch (const std::exception& e) {
            EXPECT_NE(std::string::npos, std::string(e.what()).find(text)) << e.what();
        }
    };
    says([&] { dev->setupStream(SOAPY_SDR_RX, SOAPY_SDR_CS16); }, "no RX channel");
    says([&] { dev->setupStream(SOAPY_SDR_TX, SOAPY_SDR_CS8); }, "'CS8' not supported");
    says([&] { dev->setupStream(SOAPY_SDR_TX, SOAPY_SDR_CS16, {2}); }, "channel 2 does not");
    says(
        [&] {
            dev->setupStream(SOAPY_SDR_TX, SOAPY_SDR_CS16, {0}, {{"speed", "1"}});
        },
        "'speed' unknown");
    SoapySDR::Stream* s = dev->setupStream(SOAPY_SDR_TX, SOAPY_SDR_CS16);
    says([&] { dev->setupStream(SOAPY_SDR_TX, SOAPY_SDR_CS16); }, "open already");
    dev->closeStream(s);
}

} // namespace
