// Creation from arbitrary identification data and init-data key lists.
//
// Input: flags byte (bit 0 SIDE_initAuto, bit 1 no identification data, bit 2 publish the
// service, bit 3 no report buffer, bit 4 keyCount passed as -1), key count byte (0-15), the
// keys (name selector byte: below the number of known names picks one, else a length byte and
// that many name bytes follow; then a length byte and the value bytes), and the remaining bytes
// as the identification tag stream. As a host guarantees, the stream's length word (bytes 4-5)
// never exceeds the bytes handed over; the stream sits in a heap block of exactly its size so
// that any read past it is caught.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <unistd.h>

#include <mdacvelmar/mdacvelmar.h>

#include "FuzzInput.h"
#include "hostkit/VirtualBoard.h"

using mdac::fuzz::CopyField;
using mdac::fuzz::FuzzInput;

namespace {

const char* const kKeyNames[] = {"eko",      "ver",      "pid",         "sysrefgen", "refgen1",
                                 "refgen2",  "extclk",   "dlgtype",     "pllrefgen", "pllfreq",
                                 "freqtune", "daccnt",   "bits",        "encoding",  "minrate",
                                 "maxrate",  "outrange", "dacfifosize", "#begin",    "#end"};
constexpr size_t kKnownKeys = sizeof(kKeyNames) / sizeof(kKeyNames[0]);

void Exercise(SideModule* module, bool publish) {
    SideModuleInfo info;
    std::memset(&info, 0xAB, sizeof info);
    info.size = sizeof info;
    SideInfoParams ip{&info};
    FUZZ_CHECK(SIDE_entry(module, nullptr, SIDECMD_GETINFO, &ip) == STATUS_OK);
    FUZZ_CHECK(info.typeCode <= 0xFFFF);

    SrvListEntry entries[4];
    std::memset(entries, 0, sizeof entries);
    SrvListParams list{4, 0, entries};
    FUZZ_CHECK(SIDE_entry(module, nullptr, SIDECMD_GETSRVLIST, &list) == STATUS_OK);
    FUZZ_CHECK(list.count <= 1);
    if (!publish || list.count == 0)
        return;

    mdac::testbed::VirtualBoard board;
    SideInitParams init = board.InitParams("FUZZHOST");
    SIDE_entry(module, nullptr, SIDECMD_INIT, &init);
    std::snprintf(entries[0].name, sizeof entries[0].name, "FZC%X",
                  static_cast<unsigned>(getpid()));
    entries[0].slotNumber = 3;
    FUZZ_CHECK(SIDE_entry(module, nullptr, SIDECMD_SETSRVLIST, &list) == STATUS_OK);

    // Commands that read the configuration the creation merged.
    DacConfig config;
    SideCtrlParams ctrl{SIDE_HANDLE(3, 0), 0, DAC_CMD_GET_CONFIG, &config};
    SIDE_entry(module, nullptr, SIDECMD_CTRL, &ctrl);
    uint32_t avail[2] = {0, 0};
    ctrl = SideCtrlParams{SIDE_HANDLE(3, 0), 0, SRV_CMD_QUERY_AVAILABLE, avail};
    SIDE_entry(module, nullptr, SIDECMD_CTRL, &ctrl);
    DacChanParam chan{0.0, 0};
    for (uint32_t code : {DAC_CMD_GET_GAIN, DAC_CMD_GET_OUT_RANGE}) {
        for (uint32_t c = 0; c < 4; ++c) {
            chan.channel = c;
            ctrl = SideCtrlParams{SIDE_HANDLE(3, 0), 0, code, &chan};
            SIDE_entry(module, nullptr, SIDECMD_CTRL, &ctrl);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    const uint8_t flags = in.U8();
    const bool autoInit = flags & 1;
    const bool noId = flags & 2;
    const bool publish = flags & 4;
    const bool noReport = flags & 8;
    const bool negativeCount = flags & 16;

    const size_t keyCount = in.U8() % 16;
    std::vector<InitDataEntry> keys(keyCount);
    for (auto& key : keys) {
        std::memset(&key, 0, sizeof key);
        uint8_t sel = in.U8();
        if (sel < kKnownKeys)
            CopyField(key.name, kKeyNames[sel]);
        else
            CopyField(key.name, in.Text(31));
        // Values up to the field's full room of 259 characters.
        std::string value = in.Text(255);
        if (in.U8() & 1)
            value += std::string(4, value.empty() ? '9' : value.back());
        CopyField(key.value, value);
    }

    size_t streamSize = 0;
    const uint8_t* rest = in.Rest(&streamSize);
    // The host hands over at least the leading entry, whose length word bounds the stream.
    const size_t bufSize = std::max<size_t>(streamSize, 6);
    std::unique_ptr<uint8_t[]> stream(new uint8_t[bufSize]());
    if (streamSize)
        std::memcpy(stream.get(), rest, streamSize);
    uint16_t lengthWord = static_cast<uint16_t>(stream[4] | (stream[5] << 8));
    if (lengthWord > bufSize) {
        lengthWord = static_cast<uint16_t>(lengthWord % (bufSize + 1));
        stream[4] = static_cast<uint8_t>(lengthWord);
        stream[5] = static_cast<uint8_t>(lengthWord >> 8);
    }
    const void* idData = noId ? nullptr : stream.get();

    SideModule* const kUntouched = reinterpret_cast<SideModule*>(static_cast<uintptr_t>(0x1234));
    SideModule* module = kUntouched;
    int32_t result;
    std::unique_ptr<char[]> report;
    if (autoInit) {
        if (!noReport) {
            report.reset(new char[128]);
            std::memset(report.get(), 0x5A, 128);
        }
        result = SIDE_initAuto(&module, idData, report.get(), nullptr);
    } else {
        int32_t count = negativeCount ? -1 : static_cast<int32_t>(keyCount);
        result = SIDE_initData(&module, idData, keys.empty() ? nullptr : keys.data(), count);
    }

    if (result < 0) {
        FUZZ_CHECK(module == kUntouched);
        return 0;
    }
    FUZZ_CHECK(result <= 0xFFFF);
    FUZZ_CHECK(module != kUntouched && module != nullptr);
    if (report)
        FUZZ_CHECK(std::memchr(report.get(), '\0', 128) != nullptr);
    Exercise(module, publish);
    FUZZ_CHECK(SIDE_entry(module, nullptr, SIDECMD_CLEANUP, nullptr) == STATUS_OK);
    return 0;
}
