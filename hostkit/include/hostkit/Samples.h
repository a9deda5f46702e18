// Samples: waveforms in millivolts, the encoder that turns millivolts into the code words the
// module reads (after its code type, sample width and output range), and the decoder that turns
// the bytes the board received back into millivolts per channel (the preview).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace mdac::hostkit {

enum class Wave { Sine, Square, Ramp };
bool WaveFromName(const std::string& name, Wave* out);

// count samples of `periods` whole periods: offset + amplitude * shape, in mV. A ramp rises
// from offset - amplitude to offset + amplitude within each period. shift moves the wave by
// that fraction of a period (0.25: a quarter period later in phase).
std::vector<double> Generate(Wave wave, uint32_t count, double amplitudeMv, double offsetMv,
                             double periods, double shift = 0.0);

// Code types the encoder knows: 0 offset binary (0 is the most negative output), 1 two's
// complement (0 is the middle of the range). The code type field is 4 bits wide; other values
// are the driver's to hold but have no known encoding.
enum class CodeType : uint32_t { OffsetBinary = 0, TwosComplement = 1 };
constexpr uint32_t kCodeOffsetBinary = 0;
constexpr uint32_t kCodeTwosComplement = 1;
bool CodeTypeKnown(uint32_t codeType);
const char* CodeTypeName(uint32_t codeType);

struct Encoded {
    std::vector<uint8_t> bytes; // little-endian words of 2 bytes (bits <= 16) or 4 bytes
    uint32_t wordBytes = 2;
    uint32_t clipped = 0; // samples outside the output range, clamped to its ends
    int64_t minCode = 0, maxCode = 0;
};

// Full scale: -rangeMv .. +rangeMv maps onto the codes of a `bits`-wide sample (1 to 32).
Encoded Encode(const std::vector<double>& samplesMv, uint32_t codeType, uint32_t bits,
               double rangeMv);

// How the module reads the bytes (DAC_CMD_GET_CONFIG, GET_CODE_TYPE, GET_CHAN_MASK, GET_RATE;
// ModuleFormat in hostkit/Dac.h reads it). codeType is the driver's word, not CodeType: the
// driver may hold a code type without a known encoding.
struct SampleFormat {
    uint32_t codeType = 1; // 0 offset binary, 1 two's complement
    uint32_t bits = 16;    // 1 to 32; words of 2 bytes up to 16 bits, else 4
    double rangeMv = 500;  // full scale: -range .. +range
    uint32_t mask = 0;     // channel mask; words go to the selected channels in turn
    uint32_t channels = 2; // channel count of the module (mask bits at or above are ignored)
    double rateHz = 0;     // frames per second; 0: the axis counts frames
};

// Encodes after a format (its code type, width and range).
Encoded Encode(const std::vector<double>& samplesMv, const SampleFormat& f);

struct ChannelTrace {
    uint32_t channel;
    std::vector<std::pair<double, double>> points; // (seconds or frame, mV)
};

// The channels the mask selects, in the order the words go to them; channel 0 alone when it
// selects none.
std::vector<uint32_t> SelectedChannels(const SampleFormat& f);
// Millivolts of one code word.
double CodeToMv(uint32_t word, const SampleFormat& f);
// The bytes as the module reads them: one trace per selected channel on a time axis (seconds
// at the format's rate, else frames). Whole words only.
std::vector<ChannelTrace> Decode(const std::vector<uint8_t>& bytes, const SampleFormat& f);
// "2 channels, 16-bit two's complement, ±500 mV, 1 MHz" (UTF-8).
std::string FormatTitle(const SampleFormat& f, size_t channels);

} // namespace mdac::hostkit
