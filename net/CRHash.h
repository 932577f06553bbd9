#pragma once

// MD4, MD5, SHA-1 and SHA-256. THash_MD4 owns the block buffer, the byte counter and the
// state; the others override the compression, the initial state, the size and the padding.

#include <cstdint>
#include <memory>

#include "net/CRHashAlgorithm.h"

namespace dal {

class THash_MD4 : public THashAlgorithm {
public:
    THash_MD4() { THash_MD4::Initialize(); }
    static std::unique_ptr<THashAlgorithm> Create() { return std::make_unique<THash_MD4>(); }

    void Initialize() override;
    int GetHashSize() const override { return 16; }
    void HashData(const uint8_t* buffer, size_t count) override;
    TBytes GetDigest() override;

protected:
    virtual void CompressBlock(const uint8_t* block);
    virtual void PadFinal();
    void PadWithLength(bool bigEndianLength);

    // 64 bits wide, so inputs beyond 4 GiB still get the right length in the padding.
    uint64_t FCount = 0;
    uint8_t FBuffer[64] = {};
    uint32_t FDigest[8] = {};
};

class THash_MD5 : public THash_MD4 {
public:
    static std::unique_ptr<THashAlgorithm> Create() { return std::make_unique<THash_MD5>(); }

protected:
    void CompressBlock(const uint8_t* block) override;
};

class THash_SHA : public THash_MD4 {
protected:
    void PadFinal() override;
};

class THash_SHA1 : public THash_SHA {
public:
    THash_SHA1() { THash_SHA1::Initialize(); }
    static std::unique_ptr<THashAlgorithm> Create() { return std::make_unique<THash_SHA1>(); }

    void Initialize() override;
    int GetHashSize() const override { return 20; }

protected:
    void CompressBlock(const uint8_t* block) override;
    bool FRotate = true;
};

class THash_SHA2_256 : public THash_SHA {
public:
    THash_SHA2_256() { THash_SHA2_256::Initialize(); }
    static std::unique_ptr<THashAlgorithm> Create() { return std::make_unique<THash_SHA2_256>(); }

    void Initialize() override;
    int GetHashSize() const override { return 32; }

protected:
    void CompressBlock(const uint8_t* block) override;
};

}  // namespace dal
