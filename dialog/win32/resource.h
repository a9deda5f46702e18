/* Page templates and control numbers of the Win32 property sheet (dialog.rc). Also read by the
 * window tests, which find the controls by these numbers as a user finds them on screen. */
#ifndef MDAC_DIALOG_RESOURCE_H
#define MDAC_DIALOG_RESOURCE_H

#define IDD_PAGE_OUTPUT 101
#define IDD_PAGE_CLOCK 102
#define IDD_PAGE_TRIGGER 103
#define IDD_PAGE_COUNTERS 104

/* Output: one check box per channel (IDC_CHANNEL0 + n), data format, code type. */
#define IDC_CHANNEL0 1000
#define IDC_DATAFORMAT 1100
#define IDC_CODETYPE 1101
#define IDC_BITS 1102
#define IDC_FIFO 1103

/* Clock and rate. */
#define IDC_MASTER_NONE 1200
#define IDC_MASTER_DAC 1201
#define IDC_MASTER_MAIN 1202
#define IDC_MASTER_BOTH 1203
#define IDC_CLOCKSOURCE 1210
#define IDC_FREQ0 1211
#define IDC_FREQ1 1212
#define IDC_FREQ2 1213
#define IDC_CLOCK 1214
#define IDC_RATE 1215
#define IDC_RATERANGE 1216
#define IDC_RATEGIVES 1217
#define IDC_CHANNELBOX 1104
#define IDC_DATAFORMAT_SPIN 1105

/* Trigger. */
#define IDC_STARTSOURCE 1300
#define IDC_STARTINV 1301
#define IDC_STOPSOURCE 1302
#define IDC_STOPINV 1303
#define IDC_STARTMODE 1304
#define IDC_STARTSOURCE_SPIN 1305
#define IDC_STOPSOURCE_SPIN 1306
#define IDC_STARTMODE_SPIN 1307

/* Counters. */
#define IDC_DELAY_EN 1400
#define IDC_DELAY 1401
#define IDC_OUTPUT_EN 1402
#define IDC_OUTPUT 1403
#define IDC_SKIP_EN 1404
#define IDC_SKIP 1405

/* The line of a page that says why its fields that cannot be changed cannot (every page has
 * one; empty when all its fields can be changed), and the unit and range of each counter. */
#define IDC_NOTE 1500
#define IDC_DELAY_UNIT 1406
#define IDC_OUTPUT_UNIT 1407
#define IDC_SKIP_UNIT 1408

/* The manifest that selects the current common controls, for a library. */
#define IDR_DIALOG_MANIFEST 2

#endif
