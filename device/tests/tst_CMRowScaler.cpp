#include "core/CMWorkCounters.h"
#include "device/CMFrameScaler.h"
#include "device/CMJpegDecoder.h"
#include "device/CMRowScaler.h"
#include "testsupport/KxPicture.h"
#include "testsupport/KxTestMain.h"

#include <QImage>
#include <QTest>

// A live picture scaled as it is decoded, a few lines at a time through a
// ring of lines, against the same decode made whole and then scaled.
class TestCMRowScaler : public QObject
{
    Q_OBJECT

private:
    // Detail in every row and column, so that a line taken from the wrong
    // place shows.
    static QByteArray Detailed(const QSize& size)
    {
        QImage image(size, QImage::Format_RGB32);
        for (int y = 0; y < size.height(); ++y) {
            QRgb* line = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < size.width(); ++x) {
                // grain takes the top five bits of a 32-bit product of x and y, so it runs from 0
                // to 31 and changes from pixel to pixel; each channel then wraps with & 0xFF.
                const int grain = int((quint32(x * 7919 + y * 104729) * 2654435761u) >> 27);
                line[x] = qRgb((x * 5 + grain) & 0xFF, (y * 3 + grain) & 0xFF, ((x ^ y) * 7) & 0xFF);
            }
        }
        // Both decode paths in a test read this one encoded buffer.
        return KxPicture::Encoded(image, "JPG", 92);
    }

    // Caps the side at 8192 and the pixel count at 8192 squared; atLeast is the size the reduced
    // DCT decode must not fall below, and that sets the divisor: 1920x1080 with 900x507 can halve
    // to 960x540, so the divisor is 2, while 1280x720 halved is 640x360, below 1100x619, so it
    // stays 1.
    static CMJpegDecoder::Request Bounds(const QSize& atLeast)
    {
        CMJpegDecoder::Request request;
        request.iMaxSide = 8192;
        request.iMaxPixels = qint64(8192) * 8192;
        request.atLeast = atLeast;
        return request;
    }

    // Scales each batch of ring lines into target as it arrives.
    struct ScalingSink : CMJpegDecoder::RowSink
    {
        ScalingSink(QImage* into, const QSize& scaledSize, const QPointF& at, const QSizeF& drawnSize)
            : target(into), size(scaledSize), origin(at), drawn(drawnSize)
        {
        }
        CMRowScaler scaler;
        QImage* target = nullptr;
        QSize size;
        QPointF origin;
        QSizeF drawn;
        // Counts Take calls; zero shows that no line reached a sink whose Begin was refused.
        int takes = 0;
        // Lines decoded so far, as the last Take reported; it equals the whole picture's height
        // once the decode finishes.
        int decoded = 0;
        bool Begin(const QSize& source) override
        {
            // Any Start result but STARTED turns the frame down before a row is given.
            return scaler.Start(source, *target, size, origin, drawn) == CMRowScaler::STARTED;
        }
        int Take(const CMRowScaler::Rows& rows, int lines) override
        {
            ++takes;
            decoded = lines;
            scaler.Feed(rows, lines);
            // FirstNeeded tells the decoder the earliest line the scaler still reads, so ring
            // slots before it may be written over.
            return scaler.FirstNeeded();
        }
    };

    // Keeps the first line it is given for as long as the decode goes on.
    struct HoldingSink : CMJpegDecoder::RowSink
    {
        QByteArray first;
        int decoded = 0;
        bool overwritten = false;
        bool Begin(const QSize&) override { return true; }
        int Take(const CMRowScaler::Rows& rows, int lines) override
        {
            const QByteArray line(reinterpret_cast<const char*>(rows.At(0)), int(rows.stride));
            if (first.isEmpty()) {
                first = line;
            }
            // Once set, overwritten stays true, so a change seen in any Take is kept.
            overwritten = overwritten || line != first;
            decoded = lines;
            return 0;
        }
    };

private slots:
    void scaledAsDecodedEqualsScaledWhole_data()
    {
        QTest::addColumn<QSize>("frame");
        QTest::addColumn<QSize>("atLeast");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QPointF>("origin");
        QTest::addColumn<QSizeF>("drawn");
        QTest::addColumn<int>("divisor");
        // Origin y 0.3 and a drawn height of 618.75 put output lines between source lines.
        QTest::newRow("down a little, between pixels")
            << QSize(1280, 720) << QSize(1100, 619) << QSize(1100, 619) << QPointF(0.0, 0.3) << QSizeF(1100, 618.75)
            << 1;
        // Drawn 506.25 high from origin 0.25, again between lines, now in the halved picture.
        QTest::newRow("down past half: the DCT's half, then scaled")
            << QSize(1920, 1080) << QSize(900, 507) << QSize(900, 507) << QPointF(0.0, 0.25) << QSizeF(900, 506.25)
            << 2;
        // Scales 320x240 up about threefold, offset half a pixel each way.
        QTest::newRow("up, between pixels") << QSize(320, 240) << QSize(1000, 750) << QSize(1000, 750)
                                            << QPointF(0.5, 0.5) << QSizeF(999.0, 749.25) << 1;
        // Twelve source lines, fewer than the ring holds, so it never wraps.
        QTest::newRow("fewer lines than the ring") << QSize(40, 12) << QSize(100, 30) << QSize(100, 30)
                                                   << QPointF(0.0, 0.0) << QSizeF(100, 30) << 1;
        // 2000 source lines drawn at 999.6, so the ring slots are reused many times over.
        QTest::newRow("tall: the ring goes round many times")
            << QSize(64, 2000) << QSize(33, 1000) << QSize(33, 1000) << QPointF(0.0, 0.2) << QSizeF(33.0, 999.6)
            << 1;
    }

    // Each line of the result is the line the whole decode's scale gives,
    // byte for byte; no picture of the decoded size is made.
    void scaledAsDecodedEqualsScaledWhole()
    {
        QFETCH(QSize, frame);
        QFETCH(QSize, atLeast);
        QFETCH(QSize, size);
        QFETCH(QPointF, origin);
        QFETCH(QSizeF, drawn);
        QFETCH(int, divisor);
        const QByteArray jpeg = Detailed(frame);
        QVERIFY(!jpeg.isEmpty());

        QImage whole;
        QString error;
        int wholeDivisor = 0;
        // The reference is a whole decode, with its divisor checked against the row's, then scaled
        // in one go.
        QCOMPARE(CMJpegDecoder::Decode(jpeg, whole, error, Bounds(atLeast), &wholeDivisor), CMJpegDecoder::DECODED);
        QCOMPARE(wholeDivisor, divisor);
        QImage expected;
        QVERIFY(CMFrameScaler::ScalePlaced(whole, expected, size, origin, drawn));

        QImage ring;
        QImage scaled;
        ScalingSink sink(&scaled, size, origin, drawn);
        int rowsDivisor = 0;
        // The same bytes are decoded into the ring and scaled through the sink as the lines come.
        QVERIFY2(CMJpegDecoder::DecodeRows(jpeg, ring, sink, error, Bounds(atLeast), &rowsDivisor) ==
                     CMJpegDecoder::DECODED,
                 qPrintable(QStringLiteral("not decoded line by line: %1").arg(error)));
        QCOMPARE(rowsDivisor, divisor);
        QVERIFY(sink.scaler.Done());
        QCOMPARE(sink.decoded, whole.height());
        // The ring is the only decode buffer: it never grows past RING_ROWS lines.
        QVERIFY2(ring.height() <= CMJpegDecoder::RING_ROWS,
                 qPrintable(QStringLiteral("decoded into %1 lines, not a ring").arg(ring.height())));
        QCOMPARE(scaled.size(), size);
        for (int y = 0; y < size.height(); ++y) {
            // At four bytes a pixel, the full width of each line is compared byte for byte.
            QVERIFY2(memcmp(scaled.constScanLine(y), expected.constScanLine(y), size_t(size.width()) * 4) == 0,
                     qPrintable(QStringLiteral("line %1 of %2 differs from the whole decode's scale")
                                    .arg(y)
                                    .arg(size.height())));
        }

        // The next frame of that size reuses the ring and the picture.
        const qint64 made = CMWorkCounters::Get(CMWorkCounters::PICTURE_BUFFERS_MADE);
        // The same scaled picture and ring are used again, so a second frame must make no new
        // buffer.
        ScalingSink again(&scaled, size, origin, drawn);
        QCOMPARE(CMJpegDecoder::DecodeRows(jpeg, ring, again, error, Bounds(atLeast)), CMJpegDecoder::DECODED);
        // A counter difference of zero means neither the ring nor scaled was reallocated.
        QCOMPARE(CMWorkCounters::Get(CMWorkCounters::PICTURE_BUFFERS_MADE) - made, qint64(0));
    }

    // A sink that keeps its first line stops the decode before the ring
    // comes round to it: no line it needs is written over.
    void linesStillNeededAreNotWrittenOver()
    {
        const QByteArray jpeg = Detailed(QSize(96, 200));
        QImage ring;
        QString error;
        HoldingSink sink;
        const CMJpegDecoder::EN_RESULT result = CMJpegDecoder::DecodeRows(jpeg, ring, sink, error, Bounds(QSize()));
        QVERIFY2(!sink.overwritten, "the first line was written over while the sink held it");
        QVERIFY2(sink.decoded <= CMJpegDecoder::RING_ROWS,
                 qPrintable(QStringLiteral("%1 lines decoded into a ring of %2").arg(sink.decoded).arg(
                     CMJpegDecoder::RING_ROWS)));
        // The decode reports failure with a message rather than stalling or overwriting.
        QVERIFY2(result == CMJpegDecoder::FAILED, "the decode went on past lines the sink still held");
        QVERIFY(!error.isEmpty());
    }

    // A placement the rows cannot sample leaves the decode to the caller.
    void placementNotRowByRowIsNotDecoded()
    {
        const QByteArray jpeg = Detailed(QSize(64, 48));
        QImage ring;
        QImage scaled;
        QString error;
        // 200 output columns, but the picture is drawn 64 wide from x -50, so it covers only -50
        // to 14.
        ScalingSink sink(&scaled, QSize(200, 100), QPointF(-50.0, 0.0), QSizeF(64.0, 100.0));
        QCOMPARE(CMJpegDecoder::DecodeRows(jpeg, ring, sink, error, Bounds(QSize())), CMJpegDecoder::NOT_HANDLED);
        // Refused at Begin: no rows were taken and scaled was never allocated.
        QCOMPARE(sink.takes, 0);
        QVERIFY(scaled.isNull());
    }
};

KX_TEST_GUILESS_MAIN(TestCMRowScaler)
#include "tst_CMRowScaler.moc"
