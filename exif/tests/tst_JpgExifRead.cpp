/*
 * Tests JpgExifReadWrite's reading of the EXIF APP1 segment in JPEG files built byte by byte with
 * TiffBlockBuilder. Own assembles a TIFF block with IFD0, an Exif sub-IFD and a JPEG thumbnail in
 * IFD1. Each test changes entries, counts or offsets of that block, wraps it in a JPEG with
 * WrapJpeg, writes it to m_Dir and then calls GetThumbnail, CheckExif or ReadFileDataBase. Results
 * are judged by the returned values, the record's fields and the reader's RefusalReason text, and
 * hostile rows only have to be read through without a crash. initTestCase must run first, since
 * Own embeds the m_Thumbnail it makes.
 */
#include "ExifTestSupport.h"
#include "TiffBlockBuilder.h"

#include "core/CMWorkCounters.h"
#include "exif/ExifFileView.h"
#include "exif/ExifTags.h"
#include "exif/FileDataBase.h"
#include "exif/JpgExifReadWrite.h"
#include "exif/Results.h"
#include "testsupport/KxTestMain.h"

#include <QBuffer>
#include <QDateTime>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTextCodec>
#include <QtTest>

#include <functional>
#include <memory>

using Ref = TiffBlockBuilder::Ref;

// Reading the EXIF block of JPEG files, from exact byte layouts, including
// hostile ones.
class TestJpgExifRead : public QObject
{
    Q_OBJECT

private:
    // Every file under test is written here and removed with it.
    QTemporaryDir m_Dir;
    // A 160 x 120 JPEG made once in initTestCase; Own embeds it, and tests compare the thumbnails
    // they read against it byte for byte.
    QByteArray m_Thumbnail;
    // Counter for the generated names f1.jpg, f2.jpg and so on, so no two files of one run share a
    // name.
    int m_Serial = 0;

    // Writes the bytes to a file in m_Dir and returns its path, using the next serial name when
    // none is given. A failed write stops the run with qFatal rather than testing a file that is
    // not there.
    QString Write(const QByteArray& bytes, const QString& name = QString())
    {
        const QString path = m_Dir.filePath(name.isEmpty() ? QStringLiteral("f%1.jpg").arg(++m_Serial) : name);
        if (!ExifTestSupport::WriteFile(path, bytes))
        {
            qFatal("cannot write %s", qPrintable(path));
        }
        return path;
    }

    // A file of the maker with IFD0, an Exif sub-IFD and a JPEG thumbnail in IFD1.
    TiffBlockBuilder Own(bool le, const QByteArray& make = QByteArray("ORVEX"))
    {
        // isNull() is true only for a default QByteArray, which the no-Make row passes; every
        // other value, including other makers' names, is written as Make.
        TiffBlockBuilder b(le);
        if (!make.isNull())
        {
            // Tests replace entries by index: ifd0[0] to ifd0[3], exif[0], ifd1[1] and ifd1[2].
            // Make must therefore stay first, and the thumbnail length must stay the last IFD1
            // entry.
            b.ifd0.append(b.Ascii(ExifTag::Make, make));
        }
        b.ifd0.append(b.Ascii(ExifTag::Model, "KX-M9_A1"));
        b.ifd0.append(b.Ascii(ExifTag::DateTime, "2016:03:01 14:05:09"));
        b.ifd0.append(b.Pointer(ExifTag::ExifIfdPointer, Ref::ExifIfd));
        b.exif.append(b.Rational(ExifTag::ExposureTime, 1, 1000));
        b.exif.append(b.Short(ExifTag::ExposureProgram, 1));
        b.exif.append(b.Ascii(ExifTag::DateTimeOriginal, "2016:03:01 14:05:09"));
        b.exif.append(b.Short(ExifTag::PixelXDimension, 640));
        b.ifd1.append(b.Short(ExifTag::Compression, 6));
        // The thumbnail offset refers to the blob; Build resolves it to where the blob lands at
        // the end of the block, and the length entry follows it.
        b.ifd1.append(b.Pointer(ExifTag::JpegInterchangeFormat, Ref::Blob));
        b.ifd1.append(b.Long(ExifTag::JpegInterchangeFormatLength, static_cast<quint32>(m_Thumbnail.size())));
        b.blob = m_Thumbnail;
        return b;
    }

    QString OwnFile(bool le)
    {
        TiffBlockBuilder b = Own(le);
        // FFD9 after the segment ends the JPEG.
        return Write(TiffBlockBuilder::WrapJpeg(b.Build(), false, QByteArray::fromHex("FFD9")));
    }

    // Calls GetThumbnail and returns a copy of the data while the unique_ptr frees the buffer. A
    // success without a buffer would break what every caller relies on, so the run stops there.
    static QByteArray Thumbnail(const QString& path, bool* ok)
    {
        QBuffer* buffer = nullptr;
        *ok = JpgExifReadWrite(nullptr).GetThumbnail(path, &buffer);
        std::unique_ptr<QBuffer> owned(buffer);
        if (*ok && buffer == nullptr)
        {
            qFatal("success without a buffer");
        }
        return buffer != nullptr ? buffer->data() : QByteArray();
    }

    // A maker-note value: 8-byte header, then a directory with the signature,
    // one ASCII entry 0x0002 and, when kind is not 0, the recording kind 0x0028.
    static QByteArray MakerNoteValue(const QByteArray& text, quint32 kind = 0)
    {
        // n counts the entries: the signature entry and 0x0002, plus 0x0028 when a kind is given.
        // It is written as one byte followed by a zero byte.
        const int n = kind != 0 ? 3 : 2;
        QByteArray dir = QByteArray(1, char(n)) + QByteArray(1, '\0') + QByteArray::fromHex("0000040001000000") + "KX"
            + QByteArray::fromHex("0100");
        // count includes the closing NUL, 5 for "text". The text follows the n entries directly,
        // so its offset from the directory start is 2 + 12·n: 26 with two entries, 38 with three,
        // both fitting in one byte.
        const quint32 count = static_cast<quint32>(text.size() + 1);
        const quint32 offset = static_cast<quint32>(2 + 12 * n);
        dir += QByteArray::fromHex("02000200") + QByteArray(1, char(count)) + QByteArray(3, '\0')
            + QByteArray(1, char(offset)) + QByteArray(3, '\0');
        if (kind != 0)
        {
            // kind is a SHORT in the first two bytes of the value field, low byte first, so 0x0201
            // is stored as 01 02.
            dir += QByteArray::fromHex("2800030001000000") + QByteArray(1, char(kind & 0xFF))
                + QByteArray(1, char(kind >> 8)) + QByteArray(2, '\0');
        }
        // The 8 zero bytes form the header, followed by the directory, the text and its NUL.
        return QByteArray(8, '\0') + dir + text + QByteArray(1, '\0');
    }

private slots:
    void initTestCase()
    {
        ExifTestSupport::LoadCodecs();
        QVERIFY(m_Dir.isValid());
        // The SOI check below stops every test at the start if encoding the thumbnail failed.
        m_Thumbnail = ExifTestSupport::Jpeg(ExifTestSupport::Picture(160, 120));
        QVERIFY(m_Thumbnail.startsWith("\xFF\xD8"));
    }

    void thumbnailInEitherByteOrder_data()
    {
        QTest::addColumn<bool>("littleEndian");
        QTest::newRow("II") << true;
        QTest::newRow("MM") << false;
    }

    // The same embedded thumbnail must come back from II and MM blocks.
    void thumbnailInEitherByteOrder()
    {
        QFETCH(bool, littleEndian);
        bool ok = false;
        QCOMPARE(Thumbnail(OwnFile(littleEndian), &ok), m_Thumbnail);
        QVERIFY(ok);
    }

    // A refused file must leave the caller's pointer as it was, here aimed at a local marker
    // buffer.
    void failureKeepsTheCallersPointer()
    {
        TiffBlockBuilder b = Own(true, "Canon");
        const QString path = Write(TiffBlockBuilder::WrapJpeg(b.Build(), false, QByteArray()));
        QBuffer marker;
        QBuffer* buffer = &marker;
        QVERIFY(!JpgExifReadWrite(nullptr).GetThumbnail(path, &buffer));
        QCOMPARE(buffer, &marker);
    }

    // The Make check accepts the maker's name in any case inside a longer text, and refuses other
    // makers, a short one whose value fits inside the entry itself, and a missing Make.
    void makerCheck_data()
    {
        QTest::addColumn<QByteArray>("make");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("maker") << QByteArray("ORVEX") << true;
        QTest::newRow("lower case in longer text") << QByteArray("orvex microscope systems") << true;
        QTest::newRow("other maker") << QByteArray("Canon") << false;
        QTest::newRow("short other maker, inline") << QByteArray("ABC") << false;
        QTest::newRow("no Make") << QByteArray() << false;
    }

    // GetThumbnail, CheckExif and ReadFileDataBase must agree: all accept the file or all refuse
    // it.
    void makerCheck()
    {
        QFETCH(QByteArray, make);
        QFETCH(bool, accepted);
        TiffBlockBuilder b = Own(true, make);
        const QString path = Write(TiffBlockBuilder::WrapJpeg(b.Build(), false, QByteArray()));
        bool ok = false;
        Thumbnail(path, &ok);
        QCOMPARE(ok, accepted);
        std::unique_ptr<Results> results(JpgExifReadWrite(nullptr).CheckExif(path));
        QCOMPARE(results->IsStillImage(), accepted);
        QCOMPARE(results->HasThumbnail(), accepted);
        JpgExifReadWrite reader(nullptr);
        FileDataBase* record = reader.ReadFileDataBase(m_Dir.path(), QFileInfo(path).fileName(), false);
        QCOMPARE(record != nullptr, accepted);
    }

    // true as WrapJpeg's second argument puts a JFIF APP0 before the EXIF segment, as in jfif.jpg;
    // the reader then finds no thumbnail.
    void jfifBeforeExifGivesNoThumbnail()
    {
        TiffBlockBuilder b = Own(true);
        const QString path = Write(TiffBlockBuilder::WrapJpeg(b.Build(), true, QByteArray()));
        bool ok = true;
        Thumbnail(path, &ok);
        QVERIFY(!ok);
    }

    void bitsPerSampleIsNotTakenForTheThumbnail()
    {
        // In a little-endian file tag 0x0102 has the bytes 02 01.
        TiffBlockBuilder b = Own(true);
        // A one-SHORT BitsPerSample entry is put first in IFD1; the thumbnail must still be found
        // from its own entries.
        b.ifd1.prepend(b.Raw(ExifTag::BitsPerSample, ExifType::Short, 1, QByteArray::fromHex("08000000")));
        bool ok = false;
        QCOMPARE(Thumbnail(Write(TiffBlockBuilder::WrapJpeg(b.Build(), false, QByteArray())), &ok), m_Thumbnail);
        QVERIFY(ok);
    }

    // Each row breaks the thumbnail in one way: lengthDelta is added to the stated length, cut
    // bytes are chopped off the end of the file, and corruptStart spoils the SOI.
    void incompleteThumbnailIsNoThumbnail_data()
    {
        QTest::addColumn<int>("lengthDelta");
        QTest::addColumn<int>("cut");
        QTest::addColumn<bool>("corruptStart");
        QTest::newRow("complete") << 0 << 0 << false;
        QTest::newRow("range beyond end of file") << 0 << 100 << false;
        QTest::newRow("stated longer than present") << 50 << 0 << false;
        QTest::newRow("not a JPEG start") << 0 << 0 << true;
    }

    void incompleteThumbnailIsNoThumbnail()
    {
        QFETCH(int, lengthDelta);
        QFETCH(int, cut);
        QFETCH(bool, corruptStart);
        TiffBlockBuilder b = Own(true);
        // ifd1[2] is the length entry; with lengthDelta 50 it states 50 bytes more than the blob
        // holds.
        b.ifd1[2] = b.Long(ExifTag::JpegInterchangeFormatLength, static_cast<quint32>(m_Thumbnail.size() + lengthDelta));
        if (corruptStart)
        {
            // Zeroing the second byte of the thumbnail's SOI means the data no longer starts like
            // a JPEG.
            b.blob[1] = '\0';
        }
        QByteArray file = TiffBlockBuilder::WrapJpeg(b.Build(), false, QByteArray());
        file.chop(cut);
        bool ok = false;
        const QByteArray data = Thumbnail(Write(file), &ok);
        // Only the untouched row must give data; every other row must give neither success nor
        // bytes.
        const bool complete = lengthDelta == 0 && cut == 0 && !corruptStart;
        QCOMPARE(ok, complete);
        QCOMPARE(data.isEmpty(), !complete);
    }

    void thumbnailLengthIsBounded_data()
    {
        // `extra` bytes are added to the thumbnail's length; the thumbnail is
        // the last thing in the segment, and the file goes on behind it.
        QTest::addColumn<qint64>("extra");
        QTest::addColumn<QString>("reason");
        QTest::newRow("ending with the segment") << qint64(0) << QString();
        QTest::newRow("one byte past the segment")
            << qint64(1) << QStringLiteral("the thumbnail of %1 bytes at file offset %2 does not end inside the APP1 "
                                           "segment (%3 bytes)");
        QTest::newRow("one past the limit")
            << qint64(-1) << QStringLiteral("the thumbnail of 1048577 bytes exceeds the limit of 1048576 bytes");
        QTest::newRow("largest length")
            << qint64(-2) << QStringLiteral("the thumbnail of 4294967295 bytes exceeds the limit of 1048576 bytes");
    }

    // Nothing behind the APP1 segment is read, and no length above the limit.
    void thumbnailLengthIsBounded()
    {
        QFETCH(qint64, extra);
        QFETCH(QString, reason);
        TiffBlockBuilder b = Own(true);
        // 2 MiB of filler behind the segment, so a length running past the segment still finds
        // bytes in the file, and only the segment bound can refuse it.
        const QByteArray behind = QByteArray(2 * 1024 * 1024, '\x5A');
        // -1 and -2 select fixed lengths: 1048577 is one byte over the 1 MiB limit and 0xFFFFFFFF
        // is the largest 32-bit value. The other rows add extra to the real size.
        const quint32 length = extra == -1 ? 1024 * 1024 + 1
            : extra == -2                  ? 0xFFFFFFFFu
                                           : static_cast<quint32>(m_Thumbnail.size() + extra);
        b.ifd1[2] = b.Long(ExifTag::JpegInterchangeFormatLength, length);
        const QByteArray tiff = b.Build();
        const QString path = Write(TiffBlockBuilder::WrapJpeg(tiff, false, behind));
        // The placeholders get the length, the blob's file offset (the TIFF block starts 12 bytes
        // into the file) and the segment end at 12 + block size. A reason without placeholders
        // comes back unchanged.
        reason = reason.arg(length).arg(12 + b.BlobOffset()).arg(12 + tiff.size());
        const bool accepted = reason.isEmpty();

        QBuffer* buffer = nullptr;
        JpgExifReadWrite reader(nullptr);
        QCOMPARE(reader.GetThumbnail(path, &buffer), accepted);
        std::unique_ptr<QBuffer> owned(buffer);
        QCOMPARE(buffer != nullptr, accepted);
        if (accepted)
        {
            QCOMPARE(buffer->data(), m_Thumbnail);
        }
        QCOMPARE(reader.RefusalReason(), reason);

        // A second reader runs CheckExif, so its RefusalReason comes from that call alone and must
        // match the same text.
        JpgExifReadWrite checker(nullptr);
        std::unique_ptr<Results> results(checker.CheckExif(path));
        QVERIFY(results != nullptr);
        QCOMPARE(results->HasThumbnail(), accepted);
        QCOMPARE(checker.RefusalReason(), reason);
    }

    void thumbnailEntryLastTakesTheFollowingBytesAsLength()
    {
        // 0x0201 as the last IFD1 entry: the next-IFD offset and the 8 bytes
        // after it form the length entry; here its value field is garbage.
        TiffBlockBuilder b = Own(true);
        // Dropping the length entry leaves the offset entry last in IFD1.
        b.ifd1.removeLast();
        bool ok = true;
        Thumbnail(Write(TiffBlockBuilder::WrapJpeg(b.Build(), false, QByteArray())), &ok);
        QVERIFY(!ok);
    }

    // Without IFD1 there is no thumbnail, yet CheckExif still calls the file a still image.
    void noIfd1()
    {
        TiffBlockBuilder b = Own(true);
        b.ifd1.clear();
        const QString path = Write(TiffBlockBuilder::WrapJpeg(b.Build(), false, QByteArray()));
        bool ok = true;
        Thumbnail(path, &ok);
        QVERIFY(!ok);
        std::unique_ptr<Results> results(JpgExifReadWrite(nullptr).CheckExif(path));
        QVERIFY(results->IsStillImage());
        QVERIFY(!results->HasThumbnail());
    }

    // Reads a big-endian file into a record. The record's parent is the reader, and values keep
    // the bytes as stored, so 1/1000 reads as 00000001 then 000003E8.
    void fullRecordOfAFile()
    {
        TiffBlockBuilder b = Own(false);
        const QString path = Write(TiffBlockBuilder::WrapJpeg(b.Build(), false, QByteArray()));
        JpgExifReadWrite reader(nullptr);
        FileDataBase* record = reader.ReadFileDataBase(m_Dir.path(), QFileInfo(path).fileName(), false);
        QVERIFY(record != nullptr);
        QCOMPARE(record->parent(), &reader);
        QCOMPARE(record->GetFilePath(), path);
        QCOMPARE(record->GetMake(), QByteArray("ORVEX", 6));
        QCOMPARE(record->GetModel(), QByteArray("KX-M9_A1", 9));
        QCOMPARE(record->GetDateTime(), QStringLiteral("2016:03:01 14:05:09"));
        QCOMPARE(record->GetExposureTime(), QByteArray::fromHex("00000001000003E8"));
        QCOMPARE(record->GetExposureProgram(), QByteArray::fromHex("00010000"));  // big-endian SHORT
        QCOMPARE(record->GetDateTimeOriginal(), QByteArray("2016:03:01 14:05:09", 20));
        QCOMPARE(record->GetIfd0EntryCount(), 2);
        QCOMPARE(record->GetExifIfdEntryCount(), 3);
        QCOMPARE(record->GetIfd1EntryCount(), 0);
        QCOMPARE(record->GetThumbnail().size(), QSize(160, 120));
        QVERIFY(!record->IsLittleEndian());
    }

    // An entry after the thumbnail entries in IFD1 is still read: its Model replaces IFD0's, and
    // the IFD1 count becomes 1.
    void entriesAfterTheThumbnailAreRead()
    {
        TiffBlockBuilder b = Own(true);
        b.ifd1.append(b.Ascii(ExifTag::Model, "AFTER"));
        const QString path = Write(TiffBlockBuilder::WrapJpeg(b.Build(), false, QByteArray()));
        JpgExifReadWrite reader(nullptr);
        FileDataBase* record = reader.ReadFileDataBase(m_Dir.path(), QFileInfo(path).fileName(), false);
        QVERIFY(record != nullptr);
        QCOMPARE(record->GetModel(), QByteArray("AFTER", 6));
        QCOMPARE(record->GetIfd1EntryCount(), 1);
        QCOMPARE(record->GetThumbnail().size(), QSize(160, 120));
    }

    // "X1" with its NUL is 3 bytes and fits the 4-byte value field, so it is stored inline; the
    // record returns all 4 bytes, padding included.
    void inlineModel()
    {
        TiffBlockBuilder b = Own(true);
        b.ifd0[1] = b.Ascii(ExifTag::Model, "X1");
        const QString path = Write(TiffBlockBuilder::WrapJpeg(b.Build(), false, QByteArray()));
        JpgExifReadWrite reader(nullptr);
        FileDataBase* record = reader.ReadFileDataBase(m_Dir.path(), QFileInfo(path).fileName(), false);
        QVERIFY(record != nullptr);
        QCOMPARE(record->GetModel(), QByteArray("X1\0\0", 4));
    }

    // Each value is an 8-byte character-code prefix followed by text, with the code given by the
    // row name. The expected text is what GetUserComment must return, and an unknown code gives an
    // empty string.
    void userComment_data()
    {
        QTest::addColumn<bool>("le");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QString>("text");
        // The Shift-JIS row encodes its text with this codec, so the expected string must
        // round-trip through it.
        QTextCodec* sjis = QTextCodec::codecForName("Shift-JIS");
        const QString japanese = QString::fromUtf8("日本語");
        QTest::newRow("unicode LE") << true << QByteArray::fromHex("554E49434F4445006100620063") + QByteArray(1, '\0')
                                    << "abc";
        QTest::newRow("unicode with BOM") << true << QByteArray::fromHex("554E49434F444500FEFF00610062") << "ab";
        QTest::newRow("unicode BE file") << false << QByteArray::fromHex("554E49434F44450000610062") << "ab";
        QTest::newRow("ascii is Shift-JIS") << true << QByteArray::fromHex("4153434949000000") + sjis->fromUnicode(japanese)
                                            << japanese;
        QTest::newRow("jis is Shift-JIS") << true << QByteArray::fromHex("4A49530000000000") + QByteArray("xy")
                                          << "xy";
        QTest::newRow("unknown code") << true << QByteArray("OTHER\0\0\0xy", 10) << "";
    }

    void userComment()
    {
        QFETCH(bool, le);
        QFETCH(QByteArray, value);
        TiffBlockBuilder b = Own(le);
        b.exif.append(b.Undefined(ExifTag::UserComment, value));
        const QString path = Write(TiffBlockBuilder::WrapJpeg(b.Build(), false, QByteArray()));
        JpgExifReadWrite reader(nullptr);
        FileDataBase* record = reader.ReadFileDataBase(m_Dir.path(), QFileInfo(path).fileName(), false);
        QVERIFY(record != nullptr);
        QTEST(record->GetUserComment(), "text");
    }

    void makerNoteCountLimit_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("exifCount");
        QTest::addColumn<bool>("parsed");
        QTest::newRow("21 ends the walk") << 21 << -1 << false;
        QTest::newRow("22 reaches the parser") << 22 << 4 << true;
    }

    void makerNoteCountLimit()
    {
        QFETCH(int, count);
        TiffBlockBuilder b = Own(true);
        // 8-byte header, count 1 and the signature entry: 22 bytes.
        const QByteArray note = QByteArray(8, '\0') + QByteArray::fromHex("0100") + QByteArray::fromHex("0000040001000000")
            + "KX" + QByteArray::fromHex("0100");
        TiffBlockBuilder::Entry entry = b.Undefined(ExifTag::MakerNote, note);
        // Only the declared count changes while the bytes stay 22 long, so 21 claims one byte less
        // than the note holds; 21 gives an Exif IFD count of -1, and 22 lets the parser run and
        // gives 4.
        entry.count = static_cast<quint32>(count);
        b.exif.append(entry);
        const QString path = Write(TiffBlockBuilder::WrapJpeg(b.Build(), false, QByteArray()));
        JpgExifReadWrite reader(nullptr);
        FileDataBase* record = reader.ReadFileDataBase(m_Dir.path(), QFileInfo(path).fileName(), false);
        QVERIFY(record != nullptr);
        QTEST(record->GetExifIfdEntryCount(), "exifCount");
    }

    // Kind values 0x0201 and 0x0401 are paired with a companion file name, and 0x0001 with none.
    void companionFiles_data()
    {
        QTest::addColumn<quint32>("kind");
        QTest::addColumn<QString>("companion");
        QTest::addColumn<bool>("stillImage");
        QTest::newRow("movie") << 0x0201u << "movie.avi" << false;
        QTest::newRow("dicom") << 0x0401u << "dicom.dcm" << false;
        QTest::newRow("still") << 0x0001u << QString() << true;
    }

    void companionFiles()
    {
        QFETCH(quint32, kind);
        QFETCH(QString, companion);
        TiffBlockBuilder b = Own(true);
        b.exif.append(b.Undefined(ExifTag::MakerNote, MakerNoteValue("text", kind)));
        // A JPEG with a companion takes the companion's base name, movie.jpg beside movie.avi.
        const QString name = companion.isEmpty() ? QStringLiteral("still.jpg") : QFileInfo(companion).baseName() + ".jpg";
        const QString path = Write(TiffBlockBuilder::WrapJpeg(b.Build(), false, QByteArray()), name);
        std::unique_ptr<Results> results(JpgExifReadWrite(nullptr).CheckExif(path));
        QTEST(results->IsStillImage(), "stillImage");
        {
            JpgExifReadWrite reader(nullptr);
            FileDataBase* record = reader.ReadFileDataBase(m_Dir.path(), name, false);
            // Until the companion exists, no record is made for a file that is not a still image.
            QCOMPARE(record != nullptr, companion.isEmpty());
            if (record != nullptr)
            {
                QCOMPARE(record->GetMakerNote0002(), QByteArray("text", 5));
            }
        }
        if (!companion.isEmpty())
        {
            // Once the companion is written, the record is made, and it names the companion
            // instead of the JPEG.
            Write(QByteArray("x"), companion);
            JpgExifReadWrite reader(nullptr);
            FileDataBase* record = reader.ReadFileDataBase(m_Dir.path(), name, false);
            QVERIFY(record != nullptr);
            QCOMPARE(record->GetFileName(), companion);
        }
    }

    void creationTimeStandsInForDateTime()
    {
        TiffBlockBuilder b = Own(true);
        // ifd0[2] is the DateTime entry; without it, the record's date must be a valid timestamp
        // within two minutes of now, the time the file was just written.
        b.ifd0.removeAt(2);
        const QString path = Write(TiffBlockBuilder::WrapJpeg(b.Build(), false, QByteArray()));
        JpgExifReadWrite reader(nullptr);
        FileDataBase* record = reader.ReadFileDataBase(m_Dir.path(), QFileInfo(path).fileName(), false);
        QVERIFY(record != nullptr);
        const QDateTime stamp = QDateTime::fromString(record->GetDateTime(), QStringLiteral("yyyy:MM:dd hh:mm:ss"));
        QVERIFY(stamp.isValid());
        QVERIFY(qAbs(stamp.secsTo(QDateTime::currentDateTime())) < 120);
    }

    void thumbnailMadeFromTheImage()
    {
        TiffBlockBuilder b = Own(true);
        // With IFD1 cleared and true as the last argument, ReadFileDataBase makes a 320 x 240
        // thumbnail from the image itself, while CheckExif still reports no embedded thumbnail.
        b.ifd1.clear();
        const QByteArray image = ExifTestSupport::Jpeg(ExifTestSupport::Picture(64, 48));
        // The image's own segments follow the EXIF segment.
        const QString path = Write(TiffBlockBuilder::WrapJpeg(b.Build(), false, image.mid(2)));
        // image.mid(2) skips the image's own first two bytes, its SOI.
        JpgExifReadWrite reader(nullptr);
        FileDataBase* record = reader.ReadFileDataBase(m_Dir.path(), QFileInfo(path).fileName(), true);
        QVERIFY(record != nullptr);
        QCOMPARE(record->GetThumbnail().size(), QSize(320, 240));
        std::unique_ptr<Results> results(JpgExifReadWrite(nullptr).CheckExif(path));
        QVERIFY(!results->HasThumbnail());
    }

    void thumbnailWhereverItLiesInTheFile_data()
    {
        // The segment is read into memory; what lies past it is not read.
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QByteArray>("thumbnail");
        // Seeded random noise compresses badly, so the thumbnail makes the segment outgrow the
        // reader's first read. The size guard keeps that true and keeps the segment within what
        // its 16-bit length can hold.
        QImage noise(200, 150, QImage::Format_RGB32);
        QRandomGenerator random(17);
        for (int y = 0; y < noise.height(); ++y)
        {
            for (int x = 0; x < noise.width(); ++x)
            {
                noise.setPixel(x, y, random.generate() | 0xFF000000u);
            }
        }
        const QByteArray big = ExifTestSupport::Jpeg(noise, 95);
        if (big.size() <= 20000 || big.size() >= 60000)
        {
            qFatal("the large thumbnail has %d bytes", big.size());
        }
        TiffBlockBuilder b = Own(true);
        b.blob = big;
        b.ifd1[2] = b.Long(ExifTag::JpegInterchangeFormatLength, static_cast<quint32>(big.size()));
        QTest::newRow("segment longer than the first read")
            << TiffBlockBuilder::WrapJpeg(b.Build(), false, QByteArray::fromHex("FFD9")) << big;

        TiffBlockBuilder behind = Own(true);
        // The blob is emptied, and the offset entry becomes the size of the block so built,
        // pointing just past the segment where the thumbnail is appended. A thumbnail there must
        // not be read.
        behind.blob.clear();
        const quint32 after = static_cast<quint32>(behind.Build().size());
        behind.ifd1[1] = behind.Raw(ExifTag::JpegInterchangeFormat, 4, 1, behind.U32(after));
        QTest::newRow("thumbnail behind the segment")
            << TiffBlockBuilder::WrapJpeg(behind.Build(), false, m_Thumbnail) << QByteArray();
        // The cut copy shows that the result does not depend on whether those bytes are complete.
        QTest::newRow("thumbnail behind the segment, file cut")
            << TiffBlockBuilder::WrapJpeg(behind.Build(), false, m_Thumbnail.left(m_Thumbnail.size() - 1))
            << QByteArray();
    }

    void thumbnailWhereverItLiesInTheFile()
    {
        QFETCH(QByteArray, file);
        bool ok = false;
        const QByteArray data = Thumbnail(Write(file), &ok);
        QTEST(data, "thumbnail");
        QCOMPARE(ok, !data.isEmpty());
    }

    void hostileLayouts_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<bool>("thumbnail");
        // Prefixes of good cut the file inside the identifier (12 bytes) or inside the TIFF header
        // and the IFD0 count, which starts at file offset 20.
        const QByteArray good = TiffBlockBuilder::WrapJpeg(Own(true).Build(), false, QByteArray());
        auto variant = [this](std::function<void(TiffBlockBuilder&)> change, bool le = true) {
            TiffBlockBuilder b = Own(le);
            change(b);
            return TiffBlockBuilder::WrapJpeg(b.Build(), false, QByteArray());
        };
        const QByteArray huge = QByteArray::fromHex("FFFFFFFF");
        QTest::newRow("empty") << QByteArray() << false;
        QTest::newRow("start marker only") << QByteArray::fromHex("FFD8") << false;
        QTest::newRow("identifier only") << good.left(12) << false;
        QTest::newRow("no IFD0 count") << good.left(20) << false;
        QTest::newRow("half an IFD0 count") << good.left(21) << false;
        // A count of 0xFFFF is spliced in, followed by only 30 more bytes, far fewer than 65535
        // entries of 12 bytes.
        QTest::newRow("IFD0 count 0xFFFF, file ends") << good.left(20) + QByteArray::fromHex("FFFF") + good.mid(22, 30)
                                                      << false;
        QTest::newRow("IFD0 count larger than its entries")
            << variant([](TiffBlockBuilder& b) { b.ifd0CountOverride = 60000; }) << false;
        QTest::newRow("Make offset and count huge")
            << variant([&](TiffBlockBuilder& b) { b.ifd0[0] = b.Raw(ExifTag::Make, 2, 0xFFFFFFFF, huge); }) << false;
        QTest::newRow("Make count huge, offset inside")
            << variant([&](TiffBlockBuilder& b) { b.ifd0[0] = b.Raw(ExifTag::Make, 2, 0x7FFFFFFF, b.U32(8)); })
            << false;
        QTest::newRow("Make of unknown type")
            << variant([&](TiffBlockBuilder& b) { b.ifd0[0].type = 0x99; }) << false;
        QTest::newRow("IFD1 offset huge")
            << variant([](TiffBlockBuilder& b) { b.overrideNext = true; b.nextOverride = 0xFFFFFFFF; }) << false;
        QTest::newRow("IFD1 is IFD0")
            << variant([](TiffBlockBuilder& b) { b.overrideNext = true; b.nextOverride = 8; }) << false;
        QTest::newRow("IFD1 count 0xFFFF")
            << variant([](TiffBlockBuilder& b) { b.ifd1CountOverride = 0xFFFF; }) << true;
        // Cuts the file right where IFD1 starts, so its count is missing; the offset comes from a
        // block built separately, because Ifd1Offset is known only after Build.
        QTest::newRow("IFD1 count missing") << good.left(12 + static_cast<int>([&] {
                                                              TiffBlockBuilder b = Own(true);
                                                              b.Build();
                                                              return b.Ifd1Offset();
                                                          }()))
                                            << false;
        QTest::newRow("thumbnail offset and length huge")
            << variant([&](TiffBlockBuilder& b) {
                   b.ifd1[1] = b.Raw(ExifTag::JpegInterchangeFormat, 4, 1, huge);
                   b.ifd1[2] = b.Raw(ExifTag::JpegInterchangeFormatLength, 4, 1, huge);
               })
            << false;
        // 0xFFFFFFF4 plus the 12 bytes before the TIFF header is 2^32, which is 0 in 32-bit
        // arithmetic.
        QTest::newRow("thumbnail offset wraps")
            << variant([&](TiffBlockBuilder& b) { b.ifd1[1] = b.Raw(ExifTag::JpegInterchangeFormat, 4, 1, b.U32(0xFFFFFFF4)); })
            << false;
        // Huge values in entries that are neither Make nor the thumbnail's own still leave the
        // thumbnail found.
        QTest::newRow("UserComment huge")
            << variant([&](TiffBlockBuilder& b) { b.exif.append(b.Raw(ExifTag::UserComment, 7, 0xFFFFFFFF, b.U32(8))); })
            << true;
        QTest::newRow("maker note huge")
            << variant([&](TiffBlockBuilder& b) { b.exif.append(b.Raw(ExifTag::MakerNote, 7, 0xFFFFFFFF, huge)); })
            << true;
        QTest::newRow("maker note count below header")
            << variant([&](TiffBlockBuilder& b) { b.exif.append(b.Raw(ExifTag::MakerNote, 7, 3, b.U32(8))); }) << true;
        QTest::newRow("Exif pointer huge")
            << variant([&](TiffBlockBuilder& b) { b.ifd0[3] = b.Raw(ExifTag::ExifIfdPointer, 4, 1, huge); }) << true;
        QTest::newRow("Exif pointer to IFD0")
            << variant([&](TiffBlockBuilder& b) { b.ifd0[3] = b.Raw(ExifTag::ExifIfdPointer, 4, 1, b.U32(8)); })
            << true;
        QTest::newRow("DateTime outside")
            << variant([&](TiffBlockBuilder& b) { b.ifd0[2] = b.Raw(ExifTag::DateTime, 2, 20, huge); }) << true;
        QTest::newRow("private double of huge count")
            << variant([&](TiffBlockBuilder& b) { b.ifd0.append(b.Raw(ExifTag::PrivateFF2E, 12, 0x40000000, b.U32(8))); })
            << true;
        QTest::newRow("exposure time of count 0")
            << variant([&](TiffBlockBuilder& b) { b.exif[0] = b.Raw(ExifTag::ExposureTime, 5, 0, huge); }) << true;
        // In the big-endian block, every entry but the first of IFD0 and of the Exif IFD gets
        // count and offset 0xFFFFFFFF; Make at index 0 stays valid, so the thumbnail is still
        // found.
        QTest::newRow("big-endian, everything huge")
            << variant(
                   [&](TiffBlockBuilder& b) {
                       for (auto* list : {&b.ifd0, &b.exif})
                       {
                           for (int i = 1; i < list->size(); ++i)
                           {
                               (*list)[i] = b.Raw((*list)[i].tag, (*list)[i].type, 0xFFFFFFFF, huge);
                           }
                       }
                   },
                   false)
            << true;
        QByteArray bigThumbnail = m_Thumbnail;
        // Start-of-frame with 60000 x 60000 pixels: never decoded.
        const int sof = bigThumbnail.indexOf(QByteArray::fromHex("FFC0"));
        // sof + 5 skips the marker, the segment length and the precision byte, landing on the
        // height and then the width.
        bigThumbnail.replace(sof + 5, 4, QByteArray::fromHex("EA60EA60"));
        QTest::newRow("thumbnail claiming a huge picture")
            << variant([&](TiffBlockBuilder& b) { b.blob = bigThumbnail; }) << true;
    }

    // Only the thumbnail flag and the absence of a crash are checked; CheckExif must return a
    // Results, and ReadFileDataBase's result is not used.
    void hostileLayouts()
    {
        QFETCH(QByteArray, file);
        const QString path = Write(file);
        bool ok = false;
        Thumbnail(path, &ok);
        QTEST(ok, "thumbnail");
        std::unique_ptr<Results> results(JpgExifReadWrite(nullptr).CheckExif(path));
        QVERIFY(results != nullptr);
        JpgExifReadWrite reader(nullptr);
        reader.ReadFileDataBase(m_Dir.path(), QFileInfo(path).fileName(), false);
    }

    // Two sweeps. First, every prefix of the file is tried, byte by byte through the structure and
    // 16 bytes into the thumbnail, then every 97th byte, and no prefix may give a thumbnail.
    // Second, each structure byte from the TIFF header on is set to 0xFF, 0x00 and 0x80, and a
    // thumbnail found then must start with SOI.
    void everyTruncationAndCorruptionIsSurvived()
    {
        TiffBlockBuilder b = Own(true);
        b.exif.append(b.Undefined(ExifTag::UserComment, QByteArray::fromHex("554E49434F4445006100")));
        b.exif.append(b.Undefined(ExifTag::MakerNote, MakerNoteValue("maker text")));
        const QByteArray good = TiffBlockBuilder::WrapJpeg(b.Build(), false, QByteArray());
        const QString path = m_Dir.filePath(QStringLiteral("sweep.jpg"));
        // structure is everything before the thumbnail, since the blob is the last part of the
        // file.
        const int structure = good.size() - m_Thumbnail.size();
        for (int cut = 0; cut < good.size(); cut += (cut < structure + 16 ? 1 : 97))
        {
            QVERIFY(ExifTestSupport::WriteFile(path, good.left(cut)));
            bool ok = false;
            Thumbnail(path, &ok);
            QVERIFY2(!ok, qPrintable(QStringLiteral("cut at %1").arg(cut)));
            // The Results is deleted at once; only surviving the call matters.
            delete JpgExifReadWrite(nullptr).CheckExif(path);
        }
        for (int at = 12; at < structure; ++at)
        {
            for (const char value : {'\xFF', '\x00', '\x80'})
            {
                QByteArray corrupt = good;
                corrupt[at] = value;
                QVERIFY(ExifTestSupport::WriteFile(path, corrupt));
                bool ok = false;
                const QByteArray data = Thumbnail(path, &ok);
                QVERIFY(!ok || data.startsWith("\xFF\xD8"));
                delete JpgExifReadWrite(nullptr).CheckExif(path);
                JpgExifReadWrite reader(nullptr);
                reader.ReadFileDataBase(m_Dir.path(), QStringLiteral("sweep.jpg"), false);
            }
        }
    }
    void craftedValuesAreRefused_data()
    {
        // Each row changes one value of the own block and gives the expected refusal text;
        // thumbnail says whether the thumbnail must still be read despite the change.
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<bool>("thumbnail");
        QTest::addColumn<QString>("reason");
        // The file goes on behind the segment, so nothing stops a read there but the segment.
        const QByteArray behind(4096, '\x33');
        using Change = std::function<void(TiffBlockBuilder&)>;
        // `reason` gets the built block and the file offset where the segment ends.
        using Reason = std::function<QString(const TiffBlockBuilder&, qint64)>;
        auto row = [&](const char* name, const Change& change, bool thumbnail, const Reason& reason) {
            TiffBlockBuilder b = Own(true);
            change(b);
            const QByteArray tiff = b.Build();
            QTest::newRow(name) << TiffBlockBuilder::WrapJpeg(tiff, false, behind) << thumbnail
                                << reason(b, 12 + tiff.size());
        };
        // Wraps a constant text as a Reason that ignores both arguments.
        auto fixed = [](const QString& text) { return [text](const TiffBlockBuilder&, qint64) { return text; }; };
        // An entry pointing `add` bytes behind the start of the thumbnail (the last thing in the block).
        auto at = [this](quint16 tag, quint16 type, quint32 count, qint64 add) {
            TiffBlockBuilder::Entry e = TiffBlockBuilder(true).Pointer(tag, Ref::Blob, add);
            e.type = type;
            e.count = count;
            return e;
        };
        const int thumbnailSize = m_Thumbnail.size();

        row("UserComment of count 0xFFFFFFFF",
            [](TiffBlockBuilder& b) { b.ifd0.append(b.Raw(ExifTag::UserComment, 7, 0xFFFFFFFF, b.U32(8))); }, true,
            fixed("the UserComment value of 4294967295 bytes exceeds the limit of 8192 bytes"));
        // thumbnailSize - 50 puts the value 50 bytes before the segment end, so its 100 bytes run
        // 50 past it; the reason's offset is end - 50.
        row("UserComment running out of the segment",
            [&](TiffBlockBuilder& b) { b.ifd0.append(at(ExifTag::UserComment, 7, 100, thumbnailSize - 50)); }, true,
            [](const TiffBlockBuilder&, qint64 end) {
                return QStringLiteral("the UserComment value of 100 bytes at file offset %1 does not end inside the "
                                      "APP1 segment (%2 bytes)")
                    .arg(end - 50)
                    .arg(end);
            });
        // Starting 10 bytes past the end, all 20 bytes lie behind the segment, in the filler.
        row("UserComment behind the segment",
            [&](TiffBlockBuilder& b) { b.ifd0.append(at(ExifTag::UserComment, 7, 20, thumbnailSize + 10)); }, true,
            [](const TiffBlockBuilder&, qint64 end) {
                return QStringLiteral("the UserComment value of 20 bytes at file offset %1 does not end inside the "
                                      "APP1 segment (%2 bytes)")
                    .arg(end + 10)
                    .arg(end);
            });
        row("DateTimeOriginal of count 0xFFFFFFFF",
            [](TiffBlockBuilder& b) { b.ifd0.append(b.Raw(ExifTag::DateTimeOriginal, 2, 0xFFFFFFFF, b.U32(8))); },
            true, fixed("the DateTimeOriginal value of 4294967295 bytes exceeds the limit of 64 bytes"));
        row("Model of count 0xFFFFFFFF",
            [](TiffBlockBuilder& b) { b.ifd0[1] = b.Raw(ExifTag::Model, 2, 0xFFFFFFFF, b.U32(8)); }, true,
            fixed("the Model value of 4294967295 bytes exceeds the limit of 256 bytes"));
        // A refused Make leaves the file with no maker, so there is no thumbnail; a refused Model
        // or date still leaves it found.
        row("Make of count 0xFFFFFFFF",
            [](TiffBlockBuilder& b) { b.ifd0[0] = b.Raw(ExifTag::Make, 2, 0xFFFFFFFF, b.U32(8)); }, false,
            fixed("the Make value of 4294967295 bytes exceeds the limit of 256 bytes"));
        // Pointing exactly thumbnailSize bytes in puts the value at the segment end, so both
        // placeholders take the same number.
        row("Make behind the segment",
            [&](TiffBlockBuilder& b) { b.ifd0[0] = at(ExifTag::Make, 2, 6, thumbnailSize); }, false,
            [](const TiffBlockBuilder&, qint64 end) {
                return QStringLiteral("the Make value of 6 bytes at file offset %1 does not end inside the APP1 "
                                      "segment (%1 bytes)")
                    .arg(end);
            });
        // Type 12 values are 8 bytes each, so 0x40000000 of them claim 8589934592 bytes, more than
        // 32 bits can hold.
        row("0xFF2E of 0x40000000 doubles",
            [](TiffBlockBuilder& b) { b.ifd0.append(b.Raw(ExifTag::PrivateFF2E, 12, 0x40000000, b.U32(8))); }, true,
            fixed("the 0xFF2E value of 8589934592 bytes exceeds the limit of 8 bytes"));
        row("maker note of count 0xFFFFFFFF",
            [](TiffBlockBuilder& b) { b.ifd0.append(b.Raw(ExifTag::MakerNote, 7, 0xFFFFFFFF, b.U32(8))); }, true,
            fixed("the maker note of 4294967295 bytes exceeds the limit of 65535 bytes"));
        // Offset 8 in the block is where IFD0 lies, which is file offset 20.
        row("IFD1 is IFD0",
            [](TiffBlockBuilder& b) {
                b.overrideNext = true;
                b.nextOverride = 8;
            },
            false, fixed("IFD1 at file offset 20 is a directory already read"));
        // The number of entries read is what fits between the count field and the segment end at
        // 12 bytes each: (end - at - 2) / 12.
        row("IFD1 count 0xFFFF", [](TiffBlockBuilder& b) { b.ifd1CountOverride = 0xFFFF; }, true,
            [](const TiffBlockBuilder& b, qint64 end) {
                const qint64 at = 12 + b.Ifd1Offset();
                return QStringLiteral("IFD1 at file offset %1 declares 65535 entries; %2 are read, the most that the "
                                      "APP1 segment (%3 bytes) and the bound of 1000 allow")
                    .arg(at)
                    .arg((end - at - 2) / 12)
                    .arg(end);
            });
        // IFD0's count sits at file offset 20, so its entries start at 22.
        row("IFD0 count 0xFFFF", [](TiffBlockBuilder& b) { b.ifd0CountOverride = 0xFFFF; }, false,
            [](const TiffBlockBuilder&, qint64 end) {
                return QStringLiteral("IFD0 at file offset 20 declares 65535 entries; %1 are read, the most that the "
                                      "APP1 segment (%2 bytes) and the bound of 1000 allow")
                    .arg((end - 22) / 12)
                    .arg(end);
            });
        row("thumbnail length entry missing",
            [](TiffBlockBuilder& b) {
                b.ifd1.removeLast();
                b.blob.clear();
            },
            false,
            [](const TiffBlockBuilder& b, qint64) {
                return QStringLiteral("the thumbnail at offset %1 has no length entry after it").arg(b.BlobOffset());
            });
        row("thumbnail of count 0xFFFFFFFF",
            [](TiffBlockBuilder& b) { b.ifd1[2] = b.Long(ExifTag::JpegInterchangeFormatLength, 0xFFFFFFFF); }, false,
            fixed("the thumbnail of 4294967295 bytes exceeds the limit of 1048576 bytes"));
    }

    // Every value ends inside the APP1 segment and within what it can be;
    // one that does not is left unread, and the reason names it.
    void craftedValuesAreRefused()
    {
        QFETCH(QByteArray, file);
        QFETCH(bool, thumbnail);
        QFETCH(QString, reason);
        // Each row uses a fresh reader, so RefusalReason holds only this file's reason.
        QBuffer* buffer = nullptr;
        JpgExifReadWrite reader(nullptr);
        QCOMPARE(reader.GetThumbnail(Write(file), &buffer), thumbnail);
        std::unique_ptr<QBuffer> owned(buffer);
        if (thumbnail)
        {
            QCOMPARE(buffer->data(), m_Thumbnail);
        }
        QCOMPARE(reader.RefusalReason(), reason);
    }

    void valueEndingWithTheSegment_data()
    {
        QTest::addColumn<int>("extra");
        QTest::newRow("ending with the segment") << 0;
        QTest::newRow("one byte past the segment") << 1;
    }

    // A UserComment that is the last thing in the segment is read; one byte
    // more is refused, though the file holds that byte.
    void valueEndingWithTheSegment()
    {
        QFETCH(int, extra);
        const QByteArray comment = QByteArray::fromHex("4153434949000000") + QByteArray("at the very end");
        TiffBlockBuilder b = Own(true);
        // The entry points m_Thumbnail.size() bytes into the blob, where the comment is appended,
        // so with extra 0 the value ends exactly at the segment end.
        TiffBlockBuilder::Entry e = b.Pointer(ExifTag::UserComment, Ref::Blob, m_Thumbnail.size());
        e.type = ExifType::Undefined;
        e.count = static_cast<quint32>(comment.size() + extra);
        b.ifd0.append(e);
        b.blob = m_Thumbnail + comment;
        const QByteArray tiff = b.Build();
        // FFD9 follows the segment, so the byte one past it does exist in the file.
        const QString path = Write(TiffBlockBuilder::WrapJpeg(tiff, false, QByteArray::fromHex("FFD9")));

        JpgExifReadWrite reader(nullptr);
        FileDataBase* record = reader.ReadFileDataBase(m_Dir.path(), QFileInfo(path).fileName(), false);
        QVERIFY(record != nullptr);
        QCOMPARE(record->GetUserComment(), extra == 0 ? QStringLiteral("at the very end") : QString());
        const qint64 end = 12 + tiff.size();
        QCOMPARE(reader.RefusalReason(),
                 extra == 0 ? QString()
                            : QStringLiteral("the UserComment value of %1 bytes at file offset %2 does not end inside "
                                             "the APP1 segment (%3 bytes)")
                                  .arg(comment.size() + extra)
                                  .arg(end - comment.size())
                                  .arg(end));
    }

    // A count that runs to the end of a file of gigabytes costs no more
    // reads than the same file at its own size.
    void countToTheEndOfAHugeFileIsRefused()
    {
        // 3 GiB is 3221225472 bytes; the UserComment count 3221225472 - 12 - 8 starts at block
        // offset 8, file offset 20, and runs exactly to the end of the resized file.
        const qint64 hugeSize = 3LL * 1024 * 1024 * 1024;
        TiffBlockBuilder b = Own(true);
        b.ifd0.append(b.Raw(ExifTag::UserComment, 7, static_cast<quint32>(hugeSize - 12 - 8), b.U32(8)));
        const QByteArray file = TiffBlockBuilder::WrapJpeg(b.Build(), false, QByteArray::fromHex("FFD9"));
        const QString small = Write(file);
        // The same bytes are written twice: small keeps its size, and huge is padded by resize to
        // 3 GiB.
        const QString huge = Write(file);
        QFile sparse(huge);
        QVERIFY(sparse.resize(hugeSize));

        // Counts EXIF_FILE_CALLS around one GetThumbnail and returns true only when the thumbnail
        // equals m_Thumbnail; the buffer is deleted here.
        auto read = [this](const QString& path, qint64* calls, QString* reason) {
            const qint64 before = CMWorkCounters::Get(CMWorkCounters::EXIF_FILE_CALLS);
            QBuffer* buffer = nullptr;
            JpgExifReadWrite reader(nullptr);
            const bool found = reader.GetThumbnail(path, &buffer);
            *calls = CMWorkCounters::Get(CMWorkCounters::EXIF_FILE_CALLS) - before;
            *reason = reader.RefusalReason();
            const bool same = buffer != nullptr && buffer->data() == m_Thumbnail;
            delete buffer;
            return found && same;
        };
        qint64 smallCalls = 0;
        qint64 hugeCalls = 0;
        QString smallReason;
        QString hugeReason;
        QVERIFY(read(small, &smallCalls, &smallReason));
        // The bytes the process reads for the huge file must stay under 16 MiB, and its call count
        // and reason must equal the small file's.
        const qint64 before = ExifTestSupport::BytesReadByProcess();
        QVERIFY(before >= 0);
        QVERIFY(read(huge, &hugeCalls, &hugeReason));
        const qint64 bytes = ExifTestSupport::BytesReadByProcess() - before;
        QVERIFY2(bytes < 16 * 1024 * 1024, qPrintable(QStringLiteral("%1 bytes read").arg(bytes)));
        QCOMPARE(hugeReason, QStringLiteral("the UserComment value of 3221225452 bytes exceeds the limit of 8192 bytes"));
        QCOMPARE(smallReason, hugeReason);
        QCOMPARE(hugeCalls, smallCalls);
        QVERIFY(smallCalls > 0);
    }
};

KX_TEST_GUILESS_MAIN(TestJpgExifRead)
#include "tst_JpgExifRead.moc"
