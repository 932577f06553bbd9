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

    uint32_t fRegister = 0;
    std::unique_ptr<TSymmetricAlgorithm> fProtection;
    int64_t fCount = 0;
    int fSize = 32;
    uint32_t fBasicSeed;
    std::recursive_mutex fLock;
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

    int fPtr = 0;
    int fLast = 15;
    uint16_t fTable[256] = {};
    uint8_t fLfsrRegister[256] = {};
};

}  // namespace dal
