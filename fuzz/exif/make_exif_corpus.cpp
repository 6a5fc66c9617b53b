// Writes the seed corpus of fuzz_exif_readers: small JPEG and TIFF files of
// the maker in either byte order, one from our writer, a maker note, a JPEG
// and a TIFF whose thumbnails reach past the readers' first read, and files
// whose values the readers refuse (counts past the segment or the file, a
// directory read twice, a thumbnail without its length entry).
// Usage: kx_make_exif_corpus <folder>
#include "TiffBlockBuilder.h"

#include "exif/CameraParameters.h"
#include "exif/ExifTags.h"
#include "exif/ExifWriteInfo.h"
#include "exif/JpgExifReadWrite.h"
#include "exif/MakerNote.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>

#include <cstdio>

namespace
{
using Ref = TiffBlockBuilder::Ref;

// Gradient test image. With at most 16 columns and 12 rows, channels stay below 256: 15 * 16 =
// 240.
QImage Picture(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB888);
    for (int y = 0; y < height; ++y)
    {
        for (int x = 0; x < width; ++x)
        {
            image.setPixel(x, y, qRgb(x * 16, y * 16, 128));
        }
    }
    return image;
}

// Noise, which JPEG cannot shrink much.
QImage Noise(int width, int height)
{
    // The fixed seed makes the corpus the same on every run. Each pixel takes three bytes from the
    // top of the updated state.
    QImage image(width, height, QImage::Format_RGB888);
    quint32 seed = 1;
    for (int y = 0; y < height; ++y)
    {
        for (int x = 0; x < width; ++x)
        {
            seed = seed * 1664525u + 1013904223u;
            image.setPixel(x, y, qRgb(seed >> 24, (seed >> 16) & 0xFF, (seed >> 8) & 0xFF));
        }
    }
    return image;
}

// Saved at quality 50.
QByteArray Jpeg(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "jpg", 50);
    return bytes;
}

// A maker note from the project's own writer. It is saved alone as a seed and also embedded in
// every EXIF block built here.
QByteArray Note()
{
    CameraParameters camera;
    camera.m_ExposureTimeUs = 1000;
    camera.m_ObservationMode = 0x21;
    ExifWriteInfo settings;
    settings.m_Kind = 0x0201;
    settings.m_MakerNote0002 = QStringLiteral("note");
    settings.m_MakerNote0065 = QStringLiteral("text");
    return MakerNote().MakeData(nullptr, &camera, settings);
}

// Entries shared by all the files: IFD0 points at the Exif IFD. The maker note value is 8 zero
// bytes followed by the note.
void Common(TiffBlockBuilder& b)
{
    b.ifd0.append(b.Ascii(ExifTag::Make, "ORVEX"));
    b.ifd0.append(b.Ascii(ExifTag::Model, "KX-M9_A1"));
    b.ifd0.append(b.Ascii(ExifTag::DateTime, "2016:03:01 14:05:09"));
    b.ifd0.append(b.Pointer(ExifTag::ExifIfdPointer, Ref::ExifIfd));
    b.exif.append(b.Rational(ExifTag::ExposureTime, 1, 1000));
    b.exif.append(b.Short(ExifTag::ExposureProgram, 1));
    b.exif.append(b.Undefined(ExifTag::UserComment, QByteArray::fromHex("554E49434F4445006100")));
    b.exif.append(b.Undefined(ExifTag::MakerNote, QByteArray(8, '\0') + Note()));
}

// IFD1 describes a JPEG thumbnail (compression 6): an offset resolved to the blob, plus a length
// equal to the blob's size. FFD9, the JPEG end-of-image marker, follows the segment.
QByteArray JpegFile(bool le, const QImage& picture)
{
    TiffBlockBuilder b(le);
    Common(b);
    const QByteArray thumbnail = Jpeg(picture);
    b.ifd1.append(b.Short(ExifTag::Compression, 6));
    b.ifd1.append(b.Pointer(ExifTag::JpegInterchangeFormat, Ref::Blob));
    b.ifd1.append(b.Long(ExifTag::JpegInterchangeFormatLength, static_cast<quint32>(thumbnail.size())));
    b.blob = thumbnail;
    return TiffBlockBuilder::WrapJpeg(b.Build(), false, QByteArray::fromHex("FFD9"));
}

// IFD0 claims 8 by 4 pixels, while IFD1 holds an uncompressed RGB strip of the given picture. For
// 5 by 4 pixels, StripByteCounts is 5 * 4 * 3 = 60.
QByteArray TiffFile(bool le, const QImage& strip)
{
    TiffBlockBuilder b(le);
    b.ifd0.append(b.Long(ExifTag::ImageWidth, 8));
    b.ifd0.append(b.Long(ExifTag::ImageLength, 4));
    Common(b);
    const int w = strip.width();
    const int h = strip.height();
    b.ifd1.append(b.Short(ExifTag::ImageWidth, static_cast<quint16>(w)));
    b.ifd1.append(b.Short(ExifTag::ImageLength, static_cast<quint16>(h)));
    // Built by hand: a count of 3 with three 16-bit values, 6 bytes of data.
    TiffBlockBuilder::Entry bits;
    bits.tag = ExifTag::BitsPerSample;
    bits.type = ExifType::Short;
    bits.count = 3;
    bits.data = b.U16(8) + b.U16(8) + b.U16(8);
    b.ifd1.append(bits);
    b.ifd1.append(b.Short(ExifTag::Compression, 1));
    b.ifd1.append(b.Short(ExifTag::PhotometricInterpretation, 2));
    b.ifd1.append(b.Pointer(ExifTag::StripOffsets, Ref::Blob));
    b.ifd1.append(b.Short(ExifTag::SamplesPerPixel, 3));
    b.ifd1.append(b.Long(ExifTag::StripByteCounts, static_cast<quint32>(w * h * 3)));
    for (int y = 0; y < h; ++y)
    {
        // Only w * 3 bytes per row are copied, because QImage scan lines are padded to 4 bytes. A
        // width of 5 copies 15 bytes of a 16-byte line.
        b.blob.append(reinterpret_cast<const char*>(strip.constScanLine(y)), w * 3);
    }
    return b.Build();
}

// Values past what each can be, a count past the segment and, in the TIFF, IFD1
// pointing back at IFD0.
QByteArray Refused(bool jpeg)
{
    // Byte counts overflow 32 bits here: 0x40000000 doubles of 8 bytes each make 2^33 bytes.
    TiffBlockBuilder b(true);
    Common(b);
    const QByteArray huge = QByteArray::fromHex("FFFFFFFF");
    b.ifd0.append(b.Raw(ExifTag::UserComment, ExifType::Undefined, 0xFFFFFFFF, b.U32(8)));
    b.ifd0.append(b.Raw(ExifTag::PrivateFF2E, ExifType::Double, 0x40000000, b.U32(8)));
    b.ifd0.append(b.Raw(ExifTag::DateTimeOriginal, ExifType::Ascii, 0x7FFFFFFF, huge));
    b.ifd0.append(b.Raw(ExifTag::MakerNote, ExifType::Undefined, 0xFFFF, b.U32(8)));
    if (!jpeg)
    {
        b.ifd1.append(b.Short(ExifTag::Compression, 1));
        b.overrideNext = true;
        b.nextOverride = 8;
        return b.Build();
    }
    const QByteArray thumbnail = Jpeg(Picture(16, 12));
    b.ifd1.append(b.Short(ExifTag::Compression, 6));
    b.ifd1.append(b.Pointer(ExifTag::JpegInterchangeFormat, Ref::Blob));
    b.ifd1.append(b.Long(ExifTag::JpegInterchangeFormatLength, static_cast<quint32>(thumbnail.size())));
    // The written IFD1 entry count far exceeds the three entries actually present.
    b.ifd1CountOverride = 0xFFFF;
    b.blob = thumbnail;
    // 512 filler bytes come before the end marker, so the file runs well past the segment.
    return TiffBlockBuilder::WrapJpeg(b.Build(), false, QByteArray(512, '\x11') + QByteArray::fromHex("FFD9"));
}

// The thumbnail entry is IFD1's last and the segment ends behind it.
QByteArray NoLengthEntry()
{
    // Big-endian, with a thumbnail offset of literal 98 and no JpegInterchangeFormatLength entry.
    TiffBlockBuilder b(false);
    Common(b);
    b.ifd1.append(b.Short(ExifTag::Compression, 6));
    b.ifd1.append(b.Raw(ExifTag::JpegInterchangeFormat, ExifType::Long, 1, b.U32(98)));
    return TiffBlockBuilder::WrapJpeg(b.Build(), false, Jpeg(Picture(16, 12)));
}

// A file from the project's own writer. It is empty if no buffer comes back.
QByteArray Written()
{
    CameraParameters camera;
    camera.m_ExposureTimeUs = 16666;
    camera.m_ExposureStep = 2;
    ExifWriteInfo settings;
    settings.m_Kind = 1;
    settings.m_Quality = 30;
    settings.m_ModelPart2 = QStringLiteral("A1");
    settings.m_UserComment = QStringLiteral("seed");
    QBuffer* buffer = nullptr;
    JpgExifReadWrite(nullptr).MakeExifData(&buffer, Picture(8, 6).scaled(80, 60), settings, &camera, nullptr);
    const QByteArray bytes = buffer != nullptr ? buffer->data() : QByteArray();
    delete buffer;
    return bytes;
}

bool Save(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}
}  // namespace

// Exits 2 on wrong arguments. The && chain stops at the first failed save, so later files are not
// written and the exit code is 1.
int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    QDir().mkpath(folder.path());
    const bool ok = Save(folder.filePath("jpeg_ii"), JpegFile(true, Picture(16, 12)))
        && Save(folder.filePath("jpeg_mm"), JpegFile(false, Picture(16, 12)))
        && Save(folder.filePath("tiff_ii"), TiffFile(true, Picture(5, 4)))
        && Save(folder.filePath("tiff_mm"), TiffFile(false, Picture(5, 4)))
        && Save(folder.filePath("jpeg_written"), Written()) && Save(folder.filePath("makernote"), Note())
        && Save(folder.filePath("jpeg_long_segment"), JpegFile(true, Noise(240, 180)))
        && Save(folder.filePath("tiff_long_strip"), TiffFile(false, Noise(96, 72)))
        && Save(folder.filePath("jpeg_refused_values"), Refused(true))
        && Save(folder.filePath("tiff_refused_values"), Refused(false))
        && Save(folder.filePath("jpeg_no_length_entry"), NoLengthEntry());
    return ok ? 0 : 1;
}
