#include "hostkit/Samples.h"

#include <algorithm>
#include <cmath>

#include "hostkit/Status.h"

namespace mdac::hostkit {

bool WaveFromName(const std::string& name, Wave* out) {
    if (name == "sine")
        *out = Wave::Sine;
    else if (name == "square")
        *out = Wave::Square;
    else if (name == "ramp")
        *out = Wave::Ramp;
    else
        return false;
    return true;
}

std::vector<double> Generate(Wave wave, uint32_t count, double amplitudeMv, double offsetMv,
                             double periods, double shift) {
    const double kPi = 3.14159265358979323846;
    std::vector<double> out;
    out.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        double phase = std::fmod(periods * i / count + shift, 1.0);
        if (phase < 0)
            phase += 1.0; // 0 <= phase < 1
        double shape = 0.0;
        switch (wave) {
        case Wave::Sine:
            shape = std::sin(2.0 * kPi * phase);
            break;
        case Wave::Square:
            shape = phase < 0.5 ? 1.0 : -1.0;
            break;
        case Wave::Ramp:
            shape = 2.0 * phase - 1.0;
            break;
        }
        out.push_back(offsetMv + amplitudeMv * shape);
    }
    return out;
}

bool CodeTypeKnown(uint32_t codeType) {
    return codeType == kCodeOffsetBinary || codeType == kCodeTwosComplement;
}

const char* CodeTypeName(uint32_t codeType) {
    switch (codeType) {
    case kCodeOffsetBinary:
        return "offset binary";
    case kCodeTwosComplement:
        return "two's complement";
    default:
        return "unknown";
    }
}

Encoded Encode(const std::vector<double>& samplesMv, uint32_t codeType, uint32_t bits,
               double rangeMv) {
    Encoded e;
    bits = std::clamp<uint32_t>(bits, 1, 32);
    e.wordBytes = bits <= 16 ? 2 : 4;
    const int64_t maxCode = (int64_t{1} << (bits - 1)) - 1; // two's complement limits
    const int64_t minCode = -(int64_t{1} << (bits - 1));
    bool first = true;
    for (double mv : samplesMv) {
        double scaled = rangeMv > 0 ? mv / rangeMv * static_cast<double>(maxCode) : 0.0;
        int64_t code = static_cast<int64_t>(std::llround(scaled));
        if (code > maxCode || code < minCode) {
            ++e.clipped;
            code = std::clamp(code, minCode, maxCode);
        }
        if (codeType == kCodeOffsetBinary)
            code -= minCode; // 0 .. 2^bits - 1
        if (first) {
            e.minCode = e.maxCode = code;
            first = false;
        }
        e.minCode = std::min(e.minCode, code);
        e.maxCode = std::max(e.maxCode, code);
        uint32_t word = static_cast<uint32_t>(static_cast<uint64_t>(code) &
                                              (bits == 32 ? 0xFFFFFFFFull : ((1ull << bits) - 1)));
        for (uint32_t b = 0; b < e.wordBytes; ++b)
            e.bytes.push_back(static_cast<uint8_t>(word >> (8 * b)));
    }
    return e;
}

Encoded Encode(const std::vector<double>& samplesMv, const SampleFormat& f) {
    return Encode(samplesMv, f.codeType, f.bits, f.rangeMv);
}

std::vector<uint32_t> SelectedChannels(const SampleFormat& f) {
    std::vector<uint32_t> out;
    for (uint32_t c = 0; c < std::min<uint32_t>(f.channels, 32); ++c)
        if (f.mask & (1u << c))
            out.push_back(c);
    if (out.empty())
        out.push_back(0);
    return out;
}

double CodeToMv(uint32_t word, const SampleFormat& f) {
    const uint32_t bits = std::clamp<uint32_t>(f.bits, 1, 32);
    const uint64_t span = uint64_t{1} << bits;
    const int64_t maxCode = (int64_t{1} << (bits - 1)) - 1;
    int64_t code = static_cast<int64_t>(word & (span - 1));
    if (f.codeType == 0)
        code -= static_cast<int64_t>(span / 2); // offset binary: 0 is the most negative
    else if (code > maxCode)
        code -= static_cast<int64_t>(span); // two's complement
    return maxCode > 0 ? static_cast<double>(code) / static_cast<double>(maxCode) * f.rangeMv : 0.0;
}

std::vector<ChannelTrace> Decode(const std::vector<uint8_t>& bytes, const SampleFormat& f) {
    const std::vector<uint32_t> channels = SelectedChannels(f);
    std::vector<ChannelTrace> traces;
    for (uint32_t c : channels)
        traces.push_back({c, {}});
    const size_t wordBytes = f.bits <= 16 ? 2 : 4;
    const size_t words = bytes.size() / wordBytes;
    for (size_t i = 0; i < words; ++i) {
        uint32_t w = 0;
        for (size_t b = 0; b < wordBytes; ++b)
            w |= static_cast<uint32_t>(bytes[i * wordBytes + b]) << (8 * b);
        const size_t frame = i / channels.size();
        const double t =
            f.rateHz > 0 ? static_cast<double>(frame) / f.rateHz : static_cast<double>(frame);
        traces[i % channels.size()].points.emplace_back(t, CodeToMv(w, f));
    }
    return traces;
}

std::string FormatTitle(const SampleFormat& f, size_t channels) {
    return std::to_string(channels) + (channels == 1 ? " channel, " : " channels, ") +
           std::to_string(f.bits) + "-bit " + CodeTypeName(f.codeType) + ", \xC2\xB1" +
           Real(f.rangeMv) + " mV, " + (f.rateHz > 0 ? Freq(f.rateHz) : "no rate");
}

} // namespace mdac::hostkit
