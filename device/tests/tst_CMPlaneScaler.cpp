/*
 * Checks that CMJpegDecoder::DecodePlanes, writing through a CMPlaneScaler prepared beforehand,
 * turns a JPEG into an RGB32 image of the requested size close to what Qt's reader makes of the
 * same bytes. Test pictures come from Scene and are encoded by Encode through libjpeg, so the luma
 * sampling can be chosen. Shown keeps the required order: Prepare on the scaler first, then
 * DecodePlanes. Further slots cover what the path turns down (greyscale, 4:1:1, refused
 * placements), a frame cut short, reuse of the same planes and scaler without new buffers, and
 * bytes that are no picture.
 */
#include "device/CMJpegDecoder.h"
#include "device/CMPlaneScaler.h"
#include "core/CMWorkCounters.h"
#include "testsupport/KxPicture.h"
#include "testsupport/KxTestMain.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QTest>

#include <cstdio>
#include <vector>

#include <jpeglib.h>

namespace
{
// A JPEG with the given sampling of the luma against the colour planes
// (Qt's writer always takes 4:2:0), written by libjpeg itself.
QByteArray Encode(const QImage& picture, int across, int down, int quality = 92)
{
    // libjpeg reads packed three-byte RGB rows, so the picture is converted first and its
    // scanlines are handed over as they stand.
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB888);
    jpeg_compress_struct info;
    jpeg_error_mgr error;
    // With libjpeg's standard error manager a fatal error ends the process, so this helper has no
    // failure path.
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // jpeg_mem_dest lets libjpeg allocate the output itself and fill in out and size when
    // compression finishes.
    jpeg_mem_dest(&info, &out, &size);
    info.image_width = JDIMENSION(rgb.width());
    info.image_height = JDIMENSION(rgb.height());
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    // jpeg_set_defaults leaves the colour components at 1×1, so the luma factors alone set the
    // ratio. For example, 2, 1 gives 4:2:2 and 4, 1 gives the 4:1:1 that is refused elsewhere.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    info.comp_info[0].h_samp_factor = across;
    info.comp_info[0].v_samp_factor = down;
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        // jpeg_write_scanlines takes non-const rows, hence the cast on Qt's const scanline.
        JSAMPROW row = const_cast<uchar*>(rgb.constScanLine(int(info.next_scanline)));
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    // The bytes are copied out of libjpeg's buffer before that buffer is freed.
    const QByteArray jpeg(reinterpret_cast<const char*>(out), int(size));
    std::free(out);
    return jpeg;
}

// Shades, fine detail and colour edges at odd places.
QImage Scene(const QSize& size)
{
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x) {
            // Red rises along x and green along y. Blue flips between 60 and 200 in checks of 8
            // pixels from (x ^ y) & 8, giving sharp detail at block edges.
            image.setPixel(x, y, qRgb((x * 255) / size.width(), (y * 255) / size.height(), ((x ^ y) & 8) ? 200 : 60));
        }
    }
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor(200, 40, 60));
    // The ellipse is placed and sized at fractions of the picture, so its antialiased edges fall
    // between pixels.
    painter.drawEllipse(QRectF(size.width() * 0.2, size.height() * 0.3, size.width() * 0.37, size.height() * 0.41));
    painter.end();
    return image;
}

// Decoded and scaled to `size`, laid as ScalePlaced lays it.
CMJpegDecoder::EN_RESULT Shown(const QByteArray& jpeg, CMJpegDecoder::Planes& planes, CMPlaneScaler& scaler,
                               QImage& target, const QSize& size, const QPointF& origin, const QSizeF& drawn,
                               const CMJpegDecoder::Request& request, int* divisor = nullptr)
{
    QString error;
    // Prepare must come before DecodePlanes, which writes into the target through the scaler as it
    // decodes.
    scaler.Prepare(target, size, origin, drawn);
    return CMJpegDecoder::DecodePlanes(jpeg, planes, scaler, error, request, divisor);
}

CMJpegDecoder::Request Bounds()
{
    CMJpegDecoder::Request request;
    // Both caps are far above every picture used here, so no row is refused for its size.
    request.iMaxSide = 8192;
    request.iMaxPixels = qint64(8192) * 8192;
    return request;
}
} // namespace

// Frames decoded into their stored YCbCr planes and turned to colour at the
// shown size, against Qt's own reader of the same bytes.
class TestCMPlaneScaler : public QObject
{
    Q_OBJECT

private slots:
    void eachSamplingAsQtReadsIt_data()
    {
        QTest::addColumn<int>("across");
        QTest::addColumn<int>("down");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("divisor");
        QTest::newRow("4:2:0") << 2 << 2 << QSize(333, 201) << 1;
        QTest::newRow("4:2:2") << 2 << 1 << QSize(333, 201) << 1;
        QTest::newRow("4:4:0") << 1 << 2 << QSize(333, 201) << 1;
        QTest::newRow("4:4:4") << 1 << 1 << QSize(333, 201) << 1;
        QTest::newRow("4:2:0 at a half") << 2 << 2 << QSize(640, 480) << 2;
        QTest::newRow("4:2:2 at a quarter") << 2 << 1 << QSize(640, 480) << 4;
        QTest::newRow("4:4:4 at an eighth") << 1 << 1 << QSize(640, 480) << 8;
        QTest::newRow("one pixel") << 2 << 2 << QSize(1, 1) << 8;
    }

    void eachSamplingAsQtReadsIt()
    {
        QFETCH(int, across);
        QFETCH(int, down);
        QFETCH(QSize, size);
        QFETCH(int, divisor);
        const QByteArray jpeg = Encode(Scene(size), across, down);
        CMJpegDecoder::Request request = Bounds();
        // decoded is the size rounded up after division: 640×480 at an eighth gives 80×60, and one
        // pixel at an eighth stays 1×1.
        const QSize decoded((size.width() + divisor - 1) / divisor, (size.height() + divisor - 1) / divisor);
        // Asking for at least the reduced size lets the decoder choose its scale divisor, which
        // must come back in used as exactly the row's divisor.
        request.atLeast = decoded;
        CMJpegDecoder::Planes planes;
        CMPlaneScaler scaler;
        QImage shown;
        int used = 0;
        QCOMPARE(Shown(jpeg, planes, scaler, shown, decoded, QPointF(), QSizeF(decoded), request, &used),
                 CMJpegDecoder::DECODED);
        QVERIFY(scaler.Done());
        QCOMPARE(used, divisor);
        QCOMPARE(planes.size, decoded);
        // Bands of rows, not the whole picture.
        QVERIFY(planes.rows[0] <= CMJpegDecoder::RING_BANDS * 16);

        QBuffer buffer;
        buffer.setData(jpeg);
        QImageReader reader(&buffer, "jpeg");
        // Qt's reader is scaled to the same size, so the two images can be compared pixel for
        // pixel.
        reader.setScaledSize(decoded);
        const QImage qt = reader.read().convertToFormat(QImage::Format_RGB32);
        QCOMPARE(shown.size(), qt.size());
        QCOMPARE(shown.format(), QImage::Format_RGB32);
        // The PSNR is logged per data tag, and every sampling and divisor must reach 40 dB.
        const double psnr = KxPicture::Psnr(shown, qt);
        qInfo("%s: %.1f dB", QTest::currentDataTag(), psnr);
        QVERIFY2(psnr >= 40.0, qPrintable(QStringLiteral("%1 dB against Qt's reader").arg(psnr)));
        // Opaque, as RGB32 must be.
        QCOMPARE(qAlpha(shown.pixel(0, 0)), 255);
        QCOMPARE(qAlpha(shown.pixel(decoded.width() - 1, decoded.height() - 1)), 255);
    }

    // Other kinds go the other way, decoded whole.
    void otherKindsAreLeft_data()
    {
        QTest::addColumn<QByteArray>("jpeg");
        // The greyscale picture is written through KxPicture::Encoded, so it has a single
        // component. The 4:1:1 picture uses luma factor 4 across.
        QImage grey = Scene(QSize(64, 48)).convertToFormat(QImage::Format_Grayscale8);
        QTest::newRow("grey") << KxPicture::Encoded(grey, "JPG", 90);
        QTest::newRow("4:1:1") << Encode(Scene(QSize(64, 48)), 4, 1);
    }

    void otherKindsAreLeft()
    {
        QFETCH(QByteArray, jpeg);
        CMJpegDecoder::Planes planes;
        CMPlaneScaler scaler;
        QImage shown;
        QCOMPARE(Shown(jpeg, planes, scaler, shown, QSize(40, 30), QPointF(), QSizeF(40, 30), Bounds()),
                 CMJpegDecoder::NOT_HANDLED);
        // A refusal leaves the target untouched, still a null image.
        QVERIFY(shown.isNull());
    }

    // A frame cut short decodes as far as it goes (the rest grey, as with
    // Qt's reader) and is shown whole; the same memory serves the next
    // frames of the size.
    void cutFrameAndReuse()
    {
        const QByteArray jpeg = Encode(Scene(QSize(320, 240)), 2, 2);
        CMJpegDecoder::Planes planes;
        CMPlaneScaler scaler;
        QImage shown;
        const QSize size(300, 225);
        // Only the first third of the bytes is given, yet the result is DECODED and the scaler is
        // done.
        QCOMPARE(Shown(jpeg.left(jpeg.size() / 3), planes, scaler, shown, size, QPointF(), QSizeF(size), Bounds()),
                 CMJpegDecoder::DECODED);
        QVERIFY(scaler.Done());
        // The counter is read after the first decode, so buffers made for this size are excluded;
        // the three full decodes that follow must make none.
        const qint64 made = CMWorkCounters::Get(CMWorkCounters::PICTURE_BUFFERS_MADE);
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(Shown(jpeg, planes, scaler, shown, size, QPointF(), QSizeF(size), Bounds()),
                     CMJpegDecoder::DECODED);
            QVERIFY(scaler.Done());
        }
        QCOMPARE(CMWorkCounters::Get(CMWorkCounters::PICTURE_BUFFERS_MADE) - made, qint64(0));
        QString error;
        // The bytes begin like a JPEG but hold no picture. They give FAILED with a message, using
        // the planes and scaler from the earlier decodes.
        QCOMPARE(CMJpegDecoder::DecodePlanes(QByteArray("\xFF\xD8 not a picture"), planes, scaler, error, Bounds()),
                 CMJpegDecoder::FAILED);
        QVERIFY(!error.isEmpty());
    }

// Beyond what the kernels take, and beyond the bounds, nothing is
    // written to the target.
    void refusedPlacements()
    {
        const QByteArray jpeg = Encode(Scene(QSize(640, 480)), 2, 2);
        CMJpegDecoder::Planes planes;
        CMPlaneScaler scaler;
        // A green 10×10 target marks any write: a refused call must leave both its size and its
        // pixels as they are.
        QImage target(10, 10, QImage::Format_RGB32);
        target.fill(Qt::green);
        // 640×480 shown at 200×150 is turned down, and Started reports NOT_HANDLED.
        QCOMPARE(Shown(jpeg, planes, scaler, target, QSize(200, 150), QPointF(), QSizeF(200, 150), Bounds()),
                 CMJpegDecoder::NOT_HANDLED);
        QCOMPARE(scaler.Started(), CMPlaneScaler::NOT_HANDLED);
        // An infinite origin, and an empty size in the call after it, are refused as INVALID
        // rather than NOT_HANDLED.
        QCOMPARE(Shown(jpeg, planes, scaler, target, QSize(600, 450), QPointF(qInf(), 0), QSizeF(600, 450), Bounds()),
                 CMJpegDecoder::NOT_HANDLED);
        QCOMPARE(scaler.Started(), CMPlaneScaler::INVALID);
        QCOMPARE(Shown(jpeg, planes, scaler, target, QSize(), QPointF(), QSizeF(600, 450), Bounds()),
                 CMJpegDecoder::NOT_HANDLED);
        QCOMPARE(scaler.Started(), CMPlaneScaler::INVALID);
        QCOMPARE(target.size(), QSize(10, 10));
        QCOMPARE(target.pixel(5, 5), QColor(Qt::green).rgb());
    }
};

KX_TEST_GUI_MAIN(TestCMPlaneScaler)
#include "tst_CMPlaneScaler.moc"
