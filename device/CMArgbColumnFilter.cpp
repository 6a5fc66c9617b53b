/*
 * Builds, for one target width and sampling position, a table of left source pixel indices and
 * 7-bit blend weights, then blends each ARGB row from it. Prepare rebuilds the table only when
 * width, x or dx change, and Filter reads the width and positions it stored, so Prepare must come
 * first. With AVX2, Filter blends eight pixels per step from the table; otherwise libyuv's column
 * kernel recomputes positions from x and dx.
 */
#include "device/CMArgbColumnFilter.h"

#include <libyuv/cpu_id.h>
#include <libyuv/row.h>
#include <libyuv/scale_row.h>

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KX_WIDE_COLUMNS 1
#endif

namespace
{
constexpr int WEIGHT_BYTES = 8;   // per target pixel

// One target pixel, as libyuv's C kernel blends it.
inline void BlendOne(uint8_t* target, const uint8_t* left, int fraction)
{
    for (int c = 0; c < 4; ++c) {
        // fraction ^ 0x7f is 127 - fraction here. For fraction 32, left 200 and right 100: (200*95
        // + 100*32) >> 7 = 22200 >> 7 = 173.
        target[c] = uint8_t((left[c] * (fraction ^ 0x7f) + left[c + 4] * fraction) >> 7);
    }
}

#ifdef KX_WIDE_COLUMNS
inline long long PixelPair(const uint8_t* source, int32_t index)
{
    long long pair;
    // Loads the left pixel and its right neighbour as 8 bytes with no alignment assumed, which is
    // why the source row must hold the pixel after the last one sampled.
    std::memcpy(&pair, source + size_t(index) * 4, sizeof pair);
    return pair;
}

// Gathers are slow on some CPUs; eight plain loads of a pixel pair are not.
__attribute__((target("avx2"))) void FilterWide(uint8_t* target, const uint8_t* source, const int32_t* index,
                                                const uint8_t* weights, int width)
{
    // Each pair's bytes side by side: (left B, right B, left G, right G, ...).
    const __m256i interleave = _mm256_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15, 0, 4, 1, 5, 2,
                                                6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15);
    int i = 0;
    for (; i + 8 <= width; i += 8) {
        __m256i low = _mm256_setr_epi64x(PixelPair(source, index[i]), PixelPair(source, index[i + 1]),
                                         PixelPair(source, index[i + 2]), PixelPair(source, index[i + 3]));
        __m256i high = _mm256_setr_epi64x(PixelPair(source, index[i + 4]), PixelPair(source, index[i + 5]),
                                          PixelPair(source, index[i + 6]), PixelPair(source, index[i + 7]));
        low = _mm256_shuffle_epi8(low, interleave);
        high = _mm256_shuffle_epi8(high, interleave);
        const auto* w = reinterpret_cast<const __m256i*>(weights + size_t(i) * WEIGHT_BYTES);
        // maddubs multiplies the unsigned pixel bytes by the signed weights and adds each (left,
        // right) pair. At most 255*127 = 32385 fits 16 bits, and the shift by 7 matches BlendOne.
        // Each 32-byte weight load covers four pixels.
        low = _mm256_srli_epi16(_mm256_maddubs_epi16(low, _mm256_loadu_si256(w)), 7);
        high = _mm256_srli_epi16(_mm256_maddubs_epi16(high, _mm256_loadu_si256(w + 1)), 7);
        // packus works per 128-bit lane: put the four 64-bit results back in order.
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(low, high), 0xD8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(target + size_t(i) * 4), packed);
    }
    for (; i < width; ++i) {
        // The odd pixels past the last group of eight use the scalar blend; byte 1 of a pixel's
        // weights is f.
        BlendOne(target + size_t(i) * 4, source + size_t(index[i]) * 4, weights[size_t(i) * WEIGHT_BYTES + 1]);
    }
}
#endif

using FilterColsFn = void (*)(uint8_t*, const uint8_t*, int, int, int);

FilterColsFn NarrowFilter()
{
#if defined(HAS_SCALEARGBFILTERCOLS_SSSE3)
    if (libyuv::TestCpuFlag(libyuv::kCpuHasSSSE3)) {
        return libyuv::ScaleARGBFilterCols_SSSE3;
    }
#endif
    return libyuv::ScaleARGBFilterCols_C;
}
} // namespace

bool CMArgbColumnFilter::Wide()
{
#ifdef KX_WIDE_COLUMNS
    // The static keeps the CPU query to the first call.
    static const bool wide = __builtin_cpu_supports("avx2");
    return wide;
#else
    return false;
#endif
}

void CMArgbColumnFilter::Prepare(int width, int x, int dx)
{
    // An empty table forces a build even when the stored values match.
    if (width == m_iWidth && x == m_iX && dx == m_iDx && !m_Index.empty()) {
        return;
    }
    m_iWidth = width;
    m_iX = x;
    m_iDx = dx;
    m_Index.resize(size_t(width));
    m_Weights.resize(size_t(width) * WEIGHT_BYTES);
    int position = x;
    for (int i = 0; i < width; ++i, position += dx) {
        // position is 16.16 fixed point; bits 9 to 15 are the top seven fraction bits. For 1.5
        // (0x18000): index 1, fraction 64, an even blend.
        const int fraction = (position >> 9) & 0x7f;
        m_Index[size_t(i)] = position >> 16;
        uint8_t* w = m_Weights.data() + size_t(i) * WEIGHT_BYTES;
        for (int c = 0; c < 4; ++c) {
            // Weights alternate (127 - f, f) to match the interleaved bytes the shuffle produces.
            w[2 * c] = uint8_t(fraction ^ 0x7f);
            w[2 * c + 1] = uint8_t(fraction);
        }
    }
}

void CMArgbColumnFilter::Filter(uint8_t* target, const uint8_t* source) const
{
#ifdef KX_WIDE_COLUMNS
    if (Wide()) {
        FilterWide(target, source, m_Index.data(), m_Weights.data(), m_iWidth);
        return;
    }
#endif
    NarrowFilter()(target, source, m_iWidth, m_iX, m_iDx);
}
