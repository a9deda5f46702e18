// Sample generation for put-data: waveforms in millivolts, encoded as the DAC expects them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velmarctl {

enum class Wave { Sine, Square, Ramp };
bool WaveFromName(const std::string& name, Wave* out);

// count samples of `periods` whole periods: offset + amplitude * shape, in mV. A ramp rises
// from offset - amplitude to offset + amplitude within each period. shift moves the wave by
// that fraction of a period (0.25: a quarter period later in phase).
std::vector<double> Generate(Wave wave, uint32_t count, double amplitudeMv, double offsetMv,
                             double periods, double shift = 0.0);

// Code types the encoder knows: 0 offset binary (0 is the most negative output), 1 two's
// complement (0 is the middle of the range).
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

} // namespace velmarctl
