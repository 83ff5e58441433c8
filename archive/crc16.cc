// The CRC-16 of LHa: polynomial 0x8005 processed reflected (0xA001), from 0,
// no final XOR.
//
// The byte-at-a-time form waits for each step's result before the next
// look-up can start, about 1.5 ns a byte here: as long as decoding the data
// itself. So crc16 takes many bytes a step, in one of two ways:
//
// - Slicing by 16, in portable C++: table k gives what a byte does to the
//   register when k bytes follow it; the sixteen look-ups of a step are
//   independent of one another, so that they overlap. The CRC is linear, so
//   the register (16 bits) goes into the first two bytes of the step and the
//   contributions of all sixteen bytes are XORed together.
// - Folding with carry-less multiplication, where the processor has it
//   (asked at run time, so that the program runs on any x86-64): 64 bytes a
//   step in four lanes of 16. A lane A followed by n more bits of data has
//   the CRC of A * x^n, and A * x^n mod P is found by multiplying each half of
//   A by a constant x^k mod P (16 bits). So a lane is replaced by the two
//   products XORed into the data n bits on, which leaves the CRC unchanged;
//   the last lane's 16 bytes then go through the tables.
#include <string.h>

#include "archive/crc16.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define TAMOZ_CRC_CLMUL 1
#include <immintrin.h>
#endif

namespace {
const int SLICES = 16;
const uint32_t POLY = 0x18005;  // x^16 + x^15 + x^2 + 1

// x^n mod P, its coefficient of x^t in bit t.
uint32_t x_power_mod(unsigned n) {
    uint32_t r = 1;
    for (unsigned i = 0; i < n; ++i) {
        r <<= 1;
        if (r & 0x10000) r ^= POLY;
    }
    return r;
}

// The constant that carry-less multiplication of reflected operands needs to
// multiply by x^n: their product comes out one bit to the left, a factor x, so
// the constant is x^(n-1) mod P, reflected into 64 bits (x^t in bit 63 - t).
uint64_t fold_constant(unsigned n) {
    uint32_t r = x_power_mod(n - 1);
    uint64_t v = 0;
    for (int t = 0; t < 16; ++t)
        if (r >> t & 1) v |= 1ull << (63 - t);
    return v;
}

struct Tables {
    uint16_t t[SLICES][256];
    // For the folding: a lane's first half (its low 64 bits, the earlier
    // bits) is worth x^(n+64) and its second half x^n, n bits before the data
    // it is folded into.
    uint64_t k512_first, k512_second, k128_first, k128_second;
    Tables() {
        for (unsigned i = 0; i < 256; ++i) {
            unsigned c = i;
            for (int k = 0; k < 8; ++k) c = c & 1 ? (c >> 1) ^ 0xA001 : c >> 1;
            t[0][i] = static_cast<uint16_t>(c);
        }
        for (int k = 1; k < SLICES; ++k)
            for (unsigned i = 0; i < 256; ++i) t[k][i] = static_cast<uint16_t>(t[k - 1][i] >> 8 ^ t[0][t[k - 1][i] & 0xFF]);
        k512_first = fold_constant(512 + 64);
        k512_second = fold_constant(512);
        k128_first = fold_constant(128 + 64);
        k128_second = fold_constant(128);
    }
};
const Tables tables;

inline uint64_t load_le64(const uint8_t *p) {
    uint64_t v;
    memcpy(&v, p, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v = __builtin_bswap64(v);
#endif
    return v;
}

uint16_t crc16_sliced(uint16_t crc, const uint8_t *p, size_t n) {
    const uint16_t(*t)[256] = tables.t;
    uint32_t c = crc;
    for (; n >= SLICES; n -= SLICES, p += SLICES) {
        uint64_t a = load_le64(p) ^ c, b = load_le64(p + 8);
        c = t[15][a & 0xFF] ^ t[14][a >> 8 & 0xFF] ^ t[13][a >> 16 & 0xFF] ^ t[12][a >> 24 & 0xFF] ^
            t[11][a >> 32 & 0xFF] ^ t[10][a >> 40 & 0xFF] ^ t[9][a >> 48 & 0xFF] ^ t[8][a >> 56] ^
            t[7][b & 0xFF] ^ t[6][b >> 8 & 0xFF] ^ t[5][b >> 16 & 0xFF] ^ t[4][b >> 24 & 0xFF] ^
            t[3][b >> 32 & 0xFF] ^ t[2][b >> 40 & 0xFF] ^ t[1][b >> 48 & 0xFF] ^ t[0][b >> 56];
    }
    return crc16_plain(static_cast<uint16_t>(c), p, n);
}

#ifdef TAMOZ_CRC_CLMUL
// Lane x, n bits before data d: what has the same CRC as both, in d's place.
__attribute__((target("pclmul"))) inline __m128i fold(__m128i x, __m128i k, __m128i d) {
    return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), d);
}

inline __m128i load(const uint8_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }

// n >= 64.
__attribute__((target("pclmul"))) uint16_t crc16_folded(uint16_t crc, const uint8_t *p, size_t n) {
    const __m128i k512 = _mm_set_epi64x(static_cast<long long>(tables.k512_second),
                                        static_cast<long long>(tables.k512_first));
    const __m128i k128 = _mm_set_epi64x(static_cast<long long>(tables.k128_second),
                                        static_cast<long long>(tables.k128_first));
    __m128i a = _mm_xor_si128(load(p), _mm_cvtsi32_si128(crc)), b = load(p + 16), c = load(p + 32), d = load(p + 48);
    for (p += 64, n -= 64; n >= 64; p += 64, n -= 64) {
        a = fold(a, k512, load(p));
        b = fold(b, k512, load(p + 16));
        c = fold(c, k512, load(p + 32));
        d = fold(d, k512, load(p + 48));
    }
    d = fold(fold(fold(a, k128, b), k128, c), k128, d);
    uint8_t last[16];
    _mm_storeu_si128(reinterpret_cast<__m128i *>(last), d);
    return crc16_sliced(crc16_sliced(0, last, 16), p, n);
}

bool clmul_available() {
    __builtin_cpu_init();  // this runs before the constructors that would do it
    return __builtin_cpu_supports("pclmul");
}
const bool has_clmul = clmul_available();
#endif
}  // namespace

uint16_t crc16_plain(uint16_t crc, const uint8_t *p, size_t n) {
    const uint16_t *t = tables.t[0];
    for (size_t i = 0; i < n; ++i) crc = static_cast<uint16_t>(t[(crc ^ p[i]) & 0xFF] ^ crc >> 8);
    return crc;
}

uint16_t crc16(uint16_t crc, const uint8_t *p, size_t n) {
#ifdef TAMOZ_CRC_CLMUL
    if (n >= 128 && has_clmul) return crc16_folded(crc, p, n);
#endif
    return crc16_sliced(crc, p, n);
}

// The CRC of a pattern repeated, in O(log n) steps.
//
// The register holds a polynomial of degree below 16, reflected: bit 15 is
// x^0. The CRC starts from 0 and has no final XOR, so it is linear: the CRC
// of A followed by B is CRC(A) * x^(8|B|) mod P, XORed with CRC(B) (the
// register that A leaves, run through |B| zero bytes, plus what B alone
// makes). m bytes of the pattern (a whole number of periods) then map a
// register r to a*r + q, a = x^(8m) mod P and q = CRC of the m bytes from 0;
// that map applied j times is found by squaring it, as a power is.
namespace {
// a * b mod P, both reflected.
uint32_t multiply_mod(uint32_t a, uint32_t b) {
    uint32_t product = 0;
    for (uint32_t m = 0x8000; m && a; m >>= 1) {  // the terms of a from x^0 up
        if (a & m) {
            product ^= b;
            a ^= m;
        }
        b = b & 1 ? (b >> 1) ^ 0xA001 : b >> 1;  // b * x
    }
    return product;
}

// x^(8n) mod P: the effect of n zero bytes on the register.
uint32_t zero_bytes(uint64_t n) {
    uint32_t result = 0x8000, square = 0x0080;  // x^0; x^8
    for (; n; n >>= 1) {
        if (n & 1) result = multiply_mod(result, square);
        square = multiply_mod(square, square);
    }
    return result;
}
}  // namespace

uint16_t crc16_repeat(uint16_t crc, const uint8_t *pattern, size_t period, uint64_t count) {
    // A block of whole periods of some length, and the map it makes.
    uint8_t block[256];
    size_t m = period <= sizeof block ? sizeof block / period * period : 0;
    if (m == 0 || count < 2 * m) {
        for (uint64_t i = 0; i < count; ++i) crc = crc16_plain(crc, pattern + i % period, 1);
        return crc;
    }
    for (size_t i = 0; i < m; ++i) block[i] = pattern[i % period];
    uint32_t a = zero_bytes(m), q = crc16(0, block, m), r = crc;
    for (uint64_t j = count / m; j; j >>= 1) {
        if (j & 1) r = multiply_mod(a, r) ^ q;
        q = multiply_mod(a, q) ^ q;  // the map applied twice: a^2 * r + (a * q + q)
        a = multiply_mod(a, a);
    }
    return crc16(static_cast<uint16_t>(r), block, static_cast<size_t>(count % m));
}
