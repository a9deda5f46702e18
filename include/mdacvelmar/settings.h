/* The keys of a settings-file section, as the driver's load reads them and its save writes them:
 * one table, used by the driver's reader and writer and by the host library's settings checker
 * (velmarctl check, velmar.check_settings), so that what the checker says is what a load does.
 *
 * A load runs two readers over the same section: the generic one, then the device's, which
 * reads ClockSource and SamplingRate again with its own defaults and applies the sampling rate
 * last (that one decides the rate divider). Keys are compared without regard to case. At most
 * MDAC_SETTING_VALUE_CHARS characters of a value are read. */
#ifndef MDACVELMAR_SETTINGS_H
#define MDACVELMAR_SETTINGS_H

/* How a load reads a key's value. */
#define MDAC_SETTING_DECIMAL 1   /* signed decimal: digits up to the first other character */
#define MDAC_SETTING_AUTO_BASE 2 /* 0x/0X hexadecimal, a leading 0 octal, otherwise decimal */
#define MDAC_SETTING_REAL 3      /* decimal floating point */
#define MDAC_SETTING_SAVED 4     /* written by a save for the record, never read by a load */

/* Which reader reads it. */
#define MDAC_SETTING_GENERIC 1
#define MDAC_SETTING_DEVICE 2

#define MDAC_SETTING_VALUE_CHARS 127

/* X(cppName, "Key", reading, reader, "default when missing", bits the load applies), in the
 * order a load reads them. The integers keep the low 32 bits of the number read; "bits the load
 * applies" is how many low bits of that reach the board (32: all; 0 for reals). */
#define MDAC_SETTINGS_KEYS(X)                                                                      \
    X(kMasterMode, "MasterMode", MDAC_SETTING_DECIMAL, MDAC_SETTING_GENERIC, "1", 2)               \
    X(kChannelMask, "ChannelMask", MDAC_SETTING_AUTO_BASE, MDAC_SETTING_GENERIC, "1", 16)          \
    X(kDataFormat, "DataFormat", MDAC_SETTING_DECIMAL, MDAC_SETTING_GENERIC, "0", 8)               \
    X(kCodeType, "CodeType", MDAC_SETTING_DECIMAL, MDAC_SETTING_GENERIC, "1", 4)                   \
    X(kStartBaseSource, "StartBaseSource", MDAC_SETTING_DECIMAL, MDAC_SETTING_GENERIC, "0", 5)     \
    X(kStartBaseInverting, "StartBaseInverting", MDAC_SETTING_DECIMAL, MDAC_SETTING_GENERIC, "0",  \
      1)                                                                                           \
    X(kStartMode, "StartMode", MDAC_SETTING_DECIMAL, MDAC_SETTING_GENERIC, "1", 1)                 \
    X(kStopSource, "StopSource", MDAC_SETTING_DECIMAL, MDAC_SETTING_GENERIC, "0", 5)               \
    X(kStopInverting, "StopInverting", MDAC_SETTING_DECIMAL, MDAC_SETTING_GENERIC, "0", 1)         \
    X(kStartDelayEnable, "StartDelayEnable", MDAC_SETTING_DECIMAL, MDAC_SETTING_GENERIC, "0", 1)   \
    X(kStartDelayCounter, "StartDelayCounter", MDAC_SETTING_DECIMAL, MDAC_SETTING_GENERIC, "0",    \
      32)                                                                                          \
    X(kClockSource, "ClockSource", MDAC_SETTING_AUTO_BASE, MDAC_SETTING_GENERIC, "1", 32)          \
    X(kBaseExternalClockValue, "BaseExternalClockValue", MDAC_SETTING_REAL, MDAC_SETTING_GENERIC,  \
      "100000.0", 0)                                                                               \
    X(kSamplingRate, "SamplingRate", MDAC_SETTING_REAL, MDAC_SETTING_GENERIC, "100000.0", 0)       \
    X(kDeviceClockSource, "ClockSource", MDAC_SETTING_AUTO_BASE, MDAC_SETTING_DEVICE, "2", 32)     \
    X(kExternalClockValue, "ExternalClockValue", MDAC_SETTING_REAL, MDAC_SETTING_DEVICE,           \
      "120000000.0", 0)                                                                            \
    X(kDeviceSamplingRate, "SamplingRate", MDAC_SETTING_REAL, MDAC_SETTING_DEVICE, "100000000.0",  \
      0)                                                                                           \
    X(kOutputSampleEnable, "OutputSampleEnable", MDAC_SETTING_SAVED, MDAC_SETTING_GENERIC, "", 0)  \
    X(kOutputSampleCounter, "OutputSampleCounter", MDAC_SETTING_SAVED, MDAC_SETTING_GENERIC, "",   \
      0)                                                                                           \
    X(kSkipSampleEnable, "SkipSampleEnable", MDAC_SETTING_SAVED, MDAC_SETTING_GENERIC, "", 0)      \
    X(kSkipSampleCounter, "SkipSampleCounter", MDAC_SETTING_SAVED, MDAC_SETTING_GENERIC, "", 0)

#endif
