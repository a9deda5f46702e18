/*
 * Keeps register values in a map private to this object, where a register never stored reads as 0.
 * The mutex covers one load or one store, so a read followed by a write can be interrupted by
 * another thread.
 */
#include "hostkit/RegisterFile.h"

#include <mutex>
#include <unordered_map>

namespace mdac::testbed {

namespace {

class PrivateRegisterFile final : public RegisterFile {
public:
    uint32_t Load(uint32_t unit, RegKind kind, uint32_t reg) const override {
        std::lock_guard<std::mutex> g(lock_);
        auto it = regs_.find(Key(unit, kind, reg));
        return it == regs_.end() ? 0 : it->second;
    }
    bool Store(uint32_t unit, RegKind kind, uint32_t reg, uint32_t value) override {
        std::lock_guard<std::mutex> g(lock_);
        regs_[Key(unit, kind, reg)] = value;
        return true;
    }
    bool Shared() const override { return false; }

private:
    static uint64_t Key(uint32_t unit, RegKind kind, uint32_t reg) {
        // reg fills the upper half and kind starts at bit 8, so keys stay distinct only for units
        // below 256. Unit 2, a kind of value 1 and reg 0x10 give 0x1000000102.
        return (static_cast<uint64_t>(reg) << 32) | (static_cast<uint64_t>(kind) << 8) | unit;
    }
    mutable std::mutex lock_;
    std::unordered_map<uint64_t, uint32_t> regs_;
};

} // namespace

std::unique_ptr<RegisterFile> MakePrivateRegisterFile() {
    return std::make_unique<PrivateRegisterFile>();
}

} // namespace mdac::testbed
