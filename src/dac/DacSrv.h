// The generic DAC service: the register layout of a DAC unit, its one-time bring-up, the DAC
// command set and the register-level default operations a device service may replace.
#pragma once

#include <cstdint>

#include <mdacvelmar/dac.h>

#include "dac/Registers.h"
#include "service/Service.h"

namespace mdac {

// Slot numbers continue those of CService (the destructor's two entries are slots 0 and 1).
class CDacSrv : public CService {
public:
    // Registers the DAC commands. When the command list cannot grow, construction fails with
    // std::bad_alloc, as every allocation of the creation path does; the library's entry points
    // turn it into ERR_NO_MEMORY.
    explicit CDacSrv(ModuleLink* module);
    ~CDacSrv() override = default;

    StatusWord SetProperties(ModuleLink* module, void* propBlock) override; // slot 5
    StatusWord QueryAvailable(ModuleLink* module, uint32_t* reply, uint32_t code,
                              void* param) override; // slot 6
    StatusWord Relinquish(ModuleLink* module, uint32_t* reply, uint32_t code,
                          void* param) override; // slot 8
    StatusWord QueryUnit(ModuleLink* module, uint32_t* reply, uint32_t code,
                         void* param) override;       // slot 9
    virtual uint32_t GetUnitInfo(ModuleLink* module); // slot 10
    virtual void FindDacUnit(ModuleLink* module);     // slot 11
    virtual void* MakePropBlock(ModuleLink* module);  // slot 12
    virtual void FreePropBlock(void* block);          // slot 13
    // Settings file (15, 16): STATUS_OK, or ERR_FAILED when the units are not known yet, the
    // file cannot be used, or a save cannot be completed (the file is then left as it was).
    virtual StatusWord ReadIniSettings(ModuleLink* module, const char* file,
                                       const char* section); // slot 14
    virtual StatusWord WriteIniSettings(ModuleLink* module, const char* file,
                                        const char* section);                           // slot 15
    virtual StatusWord GetDacConfig(DacConfig* config);                                 // slot 16
    virtual StatusWord SetChanMask(ModuleLink* module, uint32_t mask);                  // slot 17
    virtual StatusWord GetChanMask(ModuleLink* module, uint32_t* mask);                 // slot 18
    virtual StatusWord SetCodeType(ModuleLink* module, uint32_t codeType);              // slot 19
    virtual StatusWord GetCodeType(ModuleLink* module, uint32_t* codeType);             // slot 20
    virtual StatusWord SetClkSource(ModuleLink* module, uint32_t source);               // slot 21
    virtual StatusWord GetClkSource(ModuleLink* module, uint32_t* source);              // slot 22
    virtual StatusWord SetClkValue(ModuleLink* module, uint32_t source, double* clock); // slot 23
    virtual StatusWord GetClkValue(ModuleLink* module, uint32_t source, double* clock); // slot 24
    virtual StatusWord SetAuxParams(ModuleLink* module, uint32_t p0, uint32_t p1);      // slot 25
    virtual StatusWord GetAuxParams(ModuleLink* module, uint32_t* p0, uint32_t* p1);    // slot 26
    virtual StatusWord SetAuxValues(ModuleLink* module, uint32_t p0, uint32_t p1, void* v0,
                                    void* v1); // slot 27
    virtual StatusWord GetAuxValues(ModuleLink* module, uint32_t p0, uint32_t p1, void* v0,
                                    void* v1);                                      // slot 28
    virtual StatusWord SetAuxBlock(ModuleLink* module, uint32_t* word, void* rest); // slot 29
    virtual StatusWord GetAuxBlock(ModuleLink* module, uint32_t* word, void* rest); // slot 30
    virtual StatusWord SetRate(ModuleLink* module, double* rate, uint32_t source,
                               double clock);                                   // slot 31
    virtual StatusWord GetRate(ModuleLink* module, double* rate, double clock); // slot 32
    virtual StatusWord SetBias(ModuleLink* module, DacChanParam* param,
                               uint32_t channel); // slot 33
    virtual StatusWord GetBias(ModuleLink* module, DacChanParam* param,
                               uint32_t channel);                                  // slot 34
    virtual StatusWord SetStartMode(ModuleLink* module, const DacStartMode* mode); // slot 35
    virtual StatusWord GetStartMode(ModuleLink* module, DacStartMode* mode);       // slot 36
    virtual StatusWord SetGain(ModuleLink* module, DacChanParam* param,
                               uint32_t channel); // slot 37
    virtual StatusWord GetGain(ModuleLink* module, DacChanParam* param,
                               uint32_t channel); // slot 38
    virtual StatusWord SetOutRange(ModuleLink* module, DacChanParam* param,
                                   uint32_t channel); // slot 39
    virtual StatusWord GetOutRange(ModuleLink* module, DacChanParam* param,
                                   uint32_t channel);                    // slot 40
    virtual StatusWord SetReg9Bit7(ModuleLink* module, uint32_t value);  // slot 41
    virtual StatusWord GetReg9Bit7(ModuleLink* module, uint32_t* value); // slot 42
    virtual StatusWord SetSpecific(ModuleLink* module, void* record);    // slot 43
    virtual StatusWord GetSpecific(ModuleLink* module, void* record);    // slot 44
    virtual StatusWord SetReg9Low(ModuleLink* module, uint32_t value);   // slot 45
    virtual StatusWord GetReg9Low(ModuleLink* module, uint32_t* value);  // slot 46
    virtual StatusWord AuxAction(ModuleLink* module);                    // slot 47
    virtual StatusWord InitDevice(ModuleLink* module);                   // slot 48

    // The clocking step: the clock source, then the clock value at that source, then the
    // sampling rate at that clock, always in this order. Each caller says whose operations run:
    // the generic ones of this class, also in a device service that replaces them (the generic
    // settings keys and the generic part of a property block are the generic unit's clocking),
    // or the service's own, a device's replacements where it has them (the commands, and a
    // device's own settings keys and property block).
    enum class ClockOps { Generic, Own };
    struct Clocking {
        uint32_t source = 0;
        double clock = 0.0;
        double rate = 0.0;
    };
    // Reading: a field an operation does not deliver keeps the value the caller put there.
    // Source, then clock; the clock-value operation's status.
    StatusWord ReadClock(ModuleLink* module, ClockOps ops, Clocking* c);
    // The rate at c->clock; the rate operation's status.
    StatusWord ReadRate(ModuleLink* module, ClockOps ops, Clocking* c);
    // Both, in order; the rate operation's status.
    StatusWord ReadClocking(ModuleLink* module, ClockOps ops, Clocking* c);
    // Applying: source, then clock (c->clock becomes what the clock-value operation leaves
    // there); the clock-value operation's status.
    StatusWord ApplyClock(ModuleLink* module, ClockOps ops, Clocking* c);
    // The rate at c->source and c->clock (c->rate becomes the rate obtained); its status.
    StatusWord ApplyRate(ModuleLink* module, ClockOps ops, Clocking* c);
    // Both, in order; the rate operation's status.
    StatusWord ApplyClocking(ModuleLink* module, ClockOps ops, Clocking* c);

    // The five start and stop conditions through the generic SetStartMode, bit 15 (flag15,
    // which neither the settings keys nor the property block hold) kept as the master unit
    // holds it now.
    StatusWord SetStartConditions(ModuleLink* module, const DacStartMode& conditions);

    // Register access to the service's two units.
    RegIo Dac(ModuleLink* module) const;
    RegIo Main(ModuleLink* module) const;

    enum class Master { None, Dac, Main };
    // The master unit: the DacUnit if bit 4 of its register 0 is set, else the MainUnit if
    // bit 4 of its register 0 is set. mainStatus (optional) receives the MainUnit read status.
    Master FindMaster(ModuleLink* module, StatusWord* mainStatus = nullptr) const;
    RegIo MasterIo(ModuleLink* module, Master master) const;

    // Master bits as DAC_CMD_GET_MASTER_MODE reports them / the effect of SET_MASTER_MODE.
    uint32_t GetMasterBits(ModuleLink* module) const;
    void SetMasterBits(ModuleLink* module, uint32_t bits) const;
    // Counter enable bit of register 0 and its counter register (start delay, output, skip).
    void SetCounter(ModuleLink* module, uint32_t enableBit, uint32_t counterReg, uint32_t enable,
                    uint32_t value) const;

    // Unit search by identification register 0x100: units 0 to 15, -1 when none answers id or a
    // read fails.
    int32_t FindUnitById(ModuleLink* module, uint32_t id) const;

    // Channel count of the shared block; 0 without the block, so that every channel is out of
    // range then.
    uint32_t ChannelCount() const;

    // The units found by the last QueryAvailable; -1 before it, or when none answered.
    int32_t MainUnit() const { return mainUnit_; }
    int32_t DacUnit() const { return dacUnit_; }
    // True once the unit search of standard command 1 has found both units.
    bool UnitsKnown() const { return mainUnit_ >= 0 && dacUnit_ >= 0; }

protected:
    void SetDacUnit(int32_t unit) { SetUnits(mainUnit_, unit); }

private:
    friend struct TestPeer; // tests: units placed without a search
    friend class IniFileScope;

    // The units and, for the dispatch's kNeedsUnits, whether both are known.
    void SetUnits(int32_t mainUnit, int32_t dacUnit) {
        mainUnit_ = mainUnit;
        dacUnit_ = dacUnit;
        SetUnitsKnown(UnitsKnown());
    }

    int32_t mainUnit_ = -1;
    int32_t dacUnit_ = -1;
    // The settings file of the load or save in progress (see IniFileScope), or null.
    plat::ProfileSession* iniSession_ = nullptr;
    const char* iniFile_ = nullptr; // the file name it was opened with (the caller's pointer)
    bool iniSave_ = false;
    uint32_t iniFailedReads_ = 0; // failed register reads of this thread when it was opened
    uint32_t iniKeptKeys_ = 0;    // keys a save left as the file holds them (see IniFileScope)
};

// Handler of DAC_CMD_PROP_DIALOG: loads the dialog library and runs its entry.
StatusWord HandlePropDialog(CService& service, ModuleLink* module, uint32_t* reply, uint32_t code,
                            void* param);

} // namespace mdac
