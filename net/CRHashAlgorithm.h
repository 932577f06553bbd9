#pragma once

// The abstract hash: digest bookkeeping and the Transform/Compute entry points; the family in
// CRHash supplies the algorithms.

#include <memory>

#include "net/CRCryptoTransformIntf.h"

namespace dal {

class THashAlgorithm : public IHashTransform {
public:
    virtual ~THashAlgorithm() = default;

    // Forgets everything hashed so far.
    virtual void Initialize() = 0;
    virtual int GetHashSize() const override { return 0; }
    int HashSize() const { return GetHashSize(); }
    // The digest of the last finished hash.
    const TBytes& Hash() const { return FHashBlock; }

    void TransformBlock(const TBytes& data, int offset, int count);
    int TransformBlock(const TBytes& inputBuffer, int inputOffset, int inputCount,
                       TBytes& outputBuffer, int outputOffset);
    // Finishes the open hash; the object is not reset (Initialize before reuse).
    void TransformFinalBlock(const TBytes& inputBuffer, int inputOffset, int inputCount);

    TBytes ComputeHash(const TBytes& buffer) override;
    TBytes ComputeHash(const TBytes& buffer, int offset, int count) override;
    // Raw-pointer form for callers that hash without copying into a TBytes.
    TBytes ComputeHash(const uint8_t* buffer, size_t count);

    // Adds bytes to the open hash; nothing for a null buffer or no bytes.
    virtual void HashData(const uint8_t* buffer, size_t count) = 0;
    virtual TBytes GetDigest() = 0;

protected:
    TBytes FHashBlock;
    int FState = 0;

private:
    static void CheckRange(const TBytes& buffer, int offset, int count);
};

// The virtual constructor: a class of the family as a value.
using THashAlgorithmClass = std::unique_ptr<THashAlgorithm> (*)();

}  // namespace dal
