/*
 * Latches condition changes into event registers and folds these, with the error queue and output
 * state, into one status byte.
 */
#include "scpi/Status.h"

namespace mdac::scpi {

void RegisterSet::SetCondition(uint16_t now) {
    now &= 0x7FFF;
    // With condition 1, now 2, ptr 0x7FFF and ntr 0, rose is 2 and fell is 1, so only bit 1 is
    // latched. Old events stay until read or cleared.
    const uint16_t rose = static_cast<uint16_t>(now & ~condition);
    const uint16_t fell = static_cast<uint16_t>(condition & ~now);
    event = static_cast<uint16_t>(event | (rose & ptr) | (fell & ntr));
    // Stored last, because both edges are worked out against the previous condition.
    condition = now;
}

uint16_t RegisterSet::ReadEvent() {
    const uint16_t e = event;
    event = 0;
    return e;
}

void RegisterSet::Preset() {
    enable = 0;
    ptr = 0x7FFF;
    ntr = 0;
}

uint8_t StatusRegisters::StatusByte(bool errorQueueNotEmpty, bool messageAvailable) const {
    unsigned stb = 0;
    if (errorQueueNotEmpty) {
        stb |= kStbErrorQueue;
    }
    if (questionable.Summary()) {
        stb |= kStbQuestionable;
    }
    if (messageAvailable) {
        stb |= kStbMessageAvailable;
    }
    if ((esr & ese) != 0) {
        stb |= kStbEventSummary;
    }
    if (operation.Summary()) {
        stb |= kStbOperation;
    }
    // Worked out after the other bits, since it summarises them; its own bit is masked out so that
    // it cannot enable itself.
    if ((stb & sre & ~kStbRequestService) != 0) {
        stb |= kStbRequestService;
    }
    return static_cast<uint8_t>(stb);
}

// Enable masks, transition filters and conditions are left as they are.
void StatusRegisters::Clear() {
    esr = 0;
    operation.event = 0;
    questionable.event = 0;
}

// Events and conditions survive, as do esr, ese and sre.
void StatusRegisters::Preset() {
    operation.Preset();
    questionable.Preset();
}

} // namespace mdac::scpi
