#pragma once

#include <QtGlobal>

// Tag and type codes the EXIF readers and writers compare against. Raw tag
// bytes are matched in either byte order (ExifBytes::CodeMatches).
namespace ExifTag
{
enum : quint16
{
    ImageWidth = 0x0100,
    ImageLength = 0x0101,
    BitsPerSample = 0x0102,
    Compression = 0x0103,
    PhotometricInterpretation = 0x0106,
    Make = 0x010F,
    Model = 0x0110,
    StripOffsets = 0x0111,
    Orientation = 0x0112,
    SamplesPerPixel = 0x0115,
    RowsPerStrip = 0x0116,
    StripByteCounts = 0x0117,
    XResolution = 0x011A,
    YResolution = 0x011B,
    PlanarConfiguration = 0x011C,
    ResolutionUnit = 0x0128,
    Software = 0x0131,
    DateTime = 0x0132,
    Artist = 0x013B,
    JpegInterchangeFormat = 0x0201,
    JpegInterchangeFormatLength = 0x0202,
    YCbCrPositioning = 0x0213,
    ExposureTime = 0x829A,
    ExifIfdPointer = 0x8769,
    ExposureProgram = 0x8822,
    ExifVersion = 0x9000,
    DateTimeOriginal = 0x9003,
    DateTimeDigitized = 0x9004,
    ComponentsConfiguration = 0x9101,
    ExposureBiasValue = 0x9204,
    MeteringMode = 0x9207,
    Flash = 0x9209,
    MakerNote = 0x927C,
    UserComment = 0x9286,
    FlashpixVersion = 0xA000,
    ColorSpace = 0xA001,
    PixelXDimension = 0xA002,
    PixelYDimension = 0xA003,
    ExposureMode = 0xA402,
    WhiteBalance = 0xA403,
    SceneCaptureType = 0xA406,
    PrivateFF2E = 0xFF2E,
};
}

namespace ExifType
{
enum : quint16
{
    Byte = 1,
    Ascii = 2,
    Short = 3,
    Long = 4,
    Rational = 5,
    SByte = 6,
    Undefined = 7,
    SShort = 8,
    SLong = 9,
    SRational = 10,
    Float = 11,
    Double = 12,
};
}

namespace ExifLimits
{
// The maker's name that Make must contain (any case).
constexpr const char* MakerName = "ORVEX";
// Thumbnail bounds used by the writers.
constexpr int ThumbnailWidth = 320;
constexpr int ThumbnailHeight = 240;
// Largest embedded thumbnail the readers decode, per side.
constexpr int MaxThumbnailSide = 1024;
// Largest embedded thumbnail the readers read, in bytes.
constexpr qint64 MaxThumbnailBytes = 1024 * 1024;
// Largest full image the readers decode for a made-up thumbnail.
constexpr qint64 MaxDecodePixels = 64LL * 1000 * 1000;
constexpr int MaxDecodeSide = 32767;
// A JPEG segment length is 16 bits.
constexpr int MaxSegmentLength = 65535;
// Largest values the readers take, by what each value is. Make and Model are
// names of a few dozen characters.
constexpr qint64 MaxNameBytes = 256;
// A date text is "YYYY:MM:DD HH:MM:SS" and a NUL, 20 bytes; some writers pad.
constexpr qint64 MaxDateTextBytes = 64;
// The 8-byte character code and a comment of up to 4092 UTF-16 characters.
constexpr qint64 MaxUserCommentBytes = 8192;
// One RATIONAL (ExposureTime, ExposureBiasValue) or one DOUBLE (0xFF2E).
constexpr qint64 MaxSingleNumberBytes = 8;
// The maker note must fit a JPEG APP1 segment, whichever file holds it.
constexpr qint64 MaxMakerNoteBytes = MaxSegmentLength;
// Entries of one directory: one per tag, and EXIF defines a few hundred tags.
constexpr qint64 MaxIfdEntries = 1000;
}
