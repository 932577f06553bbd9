/*
 * Checks byte ranges, feeds them to HashData and keeps the digest in FHashBlock; derived classes
 * do the hashing itself. The Transform calls spread one hash over several blocks and end with
 * TransformFinalBlock, while ComputeHash does it in one go and calls Initialize afterwards. Both
 * add to the same running state, so blocks already fed in also enter the next ComputeHash.
 */
#include "net/CRHashAlgorithm.h"

#include <algorithm>

#include "platform/Exceptions.h"

namespace dal {

void THashAlgorithm::CheckRange(const TBytes& buffer, int offset, int count) {
    // The sign tests come first: a negative int cast to size_t turns huge and could wrap the sum.
    if (offset < 0 || count < 0 || size_t(offset) + size_t(count) > buffer.size())
        throw platform::Exception(u"Invalid input arguments");
}

void THashAlgorithm::TransformBlock(const TBytes& data, int offset, int count) {
    CheckRange(data, offset, count);
    FState = 1;
    HashData(data.data() + offset, size_t(count));
}

int THashAlgorithm::TransformBlock(const TBytes& inputBuffer, int inputOffset, int inputCount,
                                   TBytes& outputBuffer, int outputOffset) {
    CheckRange(inputBuffer, inputOffset, inputCount);
    bool sameSpot = &inputBuffer == &outputBuffer && inputOffset == outputOffset;
    // The same spot has passed the check as input already.
    if (!sameSpot) CheckRange(outputBuffer, outputOffset, inputCount);
    FState = 1;
    HashData(inputBuffer.data() + inputOffset, size_t(inputCount));
    if (!sameSpot && inputCount > 0)
        std::copy_n(inputBuffer.data() + inputOffset, inputCount,
                    outputBuffer.data() + outputOffset);
    return inputCount;
}

void THashAlgorithm::TransformFinalBlock(const TBytes& inputBuffer, int inputOffset,
                                         int inputCount) {
    CheckRange(inputBuffer, inputOffset, inputCount);
    HashData(inputBuffer.data() + inputOffset, size_t(inputCount));
    FHashBlock = GetDigest();
    FState = 0;
}

TBytes THashAlgorithm::ComputeHash(const TBytes& buffer) {
    return ComputeHash(buffer.data(), buffer.size());
}

TBytes THashAlgorithm::ComputeHash(const TBytes& buffer, int offset, int count) {
    CheckRange(buffer, offset, count);
    return ComputeHash(buffer.data() + offset, size_t(count));
}

TBytes THashAlgorithm::ComputeHash(const uint8_t* buffer, size_t count) {
    HashData(buffer, count);
    FHashBlock = GetDigest();
    Initialize();
    return FHashBlock;
}

}  // namespace dal
