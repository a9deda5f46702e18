// Storage of the virtual board's registers: process memory, or a table in a shared mapping.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace mdac::testbed {

enum class RegKind : uint32_t { Indirect = 0, Direct = 1 };

struct PlayState;

class RegisterFile {
public:
    virtual ~RegisterFile() = default;
    // Unset registers read 0. Each call is atomic on its own; nothing spans two calls.
    virtual uint32_t Load(uint32_t unit, RegKind kind, uint32_t reg) const = 0;
    // False when the value could not be stored (shared table full).
    virtual bool Store(uint32_t unit, RegKind kind, uint32_t reg, uint32_t value) = 0;
    virtual bool Shared() const = 0;
    // The block of the board's timed output when it lives with the registers (a shared
    // mapping); null when the board keeps its own.
    virtual PlayState* PlayArea() { return nullptr; }
};

std::unique_ptr<RegisterFile> MakePrivateRegisterFile();
// Opens or creates the shared table of the given name. The first opener runs init on the new
// table before any other process can use it. Null when the mapping cannot be had.
std::unique_ptr<RegisterFile>
OpenSharedRegisterFile(const std::string& name, const std::function<void(RegisterFile&)>& init);

} // namespace mdac::testbed
