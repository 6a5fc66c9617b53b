/*
 * Builds, for one set of target width, source width, start and step, a table per group of eight
 * target samples: where the group's 16-byte window starts in the source row, which two bytes of
 * that window each sample blends, and their weights, which sum to 128. Filter then blends a row
 * from that table, two groups per step with AVX2 when the CPU has it, otherwise one sample at a
 * time; both compute (a * wa + b * wb + 64) >> 7. A failed Prepare leaves the width at 0, so
 * Filter then writes nothing.
 */
#include "device/CMPlaneColumnFilter.h"

#include "device/CMSamplePlace.h"

#include <algorithm>
#include <cmath>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KX_WIDE_PLANE_COLUMNS 1
#endif

namespace
{
constexpr int GROUP = CMPlaneColumnFilter::TARGET_GROUP;
constexpr int GROUP_BYTES = 2 * GROUP;

inline uint8_t BlendOne(const uint8_t* window, const uint8_t* shuffle, const uint8_t* weights)
{
    // Example: fraction 32 gives weights 96 and 32; samples 100 and 200 give (9600 + 6400 + 64) >>
    // 7 = 125.
    return uint8_t((window[shuffle[0]] * weights[0] + window[shuffle[1]] * weights[1] + 64) >> 7);
}

#ifdef KX_WIDE_PLANE_COLUMNS
__attribute__((target("avx2"))) void FilterWide(uint8_t* target, const uint8_t* source, const int32_t* window,
                                                const uint8_t* shuffle, const uint8_t* weights, int groups)
{
    // (a * wa + b * wb + 64) >> 7: mulhrs by 256 rounds x / 128.
    const __m256i round = _mm256_set1_epi16(256);
    int g = 0;
    for (; g + 2 <= groups; g += 2) {
        // Group g goes in the low 128-bit lane and g + 1 in the high one; the byte shuffle works
        // within each lane, so offsets below 16 pick from that group's own window.
        const __m256i s = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(source + window[g + 1]),
                                              reinterpret_cast<const __m128i*>(source + window[g]));
        const __m256i pairs = _mm256_shuffle_epi8(
            s, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(shuffle + size_t(g) * GROUP_BYTES)));
        // Unsigned samples times signed weights, summed in pairs to 16 bits: at most 255 * 128 =
        // 32640, so no saturation.
        __m256i v = _mm256_maddubs_epi16(
            pairs, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(weights + size_t(g) * GROUP_BYTES)));
        v = _mm256_mulhrs_epi16(v, round);
        // Each lane's eight results land in its low eight bytes, which are stored as the two
        // groups.
        const __m256i packed = _mm256_packus_epi16(v, v);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(target + size_t(g) * GROUP), _mm256_castsi256_si128(packed));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(target + size_t(g) * GROUP + GROUP),
                         _mm256_extracti128_si256(packed, 1));
    }
    // An odd last group takes the 128-bit form of the same steps.
    for (; g < groups; ++g) {
        const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + window[g]));
        __m128i v = _mm_maddubs_epi16(
            _mm_shuffle_epi8(s, _mm_loadu_si128(reinterpret_cast<const __m128i*>(shuffle + size_t(g) * GROUP_BYTES))),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(weights + size_t(g) * GROUP_BYTES)));
        v = _mm_mulhrs_epi16(v, _mm256_castsi256_si128(round));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(target + size_t(g) * GROUP), _mm_packus_epi16(v, v));
    }
}
#endif
} // namespace

bool CMPlaneColumnFilter::Wide()
{
#ifdef KX_WIDE_PLANE_COLUMNS
    static const bool wide = __builtin_cpu_supports("avx2");
    return wide;
#else
    return false;
#endif
}

bool CMPlaneColumnFilter::Prepare(int width, int sourceWidth, double first, double step)
{
    // Same inputs reuse the table; an empty window means the last Prepare failed and must be
    // redone.
    if (width == m_iWidth && sourceWidth == m_iSourceWidth && first == m_dFirst && step == m_dStep &&
        !m_Window.empty()) {
        return true;
    }
    // Cleared first, so any failure below leaves no table that looks usable.
    m_iWidth = 0;
    m_Window.clear();
    if (width <= 0 || sourceWidth <= 0 || !std::isfinite(first) || !std::isfinite(step) || step < 0) {
        return false;
    }
    // Example: width 20 makes 3 groups, 24 samples; samples 20 to 23 repeat sample 19.
    const int groups = (width + GROUP - 1) / GROUP;
    m_Window.resize(size_t(groups));
    // Whole groups: the last one's spare samples repeat its last.
    m_Shuffle.resize(size_t(groups) * GROUP_BYTES);
    m_Weights.resize(size_t(groups) * GROUP_BYTES);
    for (int g = 0; g < groups; ++g) {
        int start = 0;
        for (int k = 0; k < GROUP; ++k) {
            const int i = std::min(g * GROUP + k, width - 1);
            const CMSamplePlace place = CMSamplePlace::At(first + i * step, sourceWidth, 128);
            // The place gives the left source sample and the right neighbour's share out of 128.
            const int left = place.index;
            const int fraction = place.fraction;
            // With no fraction both bytes are the same sample, and 64 + 64 reproduces it exactly.
            const int right = fraction == 0 ? left : left + 1;
            if (k == 0) {
                start = left;
                m_Window[size_t(g)] = start;
            }
            // A group must fit one window: with step 3 its eighth sample lies about 21 samples
            // past its first, beyond 16 bytes, so Prepare fails.
            if (left < start || right - start >= GROUP_BYTES) {
                m_Window.clear();
                return false;
            }
            uint8_t* shuffle = m_Shuffle.data() + size_t(g) * GROUP_BYTES + 2 * k;
            uint8_t* weights = m_Weights.data() + size_t(g) * GROUP_BYTES + 2 * k;
            shuffle[0] = uint8_t(left - start);
            shuffle[1] = uint8_t(right - start);
            // pmaddubsw's weights are signed bytes: 128 does not fit.
            weights[0] = uint8_t(fraction == 0 ? 64 : 128 - fraction);
            weights[1] = uint8_t(fraction == 0 ? 64 : fraction);
        }
    }
    // The key is stored only after the whole table is built, so the reuse test matches only
    // complete tables.
    m_iWidth = width;
    m_iSourceWidth = sourceWidth;
    m_dFirst = first;
    m_dStep = step;
    return true;
}

void CMPlaneColumnFilter::FilterPlain(uint8_t* target, const uint8_t* source) const
{
    for (int i = 0; i < m_iWidth; ++i) {
        // Reads the same per-group layout as the wide path, one sample at a time.
        const size_t g = size_t(i / GROUP);
        const size_t at = g * GROUP_BYTES + 2 * size_t(i % GROUP);
        target[i] = BlendOne(source + m_Window[g], m_Shuffle.data() + at, m_Weights.data() + at);
    }
}

void CMPlaneColumnFilter::Filter(uint8_t* target, const uint8_t* source) const
{
#ifdef KX_WIDE_PLANE_COLUMNS
    // The wide path writes whole groups, up to seven samples past the width; the plain path writes
    // exactly the width.
    if (Wide() && m_iWidth > 0) {
        FilterWide(target, source, m_Window.data(), m_Shuffle.data(), m_Weights.data(),
                   (m_iWidth + GROUP - 1) / GROUP);
        return;
    }
#endif
    FilterPlain(target, source);
}
