/*
 * Checks TBigInteger arithmetic, conversions, bit operations, prime tests and binary field
 * operations, using OpenSSL's BIGNUM as the reference. Random operands are made as TBigInteger,
 * copied into BIGNUMs by ToBignum, run through both libraries, and compared as decimal text from
 * the two Decimal overloads. Fixed cases cover what random operands rarely hit: sign rules, zero,
 * rejected input and exact byte layouts. Random engines have fixed seeds, so the operands they
 * produce repeat from run to run.
 */
#include <gtest/gtest.h>
#include <openssl/bn.h>

#include <functional>
#include <memory>

#include "CryptoTestUtil.h"
#include "net/CRBigInteger.h"
#include "net/CRRNG.h"
#include "platform/Exceptions.h"

using namespace dal;
using namespace cryptotest;

namespace {

using BignumPtr = std::unique_ptr<BIGNUM, decltype(&BN_free)>;

// The sign travels separately because GetBytes writes negative numbers in two's complement (-1
// gives ff), while BN_bin2bn reads an unsigned big-endian magnitude. Taking Abs first keeps the
// two in step. The returned pointer owns the BIGNUM and frees it.
BignumPtr ToBignum(const TBigInteger& value) {
    TBytes bytes = value.Abs().GetBytes();
    BIGNUM* bn = BN_bin2bn(bytes.data(), int(bytes.size()), nullptr);
    BN_set_negative(bn, value.IsNegative() ? 1 : 0);
    return BignumPtr(bn, &BN_free);
}

// BN_bn2dec allocates the text, so it is copied into the result before being released with
// OPENSSL_free.
std::string Decimal(const BIGNUM* bn) {
    char* text = BN_bn2dec(bn);
    std::string result(text);
    OPENSSL_free(text);
    return result;
}

// Decimal text holds only digits and a minus sign, so narrowing each UTF-16 unit to a char loses
// nothing.
std::string Decimal(const TBigInteger& value) {
    platform::String text = value.ToString();
    return std::string(text.begin(), text.end());
}

// Yields 1 to maxBytes random bytes. Callers passing false count on a value that isn't negative,
// since ModPow refuses a negative base. In that case no extra number is drawn for the sign.
TBigInteger RandomNumber(std::mt19937& rng, size_t maxBytes, bool allowNegative) {
    TBigInteger value(RandomBytes(rng, 1 + rng() % maxBytes));
    return allowNegative && rng() % 2 ? value.Negate() : value;
}

}  // namespace

// Div and Mod round differently, so quotient * b + remainder need not give back a: for -7 and 5
// they return -1 and 3, and -1 * 5 + 3 is -2. The sign of b doesn't affect Mod, as 7 mod -5 is 2.
TEST(BigInteger, ModAndDiv_Signs) {
    struct Case {
        int64_t a, b, quotient, remainder;
    };
    // The quotient truncates toward zero; Mod is never negative.
    const Case cases[] = {{-7, 5, -1, 3}, {7, 5, 1, 2},    {7, -5, -1, 2},
                          {-7, -5, 1, 3}, {-10, 5, -2, 0}, {3, 5, 0, 3}};
    for (const Case& c : cases) {
        TBigInteger a(c.a), b(c.b);
        EXPECT_EQ(a.Div(b).LongValue(), c.quotient) << c.a << " / " << c.b;
        EXPECT_EQ(a.Mod(b).LongValue(), c.remainder) << c.a << " mod " << c.b;
    }
    EXPECT_THROW(TBigInteger(1).Div(TBigInteger(0)), platform::Exception);
}

TEST(BigInteger, RandomArithmetic_MatchesBignum) {
    std::mt19937 rng(17);
    BN_CTX* ctx = BN_CTX_new();
    for (int round = 0; round < 300; ++round) {
        TBigInteger a = RandomNumber(rng, 80, true), b = RandomNumber(rng, 40, true);
        // A zero divisor has no quotient or remainder, and Div throws on it, so such a round is
        // left out.
        if (b.IsZero()) continue;
        BignumPtr x = ToBignum(a), y = ToBignum(b), r(BN_new(), &BN_free);
        BignumPtr rem(BN_new(), &BN_free);

        BN_add(r.get(), x.get(), y.get());
        ASSERT_EQ(Decimal(a.Add(b)), Decimal(r.get()));
        BN_sub(r.get(), x.get(), y.get());
        ASSERT_EQ(Decimal(a.Minus(b)), Decimal(r.get()));
        BN_mul(r.get(), x.get(), y.get(), ctx);
        ASSERT_EQ(Decimal(a.Mul(b)), Decimal(r.get()));
        BN_div(r.get(), rem.get(), x.get(), y.get(), ctx);  // truncates like Div
        ASSERT_EQ(Decimal(a.Div(b)), Decimal(r.get())) << Decimal(a) << " / " << Decimal(b);
        // BN_nnmod rather than the remainder of BN_div, because Mod is compared as a non-negative
        // value even when a is negative.
        BN_nnmod(r.get(), x.get(), y.get(), ctx);
        ASSERT_EQ(Decimal(a.Mod(b)), Decimal(r.get()));
        BN_gcd(r.get(), x.get(), y.get(), ctx);
        ASSERT_EQ(Decimal(a.gcd(b)), Decimal(r.get()));
    }
    BN_CTX_free(ctx);
}

TEST(BigInteger, ModPowAndModMul_MatchBignum) {
    std::mt19937 rng(23);
    BN_CTX* ctx = BN_CTX_new();
    for (int round = 0; round < 40; ++round) {
        TBigInteger modulus = RandomNumber(rng, 130, false);
        // Leaves out the moduli 0 and 1, the only non-negative values with fewer than two bits.
        if (modulus.BitCount() < 2) continue;
        TBigInteger base = RandomNumber(rng, 260, false), exponent = RandomNumber(rng, 40, false);
        BignumPtr m = ToBignum(modulus), x = ToBignum(base), e = ToBignum(exponent);
        BignumPtr r(BN_new(), &BN_free);
        BN_mod_exp(r.get(), x.get(), e.get(), m.get(), ctx);
        ASSERT_EQ(Decimal(base.ModPow(exponent, modulus)), Decimal(r.get())) << round;

        TBigInteger other = RandomNumber(rng, 200, false);
        BignumPtr y = ToBignum(other);
        BN_mod_mul(r.get(), x.get(), y.get(), m.get(), ctx);
        ASSERT_EQ(Decimal(base.ModMul(other, modulus)), Decimal(r.get())) << round;
    }
    BN_CTX_free(ctx);
    // A zero exponent gives 1, and a negative base is refused. A negative modulus counts by its
    // magnitude: 4^3 = 64 = 9 * 7 + 1, so the result for -7 is 1.
    EXPECT_EQ(TBigInteger(4).ModPow(TBigInteger(0), TBigInteger(7)).LongValue(), 1);
    EXPECT_THROW(TBigInteger(-4).ModPow(TBigInteger(3), TBigInteger(7)), platform::Exception);
    EXPECT_EQ(TBigInteger(4).ModPow(TBigInteger(3), TBigInteger(-7)).LongValue(), 1);
}

TEST(BigInteger, ModInverse) {
    // 3 * 4 = 12 leaves 1 modulo 11. A negative value is reduced first: -3 becomes 8, and 8 * 7 =
    // 56 = 5 * 11 + 1. The numbers 6 and 9 share the factor 3, so no inverse exists and the call
    // must throw before reaching ADD_FAILURE.
    EXPECT_EQ(TBigInteger(3).ModInverse(TBigInteger(11)).LongValue(), 4);
    EXPECT_EQ(TBigInteger(-3).ModInverse(TBigInteger(11)).LongValue(), 7);
    try {
        TBigInteger(6).ModInverse(TBigInteger(9));
        ADD_FAILURE();
    } catch (const platform::Exception& e) {
        EXPECT_EQ(e.Message(), u"The BigInteger value has no inverse");
    }
}

TEST(BigInteger, TextInAndOut) {
    const std::pair<const char16_t*, int> texts[] = {{u"0", 10},
                                                     {u"-1", 10},
                                                     {u"123456789012345678901234567890", 10},
                                                     {u"FFFFFFFFFFFFFFFFFFFFFFFF", 16},
                                                     {u"-Z1", 36},
                                                     {u"101", 2}};
    // Each text is already in the form ToString produces (upper-case digits, no leading zeros), so
    // parsing and printing must give it back unchanged. The next check shows that parsing itself
    // also takes surrounding blanks and lower-case digits.
    for (auto [text, radix] : texts) EXPECT_EQ(TBigInteger(text, radix).ToString(radix), text);
    EXPECT_EQ(TBigInteger(u"  ff ", 16).LongValue(), 255);
    EXPECT_THROW(TBigInteger(u"12A", 10), platform::Exception);
    EXPECT_THROW(TBigInteger(1).ToString(37), platform::Exception);
    // The flag decides how the 64 bits are read: true takes -1 as the unsigned pattern of sixteen
    // F digits, false keeps the sign.
    EXPECT_EQ(TBigInteger(true, -1).ToString(16), u"FFFFFFFFFFFFFFFF");
    EXPECT_EQ(TBigInteger(false, -1).ToString(), u"-1");
}

TEST(BigInteger, Bytes) {
    TBigInteger fiveBytes(FromHex("0102030405"));
    // A requested length pads with leading zeros and never truncates: five bytes fit into 7 but
    // throw for 4. Without a length the shortest form comes back, which for zero is still one
    // byte.
    EXPECT_THROW(fiveBytes.GetBytes(4), platform::Exception);
    EXPECT_EQ(ToHex(fiveBytes.GetBytes(7)), "00000102030405");
    EXPECT_EQ(ToHex(TBigInteger(0).GetBytes(4)), "00000000");
    EXPECT_EQ(ToHex(TBigInteger(0).GetBytes()), "00");
    EXPECT_EQ(ToHex(TBigInteger(FromHex("000080")).GetBytes()), "80");
    EXPECT_EQ(ToHex(TBigInteger(-1).GetBytes()), "ff");
    // Here the count comes before the offset: 2, 1 takes two bytes starting at index 1, giving
    // bbcc. With only two bytes of input the same range ends past the array and throws.
    EXPECT_EQ(ToHex(TBigInteger(FromHex("aabbccdd"), 2, 1).GetBytes()), "bbcc");
    EXPECT_THROW(TBigInteger(FromHex("aabb"), 2, 1), platform::Exception);
    EXPECT_EQ(ToHex(fiveBytes.GetBytesLE()), "0504030201");
    TBigInteger back;
    back.PutBigIntegerLE(FromHex("0504030201"));
    EXPECT_TRUE(back.Equal(fiveBytes));
    // The most significant word comes first, so {1, 2} means 1 * 2^32 + 2.
    EXPECT_EQ(TBigInteger(TLongWordArr{1, 2}, 1).ToString(16), u"100000002");
}

TEST(BigInteger, BitsOnTwosComplement) {
    TBigInteger value(0b1011);
    EXPECT_EQ(value.BitCount(), 4);
    EXPECT_EQ(TBigInteger(0).BitCount(), 0);
    EXPECT_TRUE(value.GetBit(3));
    EXPECT_FALSE(value.GetBit(2));
    value.SetBit(100);
    EXPECT_EQ(value.BitCount(), 101);
    EXPECT_EQ(value.Shr(100).LongValue(), 1);
    EXPECT_EQ(TBigInteger(5).Shl(3).LongValue(), 40);
    // Shifting right keeps the sign and rounds down, so -5 gives -3, where a division truncating
    // toward zero would give -2. The logical operations likewise treat negative numbers as
    // sign-extended two's complement: -12 & 255 is 244, and -12 ^ 10 is -2.
    EXPECT_EQ(TBigInteger(-5).Shr(1).LongValue(), -3);
    EXPECT_EQ(TBigInteger(12).And(TBigInteger(10)).LongValue(), 8);
    EXPECT_EQ(TBigInteger(12).Or(TBigInteger(10)).LongValue(), 14);
    EXPECT_EQ(TBigInteger(12).Xor(TBigInteger(10)).LongValue(), 6);
    EXPECT_EQ(TBigInteger(-12).And(TBigInteger(255)).LongValue(), -12 & 255);
    EXPECT_EQ(TBigInteger(-12).Xor(TBigInteger(10)).LongValue(), -12 ^ 10);
    EXPECT_TRUE(TBigInteger(-3).Less(TBigInteger(2)));
    EXPECT_TRUE(TBigInteger(-3).Max(TBigInteger(-4)).Equal(TBigInteger(-3)));
}

TEST(BigIntegerPrimes, AgreesWithBignumPrimeCheck) {
    std::mt19937 rng(41);
    BN_CTX* ctx = BN_CTX_new();
    int primesSeen = 0;
    for (int round = 0; round < 400; ++round) {
        TBigInteger candidate = RandomNumber(rng, 1 + round % 12, false);
        // Makes the candidate odd, which raises the share of primes among the random numbers.
        // Widths run from 1 to 12 bytes, so both short and longer values occur.
        candidate.SetBit(0);
        BignumPtr bn = ToBignum(candidate);
        bool expected = BN_check_prime(bn.get(), ctx, nullptr) == 1;
        primesSeen += expected;
        ASSERT_EQ(candidate.IsProbablePrime(20), expected) << Decimal(candidate);
    }
    // Without enough real primes, a test that always answered false could pass the loop.
    EXPECT_GT(primesSeen, 10);
    BN_CTX_free(ctx);
    for (int64_t small : {0, 1, 4, 9, 1999 * 1997})
        EXPECT_FALSE(TBigInteger(small).IsProbablePrime(10));
    for (int64_t small : {2, 3, 5, 1999, 2003}) EXPECT_TRUE(TBigInteger(small).IsProbablePrime(10));
    // Carmichael numbers fool a Fermat test; 2221 * 4441 * 6661 also passes trial division.
    for (int64_t carmichael : {561LL, 65700513721LL})
        EXPECT_FALSE(TBigInteger(carmichael).IsProbablePrime(10)) << carmichael;
}

TEST(BigIntegerPrimes, GeneratedNumbersHaveTheirSizeAndArePrime) {
    TScRandomLFSR generator;
    for (int bits : {2, 17, 64, 256}) {
        TBigInteger random = TBigInteger::GenRandomBits(bits, &generator);
        // An exact BitCount means the top bit must be set. With 2 bits that leaves only 2 and 3,
        // both of them prime.
        EXPECT_EQ(random.BitCount(), bits);
        TBigInteger prime = TBigInteger::GenPseudoPrime(bits, 20, &generator);
        EXPECT_EQ(prime.BitCount(), bits);
        BignumPtr bn = ToBignum(prime);
        EXPECT_EQ(BN_check_prime(bn.get(), nullptr, nullptr), 1) << Decimal(prime);
    }
}

TEST(BigIntegerGF2m, MatchesBignumOverPentanomialAndTrinomial) {
    std::mt19937 rng(43);
    BN_CTX* ctx = BN_CTX_new();
    // x^163 + x^7 + x^6 + x^3 + 1 and x^233 + x^74 + 1.
    for (const std::vector<int>& terms : {std::vector<int>{163, 7, 6, 3, 0}, {233, 74, 0}}) {
        TBigInteger polynomial;
        for (int term : terms) polynomial.SetBit(term);
        TIntArr arr = TBigInteger::Poly2Arr_GF2m(polynomial);
        ASSERT_EQ(arr, TIntArr(terms.begin(), terms.end()));
        BignumPtr p = ToBignum(polynomial), r(BN_new(), &BN_free);
        for (int round = 0; round < 20; ++round) {
            // At up to 320 bits, a can exceed both field degrees and so exercises the reduction. b
            // has at most 232 bits, which can exceed degree 163 but always stays below 233.
            TBigInteger a = RandomNumber(rng, 40, false), b = RandomNumber(rng, 29, false);
            BignumPtr x = ToBignum(a), y = ToBignum(b);
            BN_GF2m_mod(r.get(), x.get(), p.get());
            ASSERT_EQ(Decimal(a.Mod_GF2m(arr)), Decimal(r.get()));
            BN_GF2m_mod_mul(r.get(), x.get(), y.get(), p.get(), ctx);
            ASSERT_EQ(Decimal(a.ModMul_GF2m(b, arr)), Decimal(r.get()));
            BN_GF2m_mod_sqr(r.get(), x.get(), p.get(), ctx);
            ASSERT_EQ(Decimal(a.ModSqr_GF2m(arr)), Decimal(r.get()));
            // A multiple of the polynomial reduces to zero, which has no inverse and cannot be a
            // divisor.
            if (b.Mod_GF2m(arr).IsZero()) continue;
            BN_GF2m_mod_inv(r.get(), y.get(), p.get(), ctx);
            ASSERT_EQ(Decimal(b.ModInv_GF2m(polynomial)), Decimal(r.get()));
            BN_GF2m_mod_div(r.get(), x.get(), y.get(), p.get(), ctx);
            ASSERT_EQ(Decimal(a.ModDiv_GF2m(b, polynomial)), Decimal(r.get()));
        }
    }
    BN_CTX_free(ctx);
    // Four terms make neither a trinomial nor a pentanomial, so the conversion must refuse them.
    EXPECT_THROW(TBigInteger::Poly2Arr_GF2m(TBigInteger(0b1111)), platform::Exception);
}
