#pragma once

// Arbitrary-precision signed integers: arithmetic, bit operations, Barrett-reduced modular
// exponentiation (RSA), primality testing and GF(2^m) polynomial arithmetic.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "net/CRDECUtil.h"
#include "platform/Text.h"

namespace dal {

class TScRandom;

using TLongWordArr = std::vector<uint32_t>;
using TIntArr = std::vector<int32_t>;

class TBigInteger {
public:
    TBigInteger() = default;
    explicit TBigInteger(int64_t value);
    // isPositive keeps a negative 64-bit pattern as the large positive number it spells.
    TBigInteger(bool isPositive, int64_t value);
    TBigInteger(const TBigInteger& other);
    TBigInteger(TBigInteger&& other) noexcept;
    TBigInteger& operator=(const TBigInteger& other);
    TBigInteger& operator=(TBigInteger&& other) noexcept;
    // Digits 0-9 and A-Z below radix, an optional leading "-"; trimmed and upper-cased first.
    TBigInteger(const platform::String& text, int radix);
    // Keeps a literal from converting to bool and choosing the 64-bit constructor.
    TBigInteger(const char16_t* text, int radix) : TBigInteger(platform::String(text), radix) {}
    // Unsigned big-endian value of the bytes.
    explicit TBigInteger(const TBytes& bytes);
    TBigInteger(const TBytes& bytes, int count, int offset);
    // Words most significant first, words[0..highIndex].
    TBigInteger(const TLongWordArr& words, int highIndex);
    ~TBigInteger();

    // Arithmetic; every result is a new number.
    TBigInteger Add(const TBigInteger& other) const;
    TBigInteger Add(int64_t value) const { return Add(TBigInteger(value)); }
    TBigInteger Minus(const TBigInteger& other) const;
    TBigInteger Minus(int64_t value) const { return Minus(TBigInteger(value)); }
    TBigInteger Negate() const;
    TBigInteger Abs() const;
    TBigInteger Mul(const TBigInteger& other) const;
    TBigInteger Mul(int64_t value) const { return Mul(TBigInteger(value)); }
    // Quotient truncated toward zero.
    TBigInteger Div(const TBigInteger& divisor) const;
    // Always in 0 .. |modulus| - 1.
    TBigInteger Mod(const TBigInteger& modulus) const;
    // (this * other) mod modulus, reduced by Barrett.
    TBigInteger ModMul(const TBigInteger& other, const TBigInteger& modulus) const;
    TBigInteger ModPow(const TBigInteger& exponent, const TBigInteger& modulus) const;
    TBigInteger ModInverse(const TBigInteger& modulus) const;
    TBigInteger gcd(const TBigInteger& other) const;
    TBigInteger Max(const TBigInteger& other) const { return Greater(other) ? *this : other; }
    TBigInteger Min(const TBigInteger& other) const { return Less(other) ? *this : other; }

    // Bits; the logical operations work on the two's complement form.
    TBigInteger Shl(int count) const;
    TBigInteger Shr(int count) const;
    TBigInteger Shr_1() const { return Shr(1); }
    void SetBit(int index);
    bool GetBit(int index) const;
    TBigInteger Or(const TBigInteger& other) const;
    TBigInteger And(const TBigInteger& other) const;
    TBigInteger Xor(const TBigInteger& other) const;
    void XorSelf(const TBigInteger& other);
    // 0 for zero, else the position of the highest set bit + 1 (of the magnitude).
    int BitCount() const;
    bool IsOdd() const { return !fMag.empty() && (fMag[0] & 1); }
    bool IsNegative() const { return fNegative; }
    bool IsZero() const { return fMag.empty(); }

    int Compare(const TBigInteger& other) const;
    bool Equal(const TBigInteger& other) const { return Compare(other) == 0; }
    bool NotEqual(const TBigInteger& other) const { return Compare(other) != 0; }
    bool Greater(const TBigInteger& other) const { return Compare(other) > 0; }
    bool Less(const TBigInteger& other) const { return Compare(other) < 0; }
    bool GreaterOrEqual(const TBigInteger& other) const { return Compare(other) >= 0; }
    bool LessOrEqual(const TBigInteger& other) const { return Compare(other) <= 0; }

    platform::String ToString() const { return ToString(10); }
    platform::String ToString(int radix) const;
    int32_t IntValue() const;
    int64_t LongValue() const;
    // Minimal big-endian bytes (two's complement for negatives); one 0 byte for zero.
    TBytes GetBytes() const;
    // Big-endian magnitude left-padded with zeros to length.
    TBytes GetBytes(int length) const;
    TBytes GetBytesLE() const;
    TLongWordArr GetData() const;
    void PutBigIntegerLE(const TBytes& bytes);
    TBytes GetBigIntegerLE() const { return GetBytesLE(); }

    // Primes and random numbers.
    static TBigInteger GenRandomBits(int bits, TScRandom* generator);
    bool IsProbablePrime(int confidence) const;
    static TBigInteger GenPseudoPrime(int bits, int confidence, TScRandom* generator);

    // GF(2^m): polynomials over GF(2) as bit strings, reduced by a trinomial or pentanomial.
    // The exponents of the polynomial's terms, highest first; 3 or 5 terms.
    static TIntArr Poly2Arr_GF2m(const TBigInteger& polynomial);
    TBigInteger Mod_GF2m(const TIntArr& polynomial) const;
    TBigInteger ModSqr_GF2m(const TIntArr& polynomial) const;
    TBigInteger ModMul_GF2m(const TBigInteger& other, const TIntArr& polynomial) const;
    TBigInteger ModInv_GF2m(const TBigInteger& polynomial) const;
    TBigInteger ModDiv_GF2m(const TBigInteger& divisor, const TBigInteger& polynomial) const;

private:
    struct Barrett;
    std::shared_ptr<const Barrett> BarrettData() const;
    static TBigInteger FromParts(bool negative, TLongWordArr&& mag);
    TBigInteger BarrettReduce(const TBigInteger& x, const Barrett& barrett) const;
    void Normalize();
    void Changed() { fBarrett.store(nullptr); }
    bool RabinMillerTest(int confidence) const;

    bool fNegative = false;
    TLongWordArr fMag;  // magnitude, least significant word first, no leading zero words
    // Built once per modulus, on first use by ModPow / ModMul.
    mutable std::atomic<std::shared_ptr<const Barrett>> fBarrett;
};

}  // namespace dal
