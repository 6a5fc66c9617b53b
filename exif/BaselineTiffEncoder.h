#pragma once

#include <QByteArray>
#include <QImage>

// Minimal little-endian baseline TIFF encoder for the TIFF EXIF writer:
// uncompressed 8-bit RGB in one strip at offset 8, directly followed by an IFD
// of exactly 12 entries whose 3rd, 9th and 10th values (BitsPerSample,
// XResolution, YResolution) lie behind the IFD. Qt's own TIFF plugin writes
// another layout, so it is used for decoding only.
class BaselineTiffEncoder
{
public:
    // Empty for a null picture or one too large for 32-bit offsets.
    static QByteArray Encode(const QImage& image);

    static constexpr int EntryCount = 12;
    // Byte offsets, from the IFD start, of the value fields that hold offsets
    // of data placed behind the IFD.
    static constexpr int BitsPerSampleField = 2 + 12 * 2 + 8;
    static constexpr int XResolutionField = 2 + 12 * 8 + 8;
    static constexpr int YResolutionField = 2 + 12 * 9 + 8;
};
