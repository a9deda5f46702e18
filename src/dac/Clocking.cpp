// The clocking step (source, then clock, then rate) and the start conditions that keep bit 15,
// each written once for every caller.
#include "dac/DacSrv.h"

namespace mdac {

// Generic qualifies each call with CDacSrv::, which bypasses any override in a derived class; Own
// dispatches normally. The source must come first because the clock look-up takes it as input.
StatusWord CDacSrv::ReadClock(ModuleLink* module, ClockOps ops, Clocking* c) {
    if (ops == ClockOps::Generic) {
        CDacSrv::GetClkSource(module, &c->source);
        return CDacSrv::GetClkValue(module, c->source, &c->clock);
    }
    GetClkSource(module, &c->source);
    return GetClkValue(module, c->source, &c->clock);
}

// Needs c->clock already filled, normally by ReadClock.
StatusWord CDacSrv::ReadRate(ModuleLink* module, ClockOps ops, Clocking* c) {
    return ops == ClockOps::Generic ? CDacSrv::GetRate(module, &c->rate, c->clock)
                                    : GetRate(module, &c->rate, c->clock);
}

StatusWord CDacSrv::ReadClocking(ModuleLink* module, ClockOps ops, Clocking* c) {
    ReadClock(module, ops, c);
    return ReadRate(module, ops, c);
}

// The clock is passed by address, so c->clock may come back changed; the handlers copy it into the
// caller's record.
StatusWord CDacSrv::ApplyClock(ModuleLink* module, ClockOps ops, Clocking* c) {
    if (ops == ClockOps::Generic) {
        CDacSrv::SetClkSource(module, c->source);
        return CDacSrv::SetClkValue(module, c->source, &c->clock);
    }
    SetClkSource(module, c->source);
    return SetClkValue(module, c->source, &c->clock);
}

StatusWord CDacSrv::ApplyRate(ModuleLink* module, ClockOps ops, Clocking* c) {
    return ops == ClockOps::Generic ? CDacSrv::SetRate(module, &c->rate, c->source, c->clock)
                                    : SetRate(module, &c->rate, c->source, c->clock);
}

// The rate is set last, against the clock value that ApplyClock left in c.
StatusWord CDacSrv::ApplyClocking(ModuleLink* module, ClockOps ops, Clocking* c) {
    ApplyClock(module, ops, c);
    return ApplyRate(module, ops, c);
}

// The caller's flag15 is ignored: with 1 on the module and 0 in conditions, 1 is written back.
StatusWord CDacSrv::SetStartConditions(ModuleLink* module, const DacStartMode& conditions) {
    DacStartMode current{};
    CDacSrv::GetStartMode(module, &current);
    DacStartMode mode = conditions;
    mode.flag15 = current.flag15;
    return CDacSrv::SetStartMode(module, &mode);
}

} // namespace mdac
