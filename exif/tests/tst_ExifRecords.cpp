/*
 * Tests the plain EXIF records and the shared integer decoding they rely on. ExifMetadata is the
 * raw block, with raw byte fields plus counts and flags. ExifWriteInfo holds the write settings,
 * FileDataBase wraps a path and a block with typed accessors, and Results holds a check outcome.
 * RawFields lists the 38 raw byte fields as member pointers, so the default and copy tests loop
 * over them. The last tests pin ExifBytes::BytesToInt, the reader's BytesToInt and GetDataSize on
 * short, empty and oversized input.
 */
#include "exif/ExifBytes.h"
#include "exif/ExifMetadata.h"
#include "exif/ExifWriteInfo.h"
#include "exif/FileDataBase.h"
#include "exif/JpgExifReadWrite.h"
#include "exif/Results.h"
#include "testsupport/KxTestMain.h"

#include <QPointer>
#include <QTextCodec>
#include <QtTest>

#include <memory>

// The plain records (metadata block, write settings, file record, check result)
// and the shared integer reading.
class TestExifRecords : public QObject
{
    Q_OBJECT

private:
    // Member pointers let one loop read or set each listed field through block.*field.
    static QList<QByteArray ExifMetadata::*> RawFields()
    {
        return {&ExifMetadata::m_PixelXDimension, &ExifMetadata::m_PixelYDimension, &ExifMetadata::m_Make,
                &ExifMetadata::m_Model, &ExifMetadata::m_PrivateTagFF2E, &ExifMetadata::m_ExposureTime,
                &ExifMetadata::m_ExposureProgram, &ExifMetadata::m_DateTimeOriginal,
                &ExifMetadata::m_ExposureBiasValue, &ExifMetadata::m_MeteringMode, &ExifMetadata::m_ExposureMode,
                &ExifMetadata::m_WhiteBalance, &ExifMetadata::m_SceneCaptureType, &ExifMetadata::m_MakerNote0002,
                &ExifMetadata::m_MakerNote0003, &ExifMetadata::m_MakerNote0004, &ExifMetadata::m_MakerNote0005,
                &ExifMetadata::m_MakerNote0006, &ExifMetadata::m_MakerNote0007, &ExifMetadata::m_MakerNote000A,
                &ExifMetadata::m_MakerNote000B, &ExifMetadata::m_MakerNote000C, &ExifMetadata::m_MakerNote000D,
                &ExifMetadata::m_MakerNote000E, &ExifMetadata::m_MakerNote000F, &ExifMetadata::m_MakerNote0010,
                &ExifMetadata::m_MakerNote0011, &ExifMetadata::m_MakerNote0012, &ExifMetadata::m_MakerNote0013,
                &ExifMetadata::m_MakerNote0014, &ExifMetadata::m_MakerNote0015, &ExifMetadata::m_MakerNote0016,
                &ExifMetadata::m_MakerNote0017, &ExifMetadata::m_MakerNote0018, &ExifMetadata::m_MakerNote0019,
                &ExifMetadata::m_MakerNote001A, &ExifMetadata::m_MakerNote0028, &ExifMetadata::m_MakerNote0065};
    }

    // Builds a record with no parent, so each caller must take ownership, here through unique_ptr.
    static FileDataBase* Record(ExifMetadata block)
    {
        return new FileDataBase(QStringLiteral("/x/a.jpg"), block, nullptr);
    }

private slots:
    void newBlockIsEmpty()
    {
        const ExifMetadata block;
        QVERIFY(block.m_Thumbnail.isNull());
        QVERIFY(block.m_FileName.isEmpty() && block.m_DateTime.isEmpty() && block.m_UserComment.isEmpty());
        QCOMPARE(block.m_Ifd0EntryCount + block.m_ExifIfdEntryCount + block.m_Ifd1EntryCount
                     + block.m_MakerNoteEntryCount,
                 0);
        QVERIFY(!block.m_MakerNoteFlag0100 && !block.m_HasMovie && !block.m_HasDicom);
        const auto fields = RawFields();
        // Pins the list at 38 entries, so a dropped or duplicated entry is caught.
        QCOMPARE(fields.size(), 38);
        for (auto field : fields)
        {
            QVERIFY((block.*field).isEmpty());
        }
    }

    void blockCopyKeepsEveryField()
    {
        ExifMetadata block;
        block.m_Thumbnail = QImage(4, 3, QImage::Format_RGB32);
        block.m_Thumbnail.fill(Qt::red);
        block.m_FileName = QStringLiteral("IMG.JPG");
        block.m_Ifd1EntryCount = 3;
        block.m_HasDicom = true;
        int i = 0;
        for (auto field : RawFields())
        {
            // Gives each field its own value, so a copy that mixed up two fields would fail; for
            // example, i = 7 gives three 'h' bytes.
            block.*field = QByteArray(1 + i % 5, static_cast<char>('a' + i % 26));
            ++i;
        }
        const ExifMetadata copy(block);
        QCOMPARE(copy.m_Thumbnail, block.m_Thumbnail);
        QCOMPARE(copy.m_FileName, block.m_FileName);
        QCOMPARE(copy.m_Ifd1EntryCount, 3);
        QVERIFY(copy.m_HasDicom);
        for (auto field : RawFields())
        {
            QCOMPARE(copy.*field, block.*field);
        }
    }

    void writeSettingsDefaultsAndCopies()
    {
        ExifWriteInfo settings;
        QCOMPARE(settings.m_Make, QStringLiteral("ORVEX"));
        QCOMPARE(settings.m_Model, QStringLiteral("KX-M9"));
        // These maker note settings default to -1 rather than 0.
        QCOMPARE(int(settings.m_MakerNote000B), -1);
        QCOMPARE(int(settings.m_MakerNote0010), -1);
        QCOMPARE(int(settings.m_MakerNote0016), -1);
        QCOMPARE(int(settings.m_MakerNote0017), -1);
        QCOMPARE(int(settings.m_MakerNote001A), -1);
        QCOMPARE(settings.m_Quality, 0);
        QCOMPARE(int(settings.m_Kind), 0);
        QCOMPARE(settings.m_PrivateValue, 0.0);
        settings.m_PrivateValue = 2.5;
        ExifWriteInfo copy(settings);
        copy.m_Kind = 2;
        QCOMPARE(copy.m_Make, QStringLiteral("ORVEX"));
        QCOMPARE(copy.m_PrivateValue, 2.5);
        // Changing the copy's kind leaves the original at 0, so the copy is independent.
        QCOMPARE(int(settings.m_Kind), 0);
    }

    void recordCopyTakesPathAndMetadataOnly()
    {
        ExifMetadata block;
        // The NUL terminator is kept, so the record must return all 6 bytes.
        block.m_Make = QByteArray("ORVEX\0", 6);
        block.m_FileName = QStringLiteral("a.jpg");
        std::unique_ptr<FileDataBase> record(Record(block));
        std::unique_ptr<FileDataBase> copy(new FileDataBase(*record, nullptr));
        QCOMPARE(copy->GetFilePath(), QStringLiteral("/x/a.jpg"));
        QCOMPARE(copy->GetMake(), block.m_Make);
        QCOMPARE(copy->GetFileName(), QStringLiteral("a.jpg"));
        // The copy reports default write info: quality 0 and empty software.
        QCOMPARE(copy->GetWriteInfoQuality(), 0);
        QVERIFY(copy->GetWriteInfoSoftware().isEmpty());
    }

    void recordDiesWithItsReader()
    {
        auto* reader = new JpgExifReadWrite(nullptr);
        // The reader is the record's parent, so deleting the reader also deletes the record.
        QPointer<FileDataBase> record = new FileDataBase(QStringLiteral("/x"), ExifMetadata(), reader);
        QVERIFY(!record.isNull());
        delete reader;
        QVERIFY(record.isNull());
    }

    void recordingKind_data()
    {
        QTest::addColumn<QByteArray>("raw");
        QTest::addColumn<bool>("movie");
        QTest::addColumn<bool>("dicom");
        QTest::addColumn<bool>("result");
        QTest::addColumn<int>("kind");
        // The low byte maps 1 to 2, 2 to 1, 3 to 0 and 4 to 3; the movie flag with bytes 03 02
        // gives 5.
        QTest::newRow("movie bit, low byte 3") << QByteArray::fromHex("03020000") << true << false << true << 5;
        // With both flags set and bytes 03 04, the result is 4, the DICOM kind, not the movie
        // kind.
        QTest::newRow("dicom wins") << QByteArray::fromHex("03040000") << true << true << true << 4;
        QTest::newRow("3 gives 0") << QByteArray::fromHex("03000000") << false << false << true << 0;
        QTest::newRow("1 gives 2") << QByteArray::fromHex("01000000") << false << false << true << 2;
        QTest::newRow("2 gives 1") << QByteArray::fromHex("02000000") << false << false << true << 1;
        QTest::newRow("4 gives 3") << QByteArray::fromHex("04000000") << false << false << true << 3;
        // An unknown low byte returns false, yet the kind is still set to the raw 7.
        QTest::newRow("7 unknown") << QByteArray::fromHex("07000000") << false << false << false << 7;
        // Empty bytes return false and leave the 99 that the test sets beforehand.
        QTest::newRow("empty") << QByteArray() << false << false << false << 99;
    }

    void recordingKind()
    {
        QFETCH(QByteArray, raw);
        QFETCH(bool, movie);
        QFETCH(bool, dicom);
        ExifMetadata block;
        block.m_MakerNote0028 = raw;
        block.m_HasMovie = movie;
        block.m_HasDicom = dicom;
        std::unique_ptr<FileDataBase> record(Record(block));
        int kind = 99;
        QFETCH(bool, result);
        QCOMPARE(record->ReadMakerNote0028Kind(kind), result);
        QTEST(kind, "kind");
    }

    void decodingAccessors()
    {
        ExifMetadata block;
        // 0xFA little-endian is 250; 000D reads it as a signed byte, -6, while 0004 below gives
        // 250.
        block.m_MakerNote000D = QByteArray::fromHex("FA000000");
        block.m_MakerNote0004 = QByteArray::fromHex("FA000000");
        // 10 27 little-endian is 0x2710, which is 10000.
        block.m_MakerNote000C = QByteArray::fromHex("10270000");
        block.m_MakerNote000E = QByteArray::fromHex("34120000");
        block.m_MakerNote0016 = QByteArray::fromHex("01000000");
        // The eight bytes of the IEEE-754 double 1.0, stored big-endian.
        block.m_PrivateTagFF2E = QByteArray::fromHex("3FF0000000000000");
        std::unique_ptr<FileDataBase> record(Record(block));
        int value = 0;
        QVERIFY(record->ReadMakerNote000D(value));
        QCOMPARE(value, -6);
        QVERIFY(record->ReadMakerNote0004(value));
        QCOMPARE(value, 250);
        QVERIFY(record->ReadMakerNote000C(value));
        QCOMPARE(value, 10000);
        QVERIFY(record->ReadMakerNote000E(value));
        QCOMPARE(value, 0x1234);
        bool flag = false;
        QVERIFY(record->ReadMakerNote0016(flag));
        QVERIFY(flag);
        double number = 0;
        QVERIFY(record->ReadPrivateTagFF2E(number));
        QCOMPARE(number, 1.0);
        value = 42;
        // An accessor whose field is empty returns false and leaves its output untouched.
        QVERIFY(!record->ReadMakerNote0006(value));
        QCOMPARE(value, 42);
        // With empty dimensions each side is -100, which is the value BytesToInt gives for empty
        // bytes.
        QCOMPARE(record->ReadPixelSize(), QSize(-100, -100));
    }

    void shortPrivateValueIsNotDecoded()
    {
        ExifMetadata block;
        // Three bytes are fewer than a double needs, so the value is not decoded.
        block.m_PrivateTagFF2E = QByteArray::fromHex("3FF000");
        std::unique_ptr<FileDataBase> record(Record(block));
        double number = 7.0;
        QVERIFY(!record->ReadPrivateTagFF2E(number));
        QCOMPARE(number, 7.0);
    }

    void textAccessorsReadShiftJis()
    {
        QTextCodec* codec = QTextCodec::codecForName("Shift-JIS");
        QVERIFY(codec != nullptr);
        ExifMetadata block;
        block.m_MakerNote0002 = QByteArray("abc", 4);  // three letters and their NUL
        // Shift-JIS bytes with a trailing NUL must decode back to the same characters, NUL
        // included.
        block.m_MakerNote0005 = codec->fromUnicode(QString::fromUtf8("標準")) + QByteArray(1, '\0');
        std::unique_ptr<FileDataBase> record(Record(block));
        QString text = QStringLiteral(">");
        // The text is appended to what the string already holds, so the result is ">abc" plus the
        // stored NUL, which is kept as QChar(0).
        QVERIFY(record->ReadMakerNote0002Text(text));
        QCOMPARE(text.size(), 5);
        QCOMPARE(text.at(4), QChar(0));
        QCOMPARE(text.left(4), QStringLiteral(">abc"));
        QString name;
        QVERIFY(record->ReadMakerNote0005Text(name));
        QCOMPARE(name, QString::fromUtf8("標準") + QChar(0));
        QString none;
        QVERIFY(!record->ReadMakerNote0065Text(none));
    }

    void results()
    {
        // The arguments are the still-image flag, the thumbnail flag and the parent.
        const Results both(true, true, nullptr);
        QVERIFY(both.IsStillImage() && both.HasThumbnail());
        const Results onlyThumbnail(false, true, nullptr);
        QVERIFY(!onlyThumbnail.IsStillImage() && onlyThumbnail.HasThumbnail());
        // The copy takes both flags from its source and gets a parent of its own.
        const Results copy(onlyThumbnail, nullptr);
        QVERIFY(!copy.IsStillImage() && copy.HasThumbnail());
    }

    void bytesToInt_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("little");
        QTest::addColumn<int>("value");
        // Empty input gives -100 rather than 0, whatever the count.
        QTest::newRow("empty") << QByteArray() << 4 << true << -100;
        // A count of 0 reads no bytes and gives 0.
        QTest::newRow("count 0") << QByteArray::fromHex("01") << 0 << true << 0;
        QTest::newRow("01 02 LE") << QByteArray::fromHex("0102") << 2 << true << 0x0201;
        QTest::newRow("01 02 BE") << QByteArray::fromHex("0102") << 2 << false << 0x0102;
        // A count past the four bytes present reads only the bytes that exist, giving 0x01020304.
        QTest::newRow("count 8 BE wraps") << QByteArray::fromHex("01020304") << 8 << false << 0x01020304;
        // One byte present with a count of 4 gives just that byte's value.
        QTest::newRow("short array") << QByteArray::fromHex("01") << 4 << true << 1;
        // Four 0xFF bytes give -1, so the result is signed 32-bit.
        QTest::newRow("high bit") << QByteArray::fromHex("FFFFFFFF") << 4 << true << -1;
    }

    void bytesToInt()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, count);
        QFETCH(bool, little);
        QTEST(ExifBytes::BytesToInt(bytes, count, little), "value");
        JpgExifReadWrite reader(nullptr);
        // The reader's BytesToInt must agree with ExifBytes on every row.
        QTEST(reader.BytesToInt(bytes, count, little), "value");
    }

    void dataSize()
    {
        // Type 5 with a count of 2 gives 16, so 8 bytes per item; the big-endian line below must
        // agree.
        QCOMPARE(ExifBytes::GetDataSize(QByteArray::fromHex("0500"), QByteArray::fromHex("02000000"), true), 16);
        QCOMPARE(ExifBytes::GetDataSize(QByteArray::fromHex("0005"), QByteArray::fromHex("00000002"), false), 16);
        // Type 0x0D gives 0 whatever the count.
        QCOMPARE(ExifBytes::GetDataSize(QByteArray::fromHex("0D00"), QByteArray::fromHex("02000000"), true), 0);
        // A hostile count does not overflow.
        QCOMPARE(ExifBytes::GetDataSize(QByteArray::fromHex("0C00"), QByteArray::fromHex("FFFFFFFF"), true),
                 8LL * 0xFFFFFFFFLL);
    }
};

KX_TEST_GUILESS_MAIN(TestExifRecords)
#include "tst_ExifRecords.moc"
