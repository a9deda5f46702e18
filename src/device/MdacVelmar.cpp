/*
 * Builds the module in two steps: a constructor stores the init keys, if there are some, then
 * Initialise, run once per object, merges them with the identification data and creates the DAC
 * service when channels are configured. A failed Initialise leaves the object for its caller to
 * destroy.
 */
#include "device/MdacVelmar.h"

#include <cstdio>

#include "device/DacVelmarSrv.h"
#include "host/Host.h"
#include "module/IdStream.h"

namespace mdac {

CmdacVelmar::CmdacVelmar() {
    OfferServices(&services_);
}

CmdacVelmar::CmdacVelmar(const InitDataEntry* keyList, int32_t keyCount) {
    OfferServices(&services_);
    AdoptIdentity(host::New<IdentityRecord>(ReadIdentityKeys(keyList, keyCount)));
    dacInit_ = host::New<DacModuleConfig>(ReadDacKeys(keyList, keyCount));
}

CmdacVelmar::~CmdacVelmar() {
    // The service goes first: it still refers to this object until it has closed its shared
    // area and mutex.
    delete service_;
    service_ = nullptr;
    delete dacInit_;
    dacInit_ = nullptr;
    // services_ is destroyed before the base class, so the base must not keep its address.
    OfferServices(nullptr);
}

void CmdacVelmar::Destroy() {
    delete this;
}

StatusWord CmdacVelmar::Initialise(const void* idData, char* report) {
    // Identification.
    const IdentificationEntries id = ScanIdentification(idData);
    const uint32_t typeCode = id.identity.U16(11);
    const uint32_t version = id.identity.U8(13);
    const uint32_t pid = id.identity.U32(7);
    SetIdentity(typeCode, version, pid);
    // Without a key identity, or with a pid of all ones, there is nothing to compare and the check
    // is skipped.
    if (Identity() && pid != 0xFFFFFFFFu && !IdentityMatches(*Identity(), pid, typeCode, version))
        return ERR_FAILED;
    char name[kModuleNameRoom];
    std::snprintf(name, sizeof name, "CEKO_%X", static_cast<unsigned>(pid));
    SetObjectName(name, sizeof name);
    if (report)
        FormatIdentityReport(report, typeCode, version, pid);
    SetClocks(MergeClocks(id, Identity()));

    // DAC configuration.
    const DacEntries dacEntries = ScanDac(idData);
    SetAuxCount(0);
    dac_ = MergeDacConfig(dacEntries, dacInit_);

    if (dac_.chanCnt != 0) {
        services_.Reserve(1);
        service_ = host::New<CDacVelmarSrv>(this);
        // service_ already holds the pointer here, so the destructor frees the service even if Add
        // throws.
        services_.Add(service_);
    }
    return SIDE_OK;
}

} // namespace mdac
