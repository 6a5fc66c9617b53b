/*
 * Compares CMJpegDecoder with Qt's JPEG reader on pictures made in memory, by Qt's writer, and by
 * the convert and exiftool commands, all written into one temporary folder. Data functions build
 * the rows. The slots decode each row through the decoder's stream or byte-array entry points and
 * check result codes, error texts, pixels, header-only sizes, scaling divisors, stopping through
 * the callback and buffer reuse. Both tools must be on the path: a failed convert gives an empty
 * row that the picture tests reject, and a failed exiftool run fails its data function.
 */
#include "imaging/CMImageIO.h"
#include "device/CMJpegDecoder.h"
#include "testsupport/KxHostileFolder.h"
#include "testsupport/KxTestMain.h"
#include "testsupport/KxPicture.h"

#include <QBuffer>
#include <QColorSpace>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

// The viewer's own JPEG decoder against Qt's reader: the same picture from
// files written by Qt and by ImageMagick (and edited by exiftool), the kinds
// it leaves to Qt, the bounds, and a decode that stops between two batches.
class TestCMJpegDecoder : public QObject
{
    Q_OBJECT

private:
    // Holds every file the test writes; source.png, the convert outputs and rotated.jpg live here
    // and are reused across data functions.
    QTemporaryDir m_Dir;

    // Detail in every block: shades, a texture and a little noise; odd sizes
    // leave partial blocks at the right and bottom.
    static QImage Pattern(int width, int height)
    {
        QImage image(width, height, QImage::Format_RGB32);
        quint32 noise = 12345;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                // A linear congruential step; grain takes bits 16 to 19 minus 8, so it lies in
                // -8..7 and nudges red up and green down by the same amount.
                noise = noise * 1103515245u + 12345u;
                const int grain = int((noise >> 16) & 15) - 8;
                // Red ramps across and green down; for width 301, x = 300 gives 300*255/301 = 254
                // before grain. Blue repeats a stripe of 23 steps of 11, so it stays within
                // 0..242.
                image.setPixel(x, y, qRgb(qBound(0, x * 255 / width + grain, 255),
                                          qBound(0, y * 255 / height - grain, 255), ((x / 3 + y / 5) % 23) * 11));
            }
        }
        return image;
    }

    QString Path(const QString& name) const { return m_Dir.path() + QLatin1Char('/') + name; }

    static QByteArray ReadFile(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // A PNG of the pattern, the source of ImageMagick's files.
    QString Source()
    {
        const QString path = Path(QStringLiteral("source.png"));
        // Written once per temporary folder; later Convert calls reuse the same PNG.
        if (!QFile::exists(path)) {
            Pattern(301, 203).save(path, "PNG");
        }
        return path;
    }

    QByteArray Convert(const QStringList& options, const QString& name)
    {
        const QString out = Path(name);
        QProcess convert;
        convert.start(QStringLiteral("convert"), QStringList{Source()} + options + QStringList{out});
        // On timeout or a non-zero exit the row gets empty bytes, which the tests that need a
        // picture reject through their isEmpty checks.
        if (!convert.waitForFinished(60000) || convert.exitCode() != 0) {
            qWarning() << "convert failed:" << convert.readAllStandardError();
            return QByteArray();
        }
        return ReadFile(out);
    }

    static QByteArray QtJpeg(const QImage& image) { return KxPicture::Encoded(image, "JPG", 90); }

    // Decodes from a stream with the viewer's default request; stop is handed to the decoder as
    // given, an empty function when the caller passes none.
    static CMJpegDecoder::EN_RESULT Decode(const QByteArray& bytes, QImage& image, QString& error,
                                           const std::function<bool()>& stop = {})
    {
        QBuffer buffer;
        buffer.setData(bytes);
        buffer.open(QIODevice::ReadOnly);
        return CMJpegDecoder::Decode(buffer, image, stop, error, CMImageIO::JpegRequest());
    }

    static QImage QtRead(const QByteArray& bytes)
    {
        QBuffer buffer;
        buffer.setData(bytes);
        buffer.open(QIODevice::ReadOnly);
        // Qt's reader held to the JPEG plugin; it gives the reference picture that the comparisons
        // are made against.
        QImageReader reader(&buffer, "JPG");
        return reader.read();
    }

private slots:
    void initTestCase() { QVERIFY(m_Dir.isValid()); }

    void sameAsQt_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        const QByteArray colour = QtJpeg(Pattern(301, 203));
        QTest::newRow("qt colour 4:2:0") << colour;
        QImage tagged = Pattern(97, 65);
        tagged.setColorSpace(QColorSpace(QColorSpace::DisplayP3));
        QTest::newRow("qt colour with icc profile") << QtJpeg(tagged);
        QTest::newRow("im colour 4:4:4") << Convert({"-quality", "92", "-sampling-factor", "1x1"}, "444.jpg");
        QTest::newRow("im colour 4:2:2") << Convert({"-quality", "80", "-sampling-factor", "2x1"}, "422.jpg");
        QTest::newRow("im progressive") << Convert({"-quality", "85", "-interlace", "JPEG"}, "progressive.jpg");
        QTest::newRow("im restart markers") << Convert({"-define", "jpeg:restart-interval=1"}, "restart.jpg");
        QTest::newRow("im grey") << Convert({"-colorspace", "Gray"}, "grey.jpg");
        QTest::newRow("im 300 dpi") << Convert({"-units", "PixelsPerInch", "-density", "300"}, "dpi.jpg");
        QTest::newRow("im 50 dots per cm") << Convert({"-units", "PixelsPerCentimeter", "-density", "50"}, "dpcm.jpg");
        // Rotated by its EXIF block: Qt's reader does not turn it, nor does this.
        const QString rotated = Path(QStringLiteral("rotated.jpg"));
        // The copy needs 444.jpg, which the 4:4:4 row above has just written, so that row must
        // stay before this one. Removing first lets the copy succeed when this function runs
        // again, since QFile::copy does not overwrite.
        QFile::remove(rotated);
        QFile::copy(Path(QStringLiteral("444.jpg")), rotated);
        QProcess exiftool;
        exiftool.start(QStringLiteral("exiftool"), {"-q", "-overwrite_original", "-Orientation=6", "-n", rotated});
        QVERIFY(exiftool.waitForFinished(60000) && exiftool.exitCode() == 0);
        QTest::newRow("exif orientation 6") << ReadFile(rotated);
        // The first 60 percent of the file: the test requires Qt's reader to still return a
        // picture from it and the decoder to match that picture.
        QTest::newRow("short file") << colour.left(colour.size() * 6 / 10);
    }

    // Every pixel, the format, the size, the resolution and the colour space
    // as Qt's reader gives them.
    void sameAsQt()
    {
        QFETCH(QByteArray, bytes);
        QVERIFY(!bytes.isEmpty());
        const QImage expected = QtRead(bytes);
        QVERIFY(!expected.isNull());
        QImage image;
        QString error;
        QCOMPARE(Decode(bytes, image, error), CMJpegDecoder::DECODED);
        QCOMPARE(image.format(), expected.format());
        QCOMPARE(image.size(), expected.size());
        QCOMPARE(image.dotsPerMeterX(), expected.dotsPerMeterX());
        QCOMPARE(image.dotsPerMeterY(), expected.dotsPerMeterY());
        QCOMPARE(image.colorSpace(), expected.colorSpace());
        // QImage equality compares every pixel; format and size are checked separately first, so a
        // failure reports which of them differs.
        QVERIFY(image == expected);
    }

    void storedSizeAsQtSays_data()
    {
        // Reuses the column and every row of sameAsQt_data, including its convert and exiftool
        // runs, then adds headers that Qt's reader may or may not accept.
        sameAsQt_data();
        QTest::newRow("cmyk") << Convert({"-colorspace", "CMYK"}, "cmyk.jpg");
        QTest::newRow("declared 65535 x 65535") << KxHostileFolder::DeclaredSizeJpeg(65535, 65535);
        QTest::newRow("declared no width") << KxHostileFolder::DeclaredSizeJpeg(0, 16);
        QTest::newRow("declared no height") << KxHostileFolder::DeclaredSizeJpeg(16, 0);
        const QByteArray jpeg = QtJpeg(Pattern(33, 17));
        // indexOf finds the baseline frame-header marker, so the first cut leaves no frame header.
        // Adding 6 keeps the marker, the length, the precision and only the first byte of the
        // height.
        QTest::newRow("cut before the frame header") << jpeg.left(jpeg.indexOf(QByteArray("\xFF\xC0", 2)));
        QTest::newRow("cut inside the frame header") << jpeg.left(jpeg.indexOf(QByteArray("\xFF\xC0", 2)) + 6);
        QTest::newRow("start of image only") << QByteArray("\xFF\xD8", 2);
        QTest::newRow("not a jpeg") << QByteArray("GIF89a not a picture at all");
        QTest::newRow("png") << KxPicture::Encoded(Pattern(9, 9), "PNG", -1);
        QTest::newRow("empty") << QByteArray();
    }

    // The size from the header alone, as Qt's reader gives it (invalid
    // where Qt's is).
    void storedSizeAsQtSays()
    {
        QFETCH(QByteArray, bytes);
        QBuffer buffer;
        buffer.setData(bytes);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer, "jpeg");
        // Without autodetection Qt's reader asks only the JPEG plugin, so non-JPEG rows give an
        // invalid size instead of another format's size.
        reader.setAutoDetectImageFormat(false);
        const QSize expected = reader.size();
        const QSize size = CMJpegDecoder::StoredSize(bytes);
        // Invalid sizes need only agree on being invalid; their values are not compared.
        QCOMPARE(size.isValid(), expected.isValid());
        if (expected.isValid()) {
            QCOMPARE(size, expected);
        }
    }

    void refused_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("error");
        QTest::newRow("cmyk left to qt") << Convert({"-colorspace", "CMYK"}, "cmyk.jpg")
                                         << int(CMJpegDecoder::NOT_HANDLED) << QString();
        // One past the side bound, which the expected message shows as 32768.
        QTest::newRow("wider than the bound")
            << KxHostileFolder::DeclaredSizeJpeg(CMImageIO::MAX_IMAGE_SIDE + 1, 16) << int(CMJpegDecoder::FAILED)
            << QStringLiteral("Image too large (32768 x 16), not decoded.");
        // Each side is under 32768, so only the pixel count can refuse it: 12000 * 8334 =
        // 100,008,000.
        QTest::newRow("more pixels than the bound")
            << KxHostileFolder::DeclaredSizeJpeg(12000, 8334) << int(CMJpegDecoder::FAILED)
            << QStringLiteral("Image too large (12000 x 8334), not decoded.");
        QTest::newRow("not a jpeg") << QByteArray("GIF89a not a picture at all") << int(CMJpegDecoder::FAILED)
                                    << QStringLiteral("Not a JPEG file: starts with 0x47 0x49");
        QTest::newRow("empty") << QByteArray() << int(CMJpegDecoder::FAILED)
                               << QStringLiteral("Not a JPEG file: starts with 0xff 0xd9");
    }

    // Nothing is decoded, and the picture is null.
    void refused()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, result);
        QFETCH(QString, error);
        // Starts non-null so the null check proves that a failed decode clears the caller's
        // picture; for NOT_HANDLED neither the picture nor the reason is checked.
        QImage image(8, 8, QImage::Format_RGB32);
        QString reason;
        QCOMPARE(int(Decode(bytes, image, reason)), result);
        if (result == CMJpegDecoder::FAILED) {
            QVERIFY(image.isNull());
            QCOMPARE(reason, error);
        }
    }

    // A decode told to stop ends before its next batch of lines, with no
    // picture; one never told decodes to the end.
    void stopsBetweenBatches()
    {
        // 64 batches tall, so a stop on the third ask falls well before the end.
        const int height = 64 * CMJpegDecoder::LINES_PER_BATCH;
        const QByteArray bytes = QtJpeg(Pattern(64, height));
        int asked = 0;
        QImage image;
        QString error;
        // The callback says stop on its third call; the count proves it was not asked again after
        // that, and the image must come back null.
        QCOMPARE(Decode(bytes, image, error, [&asked] { return ++asked == 3; }), CMJpegDecoder::STOPPED);
        QCOMPARE(asked, 3);
        QVERIFY(image.isNull());

        asked = 0;
        // ++asked < 0 stays false, so the decode never stops; at least one ask per batch is
        // expected, 64 in all.
        QCOMPARE(Decode(bytes, image, error, [&asked] { return ++asked < 0; }), CMJpegDecoder::DECODED);
        QVERIFY(asked >= height / CMJpegDecoder::LINES_PER_BATCH);
        QVERIFY(image == QtRead(bytes));
    }

    void scaledSameAsQt_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QSize>("atLeast");
        QTest::addColumn<QSize>("size");
        const QByteArray colour = QtJpeg(Pattern(320, 240));
        QTest::newRow("full size") << colour << QSize() << QSize(320, 240);
        QTest::newRow("box as large") << colour << QSize(320, 240) << QSize(320, 240);
        // 161 is wider than half of 320, so half would not cover the box and the full size is
        // kept.
        QTest::newRow("a pixel below half") << colour << QSize(161, 100) << QSize(320, 240);
        QTest::newRow("half") << colour << QSize(160, 120) << QSize(160, 120);
        // Half already covers 150 x 10, while a quarter (80 x 60) would be narrower than 150.
        QTest::newRow("narrow box, half") << colour << QSize(150, 10) << QSize(160, 120);
        QTest::newRow("quarter") << colour << QSize(80, 60) << QSize(80, 60);
        QTest::newRow("eighth") << colour << QSize(40, 30) << QSize(40, 30);
        // The rows expect no divisor past 8: a 2 x 2 box still gives 320 / 8 = 40 by 30.
        QTest::newRow("never below an eighth") << colour << QSize(2, 2) << QSize(40, 30);
        QTest::newRow("larger than the picture") << colour << QSize(1000, 1000) << QSize(320, 240);
        QTest::newRow("grey, half") << Convert({"-resize", "320x240!", "-colorspace", "Gray"}, "grey320.jpg")
                                    << QSize(160, 120) << QSize(160, 120);
    }

    // From memory, for the screen: RGB32 whatever the channels, at the scale
    // asked for, each pixel as Qt's reader scales the same picture.
    void scaledSameAsQt()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QSize, atLeast);
        QFETCH(QSize, size);
        QVERIFY(!bytes.isEmpty());
        QBuffer buffer;
        buffer.setData(bytes);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer, "JPG");
        reader.setScaledSize(size);
        // Converted to RGB32 so that the grey row too is compared in the screen format the decoder
        // is asked for.
        const QImage expected = reader.read().convertToFormat(QImage::Format_RGB32);
        QCOMPARE(expected.size(), size);

        CMJpegDecoder::Request request = CMImageIO::JpegRequest();
        request.atLeast = atLeast;
        request.bScreenFormat = true;
        request.bMetadata = false;
        QImage image;
        QString error;
        int divisor = 0;
        QCOMPARE(CMJpegDecoder::Decode(bytes, image, error, request, &divisor), CMJpegDecoder::DECODED);
        QCOMPARE(image.format(), QImage::Format_RGB32);
        QCOMPARE(image.size(), size);
        // The divisor actually used: 320 / 160 = 2 for half, 320 / 40 = 8 for an eighth, 1 at full
        // size.
        QCOMPARE(divisor, 320 / size.width());
        QVERIFY(image == expected);
    }

    // The next frame of the same size is decoded into the same memory, unless
    // someone else still holds it.
    void memoryIsReused()
    {
        CMJpegDecoder::Request request = CMImageIO::JpegRequest();
        request.bScreenFormat = true;
        QImage image;
        QString error;
        QCOMPARE(CMJpegDecoder::Decode(QtJpeg(Pattern(64, 48)), image, error, request), CMJpegDecoder::DECODED);
        const uchar* first = image.constBits();
        const QByteArray second = QtJpeg(Pattern(64, 48).mirrored());
        QCOMPARE(CMJpegDecoder::Decode(second, image, error, request), CMJpegDecoder::DECODED);
        // The same size and an unshared image let the decoder write into the existing buffer, so
        // the address is unchanged.
        QCOMPARE(image.constBits(), first);
        QVERIFY(image == QtRead(second));
        // A second reference shares the buffer, so the next decode must use new memory and leave
        // the held copy showing the mirrored frame.
        const QImage held = image;
        QCOMPARE(CMJpegDecoder::Decode(second, image, error, request), CMJpegDecoder::DECODED);
        QVERIFY(image.constBits() != held.constBits());
        QVERIFY(held == QtRead(second));
    }

    // The caller's bounds hold from memory too, before anything is allocated.
    void memoryBounds()
    {
        CMJpegDecoder::Request request;
        // Bounds are set directly here, not taken from JpegRequest: 8193 breaks the side limit of
        // 8192, and 8000 * 8000 = 64,000,000 exceeds 7680 * 4320 = 33,177,600 pixels.
        request.iMaxSide = 8192;
        request.iMaxPixels = qint64(7680) * 4320;
        request.bScreenFormat = true;
        QImage image(8, 8, QImage::Format_RGB32);
        QString error;
        QCOMPARE(CMJpegDecoder::Decode(KxHostileFolder::DeclaredSizeJpeg(8193, 16), image, error, request),
                 CMJpegDecoder::FAILED);
        QVERIFY(image.isNull());
        QCOMPARE(error, QStringLiteral("Image too large (8193 x 16), not decoded."));
        QCOMPARE(CMJpegDecoder::Decode(KxHostileFolder::DeclaredSizeJpeg(8000, 8000), image, error, request),
                 CMJpegDecoder::FAILED);
        QCOMPARE(error, QStringLiteral("Image too large (8000 x 8000), not decoded."));
        QCOMPARE(CMJpegDecoder::Decode(QByteArray(), image, error, request), CMJpegDecoder::FAILED);
        QVERIFY(image.isNull());
    }
};

KX_TEST_MAIN(TestCMJpegDecoder)
#include "tst_CMJpegDecoder.moc"
