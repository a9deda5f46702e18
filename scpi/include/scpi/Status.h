// The status registers of one connection (IEEE 488.2 chapter 11, SCPI-99 chapter 9): the
// standard event status register with its enable, the service request enable, and the
// OPERation and QUEStionable register sets whose summaries go into the status byte.
#pragma once

#include <cstdint>

namespace mdac::scpi {

// Bits of the standard event status register (*ESR?).
enum EsrBit : unsigned {
    kEsrOperationComplete = 1u << 0,
    kEsrQueryError = 1u << 2,
    kEsrDeviceError = 1u << 3,
    kEsrExecutionError = 1u << 4,
    kEsrCommandError = 1u << 5,
    kEsrPowerOn = 1u << 7,
};

// Bits of the status byte (*STB?).
enum StbBit : unsigned {
    kStbErrorQueue = 1u << 2, // the error queue is not empty
    kStbQuestionable = 1u << 3,
    kStbMessageAvailable = 1u << 4,
    kStbEventSummary = 1u << 5,
    kStbRequestService = 1u << 6,
    kStbOperation = 1u << 7,
};

// One SCPI register set: condition, latched event, enable and the two transition filters.
struct RegisterSet {
    uint16_t condition = 0;
    uint16_t event = 0;
    uint16_t enable = 0;
    uint16_t ptr = 0x7FFF; // positive transitions latch into the event register
    uint16_t ntr = 0;

    // A new condition: the transitions it makes latch through the filters.
    void SetCondition(uint16_t now);
    // The event register, cleared by the read.
    uint16_t ReadEvent();
    bool Summary() const { return (event & enable & 0x7FFF) != 0; }
    void Preset();
};

struct StatusRegisters {
    uint8_t esr = kEsrPowerOn;
    uint8_t ese = 0;
    uint8_t sre = 0;
    RegisterSet operation;
    RegisterSet questionable;

    // The status byte as *STB? reads it (the read clears nothing).
    uint8_t StatusByte(bool errorQueueNotEmpty, bool messageAvailable) const;
    // *CLS: the event registers (and, by the caller, the error queue) are cleared.
    void Clear();
    // STATus:PRESet: the enables and transition filters of OPERation and QUEStionable.
    void Preset();
};

} // namespace mdac::scpi
