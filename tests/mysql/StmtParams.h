#pragma once

// Prepared-statement parameters as the driver describes them, for the statement tests with and
// without a server.

#include <memory>
#include <vector>

#include "driver/CRAccessParams.h"
#include "foundation/MemDataBlob.h"
#include "platform/Variants.h"

namespace mysql_test {

using platform::Variant;

// One parameter as the driver describes it.
struct Param {
    uint16_t type;
    Variant value = Variant();
    bool isNull = false;
    dal::TParamDirection direction = dal::pdInput;
    int32_t size = 0;
    dal::TBlob* blob = nullptr;  // not owned
};

inline std::unique_ptr<dal::TParamDescs> Params(const std::vector<Param>& list) {
    auto params = std::make_unique<dal::TParamDescs>();
    for (const Param& p : list) {
        auto* desc = new dal::TParamDesc();
        desc->SetDataType(p.type);
        desc->SetParamType(p.direction);
        if (p.size) desc->SetSize(p.size);
        if (p.blob) {
            desc->SetObject(p.blob);
            desc->SetNull(p.isNull);
        } else if (p.isNull) {
            desc->SetNull(true);
        } else {
            desc->SetValue(p.value);
        }
        params->Add(desc);
    }
    return params;
}

// Holds one reference to a shared object for the length of a test.
template <class T>
struct Held {
    explicit Held(T* object) : ptr(object) {}
    ~Held() { dal::TSharedObject::Release(ptr); }
    T* operator->() const { return ptr; }
    T* get() const { return ptr; }
    T* ptr;
};

}  // namespace mysql_test
