/*
 * Checks the JPEG Exif writer from the outside. The tests build files through ExifTestSupport or
 * JpgExifReadWrite, take them apart with Parse, and compare the offsets, counts and value bytes of
 * IFD0, the Exif IFD and IFD1 against worked-out numbers. Smallest gives the shared baseline that
 * many tests change one setting of, and Camera adds the camera-derived entries. Round-trip tests
 * write into m_Dir and read the file back with a second JpgExifReadWrite. Refusal tests expect no
 * bytes, a null record and no file on disk.
 */
#include "ExifTestSupport.h"

#include "exif/CameraParameters.h"
#include "exif/ExifMetadata.h"
#include "exif/ExifTags.h"
#include "exif/ExifWriteInfo.h"
#include "exif/FileDataBase.h"
#include "exif/JpgExifReadWrite.h"
#include "testsupport/KxTestMain.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using S = ExifTestSupport;

// The JPEG writer: the byte layout of its APP1 segment, its values, round
// trips through the reader, and what it refuses to write.
class TestJpgExifWrite : public QObject
{
    Q_OBJECT

private:
    // Holds every file written to disk. initTestCase checks that it was created, and QTemporaryDir
    // removes it with its contents when the test object is destroyed.
    QTemporaryDir m_Dir;

    // The written file taken apart with our own little-endian walk.
    struct Parsed
    {
        // APP1 begins at byte 2. Its big-endian length at byte 4 counts its own two bytes but not
        // the marker.
        QByteArray file;
        // The TIFF block, which starts after the six-byte Exif header at file byte 12. Every
        // offset stored in an entry is relative to the start of this block.
        QByteArray tiff;
        int app1Length = 0;
        // IFD0 entry count, read at TIFF offset 8.
        int n = 0;
        // Exif IFD entry count, read at exifOffset.
        int m = 0;
        int exifOffset = 0;
        // Taken from the next-IFD pointer that follows the last IFD0 entry.
        int ifd1Offset = 0;
        int ifd1Count = 0;
        QMap<quint16, QByteArray> ifd0;  // tag -> 12-byte entry
        // Keyed by tag, so a repeated tag keeps only its last entry. Comparing a map's size with
        // its count reveals duplicates.
        QMap<quint16, QByteArray> exif;
        QMap<quint16, QByteArray> ifd1;
        // Kept because the maps sort by tag and lose the order in which entries were written.
        QList<quint16> ifd0Order;
        QList<quint16> exifOrder;

        // Reads the value-or-offset field of an entry: bytes 8 to 11, after the tag, the type and
        // the count.
        quint32 Field(const QMap<quint16, QByteArray>& ifd, quint16 tag) const { return S::U32(ifd.value(tag), 8); }
        // Reads the count field, bytes 4 to 7 of the entry.
        quint32 Count(const QMap<quint16, QByteArray>& ifd, quint16 tag) const { return S::U32(ifd.value(tag), 4); }
        // Stored offsets are TIFF-relative, so this slices tiff rather than file.
        QByteArray At(quint32 offset, int length) const { return tiff.mid(static_cast<int>(offset), length); }
    };

    // Walks the directories the way a reader would. It assumes IFD0 at TIFF offset 8 instead of
    // following the header's pointer, and it assumes little-endian fields. Input must start with
    // SOI followed directly by the APP1 Exif segment.
    static Parsed Parse(const QByteArray& file)
    {
        Parsed p;
        p.file = file;
        p.app1Length = (static_cast<quint8>(file.at(4)) << 8) | static_cast<quint8>(file.at(5));
        // Takes the length minus its own 2 bytes and the 6-byte Exif header. For the smallest
        // file, 452 plus the thumbnail size gives 444 plus the thumbnail size.
        p.tiff = file.mid(12, p.app1Length - 8);
        p.n = static_cast<int>(S::U16(p.tiff, 8));
        for (int i = 0; i < p.n; ++i)
        {
            const QByteArray entry = p.tiff.mid(10 + 12 * i, 12);
            p.ifd0.insert(static_cast<quint16>(S::U16(entry, 0)), entry);
            p.ifd0Order.append(static_cast<quint16>(S::U16(entry, 0)));
        }
        // The next-IFD pointer follows the 2-byte count and n 12-byte entries. With n = 8 it sits
        // at TIFF byte 106.
        p.ifd1Offset = static_cast<int>(S::U32(p.tiff, 10 + 12 * p.n));
        p.exifOffset = static_cast<int>(p.Field(p.ifd0, ExifTag::ExifIfdPointer));
        p.m = static_cast<int>(S::U16(p.tiff, p.exifOffset));
        for (int i = 0; i < p.m; ++i)
        {
            const QByteArray entry = p.tiff.mid(p.exifOffset + 2 + 12 * i, 12);
            p.exif.insert(static_cast<quint16>(S::U16(entry, 0)), entry);
            p.exifOrder.append(static_cast<quint16>(S::U16(entry, 0)));
        }
        p.ifd1Count = static_cast<int>(S::U16(p.tiff, p.ifd1Offset));
        for (int i = 0; i < p.ifd1Count; ++i)
        {
            const QByteArray entry = p.tiff.mid(p.ifd1Offset + 2 + 12 * i, 12);
            p.ifd1.insert(static_cast<quint16>(S::U16(entry, 0)), entry);
        }
        return p;
    }

    // Builds the file in memory and returns an empty array when the writer reports failure. Tests
    // that expect a refusal therefore check result instead of parsing. The default image is 64 by
    // 48.
    static QByteArray Make(const ExifWriteInfo& settings, CameraParameters* camera, ExifMetadata* block = nullptr,
                           bool* result = nullptr, const QImage& image = S::Picture(64, 48))
    {
        bool ok = false;
        const QByteArray bytes = S::MakeExifData<JpgExifReadWrite>(settings, camera, block, image, &ok);
        if (result != nullptr)
        {
            *result = ok;
        }
        return ok ? bytes : QByteArray();
    }

    // In this baseline the -1 values leave out the private FF2E entry and the ExposureProgram
    // entry, as privateValue and exposureProgram show. Without a camera this gives 8 IFD0 entries
    // and 12 Exif entries.
    static ExifWriteInfo Smallest()
    {
        ExifWriteInfo settings;
        settings.m_Quality = 90;
        settings.m_PrivateValue = -1;
        settings.m_ExposureProgram = -1;
        return settings;
    }

    // The exposure is 16666 µs. step feeds ExposureBiasValue; step 1 writes a bias entry, whereas
    // step 7 in cameraValues writes none.
    static CameraParameters Camera(int step = 1)
    {
        CameraParameters camera;
        camera.m_ExposureTimeUs = 16666;
        camera.m_ExposureModeSetting = 2;
        camera.m_ExposureStep = static_cast<qint8>(step);
        camera.m_MeteringIndex = 0;
        camera.m_ObservationMode = 0x20;
        return camera;
    }

    // Slices the embedded thumbnail using the offset and length fields of IFD1.
    static QByteArray ThumbnailOf(const Parsed& p)
    {
        return p.At(p.Field(p.ifd1, ExifTag::JpegInterchangeFormat),
                    static_cast<int>(p.Field(p.ifd1, ExifTag::JpegInterchangeFormatLength)));
    }

private slots:
    void initTestCase()
    {
        ExifTestSupport::LoadCodecs();
        QVERIFY(m_Dir.isValid());
    }

    // Values are packed back to back after each directory with no padding. IFD0 ends at 10 + 12 *
    // 8 + 4 = 110. Make takes 6 bytes to 116, the two resolutions take 8 bytes each to 132, and
    // DateTime takes 20 bytes to 152, where the Exif IFD starts.
    void smallestLayout()
    {
        const Parsed p = Parse(Make(Smallest(), nullptr));
        QCOMPARE(p.file.left(4), QByteArray::fromHex("FFD8FFE1"));
        QCOMPARE(p.file.mid(6, 6), QByteArray("Exif\0\0", 6));
        QCOMPARE(p.tiff.left(8), QByteArray::fromHex("49492A0008000000"));
        QCOMPARE(p.n, 8);
        QCOMPARE(p.ifd0.value(ExifTag::Make), QByteArray::fromHex("0F01020006000000") + QByteArray::fromHex("6E000000"));
        QCOMPARE(p.At(110, 6), QByteArray("ORVEX", 6));
        QCOMPARE(p.Field(p.ifd0, ExifTag::XResolution), 116u);
        QCOMPARE(p.Field(p.ifd0, ExifTag::YResolution), 124u);
        QCOMPARE(p.At(116, 8), QByteArray::fromHex("2C01000001000000"));
        QCOMPARE(p.Field(p.ifd0, ExifTag::DateTime), 132u);
        QCOMPARE(p.exifOffset, 152);
        QCOMPARE(p.ifd0Order.last(), quint16(ExifTag::ExifIfdPointer));
        QCOMPARE(p.m, 12);
        // Exif values start at 152 + 2 + 12 * 12 + 4 = 302. The two 20-byte dates reach 342. The
        // empty user comment is only its 8-byte character-code prefix, so it ends at 350, where
        // IFD1 begins.
        QCOMPARE(p.Field(p.exif, ExifTag::DateTimeOriginal), 302u);
        QCOMPARE(p.Field(p.exif, ExifTag::DateTimeDigitized), 322u);
        QCOMPARE(p.Field(p.exif, ExifTag::UserComment), 342u);
        QCOMPARE(p.Count(p.exif, ExifTag::UserComment), 8u);
        QCOMPARE(p.At(342, 8), QByteArray::fromHex("554E49434F444500"));
        QCOMPARE(p.ifd1Offset, 350);
        QCOMPARE(p.ifd1Count, 6);
        // IFD1 is the last directory, so its next pointer at 350 + 2 + 6 * 12 is zero. Its
        // resolutions follow at 428 and 436, and the thumbnail at 444.
        QCOMPARE(S::U32(p.tiff, 350 + 2 + 72), 0u);
        QCOMPARE(p.Field(p.ifd1, ExifTag::XResolution), 428u);
        QCOMPARE(p.Field(p.ifd1, ExifTag::YResolution), 436u);
        QCOMPARE(p.At(428, 8), QByteArray::fromHex("4800000001000000"));
        QCOMPARE(p.Field(p.ifd1, ExifTag::JpegInterchangeFormat), 444u);
        const QByteArray thumbnail = ThumbnailOf(p);
        QVERIFY(thumbnail.startsWith("\xFF\xD8"));
        // The APP1 length exceeds the TIFF size by 8: 2 length bytes and 6 header bytes.
        QCOMPARE(p.app1Length, 452 + thumbnail.size());
        QCOMPARE(p.tiff.size(), 444 + thumbnail.size());
        // The image follows the segment and decodes.
        QCOMPARE(p.file.mid(4 + p.app1Length, 2), QByteArray::fromHex("FFDB"));
        QCOMPARE(QImage::fromData(p.file, "jpg").size(), QSize(64, 48));
        // The thumbnail is scaled to fit 320 by 240 keeping the aspect ratio, so 64 by 48 grows by
        // a factor of 5 to exactly 320 by 240.
        QCOMPARE(QImage::fromData(thumbnail, "jpg").size(), QSize(320, 240));
        // Fixed values
        QCOMPARE(p.ifd0.value(ExifTag::Orientation).mid(4), QByteArray::fromHex("0100000001000000"));
        QCOMPARE(p.exif.value(ExifTag::Flash).mid(8), QByteArray::fromHex("20000000"));
        QCOMPARE(p.exif.value(ExifTag::ExifVersion).mid(8), QByteArray("0220"));
        QCOMPARE(p.exif.value(ExifTag::ComponentsConfiguration).mid(8), QByteArray::fromHex("01020300"));
        QCOMPARE(p.exif.value(ExifTag::PixelXDimension).mid(8), QByteArray::fromHex("40000000"));
        QCOMPARE(p.exif.value(ExifTag::PixelYDimension).mid(8), QByteArray::fromHex("30000000"));
        QCOMPARE(p.ifd1.value(ExifTag::Compression).mid(8), QByteArray::fromHex("06000000"));
    }

    // Model and the private tag raise n to 10, so IFD0 ends at 10 + 120 + 4 = 134. The 9-byte
    // model string leaves XResolution at the odd offset 149, which shows that values are not
    // padded to even offsets.
    void fullLayoutWithCamera()
    {
        ExifWriteInfo settings = Smallest();
        settings.m_ModelPart2 = QStringLiteral("A1");
        settings.m_PrivateValue = 2.5;
        settings.m_ExposureProgram = 1;
        settings.m_UserComment = QStringLiteral("ab");
        CameraParameters camera = Camera();
        ExifMetadata block;
        const Parsed p = Parse(Make(settings, &camera, &block));
        QCOMPARE(p.n, 10);
        QCOMPARE(p.m, 18);
        QCOMPARE(p.Field(p.ifd0, ExifTag::Make), 134u);
        QCOMPARE(p.Field(p.ifd0, ExifTag::Model), 140u);
        QCOMPARE(p.At(140, 9), QByteArray("KX-M9_A1", 9));
        QCOMPARE(p.Field(p.ifd0, ExifTag::XResolution), 149u);
        QCOMPARE(p.Field(p.ifd0, ExifTag::YResolution), 157u);
        QCOMPARE(p.Field(p.ifd0, ExifTag::DateTime), 165u);
        QCOMPARE(p.Field(p.ifd0, ExifTag::PrivateFF2E), 185u);
        QCOMPARE(p.At(185, 8), QByteArray::fromHex("4004000000000000"));
        // The private value ends at 185 + 8 = 193. The 18-entry Exif IFD ends at 193 + 2 + 216 + 4
        // = 415, where ExposureTime starts.
        QCOMPARE(p.exifOffset, 193);
        QCOMPARE(p.Field(p.exif, ExifTag::ExposureTime), 415u);
        QCOMPARE(p.Field(p.exif, ExifTag::DateTimeOriginal), 423u);
        QCOMPARE(p.Field(p.exif, ExifTag::DateTimeDigitized), 443u);
        QCOMPARE(p.Field(p.exif, ExifTag::ExposureBiasValue), 463u);
        QCOMPARE(p.Field(p.exif, ExifTag::MakerNote), 471u);
        // The maker note's count covers 8 leading zero bytes plus l further bytes, so everything
        // after it shifts by l. The user comment lands at 479 + l, IFD1 at 491 + l, and the
        // thumbnail at 491 + l + 2 + 72 + 4 + 16 = 585 + l.
        const int l = static_cast<int>(p.Count(p.exif, ExifTag::MakerNote)) - 8;
        QCOMPARE(p.At(471, 8), QByteArray(8, '\0'));
        QCOMPARE(p.At(479, 2), QByteArray::fromHex("1E00"));
        QCOMPARE(p.Field(p.exif, ExifTag::UserComment), quint32(479 + l));
        // 12 bytes: the 8-byte prefix plus two bytes for each character of "ab".
        QCOMPARE(p.Count(p.exif, ExifTag::UserComment), 12u);
        QCOMPARE(p.At(479 + l, 12), QByteArray::fromHex("554E49434F44450061006200"));
        QCOMPARE(p.ifd1Offset, 491 + l);
        QCOMPARE(p.Field(p.ifd1, ExifTag::JpegInterchangeFormat), quint32(585 + l));
        QCOMPARE(p.app1Length, 593 + l + ThumbnailOf(p).size());
        // Pins the exact order in which Exif entries are written, not only which tags are present.
        const QList<quint16> exifOrder = {ExifTag::ExposureTime,      ExifTag::ExposureProgram,
                                          ExifTag::ExifVersion,       ExifTag::DateTimeOriginal,
                                          ExifTag::DateTimeDigitized, ExifTag::ComponentsConfiguration,
                                          ExifTag::ExposureBiasValue, ExifTag::Flash,
                                          ExifTag::MakerNote,         ExifTag::UserComment,
                                          ExifTag::MeteringMode,      ExifTag::FlashpixVersion,
                                          ExifTag::ColorSpace,        ExifTag::PixelXDimension,
                                          ExifTag::PixelYDimension,   ExifTag::ExposureMode,
                                          ExifTag::WhiteBalance,      ExifTag::SceneCaptureType};
        QCOMPARE(p.exifOrder, exifOrder);
        // The three dates carry the same bytes.
        const QByteArray date = p.At(165, 20);
        QCOMPARE(p.At(423, 20), date);
        QCOMPARE(p.At(443, 20), date);
        QCOMPARE(date.size(), 20);
        QCOMPARE(date.at(19), '\0');
        // Metadata block: values and counters.
        QCOMPARE(block.m_Make, QByteArray("ORVEX", 6));
        QCOMPARE(block.m_Model, QByteArray("KX-M9_A1", 9));
        QCOMPARE(block.m_PrivateTagFF2E, QByteArray::fromHex("4004000000000000"));
        // These counters leave out fixed entries. 10 IFD0 entries minus 7 fixed give 3, and 18
        // Exif entries minus 9 fixed give 9.
        QCOMPARE(block.m_Ifd0EntryCount, 3);
        QCOMPARE(block.m_ExifIfdEntryCount, 9);
        QCOMPARE(block.m_MakerNoteEntryCount, 24);
        QCOMPARE(block.m_UserComment, QStringLiteral("ab"));
        // m_DateTime holds the text without its NUL, so one NUL is appended before comparing.
        QCOMPARE(block.m_DateTime.toLatin1() + QByteArray(1, '\0'), date);
        QCOMPARE(block.m_Thumbnail.size(), QSize(320, 240));
        QCOMPARE(block.m_PixelXDimension, QByteArray::fromHex("40000000"));
    }

    // Exposure time is stored as a fraction of seconds in lowest terms: 16666 µs gives
    // 8333/500000, 250 µs gives 1/4000, and 1000000 µs gives 1/1. In these rows the bias equals
    // step / 6 reduced, so 4 gives 2/3 and -1 gives -1/6. Step 7 writes no ExposureBiasValue
    // entry.
    void cameraValues_data()
    {
        QTest::addColumn<int>("step");
        QTest::addColumn<int>("exposure");
        QTest::addColumn<int>("metering");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QByteArray>("bias");
        QTest::addColumn<QByteArray>("time");
        QTest::addColumn<QByteArray>("meteringMode");
        QTest::addColumn<QByteArray>("exposureMode");
        QTest::newRow("step 6") << 6 << 16666 << 0 << 2 << QByteArray::fromHex("0100000001000000")
                                << QByteArray::fromHex("8D20000020A10700") << QByteArray::fromHex("01000000")
                                << QByteArray::fromHex("01000000");
        QTest::newRow("step -6") << -6 << 1000 << -1 << 1 << QByteArray::fromHex("FFFFFFFF01000000")
                                 << QByteArray::fromHex("01000000E8030000") << QByteArray::fromHex("00010000")
                                 << QByteArray::fromHex("00000000");
        QTest::newRow("step -1") << -1 << 1000000 << 3 << 0 << QByteArray::fromHex("FFFFFFFF06000000")
                                 << QByteArray::fromHex("0100000001000000") << QByteArray::fromHex("04000000")
                                 << QByteArray::fromHex("00000000");
        QTest::newRow("step 4") << 4 << 250 << 0 << 2 << QByteArray::fromHex("0200000003000000")
                                << QByteArray::fromHex("01000000A00F0000") << QByteArray::fromHex("01000000")
                                << QByteArray::fromHex("01000000");
        QTest::newRow("step 7: none") << 7 << 1000 << 0 << 2 << QByteArray() << QByteArray::fromHex("01000000E8030000")
                                      << QByteArray::fromHex("01000000") << QByteArray::fromHex("01000000");
    }

    void cameraValues()
    {
        QFETCH(int, step);
        QFETCH(QByteArray, bias);
        CameraParameters camera = Camera(step);
        QFETCH(int, exposure);
        QFETCH(int, metering);
        QFETCH(int, mode);
        camera.m_ExposureTimeUs = exposure;
        camera.m_MeteringIndex = static_cast<qint8>(metering);
        camera.m_ExposureModeSetting = static_cast<qint8>(mode);
        const Parsed p = Parse(Make(Smallest(), &camera));
        // The bias entry is the only difference in count: 16 Exif entries without it, 17 with it.
        QCOMPARE(p.m, bias.isEmpty() ? 16 : 17);
        QCOMPARE(p.exif.contains(ExifTag::ExposureBiasValue), !bias.isEmpty());
        if (!bias.isEmpty())
        {
            QCOMPARE(p.At(p.Field(p.exif, ExifTag::ExposureBiasValue), 8), bias);
        }
        QTEST(p.At(p.Field(p.exif, ExifTag::ExposureTime), 8), "time");
        // MeteringMode and ExposureMode are stored inline, so only bytes 8 onward are compared.
        QTEST(p.exif.value(ExifTag::MeteringMode).mid(8), "meteringMode");
        QTEST(p.exif.value(ExifTag::ExposureMode).mid(8), "exposureMode");
    }

    // Model is written as Model_part2 or Model_part2_part3, and only when part2 is non-empty;
    // part3 alone adds nothing. An empty make still gets a Make entry of count 1 holding only the
    // inline NUL. A 3-character make fits with its NUL into the 4-byte value field.
    void texts_data()
    {
        QTest::addColumn<QString>("make");
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("part2");
        QTest::addColumn<QString>("part3");
        QTest::addColumn<QString>("software");
        QTest::addColumn<QByteArray>("makeEntry");
        QTest::addColumn<QByteArray>("modelValue");
        QTest::newRow("model X1_A") << "ORVEX" << "X1" << "A" << "" << "" << QByteArray() << QByteArray("X1_A", 5);
        QTest::newRow("model X1_A_B") << "ORVEX" << "X1" << "A" << "B" << "" << QByteArray() << QByteArray("X1_A_B", 7);
        QTest::newRow("no second part") << "ORVEX" << "X1" << "" << "B" << "" << QByteArray() << QByteArray();
        QTest::newRow("empty make") << "" << "X1" << "" << "" << "" << QByteArray::fromHex("0F010200010000000000000000")
                                    << QByteArray();
        QTest::newRow("short make inline") << "ORV" << "X1" << "" << "" << "1.0"
                                           << QByteArray::fromHex("0F01020004000000") + QByteArray("ORV", 4)
                                           << QByteArray();
    }

    void texts()
    {
        ExifWriteInfo settings = Smallest();
        QFETCH(QString, make);
        QFETCH(QString, model);
        QFETCH(QString, part2);
        QFETCH(QString, part3);
        QFETCH(QString, software);
        QFETCH(QByteArray, makeEntry);
        QFETCH(QByteArray, modelValue);
        settings.m_Make = make;
        settings.m_Model = model;
        settings.m_ModelPart2 = part2;
        settings.m_ModelPart3 = part3;
        settings.m_Software = software;
        const Parsed p = Parse(Make(settings, nullptr));
        if (!makeEntry.isEmpty())
        {
            // Only the first 12 bytes are compared, which is the directory entry itself.
            QCOMPARE(p.ifd0.value(ExifTag::Make), makeEntry.left(12));
        }
        QCOMPARE(p.ifd0.contains(ExifTag::Model), !modelValue.isEmpty());
        if (!modelValue.isEmpty())
        {
            QCOMPARE(p.Count(p.ifd0, ExifTag::Model), quint32(modelValue.size()));
            QCOMPARE(p.At(p.Field(p.ifd0, ExifTag::Model), modelValue.size()), modelValue);
        }
        if (!software.isEmpty())
        {
            // Inline: the resolutions stay where they were.
            QCOMPARE(p.ifd0.value(ExifTag::Software).mid(4), QByteArray::fromHex("04000000") + QByteArray("1.0", 4));
            // With Make and Software both inline, the first out-of-line value is XResolution,
            // directly after the directory at 10 + 12 * n + 4. For n = 9 that is 122.
            QCOMPARE(p.Field(p.ifd0, ExifTag::XResolution), quint32(14 + 12 * p.n));
        }
        // Model and Software each add one entry to the 8 baseline entries when present.
        QCOMPARE(p.n, 8 + (modelValue.isEmpty() ? 0 : 1) + (software.isEmpty() ? 0 : 1));
    }

    // Negative values write no FF2E entry, while 0 is written. A non-zero divisor changes the
    // stored bytes: 2.5 with divisor 0.5 differs from 2.5 with divisor 0. The latter matches
    // fullLayoutWithCamera, which leaves the divisor unset.
    void privateValue_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<float>("divisor");
        QTest::addColumn<QByteArray>("stored");
        QTest::newRow("-1: none") << -1.0 << 0.0f << QByteArray();
        QTest::newRow("-3: none") << -3.0 << 0.0f << QByteArray();
        QTest::newRow("0 is written") << 0.0 << 0.0f << QByteArray::fromHex("0000000000000000");
        QTest::newRow("2.5 / 0.5") << 2.5 << 0.5f << QByteArray::fromHex("4014000000000000");
        QTest::newRow("2.5, divisor 0") << 2.5 << 0.0f << QByteArray::fromHex("4004000000000000");
    }

    void privateValue()
    {
        QFETCH(double, value);
        QFETCH(float, divisor);
        QFETCH(QByteArray, stored);
        ExifWriteInfo settings = Smallest();
        settings.m_PrivateValue = value;
        settings.m_PrivateDivisor = divisor;
        const Parsed p = Parse(Make(settings, nullptr));
        QCOMPARE(p.n, stored.isEmpty() ? 8 : 9);
        if (!stored.isEmpty())
        {
            QCOMPARE(p.At(p.Field(p.ifd0, ExifTag::PrivateFF2E), 8), stored);
        }
    }

    // Program 0 is written, unlike -1. It adds one Exif entry, for 13 in all, with count 1 and
    // value 0 inline.
    void exposureProgram()
    {
        ExifWriteInfo settings = Smallest();
        settings.m_ExposureProgram = 0;
        const Parsed p = Parse(Make(settings, nullptr));
        QCOMPARE(p.m, 13);
        QCOMPARE(p.exif.value(ExifTag::ExposureProgram).mid(4), QByteArray::fromHex("0100000000000000"));
    }

    // Quality changes only the main image. The thumbnail bytes are identical, and quality 10 gives
    // a smaller file than quality 95 for the same 200 by 150 picture.
    void qualityReachesOnlyTheImage()
    {
        ExifWriteInfo low = Smallest();
        low.m_Quality = 10;
        ExifWriteInfo high = Smallest();
        high.m_Quality = 95;
        const QImage image = S::Picture(200, 150);
        bool ok = false;
        const Parsed a = Parse(Make(low, nullptr, nullptr, &ok, image));
        QVERIFY(ok);
        const Parsed b = Parse(Make(high, nullptr, nullptr, &ok, image));
        QCOMPARE(ThumbnailOf(a), ThumbnailOf(b));
        // The segment ends and the encoded image begins at 4 + app1Length.
        QVERIFY(a.file.mid(4 + a.app1Length) != b.file.mid(4 + b.app1Length));
        QVERIFY(a.file.size() < b.file.size());
    }

    // The scale is min(320 / 1000, 240 / 300) = 0.32, so 1000 by 300 becomes 320 by 96.
    void thumbnailFitsWithin320x240()
    {
        const Parsed p = Parse(Make(Smallest(), nullptr, nullptr, nullptr, S::Picture(1000, 300)));
        QCOMPARE(QImage::fromData(ThumbnailOf(p), "jpg").size(), QSize(320, 96));
    }

    // 33000 comment characters at two bytes each add 66000 bytes. That is past the 65535 the
    // two-byte APP1 length can hold.
    void refusals_data()
    {
        QTest::addColumn<QImage>("image");
        QTest::addColumn<int>("exposure");
        QTest::addColumn<int>("commentLength");
        QTest::addColumn<float>("divisor");
        QTest::newRow("segment over 65535 bytes") << S::Picture(8, 8) << 1000 << 33000 << 0.0f;
        QTest::newRow("divisor not an integer") << S::Picture(8, 8) << 1000 << 0 << 3e10f;
    }

    // Each refusal must show in both entry points. MakeExifData returns no bytes and reports
    // false, and SaveExifFile returns null and leaves no file behind.
    void refusals()
    {
        QFETCH(QImage, image);
        QFETCH(int, exposure);
        QFETCH(int, commentLength);
        QFETCH(float, divisor);
        ExifWriteInfo settings = Smallest();
        settings.m_UserComment = QString(commentLength, QLatin1Char('c'));
        settings.m_PrivateDivisor = divisor;
        CameraParameters camera = Camera();
        camera.m_ExposureTimeUs = exposure;
        // Starts true, so the check proves that the writer set it to false.
        bool ok = true;
        QVERIFY(S::MakeExifData<JpgExifReadWrite>(settings, &camera, nullptr, image, &ok).isEmpty());
        QVERIFY(!ok);
        const QString name = QStringLiteral("refused.jpg");
        JpgExifReadWrite writer(nullptr);
        QVERIFY(writer.SaveExifFile(m_Dir.path(), name, image, settings, &camera) == nullptr);
        QVERIFY(!QFileInfo::exists(m_Dir.filePath(name)));
    }

    // A null image still yields the APP1 segment. The thumbnail there has length 0 and an offset
    // equal to the TIFF size, and PixelXDimension is 0. SaveExifFile refuses the same input and
    // gives a RefusalReason.
    void nullImageGivesTheSegmentOnly()
    {
        // The final encoding fails: the buffer holds the file up to the end of APP1.
        bool ok = true;
        ExifMetadata block;
        CameraParameters camera = Camera();
        const QByteArray bytes = S::MakeExifData<JpgExifReadWrite>(Smallest(), &camera, &block, QImage(), &ok);
        QVERIFY(!ok);
        QCOMPARE(bytes.left(4), QByteArray::fromHex("FFD8FFE1"));
        const Parsed p = Parse(bytes);
        QCOMPARE(bytes.size(), 4 + p.app1Length);
        QCOMPARE(p.ifd1Count, 6);
        QCOMPARE(p.Field(p.ifd1, ExifTag::JpegInterchangeFormat), quint32(p.tiff.size()));
        QCOMPARE(p.Field(p.ifd1, ExifTag::JpegInterchangeFormatLength), 0u);
        QCOMPARE(p.exif.value(ExifTag::PixelXDimension).mid(8), QByteArray::fromHex("00000000"));
        QCOMPARE(block.m_ExifIfdEntryCount, 8);
        JpgExifReadWrite writer(nullptr);
        QVERIFY(writer.SaveExifFile(m_Dir.path(), "null.jpg", QImage(), Smallest(), &camera) == nullptr);
        QVERIFY(!writer.RefusalReason().isEmpty());
        QVERIFY(!QFileInfo::exists(m_Dir.filePath("null.jpg")));
    }

    void exposureTimeOfZeroIsLeftOut_data()
    {
        QTest::addColumn<int>("exposure");
        QTest::newRow("0") << 0;
        QTest::newRow("negative") << -5;
    }

    // An exposure time of 0 or below drops the ExposureTime entry and its 8-byte value but keeps
    // the maker note. That gives 16 Exif entries and a counter of 7.
    void exposureTimeOfZeroIsLeftOut()
    {
        QFETCH(int, exposure);
        CameraParameters camera = Camera();
        camera.m_ExposureTimeUs = exposure;
        ExifMetadata block;
        bool ok = false;
        const Parsed p = Parse(Make(Smallest(), &camera, &block, &ok));
        QVERIFY(ok);
        QCOMPARE(p.m, 16);
        // Equal sizes show that no tag was written twice, because the map keeps one key per tag.
        QCOMPARE(p.exif.size(), p.m);
        QVERIFY(!p.exif.contains(ExifTag::ExposureTime));
        QVERIFY(p.exif.contains(ExifTag::MakerNote));
        // The first long Exif value sits right behind the directory.
        QCOMPARE(p.Field(p.exif, ExifTag::DateTimeOriginal), quint32(p.exifOffset + 2 + 12 * p.m + 4));
        QCOMPARE(p.At(p.Field(p.exif, ExifTag::DateTimeOriginal), 20), p.At(p.Field(p.ifd0, ExifTag::DateTime), 20));
        QVERIFY(block.m_ExposureTime.isEmpty());
        QCOMPARE(block.m_ExifIfdEntryCount, 7);

        ExifWriteInfo settings = Smallest();
        settings.m_MakerNote0002 = QStringLiteral("second");
        // Expects an empty list when a file with this camera is saved to disk and read back.
        QCOMPARE(S::SaveAndReadBack<JpgExifReadWrite>(m_Dir.path(), "zero.jpg", S::Picture(64, 48), settings, &camera),
                 QStringList());
    }

    void segmentJustBelowTheLimit()
    {
        // The largest user comment that still fits is written; one more unit is refused.
        ExifWriteInfo settings = Smallest();
        bool ok = false;
        const Parsed base = Parse(Make(settings, nullptr, nullptr, &ok, S::Picture(8, 8)));
        QVERIFY(ok);
        // Each comment character costs two bytes, so room characters fill 65535 up to the one byte
        // that integer division may drop. A base of 1001 gives room 32267 and a full segment of
        // 65535; a base of 1000 gives 65534.
        const int room = (65535 - base.app1Length) / 2;
        settings.m_UserComment = QString(room, QLatin1Char('c'));
        const Parsed full = Parse(Make(settings, nullptr, nullptr, &ok, S::Picture(8, 8)));
        QVERIFY(ok);
        QVERIFY(full.app1Length <= 65535 && full.app1Length > 65533);
        // One more character adds 2 bytes, which goes past 65535 in either case.
        settings.m_UserComment.append(QLatin1Char('c'));
        Make(settings, nullptr, nullptr, &ok, S::Picture(8, 8));
        QVERIFY(!ok);
    }

    // The writer does not create a missing target folder. It returns null and writes nothing.
    void saveIntoMissingFolder()
    {
        JpgExifReadWrite writer(nullptr);
        QVERIFY(writer.SaveExifFile(m_Dir.filePath("missing"), "a.jpg", S::Picture(8, 8), Smallest(), nullptr) == nullptr);
        QVERIFY(!QFileInfo::exists(m_Dir.filePath("missing/a.jpg")));
    }

    // Writes a file with most optional settings set, including a non-ASCII user comment. It then
    // reads the file with a separate reader and expects no differing values between the two
    // records.
    void roundTrip()
    {
        ExifWriteInfo settings = Smallest();
        settings.m_Kind = 1;
        settings.m_ModelPart2 = QStringLiteral("A1");
        settings.m_PrivateValue = 7.25;
        settings.m_ExposureProgram = 2;
        settings.m_UserComment = QString::fromUtf8("Probe 12 µm");
        settings.m_MakerNote0002 = QStringLiteral("second");
        settings.m_MakerNote0065 = QStringLiteral("hundred");
        CameraParameters camera = Camera(-2);
        JpgExifReadWrite writer(nullptr);
        FileDataBase* written = writer.SaveExifFile(m_Dir.path(), "round.jpg", S::Picture(640, 480), settings, &camera);
        QVERIFY(written != nullptr);
        // The returned record is a child of the writer, so Qt deletes it with the writer and the
        // test does not.
        QCOMPARE(written->parent(), &writer);
        QCOMPARE(written->GetFilePath(), m_Dir.filePath("round.jpg"));

        JpgExifReadWrite reader(nullptr);
        FileDataBase* read = reader.ReadFileDataBase(m_Dir.path(), "round.jpg", false);
        QVERIFY(read != nullptr);
        QCOMPARE(S::DifferingValues(*read, *written), QStringList());
        QCOMPARE(read->GetUserComment(), settings.m_UserComment);
        // Gives the same 24 maker-note entries that fullLayoutWithCamera sees in its block.
        QCOMPARE(read->GetMakerNoteEntryCount(), 24);
        QCOMPARE(read->GetMakerNote0005(), written->GetMakerNote0005());
        QCOMPARE(read->GetMakerNote000D(), QByteArray::fromHex("FE000000"));
        QCOMPARE(read->GetMakerNote0028(), QByteArray::fromHex("02000000"));  // JPEG, quality 90
        QCOMPARE(read->ReadPixelSize(), QSize(640, 480));
        QCOMPARE(read->GetThumbnail().size(), QSize(320, 240));
        double value = 0;
        QVERIFY(read->ReadPrivateTagFF2E(value));
        QCOMPARE(value, 7.25);

        // GetThumbnail hands the caller a buffer, which unique_ptr deletes at the end of the test.
        QBuffer* buffer = nullptr;
        QVERIFY(JpgExifReadWrite(nullptr).GetThumbnail(m_Dir.filePath("round.jpg"), &buffer));
        std::unique_ptr<QBuffer> owned(buffer);
        QCOMPARE(buffer->data(), ThumbnailOf(Parse(S::ReadFile(m_Dir.filePath("round.jpg")))));
    }

    // Copies the values read from a saved file into an ExifMetadata, gives it an older
    // DateTimeOriginal, and rewrites from that record. The original date is copied and
    // DateTimeDigitized is not, and each copied value reads back unchanged.
    void rewriteFromRecord()
    {
        ExifWriteInfo settings = Smallest();
        settings.m_ModelPart2 = QStringLiteral("B2");
        settings.m_PrivateValue = 3.0;
        settings.m_ExposureProgram = 1;
        settings.m_MakerNote0002 = QStringLiteral("second");
        settings.m_MakerNote0007 = QStringLiteral("seventh");
        settings.m_MakerNote0065 = QStringLiteral("hundred");
        CameraParameters camera = Camera(3);
        JpgExifReadWrite writer(nullptr);
        FileDataBase* first = writer.SaveExifFile(m_Dir.path(), "first.jpg", S::Picture(80, 60), settings, &camera);
        QVERIFY(first != nullptr);

        // The source's original date differs from any write time.
        ExifMetadata block;
        {
            JpgExifReadWrite reader(nullptr);
            FileDataBase* read = reader.ReadFileDataBase(m_Dir.path(), "first.jpg", false);
            QVERIFY(read != nullptr);
            block.m_Make = read->GetMake();
            block.m_Model = read->GetModel();
            block.m_PrivateTagFF2E = read->GetPrivateTagFF2E();
            block.m_ExposureTime = read->GetExposureTime();
            block.m_ExposureProgram = read->GetExposureProgram();
            block.m_ExposureBiasValue = read->GetExposureBiasValue();
            block.m_MeteringMode = read->GetMeteringMode();
            block.m_ExposureMode = read->GetExposureMode();
            block.m_WhiteBalance = read->GetWhiteBalance();
            block.m_SceneCaptureType = read->GetSceneCaptureType();
            block.m_MakerNote0002 = read->GetMakerNote0002();
            block.m_MakerNote0007 = read->GetMakerNote0007();
            block.m_MakerNote000C = read->GetMakerNote000C();
            block.m_MakerNote0065 = read->GetMakerNote0065();
            block.m_MakerNoteEntryCount = read->GetMakerNoteEntryCount();
        }
        // 20 bytes: the 19-character date and its NUL, the same size the writer uses for its own
        // dates.
        block.m_DateTimeOriginal = QByteArray("2001:02:03 04:05:06", 20);
        FileDataBase source(QStringLiteral("/x/first.jpg"), block, nullptr);

        FileDataBase* second = writer.WriteExifFile(m_Dir.path(), "second.jpg", S::Picture(80, 60), settings, &source);
        QVERIFY(second != nullptr);
        const Parsed p = Parse(S::ReadFile(m_Dir.filePath("second.jpg")));
        // The same 10 and 18 entries as when the settings are written directly.
        QCOMPARE(p.n, 10);
        QCOMPARE(p.m, 18);
        QCOMPARE(p.At(p.Field(p.exif, ExifTag::DateTimeOriginal), 20), block.m_DateTimeOriginal);
        QVERIFY(p.At(p.Field(p.exif, ExifTag::DateTimeDigitized), 20) != block.m_DateTimeOriginal);

        JpgExifReadWrite reader(nullptr);
        FileDataBase* read = reader.ReadFileDataBase(m_Dir.path(), "second.jpg", false);
        QVERIFY(read != nullptr);
        QCOMPARE(read->GetMake(), block.m_Make);
        QCOMPARE(read->GetModel(), block.m_Model);
        QCOMPARE(read->GetPrivateTagFF2E(), block.m_PrivateTagFF2E);
        QCOMPARE(read->GetExposureTime(), block.m_ExposureTime);
        QCOMPARE(read->GetExposureBiasValue(), block.m_ExposureBiasValue);
        QCOMPARE(read->GetMeteringMode(), block.m_MeteringMode);
        QCOMPARE(read->GetSceneCaptureType(), block.m_SceneCaptureType);
        QCOMPARE(read->GetDateTimeOriginal(), block.m_DateTimeOriginal);
        QCOMPARE(read->GetMakerNote0002(), block.m_MakerNote0002);
        QCOMPARE(read->GetMakerNote0007(), block.m_MakerNote0007);
        QCOMPARE(read->GetMakerNote000C(), block.m_MakerNote000C);
        QCOMPARE(read->GetIfd0EntryCount(), second->GetIfd0EntryCount());
        QCOMPARE(read->GetExifIfdEntryCount(), second->GetExifIfdEntryCount());
        QCOMPARE(read->GetExifIfdEntryCount(), 9);
    }

    void countsComeFromTheEntriesWritten()
    {
        // A source whose counters do not match its values still gives a file
        // whose counts match its entries.
        ExifMetadata block;
        block.m_Make = QByteArray("ORVEX", 6);
        block.m_WhiteBalance = QByteArray::fromHex("01000000");
        // These counters match none of the values that are set, and none of them may appear in the
        // output.
        block.m_Ifd0EntryCount = 7;
        block.m_ExifIfdEntryCount = 0;
        block.m_Ifd1EntryCount = 3;
        FileDataBase source(QStringLiteral("/x/s.jpg"), block, nullptr);
        JpgExifReadWrite writer(nullptr);
        FileDataBase* written = writer.WriteExifFile(m_Dir.path(), "counted.jpg", S::Picture(16, 12), Smallest(), &source);
        QVERIFY(written != nullptr);
        const Parsed p = Parse(S::ReadFile(m_Dir.filePath("counted.jpg")));
        QCOMPARE(p.n, 8);  // Make and the 7 fixed entries
        QCOMPARE(p.ifd0.size(), 8);
        QCOMPARE(p.m, 11);  // WhiteBalance, the maker note and the 9 fixed entries
        QCOMPARE(p.exif.size(), 11);
        QCOMPARE(p.ifd1Count, 6);
        // The counters leave out the fixed entries: 8 - 7 = 1 and 11 - 9 = 2.
        QCOMPARE(written->GetIfd0EntryCount(), 1);
        QCOMPARE(written->GetExifIfdEntryCount(), 2);
        JpgExifReadWrite reader(nullptr);
        QVERIFY(reader.ReadFileDataBase(m_Dir.path(), "counted.jpg", false) != nullptr);
    }

    // MakeFolder creates one level only. Asking for two/levels creates neither folder.
    void folders()
    {
        JpgExifReadWrite writer(nullptr);
        writer.MakeFolder(m_Dir.filePath("one"));
        QVERIFY(QFileInfo(m_Dir.filePath("one")).isDir());
        writer.MakeFolder(m_Dir.filePath("two/levels"));
        QVERIFY(!QFileInfo::exists(m_Dir.filePath("two")));
        const QString data = writer.GetDataFolder();
        QVERIFY(!data.isEmpty());
        QVERIFY(QFileInfo(data).isDir());
        QVERIFY(writer.SaveDicomFile(m_Dir.path(), "x.dcm", QImage()));
    }

    // A big-endian source and an ExposureTime of 6 bytes, rather than the 8 of a rational, are
    // both refused.
    void rewriteRefusesWhatItCannotCopyFaithfully_data()
    {
        QTest::addColumn<bool>("bigEndian");
        QTest::addColumn<QByteArray>("exposureTime");
        QTest::newRow("big-endian source") << true << QByteArray::fromHex("0000000100000064");
        QTest::newRow("exposure time of 6 bytes") << false << QByteArray::fromHex("010000006400");
    }

    void rewriteRefusesWhatItCannotCopyFaithfully()
    {
        QFETCH(bool, bigEndian);
        QFETCH(QByteArray, exposureTime);
        ExifMetadata block;
        block.m_Make = QByteArray("ORVEX", 6);
        block.m_ExposureTime = exposureTime;
        block.m_LittleEndian = !bigEndian;
        FileDataBase source(QStringLiteral("/x/s.jpg"), block, nullptr);
        JpgExifReadWrite writer(nullptr);
        // The refused write must not leave a partial file.
        QVERIFY(writer.WriteExifFile(m_Dir.path(), "copy.jpg", S::Picture(8, 8), Smallest(), &source) == nullptr);
        QVERIFY(!QFileInfo::exists(m_Dir.filePath("copy.jpg")));
        // A null source record is refused as well.
        QVERIFY(writer.WriteExifFile(m_Dir.path(), "copy.jpg", S::Picture(8, 8), Smallest(), nullptr) == nullptr);
    }
};

KX_TEST_GUILESS_MAIN(TestJpgExifWrite)
#include "tst_JpgExifWrite.moc"
