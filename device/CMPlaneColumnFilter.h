#pragma once

#include <cstdint>
#include <vector>

// The across-a-row half of a bilinear scale of one byte plane (a JPEG's
// luma or chroma samples): each target sample blends two neighbouring source
// samples by a 7-bit fraction. Where each target sample samples is worked
// out once per size, eight at a time from one 16-byte window of the row, so
// that with AVX2 sixteen are blended by a shuffle and a multiply.
class CMPlaneColumnFilter
{
public:
    // Bytes a source row must hold past its last sample: a window is read
    // whole from where it starts.
    static constexpr int SOURCE_SLACK = 16;

    // `width` target samples from a row of `sourceWidth`; target sample i at
    // source position first + i * step (the centre of sample k is at k),
    // held to the row's first and last sample. False when eight neighbouring
    // target samples reach over more than a window (a step above 2).
    bool Prepare(int width, int sourceWidth, double first, double step);
    // Writes the width rounded up to TARGET_GROUP samples: the target holds them.
    void Filter(uint8_t* target, const uint8_t* source) const;
    static constexpr int TARGET_GROUP = 8;
    // The same bytes without SIMD.
    void FilterPlain(uint8_t* target, const uint8_t* source) const;
    int Width() const { return m_iWidth; }
    // True when this CPU blends sixteen samples at a time.
    static bool Wide();

private:
    int m_iWidth = 0;
    int m_iSourceWidth = 0;
    double m_dFirst = 0;
    double m_dStep = 0;
    std::vector<int32_t> m_Window;    // the first source sample of each group of eight
    std::vector<uint8_t> m_Shuffle;   // per group: the left and right sample of each, from its window
    std::vector<uint8_t> m_Weights;   // per group: (128 - f, f) for each, (64, 64) where f is 0
};
