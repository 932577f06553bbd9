#pragma once

// The interfaces through which hash and cipher objects are used.

#include <cstdint>

#include "net/CRDECUtil.h"

namespace dal {

class IHashTransform {
public:
    virtual ~IHashTransform() = default;
    virtual TBytes ComputeHash(const TBytes& buffer) = 0;
    virtual TBytes ComputeHash(const TBytes& buffer, int offset, int count) = 0;
    virtual int GetHashSize() const = 0;
};

class ICryptoTransform {
public:
    virtual ~ICryptoTransform() = default;
    // Transforms count bytes of data in place from offset.
    virtual void TransformBlock(TBytes& data, int offset, int count) = 0;
    virtual int TransformBlock(const TBytes& inputBuffer, int inputOffset, int inputCount,
                               TBytes& outputBuffer, int outputOffset) = 0;
    virtual TBytes TransformFinalBlock(const TBytes& inputBuffer, int inputOffset,
                                       int inputCount) = 0;
    virtual void SetIV(const TBytes& value, int offset, int count) = 0;
    virtual int GetIVSize() const = 0;
};

}  // namespace dal
