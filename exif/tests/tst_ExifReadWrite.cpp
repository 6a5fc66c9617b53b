/*
 * Tests ExifReadWrite, which chooses a JPEG or TIFF implementation from the file's extension and
 * passes each call on to it. The tests check that only .JPG and .TIF names, in any letter case,
 * are accepted, whatever bytes the file holds. They cover how DICOM-named saves become JPEG files
 * with the recording kind marked in maker note 0x0028, and how a thumbnail refusal reason reaches
 * the caller. They also pin ownership: records belong to the facade, while thumbnail buffers,
 * check results and MakeExifData buffers go to the caller. initTestCase writes all the sample
 * files that the later tests read.
 */
#include "ExifTestSupport.h"

#include "exif/CameraParameters.h"
#include "exif/ExifMetadata.h"
#include "exif/ExifReadWrite.h"
#include "exif/ExifWriteInfo.h"
#include "exif/FileDataBase.h"
#include "exif/Results.h"
#include "testsupport/KxTestMain.h"

#include <QBuffer>
#include <QFileInfo>
#include <QJsonObject>
#include <QPointer>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using S = ExifTestSupport;

// The facade: choosing the implementation by the file name, the kind bits it
// sets for writes, and who owns what it hands out.
class TestExifReadWrite : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_Dir;

    // Quality 85 matches the note on the JPEG maker note check below.
    static ExifWriteInfo Settings()
    {
        ExifWriteInfo settings;
        settings.m_Quality = 85;
        settings.m_ModelPart2 = QStringLiteral("F1");
        return settings;
    }

    static CameraParameters Camera()
    {
        CameraParameters camera;
        camera.m_ExposureTimeUs = 1000;
        return camera;
    }

private slots:
    void initTestCase()
    {
        ExifTestSupport::LoadCodecs();
        QVERIFY(m_Dir.isValid());
        ExifReadWrite facade;
        CameraParameters camera = Camera();
        // The facade writes one JPEG and one TIFF, chosen by their extensions; the copies below
        // reuse their exact bytes under other names.
        QVERIFY(facade.SaveExifFile(m_Dir.path(), "IMG_0001.JPG", S::Picture(64, 48), Settings(), &camera));
        QVERIFY(facade.SaveExifFile(m_Dir.path(), "scan.TIF", S::Picture(64, 48), Settings(), &camera));
        QVERIFY(S::WriteFile(m_Dir.filePath("x.jpeg"), S::ReadFile(m_Dir.filePath("IMG_0001.JPG"))));
        QVERIFY(S::WriteFile(m_Dir.filePath("x.tiff"), S::ReadFile(m_Dir.filePath("scan.TIF"))));
        // A JPEG's bytes under a .png name show that only the extension, not the content, selects
        // an implementation.
        QVERIFY(S::WriteFile(m_Dir.filePath("a.png"), S::ReadFile(m_Dir.filePath("IMG_0001.JPG"))));
    }

    void choosesByName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("found");
        QTest::newRow("upper-case .JPG") << "IMG_0001.JPG" << true;
        QTest::newRow("mixed-case .TIF") << "scan.TIF" << true;
        QTest::newRow(".jpeg") << "x.jpeg" << false;
        QTest::newRow(".tiff") << "x.tiff" << false;
        QTest::newRow(".png") << "a.png" << false;
        // No file by this name exists, and the name has no extension.
        QTest::newRow("short name") << "jpg" << false;
    }

    void choosesByName()
    {
        QFETCH(QString, name);
        QFETCH(bool, found);
        const QString path = m_Dir.filePath(name);
        ExifReadWrite facade;
        // A marker pointer shows whether GetThumbnail touched the output: it is replaced only on
        // success and left as is otherwise.
        QBuffer marker;
        QBuffer* buffer = &marker;
        QCOMPARE(facade.GetThumbnail(path, &buffer), found);
        if (found)
        {
            QVERIFY(buffer != &marker);
            // The thumbnail is 320 by 240 although the picture was 64 by 48.
            QCOMPARE(QImage::fromData(buffer->data(), "jpg").size(), QSize(320, 240));
            delete buffer;
        }
        else
        {
            QCOMPARE(buffer, &marker);
        }
        // CheckExif returns a result the caller owns, or null when the name is not handled.
        std::unique_ptr<Results> results(facade.CheckExif(path));
        QCOMPARE(results != nullptr, found);
        if (found)
        {
            QVERIFY(results->IsStillImage() && results->HasThumbnail());
        }
        QCOMPARE(facade.ReadFileDataBase(m_Dir.path(), name, false) != nullptr, found);
    }

    void recordsLiveAsLongAsTheFacade()
    {
        auto* facade = new ExifReadWrite();
        // Both records are children of the facade; the QPointers become null when deleting the
        // facade destroys them.
        QPointer<FileDataBase> jpeg = facade->ReadFileDataBase(m_Dir.path(), "IMG_0001.JPG", true);
        QPointer<FileDataBase> tiff = facade->ReadFileDataBase(m_Dir.path(), "scan.TIF", false);
        QVERIFY(jpeg && tiff);
        // The JPEG kind bytes decode to kind 0 and the TIFF bytes below to kind 3, going by the
        // recordingKind table in the records test.
        QCOMPARE(jpeg->GetMakerNote0028(), QByteArray::fromHex("03000000"));  // JPEG, quality 85
        QCOMPARE(tiff->GetMakerNote0028(), QByteArray::fromHex("04000000"));
        delete facade;
        QVERIFY(jpeg.isNull() && tiff.isNull());
    }

    void dicomNameWritesJpeg()
    {
        ExifReadWrite facade;
        CameraParameters camera = Camera();
        FileDataBase* record = facade.SaveExifFile(m_Dir.path(), "case.DCM", S::Picture(32, 24), Settings(), &camera);
        QVERIFY(record != nullptr);
        // The .DCM name is written as a .jpg file beside it, and no .DCM file is created.
        QCOMPARE(record->GetFilePath(), m_Dir.filePath("case.jpg"));
        QVERIFY(QFileInfo::exists(m_Dir.filePath("case.jpg")));
        QVERIFY(!QFileInfo::exists(m_Dir.filePath("case.DCM")));
        QVERIFY(record->HasDicom());
        // The record keeps the DICOM name, lower-cased.
        QCOMPARE(record->GetFileName(), QStringLiteral("case.dcm"));
        // By the recordingKind table, these bytes with the DICOM flag read as kind 4.
        QCOMPARE(record->GetMakerNote0028(), QByteArray::fromHex("03040000"));
        // The written file starts with a JPEG SOI marker directly followed by an APP1 segment.
        QVERIFY(S::ReadFile(m_Dir.filePath("case.jpg")).startsWith(QByteArray::fromHex("FFD8FFE1")));
    }

    void dicomRewriteWithoutSourceMakerNoteKeepsTheMarker()
    {
        ExifMetadata block;
        // The length of 6 keeps the terminating NUL in the make.
        block.m_Make = QByteArray("ORVEX", 6);
        block.m_ExposureTime = QByteArray::fromHex("01000000E8030000");
        block.m_Ifd0EntryCount = 1;
        block.m_ExifIfdEntryCount = 1;
        // The source record has no maker note and no parent, so the kind bytes below must come
        // from the write itself.
        FileDataBase source(QStringLiteral("/x/s.jpg"), block, nullptr);
        ExifReadWrite facade;
        FileDataBase* record = facade.WriteExifFile(m_Dir.path(), "w.DCM", S::Picture(32, 24), Settings(), &source);
        QVERIFY(record != nullptr);
        QVERIFY(record->HasDicom());
        QCOMPARE(record->GetMakerNote0028(), QByteArray::fromHex("03040000"));
        // exiftool finds the maker note with the recording kind in the file.
        if (S::HasProgram(QStringLiteral("exiftool")))
        {
            const QJsonObject tags = S::ExifTool(m_Dir.filePath("w.jpg"));
            QCOMPARE(S::ValidationErrors(tags), 0);
            const QByteArray note = S::MakerNote(tags);
            QVERIFY(note.size() > 8 + 2);
            // The file's maker note must hold a 12-byte entry ending in the same four kind bytes
            // the record reports.
            QVERIFY(note.contains(QByteArray::fromHex("280003000100000003040000")));
        }
    }

    void thumbnailRefusalReasonReachesTheCaller()
    {
        QByteArray file = S::ReadFile(m_Dir.filePath("IMG_0001.JPG"));
        // Searching from offset 2 skips the file's own SOI, so this finds the start of the
        // embedded thumbnail.
        const int thumbnail = file.indexOf(QByteArray("\xFF\xD8", 2), 2);
        QVERIFY(thumbnail > 0);
        // Cutting the file 10 bytes into the thumbnail leaves a thumbnail that does not end inside
        // the APP1 segment.
        QVERIFY(S::WriteFile(m_Dir.filePath("cut.jpg"), file.left(thumbnail + 10)));
        ExifReadWrite facade;
        QBuffer* buffer = nullptr;
        QVERIFY(!facade.GetThumbnail(m_Dir.filePath("cut.jpg"), &buffer));
        QVERIFY(facade.RefusalReason().contains(QStringLiteral("does not end inside the APP1 segment")));
        // Found, or simply not there: no reason.
        QVERIFY(facade.GetThumbnail(m_Dir.filePath("IMG_0001.JPG"), &buffer));
        delete buffer;
        // A success clears the reason left by the previous refusal, so the reason reflects only
        // the latest call.
        QVERIFY(facade.RefusalReason().isEmpty());
        QVERIFY(!facade.GetThumbnail(m_Dir.filePath("a.png"), &buffer));
        // A name the facade does not handle is a plain miss, not a refusal, so no reason is given.
        QVERIFY(facade.RefusalReason().isEmpty());
    }

    void writeFromRecordByName()
    {
        ExifReadWrite facade;
        CameraParameters camera = Camera();
        FileDataBase* source = facade.SaveExifFile(m_Dir.path(), "src.jpg", S::Picture(32, 24), Settings(), &camera);
        QVERIFY(source != nullptr);
        FileDataBase* tiff = facade.WriteExifFile(m_Dir.path(), "copy.tif", S::Picture(32, 24), Settings(), source);
        QVERIFY(tiff != nullptr);
        // Writing from a record copies its exposure time into the TIFF, while the kind bytes
        // follow the new TIFF file, not the JPEG source.
        QCOMPARE(tiff->GetExposureTime(), source->GetExposureTime());
        QCOMPARE(tiff->GetMakerNote0028(), QByteArray::fromHex("04000000"));
        // An unhandled extension returns null before anything is written to disk.
        QVERIFY(facade.WriteExifFile(m_Dir.path(), "copy.png", S::Picture(32, 24), Settings(), source) == nullptr);
        QVERIFY(!QFileInfo::exists(m_Dir.filePath("copy.png")));
    }

    void makeExifDataByKind_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QByteArray>("start");
        QTest::newRow("1: JPEG") << 1 << QByteArray::fromHex("FFD8FFE1");
        // A little-endian TIFF header: "II", then 42.
        QTest::newRow("2: TIFF") << 2 << QByteArray::fromHex("49492A00");
        // These rows expect no data and a null buffer.
        QTest::newRow("0x0401") << 0x0401 << QByteArray();
        QTest::newRow("0x0402") << 0x0402 << QByteArray();
        QTest::newRow("0") << 0 << QByteArray();
    }

    void makeExifDataByKind()
    {
        QFETCH(int, kind);
        QFETCH(QByteArray, start);
        ExifWriteInfo settings = Settings();
        settings.m_Kind = static_cast<qint16>(kind);
        CameraParameters camera = Camera();
        ExifReadWrite facade;
        QBuffer* buffer = nullptr;
        // MakeExifData picks the output format from m_Kind, not from a file name.
        QCOMPARE(facade.MakeExifData(&buffer, S::Picture(16, 16), settings, &camera), !start.isEmpty());
        // The caller owns the buffer, so it is taken at once, even when it is null.
        std::unique_ptr<QBuffer> owned(buffer);
        QCOMPARE(buffer != nullptr, !start.isEmpty());
        if (buffer != nullptr)
        {
            QVERIFY(buffer->data().startsWith(start));
            // The buffer has no parent, so only the caller frees it.
            QVERIFY(buffer->parent() == nullptr);
        }
    }
};

KX_TEST_GUILESS_MAIN(TestExifReadWrite)
#include "tst_ExifReadWrite.moc"
