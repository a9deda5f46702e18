/* Register map of the carrier's units as the driver uses them: the unit IDs, the register
 * numbers, the bits of the control register and the fields, each declared once with its name.
 * The driver, its virtual board and velmarctl all take them from here; a host that shows or
 * checks register traffic may do the same.
 *
 * Each list is an X-macro: X(...) is called once per row, so one row gives the C constant,
 * the driver's C++ constant and the readable name. Rows name the constant twice, once per
 * language (the driver's kName and the C MDAC_... name); the number appears once. */
#ifndef MDACVELMAR_REGISTERS_H
#define MDACVELMAR_REGISTERS_H

/* Units of a carrier: numbers 0 to 15, each identified by its register MDAC_REG_UNIT_ID. */
#define MDAC_UNIT_COUNT 16u
#define MDAC_MAIN_UNIT_ID 1u /* the MainUnit */
#define MDAC_DAC_UNIT_ID 12u /* the DacUnit of the EKODACVelmar */

/* Indirect registers: X(cppName, C_NAME, number, name on the DacUnit, name on the MainUnit,
 * name on any other unit); "" where the register means nothing on that unit. "master": the
 * register of the master unit. */
#define MDAC_INDIRECT_REGISTERS(X)                                                                 \
    X(kCtrl, CTRL, 0x000, "control", "control", "")                                                \
    X(kClkSource, CLK_SOURCE, 0x003, "clock source", "clock source", "")                           \
    X(kRateDivider, RATE_DIVIDER, 0x004, "rate divider", "rate divider", "")                       \
    X(kStartMode, START_MODE, 0x005, "start mode", "start mode", "")                               \
    X(kStartDelay, START_DELAY, 0x006, "start-delay counter", "", "")                              \
    X(kOutputSample, OUTPUT_SAMPLE, 0x007, "output-sample counter", "", "")                        \
    X(kSkipSample, SKIP_SAMPLE, 0x008, "skip-sample counter", "", "")                              \
    X(kReg9, REG9, 0x009, "device fields", "pulse (bit 4)", "")                                    \
    X(kCountLow, COUNT_LOW, 0x00A, "count-1 bits 0-15", "", "")                                    \
    X(kCountHigh, COUNT_HIGH, 0x00B, "count-1 bits 16-23", "", "")                                 \
    X(kCtrlWord, CTRL_WORD, 0x00E, "", "control word (target, data)", "")                          \
    X(kChanMask, CHAN_MASK, 0x010, "channel mask", "", "")                                         \
    X(kFormat, FORMAT, 0x012, "data format / code type", "", "")                                   \
    X(kUnitId, UNIT_ID, 0x100, "unit ID", "unit ID", "unit ID")                                    \
    X(kFifoDepth, FIFO_DEPTH, 0x104, "FIFO depth (words)", "", "")                                 \
    X(kFifoWidth, FIFO_WIDTH, 0x105, "FIFO width (bits)", "", "")                                  \
    X(kTableData, TABLE_DATA, 0x201, "table entry", "", "")                                        \
    X(kTableHigh, TABLE_HIGH, 0x202, "table entry upper half", "", "")

/* The bring-up clears DacUnit registers 1 to 31 (0x1F). */
#define MDAC_REG_FIRST_CLEARED 0x01u
#define MDAC_REG_LAST_CLEARED 0x1Fu

/* Direct registers of the DacUnit: X(cppName, C_NAME, number, name). */
#define MDAC_DIRECT_REGISTERS(X)                                                                   \
    X(kDirStatus, STATUS, 0, "status")                                                             \
    X(kDirData, DATA, 1, "output data")

/* Bits of the control register (0; the counter enables exist in the DacUnit only):
 * X(cppName, C_NAME, bit number, name). */
#define MDAC_CONTROL_BITS(X)                                                                       \
    X(kCtrlReset, RESET, 0, "reset")                                                               \
    X(kCtrlFifoReset, FIFO_RESET, 1, "fifo-reset")                                                 \
    X(kCtrlMaster, MASTER, 4, "master")                                                            \
    X(kCtrlEnable, ENABLE, 5, "enable")                                                            \
    X(kCtrlBit7, BIT7, 7, "bit7")                                                                  \
    X(kCtrlStartDelayEn, START_DELAY_EN, 8, "start-delay-en")                                      \
    X(kCtrlOutputSampleEn, OUTPUT_SAMPLE_EN, 9, "output-sample-en")                                \
    X(kCtrlSkipSampleEn, SKIP_SAMPLE_EN, 10, "skip-sample-en")

/* Fields: X(cppName, C_NAME, register's C_NAME, highest bit, lowest bit). Bits of a register
 * that no field covers keep the value read when the driver changes a field. */
#define MDAC_FIELDS(X)                                                                             \
    /* DacUnit 0x10: channel mask; bits 16-31 keep the value read. */                              \
    X(kChanMaskBits, CHAN_MASK_BITS, CHAN_MASK, 15, 0)                                             \
    /* DacUnit 0x12: data format and code type. */                                                 \
    X(kDataFormat, DATA_FORMAT, FORMAT, 7, 0)                                                      \
    X(kCodeType, CODE_TYPE, FORMAT, 11, 8)                                                         \
    /* Master 0x05: start and stop conditions; bits 5, 13 and 16-31 keep the value read. */        \
    X(kStartSource, START_SOURCE, START_MODE, 4, 0)                                                \
    X(kStartInverting, START_INVERTING, START_MODE, 6, 6)                                          \
    X(kStartModeBit, START_MODE_BIT, START_MODE, 7, 7)                                             \
    X(kStopSource, STOP_SOURCE, START_MODE, 12, 8)                                                 \
    X(kStopInverting, STOP_INVERTING, START_MODE, 14, 14)                                          \
    X(kStartFlag15, START_FLAG15, START_MODE, 15, 15) /* the sixth start/stop flag */              \
    /* DacUnit 9: bits 0-3 and 7 for the generic DAC commands, bits 0-9 for the device's           \
     * sub-commands. */                                                                            \
    X(kReg9Low, REG9_LOW, REG9, 3, 0)                                                              \
    X(kReg9Bit7, REG9_BIT7, REG9, 7, 7)                                                            \
    X(kReg9Bit0, REG9_BIT0, REG9, 0, 0)                                                            \
    X(kReg9Field1, REG9_FIELD1, REG9, 1, 1)                                                        \
    X(kReg9Field2, REG9_FIELD2, REG9, 2, 2)                                                        \
    X(kReg9Field3, REG9_FIELD3, REG9, 4, 3)                                                        \
    X(kReg9TableOn, REG9_TABLE_ON, REG9, 5, 5)                                                     \
    X(kReg9TableFlag, REG9_TABLE_FLAG, REG9, 6, 6)                                                 \
    X(kReg9CountEnable, REG9_COUNT_ENABLE, REG9, 7, 7)                                             \
    X(kReg9Bit8, REG9_BIT8, REG9, 8, 8)                                                            \
    X(kReg9TableLoad, REG9_TABLE_LOAD, REG9, 9, 9) /* held while entries are written */            \
    /* MainUnit 9: bit 4, pulsed low, high, low. */                                                \
    X(kMainPulse, MAIN_PULSE, REG9, 4, 4)                                                          \
    /* DacUnit 10 and 11: the 24-bit count minus 1. */                                             \
    X(kCountLowBits, COUNT_LOW_BITS, COUNT_LOW, 15, 0)                                             \
    X(kCountHighBits, COUNT_HIGH_BITS, COUNT_HIGH, 7, 0)                                           \
    /* MainUnit 14: control word; a target beyond 255 carries into bits 16 and above. */           \
    X(kCtrlWordTarget, CTRL_WORD_TARGET, CTRL_WORD, 15, 8)                                         \
    X(kCtrlWordData, CTRL_WORD_DATA, CTRL_WORD, 7, 0)                                              \
    X(kCtrlWordValue, CTRL_WORD_VALUE, CTRL_WORD, 6, 0)

/* Where the high register's bits sit in the count (DacUnit 11), and the upper half of a table
 * entry (DacUnit 0x202). */
#define MDAC_COUNT_HIGH_SHIFT 16u
#define MDAC_TABLE_HIGH_SHIFT 16u

/* The C constants: MDAC_REG_<NAME> (indirect), MDAC_DIR_<NAME> (direct), MDAC_CTRL_<NAME> (the
 * control bit's value). */
#define MDAC_REG_ENUM_ROW_(cpp, c, number, dac, main, other) MDAC_REG_##c = number,
#define MDAC_DIR_ENUM_ROW_(cpp, c, number, name) MDAC_DIR_##c = number,
#define MDAC_CTRL_ENUM_ROW_(cpp, c, bit, name) MDAC_CTRL_##c = 1 << bit,
enum { MDAC_INDIRECT_REGISTERS(MDAC_REG_ENUM_ROW_) };
enum { MDAC_DIRECT_REGISTERS(MDAC_DIR_ENUM_ROW_) };
enum { MDAC_CONTROL_BITS(MDAC_CTRL_ENUM_ROW_) };
#undef MDAC_REG_ENUM_ROW_
#undef MDAC_DIR_ENUM_ROW_
#undef MDAC_CTRL_ENUM_ROW_

#endif /* MDACVELMAR_REGISTERS_H */
