/*
 * Turns a QImage into a little-endian baseline TIFF byte array in one pass: the 8-byte header, the
 * whole picture as one uncompressed RGB strip, a 12-entry directory built by Entry, then the
 * values too large for an entry's value field. All offsets are worked out from the picture size
 * before anything is written, so entries can point at data that comes later. The layout matches
 * the field offsets declared in BaselineTiffEncoder.h.
 */
#include "exif/BaselineTiffEncoder.h"

#include "exif/ExifBytes.h"
#include "exif/ExifTags.h"
#include "exif/ExifValues.h"

#include <limits>

namespace
{
// Builds one 12-byte directory entry: tag and type, a 4-byte count, then the value field. A single
// SHORT goes through ExifValues::Short4; any other value is written as a plain 4-byte integer,
// which for larger data is its file offset.
QByteArray Entry(quint16 tag, quint16 type, quint32 count, quint32 value)
{
    QByteArray entry = ExifValues::TagAndType(tag, type);
    entry += ExifBytes::IntToBytes(static_cast<int>(count), 4, true);
    if (type == ExifType::Short && count == 1)
    {
        entry += ExifValues::Short4(static_cast<int>(value));
    }
    else
    {
        entry += ExifBytes::IntToBytes(static_cast<int>(value), 4, true);
    }
    return entry;
}
}  // namespace

QByteArray BaselineTiffEncoder::Encode(const QImage& image)
{
    if (image.isNull() || image.width() < 1 || image.height() < 1)
    {
        return QByteArray();
    }
    const qint64 width = image.width();
    const qint64 height = image.height();
    const qint64 rowBytes = width * 3;
    const qint64 stripBytes = rowBytes * height;
    const qint64 ifdOffset = 8 + stripBytes;
    // Worked size for a 2x1 picture: strip 6 bytes, IFD at 14, then 2 + 144 + 4 bytes of
    // directory, 6 bytes of BitsPerSample and two 8-byte rationals, 186 in all. Capping at half of
    // int's range keeps every later cast to int or quint32 in range.
    const qint64 total = ifdOffset + 2 + 12 * EntryCount + 4 + 6 + 8 + 8;
    if (total > std::numeric_limits<int>::max() / 2)
    {
        return QByteArray();
    }
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    if (rgb.isNull())
    {
        return QByteArray();
    }

    // Converts dots per metre to dots per inch, e.g. 2835 * 0.0254 rounds to 72; an unset or
    // negative density falls back to 72.
    int dpiX = qRound(rgb.dotsPerMeterX() * 0.0254);
    int dpiY = qRound(rgb.dotsPerMeterY() * 0.0254);
    dpiX = dpiX > 0 ? dpiX : 72;
    dpiY = dpiY > 0 ? dpiY : 72;

    QByteArray out;
    out.reserve(static_cast<int>(total));
    out += QByteArray::fromHex("49492A00");
    out += ExifBytes::IntToBytes(static_cast<int>(ifdOffset), 4, true);
    for (int y = 0; y < rgb.height(); ++y)
    {
        // Only rowBytes of each scan line are copied, leaving out any padding Qt keeps at a line's
        // end, so the strip is exactly stripBytes long.
        out.append(reinterpret_cast<const char*>(rgb.constScanLine(y)), static_cast<int>(rowBytes));
    }

    // Start of the data behind the directory; in the 2x1 case 164, so BitsPerSample lies at 164,
    // XResolution at 170 and YResolution at 178.
    const quint32 behind = static_cast<quint32>(ifdOffset + 2 + 12 * EntryCount + 4);
    out += ExifBytes::IntToBytes(EntryCount, 2, true);
    out += Entry(ExifTag::ImageWidth, ExifType::Long, 1, static_cast<quint32>(width));
    out += Entry(ExifTag::ImageLength, ExifType::Long, 1, static_cast<quint32>(height));
    out += Entry(ExifTag::BitsPerSample, ExifType::Short, 3, behind);
    out += Entry(ExifTag::PhotometricInterpretation, ExifType::Short, 1, 2);
    out += Entry(ExifTag::StripOffsets, ExifType::Long, 1, 8);
    out += Entry(ExifTag::SamplesPerPixel, ExifType::Short, 1, 3);
    out += Entry(ExifTag::RowsPerStrip, ExifType::Long, 1, static_cast<quint32>(height));
    out += Entry(ExifTag::StripByteCounts, ExifType::Long, 1, static_cast<quint32>(stripBytes));
    out += Entry(ExifTag::XResolution, ExifType::Rational, 1, behind + 6);
    out += Entry(ExifTag::YResolution, ExifType::Rational, 1, behind + 14);
    out += Entry(ExifTag::PlanarConfiguration, ExifType::Short, 1, 1);
    out += Entry(ExifTag::ResolutionUnit, ExifType::Short, 1, 2);
    // A zero next-IFD offset ends the directory chain after this one.
    out += QByteArray(4, '\0');
    out += QByteArray::fromHex("080008000800");
    out += ExifBytes::IntToBytes(dpiX, 4, true) + ExifBytes::IntToBytes(1, 4, true);
    out += ExifBytes::IntToBytes(dpiY, 4, true) + ExifBytes::IntToBytes(1, 4, true);
    return out;
}
