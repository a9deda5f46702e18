// The generic DAC service: the register layout of a DAC unit, its one-time bring-up, the DAC
// command set and the register-level default operations a device service may replace.
#pragma once

#include <cstdint>

#include <mdacvelmar/dac.h>

#include "dac/Registers.h"
#include "service/Service.h"

namespace mdac {

class CDacSrv : public CService {
public:
    // Registers the DAC commands. When the command list cannot grow, construction fails with
    // std::bad_alloc, as every allocation of the creation path does; the library's entry points
    // turn it into ERR_NO_MEMORY.
    explicit CDacSrv(CModule* module);
    ~CDacSrv() override = default;

    StatusWord SetProperties(CModule* module, void* propBlock) override; // 4
    StatusWord QueryAvailable(CModule* module, uint32_t* reply, uint32_t code,
                              void* param) override; // 5
    StatusWord Relinquish(CModule* module, uint32_t* reply, uint32_t code,
                          void* param) override; // 7
    StatusWord QueryUnit(CModule* module, uint32_t* reply, uint32_t code,
                         void* param) override;    // 8
    virtual uint32_t GetUnitInfo(CModule* module); // 9
    virtual void FindDacUnit(CModule* module);     // 10
    virtual void* MakePropBlock(CModule* module);  // 11
    virtual void FreePropBlock(void* block);       // 12
    virtual StatusWord ReadIniSettings(CModule* module, const char* file, const char* section);
    virtual StatusWord WriteIniSettings(CModule* module, const char* file, const char* section);
    virtual StatusWord GetDacConfig(DacConfig* config);                              // 15
    virtual StatusWord SetChanMask(CModule* module, uint32_t mask);                  // 16
    virtual StatusWord GetChanMask(CModule* module, uint32_t* mask);                 // 17
    virtual StatusWord SetCodeType(CModule* module, uint32_t codeType);              // 18
    virtual StatusWord GetCodeType(CModule* module, uint32_t* codeType);             // 19
    virtual StatusWord SetClkSource(CModule* module, uint32_t source);               // 20
    virtual StatusWord GetClkSource(CModule* module, uint32_t* source);              // 21
    virtual StatusWord SetClkValue(CModule* module, uint32_t source, double* clock); // 22
    virtual StatusWord GetClkValue(CModule* module, uint32_t source, double* clock); // 23
    virtual StatusWord SetAuxParams(CModule* module, uint32_t p0, uint32_t p1);      // 24
    virtual StatusWord GetAuxParams(CModule* module, uint32_t* p0, uint32_t* p1);    // 25
    virtual StatusWord SetAuxValues(CModule* module, uint32_t p0, uint32_t p1, void* v0,
                                    void* v1); // 26
    virtual StatusWord GetAuxValues(CModule* module, uint32_t p0, uint32_t p1, void* v0,
                                    void* v1);                                   // 27
    virtual StatusWord SetAuxBlock(CModule* module, uint32_t* word, void* rest); // 28
    virtual StatusWord GetAuxBlock(CModule* module, uint32_t* word, void* rest); // 29
    virtual StatusWord SetRate(CModule* module, double* rate, uint32_t source, double clock);
    virtual StatusWord GetRate(CModule* module, double* rate, double clock);            // 31
    virtual StatusWord SetBias(CModule* module, DacChanParam* param, uint32_t channel); // 32
    virtual StatusWord GetBias(CModule* module, DacChanParam* param, uint32_t channel); // 33
    virtual StatusWord SetStartMode(CModule* module, const DacStartMode* mode);         // 34
    virtual StatusWord GetStartMode(CModule* module, DacStartMode* mode);               // 35
    virtual StatusWord SetGain(CModule* module, DacChanParam* param, uint32_t channel); // 36
    virtual StatusWord GetGain(CModule* module, DacChanParam* param, uint32_t channel); // 37
    virtual StatusWord SetOutRange(CModule* module, DacChanParam* param, uint32_t channel);
    virtual StatusWord GetOutRange(CModule* module, DacChanParam* param, uint32_t channel);
    virtual StatusWord SetReg9Bit7(CModule* module, uint32_t value);  // 40
    virtual StatusWord GetReg9Bit7(CModule* module, uint32_t* value); // 41
    virtual StatusWord SetSpecific(CModule* module, void* record);    // 42
    virtual StatusWord GetSpecific(CModule* module, void* record);    // 43
    virtual StatusWord SetReg9Low(CModule* module, uint32_t value);   // 44
    virtual StatusWord GetReg9Low(CModule* module, uint32_t* value);  // 45
    virtual StatusWord AuxAction(CModule* module);                    // 46
    virtual StatusWord InitDevice(CModule* module);                   // 47

    // Register access to the service's two units.
    RegIo Dac(CModule* module) const;
    RegIo Main(CModule* module) const;

    enum class Master { None, Dac, Main };
    // The master unit: the DacUnit if bit 4 of its register 0 is set, else the MainUnit if
    // bit 4 of its register 0 is set. mainStatus (optional) receives the MainUnit read status.
    Master FindMaster(CModule* module, StatusWord* mainStatus = nullptr) const;
    RegIo MasterIo(CModule* module, Master master) const;

    // Master bits as DAC_CMD_GET_MASTER_MODE reports them / the effect of SET_MASTER_MODE.
    uint32_t GetMasterBits(CModule* module) const;
    void SetMasterBits(CModule* module, uint32_t bits) const;
    // Counter enable bit of register 0 and its counter register (start delay, output, skip).
    void SetCounter(CModule* module, uint32_t enableBit, uint32_t counterReg, uint32_t enable,
                    uint32_t value) const;

    // Unit search by identification register 0x100: units 0 to 15, -1 when none answers id or a
    // read fails.
    int32_t FindUnitById(CModule* module, uint32_t id) const;

    // Channel count of the shared block; 0 without the block, so that every channel is out of
    // range then.
    uint32_t ChannelCount() const;

    int32_t mainUnit_ = -1;
    int32_t dacUnit_ = -1;
};

// Handler of DAC_CMD_PROP_DIALOG: loads the dialog library and runs its entry.
StatusWord HandlePropDialog(CService& service, CModule* module, uint32_t* reply, uint32_t code,
                            void* param);

} // namespace mdac
