/*
 * Checks how TifExifReadWrite reads TIFF files that TiffBlockBuilder assembles byte by byte. It
 * covers three outputs: the record from ReadFileDataBase, the Results of CheckExif, and the JPEG
 * that GetThumbnail makes from an uncompressed RGB strip in IFD1. Each case starts from the layout
 * Own builds, applies a Change functor taken from a data table, writes the bytes with Write into
 * the temporary directory and runs the reader on that path. Accepted layouts must give a thumbnail
 * of the exact size and pixels, refused ones no thumbnail, and broken or truncated ones must at
 * least be survived. The last test grows the file to 3 GiB and checks both the refusal text and
 * that only a few megabytes are read.
 */
#include "ExifTestSupport.h"
#include "TiffBlockBuilder.h"

#include "exif/ExifTags.h"
#include "exif/FileDataBase.h"
#include "exif/Results.h"
#include "exif/TifExifReadWrite.h"
#include "testsupport/KxTestMain.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <memory>

using Ref = TiffBlockBuilder::Ref;
using Change = std::function<void(TiffBlockBuilder&)>;
// Registers the functor type with the meta-type system, so QTest::addColumn<Change> and QFETCH can
// carry one builder change per data row.
Q_DECLARE_METATYPE(Change)

// Reading the metadata and the strip thumbnail of TIFF files, from exact byte
// layouts, including hostile ones.
class TestTifExifRead : public QObject
{
    Q_OBJECT

private:
    // 3 GiB is 3221225472 bytes. That is past the signed 32-bit range yet below 2^32, so the
    // counts derived from it in countToTheEndOfAHugeFileIsRefused_data still fit a quint32 without
    // wrapping.
    static constexpr qint64 kHugeSize = 3LL * 1024 * 1024 * 1024;

    // Holds every file the tests write; QTemporaryDir deletes it with its contents when the test
    // object is destroyed.
    QTemporaryDir m_Dir;
    // Numbers the files made by Write, so no two rows share a path; only Write changes it.
    int m_Serial = 0;

    // Stores the bytes as a new file f<n>.tif and returns its path. A failed write stops the whole
    // run through qFatal, because every check after it would be reading a file that does not hold
    // these bytes.
    QString Write(const QByteArray& bytes)
    {
        const QString path = m_Dir.filePath(QStringLiteral("f%1.tif").arg(++m_Serial));
        if (!ExifTestSupport::WriteFile(path, bytes))
        {
            qFatal("cannot write %s", qPrintable(path));
        }
        return path;
    }

    // The reference picture at 3 bytes per pixel, matching the chunky RGB layout the strip
    // declares; record thumbnails are compared against it.
    static QImage Strip(int width, int height)
    {
        return ExifTestSupport::Picture(width, height).convertToFormat(QImage::Format_RGB888);
    }

    static QByteArray StripBytes(const QImage& picture)
    {
        QByteArray bytes;
        for (int y = 0; y < picture.height(); ++y)
        {
            bytes.append(reinterpret_cast<const char*>(picture.constScanLine(y)), picture.width() * 3);
        }
        return bytes;
    }

    // A file of the maker with a strip thumbnail of the given size in IFD1.
    static TiffBlockBuilder Own(bool le, int width = 160, int height = 120, bool shortSizes = false)
    {
        // IFD0 carries size, maker, model and date and points to the Exif IFD. IFD1 describes one
        // uncompressed RGB strip, whose StripOffsets the builder resolves to wherever blob is
        // placed. The tests change single entries of this layout, found by tag with IndexOf.
        TiffBlockBuilder b(le);
        b.ifd0.append(b.Long(ExifTag::ImageWidth, 1280));
        b.ifd0.append(b.Long(ExifTag::ImageLength, 960));
        b.ifd0.append(b.Ascii(ExifTag::Make, "ORVEX"));
        b.ifd0.append(b.Ascii(ExifTag::Model, "KX-M9"));
        b.ifd0.append(b.Ascii(ExifTag::DateTime, "2016:03:01 14:05:09"));
        b.ifd0.append(b.Pointer(ExifTag::ExifIfdPointer, Ref::ExifIfd));
        b.exif.append(b.Rational(ExifTag::ExposureTime, 1, 1000));
        b.exif.append(b.Short(ExifTag::WhiteBalance, 1));
        // SHORT sizes are cast to quint16, which would cut widths above 65535; the rows here use 1
        // to 161.
        b.ifd1.append(shortSizes ? b.Short(ExifTag::ImageWidth, static_cast<quint16>(width))
                                 : b.Long(ExifTag::ImageWidth, static_cast<quint32>(width)));
        b.ifd1.append(shortSizes ? b.Short(ExifTag::ImageLength, static_cast<quint16>(height))
                                 : b.Long(ExifTag::ImageLength, static_cast<quint32>(height)));
        // Three SHORTs take 6 bytes, more than the 4-byte value field, so this value is stored
        // apart and reached by offset, unlike the single-SHORT entries.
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
        // One strip covers the whole picture: 160*120*3 = 57600 bytes at the default size. Rows
        // that want a mismatch change this entry or the blob.
        b.ifd1.append(b.Long(ExifTag::StripByteCounts, static_cast<quint32>(width * height * 3)));
        b.blob = StripBytes(Strip(width, height));
        return b;
    }

    // Returns the position of the first entry with the tag, or -1 when the list has none; callers
    // use it to replace or remove one directory entry.
    static int IndexOf(const QList<TiffBlockBuilder::Entry>& list, quint16 tag)
    {
        for (int i = 0; i < list.size(); ++i)
        {
            if (list.at(i).tag == tag)
            {
                return i;
            }
        }
        return -1;
    }

    // Runs GetThumbnail on a fresh reader and returns the JPEG bytes, or an empty array when no
    // buffer came back. The unique_ptr takes the buffer the call hands out, so it is freed on
    // every path, and the success flag always lands in *ok.
    static QByteArray Thumbnail(const QString& path, bool* ok)
    {
        QBuffer* buffer = nullptr;
        *ok = TifExifReadWrite(nullptr).GetThumbnail(path, &buffer);
        std::unique_ptr<QBuffer> owned(buffer);
        return buffer != nullptr ? buffer->data() : QByteArray();
    }

private slots:
    // Runs once before every row. It loads the codecs, and it stops if the temporary directory
    // could not be made, since Write depends on it.
    void initTestCase()
    {
        ExifTestSupport::LoadCodecs();
        QVERIFY(m_Dir.isValid());
    }

    // Covers both byte orders and both integer types for the size entries. It also covers a width
    // of 161, whose 483-byte rows are not a multiple of 4, and the smallest width of 1; the height
    // stays 120.
    void stripThumbnail_data()
    {
        QTest::addColumn<bool>("le");
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("shortSizes");
        QTest::newRow("II, LONG sizes") << true << 160 << false;
        QTest::newRow("II, SHORT sizes") << true << 160 << true;
        QTest::newRow("MM, SHORT sizes") << false << 160 << true;
        QTest::newRow("MM, LONG sizes") << false << 160 << false;
        QTest::newRow("odd width") << true << 161 << false;
        QTest::newRow("width 1") << true << 1 << true;
    }

    void stripThumbnail()
    {
        QFETCH(bool, le);
        QFETCH(int, width);
        QFETCH(bool, shortSizes);
        const QString path = Write(Own(le, width, 120, shortSizes).Build());
        bool ok = false;
        // The output is JPEG, so only its size is compared here; the pixels are checked exactly
        // through the record below.
        const QByteArray jpeg = Thumbnail(path, &ok);
        QVERIFY(ok);
        QCOMPARE(QImage::fromData(jpeg, "jpg").size(), QSize(width, 120));

        // The decoded strip is exact, row by row.
        TifExifReadWrite reader(nullptr);
        FileDataBase* record = reader.ReadFileDataBase(m_Dir.path(), QFileInfo(path).fileName(), false);
        QVERIFY(record != nullptr);
        // Exact comparison with the uncompressed reference: a swapped channel, the wrong byte
        // order or a row length off by one would change pixels.
        QCOMPARE(record->GetThumbnail(), Strip(width, 120));
        // CheckExif returns a Results the caller owns, freed here by the unique_ptr; a valid strip
        // must report both a still image and a thumbnail.
        std::unique_ptr<Results> results(TifExifReadWrite(nullptr).CheckExif(path));
        QVERIFY(results->IsStillImage());
        QVERIFY(results->HasThumbnail());
    }

    // Rows leave out tags whose absence the reader must take as 8-bit, 3-sample, uncompressed RGB,
    // or give BitsPerSample as a single SHORT of 8 instead of three.
    void tagsLeftOutMeanEightBitRgb_data()
    {
        QTest::addColumn<bool>("le");
        QTest::addColumn<Change>("change");
        using F = Change;
        // Captures the tag list by value, because the returned functor sits in the table and is
        // called after this function has returned.
        auto remove = [](const QList<quint16>& tags) {
            return F([tags](TiffBlockBuilder& b) {
                for (const quint16 tag : tags)
                {
                    b.ifd1.removeAt(IndexOf(b.ifd1, tag));
                }
            });
        };
        const F bare = remove({ExifTag::PhotometricInterpretation, ExifTag::BitsPerSample});
        const F minimal = remove({ExifTag::PhotometricInterpretation, ExifTag::BitsPerSample, ExifTag::Compression,
                                  ExifTag::SamplesPerPixel});
        QTest::newRow("II, no photometric or bits") << true << bare;
        QTest::newRow("MM, no photometric or bits") << false << bare;
        QTest::newRow("II, size and strip only") << true << minimal;
        QTest::newRow("MM, size and strip only") << false << minimal;
        QTest::newRow("MM, one bits value") << false << F([](TiffBlockBuilder& b) {
            b.ifd1[IndexOf(b.ifd1, ExifTag::BitsPerSample)] = b.Short(ExifTag::BitsPerSample, 8);
        });
    }

    // Each change keeps the size, StripOffsets and StripByteCounts, so the reader still finds
    // 57600 strip bytes and must rebuild the full 160x120 picture.
    void tagsLeftOutMeanEightBitRgb()
    {
        QFETCH(bool, le);
        QFETCH(Change, change);
        TiffBlockBuilder b = Own(le);
        change(b);
        const QString path = Write(b.Build());
        bool ok = false;
        const QByteArray jpeg = Thumbnail(path, &ok);
        QVERIFY(ok);
        QCOMPARE(QImage::fromData(jpeg, "jpg").size(), QSize(160, 120));
        TifExifReadWrite reader(nullptr);
        FileDataBase* record = reader.ReadFileDataBase(m_Dir.path(), QFileInfo(path).fileName(), false);
        QVERIFY(record != nullptr);
        QCOMPARE(record->GetThumbnail(), Strip(160, 120));
    }

    // Each row breaks one fact the strip decoder relies on. These include a missing offset or
    // count, a colour model other than RGB, 16-bit samples, compression and four samples. Others
    // are a strip that does not cover 160*120*3 bytes, more than one strip, a width of 0 or 5000,
    // a size of the wrong type, or an offset far past the end.
    void contradictingLayoutIsRefused_data()
    {
        QTest::addColumn<Change>("change");
        using F = Change;
        QTest::newRow("no StripByteCounts") << F([](TiffBlockBuilder& b) {
            b.ifd1.removeAt(IndexOf(b.ifd1, ExifTag::StripByteCounts));
        });
        QTest::newRow("no StripOffsets") << F([](TiffBlockBuilder& b) {
            b.ifd1.removeAt(IndexOf(b.ifd1, ExifTag::StripOffsets));
        });
        QTest::newRow("photometric 6") << F([](TiffBlockBuilder& b) {
            b.ifd1[IndexOf(b.ifd1, ExifTag::PhotometricInterpretation)] = b.Short(ExifTag::PhotometricInterpretation, 6);
        });
        QTest::newRow("photometric with two values") << F([](TiffBlockBuilder& b) {
            // Type 3 is SHORT; with a count of 2, PhotometricInterpretation holds two values,
            // which must not be taken as one.
            b.ifd1[IndexOf(b.ifd1, ExifTag::PhotometricInterpretation)] =
                b.Raw(ExifTag::PhotometricInterpretation, 3, 2, b.U16(2) + b.U16(2));
        });
        QTest::newRow("16 bits per sample") << F([](TiffBlockBuilder& b) {
            b.ifd1[IndexOf(b.ifd1, ExifTag::BitsPerSample)].data = b.U16(16) + b.U16(16) + b.U16(16);
        });
        QTest::newRow("one bits value of 16") << F([](TiffBlockBuilder& b) {
            b.ifd1[IndexOf(b.ifd1, ExifTag::BitsPerSample)] = b.Short(ExifTag::BitsPerSample, 16);
        });
        QTest::newRow("bits per sample beyond the end") << F([](TiffBlockBuilder& b) {
            // Three SHORTs do not fit the value field, so these 4 bytes act as an offset,
            // 0x7FFFFFF0, far beyond the file.
            b.ifd1[IndexOf(b.ifd1, ExifTag::BitsPerSample)] =
                b.Raw(ExifTag::BitsPerSample, 3, 3, b.U32(0x7FFFFFF0));
        });
        QTest::newRow("compressed") << F([](TiffBlockBuilder& b) {
            b.ifd1[IndexOf(b.ifd1, ExifTag::Compression)] = b.Short(ExifTag::Compression, 5);
        });
        QTest::newRow("four samples") << F([](TiffBlockBuilder& b) {
            b.ifd1[IndexOf(b.ifd1, ExifTag::SamplesPerPixel)] = b.Short(ExifTag::SamplesPerPixel, 4);
        });
        QTest::newRow("too few strip bytes") << F([](TiffBlockBuilder& b) {
            // 100 bytes cannot hold the 57600 that the size calls for.
            b.ifd1[IndexOf(b.ifd1, ExifTag::StripByteCounts)] = b.Long(ExifTag::StripByteCounts, 100);
        });
        // Dropping the last blob byte makes the declared strip end one byte past the end of the
        // file.
        QTest::newRow("strip beyond the end") << F([](TiffBlockBuilder& b) { b.blob.chop(1); });
        QTest::newRow("two strips") << F([](TiffBlockBuilder& b) {
            // Raises the StripOffsets count to 2, while the single LONG value and the byte count
            // stay as they were.
            b.ifd1[IndexOf(b.ifd1, ExifTag::StripOffsets)].count = 2;
        });
        QTest::newRow("width 0") << F([](TiffBlockBuilder& b) {
            b.ifd1[IndexOf(b.ifd1, ExifTag::ImageWidth)] = b.Long(ExifTag::ImageWidth, 0);
        });
        QTest::newRow("width 5000") << F([](TiffBlockBuilder& b) {
            b.ifd1[IndexOf(b.ifd1, ExifTag::ImageWidth)] = b.Long(ExifTag::ImageWidth, 5000);
        });
        QTest::newRow("width as RATIONAL") << F([](TiffBlockBuilder& b) {
            b.ifd1[IndexOf(b.ifd1, ExifTag::ImageWidth)] = b.Rational(ExifTag::ImageWidth, 160, 1);
        });
        QTest::newRow("height 0xFFFFFFFF") << F([](TiffBlockBuilder& b) {
            // With 0xFFFFFFFF rows, the byte count implied by the size is 160*3*4294967295, about
            // 2.06e12, far past 32 bits.
            b.ifd1[IndexOf(b.ifd1, ExifTag::ImageLength)] = b.Long(ExifTag::ImageLength, 0xFFFFFFFF);
        });
        QTest::newRow("strip offset huge") << F([](TiffBlockBuilder& b) {
            b.ifd1[IndexOf(b.ifd1, ExifTag::StripOffsets)] = b.Long(ExifTag::StripOffsets, 0xFFFFFFF0);
        });
    }

    // Only IFD1 is broken, so the file still counts as a still image. Every path that exposes the
    // thumbnail must report none: GetThumbnail fails with no bytes, CheckExif reports no thumbnail
    // and the record holds a null image.
    void contradictingLayoutIsRefused()
    {
        QFETCH(Change, change);
        TiffBlockBuilder b = Own(true);
        change(b);
        const QString path = Write(b.Build());
        bool ok = true;
        QVERIFY(Thumbnail(path, &ok).isEmpty());
        QVERIFY(!ok);
        std::unique_ptr<Results> results(TifExifReadWrite(nullptr).CheckExif(path));
        QVERIFY(results->IsStillImage());
        QVERIFY(!results->HasThumbnail());
        TifExifReadWrite reader(nullptr);
        FileDataBase* record = reader.ReadFileDataBase(m_Dir.path(), QFileInfo(path).fileName(), false);
        QVERIFY(record != nullptr);
        QVERIFY(record->GetThumbnail().isNull());
    }

    // The Make value is matched regardless of case, anywhere in the text; another maker, or no
    // Make tag, rejects the whole file.
    void makerCheck_data()
    {
        QTest::addColumn<QByteArray>("make");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("other case in longer text") << QByteArray("The Orvex Company") << true;
        QTest::newRow("other maker") << QByteArray("NIKON") << false;
        QTest::newRow("no Make") << QByteArray() << false;
    }

    // Acceptance decides all three entry points at once: the thumbnail, the still-image flag of
    // CheckExif, and whether ReadFileDataBase returns a record.
    void makerCheck()
    {
        QFETCH(QByteArray, make);
        QFETCH(bool, accepted);
        TiffBlockBuilder b = Own(true);
        const int at = IndexOf(b.ifd0, ExifTag::Make);
        // An empty make in the table means removing the entry, not writing an empty string.
        if (make.isEmpty())
        {
            b.ifd0.removeAt(at);
        }
        else
        {
            b.ifd0[at] = b.Ascii(ExifTag::Make, make);
        }
        const QString path = Write(b.Build());
        bool ok = false;
        Thumbnail(path, &ok);
        QCOMPARE(ok, accepted);
        std::unique_ptr<Results> results(TifExifReadWrite(nullptr).CheckExif(path));
        QCOMPARE(results->IsStillImage(), accepted);
        TifExifReadWrite reader(nullptr);
        QCOMPARE(reader.ReadFileDataBase(m_Dir.path(), QFileInfo(path).fileName(), false) != nullptr, accepted);
    }

    // With IFD1 cleared, the file stays a valid still image; only the thumbnail is absent.
    void noIfd1()
    {
        TiffBlockBuilder b = Own(true);
        b.ifd1.clear();
        const QString path = Write(b.Build());
        std::unique_ptr<Results> results(TifExifReadWrite(nullptr).CheckExif(path));
        QVERIFY(results->IsStillImage());
        QVERIFY(!results->HasThumbnail());
        bool ok = true;
        Thumbnail(path, &ok);
        QVERIFY(!ok);
    }

    void fullRecord()
    {
        // Built big-endian, so the raw values below are compared in big-endian order.
        const QString path = Write(Own(false).Build());
        TifExifReadWrite reader(nullptr);
        FileDataBase* record = reader.ReadFileDataBase(m_Dir.path(), QFileInfo(path).fileName(), false);
        QVERIFY(record != nullptr);
        // The length 6 includes the terminating NUL counted by the ASCII entry, so the record
        // keeps the value exactly as stored.
        QCOMPARE(record->GetMake(), QByteArray("ORVEX", 6));
        QCOMPARE(record->GetModel(), QByteArray("KX-M9", 6));
        QCOMPARE(record->GetDateTime(), QStringLiteral("2016:03:01 14:05:09"));
        // The RATIONAL 1/1000 as two big-endian 32-bit words: numerator 1, then denominator 1000.
        QCOMPARE(record->GetExposureTime(), QByteArray::fromHex("00000001000003E8"));
        // The SHORT 1 fills the first two bytes of the 4-byte value field, followed by two zero
        // bytes.
        QCOMPARE(record->GetWhiteBalance(), QByteArray::fromHex("00010000"));
        QCOMPARE(record->GetIfd0EntryCount(), 2);
        QCOMPARE(record->GetExifIfdEntryCount(), 2);
        QCOMPARE(record->GetIfd1EntryCount(), 0);
        QCOMPARE(record->GetThumbnail().size(), QSize(160, 120));
        QVERIFY(!record->IsLittleEndian());
    }

    // Each row is a raw file whose header, directory counts, next-IFD offset or value counts point
    // far outside the file or back into it.
    void hostileLayouts_data()
    {
        QTest::addColumn<QByteArray>("file");
        const QByteArray huge = QByteArray::fromHex("FFFFFFFF");
        auto variant = [](std::function<void(TiffBlockBuilder&)> change) {
            TiffBlockBuilder b = Own(true);
            change(b);
            return b.Build();
        };
        const QByteArray good = Own(true).Build();
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("header only") << good.left(8);
        // Keeps the byte-order mark and magic number but replaces the IFD0 offset with 0xFFFFFFFF.
        QTest::newRow("IFD0 offset huge") << good.left(4) + huge + good.mid(8);
        // The little-endian bytes 00 10 00 00 give offset 4096. The file is 4 + 4 + 4000 = 4008
        // bytes long, so IFD0 would start past its end.
        QTest::newRow("IFD0 offset at end") << good.left(4) + QByteArray::fromHex("00100000") + good.mid(8, 4000);
        // The directory count is written as 0xFFFF whatever the real list holds; 65535 entries of
        // 12 bytes would need 786420 bytes.
        QTest::newRow("IFD0 count 0xFFFF") << variant([](TiffBlockBuilder& b) { b.ifd0CountOverride = 0xFFFF; });
        QTest::newRow("IFD1 count 0xFFFF") << variant([](TiffBlockBuilder& b) { b.ifd1CountOverride = 0xFFFF; });
        QTest::newRow("IFD1 offset huge")
            << variant([](TiffBlockBuilder& b) { b.overrideNext = true; b.nextOverride = 0xFFFFFFFF; });
        // A next-IFD offset of 8 points back at IFD0 and forms a loop.
        QTest::newRow("IFD1 is IFD0") << variant([](TiffBlockBuilder& b) { b.overrideNext = true; b.nextOverride = 8; });
        QTest::newRow("Exif pointer huge") << variant([&](TiffBlockBuilder& b) {
            b.ifd0[IndexOf(b.ifd0, ExifTag::ExifIfdPointer)] = b.Raw(ExifTag::ExifIfdPointer, 4, 1, huge);
        });
        QTest::newRow("Make huge") << variant([&](TiffBlockBuilder& b) {
            // With type 2 and count 0xFFFFFFFF, the ASCII value alone is one byte short of 4 GiB,
            // so it can only lie far past the end.
            b.ifd0[IndexOf(b.ifd0, ExifTag::Make)] = b.Raw(ExifTag::Make, 2, 0xFFFFFFFF, huge);
        });
        QTest::newRow("maker note huge") << variant([&](TiffBlockBuilder& b) {
            b.exif.append(b.Raw(ExifTag::MakerNote, 7, 0xFFFFFFFF, huge));
        });
        QTest::newRow("maker note count 3") << variant([&](TiffBlockBuilder& b) {
            // Three UNDEFINED bytes fit the 4-byte field, so the bytes of U32(8) are the value
            // itself, not an offset.
            b.exif.append(b.Raw(ExifTag::MakerNote, 7, 3, b.U32(8)));
        });
        QTest::newRow("exposure time huge") << variant([&](TiffBlockBuilder& b) {
            // Replaces the first Exif entry, ExposureTime. 0x7FFFFFFF RATIONALs of 8 bytes each
            // make 17179869176 bytes, more than 32 bits can hold.
            b.exif[0] = b.Raw(ExifTag::ExposureTime, 5, 0x7FFFFFFF, b.U32(8));
        });
        QTest::newRow("bits per sample huge") << variant([&](TiffBlockBuilder& b) {
            // 0xFFFFFFFF SHORTs would take 8589934590 bytes.
            b.ifd1[IndexOf(b.ifd1, ExifTag::BitsPerSample)] = b.Raw(ExifTag::BitsPerSample, 3, 0xFFFFFFFF, huge);
        });
        QTest::newRow("user comment huge") << variant([&](TiffBlockBuilder& b) {
            b.ifd0.append(b.Raw(ExifTag::UserComment, 7, 0xFFFFFFFF, b.U32(8)));
        });
    }

    void hostileLayouts()
    {
        QFETCH(QByteArray, file);
        const QString path = Write(file);
        bool ok = false;
        const QByteArray jpeg = Thumbnail(path, &ok);
        // The reader may refuse anything here, but whatever it accepts must decode to the real
        // 160x120 thumbnail.
        QVERIFY(!ok || QImage::fromData(jpeg, "jpg").size() == QSize(160, 120));
        std::unique_ptr<Results> results(TifExifReadWrite(nullptr).CheckExif(path));
        // CheckExif must still hand back an object, even for an empty or unreadable file.
        QVERIFY(results != nullptr);
        TifExifReadWrite reader(nullptr);
        reader.ReadFileDataBase(m_Dir.path(), QFileInfo(path).fileName(), false);
    }

    // A 16x8 strip keeps both sweeps short. The file is cut at every length below its full size,
    // and each byte before the blob is set in turn to 0xFF, 0x00 and 0x80.
    void everyTruncationAndCorruptionIsSurvived()
    {
        TiffBlockBuilder b = Own(true, 16, 8);
        // A 10-byte UNDEFINED value is too long for the value field, so it lies outside the
        // directory and the sweeps also cut and corrupt an out-of-line value.
        b.exif.append(b.Undefined(ExifTag::UserComment, QByteArray::fromHex("554E49434F4445006100")));
        const QByteArray good = b.Build();
        const QString path = m_Dir.filePath(QStringLiteral("sweep.tif"));
        // No proper prefix may yield a thumbnail, the empty file at cut 0 included; the failure
        // message names the cut.
        for (int cut = 0; cut < good.size(); ++cut)
        {
            QVERIFY(ExifTestSupport::WriteFile(path, good.left(cut)));
            bool ok = false;
            Thumbnail(path, &ok);
            QVERIFY2(!ok, qPrintable(QStringLiteral("cut at %1").arg(cut)));
            delete TifExifReadWrite(nullptr).CheckExif(path);
        }
        // Bytes from BlobOffset on are 8-bit pixel samples, which any value leaves valid, so only
        // the structure before them is corrupted. Here only survival of each call is checked.
        for (int at = 0; at < b.BlobOffset(); ++at)
        {
            for (const char value : {'\xFF', '\x00', '\x80'})
            {
                QByteArray corrupt = good;
                corrupt[at] = value;
                QVERIFY(ExifTestSupport::WriteFile(path, corrupt));
                bool ok = false;
                Thumbnail(path, &ok);
                delete TifExifReadWrite(nullptr).CheckExif(path);
                TifExifReadWrite reader(nullptr);
                reader.ReadFileDataBase(m_Dir.path(), QStringLiteral("sweep.tif"), false);
            }
        }
    }
    void countToTheEndOfAHugeFileIsRefused_data()
    {
        // Each value starts at offset 8 and runs to the end of a sparse file of 3 GiB.
        QTest::addColumn<Change>("change");
        QTest::addColumn<bool>("thumbnail");
        QTest::addColumn<QString>("reason");
        // rest is 3221225464 bytes, which fits a quint32 unchanged. eights is 402653183 items of 8
        // bytes, whose total 8*eights equals rest exactly.
        const qint64 rest = kHugeSize - 8;
        const quint32 bytes = static_cast<quint32>(rest);
        const quint32 eights = static_cast<quint32>(rest / 8);
        // Builds the expected RefusalReason text, which the reader must produce word for word with
        // these numbers.
        auto exceeds = [](const char* name, qint64 length, int limit) {
            return QStringLiteral("the %1 value of %2 bytes exceeds the limit of %3 bytes")
                .arg(QLatin1String(name))
                .arg(length)
                .arg(limit);
        };
        QTest::newRow("UserComment") << Change([=](TiffBlockBuilder& b) {
            b.ifd0.append(b.Raw(ExifTag::UserComment, 7, bytes, b.U32(8)));
        }) << true << exceeds("UserComment", rest, 8192);
        // A refused Make also fails the maker check, so this row expects no thumbnail, while the
        // other refused values leave the thumbnail in place.
        QTest::newRow("Make") << Change([=](TiffBlockBuilder& b) {
            b.ifd0[IndexOf(b.ifd0, ExifTag::Make)] = b.Raw(ExifTag::Make, 2, bytes, b.U32(8));
        }) << false << exceeds("Make", rest, 256);
        QTest::newRow("Model") << Change([=](TiffBlockBuilder& b) {
            b.ifd0[IndexOf(b.ifd0, ExifTag::Model)] = b.Raw(ExifTag::Model, 2, bytes, b.U32(8));
        }) << true << exceeds("Model", rest, 256);
        QTest::newRow("DateTimeOriginal") << Change([=](TiffBlockBuilder& b) {
            b.ifd0.append(b.Raw(ExifTag::DateTimeOriginal, 2, bytes, b.U32(8)));
        }) << true << exceeds("DateTimeOriginal", rest, 64);
        // Type 12 items are 8 bytes each, so 402653183 of them end at the same byte as the other
        // values; the limit for this tag is one item.
        QTest::newRow("0xFF2E") << Change([=](TiffBlockBuilder& b) {
            b.ifd0.append(b.Raw(ExifTag::PrivateFF2E, 12, eights, b.U32(8)));
        }) << true << exceeds("0xFF2E", 8LL * eights, 8);
        // Only the first RATIONAL is read: 8 bytes, nothing refused.
        QTest::newRow("ExposureTime") << Change([=](TiffBlockBuilder& b) {
            b.ifd0.append(b.Raw(ExifTag::ExposureTime, 5, eights, b.U32(8)));
        }) << true << QString();
        QTest::newRow("maker note") << Change([=](TiffBlockBuilder& b) {
            b.ifd0.append(b.Raw(ExifTag::MakerNote, 7, bytes, b.U32(8)));
        }) << true << QStringLiteral("the maker note of %1 bytes exceeds the limit of 65535 bytes").arg(rest);
        // A strip byte count reaching the end of the file is not refused, and the thumbnail still
        // comes out; the read check in the test bounds how much of the file this may read.
        QTest::newRow("strip byte count") << Change([=](TiffBlockBuilder& b) {
            b.ifd1[IndexOf(b.ifd1, ExifTag::StripByteCounts)] = b.Long(ExifTag::StripByteCounts, bytes);
        }) << true << QString();
        // The loop back to IFD0 is refused with its own reason and leaves no thumbnail.
        QTest::newRow("IFD1 is IFD0") << Change([](TiffBlockBuilder& b) {
            b.overrideNext = true;
            b.nextOverride = 8;
        }) << false << QStringLiteral("IFD1 at file offset 8 is a directory already read");
    }

    // A value bounded only by the file is refused before anything is read:
    // a few kilobytes are read from a file of gigabytes.
    void countToTheEndOfAHugeFileIsRefused()
    {
        QFETCH(Change, change);
        QFETCH(bool, thumbnail);
        QFETCH(QString, reason);
        TiffBlockBuilder b = Own(true);
        change(b);
        const QString path = Write(b.Build());
        // The file is written small, then extended with resize to 3 GiB; the values from the table
        // now reach its new end.
        QFile sparse(path);
        QVERIFY(sparse.resize(kHugeSize));

        // A process-wide count of bytes read, sampled before both readers run; the check needs a
        // non-negative reading for the difference to mean anything.
        const qint64 before = ExifTestSupport::BytesReadByProcess();
        QVERIFY(before >= 0);
        QBuffer* buffer = nullptr;
        TifExifReadWrite reader(nullptr);
        QCOMPARE(reader.GetThumbnail(path, &buffer), thumbnail);
        std::unique_ptr<QBuffer> owned(buffer);
        // RefusalReason belongs to the reader instance that made the call, which is why CheckExif
        // gets its own checker and its own comparison.
        QCOMPARE(reader.RefusalReason(), reason);
        if (thumbnail)
        {
            QCOMPARE(QImage::fromData(buffer->data(), "jpg").size(), QSize(160, 120));
        }
        TifExifReadWrite checker(nullptr);
        std::unique_ptr<Results> results(checker.CheckExif(path));
        QCOMPARE(results->HasThumbnail(), thumbnail);
        QCOMPARE(checker.RefusalReason(), reason);
        const qint64 read = ExifTestSupport::BytesReadByProcess() - before;
        // Both readers together must stay below 16 MiB of reads against a 3 GiB file, so no
        // refused or oversized value was loaded to the end.
        QVERIFY2(read < 16 * 1024 * 1024, qPrintable(QStringLiteral("%1 bytes read").arg(read)));
        // Removes the 3 GiB file as soon as the row passes, instead of waiting for the temporary
        // directory's cleanup.
        QVERIFY(sparse.remove());
    }
};

KX_TEST_GUILESS_MAIN(TestTifExifRead)
#include "tst_TifExifRead.moc"
