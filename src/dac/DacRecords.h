// Access to the caller's parameter records. A host may hand over records at any address, so
// fields are copied in and out byte-wise instead of being read through typed pointers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace mdac::rec {

template <typename T>
T Load(const void* record, size_t offset = 0) {
    T value;
    std::memcpy(&value, static_cast<const uint8_t*>(record) + offset, sizeof value);
    return value;
}

template <typename T>
void Store(void* record, size_t offset, T value) {
    std::memcpy(static_cast<uint8_t*>(record) + offset, &value, sizeof value);
}

inline uint32_t Word(const void* record, size_t index = 0) {
    return Load<uint32_t>(record, index * 4);
}
inline void SetWord(void* record, size_t index, uint32_t value) {
    Store<uint32_t>(record, index * 4, value);
}

} // namespace mdac::rec
