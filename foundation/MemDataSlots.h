#pragma once

// Loads and stores of values in record slots. Slots follow one another without alignment,
// so every access goes through memcpy (the compiler turns it into a plain move).

#include <cstdint>
#include <cstring>
#include <type_traits>

namespace dal::slots {

template <class T>
inline T Load(const void* p) {
    static_assert(std::is_trivially_copyable_v<T>);
    T value;
    std::memcpy(&value, p, sizeof(T));
    return value;
}

template <class T>
inline void Store(void* p, T value) {
    static_assert(std::is_trivially_copyable_v<T>);
    std::memcpy(p, &value, sizeof(T));
}

// The address or handle held by a complex field's slot.
inline void* LoadPtr(const void* slot) {
    return Load<void*>(slot);
}
inline void StorePtr(void* slot, const void* value) {
    Store<const void*>(slot, value);
}

inline void* At(void* base, intptr_t offset) {
    return static_cast<char*>(base) + offset;
}
inline const void* At(const void* base, intptr_t offset) {
    return static_cast<const char*>(base) + offset;
}

}  // namespace dal::slots
