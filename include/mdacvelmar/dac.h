/* Service commands of the DAC service: standard and DAC command codes, their parameter records,
 * the property blocks exchanged with the dialog library and the device sub-commands. */
#ifndef MDACVELMAR_DAC_H
#define MDACVELMAR_DAC_H

#include <float.h>
#include <mdacvelmar/types.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Service commands.
 *
 * A command is sent with SIDECMD_CTRL (SideCtrlParams: handle, code, record) or through the
 * module's RouteCommand. Next to each code: the record it takes, each field with its unit and
 * direction (in: read by the driver, out: written by it, in/out: both), and what it returns
 * when it cannot act. Rules common to every command:
 *
 *  - Success is STATUS_OK unless a command says otherwise.
 *  - A command that takes a record and gets a null pointer returns ERR_NULL_PTR and does nothing.
 *  - Access mode 2 (bits 23-24 of the handle = 2) may send only the commands that read: the
 *    four standard commands, every DAC_CMD_GET_* and DAC_CMD_WRITE_INI. Any other command
 *    returns ERR_NOT_PERMITTED in mode 2 without running. Modes 0, 1 and 3 may send all.
 *  - Commands marked "units" reach the MainUnit or the DacUnit. Those units are found by
 *    SRV_CMD_QUERY_AVAILABLE; send it first. Before it has found them a "units" command fails
 *    with an error status and touches no register.
 *  - A register access that the host's callback fails is not reported by a command, except
 *    where a command says so: the driver goes on with the value the callback left (0 when it
 *    left none).
 *  - "master" is the master unit: the DacUnit if bit 4 of its register 0 is set, else the
 *    MainUnit if bit 4 of its register 0 is set, else none. Commands that need it return
 *    WARN_NOT_APPLICABLE when there is none and leave their out fields as they were.
 *  - The "shared block" is the service's parameter block in its shared area; a service whose
 *    shared area could not be opened answers the commands that need it with ERR_FAILED.
 *  - A code the service does not know returns ERR_NOT_SUPPORTED. */

/* Standard commands every service answers. */

/* Record uint32_t[2], out. Searches the units (register 0x100 of units 0-15: ID 1 is the
 * MainUnit, ID 12 the DacUnit) and, the first time in any process, brings the DAC up (FIFO
 * size from registers 0x104/0x105 when the configuration gives none, reset sequence, rate
 * dividers 2). [0] availability: 1 when both units were found, else 0. [1] attribute word
 * (DAC_SRV_ATTRIBUTES), written in every case. Units missing: STATUS_OK with availability 0.
 * No shared block: ERR_FAILED with availability 0, no register written. */
#define SRV_CMD_QUERY_AVAILABLE 1u
/* No record. Does nothing; STATUS_OK. */
#define SRV_CMD_ACQUIRE 2u
/* No record. units. Clears the channel mask (DacUnit register 0x10, bits 0-15); the bring-up is
 * not repeated afterwards. Returns ERR_NOT_SUPPORTED also when it has done so. */
#define SRV_CMD_RELINQUISH 3u
/* Record uint32_t, out: the unit word: bits 0-15 the DacUnit number, bit 16 set when the
 * character '1' is among the last two characters of the service name; 0xFFFFFFFF before the
 * unit search has found a DacUnit. */
#define SRV_CMD_QUERY_UNIT 4u

/* Attribute word and default name of the DAC service. */
#define DAC_SRV_ATTRIBUTES 0x1415u
#define DAC_SRV_DEFAULT_NAME "DACVELMAR"

/* DAC commands. Even codes set, odd codes get (0xB38 saves, 0xB39 loads the settings file).
 * A get command's out fields are the only fields it writes. */

/* Record uint32_t. units. Set: in, bits 0-15 the channel mask (bit n enables channel n), into
 * DacUnit register 0x10 bits 0-15 (bits 16-31 kept). Get: out, bits 0-15. */
#define DAC_CMD_SET_CHAN_MASK 0xB00u
#define DAC_CMD_GET_CHAN_MASK 0xB01u
/* Record DacChanParam. channel (in) must be below the channel count, else WARN_BAD_CHANNEL and
 * nothing done. Set: units; value (in) is the gain code, truncated to an integer, low 8 bits,
 * written as control word ((5 + channel) << 8 | code) into MainUnit register 14 and kept in the
 * shared block for channels 0-2. Get: value (out) is the code last set for the
 * channel (0 before any), from the shared block; channels 3 and up give 0.0 and
 * ERR_NOT_SUPPORTED. */
#define DAC_CMD_SET_GAIN 0xB02u
#define DAC_CMD_GET_GAIN 0xB03u
/* Record DacChanParam; channel check as for the gain. Set: not supported, returns
 * ERR_NOT_SUPPORTED. Get: value (out) is the configured output range in volts, the same
 * for every channel; returns ERR_NOT_SUPPORTED although it fills the value. */
#define DAC_CMD_SET_OUT_RANGE 0xB04u
#define DAC_CMD_GET_OUT_RANGE 0xB05u
/* Record DacChanParam; channel check as for the gain. The device has no bias: set does nothing,
 * get writes value 0.0; both return STATUS_OK. */
#define DAC_CMD_SET_BIAS 0xB06u
#define DAC_CMD_GET_BIAS 0xB07u
/* Record uint32_t. units. Set: in, bits 0-7 the data format, into DacUnit register 0x12 bits
 * 0-7 (bits 8-31 kept). Get: out, bits 0-7 of that register. */
#define DAC_CMD_SET_FORMAT 0xB08u
#define DAC_CMD_GET_FORMAT 0xB09u
/* Record double, the sampling rate in Hz. units, master. The rate is derived from the device
 * clock (DAC_CMD_SET_CLK_MODE): divider = MdacRateDivider(clock, rate) (below), into register 4
 * of the master. Set: in/out, the rate asked for, replaced
 * by the rate obtained (clock / divider). When the callback fails the divider write, or the
 * read of MainUnit register 0 while the DacUnit is not master, that status is returned and the
 * rate is left as given. Get: out, clock / divider. */
#define DAC_CMD_SET_RATE 0xB0Au
#define DAC_CMD_GET_RATE 0xB0Bu

/* The rate rule: the divider the driver programs for a rate from a clock, clock / rate rounded
 * to the nearest integer, at least 1 and at most 0xFFFFFFFF; a quotient that is not finite (a
 * rate of 0 or NaN) gives 1. The rate obtained is clock / divider. Hosts and dialogs that show
 * the rate a request will give use this same function (compiled for 32-bit x86 with x87
 * arithmetic rather than SSE2, a quotient within one rounding step of n + 0.5 may come out
 * one apart from the driver's). */
static inline uint32_t MdacRateDivider(double clock, double rate) {
    const double q = clock / rate;
    if (!(q <= DBL_MAX)) /* infinite or NaN */
        return 1u;
    if (!(q + 0.5 >= 1.0)) /* below one half, or minus infinity */
        return 1u;
    if (q + 0.5 >= 4294967295.0)
        return 0xFFFFFFFFu;
    return (uint32_t)(q + 0.5); /* q + 0.5 >= 1: truncation is the floor */
}
/* Record DacClkParam. No register: the device has one converter clock, kept in the shared
 * block and shared by every process. source is not used by this device (set: in, ignored; get:
 * left as the caller set it). Set: clock (in) in Hz, truncated toward zero to an integer whose
 * low 32 bits become the device clock. Get: clock (out), the device clock in Hz. */
#define DAC_CMD_SET_CLK_MODE 0xB0Cu
#define DAC_CMD_GET_CLK_MODE 0xB0Du
/* Record DacClkRateParam: the clock part as DAC_CMD_SET_CLK_MODE / GET_CLK_MODE, then rate as
 * DAC_CMD_SET_RATE / GET_RATE with the record's clock (units, master). Returns the status of
 * the rate part. */
#define DAC_CMD_SET_CLK_RATE 0xB0Eu
#define DAC_CMD_GET_CLK_RATE 0xB0Fu
/* Record uint32_t: bit 0 the DacUnit is master, bit 1 the MainUnit is master. units. Set (in):
 * bit 4 of MainUnit register 0 := bit 1 (a MainUnit that becomes master has its enable bit 5
 * cleared), then bit 4 of DacUnit register 0 := bit 0 (its reset bit 0 cleared). Get:
 * out, bits 2-31 are 0. */
#define DAC_CMD_SET_MASTER_MODE 0xB10u
#define DAC_CMD_GET_MASTER_MODE 0xB11u
/* Record DacStartMode. units, master. Set (in): programmed into register 5 of the master;
 * MainUnit register 3 := 0 when the DacUnit is master, 7 when the MainUnit is. Get:
 * every field out. */
#define DAC_CMD_SET_START_MODE 0xB12u
#define DAC_CMD_GET_START_MODE 0xB13u
/* Record DacCounterParam. units. Counters of the DacUnit: start delay (enable bit 8 of
 * register 0, counter register 6), output samples (bit 9, register 7), skipped samples
 * (bit 10, register 8); counts are in samples. Set: in. Get: out, enable 0 or 1. */
#define DAC_CMD_SET_START_DELAY 0xB14u
#define DAC_CMD_GET_START_DELAY 0xB15u
#define DAC_CMD_SET_OUTPUT_SAMPLE 0xB16u
#define DAC_CMD_GET_OUTPUT_SAMPLE 0xB17u
#define DAC_CMD_SET_SKIP_SAMPLE 0xB18u
#define DAC_CMD_GET_SKIP_SAMPLE 0xB19u
/* Record uint32_t. units. Bit 7 of DacUnit register 0. Set: in, bit 0 (the reset bit 0 is
 * cleared). Get: out, 0 or 1. */
#define DAC_CMD_SET_CTRL_BIT7 0xB1Au
#define DAC_CMD_GET_CTRL_BIT7 0xB1Bu
/* Record uint32_t. units. Bits 0-3 of DacUnit register 9. Set: in, bits 0-3. Get:
 * out. */
#define DAC_CMD_SET_REG9_LOW 0xB28u
#define DAC_CMD_GET_REG9_LOW 0xB29u
/* No record. Not supported by this device: ERR_NOT_SUPPORTED. */
#define DAC_CMD_AUX_ACTION 0xB2Eu
/* Record uint32_t. units. The code type (sample coding of the data sent with DAC_CMD_PUT_DATA),
 * bits 8-11 of DacUnit register 0x12. Set: in, bits 0-3. Get: out. */
#define DAC_CMD_SET_CODE_TYPE 0xB34u
#define DAC_CMD_GET_CODE_TYPE 0xB35u
/* Record DacConfig, out. No register: the module's configuration from the shared
 * block. fifoSize is 0 until the first bring-up when the configuration gives none. */
#define DAC_CMD_GET_CONFIG 0xB37u
/* Record DacIniParam, in: settings file and section. units. Save (0xB38) writes the
 * current settings into the section; load (0xB39) reads them and applies each to the hardware
 * at once; a missing file, section or key loads the key's default. A save that cannot be
 * completed returns an error status. */
#define DAC_CMD_WRITE_INI 0xB38u
#define DAC_CMD_READ_INI 0xB39u
/* Record uint32_t. units. Bit 7 of DacUnit register 9. Set: in, bit 0. Get: out, 0 or
 * 1. */
#define DAC_CMD_SET_REG9_BIT7 0xB3Au
#define DAC_CMD_GET_REG9_BIT7 0xB3Bu
/* Set: record SpecParams, in: a device sub-command (SPEC_*) and its argument record. units.
 * STATUS_OK for every code, also one outside 64-70, which does nothing; ERR_NULL_PTR when a
 * sub-command that has arguments gets a null args. Get: the record is not read;
 * not supported by this device: ERR_NOT_SUPPORTED. */
#define DAC_CMD_SET_SPECIFIC 0xB3Cu
#define DAC_CMD_GET_SPECIFIC 0xB3Du
/* Record DacAuxParams. This device has no auxiliary parameters: set reads the record and does
 * nothing, get leaves it as it was; both return STATUS_OK. */
#define DAC_CMD_SET_AUX_PARAMS 0xB3Eu
#define DAC_CMD_GET_AUX_PARAMS 0xB3Fu
/* Record uint32_t (the first word of a block whose rest is passed on unread). This device has
 * no auxiliary block: the word is left as it was; STATUS_OK. */
#define DAC_CMD_SET_AUX_BLOCK 0xB40u
#define DAC_CMD_GET_AUX_BLOCK 0xB41u
/* Record PropDlgParams, out. units. Loads the dialog library named by the configuration (init
 * key "dlgtype") and runs its INFO_InitPages with a property block of the current settings;
 * edited settings come back through SIDE_propDlg. STATUS_OK when the entry ran (its own result
 * in result); ERR_FAILED when the library cannot be loaded or has no entry, or there is no
 * shared block; ERR_NO_MEMORY when the property block cannot be allocated. */
#define DAC_CMD_PROP_DIALOG 0xB7Fu
/* No record. units. Pulses the FIFO reset (bit 1 of DacUnit register 0) for 1 ms and waits
 * 1 ms after it. */
#define DAC_CMD_FIFO_RESET 0xB80u
/* Record uint32_t, in: bit 0 enables (1) or disables (0) the output. units. Bit 5 of DacUnit
 * register 0, and of MainUnit register 0 as well when the MainUnit, not the DacUnit, is
 * master. */
#define DAC_CMD_ENABLE 0xB81u
/* Record uint32_t, out: the DacUnit's status word, direct register 0, whole. units. */
#define DAC_CMD_GET_STATUS 0xB82u
/* Record DacDataBuf, in: samples, coded as the code type says, handed to the host in one
 * buffer write (RegWriteDirBuf) to direct register 1 of the DacUnit. units. The buffer is
 * passed on untouched; the host's status of the write is not reported. */
#define DAC_CMD_PUT_DATA 0xB83u
/* No record. units. Bit 4 of MainUnit register 9 written 0, 1, 0. */
#define DAC_CMD_MAIN_PULSE 0xB89u
/* Record uint32_t, out: the unit word, as SRV_CMD_QUERY_UNIT. */
#define DAC_CMD_GET_UNIT 0xB8Au

/* Device sub-commands of DAC_CMD_SET_SPECIFIC (SpecParams.code); SpecParams.args points to an
 * argument record of 32-bit words, listed here. All reach DacUnit register 9 by read, change of
 * their own bits, write, unless said otherwise. */
/* args [0] bit 0 -> bit 1, [1] bit 0 -> bit 2, [2] bits 0-1 -> bits 3-4. */
#define SPEC_SET_REG9_FIELDS 64u
/* args [0] flag, [1..14] the table entries in load order. Register 9 bit 9 set, each entry
 * written as upper half into register 0x202 then whole into 0x201, bit 9 cleared, then bit 5
 * set and bit 6 := (flag != 0). */
#define SPEC_LOAD_TABLE 65u
/* No args (args not read). Clears bit 5. */
#define SPEC_TABLE_OFF 66u
/* args [0]: bit 8 := ([0] != 0). */
#define SPEC_SET_REG9_BIT8 67u
/* args [0]: bit 0 := ([0] == 0). */
#define SPEC_SET_REG9_BIT0_INV 68u
/* args [0] index, [1] value: MainUnit register 14 := ((index + 3) << 8) | (value & 0x7F),
 * written without reading. */
#define SPEC_WRITE_CTRL_WORD 69u
/* args [0] count N: N = 0 clears bit 7; else bit 7 set, register 10 := (N - 1) bits 0-15,
 * register 11 := (N - 1) bits 16-23. */
#define SPEC_SET_COUNT 70u
#define SPEC_TABLE_ENTRIES 14

/* Name of the dialog library's entry point. */
#define DAC_PROP_DIALOG_ENTRY "INFO_InitPages"

#pragma pack(push, 1)

/* Per-channel value of DAC_CMD_SET/GET_GAIN, _OUT_RANGE and _BIAS, 12 bytes. */
typedef struct DacChanParam {
    double value;     /* set: in; get: out. Gain code, or output range in V, or bias */
    uint32_t channel; /* in: channel index from 0, below the channel count */
} DacChanParam;

/* Clock source and clock of DAC_CMD_SET/GET_CLK_MODE, 12 bytes; the double follows the source
 * word directly, at offset 4. */
typedef struct DacClkParam {
    uint32_t source; /* clock source number; not used by this device (get leaves it) */
    double clock;    /* Hz. set: in; get: out */
} DacClkParam;

/* DAC_CMD_SET/GET_CLK_RATE, 20 bytes: a DacClkParam followed by the sampling rate. */
typedef struct DacClkRateParam {
    uint32_t source; /* as in DacClkParam */
    double clock;    /* as in DacClkParam */
    double rate;     /* Hz. set: in/out (asked for, then obtained); get: out */
} DacClkRateParam;

/* Start-delay, output-sample and skip-sample counters, 8 bytes. set: in; get: out. */
typedef struct DacCounterParam {
    uint32_t enable; /* bit 0: counter enabled; get gives 0 or 1 */
    uint32_t value;  /* counter in samples, the whole 32-bit register */
} DacCounterParam;

/* Start and stop conditions of DAC_CMD_SET/GET_START_MODE, 24 bytes, as they lie in register
 * 5 of the master unit. set: in (only the bits named are used); get: out. */
typedef struct DacStartMode {
    uint32_t startBaseSource;    /* 5 bits: start source number, register bits 0-4 */
    uint32_t startBaseInverting; /* 1 bit: start signal inverted, bit 6 */
    uint32_t startMode;          /* 1 bit: start mode, bit 7 */
    uint32_t stopSource;         /* 5 bits: stop source number, bits 8-12 */
    uint32_t stopInverting;      /* 1 bit: stop signal inverted, bit 14 */
    uint32_t flag15;             /* 1 bit: bit 15 */
} DacStartMode;

/* The module's configuration, out, from DAC_CMD_GET_CONFIG, 28 bytes. */
typedef struct DacConfig {
    uint32_t bits;     /* sample width in bits (init key "bits") */
    uint32_t encoding; /* code type the module is built for ("encoding") */
    uint32_t minRate;  /* lowest sampling rate, Hz ("minrate") */
    uint32_t maxRate;  /* highest sampling rate, Hz ("maxrate") */
    uint32_t outRange; /* output range, mV ("outrange") */
    uint32_t fifoSize; /* FIFO size, bytes ("dacfifosize"); 0 until measured at bring-up */
    uint32_t chanCnt;  /* number of channels ("daccnt") */
} DacConfig;

/* Settings file and section for DAC_CMD_WRITE_INI / DAC_CMD_READ_INI, 520 bytes, in. Each is a
 * NUL-terminated string; a field without a terminator is cut at 259 characters. */
typedef struct DacIniParam {
    char fileName[260]; /* path of the settings file; use one with a directory part */
    char section[260];  /* section of the file that holds the settings */
} DacIniParam;

/* DAC_CMD_SET/GET_AUX_PARAMS, 24 bytes; this device neither reads nor writes the fields. */
typedef struct DacAuxParams {
    uint32_t param0;
    uint32_t param1;
    double value0;
    double value1;
} DacAuxParams;

/* Sample data for DAC_CMD_PUT_DATA, in; 8 bytes on 32-bit hosts, 12 on 64-bit ones. */
typedef struct DacDataBuf {
    void* data;     /* the samples, coded as the code type says */
    uint32_t bytes; /* number of bytes at data */
} DacDataBuf;

/* Record of DAC_CMD_PROP_DIALOG, out; 12 bytes on 32-bit hosts, 16 on 64-bit ones. The library
 * stays loaded after a successful dialog: the caller may release it with FreeLibrary/dlclose. */
typedef struct PropDlgParams {
    int32_t result; /* what INFO_InitPages returned */
    void* library;  /* handle of the dialog library (HMODULE / dlopen handle), also on failure */
    uint32_t value; /* what INFO_InitPages delivered through its fourth argument */
} PropDlgParams;

/* Record of DAC_CMD_SET_SPECIFIC, in; 8 bytes on 32-bit hosts, 12 on 64-bit ones. */
typedef struct SpecParams {
    uint32_t code; /* SPEC_* sub-command */
    void* args;    /* its argument record (32-bit words, see SPEC_*); not read by SPEC_TABLE_OFF */
} SpecParams;

/* Property block of the generic DAC service, 182 bytes. */
typedef struct PropBlock {
    uint16_t size; /* 182 */
    char title[64];
    uint8_t bits;
    uint8_t codeType;
    uint32_t fifoSize;
    uint8_t chanCnt;
    uint32_t chanMask;
    uint32_t masterBits; /* bit 0 DacUnit master, bit 1 MainUnit master */
    double rate;
    uint32_t minRate;
    uint32_t maxRate;
    double clock;
    uint32_t clockSource;
    uint32_t freqSource0;
    uint32_t freqSource1;
    uint32_t freqSource2;
    double genericClock;
    uint8_t reserved[32];
    uint8_t dataFormat;
    uint16_t startDelayCounter;
    uint16_t outputSampleCounter;
    uint16_t skipSampleCounter;
    uint8_t startDelayEnable;
    uint8_t outputSampleEnable;
    uint8_t skipSampleEnable;
    uint32_t startBaseSource;
    uint8_t startBaseInverting;
    uint32_t stopSource;
    uint8_t stopInverting;
    uint8_t startMode;
} PropBlock;

/* Property block of the device service: wraps a PropBlock. */
typedef struct DevPropBlock {
    uint8_t reserved0[2];
    PropBlock* prop;
    uint8_t reserved1[20];
} DevPropBlock;

#pragma pack(pop)

/* Dialog library entry: (module, dialog entry = SIDE_propDlg, service, out word, block). */
typedef int32_t(MDAC_CDECL* INFO_InitPages_fn)(void* module, void* dialogEntry, void* service,
                                               uint32_t* value, void* block);

#define MDAC_P MDAC_PTR_SIZE
MDAC_STATIC_ASSERT(sizeof(DacChanParam) == 12, "DacChanParam size");
MDAC_STATIC_ASSERT(offsetof(DacChanParam, channel) == 8, "DacChanParam.channel");
MDAC_STATIC_ASSERT(sizeof(DacClkParam) == 12, "DacClkParam size");
MDAC_STATIC_ASSERT(offsetof(DacClkParam, clock) == 4, "DacClkParam.clock");
MDAC_STATIC_ASSERT(sizeof(DacClkRateParam) == 20, "DacClkRateParam size");
MDAC_STATIC_ASSERT(offsetof(DacClkRateParam, rate) == 12, "DacClkRateParam.rate");
MDAC_STATIC_ASSERT(sizeof(DacCounterParam) == 8, "DacCounterParam size");
MDAC_STATIC_ASSERT(sizeof(DacStartMode) == 24, "DacStartMode size");
MDAC_STATIC_ASSERT(offsetof(DacStartMode, flag15) == 20, "DacStartMode.flag15");
MDAC_STATIC_ASSERT(sizeof(DacConfig) == 28, "DacConfig size");
MDAC_STATIC_ASSERT(offsetof(DacIniParam, section) == 260, "DacIniParam.section");
MDAC_STATIC_ASSERT(sizeof(DacAuxParams) == 24, "DacAuxParams size");
MDAC_STATIC_ASSERT(offsetof(DacAuxParams, value1) == 16, "DacAuxParams.value1");
MDAC_STATIC_ASSERT(sizeof(DacDataBuf) == MDAC_P + 4, "DacDataBuf size");
MDAC_STATIC_ASSERT(offsetof(PropDlgParams, value) == 4 + MDAC_P, "PropDlgParams.value");
MDAC_STATIC_ASSERT(sizeof(PropDlgParams) == 8 + MDAC_P, "PropDlgParams size");
MDAC_STATIC_ASSERT(offsetof(SpecParams, args) == 4, "SpecParams.args");
MDAC_STATIC_ASSERT(sizeof(SpecParams) == 4 + MDAC_P, "SpecParams size");
MDAC_STATIC_ASSERT(sizeof(PropBlock) == 182, "PropBlock size");
MDAC_STATIC_ASSERT(offsetof(PropBlock, title) == 2, "PropBlock.title");
MDAC_STATIC_ASSERT(offsetof(PropBlock, bits) == 66, "PropBlock.bits");
MDAC_STATIC_ASSERT(offsetof(PropBlock, codeType) == 67, "PropBlock.codeType");
MDAC_STATIC_ASSERT(offsetof(PropBlock, fifoSize) == 68, "PropBlock.fifoSize");
MDAC_STATIC_ASSERT(offsetof(PropBlock, chanCnt) == 72, "PropBlock.chanCnt");
MDAC_STATIC_ASSERT(offsetof(PropBlock, chanMask) == 73, "PropBlock.chanMask");
MDAC_STATIC_ASSERT(offsetof(PropBlock, masterBits) == 77, "PropBlock.masterBits");
MDAC_STATIC_ASSERT(offsetof(PropBlock, rate) == 81, "PropBlock.rate");
MDAC_STATIC_ASSERT(offsetof(PropBlock, minRate) == 89, "PropBlock.minRate");
MDAC_STATIC_ASSERT(offsetof(PropBlock, maxRate) == 93, "PropBlock.maxRate");
MDAC_STATIC_ASSERT(offsetof(PropBlock, clock) == 97, "PropBlock.clock");
MDAC_STATIC_ASSERT(offsetof(PropBlock, clockSource) == 105, "PropBlock.clockSource");
MDAC_STATIC_ASSERT(offsetof(PropBlock, freqSource0) == 109, "PropBlock.freqSource0");
MDAC_STATIC_ASSERT(offsetof(PropBlock, freqSource1) == 113, "PropBlock.freqSource1");
MDAC_STATIC_ASSERT(offsetof(PropBlock, freqSource2) == 117, "PropBlock.freqSource2");
MDAC_STATIC_ASSERT(offsetof(PropBlock, genericClock) == 121, "PropBlock.genericClock");
MDAC_STATIC_ASSERT(offsetof(PropBlock, reserved) == 129, "PropBlock.reserved");
MDAC_STATIC_ASSERT(offsetof(PropBlock, dataFormat) == 161, "PropBlock.dataFormat");
MDAC_STATIC_ASSERT(offsetof(PropBlock, startDelayCounter) == 162, "PropBlock.startDelayCounter");
MDAC_STATIC_ASSERT(offsetof(PropBlock, outputSampleCounter) == 164,
                   "PropBlock.outputSampleCounter");
MDAC_STATIC_ASSERT(offsetof(PropBlock, skipSampleCounter) == 166, "PropBlock.skipSampleCounter");
MDAC_STATIC_ASSERT(offsetof(PropBlock, startDelayEnable) == 168, "PropBlock.startDelayEnable");
MDAC_STATIC_ASSERT(offsetof(PropBlock, outputSampleEnable) == 169, "PropBlock.outputSampleEnable");
MDAC_STATIC_ASSERT(offsetof(PropBlock, skipSampleEnable) == 170, "PropBlock.skipSampleEnable");
MDAC_STATIC_ASSERT(offsetof(PropBlock, startBaseSource) == 171, "PropBlock.startBaseSource");
MDAC_STATIC_ASSERT(offsetof(PropBlock, startBaseInverting) == 175, "PropBlock.startBaseInverting");
MDAC_STATIC_ASSERT(offsetof(PropBlock, stopSource) == 176, "PropBlock.stopSource");
MDAC_STATIC_ASSERT(offsetof(PropBlock, stopInverting) == 180, "PropBlock.stopInverting");
MDAC_STATIC_ASSERT(offsetof(PropBlock, startMode) == 181, "PropBlock.startMode");
MDAC_STATIC_ASSERT(offsetof(DevPropBlock, prop) == 2, "DevPropBlock.prop");
MDAC_STATIC_ASSERT(sizeof(DevPropBlock) == 22 + MDAC_P, "DevPropBlock size");
#undef MDAC_P

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* MDACVELMAR_DAC_H */
