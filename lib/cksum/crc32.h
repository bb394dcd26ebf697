// CRC-32 of ISO/IEC 8802-3 (the reflected polynomial 0xEDB88320, register preset to all ones
// and complemented at the end): the checksum that "cksum -o 3" prints.
//
// Header-only so that the small static checksum program, the package builder and the
// benchmarks share one implementation without linking a library. Large inputs are folded with
// carry-less multiplication (PCLMULQDQ, or VPCLMULQDQ on 256/512-bit registers where the CPU has
// it) and the last bytes go through a slicing-by-8 table; CPUs without PCLMULQDQ use the table
// for everything.
#ifndef VEXO_LIB_CKSUM_CRC32_H
#define VEXO_LIB_CKSUM_CRC32_H

#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vexocrc {

namespace detail {

constexpr uint32_t kPoly = 0xEDB88320u;

struct Tables {
    uint32_t t[8][256];
};

constexpr Tables MakeTables() {
    Tables s{};
    for (uint32_t b = 0; b < 256; ++b) {
        uint32_t c = b;
        for (int k = 0; k < 8; ++k) {
            c = (c >> 1) ^ ((c & 1u) != 0 ? kPoly : 0u);
        }
        s.t[0][b] = c;
    }
    for (int i = 1; i < 8; ++i) {
        for (uint32_t b = 0; b < 256; ++b) {
            uint32_t prev = s.t[i - 1][b];
            s.t[i][b] = (prev >> 8) ^ s.t[0][prev & 0xffu];
        }
    }
    return s;
}

inline constexpr Tables kTables = MakeTables();

// Bit-reflected x^n mod P over 33 bits (bit j is the coefficient of x^(32-j)): the factor that
// moves a 64-bit half of a 128-bit lane n - 32 or n + 32 bits further down the message,
// depending on which half it multiplies.
constexpr uint64_t FoldConstant(int n) {
    uint64_t r = 1;  // x^0, in normal bit order with bit 32 as x^32
    for (int i = 0; i < n; ++i) {
        r <<= 1;
        if ((r & (uint64_t{1} << 32)) != 0) {
            r ^= (uint64_t{1} << 32) | 0x04C11DB7u;
        }
    }
    uint64_t out = 0;
    for (int j = 0; j <= 32; ++j) {
        if ((r >> (32 - j)) & 1u) {
            out |= uint64_t{1} << j;
        }
    }
    return out;
}

// Constants that fold a 128-bit lane forward by `bits`: the low half of a lane holds the
// higher-degree coefficients of the reflected message, hence the +32 for it.
struct Fold {
    uint64_t lo, hi;
};
constexpr Fold FoldBy(int bits) {
    return Fold{FoldConstant(bits + 32), FoldConstant(bits - 32)};
}

inline constexpr Fold kFold128 = FoldBy(128);
inline constexpr Fold kFold512 = FoldBy(512);
inline constexpr Fold kFold1024 = FoldBy(1024);
inline constexpr Fold kFold2048 = FoldBy(2048);

inline uint32_t UpdateTable(uint32_t crc, const unsigned char *p, size_t len) {
    const auto &t = kTables.t;
    while (len >= 8) {
        uint32_t lo, hi;
        std::memcpy(&lo, p, 4);
        std::memcpy(&hi, p + 4, 4);
        lo ^= crc;
        crc = t[7][lo & 0xff] ^ t[6][(lo >> 8) & 0xff] ^ t[5][(lo >> 16) & 0xff] ^ t[4][lo >> 24] ^
              t[3][hi & 0xff] ^ t[2][(hi >> 8) & 0xff] ^ t[1][(hi >> 16) & 0xff] ^ t[0][hi >> 24];
        p += 8;
        len -= 8;
    }
    while (len-- > 0) {
        crc = (crc >> 8) ^ t[0][(crc ^ *p++) & 0xff];
    }
    return crc;
}

// The folded state is congruent to the message consumed so far: its bytes, run through the
// table from a zero register, give the register for that message.
inline uint32_t FinishLane(const void *lane, const unsigned char *tail, size_t tailLen) {
    uint32_t crc = UpdateTable(0, static_cast<const unsigned char *>(lane), 16);
    return UpdateTable(crc, tail, tailLen);
}

__attribute__((target("pclmul,sse4.1"))) inline __m128i FoldLane(__m128i x, __m128i k) {
    __m128i lo = _mm_clmulepi64_si128(x, k, 0x00);
    __m128i hi = _mm_clmulepi64_si128(x, k, 0x11);
    return _mm_xor_si128(lo, hi);
}

// Folds four 128-bit lanes into one and then the remaining whole 16-byte blocks.
__attribute__((target("pclmul,sse4.1"))) inline uint32_t FinishFour(__m128i x0, __m128i x1,
                                                                    __m128i x2, __m128i x3,
                                                                    const unsigned char *p,
                                                                    size_t len) {
    const __m128i k128 =
        _mm_set_epi64x(static_cast<long long>(kFold128.hi), static_cast<long long>(kFold128.lo));
    __m128i x = _mm_xor_si128(FoldLane(x0, k128), x1);
    x = _mm_xor_si128(FoldLane(x, k128), x2);
    x = _mm_xor_si128(FoldLane(x, k128), x3);
    while (len >= 16) {
        x = _mm_xor_si128(FoldLane(x, k128), _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)));
        p += 16;
        len -= 16;
    }
    alignas(16) unsigned char lane[16];
    _mm_store_si128(reinterpret_cast<__m128i *>(lane), x);
    return FinishLane(lane, p, len);
}

#define VEXOCRC_TARGET_256 __attribute__((target("vpclmulqdq,avx2,pclmul,sse4.1"), always_inline))
#define VEXOCRC_TARGET_512 \
    __attribute__((target("vpclmulqdq,avx512f,avx512vl,avx2,pclmul,sse4.1"), always_inline))

__attribute__((target("pclmul,sse4.1"), always_inline)) inline __m128i Load128(
    const unsigned char *q) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(q));
}
VEXOCRC_TARGET_256 inline __m256i Load256(const unsigned char *q) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(q));
}
VEXOCRC_TARGET_256 inline __m256i Fold256(__m256i x, __m256i k) {
    return _mm256_xor_si256(_mm256_clmulepi64_epi128(x, k, 0x00),
                            _mm256_clmulepi64_epi128(x, k, 0x11));
}
VEXOCRC_TARGET_512 inline __m512i Load512(const unsigned char *q) {
    return _mm512_loadu_si512(q);
}
VEXOCRC_TARGET_512 inline __m512i Fold512(__m512i x, __m512i k) {
    return _mm512_xor_si512(_mm512_clmulepi64_epi128(x, k, 0x00),
                            _mm512_clmulepi64_epi128(x, k, 0x11));
}

// 64 bytes and more: four 128-bit lanes folded 512 bits at a time.
__attribute__((target("pclmul,sse4.1"))) inline uint32_t UpdateClmul(uint32_t crc,
                                                                     const unsigned char *p,
                                                                     size_t len) {
    __m128i x0 = _mm_xor_si128(Load128(p), _mm_cvtsi32_si128(static_cast<int>(crc)));
    __m128i x1 = Load128(p + 16), x2 = Load128(p + 32), x3 = Load128(p + 48);
    p += 64;
    len -= 64;
    const __m128i k512 =
        _mm_set_epi64x(static_cast<long long>(kFold512.hi), static_cast<long long>(kFold512.lo));
    while (len >= 64) {
        x0 = _mm_xor_si128(FoldLane(x0, k512), Load128(p));
        x1 = _mm_xor_si128(FoldLane(x1, k512), Load128(p + 16));
        x2 = _mm_xor_si128(FoldLane(x2, k512), Load128(p + 32));
        x3 = _mm_xor_si128(FoldLane(x3, k512), Load128(p + 48));
        p += 64;
        len -= 64;
    }
    return FinishFour(x0, x1, x2, x3, p, len);
}

// 256 bytes and more with VPCLMULQDQ on 256-bit registers: four registers of two lanes each,
// folded 1024 bits at a time, then the eight lanes down to four.
__attribute__((target("vpclmulqdq,avx2,pclmul,sse4.1"))) inline uint32_t UpdateVclmul256(
    uint32_t crc, const unsigned char *p, size_t len) {
    __m256i y0 = _mm256_xor_si256(Load256(p),
                                  _mm256_zextsi128_si256(_mm_cvtsi32_si128(static_cast<int>(crc))));
    __m256i y1 = Load256(p + 32), y2 = Load256(p + 64), y3 = Load256(p + 96);
    p += 128;
    len -= 128;
    const __m256i k1024 = _mm256_set_epi64x(
        static_cast<long long>(kFold1024.hi), static_cast<long long>(kFold1024.lo),
        static_cast<long long>(kFold1024.hi), static_cast<long long>(kFold1024.lo));
    while (len >= 128) {
        y0 = _mm256_xor_si256(Fold256(y0, k1024), Load256(p));
        y1 = _mm256_xor_si256(Fold256(y1, k1024), Load256(p + 32));
        y2 = _mm256_xor_si256(Fold256(y2, k1024), Load256(p + 64));
        y3 = _mm256_xor_si256(Fold256(y3, k1024), Load256(p + 96));
        p += 128;
        len -= 128;
    }
    // Lanes in message order: y0.lo y0.hi y1.lo y1.hi ... y3.hi; fold y0,y1 onto y2,y3 (512
    // bits further), leaving the four lanes y2.lo y2.hi y3.lo y3.hi.
    const __m256i k512 =
        _mm256_set_epi64x(static_cast<long long>(kFold512.hi), static_cast<long long>(kFold512.lo),
                          static_cast<long long>(kFold512.hi), static_cast<long long>(kFold512.lo));
    y2 = _mm256_xor_si256(Fold256(y0, k512), y2);
    y3 = _mm256_xor_si256(Fold256(y1, k512), y3);
    return FinishFour(_mm256_castsi256_si128(y2), _mm256_extracti128_si256(y2, 1),
                      _mm256_castsi256_si128(y3), _mm256_extracti128_si256(y3, 1), p, len);
}

// 512 bytes and more with VPCLMULQDQ on 512-bit registers: four registers of four lanes,
// folded 2048 bits at a time.
__attribute__((target("vpclmulqdq,avx512f,avx512vl,avx2,pclmul,sse4.1"))) inline uint32_t
UpdateVclmul512(uint32_t crc, const unsigned char *p, size_t len) {
    __m512i z0 = _mm512_xor_si512(Load512(p),
                                  _mm512_zextsi128_si512(_mm_cvtsi32_si128(static_cast<int>(crc))));
    __m512i z1 = Load512(p + 64), z2 = Load512(p + 128), z3 = Load512(p + 192);
    p += 256;
    len -= 256;
    const __m512i k2048 = _mm512_set4_epi64(
        static_cast<long long>(kFold2048.hi), static_cast<long long>(kFold2048.lo),
        static_cast<long long>(kFold2048.hi), static_cast<long long>(kFold2048.lo));
    while (len >= 256) {
        z0 = _mm512_xor_si512(Fold512(z0, k2048), Load512(p));
        z1 = _mm512_xor_si512(Fold512(z1, k2048), Load512(p + 64));
        z2 = _mm512_xor_si512(Fold512(z2, k2048), Load512(p + 128));
        z3 = _mm512_xor_si512(Fold512(z3, k2048), Load512(p + 192));
        p += 256;
        len -= 256;
    }
    // 16 lanes down to 4: z0 and z1 fold onto z2 and z3 (1024 bits), then z2 onto z3 (512).
    const __m512i k1024 = _mm512_set4_epi64(
        static_cast<long long>(kFold1024.hi), static_cast<long long>(kFold1024.lo),
        static_cast<long long>(kFold1024.hi), static_cast<long long>(kFold1024.lo));
    const __m512i k512 =
        _mm512_set4_epi64(static_cast<long long>(kFold512.hi), static_cast<long long>(kFold512.lo),
                          static_cast<long long>(kFold512.hi), static_cast<long long>(kFold512.lo));
    z2 = _mm512_xor_si512(Fold512(z0, k1024), z2);
    z3 = _mm512_xor_si512(Fold512(z1, k1024), z3);
    z3 = _mm512_xor_si512(Fold512(z2, k512), z3);
    alignas(64) unsigned char lanes[64];
    _mm512_store_si512(lanes, z3);
    return FinishFour(Load128(lanes), Load128(lanes + 16), Load128(lanes + 32), Load128(lanes + 48),
                      p, len);
}

}  // namespace detail

// The ways of computing, slowest first; each one uses the slower ones for short inputs.
enum class Engine { kTable, kClmul, kVclmul256, kVclmul512 };

namespace detail {

inline Engine DetectEngine() {
    __builtin_cpu_init();
    if (!__builtin_cpu_supports("pclmul") || !__builtin_cpu_supports("sse4.1")) {
        return Engine::kTable;
    }
    if (__builtin_cpu_supports("vpclmulqdq")) {
        if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl")) {
            return Engine::kVclmul512;
        }
        if (__builtin_cpu_supports("avx2")) {
            return Engine::kVclmul256;
        }
    }
    return Engine::kClmul;
}

}  // namespace detail

// The fastest engine this CPU can run.
inline Engine BestEngine() {
    static const Engine engine = detail::DetectEngine();
    return engine;
}

// Continues the raw register `crc` over `len` bytes with `engine` (one the CPU has).
inline uint32_t UpdateWith(Engine engine, uint32_t crc, const void *data, size_t len) {
    const auto *p = static_cast<const unsigned char *>(data);
    switch (engine) {
        case Engine::kVclmul512:
            if (len >= 1024) {
                return detail::UpdateVclmul512(crc, p, len);
            }
            [[fallthrough]];
        case Engine::kVclmul256:
            if (len >= 512) {
                return detail::UpdateVclmul256(crc, p, len);
            }
            [[fallthrough]];
        case Engine::kClmul:
            if (len >= 64) {
                return detail::UpdateClmul(crc, p, len);
            }
            [[fallthrough]];
        case Engine::kTable:
            break;
    }
    return detail::UpdateTable(crc, p, len);
}

// Continues the raw register `crc` (start with 0xFFFFFFFF, complement at the end) over `len`
// bytes with the fastest engine of this CPU.
inline uint32_t Update(uint32_t crc, const void *data, size_t len) {
    return UpdateWith(BestEngine(), crc, data, len);
}

// CRC-32 of one buffer.
inline uint32_t Crc32(const void *data, size_t len) {
    return ~Update(0xFFFFFFFFu, data, len);
}

}  // namespace vexocrc

#endif
