/*
 * Tests the TIFF Exif writer and the baseline encoder it builds on by parsing raw file bytes, not
 * by trusting the reader. Most tests call Make, or the writer's save and rewrite methods, then
 * walk the output with ReadIfd. They check entry counts, tag order and the exact offsets where
 * out-of-line values land: header, strip, IFD0, its values, Exif sub-IFD, its values, thumbnail
 * strip, IFD1, IFD1 values. Smallest and Camera give a minimal baseline that each test grows one
 * setting at a time. The later tests save and read files under m_Dir.
 */
#include "ExifTestSupport.h"

#include "exif/BaselineTiffEncoder.h"
#include "exif/CameraParameters.h"
#include "exif/ExifMetadata.h"
#include "exif/ExifTags.h"
#include "exif/ExifWriteInfo.h"
#include "exif/FileDataBase.h"
#include "exif/Results.h"
#include "exif/TifExifReadWrite.h"
#include "testsupport/KxTestMain.h"

#include <QBuffer>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using S = ExifTestSupport;

// The TIFF writer and its baseline encoder: the grown IFD0, the Exif sub-IFD,
// the strip thumbnail in IFD1, round trips and refusals.
class TestTifExifWrite : public QObject
{
    Q_OBJECT

private:
    // Holds every file the tests write; QTemporaryDir deletes it with the test object, so names
    // such as "round.tif" may be reused across runs.
    QTemporaryDir m_Dir;

    // One parsed IFD: its start offset, its declared entry count, its tags in file order, each
    // tag's raw 12-byte entry, and the next-IFD offset.
    struct Ifd
    {
        int offset = 0;
        int count = 0;
        // Kept apart from entries so tests can check tag order and spot truncation or duplicates:
        // order.size() below count means entries ran past the file end.
        QList<quint16> order;
        QMap<quint16, QByteArray> entries;
        quint32 next = 0;

        // Reads the four value/offset bytes of an entry (bytes 8 to 11), which hold either an
        // inline value or the file offset of an out-of-line one; a missing tag yields an empty
        // entry.
        quint32 Field(quint16 tag) const { return S::U32(entries.value(tag), 8); }
        // Reads the entry's count field (bytes 4 to 7).
        quint32 Count(quint16 tag) const { return S::U32(entries.value(tag), 4); }
    };

    // Parses the IFD at offset the way a TIFF reader would: a 16-bit count, then count entries of
    // 12 bytes, then a 32-bit next offset; for 12 entries the next offset sits at offset + 2 +
    // 144.
    static Ifd ReadIfd(const QByteArray& file, int offset)
    {
        Ifd ifd;
        ifd.offset = offset;
        ifd.count = static_cast<int>(S::U16(file, offset));
        // Stops at the file end rather than reading partial entries, so a damaged count shows up
        // as order.size() != count.
        for (int i = 0; i < ifd.count && offset + 2 + 12 * (i + 1) <= file.size(); ++i)
        {
            const QByteArray entry = file.mid(offset + 2 + 12 * i, 12);
            const quint16 tag = static_cast<quint16>(S::U16(entry, 0));
            ifd.order.append(tag);
            ifd.entries.insert(tag, entry);
        }
        ifd.next = S::U32(file, offset + 2 + 12 * ifd.count);
        return ifd;
    }

    // Writes into memory, not to disk, with a default 40x30 picture; result, when given, reports
    // whether the write succeeded.
    static QByteArray Make(const ExifWriteInfo& settings, CameraParameters* camera, ExifMetadata* block = nullptr,
                           bool* result = nullptr, const QImage& image = S::Picture(40, 30))
    {
        return S::MakeExifData<TifExifReadWrite>(settings, camera, block, image, result);
    }

    // Baseline settings: -1 for the private value and exposure program keeps both entries out
    // (exifCountWithoutCamera shows program -1 gives 9 Exif entries, 0 gives 10).
    static ExifWriteInfo Smallest()
    {
        ExifWriteInfo settings;
        settings.m_PrivateValue = -1;
        settings.m_ExposureProgram = -1;
        return settings;
    }

    // A camera that makes the Exif IFD gain five entries (exposure time, bias, maker note,
    // metering mode, exposure mode); step sets the bias, and a step of 7 drops the bias entry.
    static CameraParameters Camera(int step = 1)
    {
        CameraParameters camera;
        camera.m_ExposureTimeUs = 16666;
        camera.m_ExposureModeSetting = 1;
        camera.m_ExposureStep = static_cast<qint8>(step);
        camera.m_MeteringIndex = -1;
        return camera;
    }

    // Normalises formats so images compare pixel by pixel regardless of the format each decoder
    // returns.
    static QImage Rgb(const QImage& image)
    {
        return image.convertToFormat(QImage::Format_RGB888);
    }

private slots:
    // Runs once before the other slots; every later test that decodes or writes relies on the
    // codecs being loaded and the directory existing.
    void initTestCase()
    {
        S::LoadCodecs();
        QVERIFY(m_Dir.isValid());
    }

    // A 5x3 picture puts the strip right after the 8-byte header: 5*3*3 = 45 bytes, so IFD0 starts
    // at 53, and BitsPerSample's three shorts follow the IFD at 53 + 2 + 144 + 4 = 203.
    void encoderLayout()
    {
        const QImage picture = S::Picture(5, 3);
        const QByteArray tiff = BaselineTiffEncoder::Encode(picture);
        QCOMPARE(tiff.left(4), QByteArray::fromHex("49492A00"));
        const int p = static_cast<int>(S::U32(tiff, 4));
        QCOMPARE(p, 8 + 5 * 3 * 3);
        const Ifd ifd = ReadIfd(tiff, p);
        QCOMPARE(ifd.count, 12);
        QCOMPARE(ifd.order.at(2), quint16(ExifTag::BitsPerSample));
        QCOMPARE(ifd.order.at(8), quint16(ExifTag::XResolution));
        QCOMPARE(ifd.order.at(9), quint16(ExifTag::YResolution));
        QCOMPARE(ifd.Field(ExifTag::StripOffsets), 8u);
        QCOMPARE(ifd.Field(ExifTag::StripByteCounts), 45u);
        QCOMPARE(tiff.mid(static_cast<int>(ifd.Field(ExifTag::BitsPerSample)), 6), QByteArray::fromHex("080008000800"));
        QCOMPARE(static_cast<int>(ifd.Field(ExifTag::BitsPerSample)), p + 2 + 144 + 4);
        // Qt's plugin decodes it to the same pixels.
        QCOMPARE(Rgb(QImage::fromData(tiff, "tif")), Rgb(picture));
        // An empty image encodes to nothing, which the writer's refusal of null images also shows.
        QVERIFY(BaselineTiffEncoder::Encode(QImage()).isEmpty());
    }

    // Odd dimensions make the IFD start at 8 + 7*5*3 = 113, so the test checks that the writer
    // relocates values at odd offsets instead of assuming word alignment.
    void grownLayout()
    {
        ExifWriteInfo settings = Smallest();
        settings.m_ModelPart2 = QStringLiteral("A1");
        settings.m_Software = QStringLiteral("abc");
        settings.m_PrivateValue = 2.5;
        settings.m_PrivateDivisor = 0.5f;
        settings.m_UserComment = QStringLiteral("ab");
        CameraParameters camera = Camera();
        ExifMetadata block;
        const QImage picture = S::Picture(7, 5);  // odd sizes: odd offsets
        bool ok = false;
        const QByteArray file = Make(settings, &camera, &block, &ok, picture);
        QVERIFY(ok);
        const int p = static_cast<int>(S::U32(file, 4));
        QCOMPARE(p, 8 + 7 * 5 * 3);
        const Ifd ifd0 = ReadIfd(file, p);
        // The writer appends its own seven entries after the encoder's twelve; they are not merged
        // in tag order.
        const int n = 7;  // Make, Model, Orientation, Software, DateTime, 0xFF2E, Exif pointer
        QCOMPARE(ifd0.count, 12 + n);
        const QList<quint16> own = {ExifTag::Make,     ExifTag::Model,       ExifTag::Orientation, ExifTag::Software,
                                    ExifTag::DateTime, ExifTag::PrivateFF2E, ExifTag::ExifIfdPointer};
        QCOMPARE(ifd0.order.mid(12), own);
        // The encoder's out-of-line values moved behind the grown IFD.
        const int behind = p + 2 + 12 * (12 + n) + 4;
        QCOMPARE(static_cast<int>(ifd0.Field(ExifTag::BitsPerSample)), behind);
        QCOMPARE(file.mid(behind, 6), QByteArray::fromHex("080008000800"));
        QCOMPARE(static_cast<int>(ifd0.Field(ExifTag::XResolution)), behind + 6);
        QCOMPARE(static_cast<int>(ifd0.Field(ExifTag::YResolution)), behind + 14);
        // Own values follow the encoder's data: Make, Model, DateTime, 0xFF2E.
        const int values = behind + 22;
        QCOMPARE(static_cast<int>(ifd0.Field(ExifTag::Make)), values);
        QCOMPARE(file.mid(values, 6), QByteArray("ORVEX", 6));
        QCOMPARE(file.mid(static_cast<int>(ifd0.Field(ExifTag::Model)), 9), QByteArray("KX-M9_A1", 9));
        // Software "abc" plus its terminator is four bytes, so it fits inline: count 4 and the
        // text sit in the entry itself, and no offset is used.
        QCOMPARE(ifd0.entries.value(ExifTag::Software).mid(4), QByteArray::fromHex("04000000") + QByteArray("abc", 4));
        QCOMPARE(file.mid(static_cast<int>(ifd0.Field(ExifTag::PrivateFF2E)), 8), QByteArray::fromHex("4014000000000000"));
        // Exif sub-IFD right after the IFD0 values.
        const int exifAt = static_cast<int>(ifd0.Field(ExifTag::ExifIfdPointer));
        // The 0xFF2E value is the last IFD0 value, eight bytes long, and the Exif sub-IFD starts
        // right after it.
        QCOMPARE(exifAt, static_cast<int>(ifd0.Field(ExifTag::PrivateFF2E)) + 8);
        const Ifd exif = ReadIfd(file, exifAt);
        // 9 Exif entries from the settings plus 5 from the camera; this is the last IFD in its
        // chain, so next is 0.
        QCOMPARE(exif.count, 9 + 5);
        QCOMPARE(exif.next, 0u);
        // The first Exif out-of-line value, ExposureTime's rational, follows the sub-IFD's
        // next-offset slot.
        QCOMPARE(static_cast<int>(exif.Field(ExifTag::ExposureTime)), exifAt + 2 + 12 * exif.count + 4);
        QCOMPARE(file.mid(static_cast<int>(exif.Field(ExifTag::ExposureTime)), 8), QByteArray::fromHex("8D20000020A10700"));
        QCOMPARE(exif.entries.value(ExifTag::MeteringMode).mid(8), QByteArray::fromHex("00010000"));
        QCOMPARE(exif.entries.value(ExifTag::ExposureMode).mid(8), QByteArray::fromHex("00000000"));
        QCOMPARE(file.mid(static_cast<int>(exif.Field(ExifTag::UserComment)), 12),
                 QByteArray::fromHex("554E49434F44450061006200"));
        const QByteArray date = file.mid(static_cast<int>(ifd0.Field(ExifTag::DateTime)), 20);
        // Both Exif dates share the 20-byte text written for IFD0 DateTime.
        QCOMPARE(file.mid(static_cast<int>(exif.Field(ExifTag::DateTimeOriginal)), 20), date);
        QCOMPARE(file.mid(static_cast<int>(exif.Field(ExifTag::DateTimeDigitized)), 20), date);
        const int noteAt = static_cast<int>(exif.Field(ExifTag::MakerNote));
        QCOMPARE(file.mid(noteAt, 10), QByteArray(8, '\0') + QByteArray::fromHex("1E00"));
        // IFD1: the thumbnail's strip, its IFD, its data.
        const Ifd ifd1 = ReadIfd(file, static_cast<int>(ifd0.next));
        QCOMPARE(ifd1.count, 12);
        QCOMPARE(ifd1.next, 0u);
        const int stripAt = static_cast<int>(ifd1.Field(ExifTag::StripOffsets));
        // The thumbnail strip follows the 12-byte UserComment value (an 8-byte header plus two
        // 2-byte characters), which is the last Exif value.
        QCOMPARE(stripAt, static_cast<int>(exif.Field(ExifTag::UserComment)) + 12);
        const QImage thumb = Rgb(block.m_Thumbnail);
        QCOMPARE(QSize(static_cast<int>(ifd1.Field(ExifTag::ImageWidth)), static_cast<int>(ifd1.Field(ExifTag::ImageLength))),
                 thumb.size());
        QCOMPARE(file.mid(stripAt, thumb.width() * 3), QByteArray(reinterpret_cast<const char*>(thumb.constScanLine(0)),
                                                                   thumb.width() * 3));
        QCOMPARE(file.mid(static_cast<int>(ifd1.Field(ExifTag::BitsPerSample)), 6), QByteArray::fromHex("080008000800"));
        // IFD1 begins right after the thumbnail's width*height*3 bytes of RGB, and its YResolution
        // rational ends the file.
        QCOMPARE(static_cast<int>(ifd0.next), stripAt + thumb.width() * thumb.height() * 3);
        QCOMPARE(static_cast<int>(ifd1.Field(ExifTag::YResolution)) + 8, file.size());
        // The main picture still decodes to the same pixels.
        QCOMPARE(Rgb(QImage::fromData(file, "tif")), Rgb(picture));
        QCOMPARE(block.m_Ifd0EntryCount, 3);
        QCOMPARE(block.m_ExifIfdEntryCount, 8);
    }

    // Without a camera, the exposure program alone decides whether the Exif IFD has 9 or 10
    // entries.
    void exifCountWithoutCamera_data()
    {
        QTest::addColumn<int>("program");
        QTest::addColumn<int>("count");
        QTest::newRow("no program") << -1 << 9;
        QTest::newRow("program 0") << 0 << 10;
    }

    void exifCountWithoutCamera()
    {
        QFETCH(int, program);
        ExifWriteInfo settings = Smallest();
        settings.m_ExposureProgram = static_cast<qint16>(program);
        const QByteArray file = Make(settings, nullptr);
        const Ifd ifd0 = ReadIfd(file, static_cast<int>(S::U32(file, 4)));
        const Ifd exif = ReadIfd(file, static_cast<int>(ifd0.Field(ExifTag::ExifIfdPointer)));
        QTEST(exif.count, "count");
        QCOMPARE(exif.order.size(), exif.count);
        for (quint16 tag : {ExifTag::ExposureTime, ExifTag::ExposureBiasValue, ExifTag::MakerNote,
                            ExifTag::MeteringMode, ExifTag::ExposureMode})
        {
            QVERIFY(!exif.entries.contains(tag));
        }
        // With no camera and no private value, IFD0 gains only four entries over the encoder's
        // twelve.
        QCOMPARE(ifd0.count, 12 + 4);
    }

    // Steps of 6 and -6 write a one-unit bias whose sign is carried by the numerator, over a
    // denominator of 1; a step of 7 writes no bias entry.
    void biasEntry_data()
    {
        QTest::addColumn<int>("step");
        QTest::addColumn<QByteArray>("bias");
        QTest::newRow("6") << 6 << QByteArray::fromHex("0100000001000000");
        QTest::newRow("-6") << -6 << QByteArray::fromHex("FFFFFFFF01000000");
        QTest::newRow("7: none") << 7 << QByteArray();
    }

    void biasEntry()
    {
        QFETCH(int, step);
        QFETCH(QByteArray, bias);
        CameraParameters camera = Camera(step);
        const QByteArray file = Make(Smallest(), &camera);
        const Ifd ifd0 = ReadIfd(file, static_cast<int>(S::U32(file, 4)));
        const Ifd exif = ReadIfd(file, static_cast<int>(ifd0.Field(ExifTag::ExifIfdPointer)));
        // 14 entries with a bias, 13 without: only that one entry depends on the step.
        QCOMPARE(exif.count, bias.isEmpty() ? 13 : 14);
        if (!bias.isEmpty())
        {
            QCOMPARE(file.mid(static_cast<int>(exif.Field(ExifTag::ExposureBiasValue)), 8), bias);
        }
    }

    // Writes a 333x201 file to disk and reads it back with a separate reader object, so nothing is
    // shared between the two through object state.
    void roundTrip()
    {
        ExifWriteInfo settings = Smallest();
        settings.m_Kind = 2;
        settings.m_ModelPart2 = QStringLiteral("T1");
        settings.m_PrivateValue = 12.5;
        settings.m_MakerNote0002 = QStringLiteral("second");
        settings.m_UserComment = QStringLiteral("tiff comment");
        CameraParameters camera = Camera(-2);
        const QImage picture = S::Picture(333, 201);
        TifExifReadWrite writer(nullptr);
        FileDataBase* written = writer.SaveExifFile(m_Dir.path(), "round.tif", picture, settings, &camera);
        QVERIFY(written != nullptr);
        // The returned record is parented to the writer, and Qt deletes it along with the writer.
        QCOMPARE(written->parent(), &writer);

        TifExifReadWrite reader(nullptr);
        FileDataBase* read = reader.ReadFileDataBase(m_Dir.path(), "round.tif", false);
        QVERIFY(read != nullptr);
        QCOMPARE(S::DifferingValues(*read, *written), QStringList());
        QCOMPARE(read->GetUserComment(), settings.m_UserComment);
        QCOMPARE(read->GetMakerNoteEntryCount(), 24);
        QCOMPARE(read->GetMakerNote0028(), QByteArray::fromHex("04000000"));
        QCOMPARE(read->ReadPixelSize(), QSize(333, 201));
        QCOMPARE(read->GetThumbnail(), Rgb(written->GetThumbnail()));

        QBuffer* buffer = nullptr;
        QVERIFY(TifExifReadWrite(nullptr).GetThumbnail(m_Dir.filePath("round.tif"), &buffer));
        // GetThumbnail hands the buffer to the caller, who must delete it; unique_ptr does so
        // here.
        std::unique_ptr<QBuffer> owned(buffer);
        QCOMPARE(QImage::fromData(buffer->data(), "jpg").size(), written->GetThumbnail().size());
        // The thumbnail fits within 320 pixels: 333 -> 320 scales 201 to 193.15, kept as 193.
        QCOMPARE(written->GetThumbnail().size(), QSize(320, 193));
        // CheckExif returns a heap object the caller owns.
        std::unique_ptr<Results> results(TifExifReadWrite(nullptr).CheckExif(m_Dir.filePath("round.tif")));
        QVERIFY(results->IsStillImage() && results->HasThumbnail());
        QCOMPARE(Rgb(QImage(m_Dir.filePath("round.tif"), "tif")), Rgb(picture));
    }

    // WriteExifFile takes its Exif values from an existing record instead of a camera; the test
    // checks that the camera-derived fields and the Exif entry count pass through unchanged.
    void rewriteFromRecord()
    {
        ExifWriteInfo settings = Smallest();
        settings.m_ModelPart2 = QStringLiteral("T2");
        settings.m_ExposureProgram = 3;
        CameraParameters camera = Camera(2);
        TifExifReadWrite writer(nullptr);
        FileDataBase* first = writer.SaveExifFile(m_Dir.path(), "first.tif", S::Picture(30, 20), settings, &camera);
        QVERIFY(first != nullptr);
        FileDataBase* second = writer.WriteExifFile(m_Dir.path(), "second.tif", S::Picture(30, 20), settings, first);
        QVERIFY(second != nullptr);
        TifExifReadWrite reader(nullptr);
        FileDataBase* read = reader.ReadFileDataBase(m_Dir.path(), "second.tif", false);
        QVERIFY(read != nullptr);
        QCOMPARE(read->GetMake(), first->GetMake());
        QCOMPARE(read->GetModel(), first->GetModel());
        QCOMPARE(read->GetExposureTime(), first->GetExposureTime());
        QCOMPARE(read->GetExposureProgram(), first->GetExposureProgram());
        QCOMPARE(read->GetExposureBiasValue(), first->GetExposureBiasValue());
        QCOMPARE(read->GetDateTimeOriginal(), first->GetDateTimeOriginal());
        QCOMPARE(read->GetMakerNote000C(), first->GetMakerNote000C());
        QCOMPARE(read->GetMakerNoteEntryCount(), 24);
        QCOMPARE(read->GetIfd0EntryCount(), second->GetIfd0EntryCount());
        QCOMPARE(read->GetExifIfdEntryCount(), second->GetExifIfdEntryCount());
        QCOMPARE(second->GetExifIfdEntryCount(), first->GetExifIfdEntryCount());
    }

    // A zero exposure time drops only the ExposureTime entry: 13 entries remain, the maker note
    // stays, and DateTimeOriginal becomes the first out-of-line value after the Exif IFD.
    void exposureTimeOfZeroIsLeftOut()
    {
        CameraParameters camera = Camera();
        camera.m_ExposureTimeUs = 0;
        ExifMetadata block;
        bool ok = false;
        const QByteArray file = Make(Smallest(), &camera, &block, &ok);
        QVERIFY(ok);
        const Ifd ifd0 = ReadIfd(file, static_cast<int>(S::U32(file, 4)));
        const Ifd exif = ReadIfd(file, static_cast<int>(ifd0.Field(ExifTag::ExifIfdPointer)));
        QCOMPARE(exif.count, 13);
        QCOMPARE(exif.order.size(), exif.count);
        QVERIFY(!exif.entries.contains(ExifTag::ExposureTime));
        QVERIFY(exif.entries.contains(ExifTag::MakerNote));
        QCOMPARE(static_cast<int>(exif.Field(ExifTag::DateTimeOriginal)), exif.offset + 2 + 12 * exif.count + 4);
        // IFD1 with its 12 entries is still written.
        QCOMPARE(ReadIfd(file, static_cast<int>(ifd0.next)).count, 12);
        QVERIFY(block.m_ExposureTime.isEmpty());

        ExifWriteInfo settings = Smallest();
        settings.m_MakerNote0002 = QStringLiteral("second");
        QPair<QImage, QImage> thumbnails;
        // The save-and-read-back helper reports fields that differ between the saved and reread
        // records; an empty list means none differ.
        QCOMPARE(S::SaveAndReadBack<TifExifReadWrite>(m_Dir.path(), "zero.tif", S::Picture(40, 30), settings, &camera,
                                                      &thumbnails),
                 QStringList());
        QCOMPARE(thumbnails.first, Rgb(thumbnails.second));
    }

    // A source record with no maker note leads to no MakerNote entry at all; the Exif IFD then
    // holds just the six fixed entries plus the copied WhiteBalance.
    void rewriteWithoutSourceMakerNoteWritesNone()
    {
        ExifMetadata block;
        block.m_Make = QByteArray("ORVEX", 6);
        block.m_WhiteBalance = QByteArray::fromHex("01000000");
        block.m_Ifd0EntryCount = 1;
        block.m_ExifIfdEntryCount = 1;
        FileDataBase source(QStringLiteral("/x/s.tif"), block, nullptr);
        TifExifReadWrite writer(nullptr);
        FileDataBase* written =
            writer.WriteExifFile(m_Dir.path(), "plain.tif", S::Picture(16, 12), Smallest(), &source);
        QVERIFY(written != nullptr);
        const QByteArray file = S::ReadFile(m_Dir.filePath("plain.tif"));
        const Ifd ifd0 = ReadIfd(file, static_cast<int>(S::U32(file, 4)));
        const Ifd exif = ReadIfd(file, static_cast<int>(ifd0.Field(ExifTag::ExifIfdPointer)));
        QVERIFY(!exif.entries.contains(ExifTag::MakerNote));
        QCOMPARE(exif.count, 7);  // WhiteBalance and the 6 fixed entries
        QCOMPARE(exif.order.size(), exif.count);
        QCOMPARE(written->GetMakerNoteEntryCount(), 0);
    }

    // Each row should make the write fail: a null image, or a divisor of -3e10.
    void refusals_data()
    {
        QTest::addColumn<QImage>("image");
        QTest::addColumn<int>("exposure");
        QTest::addColumn<float>("divisor");
        QTest::newRow("null image") << QImage() << 1000 << 0.0f;
        QTest::newRow("divisor not an integer") << S::Picture(8, 8) << 1000 << -3e10f;
    }

    void refusals()
    {
        QFETCH(QImage, image);
        QFETCH(int, exposure);
        QFETCH(float, divisor);
        ExifWriteInfo settings = Smallest();
        settings.m_PrivateDivisor = divisor;
        CameraParameters camera = Camera();
        camera.m_ExposureTimeUs = exposure;
        // Starts true so the test proves the failure path sets it to false.
        bool ok = true;
        QVERIFY(Make(settings, &camera, nullptr, &ok, image).isEmpty());
        QVERIFY(!ok);
        TifExifReadWrite writer(nullptr);
        QVERIFY(writer.SaveExifFile(m_Dir.path(), "refused.tif", image, settings, &camera) == nullptr);
        // A refused save must leave no partial file behind.
        QVERIFY(!QFileInfo::exists(m_Dir.filePath("refused.tif")));
        ExifMetadata block;
        // A big-endian source record is refused by WriteExifFile, even with a valid picture and
        // settings.
        block.m_LittleEndian = false;
        block.m_Make = QByteArray("ORVEX", 6);
        FileDataBase source(QStringLiteral("/x"), block, nullptr);
        QVERIFY(writer.WriteExifFile(m_Dir.path(), "refused.tif", S::Picture(8, 8), Smallest(), &source) == nullptr);
    }
};

KX_TEST_GUILESS_MAIN(TestTifExifWrite)
#include "tst_TifExifWrite.moc"
