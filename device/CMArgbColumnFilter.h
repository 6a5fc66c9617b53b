#pragma once

#include <cstdint>
#include <vector>

// The across-a-row half of the live picture's bilinear scale: each target
// pixel blends two neighbouring source pixels (4 bytes each) by a 7-bit
// fraction, to the bytes libyuv's ScaleARGBFilterCols gives. Where each
// target pixel samples is worked out once per size; with AVX2 eight pixels
// are blended at a time from that.
class CMArgbColumnFilter
{
public:
    // `width` target pixels, the first at source position x, each dx further
    // (16.16 fixed point, in source pixels).
    void Prepare(int width, int x, int dx);
    // The source row must hold the pixel after the last one sampled.
    void Filter(uint8_t* target, const uint8_t* source) const;
    // True when this CPU blends eight pixels at a time.
    static bool Wide();

private:
    int m_iWidth = 0;
    int m_iX = 0;
    int m_iDx = 0;
    std::vector<int32_t> m_Index;     // the left source pixel of each target pixel
    std::vector<uint8_t> m_Weights;   // (127 - f, f) for each of its 4 bytes
};
