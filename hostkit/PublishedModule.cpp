/*
 * Takes one driver module through creation, connection, server list, bring-up and cleanup by way
 * of the entry points in driver_. Both ways of creating a module drop the one held before and end
 * in Created, which decides what module_ holds; Destroy later hands that pointer to the driver's
 * cleanup command. An object therefore owns at most one module at a time.
 */
#include "hostkit/PublishedModule.h"

#include <cstdio>
#include <cstring>

namespace mdac::testbed {

int32_t PublishedModule::Created(int32_t result, SideModule* made) {
    // A negative result leaves module_ null whatever the driver wrote to made, so a later Destroy
    // sends no cleanup. Zero and positive results count as success.
    module_ = result >= 0 ? made : nullptr;
    return result;
}

int32_t PublishedModule::CreateWithKeys(const std::vector<InitDataEntry>& keys,
                                        const void* idData) {
    // An empty list goes out as a null pointer with count 0, because data() of an empty vector
    // need not be null.
    return CreateWithEntries(keys.empty() ? nullptr : keys.data(),
                             static_cast<int32_t>(keys.size()), idData);
}

int32_t PublishedModule::CreateWithEntries(const InitDataEntry* keys, int32_t count,
                                           const void* idData) {
    Destroy();
    SideModule* made = nullptr;
    const int32_t result = driver_.initData(&made, idData, keys, count);
    return Created(result, made);
}

int32_t PublishedModule::CreateAuto(const void* idData, char* report) {
    Destroy();
    SideModule* made = nullptr;
    const int32_t result = driver_.initAuto(&made, idData, report, nullptr);
    return Created(result, made);
}

StatusWord PublishedModule::Connect(const SideInitParams& init) {
    // The command gets a local copy, so nothing it writes there reaches the caller's init.
    SideInitParams copy = init;
    return Side(SIDECMD_INIT, &copy);
}

StatusWord PublishedModule::Publish(const std::string& name, uint32_t slot) {
    SrvListEntry entry{};
    // A name longer than the field is cut and still ends in a NUL.
    std::snprintf(entry.name, sizeof entry.name, "%s", name.c_str());
    entry.slotNumber = slot;
    slot_ = slot;
    SrvListParams list{1, 0, &entry};
    return Side(SIDECMD_SETSRVLIST, &list);
}

StatusWord PublishedModule::PublishOffered(const std::string& name, uint32_t firstSlot,
                                           uint32_t capacity, const char** failedStep) {
    *failedStep = nullptr;
    std::vector<SrvListEntry> list(capacity);
    SrvListParams lp{capacity, 0, list.data()};
    StatusWord s = Side(SIDECMD_GETSRVLIST, &lp);
    if (MDAC_STATUS_IS_ERROR(s)) {
        *failedStep = "SIDECMD_GETSRVLIST";
        return s;
    }
    // Slots count up from firstSlot: with firstSlot 4, three offered entries get 4, 5 and 6. The
    // second bound keeps the loop inside the vector if count comes back above capacity.
    for (uint32_t i = 0; i < lp.count && i < capacity; ++i) {
        // Clears the whole field, so no tail of a longer offered name stays behind the new one.
        std::memset(list[i].name, 0, sizeof list[i].name);
        std::snprintf(list[i].name, sizeof list[i].name, "%s", name.c_str());
        list[i].slotNumber = firstSlot + i;
    }
    slot_ = firstSlot;
    lp.capacity = capacity;
    s = Side(SIDECMD_SETSRVLIST, &lp);
    if (MDAC_STATUS_IS_ERROR(s))
        *failedStep = "SIDECMD_SETSRVLIST";
    return s;
}

StatusWord PublishedModule::BringUp() {
    uint32_t avail[2] = {0, 0};
    return Ctrl(SRV_CMD_QUERY_AVAILABLE, avail);
}

void PublishedModule::Destroy() {
    if (module_)
        driver_.entry(module_, nullptr, SIDECMD_CLEANUP, nullptr);
    // Makes a repeated call do nothing, so the creators can call Destroy unconditionally.
    module_ = nullptr;
}

} // namespace mdac::testbed
