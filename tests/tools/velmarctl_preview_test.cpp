// The waveform picture: the bytes handed to the board decoded back into millivolts per channel
// on the time axis, and drawn with one trace per channel.
#include <cmath>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Preview.h"
#include "Waveform.h"

namespace velmarctl {
namespace {

std::vector<uint8_t> Words16(std::initializer_list<uint16_t> words) {
    std::vector<uint8_t> b;
    for (uint16_t w : words) {
        b.push_back(static_cast<uint8_t>(w));
        b.push_back(static_cast<uint8_t>(w >> 8));
    }
    return b;
}

TEST(PreviewDecode, WordsGoToTheMaskChannelsInTurnOnTheRateAxis) {
    SampleFormat f;
    f.codeType = 1;
    f.bits = 16;
    f.rangeMv = 500;
    f.mask = 0x5; // channels 0 and 2 of 4
    f.channels = 4;
    f.rateHz = 1e6;
    auto traces = Decode(Words16({0x0000, 0x7FFF, 0x8001, 0x4000, 0xFFFF}), f);
    ASSERT_EQ(traces.size(), 2u);
    EXPECT_EQ(traces[0].channel, 0u);
    EXPECT_EQ(traces[1].channel, 2u);
    ASSERT_EQ(traces[0].points.size(), 3u);
    ASSERT_EQ(traces[1].points.size(), 2u);
    EXPECT_DOUBLE_EQ(traces[0].points[0].first, 0.0);
    EXPECT_DOUBLE_EQ(traces[0].points[0].second, 0.0);
    EXPECT_DOUBLE_EQ(traces[1].points[0].second, 500.0);
    EXPECT_DOUBLE_EQ(traces[0].points[1].first, 1e-6);
    EXPECT_DOUBLE_EQ(traces[0].points[1].second, -500.0);
    EXPECT_NEAR(traces[1].points[1].second, 250.0, 0.01);
    EXPECT_DOUBLE_EQ(traces[0].points[2].first, 2e-6);
    EXPECT_NEAR(traces[0].points[2].second, -500.0 / 32767, 1e-9);
}

struct CodeCase {
    const char* name;
    uint32_t codeType, bits, word;
    double mv;
};

class PreviewCode : public ::testing::TestWithParam<CodeCase> {};

TEST_P(PreviewCode, DecodesWhatTheEncoderWrites) {
    const CodeCase& c = GetParam();
    SampleFormat f;
    f.codeType = c.codeType;
    f.bits = c.bits;
    f.rangeMv = 1000;
    EXPECT_NEAR(CodeToMv(c.word, f), c.mv, 1e-6);
    Encoded e = Encode({c.mv}, c.codeType, c.bits, 1000);
    uint32_t w = 0;
    for (size_t i = 0; i < e.bytes.size(); ++i)
        w |= static_cast<uint32_t>(e.bytes[i]) << (8 * i);
    EXPECT_NEAR(CodeToMv(w, f), c.mv, 1000.0 / ((1u << (c.bits - 1)) - 1));
}

INSTANTIATE_TEST_SUITE_P(
    Codes, PreviewCode,
    ::testing::Values(CodeCase{"OffsetBinaryMiddle", 0, 16, 0x8000, 0.0},
                      CodeCase{"OffsetBinaryTop", 0, 16, 0xFFFF, 1000.0},
                      CodeCase{"TwosComplementNegative", 1, 16, 0x8001, -1000.0},
                      CodeCase{"TwelveBitsNegative", 1, 12, 0x801, -1000.0},
                      CodeCase{"TwentyBitsTop", 1, 20, 0x7FFFF, 1000.0},
                      CodeCase{"WordBitsAboveTheWidthIgnored", 1, 12, 0xF7FF, 1000.0}),
    [](const auto& info) { return std::string(info.param.name); });

// Rising zero crossings of a trace (linear between samples).
std::vector<double> Crossings(const std::vector<std::pair<double, double>>& pts) {
    std::vector<double> at;
    for (size_t i = 1; i < pts.size(); ++i)
        if (pts[i - 1].second < 0 && pts[i].second >= 0) {
            double a = pts[i - 1].second, b = pts[i].second;
            at.push_back(pts[i - 1].first + (pts[i].first - pts[i - 1].first) * (-a / (b - a)));
        }
    return at;
}

TEST(PreviewTwoChannels, BothSinesAtTheirPeriodInTheDataAndInThePicture) {
    // Two periods in 100 frames at 1 MHz: a period of 50 us; channel 1 a quarter period on.
    const uint32_t frames = 100;
    auto c0 = Generate(Wave::Sine, frames, 250, 0, 2, 0.0);
    auto c1 = Generate(Wave::Sine, frames, 250, 0, 2, 0.25);
    std::vector<double> mv;
    for (uint32_t i = 0; i < frames; ++i) {
        mv.push_back(c0[i]);
        mv.push_back(c1[i]);
    }
    Encoded e = Encode(mv, 1, 16, 500);
    SampleFormat f;
    f.mask = 0x3;
    f.channels = 2;
    f.rateHz = 1e6;
    auto traces = Decode(e.bytes, f);
    ASSERT_EQ(traces.size(), 2u);
    for (const ChannelTrace& t : traces) {
        ASSERT_EQ(t.points.size(), frames);
        auto x = Crossings(t.points);
        ASSERT_GE(x.size(), 1u) << "channel " << t.channel;
        if (x.size() >= 2) {
            EXPECT_NEAR(x[1] - x[0], 50e-6, 0.5e-6) << "channel " << t.channel;
        }
        double peak = 0;
        for (auto& p : t.points)
            peak = std::max(peak, p.second);
        EXPECT_NEAR(peak, 250, 1) << "channel " << t.channel;
    }
    // Channel 1 crosses zero rising a quarter period (12.5 us) before channel 0 (its phase
    // runs ahead), channel 0 at 50 us.
    auto x0 = Crossings(traces[0].points), x1 = Crossings(traces[1].points);
    EXPECT_NEAR(x0.front(), 50e-6, 0.5e-6);
    EXPECT_NEAR(x1.front(), 37.5e-6, 0.5e-6);

    // The picture: one polyline per channel, held steps, spaced by the rate.
    std::string svg = RenderSvg(traces, f, "two sines");
    std::regex line("data-channel=\"([0-9]+)\"[^>]*points=\"([^\"]*)\"");
    std::vector<std::vector<std::pair<double, double>>> drawn;
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), line); it != std::sregex_iterator();
         ++it) {
        std::vector<std::pair<double, double>> pts;
        std::string text = (*it)[2];
        std::regex pair("(-?[0-9.]+),(-?[0-9.]+)");
        for (auto p = std::sregex_iterator(text.begin(), text.end(), pair);
             p != std::sregex_iterator(); ++p)
            pts.emplace_back(std::stod((*p)[1]), -std::stod((*p)[2])); // up is positive
        drawn.push_back(pts);
    }
    ASSERT_EQ(drawn.size(), 2u);
    // Rising crossings in pixels, at the first sample at or above the zero line: channel 0 at
    // 50 us, channel 1 at 38 and 88 us (37.5 and 87.5 between samples).
    const std::vector<std::vector<double>> expected = {{50}, {38, 88}};
    for (size_t c = 0; c < 2; ++c) {
        const auto& pts = drawn[c];
        ASSERT_EQ(pts.size(), 2 * frames); // each sample held until the next
        double lo = pts[0].second, hi = pts[0].second;
        for (auto& p : pts) {
            lo = std::min(lo, p.second);
            hi = std::max(hi, p.second);
        }
        const double zero = (lo + hi) / 2;
        std::vector<double> at;
        for (size_t i = 2; i < pts.size(); i += 2)
            if (pts[i - 2].second < zero - 0.01 && pts[i].second >= zero - 0.01)
                at.push_back(pts[i].first);
        // The axis runs to one frame past the last sample (99 us): 100 us over the width.
        const double left = pts.front().first, width = pts.back().first - left;
        ASSERT_EQ(at.size(), expected[c].size()) << "channel " << c;
        for (size_t k = 0; k < at.size(); ++k)
            EXPECT_NEAR(at[k], left + width * expected[c][k] / 100.0, 0.5) << "channel " << c;
    }
    EXPECT_NE(svg.find("time (\xC2\xB5s)"), std::string::npos);
    EXPECT_NE(svg.find("output (mV)"), std::string::npos);
    EXPECT_NE(svg.find(">channel 0<"), std::string::npos);
    EXPECT_NE(svg.find(">channel 1<"), std::string::npos);
}

} // namespace
} // namespace velmarctl
