// The list of services a module offers: the module's ServiceRouter, in creation order. The
// list refers to its services and does not own them.
#pragma once

#include <cstddef>
#include <vector>

#include "module/ServiceRouter.h"
#include "service/Service.h"

namespace mdac {

class CServiceList final : public ServiceRouter {
public:
    CServiceList() = default;
    ~CServiceList() = default;
    CServiceList(const CServiceList&) = delete;
    CServiceList& operator=(const CServiceList&) = delete;

    // Room for n services, so that adding them cannot fail half-way.
    void Reserve(size_t n) { services_.reserve(n); }
    void Add(CService* service) { services_.push_back(service); }
    const std::vector<CService*>& Services() const { return services_; }

    uint32_t Count() const override { return static_cast<uint32_t>(services_.size()); }
    void List(SrvListEntry* entries) const override;
    StatusWord Route(ModuleLink* module, uint32_t slot, uint32_t mode, uint32_t code, void* params,
                     uint32_t* reply) override;
    StatusWord IsCmdSupported(uint32_t slotNumber, uint32_t code) override;

private:
    // The first service whose slot number equals slotNumber, or null.
    CService* Find(uint32_t slotNumber) const;

    std::vector<CService*> services_;
};

} // namespace mdac
