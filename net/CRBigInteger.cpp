/*
 * Implements signed arithmetic of arbitrary size on a sign flag and a vector of 32-bit words,
 * least significant first. The free helpers work on bare magnitudes; the member functions choose
 * the sign, call a helper and usually finish with Normalize, which restores the single form of a
 * value and drops cached Barrett data. Bitwise operations pass through two's complement words and
 * return through FromParts. ModMul and ModPow reduce products with a constant that BarrettData
 * builds on first use and keeps in the modulus object, so changing a number's words has to clear
 * it.
 */
#include "net/CRBigInteger.h"

#include <algorithm>
#include <mutex>

#include "platform/Exceptions.h"
#include "platform/StringUtils.h"

namespace dal {

using platform::Exception;
using Mag = TLongWordArr;

namespace {

[[noreturn]] void InvalidArguments() {
    throw Exception(u"Invalid input arguments");
}

// Zero is the empty vector, and a nonzero magnitude has a nonzero top word. CompareMag, BitCount
// and DivModMag depend on this, so magnitudes are trimmed before they are compared or stored.
void Trim(Mag& m) {
    while (!m.empty() && m.back() == 0) m.pop_back();
}

// Both inputs must be trimmed, because the longer vector counts as larger without a look at its
// words.
int CompareMag(const Mag& a, const Mag& b) {
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    for (size_t i = a.size(); i-- > 0;)
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    return 0;
}

Mag AddMag(const Mag& a, const Mag& b) {
    const Mag& longer = a.size() >= b.size() ? a : b;
    const Mag& shorter = a.size() >= b.size() ? b : a;
    // The spare word takes the final carry: 0xFFFFFFFF + 1 gives the words {0, 1}. Trim drops it
    // when the carry is 0.
    Mag r(longer.size() + 1);
    uint64_t carry = 0;
    for (size_t i = 0; i < longer.size(); ++i) {
        uint64_t s = uint64_t(longer[i]) + (i < shorter.size() ? shorter[i] : 0) + carry;
        r[i] = uint32_t(s);
        carry = s >> 32;
    }
    r[longer.size()] = uint32_t(carry);
    Trim(r);
    return r;
}

// a - b for a >= b.
Mag SubMag(const Mag& a, const Mag& b) {
    Mag r(a.size());
    int64_t borrow = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        // The signed 64-bit difference shows a borrow as a negative value, and adding 2^32 brings
        // the word back into range: 0 - 1 is stored as 0xFFFFFFFF with a borrow of 1.
        int64_t d = int64_t(a[i]) - (i < b.size() ? int64_t(b[i]) : 0) - borrow;
        borrow = d < 0 ? 1 : 0;
        r[i] = uint32_t(d + (borrow << 32));
    }
    Trim(r);
    return r;
}

Mag MulMag(const Mag& a, const Mag& b) {
    if (a.empty() || b.empty()) return {};
    Mag r(a.size() + b.size());
    for (size_t i = 0; i < a.size(); ++i) {
        uint64_t carry = 0;
        uint64_t ai = a[i];
        for (size_t j = 0; j < b.size(); ++j) {
            // This cannot overflow: (2^32 - 1)^2 plus two terms of at most 2^32 - 1 is at most
            // 2^64 - 1.
            uint64_t t = ai * b[j] + r[i + j] + carry;
            r[i + j] = uint32_t(t);
            carry = t >> 32;
        }
        // Earlier rows reached only index i + b.size() - 1, so this word is still 0 and a plain
        // assignment loses nothing.
        r[i + b.size()] = uint32_t(carry);
    }
    Trim(r);
    return r;
}

Mag ShlMag(const Mag& a, size_t bits) {
    if (a.empty()) return {};
    size_t words = bits / 32, shift = bits % 32;
    Mag r(a.size() + words + 1);
    for (size_t i = 0; i < a.size(); ++i) {
        // In 64 bits the bits pushed out of the word survive and go to the next one. It also keeps
        // shift == 0 valid, where shifting a 32-bit word by 32 - shift would be undefined.
        uint64_t v = uint64_t(a[i]) << shift;
        r[i + words] |= uint32_t(v);
        r[i + words + 1] |= uint32_t(v >> 32);
    }
    Trim(r);
    return r;
}

Mag ShrMag(const Mag& a, size_t bits) {
    size_t words = bits / 32, shift = bits % 32;
    if (words >= a.size()) return {};
    Mag r(a.size() - words);
    for (size_t i = 0; i < r.size(); ++i) {
        // Joins the word with its higher neighbour so that the low half after the shift has bits
        // of both. For words {0, 1} and a shift of 4 the window is 2^32 and the result 0x10000000.
        uint64_t v = a[i + words];
        if (i + words + 1 < a.size()) v |= uint64_t(a[i + words + 1]) << 32;
        r[i] = uint32_t(v >> shift);
    }
    Trim(r);
    return r;
}

// Long division (Knuth's algorithm D); the divisor is not zero.
void DivModMag(const Mag& u, const Mag& v, Mag& quotient, Mag& remainder) {
    // Both inputs must be trimmed, and the outputs must be different vectors from the inputs,
    // since quotient is overwritten while u is still being read.
    if (CompareMag(u, v) < 0) {
        quotient.clear();
        remainder = u;
        return;
    }
    // The general case below needs two divisor words for its estimate, so a single word gets short
    // division from the top. For {0, 1} / 3 the top word gives 0 remainder 1, then 2^32 / 3 gives
    // 0x55555555 remainder 1.
    if (v.size() == 1) {
        quotient.assign(u.size(), 0);
        uint64_t rem = 0;
        for (size_t i = u.size(); i-- > 0;) {
            uint64_t cur = (rem << 32) | u[i];
            quotient[i] = uint32_t(cur / v[0]);
            rem = cur % v[0];
        }
        Trim(quotient);
        remainder = rem ? Mag{uint32_t(rem)} : Mag{};
        return;
    }
    size_t n = v.size(), m = u.size() - n;
    // Shifting the divisor until its top bit is set keeps the estimate qhat close to the true
    // digit. The dividend is shifted equally, so the quotient is unaffected and only the remainder
    // has to be shifted back. The count is defined because a trimmed divisor has a nonzero top
    // word.
    int s = __builtin_clz(v.back());
    Mag vn(n), un(u.size() + 1);
    for (size_t i = n - 1; i > 0; --i)
        vn[i] = (v[i] << s) | (s ? uint32_t(uint64_t(v[i - 1]) >> (32 - s)) : 0);
    vn[0] = v[0] << s;
    un[u.size()] = s ? uint32_t(uint64_t(u.back()) >> (32 - s)) : 0;
    for (size_t i = u.size() - 1; i > 0; --i)
        un[i] = (u[i] << s) | (s ? uint32_t(uint64_t(u[i - 1]) >> (32 - s)) : 0);
    un[0] = u[0] << s;
    quotient.assign(m + 1, 0);
    const uint64_t base = uint64_t(1) << 32;
    for (size_t j = m + 1; j-- > 0;) {
        // Estimates one quotient digit from the top two words of the current window un[j .. j + n]
        // and the top divisor word.
        uint64_t numerator = (uint64_t(un[j + n]) << 32) | un[j + n - 1];
        uint64_t qhat = numerator / vn[n - 1];
        uint64_t rhat = numerator % vn[n - 1];
        // The test against base comes first because it keeps the product within 64 bits. The loop
        // stops once rhat reaches 2^32, since rhat << 32 would no longer fit and the second
        // divisor word can then demand no further correction.
        while (qhat >= base || qhat * vn[n - 2] > ((rhat << 32) | un[j + n - 2])) {
            --qhat;
            rhat += vn[n - 1];
            if (rhat >= base) break;
        }
        int64_t borrow = 0;
        uint64_t carry = 0;
        for (size_t i = 0; i < n; ++i) {
            uint64_t p = qhat * vn[i] + carry;
            carry = p >> 32;
            // Subtracts qhat times the divisor in place. The high half of each product travels in
            // carry and the underflow of each subtraction in borrow.
            int64_t t = int64_t(un[i + j]) - borrow - int64_t(p & 0xFFFFFFFF);
            un[i + j] = uint32_t(t);
            borrow = t < 0 ? 1 : 0;
        }
        int64_t t = int64_t(un[j + n]) - borrow - int64_t(carry);
        un[j + n] = uint32_t(t);
        quotient[j] = uint32_t(qhat);
        if (t < 0) {
            // qhat was one too large: add the divisor back.
            --quotient[j];
            uint64_t c = 0;
            for (size_t i = 0; i < n; ++i) {
                uint64_t sum = uint64_t(un[i + j]) + vn[i] + c;
                un[i + j] = uint32_t(sum);
                c = sum >> 32;
            }
            // The carry of the addition cancels the borrow left in this word; the part above 32
            // bits is discarded.
            un[j + n] = uint32_t(uint64_t(un[j + n]) + c);
        }
    }
    Trim(quotient);
    // What is left in the low n words is the remainder, still shifted left by s.
    remainder.assign(n, 0);
    for (size_t i = 0; i < n; ++i)
        remainder[i] = (un[i] >> s) | (s ? uint32_t(uint64_t(un[i + 1]) << (32 - s)) : 0);
    Trim(remainder);
}

// Two's complement words of a signed magnitude, width words wide.
Mag ToTwos(bool negative, const Mag& mag, size_t width) {
    // width must be at least mag.size(), or the copy would run past the end; callers pass at least
    // one word more, which leaves the top bit free for the sign. Negation inverts and adds 1: -1
    // in two words goes from {1, 0} to {0xFFFFFFFF, 0xFFFFFFFF}.
    Mag r(width, 0);
    std::copy(mag.begin(), mag.end(), r.begin());
    if (negative) {
        uint64_t carry = 1;
        for (auto& w : r) {
            uint64_t v = uint64_t(uint32_t(~w)) + carry;
            w = uint32_t(v);
            carry = v >> 32;
        }
    }
    return r;
}

// The inverse of ToTwos. The top bit alone decides the sign, so words must include the extra sign
// word, or a large positive number would be read as negative.
void FromTwos(Mag words, bool& negative, Mag& mag) {
    negative = !words.empty() && (words.back() & 0x80000000u);
    if (negative) {
        uint64_t carry = 1;
        for (auto& w : words) {
            uint64_t v = uint64_t(uint32_t(~w)) + carry;
            w = uint32_t(v);
            carry = v >> 32;
        }
    }
    Trim(words);
    mag = std::move(words);
    if (mag.empty()) negative = false;
}

// One mutex serves all moduli; it is held only while BarrettData checks for and builds a missing
// constant.
std::mutex& BarrettLock() {
    static std::mutex lock;
    return lock;
}

}  // namespace

// Shared between threads through pointers to const, so it must not change once BarrettData has
// stored it.
struct TBigInteger::Barrett {
    size_t k;  // words of the modulus
    Mag modulus;
    Mag constant;  // floor(2^(64k) / modulus)
};

TBigInteger::TBigInteger(int64_t value) {
    fNegative = value < 0;
    // Negating in unsigned arithmetic also works for the lowest int64_t, whose magnitude 2^63 does
    // not fit the signed type.
    uint64_t magnitude = fNegative ? uint64_t(0) - uint64_t(value) : uint64_t(value);
    fMag = {uint32_t(magnitude), uint32_t(magnitude >> 32)};
    Normalize();
}

// The delegated constructor has stored -1 as magnitude 1 with a sign; this replaces it with the
// raw bit pattern, so -1 becomes 2^64 - 1.
TBigInteger::TBigInteger(bool isPositive, int64_t value) : TBigInteger(value) {
    if (isPositive && value < 0) {
        uint64_t pattern = uint64_t(value);
        fNegative = false;
        fMag = {uint32_t(pattern), uint32_t(pattern >> 32)};
        Normalize();
    }
}

// The cached Barrett data is not taken along: a copy starts without it and builds its own when
// used as a modulus.
TBigInteger::TBigInteger(const TBigInteger& other) : fNegative(other.fNegative), fMag(other.fMag) {}

TBigInteger::TBigInteger(TBigInteger&& other) noexcept
    : fNegative(other.fNegative), fMag(std::move(other.fMag)) {
    other.fNegative = false;
    other.fMag.clear();
}

TBigInteger& TBigInteger::operator=(const TBigInteger& other) {
    if (this != &other) {
        // The old words must be passed to SecureZero before the vector overwrites or releases
        // their storage. The self-assignment test protects the value from being wiped here before
        // it is copied.
        SecureZero(fMag.data(), fMag.size() * sizeof(uint32_t));
        fNegative = other.fNegative;
        fMag = other.fMag;
        Changed();
    }
    return *this;
}

TBigInteger& TBigInteger::operator=(TBigInteger&& other) noexcept {
    if (this != &other) {
        SecureZero(fMag.data(), fMag.size() * sizeof(uint32_t));
        fNegative = other.fNegative;
        fMag = std::move(other.fMag);
        other.fMag.clear();
        other.fNegative = false;
        Changed();
    }
    return *this;
}

TBigInteger::~TBigInteger() {
    SecureZero(fMag.data(), fMag.size() * sizeof(uint32_t));
}

TBigInteger::TBigInteger(const platform::String& text, int radix) {
    if (radix < 2 || radix > 36) InvalidArguments();
    platform::String digits = platform::Trim(platform::StringView(text));
    bool negative = false;
    size_t start = 0;
    if (!digits.empty() && digits[0] == u'-') {
        negative = true;
        start = 1;
    }
    // Rejects empty text as well as a lone "-".
    if (start >= digits.size()) InvalidArguments();
    Mag value;
    for (size_t i = start; i < digits.size(); ++i) {
        char16_t c = digits[i];
        int digit;
        if (c >= u'0' && c <= u'9')
            digit = c - u'0';
        else if (c >= u'A' && c <= u'Z')
            digit = c - u'A' + 10;
        else if (c >= u'a' && c <= u'z')
            digit = c - u'a' + 10;
        else
            InvalidArguments();
        if (digit >= radix) InvalidArguments();
        // Multiplies the value so far by the radix and adds the digit: "FF" in radix 16 goes from
        // 15 to 15 * 16 + 15 = 255. Leading zeros produce no carry and leave the vector empty.
        uint64_t carry = uint64_t(digit);
        for (auto& w : value) {
            uint64_t t = uint64_t(w) * uint64_t(radix) + carry;
            w = uint32_t(t);
            carry = t >> 32;
        }
        if (carry) value.push_back(uint32_t(carry));
    }
    fMag = std::move(value);
    fNegative = negative;
    Normalize();
}

TBigInteger::TBigInteger(const TBytes& bytes) : TBigInteger(bytes, int(bytes.size()), 0) {}

TBigInteger::TBigInteger(const TBytes& bytes, int count, int offset) {
    if (count < 0 || offset < 0 || size_t(offset) + size_t(count) > bytes.size())
        InvalidArguments();
    fMag.assign((size_t(count) + 3) / 4, 0);
    for (int i = 0; i < count; ++i) {
        // The distance from the last byte gives the word and the position in it. Bytes 01 02 03 04
        // 05 become the words {0x02030405, 0x01}; a count of 0 gives zero.
        size_t fromEnd = size_t(count - 1 - i);
        fMag[fromEnd / 4] |= uint32_t(bytes[size_t(offset) + size_t(i)]) << (8 * (fromEnd % 4));
    }
    Normalize();
}

TBigInteger::TBigInteger(const TLongWordArr& words, int highIndex) {
    // highIndex is the index of the last word used, not a count, so at least one word is required.
    if (highIndex < 0 || size_t(highIndex) >= words.size()) InvalidArguments();
    fMag.assign(size_t(highIndex) + 1, 0);
    for (int i = 0; i <= highIndex; ++i) fMag[size_t(highIndex - i)] = words[size_t(i)];
    Normalize();
}

// Needed after writes to fMag that can leave zero words on top. Clearing the sign of zero keeps
// "-0" equal to 0, because Compare looks at the signs first.
void TBigInteger::Normalize() {
    Trim(fMag);
    if (fMag.empty()) fNegative = false;
    Changed();
}

// With different signs the smaller magnitude is taken from the larger, whose sign wins: 5 + (-8)
// computes 8 - 5 and yields -3. Equal magnitudes leave an empty vector, and Normalize makes it a
// plain zero.
TBigInteger TBigInteger::Add(const TBigInteger& other) const {
    TBigInteger r;
    if (fNegative == other.fNegative) {
        r.fMag = AddMag(fMag, other.fMag);
        r.fNegative = fNegative;
    } else if (CompareMag(fMag, other.fMag) >= 0) {
        r.fMag = SubMag(fMag, other.fMag);
        r.fNegative = fNegative;
    } else {
        r.fMag = SubMag(other.fMag, fMag);
        r.fNegative = other.fNegative;
    }
    r.Normalize();
    return r;
}

TBigInteger TBigInteger::Minus(const TBigInteger& other) const {
    return Add(other.Negate());
}

TBigInteger TBigInteger::Negate() const {
    TBigInteger r(*this);
    r.fNegative = !fNegative && !fMag.empty();
    return r;
}

TBigInteger TBigInteger::Abs() const {
    TBigInteger r(*this);
    r.fNegative = false;
    return r;
}

TBigInteger TBigInteger::Mul(const TBigInteger& other) const {
    TBigInteger r;
    r.fMag = MulMag(fMag, other.fMag);
    r.fNegative = fNegative != other.fNegative;
    r.Normalize();
    return r;
}

TBigInteger TBigInteger::Div(const TBigInteger& divisor) const {
    if (divisor.IsZero()) throw platform::EZeroDivide(u"Division by zero");
    TBigInteger q;
    Mag r;
    DivModMag(fMag, divisor.fMag, q.fMag, r);
    q.fNegative = fNegative != divisor.fNegative;
    q.Normalize();
    return q;
}

TBigInteger TBigInteger::Mod(const TBigInteger& modulus) const {
    if (modulus.IsZero()) throw platform::EZeroDivide(u"Division by zero");
    TBigInteger r;
    Mag q;
    DivModMag(fMag, modulus.fMag, q, r.fMag);
    // Turns the remainder of the magnitudes into the non-negative residue: -7 mod 5 has remainder
    // 2 and returns 5 - 2 = 3. Div truncates, so -7 Div 5 is -1, and quotient * modulus + residue
    // does not restore a negative dividend.
    if (fNegative && !r.fMag.empty()) r.fMag = SubMag(modulus.fMag, r.fMag);
    r.Normalize();
    return r;
}

int TBigInteger::Compare(const TBigInteger& other) const {
    // Different signs settle the order because zero is never negative. For two negatives the
    // larger magnitude is the smaller number, hence the flipped result below.
    if (fNegative != other.fNegative) return fNegative ? -1 : 1;
    int c = CompareMag(fMag, other.fMag);
    return fNegative ? -c : c;
}

TBigInteger TBigInteger::Shl(int count) const {
    if (count < 0) return Shr(-count);
    TBigInteger r;
    r.fMag = ShlMag(fMag, size_t(count));
    r.fNegative = fNegative;
    r.Normalize();
    return r;
}

TBigInteger TBigInteger::Shr(int count) const {
    if (count < 0) return Shl(-count);
    // An arithmetic shift: negative numbers round toward minus infinity.
    TBigInteger r;
    r.fMag = ShrMag(fMag, size_t(count));
    r.fNegative = fNegative;
    // Shifting back reveals whether set bits were lost; if so, the magnitude grows by 1. For -5
    // shifted by 1, 5 becomes 2, 2 shifted back is 4, so the result is -3.
    if (fNegative) {
        Mag back = ShlMag(r.fMag, size_t(count));
        if (CompareMag(back, fMag) != 0) r.fMag = AddMag(r.fMag, Mag{1});
    }
    r.Normalize();
    return r;
}

void TBigInteger::SetBit(int index) {
    if (index < 0) InvalidArguments();
    size_t word = size_t(index) / 32;
    // A negative number gets the bit in its two's complement form, not its magnitude: setting bit
    // 0 of -4 gives -3.
    if (fNegative) {
        *this = Or(TBigInteger(1).Shl(index));
        return;
    }
    // A newly added top word receives the bit at once, so no zero word stays on top and Normalize
    // isn't needed, but the Barrett data must still be dropped.
    if (fMag.size() <= word) fMag.resize(word + 1, 0);
    fMag[word] |= uint32_t(1) << (index % 32);
    Changed();
}

bool TBigInteger::GetBit(int index) const {
    if (index < 0) return false;
    size_t word = size_t(index) / 32;
    if (!fNegative) return word < fMag.size() && ((fMag[word] >> (index % 32)) & 1);
    // The width covers the requested word even beyond the magnitude, where a negative number reads
    // as endless 1 bits.
    Mag twos = ToTwos(true, fMag, std::max(fMag.size(), word) + 1);
    return (twos[word] >> (index % 32)) & 1;
}

namespace {

// FromParts is private, so the member functions hand it over as a function pointer for this free
// template to build the result.
template <class Op>
TBigInteger BitwiseOp(bool aNeg, const Mag& a, bool bNeg, const Mag& b, Op op,
                      TBigInteger (*make)(bool, Mag&&)) {
    // The extra word holds the sign of both operands, so op applied to it yields the sign of the
    // result.
    size_t width = std::max(a.size(), b.size()) + 1;
    Mag x = ToTwos(aNeg, a, width), y = ToTwos(bNeg, b, width);
    for (size_t i = 0; i < width; ++i) x[i] = op(x[i], y[i]);
    bool negative;
    Mag mag;
    FromTwos(std::move(x), negative, mag);
    return make(negative, std::move(mag));
}

}  // namespace

TBigInteger TBigInteger::FromParts(bool negative, Mag&& mag) {
    TBigInteger r;
    r.fNegative = negative;
    r.fMag = std::move(mag);
    r.Normalize();
    return r;
}

TBigInteger TBigInteger::Or(const TBigInteger& other) const {
    return BitwiseOp(
        fNegative, fMag, other.fNegative, other.fMag, [](uint32_t a, uint32_t b) { return a | b; },
        &FromParts);
}

TBigInteger TBigInteger::And(const TBigInteger& other) const {
    return BitwiseOp(
        fNegative, fMag, other.fNegative, other.fMag, [](uint32_t a, uint32_t b) { return a & b; },
        &FromParts);
}

TBigInteger TBigInteger::Xor(const TBigInteger& other) const {
    return BitwiseOp(
        fNegative, fMag, other.fNegative, other.fMag, [](uint32_t a, uint32_t b) { return a ^ b; },
        &FromParts);
}

void TBigInteger::XorSelf(const TBigInteger& other) {
    *this = Xor(other);
}

int TBigInteger::BitCount() const {
    if (fMag.empty()) return 0;
    // The top word must be nonzero, both for the formula and because __builtin_clz(0) is
    // undefined.
    return int(fMag.size() - 1) * 32 + (32 - __builtin_clz(fMag.back()));
}

platform::String TBigInteger::ToString(int radix) const {
    if (radix < 2 || radix > 36) throw Exception(u"Radix must be in following range: [2..36]");
    if (fMag.empty()) return u"0";
    platform::String digits;
    Mag value = fMag;
    while (!value.empty()) {
        uint64_t rem = 0;
        // Divides the whole number by the radix in place; the remainder is the next digit, lowest
        // first. The digits and the sign appended last are reversed at the end.
        for (size_t i = value.size(); i-- > 0;) {
            uint64_t cur = (rem << 32) | value[i];
            value[i] = uint32_t(cur / uint64_t(radix));
            rem = cur % uint64_t(radix);
        }
        Trim(value);
        digits.push_back(rem < 10 ? char16_t(u'0' + rem) : char16_t(u'A' + rem - 10));
    }
    if (fNegative) digits.push_back(u'-');
    std::reverse(digits.begin(), digits.end());
    return digits;
}

// Keeps the low 64 bits in two's complement and silently drops higher words, so a number outside
// the int64_t range wraps.
int64_t TBigInteger::LongValue() const {
    uint64_t low = 0;
    if (!fMag.empty()) low = fMag[0];
    if (fMag.size() > 1) low |= uint64_t(fMag[1]) << 32;
    return fNegative ? int64_t(uint64_t(0) - low) : int64_t(low);
}

int32_t TBigInteger::IntValue() const {
    return int32_t(uint32_t(uint64_t(LongValue())));
}

TBytes TBigInteger::GetBytes() const {
    if (fMag.empty()) return TBytes{0};
    if (!fNegative) {
        TBytes r = GetBytes((BitCount() + 7) / 8);
        return r;
    }
    // The extra word guarantees a sign bit. Leading 0xFF bytes are then dropped while the next
    // byte still has its top bit set: -128 shrinks to 80, but -129 stays FF 7F.
    Mag twos = ToTwos(true, fMag, fMag.size() + 1);
    TBytes r;
    for (size_t i = twos.size(); i-- > 0;)
        for (int b = 3; b >= 0; --b) r.push_back(uint8_t(twos[i] >> (8 * b)));
    // Drop redundant sign bytes.
    size_t skip = 0;
    while (skip + 1 < r.size() && r[skip] == 0xFF && (r[skip + 1] & 0x80)) ++skip;
    r.erase(r.begin(), r.begin() + long(skip));
    return r;
}

TBytes TBigInteger::GetBytes(int length) const {
    // The size is that of the magnitude, and the sign is not written. A length too short for it
    // throws instead of cutting off high bytes.
    int needed = (BitCount() + 7) / 8;
    if (length < 1 || length < needed) InvalidArguments();
    TBytes r(size_t(length), 0);
    for (int i = 0; i < needed; ++i)
        r[size_t(length - 1 - i)] = uint8_t(fMag[size_t(i) / 4] >> (8 * (i % 4)));
    return r;
}

TBytes TBigInteger::GetBytesLE() const {
    int needed = std::max(1, (BitCount() + 7) / 8);
    TBytes r(size_t(needed), 0);
    for (int i = 0; i < (BitCount() + 7) / 8; ++i)
        r[size_t(i)] = uint8_t(fMag[size_t(i) / 4] >> (8 * (i % 4)));
    return r;
}

TLongWordArr TBigInteger::GetData() const {
    // Least significant word first, the reverse of the order the word-array constructor expects.
    // Zero yields one 0 word, not an empty array.
    return fMag.empty() ? Mag{0} : fMag;
}

void TBigInteger::PutBigIntegerLE(const TBytes& bytes) {
    fNegative = false;
    fMag.assign((bytes.size() + 3) / 4, 0);
    for (size_t i = 0; i < bytes.size(); ++i) fMag[i / 4] |= uint32_t(bytes[i]) << (8 * (i % 4));
    Normalize();
}

// Euclid on the magnitudes, so signs don't matter: 12 and 18 pass through (18, 12) and (12, 6) to
// (6, 0). If one number is zero, the result is the other's magnitude.
TBigInteger TBigInteger::gcd(const TBigInteger& other) const {
    Mag a = fMag, b = other.fMag;
    while (!b.empty()) {
        Mag q, r;
        DivModMag(a, b, q, r);
        a = std::move(b);
        b = std::move(r);
    }
    TBigInteger g;
    g.fMag = std::move(a);
    g.Normalize();
    return g;
}

TBigInteger TBigInteger::ModInverse(const TBigInteger& modulus) const {
    TBigInteger m = modulus.Abs();
    if (m.IsZero()) throw Exception(u"The BigInteger value has no inverse");
    // Extended Euclid on (a mod m, m).
    TBigInteger r0 = m, r1 = Mod(m), t0(0), t1(1);
    // Each r stays congruent to its t times this number modulo m. For 3 mod 7, r runs 7, 3, 1, 0
    // and t runs 0, 1, -2, 7; r0 ends as 1 with t0 = -2, which Mod turns into 5, and 3 * 5 = 15 =
    // 2 * 7 + 1.
    while (!r1.IsZero()) {
        TBigInteger q = r0.Div(r1);
        TBigInteger r2 = r0.Minus(q.Mul(r1));
        TBigInteger t2 = t0.Minus(q.Mul(t1));
        r0 = std::move(r1);
        r1 = std::move(r2);
        t0 = std::move(t1);
        t1 = std::move(t2);
    }
    if (!r0.Equal(TBigInteger(1))) throw Exception(u"The BigInteger value has no inverse");
    return t0.Mod(m);
}

// Returns a shared pointer so that the data outlives a later Changed on this object. The number
// must not be zero, since it is the divisor below.
std::shared_ptr<const TBigInteger::Barrett> TBigInteger::BarrettData() const {
    std::shared_ptr<const Barrett> data = fBarrett.load();
    if (!data) {
        std::lock_guard<std::mutex> guard(BarrettLock());
        // Looks again under the lock, because another thread may have built the data after the
        // first load.
        data = fBarrett.load();
        if (!data) {
            auto built = std::make_shared<Barrett>();
            built->k = fMag.size();
            built->modulus = fMag;
            // Word 2k set to 1 is 2^(64k), the dividend of the constant.
            Mag power(2 * built->k + 1, 0);
            power.back() = 1;
            Mag remainder;
            DivModMag(power, fMag, built->constant, remainder);
            data = built;
            fBarrett.store(data);
        }
    }
    return data;
}

// Requires 0 <= x < 2^(64k), that is, at most 2k words. For modulus 10 (k = 1) and x = 123,
// multiplying by the constant and dropping two words gives q = 12, and 123 - 120 leaves 3.
TBigInteger TBigInteger::BarrettReduce(const TBigInteger& x, const Barrett& b) const {
    size_t k = b.k;
    Mag q = ShrMag(x.fMag, 32 * (k - 1));
    q = MulMag(q, b.constant);
    q = ShrMag(q, 32 * (k + 1));
    // The true difference fits k + 1 words, so both sides are needed only modulo 2^(32(k + 1)).
    auto lowWords = [k](Mag m) {
        if (m.size() > k + 1) m.resize(k + 1);
        Trim(m);
        return m;
    };
    Mag r1 = lowWords(x.fMag);
    Mag r2 = lowWords(MulMag(q, b.modulus));
    Mag r;
    if (CompareMag(r1, r2) >= 0) {
        r = SubMag(r1, r2);
    } else {
        // The truncated r1 can be below r2; adding 2^(32(k + 1)) first undoes the wrap and keeps
        // SubMag's condition a >= b.
        Mag wrap(k + 2, 0);
        wrap[k + 1] = 1;
        r = SubMag(AddMag(r1, wrap), r2);
    }
    while (CompareMag(r, b.modulus) >= 0) r = SubMag(r, b.modulus);
    TBigInteger result;
    result.fMag = std::move(r);
    result.Normalize();
    return result;
}

TBigInteger TBigInteger::ModMul(const TBigInteger& other, const TBigInteger& modulus) const {
    TBigInteger m = modulus.Abs();
    if (m.IsZero()) throw platform::EZeroDivide(u"Division by zero");
    // Reducing both factors first keeps the product within the 2k words that BarrettReduce
    // accepts.
    TBigInteger a = Mod(m), b = other.Mod(m);
    return m.BarrettReduce(a.Mul(b), *m.BarrettData());
}

TBigInteger TBigInteger::ModPow(const TBigInteger& exponent, const TBigInteger& modulus) const {
    if (fNegative || exponent.fNegative) throw Exception(u"Only positive exponent is allowed");
    // Points at the caller's object, not a copy, so that its Barrett data is still there for the
    // next call with the same modulus.
    const TBigInteger* m = &modulus;
    TBigInteger positive;
    if (modulus.fNegative) {
        positive = modulus.Negate();
        m = &positive;
    }
    if (m->IsZero()) throw platform::EZeroDivide(u"Division by zero");
    // Without this an exponent of 0 would return 1, which is not a residue modulo 1.
    if (m->Equal(TBigInteger(1))) return TBigInteger(0);
    std::shared_ptr<const Barrett> barrett = m->BarrettData();
    const Barrett& b = *barrett;
    TBigInteger result(1);
    // A base longer than 2k words is outside the range of BarrettReduce and takes the long
    // division.
    TBigInteger square = fMag.size() <= 2 * b.k ? m->BarrettReduce(*this, b) : Mod(*m);
    int bits = exponent.BitCount();
    const TBigInteger one(1);
    // Reads the exponent from its lowest bit while square runs through base^(2^i). For 3^5 mod 7,
    // square is 3, 2, 4; bits 0 and 2 are set, so the result is 3 * 4 = 12, reduced to 5.
    for (int i = 0; i < bits; ++i) {
        if ((exponent.fMag[size_t(i) / 32] >> (i % 32)) & 1) {
            result = result.Mul(square);
            // A product with fewer than k words is already below the modulus and needs no
            // reduction.
            if (result.fMag.size() >= b.k) result = m->BarrettReduce(result, b);
        }
        if (i + 1 < bits) {
            square = square.Mul(square);
            if (square.fMag.size() >= b.k) square = m->BarrettReduce(square, b);
            // Once square is 1, all later squares are 1 too and the remaining bits cannot change
            // the result.
            if (square.Equal(one)) break;
        }
    }
    return result;
}

}  // namespace dal
