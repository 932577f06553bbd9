// Random numbers, primality testing and the GF(2^m) polynomial arithmetic of TBigInteger.

#include <mutex>

#include "net/CRBigInteger.h"
#include "net/CRRNG.h"
#include "platform/Exceptions.h"

namespace dal {

namespace {

// The 303 primes below 2000, for trial division before the probabilistic test.
const std::vector<uint32_t>& SmallPrimes() {
    static const std::vector<uint32_t> primes = [] {
        std::vector<bool> composite(2000, false);
        std::vector<uint32_t> list;
        for (uint32_t i = 2; i < 2000; ++i) {
            if (composite[i]) continue;
            list.push_back(i);
            // Smaller multiples of i were already crossed out by their smaller prime factors. With
            // i below 2000, i * i stays far within 32 bits.
            for (uint32_t j = i * i; j < 2000; j += i) composite[j] = true;
        }
        return list;
    }();
    return primes;
}

// The process-wide generator of the prime test's random bases.
TScRandom& BasesGenerator() {
    static TScRandomLFSR generator;
    return generator;
}

// Gives -1 for the zero polynomial, which ends the reduction loop in Mod_GF2m.
int Degree(const TBigInteger& polynomial) {
    return polynomial.BitCount() - 1;
}

// Adds shifted copies of b with XOR, so nothing carries: 3 times 3, (x + 1)^2, is 3 ^ 6 = 5, or
// x^2 + 1. The product is not reduced.
TBigInteger CarrylessMultiply(const TBigInteger& a, const TBigInteger& b) {
    TBigInteger result;
    int bits = a.BitCount();
    for (int i = 0; i < bits; ++i)
        if (a.GetBit(i)) result.XorSelf(b.Shl(i));
    return result;
}

TBigInteger PolynomialOf(const TIntArr& terms) {
    TBigInteger polynomial;
    for (int32_t term : terms) polynomial.SetBit(term);
    return polynomial;
}

}  // namespace

TBigInteger TBigInteger::GenRandomBits(int bits, TScRandom* generator) {
    if (bits < 1) throw platform::Exception(u"Invalid input arguments");
    // A null generator falls back to the one that supplies the prime test's bases.
    TScRandom& source = generator != nullptr ? *generator : BasesGenerator();
    TBytes bytes((size_t(bits) + 7) / 8);
    source.Random(bytes.data(), int(bytes.size()));
    int extra = int(bytes.size()) * 8 - bits;
    // Clears the surplus high bits, then forces the top one. For 10 bits there are 2 bytes and 6
    // surplus bits, so the masks are 0x03 and 0x02 and the result lies in 512 .. 1023.
    bytes[0] = uint8_t(bytes[0] & (0xFF >> extra));
    bytes[0] = uint8_t(bytes[0] | (0x80 >> extra));  // exactly bits bits
    TBigInteger result(bytes);
    SecureZero(bytes.data(), bytes.size());
    return result;
}

bool TBigInteger::IsProbablePrime(int confidence) const {
    TBigInteger n = Abs();
    for (uint32_t prime : SmallPrimes()) {
        TBigInteger p{int64_t(prime)};
        // Stops before a prime could divide itself and be reported as composite.
        if (p.GreaterOrEqual(n)) break;
        if (n.Mod(p).IsZero()) return false;
    }
    return n.RabinMillerTest(confidence);
}

bool TBigInteger::RabinMillerTest(int confidence) const {
    const TBigInteger one(1), two(2), three(3);
    if (Less(two)) return false;
    if (Equal(two) || Equal(three)) return true;
    if (!IsOdd()) return false;
    TBigInteger nMinus1 = Minus(one);
    // Splits n - 1 into d * 2^s with d odd. The scan ends because n - 1 is even and not zero here.
    int s = 0;
    while (!nMinus1.GetBit(s)) ++s;
    TBigInteger d = nMinus1.Shr(s);
    TBigInteger range = Minus(three);  // bases are 2 .. n - 2
    int bits = BitCount();
    TScRandom& generator = BasesGenerator();
    for (int round = 0; round < confidence; ++round) {
        // Eight bytes more than n needs make the remainder modulo range nearly uniform.
        TBytes raw((size_t(bits) + 7) / 8 + 8);
        generator.Random(raw.data(), int(raw.size()));
        TBigInteger base = TBigInteger(raw).Mod(range).Add(two);
        // A factor shared with n proves it composite at once.
        if (!base.gcd(*this).Equal(one)) return false;
        TBigInteger x = base.ModPow(d, *this);
        if (x.Equal(one) || x.Equal(nMinus1)) continue;
        bool witnessFailed = false;
        // Squares up to s - 1 times in search of n - 1; witnessFailed means that the base did not
        // prove n composite. For n = 13, s = 2 and d = 3: base 2 gives 8, then 64 mod 13 = 12, so
        // the round passes.
        for (int j = 1; j < s; ++j) {
            x = x.ModMul(x, *this);
            if (x.Equal(nMinus1)) {
                witnessFailed = true;
                break;
            }
        }
        if (!witnessFailed) return false;
    }
    return true;
}

TBigInteger TBigInteger::GenPseudoPrime(int bits, int confidence, TScRandom* generator) {
    // With one bit the only candidate would be 1, which never passes, and the loop would not end.
    if (bits < 2) throw platform::Exception(u"Invalid input arguments");
    for (;;) {
        TBigInteger candidate = GenRandomBits(bits, generator);
        candidate.SetBit(0);
        if (candidate.IsProbablePrime(confidence)) return candidate;
    }
}

// The polynomial 19, binary 10011, gives {4, 1, 0}.
TIntArr TBigInteger::Poly2Arr_GF2m(const TBigInteger& polynomial) {
    TIntArr terms;
    for (int bit = polynomial.BitCount() - 1; bit >= 0; --bit)
        if (polynomial.GetBit(bit)) terms.push_back(bit);
    if (polynomial.IsNegative() || (terms.size() != 3 && terms.size() != 5))
        throw platform::Exception(u"Invalid input arguments");
    return terms;
}

TBigInteger TBigInteger::Mod_GF2m(const TIntArr& polynomial) const {
    if (polynomial.empty()) throw platform::Exception(u"Invalid input arguments");
    TBigInteger result = Abs();
    TBigInteger reducer = PolynomialOf(polynomial);
    // The first entry must be the highest exponent: each XOR then cancels the leading term and the
    // degree falls. For {4, 1, 0}, 16 ^ 19 = 3, so x^4 becomes x + 1.
    int m = polynomial[0];
    for (int degree = Degree(result); degree >= m; degree = Degree(result))
        result.XorSelf(reducer.Shl(degree - m));
    return result;
}

TBigInteger TBigInteger::ModSqr_GF2m(const TIntArr& polynomial) const {
    TBigInteger reduced = Mod_GF2m(polynomial);
    return CarrylessMultiply(reduced, reduced).Mod_GF2m(polynomial);
}

TBigInteger TBigInteger::ModMul_GF2m(const TBigInteger& other, const TIntArr& polynomial) const {
    return CarrylessMultiply(Mod_GF2m(polynomial), other.Mod_GF2m(polynomial)).Mod_GF2m(polynomial);
}

TBigInteger TBigInteger::ModInv_GF2m(const TBigInteger& polynomial) const {
    TIntArr terms = Poly2Arr_GF2m(polynomial);
    // Extended Euclid over GF(2)[x]: b * this = u and c * this = v (mod p) throughout.
    TBigInteger u = Mod_GF2m(terms), v = polynomial, b(1), c;
    if (u.IsZero()) throw platform::Exception(u"The BigInteger value has no inverse");
    while (Degree(u) > 0) {
        // Aligns the leading terms so that the XOR below cancels them, swapping first if u has the
        // lower degree. For 2 modulo 19, u goes 19, 3, 1 and b goes 0, 8, 9; the inverse is 9.
        int j = Degree(u) - Degree(v);
        if (j < 0) {
            std::swap(u, v);
            std::swap(b, c);
            j = -j;
        }
        u.XorSelf(v.Shl(j));
        b.XorSelf(c.Shl(j));
        // Zero means that the last u and v were equal after alignment, so a common factor of
        // positive degree remains.
        if (u.IsZero()) throw platform::Exception(u"The BigInteger value has no inverse");
    }
    return b.Mod_GF2m(terms);
}

TBigInteger TBigInteger::ModDiv_GF2m(const TBigInteger& divisor,
                                     const TBigInteger& polynomial) const {
    TIntArr terms = Poly2Arr_GF2m(polynomial);
    // A divisor that is zero modulo the polynomial makes ModInv_GF2m throw.
    return ModMul_GF2m(divisor.ModInv_GF2m(polynomial), terms);
}

}  // namespace dal
