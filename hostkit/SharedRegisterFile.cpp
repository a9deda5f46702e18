// Register table in a named shared mapping, so that several processes drive one board.
//
// Fixed-size open-addressing table of (unit, kind, reg) -> value. Entries are never removed,
// so a lookup may stop at the first empty slot. A slot is claimed by one compare-and-swap of
// its state word (empty -> claimed), filled, then published (claimed -> ready); values are
// read and written with single atomic operations. One load or one store is therefore atomic
// across processes, and nothing larger is: a read-modify-write by a client stays exposed to
// other clients, as on the real board.
#include "VirtualBoardPlay.h"
#include "hostkit/RegisterFile.h"
#include "hostkit/VirtualBoard.h"

#include <chrono>
#include <thread>

#include "platform/Platform.h"

namespace mdac::testbed {

namespace {

constexpr uint32_t kMagic = 0x4D445442u; // "MDTB"
constexpr uint32_t kVersion = 2;         // 2: the board's timed output follows the table
constexpr uint32_t kCapacity = 8192;     // power of two
constexpr uint32_t kSlotEmpty = 0, kSlotClaimed = 1, kSlotReady = 2;
constexpr uint32_t kAreaEmpty = 0, kAreaInitialising = 1, kAreaReady = 2;

struct Header {
    uint32_t state; // kArea*
    uint32_t magic;
    uint32_t version;
    uint32_t capacity;
    uint32_t reserved[4];
};

struct Slot {
    uint32_t state; // kSlot*
    uint32_t key;   // unit | kind << 8
    uint32_t reg;
    uint32_t value;
};

// The table, then the block of the board's timed output (zero-filled: instant playback).
constexpr uint32_t kPlayOffset = sizeof(Header) + kCapacity * sizeof(Slot);
constexpr uint32_t kAreaSize = kPlayOffset + sizeof(PlayState);
static_assert(kPlayOffset % 8 == 0, "the output block at an 8-byte boundary");

uint32_t LoadAcquire(const uint32_t* p) {
    return __atomic_load_n(p, __ATOMIC_ACQUIRE);
}
void StoreRelease(uint32_t* p, uint32_t v) {
    __atomic_store_n(p, v, __ATOMIC_RELEASE);
}
bool Claim(uint32_t* p, uint32_t expected, uint32_t desired) {
    return __atomic_compare_exchange_n(p, &expected, desired, false, __ATOMIC_ACQ_REL,
                                       __ATOMIC_ACQUIRE);
}

// Waits while *p holds busy; false when it still does after about two seconds (the writer
// died mid-way: the slot or area is treated as unusable).
bool WaitWhile(const uint32_t* p, uint32_t busy) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (LoadAcquire(p) == busy) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::yield();
    }
    return true;
}

uint32_t Hash(uint32_t key, uint32_t reg) {
    uint32_t h = key * 0x9E3779B1u ^ reg * 0x85EBCA77u;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    return h & (kCapacity - 1);
}

class SharedRegisterFile final : public RegisterFile {
public:
    SharedRegisterFile(plat::Mapping* mapping, void* view)
        : mapping_(mapping), view_(view), header_(static_cast<Header*>(view)),
          slots_(reinterpret_cast<Slot*>(static_cast<char*>(view) + sizeof(Header))) {}
    ~SharedRegisterFile() override {
        plat::MappingUnmapView(mapping_, view_);
        plat::MappingClose(mapping_);
    }

    uint32_t Load(uint32_t unit, RegKind kind, uint32_t reg) const override {
        uint32_t key = Key(unit, kind);
        uint32_t h = Hash(key, reg);
        for (uint32_t i = 0; i < kCapacity; ++i) {
            const Slot& s = slots_[(h + i) & (kCapacity - 1)];
            uint32_t st = LoadAcquire(&s.state);
            if (st == kSlotEmpty)
                return 0;
            if (st == kSlotClaimed && !WaitWhile(&s.state, kSlotClaimed))
                continue;
            if (s.key == key && s.reg == reg)
                return LoadAcquire(&s.value);
        }
        return 0;
    }

    bool Store(uint32_t unit, RegKind kind, uint32_t reg, uint32_t value) override {
        uint32_t key = Key(unit, kind);
        uint32_t h = Hash(key, reg);
        for (uint32_t i = 0; i < kCapacity; ++i) {
            Slot& s = slots_[(h + i) & (kCapacity - 1)];
            for (;;) {
                uint32_t st = LoadAcquire(&s.state);
                if (st == kSlotEmpty) {
                    if (!Claim(&s.state, kSlotEmpty, kSlotClaimed))
                        continue; // someone else claimed it: look again
                    s.key = key;
                    s.reg = reg;
                    StoreRelease(&s.value, value);
                    StoreRelease(&s.state, kSlotReady);
                    return true;
                }
                if (st == kSlotClaimed && !WaitWhile(&s.state, kSlotClaimed))
                    break; // abandoned claim: probe on
                if (s.key == key && s.reg == reg) {
                    StoreRelease(&s.value, value);
                    return true;
                }
                break;
            }
        }
        return false;
    }

    bool Shared() const override { return true; }
    PlayState* PlayArea() override {
        return reinterpret_cast<PlayState*>(static_cast<char*>(view_) + kPlayOffset);
    }

    // Sets the area up (first opener) or waits until the first opener has. False when the
    // area is not one of ours.
    bool Attach(const std::function<void(RegisterFile&)>& init) {
        if (Claim(&header_->state, kAreaEmpty, kAreaInitialising)) {
            header_->magic = kMagic;
            header_->version = kVersion;
            header_->capacity = kCapacity;
            if (init)
                init(*this);
            StoreRelease(&header_->state, kAreaReady);
            return true;
        }
        if (!WaitWhile(&header_->state, kAreaInitialising))
            return false;
        return LoadAcquire(&header_->state) == kAreaReady && header_->magic == kMagic &&
               header_->version == kVersion && header_->capacity == kCapacity;
    }

private:
    static uint32_t Key(uint32_t unit, RegKind kind) {
        return unit | (static_cast<uint32_t>(kind) << 8);
    }
    plat::Mapping* mapping_;
    void* view_;
    Header* header_;
    Slot* slots_;
};

} // namespace

std::unique_ptr<RegisterFile>
OpenSharedRegisterFile(const std::string& name, const std::function<void(RegisterFile&)>& init) {
    std::string object = "mdac_testbed_" + name;
    plat::Mapping* mapping = plat::MappingCreate(object.c_str(), kAreaSize, nullptr);
    if (!mapping)
        return nullptr;
    void* view = plat::MappingMapView(mapping);
    if (!view) {
        plat::MappingClose(mapping);
        return nullptr;
    }
    auto file = std::make_unique<SharedRegisterFile>(mapping, view);
    if (!file->Attach(init))
        return nullptr;
    return file;
}

// Defined here, not beside the rest of the board, so that programs which never share a board
// do not pull in the platform layer's mapping functions.
std::unique_ptr<VirtualBoard> VirtualBoard::OpenShared(const std::string& name) {
    auto file = OpenSharedRegisterFile(name, [](RegisterFile& f) {
        f.Store(kMainUnit, RegKind::Indirect, kIdRegister, kMainUnitId);
        f.Store(kDacUnit, RegKind::Indirect, kIdRegister, kDacUnitId);
    });
    if (!file)
        return nullptr;
    return std::unique_ptr<VirtualBoard>(new VirtualBoard(std::move(file)));
}

} // namespace mdac::testbed
