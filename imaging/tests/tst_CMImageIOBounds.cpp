/*
 * Feeds each row's bytes to CMImageIO::ReadBounded through a QImageReader over a read-only buffer,
 * using the format name the row asks for. A decoded row must come back at the 64 x 48 it was
 * encoded at. A refused row must leave the row's text in whatever the log gained during that read.
 * Codecs are loaded once, before any row runs.
 */
#include "core/CMLog.h"
#include "imaging/CMImageIO.h"
#include "imaging/tests/ImagingTestSupport.h"
#include "testsupport/KxLogSince.h"
#include "testsupport/KxTestMain.h"
#include "testsupport/KxPicture.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>

// Full pictures are decoded only by the decoder their name asks for, and
// only once their header has given a size within the bounds.
class TestCMImageIOBounds : public QObject
{
    Q_OBJECT

private:
    // Encodes a solid dark-cyan picture in the named format, so each row's bytes are real data of
    // that format whatever name the reader is later given.
    static QByteArray Encode(const QSize& size, const char* format)
    {
        return KxPicture::Encoded(KxPicture::Filled(size.width(), size.height(), Qt::darkCyan), format);
    }

private slots:
    void initTestCase() { ImagingTest::LoadCodecs(); }

    void fullPicture_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QByteArray>("asked");
        QTest::addColumn<bool>("decoded");
        QTest::addColumn<QString>("logged");
        QTest::newRow("jpeg") << Encode(QSize(64, 48), "JPG") << QByteArray("JPG") << true << QString();
        QTest::newRow("tiff") << Encode(QSize(64, 48), "TIFF") << QByteArray("TIFF") << true << QString();
        // PNG bytes under a JPEG name: the read must be refused, and the log must show that the
        // size was never learned.
        QTest::newRow("png named jpeg") << Encode(QSize(64, 48), "PNG") << QByteArray("JPG") << false
                                        << "Image size unknown";
        QTest::newRow("bmp named tiff") << Encode(QSize(64, 48), "BMP") << QByteArray("TIFF") << false
                                        << "Image size unknown";
        QTest::newRow("no picture") << QByteArray("not a picture at all") << QByteArray("JPG") << false
                                    << "Image size unknown";
    }

    void fullPicture()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QByteArray, asked);
        QFETCH(bool, decoded);
        QFETCH(QString, logged);
        QVERIFY(!bytes.isEmpty());
        // Marks the log's length before the read, so only the text this row produces is searched
        // and shown on failure.
        const int logBefore = KxLogText().size();
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer, asked);
        const QImage image = CMImageIO::ReadBounded(reader);
        QCOMPARE(!image.isNull(), decoded);
        if (decoded) {
            QCOMPARE(image.size(), QSize(64, 48));
        } else {
            QVERIFY2(KxLogText().mid(logBefore).contains(logged), qPrintable(KxLogText().mid(logBefore)));
        }
    }
};

KX_TEST_GUI_MAIN(TestCMImageIOBounds)
#include "tst_CMImageIOBounds.moc"
