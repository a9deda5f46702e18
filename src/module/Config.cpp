/*
 * Turns the host's init-data list and the module's identification entries into the clock, identity
 * and DAC records. The Read functions fetch each numeric key through LookupKey, where -1 stands
 * for "not given". The Merge functions start from the defaults, overlay the entries whose tag is
 * present, and then let any key other than -1 replace the field. A key explicitly set to -1
 * therefore acts like a missing one.
 */
#include "module/Config.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/Text.h"

namespace mdac {

namespace {

constexpr size_t kNameRoom = sizeof(InitDataEntry::name);
constexpr size_t kValueRoom = sizeof(InitDataEntry::value);

char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Case-insensitive comparison of a name field of `room` bytes (terminated or not) with key.
bool FieldEquals(const char* field, size_t room, const char* key) {
    size_t i = 0;
    for (; i < room && key[i]; ++i)
        if (field[i] == '\0' || Lower(field[i]) != Lower(key[i]))
            return false;
    // Reaching room means the name fills its field without a terminator. Otherwise the field must
    // end where key ends: "pid" against a field "pid2" stops at i = 3, finds '2' and does not
    // match.
    return i == room || field[i] == '\0';
}

// The value field as a terminated string, whether or not the host terminated it.
struct ValueText {
    // One byte longer than the field, so a value that fills it completely still gets the
    // terminator strtoll needs.
    char text[kValueRoom + 1];
    explicit ValueText(const char* field) {
        std::memcpy(text, field, kValueRoom);
        text[kValueRoom] = '\0';
    }
};

int32_t ConvertValue(const char* text) {
    char* endp = nullptr;
    // Parsing stops at the first character that does not fit: "12abc" gives 12, and text without
    // any number gives 0, which counts as a given value. strtoll saturates on overflow, so the
    // clamps below also cover longer numbers. "0xFFFFFFFF" becomes 0x7FFFFFFF, not -1.
    long long v = std::strtoll(text, &endp, 0);
    if (v > 0x7FFFFFFFLL)
        return 0x7FFFFFFF;
    if (v < -0x80000000LL)
        return INT32_MIN;
    return static_cast<int32_t>(v);
}

} // namespace

BaseClockRecord DefaultClocks() {
    // Value-initialised so that the unused bytes are zero too. MergeClocks never overrides
    // carrierValue, so the value set here is the one that reaches the parameter block.
    BaseClockRecord c{};
    c.refgen1 = 60000000;
    c.refgen2 = 50000000;
    c.sysrefgen = 66666667;
    c.extclk = 30000000;
    c.carrierValue = 2500;
    return c;
}

DacModuleConfig DefaultDacConfig() {
    DacModuleConfig d{};
    std::strcpy(d.dialogLibrary, "dacvelmarsrvdlg");
    d.pllRefFreq = 10000000;
    d.pllFreq = 400000000;
    d.freqTune = 0;
    d.extClockValue = 10000000;
    d.chanCnt = 2;
    d.bits = 16;
    d.encoding = 1;
    d.minRate = 25000000;
    d.maxRate = 600000000;
    d.outRange = 500;
    d.fifoSize = 8192;
    return d;
}

int32_t LookupKey(const char* key, const InitDataEntry* list, int32_t count) {
    if (!list || count <= 0)
        return -1;
    for (int32_t i = 0; i < count; ++i) {
        if (FieldEquals(list[i].name, kNameRoom, "#begin")) {
            // Everything up to the matching "#end" (blocks nest) is hidden from the lookup.
            int32_t depth = 1;
            // Advances the outer loop's index. On exit i stands on the matching "#end", which the
            // for loop then steps over. A "#begin" that is never closed hides the rest of the
            // list, and the lookup ends with -1.
            while (depth > 0 && ++i < count) {
                if (FieldEquals(list[i].name, kNameRoom, "#begin"))
                    ++depth;
                else if (FieldEquals(list[i].name, kNameRoom, "#end"))
                    --depth;
            }
            continue;
        }
        if (FieldEquals(list[i].name, kNameRoom, key)) {
            // An empty value ends the search; a later entry of the same name is not consulted.
            if (list[i].value[0] == '\0')
                return -1;
            return ConvertValue(ValueText(list[i].value).text);
        }
    }
    return -1;
}

void LookupDialogType(const InitDataEntry* list, int32_t count, char (&out)[64]) {
    // Clearing first makes an empty string the "not given" mark, which MergeDacConfig tests in
    // place of -1.
    std::memset(out, 0, sizeof out);
    if (!list)
        return;
    for (int32_t i = 0; i < count; ++i) {
        if (FieldEquals(list[i].name, kNameRoom, "dlgtype")) {
            CopyText(out, sizeof out, list[i].value, kValueRoom);
            return;
        }
    }
}

IdentityRecord ReadIdentityKeys(const InitDataEntry* list, int32_t count) {
    IdentityRecord r;
    r.pid = LookupKey("pid", list, count);
    r.typeCode = LookupKey("eko", list, count);
    r.version = LookupKey("ver", list, count);
    r.sysrefgen = LookupKey("sysrefgen", list, count);
    r.refgen1 = LookupKey("refgen1", list, count);
    r.refgen2 = LookupKey("refgen2", list, count);
    r.extclk = LookupKey("extclk", list, count);
    return r;
}

DacModuleConfig ReadDacKeys(const InitDataEntry* list, int32_t count) {
    // The record has no member initialisers, so every field has to be assigned here; a new field
    // left out would hold an indeterminate value that the merge takes for a key.
    DacModuleConfig d;
    LookupDialogType(list, count, d.dialogLibrary);
    d.pllRefFreq = LookupKey("pllrefgen", list, count);
    d.pllFreq = LookupKey("pllfreq", list, count);
    d.freqTune = LookupKey("freqtune", list, count);
    d.extClockValue = -1; // no key gives it
    d.chanCnt = LookupKey("daccnt", list, count);
    d.bits = LookupKey("bits", list, count);
    d.encoding = LookupKey("encoding", list, count);
    d.minRate = LookupKey("minrate", list, count);
    d.maxRate = LookupKey("maxrate", list, count);
    d.outRange = LookupKey("outrange", list, count);
    d.fifoSize = LookupKey("dacfifosize", list, count);
    return d;
}

bool IdentityMatches(const IdentityRecord& keys, uint32_t pid, uint32_t typeCode,
                     uint32_t version) {
    // A pid key of 0 accepts every module. A given key that does not match rejects at once: with
    // pid wrong and eko right the result is false.
    if (keys.pid != -1)
        return keys.pid == 0 || static_cast<uint32_t>(keys.pid) == pid;
    if (keys.typeCode != -1)
        return static_cast<uint32_t>(keys.typeCode) == typeCode;
    if (keys.version != -1)
        return static_cast<uint32_t>(keys.version) == version;
    return true;
}

void FormatIdentityReport(char* report, uint32_t typeCode, uint32_t version, uint32_t pid) {
    // The caller's buffer must hold kIdentityReportSize bytes. The longest report, with eight
    // digits in each number, takes 50 characters plus the terminator.
    std::snprintf(report, kIdentityReportSize, "type=0x%X\nversion=0x%X\npid=0x%X\n",
                  static_cast<unsigned>(typeCode), static_cast<unsigned>(version),
                  static_cast<unsigned>(pid));
}

BaseClockRecord MergeClocks(const IdentificationEntries& entries, const IdentityRecord* keys) {
    BaseClockRecord c = DefaultClocks();
    // An absent entry is filled with 0xFF, so without this check both clocks would read
    // 0xFFFFFFFF. The entry supplies only these two; sysrefgen and extclk come from the defaults
    // or the keys.
    if (entries.carrier.Tag() == tag::kCarrierClocks) {
        c.refgen1 = entries.carrier.U32(8);
        c.refgen2 = entries.carrier.U32(12);
    }
    if (keys) {
        if (keys->refgen1 != -1)
            c.refgen1 = static_cast<uint32_t>(keys->refgen1);
        if (keys->refgen2 != -1)
            c.refgen2 = static_cast<uint32_t>(keys->refgen2);
        if (keys->sysrefgen != -1)
            c.sysrefgen = static_cast<uint32_t>(keys->sysrefgen);
        if (keys->extclk != -1)
            c.extclk = static_cast<uint32_t>(keys->extclk);
    }
    return c;
}

DacModuleConfig MergeDacConfig(const DacEntries& entries, const DacModuleConfig* keys) {
    DacModuleConfig d = DefaultDacConfig();
    // ScanDac keeps whatever 23 bytes follow the identity entry, so only the tag tells whether
    // they are a DAC module entry.
    const bool haveDacModule = entries.dacModule.Tag() == tag::kDacModule;
    if (haveDacModule) {
        d.pllRefFreq = static_cast<int32_t>(entries.dacModule.U32(5));
        d.pllFreq = static_cast<int32_t>(entries.dacModule.U32(16));
        d.freqTune = entries.dacModule.U8(9);
        d.chanCnt = entries.dacModule.U8(10);
    }
    // Only -1 leaves the field alone; a key value of 0 does replace it.
    auto replace = [](int32_t& field, int32_t value) {
        if (value != -1)
            field = value;
    };
    if (keys) {
        if (keys->dialogLibrary[0] != '\0')
            CopyText(d.dialogLibrary, sizeof d.dialogLibrary, keys->dialogLibrary,
                     sizeof keys->dialogLibrary);
        replace(d.pllRefFreq, keys->pllRefFreq);
        replace(d.pllFreq, keys->pllFreq);
        replace(d.freqTune, keys->freqTune);
        replace(d.chanCnt, keys->chanCnt);
    }
    if (haveDacModule) {
        // With a DAC module entry the FIFO size comes from the identification data only.
        d.fifoSize = 0;
        const TagEntry<18>& desc = entries.description;
        // Without a description the sample fields keep their defaults, but the FIFO size stays 0
        // even if a FIFO entry exists. With both, n = 13 and m = 1 give 2^13 = 8192 bytes.
        if (desc.Tag() == tag::kDacDescription) {
            d.bits = desc.U8(6);
            d.encoding = desc.U8(7);
            d.minRate = static_cast<int32_t>(desc.U32(8));
            d.maxRate = static_cast<int32_t>(desc.U32(12));
            d.outRange = desc.U16(16);
            if (entries.fifo.Tag() == tag::kFifo)
                d.fifoSize =
                    static_cast<int32_t>(FifoSizeFromEntry(entries.fifo.U8(6), entries.fifo.U8(7)));
        }
    }
    // These keys are applied only now because the description entry writes the same fields;
    // applied earlier they would be overwritten. A given FIFO size key also replaces the 0 set
    // above.
    if (keys) {
        replace(d.bits, keys->bits);
        replace(d.encoding, keys->encoding);
        replace(d.minRate, keys->minRate);
        replace(d.maxRate, keys->maxRate);
        replace(d.outRange, keys->outRange);
        replace(d.fifoSize, keys->fifoSize);
    }
    return d;
}

} // namespace mdac
