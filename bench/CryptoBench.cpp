// Our hashes, AES and RSA against OpenSSL's EVP in the same run, so the ratios hold on a
// noisy machine.

#include <benchmark/benchmark.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <memory>
#include <random>

#include "net/CRCipher.h"
#include "net/CRHash.h"
#include "net/MyRSAKey.h"

using namespace dal;

namespace {

// Pairs of cases run our implementation and OpenSSL's on the same input: one pseudo-random block
// for the hashes and AES, one generated key and a fixed 32-byte message for RSA. Keys, contexts
// and buffers are set up ahead of each timed loop, so setup stays out of the figures. The size is
// 4096 whole AES blocks, which the unpadded CBC case relies on.
constexpr size_t kBufferSize = 64 * 1024;

// Filled once on first use; the fixed seed gives the same bytes in every run.
const TBytes& Data() {
    static const TBytes data = [] {
        TBytes bytes(kBufferSize);
        std::mt19937 rng(1);
        for (auto& b : bytes) b = uint8_t(rng());
        return bytes;
    }();
    return data;
}

template <class THash>
void BM_OurHash(benchmark::State& state) {
    THash hash;
    const TBytes& data = Data();
    for (auto _ : state) benchmark::DoNotOptimize(hash.ComputeHash(data.data(), data.size()));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}

void BM_EvpHash(benchmark::State& state, const EVP_MD* md) {
    const TBytes& data = Data();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    for (auto _ : state) {
        EVP_Digest(data.data(), data.size(), digest, &length, md, nullptr);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}

void BM_OurAesCbc(benchmark::State& state) {
    TCipher_Rijndael aes;
    aes.SetKey(TBytes(32, 7));
    aes.SetIV(TBytes(16, 9));
    // A copy, because encoding in place would overwrite the shared block that other cases read.
    // From the second pass on, the input is the previous pass's output.
    TBytes buffer = Data();
    for (auto _ : state) {
        aes.EncodeBuffer(buffer.data(), buffer.data(), buffer.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(buffer.size()));
}

void BM_EvpAesCbc(benchmark::State& state) {
    TBytes key(32, 7), iv(16, 9), buffer = Data(), out(kBufferSize + 16);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key.data(), iv.data());
    // With padding off and whole blocks as input, each update writes 65536 bytes and holds nothing
    // back, so the loop needs no final call. The chaining value carries over into the next pass.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    for (auto _ : state) {
        int length = 0;
        EVP_EncryptUpdate(ctx, out.data(), &length, buffer.data(), int(buffer.size()));
        benchmark::ClobberMemory();
    }
    EVP_CIPHER_CTX_free(ctx);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(buffer.size()));
}

// Generated on first use, which both RSA cases reach before their timed loops, then kept for the
// life of the process.
EVP_PKEY* RsaKey() {
    static EVP_PKEY* key = EVP_RSA_gen(2048);
    return key;
}

void BM_OurRsaEncrypt(benchmark::State& state) {
    // The null pointer makes i2d_PUBKEY allocate the buffer, hence OPENSSL_free once the import is
    // done.
    unsigned char* der = nullptr;
    int length = i2d_PUBKEY(RsaKey(), &der);
    TRSAKey rsa;
    rsa.ImportFromDER(TBytes(der, der + length));
    OPENSSL_free(der);
    TBytes message(32, 0x5A);
    for (auto _ : state) benchmark::DoNotOptimize(rsa.Encrypt(message, MyRSAKey::pmPKCS2));
}

void BM_EvpRsaEncrypt(benchmark::State& state) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(RsaKey(), nullptr);
    EVP_PKEY_encrypt_init(ctx);
    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
    TBytes message(32, 0x5A), out(256);
    for (auto _ : state) {
        // In and out: the call reads it as the capacity and overwrites it with the length written,
        // so it is set again each pass. A 2048-bit key gives 256 bytes.
        size_t length = out.size();
        EVP_PKEY_encrypt(ctx, out.data(), &length, message.data(), message.size());
        benchmark::DoNotOptimize(out.data());
    }
    EVP_PKEY_CTX_free(ctx);
}

}  // namespace

BENCHMARK(BM_OurHash<THash_SHA1>)->Name("SHA1/ours");
BENCHMARK_CAPTURE(BM_EvpHash, evp, EVP_sha1())->Name("SHA1/evp");
BENCHMARK(BM_OurHash<THash_SHA2_256>)->Name("SHA256/ours");
BENCHMARK_CAPTURE(BM_EvpHash, evp, EVP_sha256())->Name("SHA256/evp");
BENCHMARK(BM_OurAesCbc)->Name("AES256CBC/ours");
BENCHMARK(BM_EvpAesCbc)->Name("AES256CBC/evp");
BENCHMARK(BM_OurRsaEncrypt)->Name("RSA2048Encrypt/ours");
BENCHMARK(BM_EvpRsaEncrypt)->Name("RSA2048Encrypt/evp");

BENCHMARK_MAIN();
