/*
 * Runs a block cipher over whole buffers in a chosen chaining mode, with the subclass supplying
 * the key schedule and the single-block transform. SetKey comes first, because it clears the
 * vector and tag state; SetIV then fills FVector and copies it to FFeedback. The encode and decode
 * calls copy the input to its destination and work there in place, dispatching on FMode. CBC and
 * CTR advance FFeedback from call to call until RestartChain reloads it from FVector, while GCM
 * starts from FVector on every call and leaves its result in FTag. FBuffer is scratch space for
 * one block.
 */
#include "net/CRSymmetricAlgorithm.h"

#include <algorithm>
#include <cstring>

#include "platform/Exceptions.h"

namespace dal {

using platform::Exception;

// FKeySize is counted in bytes while the legal sizes are in bits: a maximum of 256 gives a default
// key of 32 bytes. GenerateKey uses this value until SetKey replaces it.
TSymmetricAlgorithm::TSymmetricAlgorithm(size_t blockSize, TKeySizes legalKeySizes)
    : FLegalKeySizes(legalKeySizes),
      FBlockSize(blockSize),
      FKeySize(legalKeySizes.MaxSize / 8),
      FBuffer(blockSize),
      FFeedback(blockSize),
      FVector(blockSize),
      FTag(blockSize),
      FGHASH(blockSize) {}

// The derived part is already destroyed here, so ClearState cannot be used: it ends in the pure
// virtual ClearKeySchedule. Only the state held by this class is wiped.
TSymmetricAlgorithm::~TSymmetricAlgorithm() {
    SecureZero(FBuffer.data(), FBuffer.size());
    SecureZero(FFeedback.data(), FFeedback.size());
    SecureZero(FVector.data(), FVector.size());
    SecureZero(fGcmHigh, sizeof fGcmHigh);
    SecureZero(fGcmLow, sizeof fGcmLow);
}

void TSymmetricAlgorithm::ClearState() {
    std::fill(FVector.begin(), FVector.end(), 0);
    std::fill(FFeedback.begin(), FFeedback.end(), 0);
    std::fill(FBuffer.begin(), FBuffer.end(), 0);
    std::fill(FTag.begin(), FTag.end(), 0);
    std::fill(FGHASH.begin(), FGHASH.end(), 0);
    SecureZero(fGcmHigh, sizeof fGcmHigh);
    SecureZero(fGcmLow, sizeof fGcmLow);
    ClearKeySchedule();
}

void TSymmetricAlgorithm::SetMode(TCipherMode value) {
    if (value == cmGCM) {
        // The GCM code handles fixed 16-byte blocks in FVector, FTag and FGHASH, which are only
        // FBlockSize bytes long. The test comes before any change, so a refused mode leaves the
        // old one in force.
        if (FBlockSize != 16)
            throw Exception(
                u"GCM supports only symmetric block ciphers whose block size is 128 bits");
        // The table is derived from the key, so it can be built here only if a key is already
        // scheduled. Otherwise SetupKey builds it once the key arrives.
        if (FInitialized && FMode != cmGCM) {
            FMode = value;
            BuildGcmTable();
        }
    }
    FMode = value;
}

// With a minimum of 128, a maximum of 256 and a step of 64, 192 passes (64 % 64 = 0) and 160 fails
// (32 % 64 = 32). A step of 0 accepts the minimum alone and also avoids a division by zero.
bool TSymmetricAlgorithm::ValidKeySize(int bits) const {
    if (bits < FLegalKeySizes.MinSize || bits > FLegalKeySizes.MaxSize) return false;
    if (FLegalKeySizes.SkipSize == 0) return bits == FLegalKeySizes.MinSize;
    return (bits - FLegalKeySizes.MinSize) % FLegalKeySizes.SkipSize == 0;
}

// A non-null iv must point to at least FBlockSize bytes. With null, the vector becomes the
// encryption of an all-zero block, which relies on ClearState having zeroed it and on the key
// being scheduled first.
void TSymmetricAlgorithm::SetupKey(const uint8_t* key, size_t length, const uint8_t* iv) {
    // BeginInit
    FInitialized = false;
    // The old key is gone before the new length is checked, so after a rejected key the object
    // stays uninitialized and CheckInitialized raises until a valid one is set.
    ClearState();
    // The comparison in size_t comes first so that a huge length cannot be cut down to a
    // legal-looking int by the cast.
    if (length * 8 > size_t(FLegalKeySizes.MaxSize) || !ValidKeySize(int(length * 8)))
        throw Exception(AsciiToString(std::string("Length from Encryption key is invalid.\r\n") +
                                      "Keysize for " + ClassName() + " must be " +
                                      std::to_string(FLegalKeySizes.MinSize) + "-" +
                                      std::to_string(FLegalKeySizes.MaxSize) + " bytes"));
    ScheduleKey(key, length);
    // EndInit
    if (iv != nullptr)
        std::memcpy(FVector.data(), iv, FBlockSize);
    else
        EncryptBlock(FVector.data(), FBlockSize);
    FFeedback = FVector;
    FInitialized = true;
    if (FMode == cmGCM) BuildGcmTable();
}

// Any IV set earlier is lost, so SetIV has to follow. The explicit zero vector keeps SetupKey out
// of its null branch, which would encrypt the vector instead.
void TSymmetricAlgorithm::SetKey(const TBytes& key) {
    FKeySize = int(key.size());
    // The vector was just cleared, so it stays zero.
    TBytes zeroVector(FBlockSize);
    SetupKey(key.data(), key.size(), zeroVector.data());
}

void TSymmetricAlgorithm::SetIV(const TBytes& value) {
    SetIV(value, 0, int(value.size()));
}

void TSymmetricAlgorithm::SetIV(const TBytes& value, int offset, int count) {
    // A cipher that reports an IV size of 1 accepts an empty IV as "nothing to set"; for the
    // others a count of 0 is an error.
    if (count == 0 && GetIVSize() == 1) return;
    if (count <= 0 || size_t(count) > FBlockSize || offset < 0 ||
        size_t(offset) + size_t(count) > value.size())
        throw Exception(u"Invalid Initialization Vector");
    // The mode in force at this moment decides how the bytes are turned into a vector, so SetMode
    // belongs before SetIV.
    if (FMode == cmGCM) {
        SetGcmIV(value.data() + offset, size_t(count));
        return;
    }
    std::memcpy(FVector.data(), value.data() + offset, size_t(count));
    FFeedback = FVector;
}

void TSymmetricAlgorithm::ClearIV() {
    std::fill(FVector.begin(), FVector.end(), 0);
    std::fill(FFeedback.begin(), FFeedback.end(), 0);
    std::fill(FTag.begin(), FTag.end(), 0);
    std::fill(FGHASH.begin(), FGHASH.end(), 0);
}

// The IV has the full block length, so in GCM mode it takes the hashing branch of SetGcmIV, not
// the 12-byte one, and a key must already be set.
void TSymmetricAlgorithm::GenerateIV() {
    TBytes iv(FBlockSize);
    FillSecureRandom(iv.data(), iv.size());
    SetIV(iv);
}

void TSymmetricAlgorithm::GenerateKey() {
    TBytes key(static_cast<size_t>(FKeySize));
    FillSecureRandom(key.data(), key.size());
    SetKey(key);
    SecureZero(key.data(), key.size());
}

void TSymmetricAlgorithm::CheckInitialized() const {
    if (!FInitialized)
        throw Exception(
            AsciiToString(std::string(ClassName()) + " is not initialized. Set Key first"));
}

void TSymmetricAlgorithm::CheckBufferRange(const TBytes& buffer, int offset, int count) const {
    // The signs are tested first because a negative int would turn into a huge size_t. Offset
    // equal to the buffer size with a count of 0 is accepted.
    if (offset < 0 || count < 0 || size_t(offset) + size_t(count) > buffer.size())
        throw Exception(u"Invalid input arguments");
}

void TSymmetricAlgorithm::EncodeBuffer(const uint8_t* source, uint8_t* dest, size_t size) {
    CheckInitialized();
    // The two ranges may overlap within one buffer, hence memmove rather than memcpy.
    if (source != dest && size > 0) std::memmove(dest, source, size);
    EncodeInPlace(dest, size);
}

void TSymmetricAlgorithm::EncodeBuffer(const TBytes& source, int srcOffset, int dstOffset,
                                       TBytes& dest, int size) {
    CheckBufferRange(source, srcOffset, size);
    CheckBufferRange(dest, dstOffset, size);
    EncodeBuffer(source.data() + srcOffset, dest.data() + dstOffset, size_t(size));
}

void TSymmetricAlgorithm::DecodeBuffer(const uint8_t* source, uint8_t* dest, size_t size) {
    CheckInitialized();
    if (source != dest && size > 0) std::memmove(dest, source, size);
    DecodeInPlace(dest, size);
}

void TSymmetricAlgorithm::DecodeBuffer(const TBytes& source, int srcOffset, int dstOffset,
                                       TBytes& dest, int size) {
    CheckBufferRange(source, srcOffset, size);
    CheckBufferRange(dest, dstOffset, size);
    DecodeBuffer(source.data() + srcOffset, dest.data() + dstOffset, size_t(size));
}

void TSymmetricAlgorithm::CodeBuffer(uint8_t* buffer, size_t size) {
    EncodeBuffer(buffer, buffer, size);
    RestartChain();
}

void TSymmetricAlgorithm::EncodeInPlace(uint8_t* data, size_t size) {
    switch (FMode) {
        case cmECB:
            EncodeECB(data, size, true);
            break;
        case cmCBC:
            EncodeCBC(data, size, true);
            break;
        case cmCTR:
            EncodeCTR(data, size);
            break;
        case cmGCM:
            EncodeGCM(data, size, true);
            break;
    }
}

void TSymmetricAlgorithm::DecodeInPlace(uint8_t* data, size_t size) {
    switch (FMode) {
        case cmECB:
            EncodeECB(data, size, false);
            break;
        case cmCBC:
            EncodeCBC(data, size, false);
            break;
        case cmCTR:
            EncodeCTR(data, size);
            break;
        case cmGCM:
            EncodeGCM(data, size, false);
            break;
    }
}

void TSymmetricAlgorithm::EncodeECB(uint8_t* data, size_t size, bool encrypt) {
    // A cut-off block could be encrypted but never decrypted again, so it is refused before
    // anything changes.
    if (size % FBlockSize != 0)
        throw Exception(u"Data length must be a multiple of the block size in ECB mode");
    for (size_t i = 0; i < size; i += FBlockSize) {
        if (encrypt)
            EncryptBlock(data + i, FBlockSize);
        else
            DecryptBlock(data + i, FBlockSize);
    }
}

// A call whose size is not a block multiple ends in a key stream tail: 20 bytes with 16-byte
// blocks are one chained block and 4 tail bytes. Both sides must therefore cut the data at the
// same places; 20 + 12 bytes do not give the same result as one call with 32.
void TSymmetricAlgorithm::EncodeCBC(uint8_t* data, size_t size, bool encrypt) {
    uint8_t* feedback = FFeedback.data();
    size_t whole = size - size % FBlockSize;
    for (size_t i = 0; i < whole; i += FBlockSize) {
        uint8_t* block = data + i;
        if (encrypt) {
            for (size_t j = 0; j < FBlockSize; ++j) block[j] ^= feedback[j];
            EncryptBlock(block, FBlockSize);
            std::memcpy(feedback, block, FBlockSize);
        } else {
            // Decryption overwrites the ciphertext in place, yet that ciphertext is the feedback
            // for the next block, so it is saved first.
            std::memcpy(FBuffer.data(), block, FBlockSize);
            DecryptBlock(block, FBlockSize);
            for (size_t j = 0; j < FBlockSize; ++j) block[j] ^= feedback[j];
            std::memcpy(feedback, FBuffer.data(), FBlockSize);
        }
    }
    size_t rest = size - whole;
    if (rest > 0) {
        // The tail: a key stream from the encrypted feedback, the same both ways.
        uint8_t* scratch = FBuffer.data();
        std::memcpy(scratch, feedback, FBlockSize);
        EncryptBlock(scratch, FBlockSize);
        for (size_t j = 0; j < rest; ++j) data[whole + j] ^= scratch[j];
        // The feedback is changed by the key stream and not by the data, so encrypting and
        // decrypting sides hold the same value for the next call.
        for (size_t j = 0; j < FBlockSize; ++j) feedback[j] ^= scratch[j];
    }
}

// Big-endian increment with carry: a counter ending in 01 FF becomes 02 00. The loop stops at the
// first byte that does not wrap to zero.
void TSymmetricAlgorithm::IncrementCounter(uint8_t* counter) const {
    // Byte 0 never changes.
    for (size_t i = FBlockSize - 1; i >= 1; --i)
        if (++counter[i] != 0) break;
}

void TSymmetricAlgorithm::EncodeCTR(uint8_t* data, size_t size) {
    // The running counter lives in the feedback register, so RestartChain starts the key
    // stream again from the IV, as it does for CBC.
    uint8_t* counter = FFeedback.data();
    uint8_t* stream = FBuffer.data();
    // The counter is used before it is incremented, so the first block is masked with the
    // encrypted IV itself. A short last block still uses up a counter value: 20 bytes take two,
    // and the next call starts with the third. Only calls cut at block multiples equal one long
    // call.
    for (size_t i = 0; i < size; i += FBlockSize) {
        std::memcpy(stream, counter, FBlockSize);
        EncryptBlock(stream, FBlockSize);
        size_t n = std::min(FBlockSize, size - i);
        for (size_t j = 0; j < n; ++j) data[i + j] ^= stream[j];
        IncrementCounter(counter);
    }
}

namespace {

// Indexed by the four bits that drop out when the product is shifted right by a nibble;
// GcmMultiply puts the entry into the top 16 bits.
const uint64_t kGcmLast4[16] = {0x0000, 0x1c20, 0x3840, 0x2460, 0x7080, 0x6ca0, 0x48c0, 0x54e0,
                                0xe100, 0xfd20, 0xd940, 0xc560, 0x9180, 0x8da0, 0xa9c0, 0xb5e0};

uint64_t ReadUInt64BE(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
    return v;
}

void WriteUInt64BE(uint8_t* p, uint64_t v) {
    for (int i = 7; i >= 0; --i) {
        p[i] = uint8_t(v);
        v >>= 8;
    }
}

}  // namespace

void TSymmetricAlgorithm::BuildGcmTable() {
    // H times every 4-bit value, for multiplying a nibble at a time.
    uint8_t h[16] = {};
    EncryptBlock(h, 16);
    uint64_t vh = ReadUInt64BE(h), vl = ReadUInt64BE(h + 8);
    SecureZero(h, sizeof h);
    // GCM orders bits in reverse, so the highest bit of a nibble stands for 1 and entry 8 is H
    // itself. Entries 4, 2 and 1 follow by a one-bit right shift each, with the reduction constant
    // folded into the top byte when a 1 bit drops out.
    fGcmHigh[8] = vh;
    fGcmLow[8] = vl;
    fGcmHigh[0] = fGcmLow[0] = 0;
    for (int i = 4; i > 0; i >>= 1) {
        uint64_t t = (vl & 1) * 0xe1000000u;
        vl = (vh << 63) | (vl >> 1);
        vh = (vh >> 1) ^ (t << 32);
        fGcmHigh[i] = vh;
        fGcmLow[i] = vl;
    }
    // Multiplication distributes over XOR, so the other entries are sums of those already known:
    // entry 6 is entry 4 XOR entry 2.
    for (int i = 2; i <= 8; i *= 2) {
        vh = fGcmHigh[i];
        vl = fGcmLow[i];
        for (int j = 1; j < i; ++j) {
            fGcmHigh[i + j] = vh ^ fGcmHigh[j];
            fGcmLow[i + j] = vl ^ fGcmLow[j];
        }
    }
}

// Replaces x by x times H. The nibbles are taken from the end of the block to its start, low
// before high; the first is loaded directly, which is why the low step is skipped at i = 15, and
// the other 31 each shift the product by four bits before adding their table entry.
void TSymmetricAlgorithm::GcmMultiply(uint8_t* x) const {
    uint8_t lo = x[15] & 0xf;
    uint64_t zh = fGcmHigh[lo], zl = fGcmLow[lo];
    for (int i = 15; i >= 0; --i) {
        lo = x[i] & 0xf;
        uint8_t hi = (x[i] >> 4) & 0xf;
        if (i != 15) {
            uint8_t rem = uint8_t(zl & 0xf);
            zl = (zh << 60) | (zl >> 4);
            zh = (zh >> 4) ^ (kGcmLast4[rem] << 48);
            zh ^= fGcmHigh[lo];
            zl ^= fGcmLow[lo];
        }
        uint8_t rem = uint8_t(zl & 0xf);
        zl = (zh << 60) | (zl >> 4);
        zh = (zh >> 4) ^ (kGcmLast4[rem] << 48);
        zh ^= fGcmHigh[hi];
        zl ^= fGcmLow[hi];
    }
    WriteUInt64BE(x, zh);
    WriteUInt64BE(x + 8, zl);
}

// A short last block counts as padded with zeros, since only its n bytes are XORed in before the
// multiplication. Each call thus begins on a block boundary, which keeps AAD, data and lengths
// apart. Size 0 leaves the hash unchanged.
void TSymmetricAlgorithm::GcmFold(uint8_t* hash, const uint8_t* data, size_t size) const {
    for (size_t i = 0; i < size; i += 16) {
        size_t n = std::min<size_t>(16, size - i);
        for (size_t j = 0; j < n; ++j) hash[j] ^= data[i + j];
        GcmMultiply(hash);
    }
}

void TSymmetricAlgorithm::SetGcmIV(const uint8_t* iv, size_t count) {
    CheckInitialized();
    // A 12-byte IV is used as it is, followed by the 32-bit counter value 1. Other lengths are
    // hashed together with their bit length, 64 for 8 bytes, which needs the table and therefore
    // the key.
    if (count == 12) {
        std::memcpy(FVector.data(), iv, 12);
        WriteUInt32BE(FVector.data(), 12, 1);
    } else {
        uint8_t hash[16] = {};
        GcmFold(hash, iv, count);
        uint8_t lengths[16] = {};
        WriteUInt64BE(lengths + 8, uint64_t(count) * 8);
        GcmFold(hash, lengths, 16);
        std::memcpy(FVector.data(), hash, 16);
    }
    FFeedback = FVector;
}

// FVector is not advanced, so each message needs its own SetIV; otherwise the same key stream is
// used again. FAAD stays set between messages until SetAAD replaces it.
void TSymmetricAlgorithm::EncodeGCM(uint8_t* data, size_t size, bool encrypt) {
    uint8_t counter[16];
    std::memcpy(counter, FVector.data(), 16);
    // The encrypted starting counter is kept to mask the final hash. The data loop increments
    // before its first use, so this block never masks data.
    std::memcpy(FTag.data(), counter, 16);
    EncryptBlock(FTag.data(), 16);
    uint8_t* ghash = FGHASH.data();
    std::memset(ghash, 0, 16);
    GcmFold(ghash, FAAD.data(), FAAD.size());
    // The hash covers the ciphertext, so it must be taken before the loop when decrypting and
    // after it when encrypting.
    if (!encrypt) GcmFold(ghash, data, size);
    uint8_t stream[16];
    for (size_t i = 0; i < size; i += 16) {
        IncrementCounter(counter);
        std::memcpy(stream, counter, 16);
        EncryptBlock(stream, 16);
        size_t n = std::min<size_t>(16, size - i);
        for (size_t j = 0; j < n; ++j) data[i + j] ^= stream[j];
    }
    if (encrypt) GcmFold(ghash, data, size);
    uint8_t lengths[16];
    WriteUInt64BE(lengths, uint64_t(FAAD.size()) * 8);
    WriteUInt64BE(lengths + 8, uint64_t(size) * 8);
    GcmFold(ghash, lengths, 16);
    for (size_t j = 0; j < 16; ++j) FTag[j] ^= ghash[j];
    SecureZero(stream, sizeof stream);
    if (!encrypt) {
        // SetReceivedTag has to be called before decoding. A tag of any length but 16 is treated
        // as a mismatch.
        bool good = FReceivedTag.size() == 16 &&
                    EqualBuffersConstantTime(FReceivedTag.data(), FTag.data(), 16);
        if (!good) {
            // Plaintext that failed authentication is not handed out.
            SecureZero(data, size);
            throw Exception(u"Encrypted data is corrupt");
        }
    }
}

// After an encryption this is the tag to send. After a decryption it is the computed tag, not the
// received one.
TBytes TSymmetricAlgorithm::GetTag() const {
    if (FMode != cmGCM) throw Exception(u"GCM mode must be used");
    return FTag;
}

// The length is not judged here; a tag that is not 16 bytes long shows up as corrupt data when
// decoding.
void TSymmetricAlgorithm::SetReceivedTag(const TBytes& value, int offset, int count) {
    CheckBufferRange(value, offset, count);
    FReceivedTag.assign(value.begin() + offset, value.begin() + offset + count);
}

void TSymmetricAlgorithm::RestartChain() {
    if (FFeedback != FVector) {
        FBuffer = FFeedback;
        FFeedback = FVector;
    }
}

// Returns this same object, not a separate transform: encryptor and decryptor share key, chain and
// one direction flag, so the latest Create call decides for both pointers.
ICryptoTransform* TSymmetricAlgorithm::CreateEncryptor() {
    fDecrypting = false;
    return this;
}

ICryptoTransform* TSymmetricAlgorithm::CreateDecryptor() {
    fDecrypting = true;
    return this;
}

void TSymmetricAlgorithm::TransformBlock(TBytes& data, int offset, int count) {
    CheckBufferRange(data, offset, count);
    if (fDecrypting)
        DecodeBuffer(data.data() + offset, data.data() + offset, size_t(count));
    else
        EncodeBuffer(data.data() + offset, data.data() + offset, size_t(count));
}

int TSymmetricAlgorithm::TransformBlock(const TBytes& inputBuffer, int inputOffset, int inputCount,
                                        TBytes& outputBuffer, int outputOffset) {
    if (fDecrypting)
        DecodeBuffer(inputBuffer, inputOffset, outputOffset, outputBuffer, inputCount);
    else
        EncodeBuffer(inputBuffer, inputOffset, outputOffset, outputBuffer, inputCount);
    return inputCount;
}

// The result is exactly as long as the input, with no padding added or removed, and the chain is
// not restarted. The range check comes first because a negative count would become a huge
// allocation size.
TBytes TSymmetricAlgorithm::TransformFinalBlock(const TBytes& inputBuffer, int inputOffset,
                                                int inputCount) {
    CheckBufferRange(inputBuffer, inputOffset, inputCount);
    TBytes result(static_cast<size_t>(inputCount));
    TransformBlock(inputBuffer, inputOffset, inputCount, result, 0);
    return result;
}

}  // namespace dal
