/* Service commands of the DAC service: standard and DAC command codes, their parameter records,
 * the property blocks exchanged with the dialog library and the device sub-commands. */
#ifndef MDACVELMAR_DAC_H
#define MDACVELMAR_DAC_H

#include <mdacvelmar/types.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Standard commands every service answers. */
#define SRV_CMD_QUERY_AVAILABLE 1u
#define SRV_CMD_ACQUIRE 2u
#define SRV_CMD_RELINQUISH 3u
#define SRV_CMD_QUERY_UNIT 4u

/* Attribute word and default name of the DAC service. */
#define DAC_SRV_ATTRIBUTES 0x1415u
#define DAC_SRV_DEFAULT_NAME "DACVELMAR"

/* DAC commands; even codes set, odd codes get (0xB38 saves, 0xB39 loads the settings file). */
#define DAC_CMD_SET_CHAN_MASK 0xB00u
#define DAC_CMD_GET_CHAN_MASK 0xB01u
#define DAC_CMD_SET_GAIN 0xB02u
#define DAC_CMD_GET_GAIN 0xB03u
#define DAC_CMD_SET_OUT_RANGE 0xB04u
#define DAC_CMD_GET_OUT_RANGE 0xB05u
#define DAC_CMD_SET_BIAS 0xB06u
#define DAC_CMD_GET_BIAS 0xB07u
#define DAC_CMD_SET_FORMAT 0xB08u
#define DAC_CMD_GET_FORMAT 0xB09u
#define DAC_CMD_SET_RATE 0xB0Au
#define DAC_CMD_GET_RATE 0xB0Bu
#define DAC_CMD_SET_CLK_MODE 0xB0Cu
#define DAC_CMD_GET_CLK_MODE 0xB0Du
#define DAC_CMD_SET_CLK_RATE 0xB0Eu
#define DAC_CMD_GET_CLK_RATE 0xB0Fu
#define DAC_CMD_SET_MASTER_MODE 0xB10u
#define DAC_CMD_GET_MASTER_MODE 0xB11u
#define DAC_CMD_SET_START_MODE 0xB12u
#define DAC_CMD_GET_START_MODE 0xB13u
#define DAC_CMD_SET_START_DELAY 0xB14u
#define DAC_CMD_GET_START_DELAY 0xB15u
#define DAC_CMD_SET_OUTPUT_SAMPLE 0xB16u
#define DAC_CMD_GET_OUTPUT_SAMPLE 0xB17u
#define DAC_CMD_SET_SKIP_SAMPLE 0xB18u
#define DAC_CMD_GET_SKIP_SAMPLE 0xB19u
#define DAC_CMD_SET_CTRL_BIT7 0xB1Au
#define DAC_CMD_GET_CTRL_BIT7 0xB1Bu
#define DAC_CMD_SET_REG9_LOW 0xB28u
#define DAC_CMD_GET_REG9_LOW 0xB29u
#define DAC_CMD_AUX_ACTION 0xB2Eu
#define DAC_CMD_SET_CODE_TYPE 0xB34u
#define DAC_CMD_GET_CODE_TYPE 0xB35u
#define DAC_CMD_GET_CONFIG 0xB37u
#define DAC_CMD_WRITE_INI 0xB38u
#define DAC_CMD_READ_INI 0xB39u
#define DAC_CMD_SET_REG9_BIT7 0xB3Au
#define DAC_CMD_GET_REG9_BIT7 0xB3Bu
#define DAC_CMD_SET_SPECIFIC 0xB3Cu
#define DAC_CMD_GET_SPECIFIC 0xB3Du
#define DAC_CMD_SET_AUX_PARAMS 0xB3Eu
#define DAC_CMD_GET_AUX_PARAMS 0xB3Fu
#define DAC_CMD_SET_AUX_BLOCK 0xB40u
#define DAC_CMD_GET_AUX_BLOCK 0xB41u
#define DAC_CMD_PROP_DIALOG 0xB7Fu
#define DAC_CMD_FIFO_RESET 0xB80u
#define DAC_CMD_ENABLE 0xB81u
#define DAC_CMD_GET_STATUS 0xB82u
#define DAC_CMD_PUT_DATA 0xB83u
#define DAC_CMD_MAIN_PULSE 0xB89u
#define DAC_CMD_GET_UNIT 0xB8Au

/* Device sub-commands of DAC_CMD_SET_SPECIFIC. */
#define SPEC_SET_REG9_FIELDS 64u
#define SPEC_LOAD_TABLE 65u
#define SPEC_TABLE_OFF 66u
#define SPEC_SET_REG9_BIT8 67u
#define SPEC_SET_REG9_BIT0_INV 68u
#define SPEC_WRITE_CTRL_WORD 69u
#define SPEC_SET_COUNT 70u
#define SPEC_TABLE_ENTRIES 14

/* Name of the dialog library's entry point. */
#define DAC_PROP_DIALOG_ENTRY "INFO_InitPages"

#pragma pack(push, 1)

/* Per-channel value (gain, output range, bias). */
typedef struct DacChanParam {
    double value;
    uint32_t channel;
} DacChanParam;

/* Clock source and clock value; the double follows the source word directly. */
typedef struct DacClkParam {
    uint32_t source;
    double clock;
} DacClkParam;

typedef struct DacClkRateParam {
    uint32_t source;
    double clock;
    double rate;
} DacClkRateParam;

/* Start-delay, output-sample and skip-sample counters. */
typedef struct DacCounterParam {
    uint32_t enable; /* bit 0 used */
    uint32_t value;
} DacCounterParam;

typedef struct DacStartMode {
    uint32_t startBaseSource;    /* 5 bits */
    uint32_t startBaseInverting; /* 1 bit */
    uint32_t startMode;          /* 1 bit */
    uint32_t stopSource;         /* 5 bits */
    uint32_t stopInverting;      /* 1 bit */
    uint32_t flag15;             /* 1 bit */
} DacStartMode;

typedef struct DacConfig {
    uint32_t bits;
    uint32_t encoding;
    uint32_t minRate;
    uint32_t maxRate;
    uint32_t outRange;
    uint32_t fifoSize;
    uint32_t chanCnt;
} DacConfig;

/* Settings file and section for DAC_CMD_WRITE_INI / DAC_CMD_READ_INI. */
typedef struct DacIniParam {
    char fileName[260];
    char section[260];
} DacIniParam;

/* Passed on to the service's auxiliary operations without being read. */
typedef struct DacAuxParams {
    uint32_t param0;
    uint32_t param1;
    double value0;
    double value1;
} DacAuxParams;

/* Sample data for DAC_CMD_PUT_DATA. */
typedef struct DacDataBuf {
    void* data;
    uint32_t bytes;
} DacDataBuf;

/* Record of DAC_CMD_PROP_DIALOG. */
typedef struct PropDlgParams {
    int32_t result; /* what INFO_InitPages returned */
    void* library;  /* handle of the dialog library (HMODULE / dlopen handle), also on failure */
    uint32_t value; /* what INFO_InitPages delivered through its fourth argument */
} PropDlgParams;

/* Record of DAC_CMD_SET_SPECIFIC. */
typedef struct SpecParams {
    uint32_t code; /* SPEC_* */
    void* args;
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
