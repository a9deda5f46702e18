// Placeholder until the generic DAC service lands: enough for the library to link.
#include "dac/DacSrv.h"

namespace mdac {

CDacSrv::CDacSrv(CModule* module) : CService(module) { attributes_ = DAC_SRV_ATTRIBUTES; }
StatusWord CDacSrv::QueryAvailable(CModule*, uint32_t*, uint32_t, void*) { return ERR_NOT_SUPPORTED; }
StatusWord CDacSrv::Relinquish(CModule*, uint32_t*, uint32_t, void*) { return ERR_NOT_SUPPORTED; }
StatusWord CDacSrv::QueryUnit(CModule*, uint32_t*, uint32_t, void*) { return ERR_NOT_SUPPORTED; }
uint32_t CDacSrv::GetUnitInfo(CModule*) { return 0; }
void CDacSrv::FindDacUnit(CModule*) {}
StatusWord CDacSrv::GetDacConfig(DacConfig*) { return ERR_NOT_SUPPORTED; }
StatusWord CDacSrv::SetChanMask(CModule*, uint32_t) { return ERR_NOT_SUPPORTED; }
StatusWord CDacSrv::GetChanMask(CModule*, uint32_t*) { return ERR_NOT_SUPPORTED; }
StatusWord CDacSrv::SetCodeType(CModule*, uint32_t) { return ERR_NOT_SUPPORTED; }
StatusWord CDacSrv::GetCodeType(CModule*, uint32_t*) { return ERR_NOT_SUPPORTED; }
StatusWord CDacSrv::SetClkSource(CModule*, uint32_t) { return ERR_NOT_SUPPORTED; }
StatusWord CDacSrv::GetClkSource(CModule*, uint32_t*) { return ERR_NOT_SUPPORTED; }
StatusWord CDacSrv::SetClkValue(CModule*, uint32_t, double*) { return ERR_NOT_SUPPORTED; }
StatusWord CDacSrv::GetClkValue(CModule*, uint32_t, double*) { return ERR_NOT_SUPPORTED; }
StatusWord CDacSrv::SetAuxParams(CModule*, uint32_t, uint32_t) { return ERR_NOT_SUPPORTED; }
StatusWord CDacSrv::GetAuxParams(CModule*, uint32_t*, uint32_t*) { return ERR_NOT_SUPPORTED; }
StatusWord CDacSrv::SetAuxValues(CModule*, uint32_t, uint32_t, void*, void*) { return ERR_NOT_SUPPORTED; }
StatusWord CDacSrv::GetAuxValues(CModule*, uint32_t, uint32_t, void*, void*) { return ERR_NOT_SUPPORTED; }
StatusWord CDacSrv::SetAuxBlock(CModule*, uint32_t*, void*) { return ERR_NOT_SUPPORTED; }
StatusWord CDacSrv::GetAuxBlock(CModule*, uint32_t*, void*) { return ERR_NOT_SUPPORTED; }
StatusWord CDacSrv::SetRate(CModule*, double*, uint32_t, double) { return ERR_NOT_SUPPORTED; }
StatusWord CDacSrv::GetRate(CModule*, double*, double) { return ERR_NOT_SUPPORTED; }
StatusWord CDacSrv::SetBias(CModule*, DacChanParam*, uint32_t) { return ERR_NOT_SUPPORTED; }
StatusWord CDacSrv::GetBias(CModule*, DacChanParam*, uint32_t) { return ERR_NOT_SUPPORTED; }
StatusWord CDacSrv::SetStartMode(CModule*, const DacStartMode*) { return ERR_NOT_SUPPORTED; }
StatusWord CDacSrv::GetStartMode(CModule*, DacStartMode*) { return ERR_NOT_SUPPORTED; }
StatusWord CDacSrv::SetGain(CModule*, DacChanParam*, uint32_t) { return ERR_NOT_SUPPORTED; }
StatusWord CDacSrv::GetGain(CModule*, DacChanParam*, uint32_t) { return ERR_NOT_SUPPORTED; }
StatusWord CDacSrv::SetOutRange(CModule*, DacChanParam*, uint32_t) { return ERR_NOT_SUPPORTED; }
StatusWord CDacSrv::GetOutRange(CModule*, DacChanParam*, uint32_t) { return ERR_NOT_SUPPORTED; }
StatusWord CDacSrv::SetReg9Bit7(CModule*, uint32_t) { return ERR_NOT_SUPPORTED; }
StatusWord CDacSrv::GetReg9Bit7(CModule*, uint32_t*) { return ERR_NOT_SUPPORTED; }
StatusWord CDacSrv::SetSpecific(CModule*, void*) { return ERR_NOT_SUPPORTED; }
StatusWord CDacSrv::GetSpecific(CModule*, void*) { return ERR_NOT_SUPPORTED; }
StatusWord CDacSrv::SetReg9Low(CModule*, uint32_t) { return ERR_NOT_SUPPORTED; }
StatusWord CDacSrv::GetReg9Low(CModule*, uint32_t*) { return ERR_NOT_SUPPORTED; }
StatusWord CDacSrv::AuxAction(CModule*) { return ERR_NOT_SUPPORTED; }
StatusWord CDacSrv::InitDevice(CModule*) { return ERR_NOT_SUPPORTED; }
RegIo CDacSrv::Dac(CModule* m) const { return RegIo(m, static_cast<uint32_t>(slot_), static_cast<uint32_t>(dacUnit_)); }
RegIo CDacSrv::Main(CModule* m) const { return RegIo(m, static_cast<uint32_t>(slot_), static_cast<uint32_t>(mainUnit_)); }
CDacSrv::Master CDacSrv::FindMaster(CModule*, StatusWord*) const { return Master::None; }
RegIo CDacSrv::MasterIo(CModule* m, Master master) const { return master == Master::Dac ? Dac(m) : Main(m); }
uint32_t CDacSrv::GetMasterBits(CModule*) const { return 0; }
void CDacSrv::SetMasterBits(CModule*, uint32_t) const {}
void CDacSrv::SetCounter(CModule*, uint32_t, uint32_t, uint32_t, uint32_t) const {}
int32_t CDacSrv::FindUnitById(CModule*, uint32_t) const { return -1; }

} // namespace mdac
