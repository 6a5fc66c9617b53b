/*
 * Cross-checks the EXIF readers and writers against two outside programs: exiftool reads the JPEG
 * and TIFF files that JpgExifReadWrite and TifExifReadWrite write, and the same classes read files
 * that exiftool and ImageMagick's convert produce. initTestCase fills the shared m_Settings and
 * m_Camera and builds every tool-made file in m_Dir, so the test slots depend on it having run
 * first. exiftool's answers come back as a JSON object keyed by group and tag name, and they are
 * compared in CheckCommonTags and in each slot. Thumbnails from our readers go through
 * OurThumbnail, which owns and frees the reader's buffer.
 */
#include "ExifTestSupport.h"

#include "exif/CameraParameters.h"
#include "exif/ExifFileView.h"
#include "exif/ExifWriteInfo.h"
#include "exif/FileDataBase.h"
#include "exif/JpgExifReadWrite.h"
#include "exif/MakerNote.h"
#include "exif/Results.h"
#include "exif/TifExifReadWrite.h"
#include "testsupport/KxTestMain.h"

#include <QBuffer>
#include <QFileInfo>
#include <QRegularExpression>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using S = ExifTestSupport;

// Independent checks: exiftool reads the files our writers produce, and our
// readers read files made with exiftool and ImageMagick.
class TestExifTools : public QObject
{
    Q_OBJECT

private:
    // Holds every input and output file; P() builds paths inside it, and the directory is removed
    // together with the test object.
    QTemporaryDir m_Dir;
    // Settings that every writer test uses; filled once in initTestCase and compared against
    // exiftool's view in CheckCommonTags.
    ExifWriteInfo m_Settings;
    // Camera values passed to the writers; the exposure test changes a copy of it, so this shared
    // value stays as the other slots expect.
    CameraParameters m_Camera;

    QString P(const QString& name) const { return m_Dir.filePath(name); }

    // Runs exiftool with -q and -overwrite_original in front of the given arguments, so files are
    // edited in place with no backup copy beside them.
    bool ExifTool(const QStringList& arguments)
    {
        QByteArray errors;
        const bool ok = S::Run(QStringLiteral("exiftool"),
                               QStringList{QStringLiteral("-q"), QStringLiteral("-overwrite_original")} + arguments,
                               nullptr, &errors);
        // On failure only a warning with exiftool's error output is logged; callers wrap the
        // result in QVERIFY, which fails the test there.
        if (!ok)
        {
            qWarning("exiftool %s: %s", qPrintable(arguments.join(' ')), errors.constData());
        }
        return ok;
    }

    // Same pattern for ImageMagick's convert, with the arguments passed unchanged.
    bool Convert(const QStringList& arguments)
    {
        QByteArray errors;
        const bool ok = S::Run(QStringLiteral("convert"), arguments, nullptr, &errors);
        if (!ok)
        {
            qWarning("convert %s: %s", qPrintable(arguments.join(' ')), errors.constData());
        }
        return ok;
    }

    // Reads the embedded thumbnail with our own reader for either container. GetThumbnail hands
    // over a new QBuffer through the out pointer; the unique_ptr deletes it at return, after the
    // returned QByteArray has been built from buffer->data(). A failed read leaves the pointer
    // null and yields an empty array.
    static QByteArray OurThumbnail(const QString& path, bool tiff, bool* ok)
    {
        QBuffer* buffer = nullptr;
        *ok = tiff ? TifExifReadWrite(nullptr).GetThumbnail(path, &buffer)
                   : JpgExifReadWrite(nullptr).GetThumbnail(path, &buffer);
        std::unique_ptr<QBuffer> owned(buffer);
        return buffer != nullptr ? buffer->data() : QByteArray();
    }

    // Checks the tags both writers must produce from m_Settings and m_Camera: the three dates must
    // equal the record's GetDateTime string, 16666 µs from m_Camera must show as 0.016666 s, and
    // the expected Model ends with m_ModelPart2 and m_ModelPart3 joined by underscores.
    void CheckCommonTags(const QJsonObject& tags, FileDataBase* written)
    {
        // Zero means exiftool's validation found nothing wrong with the file.
        QCOMPARE(S::ValidationErrors(tags), 0);
        QCOMPARE(tags.value("IFD0:Make").toString(), QStringLiteral("ORVEX"));
        QCOMPARE(tags.value("IFD0:Model").toString(), QStringLiteral("KX-M9_A1_Z"));
        QCOMPARE(tags.value("IFD0:Software").toString(), QStringLiteral("Viewer 1.0.2"));
        QCOMPARE(tags.value("IFD0:Artist").toString(), QString::fromUtf8("Lab 3"));
        QCOMPARE(tags.value("IFD0:ModifyDate").toString(), written->GetDateTime());
        QCOMPARE(tags.value("ExifIFD:DateTimeOriginal").toString(), written->GetDateTime());
        QCOMPARE(tags.value("ExifIFD:CreateDate").toString(), written->GetDateTime());
        // Doubles from exiftool's JSON are compared within 1e-9, not exactly.
        QVERIFY(qAbs(tags.value("ExifIFD:ExposureTime").toDouble() - 0.016666) < 1e-9);
        QVERIFY(qAbs(tags.value("ExifIFD:ExposureCompensation").toDouble() + 2.0 / 3.0) < 1e-9);
        QCOMPARE(tags.value("ExifIFD:ExposureProgram").toInt(), 1);
        QCOMPARE(tags.value("ExifIFD:MeteringMode").toInt(), 3);
        QCOMPARE(tags.value("ExifIFD:ExposureMode").toInt(), 1);
        QCOMPARE(tags.value("ExifIFD:WhiteBalance").toInt(), 1);
        QCOMPARE(tags.value("ExifIFD:UserComment").toString(), m_Settings.m_UserComment);
        QCOMPARE(tags.value("ExifIFD:ExifVersion").toString(), QStringLiteral("0220"));
        // The maker note's raw bytes: 8 zero bytes, then the directory.
        ExifWriteInfo settings = m_Settings;
        // MakeData gets a copy of the settings, so m_Settings stays as the later slots expect. The
        // expected bytes are rebuilt from the same inputs the writer had, not stored.
        const QByteArray note = ::MakerNote().MakeData(nullptr, &m_Camera, settings);
        QCOMPARE(S::MakerNote(tags), QByteArray(8, '\0') + note);
    }

private slots:
    // Fails the whole run at once when exiftool or convert is missing, since every slot needs one
    // of them. The settings and camera values set here are read by every writer test.
    void initTestCase()
    {
        ExifTestSupport::LoadCodecs();
        QVERIFY2(S::HasProgram("exiftool"), "exiftool is needed (Debian package libimage-exiftool-perl)");
        QVERIFY2(S::HasProgram("convert"), "ImageMagick's convert is needed (Debian package imagemagick)");
        QVERIFY(m_Dir.isValid());
        m_Settings.m_Quality = 90;
        m_Settings.m_ModelPart2 = QStringLiteral("A1");
        m_Settings.m_ModelPart3 = QStringLiteral("Z");
        m_Settings.m_Software = QStringLiteral("Viewer 1.0.2");
        m_Settings.m_Artist = QStringLiteral("Lab 3");
        m_Settings.m_UserComment = QString::fromUtf8("Schnitt 7, 40× Grüße");
        m_Settings.m_ExposureProgram = 1;
        m_Settings.m_PrivateValue = 4.0;
        m_Settings.m_MakerNote0002 = QStringLiteral("second");
        m_Settings.m_MakerNote0007 = QString::fromUtf8("観察メモ");
        m_Camera.m_ExposureTimeUs = 16666;
        m_Camera.m_ExposureStep = -4;
        m_Camera.m_MeteringIndex = 2;
        m_Camera.m_ExposureModeSetting = 2;
        m_Camera.m_ObservationMode = 0x11;

        // Realistic files made by the tools from generated pictures.
        QVERIFY(Convert({"-size", "320x240", "gradient:red-blue", P("base.jpg")}));
        QVERIFY(Convert({"-size", "160x120", "gradient:green-yellow", P("thumb.jpg")}));
        // Tags written into every variant; the thumbnail comes from thumb.jpg, so the readers must
        // return a 160 x 120 picture.
        const QStringList tags = {"-Model=KX-M9", "-DateTimeOriginal=2020:01:02 03:04:05", "-ExposureTime=0.01",
                                  QString::fromUtf8("-UserComment=Grüße µm"), "-ThumbnailImage<=" + P("thumb.jpg")};
        struct Variant
        {
            const char* name;
            QStringList options;
        };
        // jfif.jpg keeps the JFIF APP0 segment that convert writes, while the other three drop it
        // so APP1 directly follows SOI. Byte order and Make vary so that each reader path is
        // reached by one file.
        const QList<Variant> variants = {
            {"jfif.jpg", {"-Make=ORVEX", "-ExifByteOrder=MM"}},
            {"mm.jpg", {"-JFIF:all=", "-Make=ORVEX", "-ExifByteOrder=MM"}},
            {"ii.jpg", {"-JFIF:all=", "-Make=ORVEX", "-ExifByteOrder=II"}},
            {"canon.jpg", {"-JFIF:all=", "-Make=Canon", "-ExifByteOrder=II"}},
        };
        for (const Variant& v : variants)
        {
            QVERIFY(QFile::copy(P("base.jpg"), P(v.name)));
            QVERIFY(ExifTool(v.options + tags + QStringList{P(v.name)}));
        }
        // A noisy thumbnail makes the APP1 segment longer than the readers' first read.
        QVERIFY(Convert({"-size", "160x120", "xc:", "+noise", "Random", "-quality", "95", P("noise.jpg")}));
        // long.jpg gets the tags of mm.jpg first and the noisy thumbnail in a second exiftool run.
        QVERIFY(QFile::copy(P("base.jpg"), P("long.jpg")));
        QVERIFY(ExifTool(QStringList{"-JFIF:all=", "-Make=ORVEX", "-ExifByteOrder=MM"} + tags
                         + QStringList{P("long.jpg")}));
        QVERIFY(ExifTool({"-ThumbnailImage<=" + P("noise.jpg"), P("long.jpg")}));
        const QByteArray longFile = S::ReadFile(P("long.jpg"));
        QVERIFY(longFile.startsWith(QByteArray::fromHex("FFD8FFE1")));
        // Bytes 4 and 5 hold the APP1 segment length, big-endian. It must exceed
        // ExifFileView::RegionBytes, or the row for a segment longer than the first read would
        // test nothing.
        QVERIFY((quint8(longFile.at(4)) << 8 | quint8(longFile.at(5))) > ExifFileView::RegionBytes);
        // Confirms the layouts the reader rows rely on: jfif.jpg starts with an APP0 marker,
        // mm.jpg with APP1.
        QVERIFY(S::ReadFile(P("jfif.jpg")).startsWith(QByteArray::fromHex("FFD8FFE0")));
        QVERIFY(S::ReadFile(P("mm.jpg")).startsWith(QByteArray::fromHex("FFD8FFE1")));
        // A two-page uncompressed 8-bit TIFF: a 640 x 480 first page and a 160 x 120 second page,
        // each in one strip since 4096 rows per strip exceeds both heights.
        QVERIFY(Convert({"-size", "640x480", "gradient:blue-white", "-size", "160x120", "gradient:red-black", "-type",
                         "TrueColor", "-depth", "8", "-compress", "none", "-define", "tiff:rows-per-strip=4096",
                         "-alpha", "off", P("pages.tif")}));
        QVERIFY(ExifTool({"-Make=ORVEX", "-ExifByteOrder=II", P("pages.tif")}));
        // pages.tif[1] is ImageMagick's index of the second page; PPM holds its pixels without
        // loss, for an exact comparison.
        QVERIFY(Convert({P("pages.tif[1]"), "-depth", "8", P("page2.ppm")}));
    }

    // Writes an 800 x 600 JPEG with our writer and checks exiftool's reading: little-endian byte
    // order, sizes that match the picture, and an extracted thumbnail that is byte for byte what
    // our reader returns, a 320 x 240 JPEG.
    void exiftoolReadsOurJpeg()
    {
        JpgExifReadWrite writer(nullptr);
        FileDataBase* written = writer.SaveExifFile(m_Dir.path(), "ours.jpg", S::Picture(800, 600), m_Settings, &m_Camera);
        QVERIFY(written != nullptr);
        const QJsonObject tags = S::ExifTool(P("ours.jpg"));
        QVERIFY2(!tags.isEmpty(), "exiftool gave no answer");
        CheckCommonTags(tags, written);
        QCOMPARE(tags.value("File:ExifByteOrder").toString(), QStringLiteral("II"));
        QCOMPARE(tags.value("ExifIFD:ExifImageWidth").toInt(), 800);
        QCOMPARE(tags.value("ExifIFD:ExifImageHeight").toInt(), 600);
        QCOMPARE(tags.value("File:ImageWidth").toInt(), 800);
        bool ok = false;
        const QByteArray thumbnail = OurThumbnail(P("ours.jpg"), false, &ok);
        QVERIFY(ok);
        QCOMPARE(S::Binary(tags, "IFD1:ThumbnailImage"), thumbnail);
        QCOMPARE(QImage::fromData(thumbnail, "jpg").size(), QSize(320, 240));
    }

    // Writes a TIFF with an odd width of 401 and checks that IFD1 describes an uncompressed 8-bit
    // RGB thumbnail whose strip length is width x height x 3.
    void exiftoolReadsOurTiff()
    {
        TifExifReadWrite writer(nullptr);
        FileDataBase* written = writer.SaveExifFile(m_Dir.path(), "ours.tif", S::Picture(401, 300), m_Settings, &m_Camera);
        QVERIFY(written != nullptr);
        const QJsonObject tags = S::ExifTool(P("ours.tif"));
        QVERIFY2(!tags.isEmpty(), "exiftool gave no answer");
        CheckCommonTags(tags, written);
        QCOMPARE(tags.value("IFD0:ImageWidth").toInt(), 401);
        // Only the thumbnail's width is fixed at 320; the height is taken from the written record.
        const QSize size = written->GetThumbnail().size();
        QCOMPARE(size.width(), 320);
        QCOMPARE(tags.value("IFD1:ImageWidth").toInt(), size.width());
        QCOMPARE(tags.value("IFD1:ImageHeight").toInt(), size.height());
        QCOMPARE(tags.value("IFD1:StripByteCounts").toInt(), size.width() * size.height() * 3);
        QCOMPARE(tags.value("IFD1:BitsPerSample").toString(), QStringLiteral("8 8 8"));
        // The strip exiftool points at holds our thumbnail's pixels.
        const QByteArray file = S::ReadFile(P("ours.tif"));
        const QImage thumb = written->GetThumbnail().convertToFormat(QImage::Format_RGB888);
        // Compares row 100 of the strip with the same row of the thumbnail: at 3 bytes per pixel a
        // 320-pixel row is 960 bytes, so row 100 starts 96000 bytes after the strip offset.
        const int strip = tags.value("IFD1:StripOffsets").toInt();
        QCOMPARE(file.mid(strip + 320 * 3 * 100, 320 * 3),
                 QByteArray(reinterpret_cast<const char*>(thumb.constScanLine(100)), 320 * 3));
    }

    // Both containers must stay valid when the camera reports no exposure time.
    void exiftoolValidatesFilesWithoutExposureTime_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("JPEG") << "zero.jpg";
        QTest::newRow("TIFF") << "zero.tif";
    }

    // The camera copy has m_ExposureTimeUs 0. The file must pass exiftool's validation, carry no
    // ExposureTime tag at all and still hold the other values.
    void exiftoolValidatesFilesWithoutExposureTime()
    {
        QFETCH(QString, name);
        CameraParameters camera = m_Camera;
        camera.m_ExposureTimeUs = 0;
        JpgExifReadWrite jpeg(nullptr);
        TifExifReadWrite tiff(nullptr);
        FileDataBase* written = name.endsWith(QLatin1String(".jpg"))
            ? jpeg.SaveExifFile(m_Dir.path(), name, S::Picture(320, 240), m_Settings, &camera)
            : tiff.SaveExifFile(m_Dir.path(), name, S::Picture(320, 240), m_Settings, &camera);
        QVERIFY(written != nullptr);
        const QJsonObject tags = S::ExifTool(P(name));
        QVERIFY2(!tags.isEmpty(), "exiftool gave no answer");
        QCOMPARE(S::ValidationErrors(tags), 0);
        QVERIFY(!tags.contains("ExifIFD:ExposureTime"));
        QCOMPARE(tags.value("ExifIFD:MeteringMode").toInt(), 3);
        QCOMPARE(tags.value("ExifIFD:UserComment").toString(), m_Settings.m_UserComment);
        QCOMPARE(tags.value("ExifIFD:CreateDate").toString(), written->GetDateTime());
    }

    // found says whether our JPEG reader should find a thumbnail; the file with a JFIF APP0 before
    // the EXIF segment and the file of another maker are given up.
    void ourReaderReadsToolFiles_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("found");
        QTest::newRow("APP1 after a JFIF APP0") << "jfif.jpg" << false;
        QTest::newRow("APP1 right after SOI, big-endian") << "mm.jpg" << true;
        QTest::newRow("APP1 right after SOI, little-endian") << "ii.jpg" << true;
        QTest::newRow("another maker") << "canon.jpg" << false;
        QTest::newRow("APP1 longer than the first read") << "long.jpg" << true;
    }

    // ok starts opposite to the expected result, so the comparison passes only if GetThumbnail
    // really sets it. In found rows the thumbnail must match exiftool's binary extraction, and the
    // record must hold the tags written in initTestCase.
    void ourReaderReadsToolFiles()
    {
        QFETCH(QString, name);
        QFETCH(bool, found);
        bool ok = !found;
        const QByteArray thumbnail = OurThumbnail(P(name), false, &ok);
        QCOMPARE(ok, found);
        if (found)
        {
            QByteArray expected;
            QVERIFY(S::Run("exiftool", {"-b", "-ThumbnailImage", P(name)}, &expected));
            QCOMPARE(thumbnail, expected);
            QCOMPARE(QImage::fromData(thumbnail, "jpg").size(), QSize(160, 120));
            JpgExifReadWrite reader(nullptr);
            FileDataBase* record = reader.ReadFileDataBase(m_Dir.path(), name, false);
            QVERIFY(record != nullptr);
            // String values keep their closing NUL, so "ORVEX" compares as 6 bytes and the date as
            // 20.
            QCOMPARE(record->GetMake(), QByteArray("ORVEX", 6));
            QCOMPARE(record->GetDateTimeOriginal(), QByteArray("2020:01:02 03:04:05", 20));
            QCOMPARE(record->GetUserComment(), QString::fromUtf8("Grüße µm"));
            QCOMPARE(record->GetThumbnail().size(), QSize(160, 120));
            // The raw RATIONAL keeps the file's byte order: 0.01 was written as 1/100, numerator
            // then denominator, 4 bytes each, low byte first in ii.jpg and high byte first in the
            // others.
            const bool le = name == QLatin1String("ii.jpg");
            QCOMPARE(record->GetExposureTime(),
                     le ? QByteArray::fromHex("0100000064000000") : QByteArray::fromHex("0000000100000064"));
        }
    }

    // Our TIFF reader on a file that ImageMagick wrote: the thumbnail comes back as JPEG data of
    // the second page's size, the pixel size read is the first page's, and the record's thumbnail
    // equals the second page pixel for pixel.
    void ourReaderReadsToolTiff()
    {
        bool ok = false;
        const QByteArray thumbnail = OurThumbnail(P("pages.tif"), true, &ok);
        QVERIFY(ok);
        QCOMPARE(QImage::fromData(thumbnail, "jpg").size(), QSize(160, 120));
        TifExifReadWrite reader(nullptr);
        FileDataBase* record = reader.ReadFileDataBase(m_Dir.path(), "pages.tif", false);
        QVERIFY(record != nullptr);
        QCOMPARE(record->ReadPixelSize(), QSize(640, 480));
        QImage page2(P("page2.ppm"), "ppm");
        QVERIFY(!page2.isNull());
        QCOMPARE(record->GetThumbnail(), page2.convertToFormat(QImage::Format_RGB888));
    }

    // The directory walk is the same for both containers: the exposure time
    // is one RATIONAL, and another maker's Make in any directory read gives
    // the file up. exiftool writes the entries (with its tag table changed where
    // an entry of another type or count is needed).
    void directoriesReadAlikeInBothContainers_data()
    {
        // taken is whether ReadFileDataBase returns a record and checked is CheckExif's
        // IsStillImage; exposureTime, exifCount and refusal are what the record and the reader
        // must report when the record is taken.
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<QString>("exposureFormat");
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<bool>("taken");
        QTest::addColumn<bool>("checked");
        QTest::addColumn<QByteArray>("exposureTime");
        QTest::addColumn<int>("exifCount");
        QTest::addColumn<QString>("refusal");
        // 1 and 250 as little-endian 32-bit numbers, the bytes every taken RATIONAL must yield.
        const QByteArray oneOver250 = QByteArray::fromHex("01000000FA000000");
        for (const QString& suffix : {QStringLiteral("jpg"), QStringLiteral("tif")})
        {
            const QByteArray tag = suffix.toLatin1();
            // The TIFF check reads IFD0 and IFD1 only, not the Exif IFD.
            const bool tiff = suffix == QLatin1String("tif");
            // Each suffix gets the same four rows, so both containers are held to one outcome;
            // only the last row differs, through the tiff flag.
            QTest::newRow(tag + ": one RATIONAL") << suffix << QString() << QStringList{"-ExposureTime=1/250"} << true
                                                  << true << oneOver250 << 1 << QString();
            QTest::newRow(tag + ": two RATIONALs, the first taken")
                << suffix << "Writable => 'rational64u', Count => 2" << QStringList{"-ExposureTime=1/250 1/125"}
                << true << true << oneOver250 << 1 << QString();
            // The SHORT exposure time is refused with the reason text, yet the record is still
            // taken, with no exposure time and an Exif IFD count of 0.
            QTest::newRow(tag + ": a SHORT, refused")
                << suffix << "Writable => 'int16u'" << QStringList{"-ExposureTime=4"} << true << true << QByteArray() << 0
                << QStringLiteral("the ExposureTime value of type 3 and count 1 is no RATIONAL");
            QTest::newRow(tag + ": another maker's Make in the Exif IFD")
                << suffix << QString() << QStringList{"-ExposureTime=1/250", "-ExifIFD:Make=Canon"} << false
                << tiff << QByteArray() << 0 << QString();
        }
    }

    // Builds a fresh 64 x 48 file per row, lets exiftool write the entries and reads the file with
    // the reader of its container. When the record is taken, it is written back out and its
    // exposure time must survive.
    void directoriesReadAlikeInBothContainers()
    {
        QFETCH(QString, suffix);
        QFETCH(QString, exposureFormat);
        QFETCH(QStringList, options);
        QFETCH(bool, taken);
        QFETCH(bool, checked);
        QFETCH(QByteArray, exposureTime);
        QFETCH(int, exifCount);
        QFETCH(QString, refusal);

        const bool tiff = suffix == QLatin1String("tif");
        // The file name is the row's data tag with every non-word character turned into an
        // underscore, so each row has its own file.
        const QString path = P(QString::fromLatin1(QTest::currentDataTag()).replace(QRegularExpression("\\W"), "_")
                               + QLatin1Char('.') + suffix);
        QVERIFY(Convert({"-size", "64x48", "gradient:red-blue", "-type", "TrueColor", path}));
        QStringList arguments;
        // A user-defined exiftool config replaces the definition of tag 0x829a, named
        // ExposureTime, with the row's format; that lets exiftool write a type or count it would
        // not write otherwise.
        if (!exposureFormat.isEmpty())
        {
            const QString config = P(QStringLiteral("exposure.config"));
            const QByteArray text = "%Image::ExifTool::UserDefined = ('Image::ExifTool::Exif::Main' => { 0x829a => "
                                    "{ Name => 'ExposureTime', WriteGroup => 'ExifIFD', "
                + exposureFormat.toLatin1() + " } });\n1;\n";
            QVERIFY(S::WriteFile(config, text));
            arguments << QStringLiteral("-config") << config;
        }
        // JFIF is dropped and the byte order set to II, so the precondition below holds for the
        // JPEG files too.
        arguments << "-q" << "-overwrite_original" << "-JFIF:all=" << "-ExifByteOrder=II" << "-Make=ORVEX";
        QByteArray errors;
        QVERIFY2(S::Run(QStringLiteral("exiftool"), arguments + options + QStringList{path}, nullptr, &errors),
                 errors.constData());
        // Precondition: the TIFF structure is little-endian, right at the start of the file or the APP1 segment.
        const QByteArray bytes = S::ReadFile(path);
        // In a JPEG, SOI, the APP1 marker, its length and the six-byte Exif identifier take 12
        // bytes, so the TIFF header starts at offset 12.
        QCOMPARE(bytes.mid(tiff ? 0 : 12, 2), QByteArray("II"));

        const QString fileName = QFileInfo(path).fileName();
        // The reader is held as a QObject so that one unique_ptr owns either class; qobject_cast
        // gives the typed pointer, and only the one matching the container is used.
        std::unique_ptr<QObject> reader(tiff ? static_cast<QObject*>(new TifExifReadWrite(nullptr))
                                             : static_cast<QObject*>(new JpgExifReadWrite(nullptr)));
        auto* tifReader = qobject_cast<TifExifReadWrite*>(reader.get());
        auto* jpgReader = qobject_cast<JpgExifReadWrite*>(reader.get());
        FileDataBase* record = tiff ? tifReader->ReadFileDataBase(m_Dir.path(), fileName, false)
                                    : jpgReader->ReadFileDataBase(m_Dir.path(), fileName, false);
        QCOMPARE(record != nullptr, taken);
        // CheckExif returns a new Results object, which the unique_ptr deletes.
        std::unique_ptr<Results> check(tiff ? TifExifReadWrite(nullptr).CheckExif(path)
                                            : JpgExifReadWrite(nullptr).CheckExif(path));
        QCOMPARE(check->IsStillImage(), checked);
        // A refused file has no record to compare or write back.
        if (!taken)
        {
            return;
        }
        QCOMPARE(record->GetMake(), QByteArray("ORVEX", 6));
        QCOMPARE(record->GetExposureTime(), exposureTime);
        QCOMPARE(record->GetExifIfdEntryCount(), exifCount);
        QCOMPARE(tiff ? tifReader->RefusalReason() : jpgReader->RefusalReason(), refusal);
        // The record can be written back: every value taken has the size its entry is written with.
        const QString copy = QStringLiteral("rewritten.") + suffix;
        const QImage picture = S::Picture(64, 48);
        TifExifReadWrite tifWriter(nullptr);
        JpgExifReadWrite jpgWriter(nullptr);
        // WriteExifFile takes the read record as the source of its values; on failure the writer's
        // refusal reason becomes the failure message.
        FileDataBase* written = tiff ? tifWriter.WriteExifFile(m_Dir.path(), copy, picture, m_Settings, record)
                                     : jpgWriter.WriteExifFile(m_Dir.path(), copy, picture, m_Settings, record);
        QVERIFY2(written != nullptr,
                 qPrintable(tiff ? tifWriter.RefusalReason() : jpgWriter.RefusalReason()));
        QCOMPARE(written->GetExposureTime(), exposureTime);
    }
};

KX_TEST_GUILESS_MAIN(TestExifTools)
#include "tst_ExifTools.moc"
