#pragma once

// Random generators: a register stepped by a simple base generator (TScRandom) or a linear
// feedback shift register (TScRandomLFSR), every output whitened with a private Blowfish
// cipher whose key and IV come from the system's cryptographic generator.

#include <cstdint>
#include <memory>
#include <mutex>

#include "net/CRCipher.h"
#include "platform/Streams.h"

namespace dal {

class TScRandom {
public:
    TScRandom();
    virtual ~TScRandom();
    TScRandom(const TScRandom&) = delete;
    TScRandom& operator=(const TScRandom&) = delete;

    // Count > 0: seed from the bytes (repeatable for this generator); Count < 0: fresh
    // entropy from the system mixed with the clock; Count 0: back to the basic seed.
    virtual void Randomize(const uint8_t* seed, int offset, int count);
    void Randomize(const TBytes& seed) { Randomize(seed.data(), 0, int(seed.size())); }
    // The whole stream from position 0.
    void Randomize(platform::TStream* stream);

    // Fills count bytes; nothing for count <= 0.
    virtual void Random(uint8_t* buffer, int count);
    void Random(TBytes& buffer, int offset, int count);

protected:
    struct TDeferSetup {};
    explicit TScRandom(TDeferSetup);
    virtual void SetRegisterSize(int size);
    void CreateProtection();

    uint32_t FRegister = 0;
    std::unique_ptr<TSymmetricAlgorithm> FProtection;
    int64_t FCount = 0;
    int FSize = 32;
    uint32_t FBasicSeed;
    std::recursive_mutex FLock;
};

class TScRandomLFSR : public TScRandom {
public:
    TScRandomLFSR();
    ~TScRandomLFSR() override;

    void Randomize(const uint8_t* seed, int offset, int count) override;
    void Random(uint8_t* buffer, int count) override;
    using TScRandom::Random;
    using TScRandom::Randomize;

protected:
    void SetRegisterSize(int size) override;

private:
    void BuildTable(uint8_t polynomial);

    int FPtr = 0;
    int FLast = 15;
    uint16_t FTable[256] = {};
    uint8_t fLfsrRegister[256] = {};
};

}  // namespace dal
