/*
 * Checks CMArgbColumnFilter against libyuv's C column filter, byte for byte, on random padded
 * rows. Each case gives the filter the same width, 16.16 fixed-point start x and step dx as
 * libyuv, runs Prepare then Filter, and compares every pixel. Bytes past the row must keep their
 * 0xA5 fill, and preparing again, for the same size or another, must give libyuv's bytes.
 */
#include "device/CMArgbColumnFilter.h"
#include "testsupport/KxTestMain.h"

#include <QRandomGenerator>
#include <QTest>

#include <libyuv/row.h>
#include <libyuv/scale_row.h>

#include <cmath>
#include <vector>

// The live picture's blend across a row against libyuv's own C kernel, which
// the picture's look was measured with.
class TestCMArgbColumnFilter : public QObject
{
    Q_OBJECT

private slots:
    void sameBytesAsLibyuv_data()
    {
        QTest::addColumn<int>("sourceWidth");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("x");
        QTest::addColumn<int>("dx");
        // x as the row scaler sets it: one pixel in (the left edge copy),
        // at the first target pixel's centre.
        const auto at = [](int source, int target) {
            // For 1920 to 1670 the step is about 1.1497 source pixels, so x becomes lround(1.07485
            // × 65536) = 70441 and dx becomes 75347.
            const double step = double(source) / target;
            return int(std::lround((0.5 * step - 0.5 + 1.0) * 65536.0));
        };
        const auto step = [](int source, int target) { return int(std::lround(double(source) / target * 65536.0)); };
        QTest::newRow("1920 to the pane's 1670") << 1920 << 1670 << at(1920, 1670) << step(1920, 1670);
        QTest::newRow("640 to 1436, wider") << 640 << 1436 << at(640, 1436) << step(640, 1436);
        QTest::newRow("3840 to 1670, more than two a pixel") << 3840 << 1670 << at(3840, 1670) << step(3840, 1670);
        QTest::newRow("one pixel") << 1 << 1 << 65536 << 65536;
        QTest::newRow("seven: no group of eight") << 9 << 7 << at(9, 7) << step(9, 7);
        QTest::newRow("eight, whole pixels") << 8 << 8 << 65536 << 65536;
        QTest::newRow("nine: one left after a group") << 10 << 9 << at(10, 9) << step(10, 9);
        // dx is 65536 + 65024/61, which integer division makes 65536 + 1065.
        QTest::newRow("fractions near a whole pixel") << 64 << 61 << 65536 + 511 << 65536 + 127 * 512 / 61;
        // A dx of 513 moves x just over 1/128 of a pixel per target pixel, so 128 target pixels
        // sweep about one source pixel.
        QTest::newRow("every fraction") << 40 << 128 << 65536 << 512 / 2 * 2 + 1;
    }

    void sameBytesAsLibyuv()
    {
        QFETCH(int, sourceWidth);
        QFETCH(int, width);
        QFETCH(int, x);
        QFETCH(int, dx);
        // The row between its edge copies (one before, two after), as the
        // scaler pads it.
        std::vector<uint8_t> source(size_t(sourceWidth + 3) * 4);
        // Seeded from the sizes, so a failing case gets the same bytes on every run.
        QRandomGenerator random(quint32(sourceWidth * 31 + width));
        for (uint8_t& byte : source) {
            byte = uint8_t(random.bounded(256));
        }
        // The source pixel the last target pixel starts from; it is blended with the next one, so
        // that one must exist too. For one pixel, x = 65536 gives 1, and pixel 2 lies inside the 4
        // padded pixels.
        const qint64 last = (qint64(x) + qint64(width - 1) * dx) >> 16;
        QVERIFY2(last + 1 < sourceWidth + 3, "the case samples past the padded row");

        constexpr int CANARY = 64;
        // Both buffers get 64 bytes of 0xA5 past the row, so a write beyond width × 4 bytes shows
        // as a changed byte.
        std::vector<uint8_t> expected(size_t(width) * 4 + CANARY, 0xA5);
        std::vector<uint8_t> actual(expected.size(), 0xA5);
        libyuv::ScaleARGBFilterCols_C(expected.data(), source.data(), width, x, dx);
        CMArgbColumnFilter filter;
        filter.Prepare(width, x, dx);
        filter.Filter(actual.data(), source.data());
        // Records which path ran, as a mismatch can come from either.
        qInfo("%s", CMArgbColumnFilter::Wide() ? "eight pixels at a time" : "libyuv's kernel");
        for (int i = 0; i < width; ++i) {
            const int at = i * 4;
            QVERIFY2(std::equal(actual.begin() + at, actual.begin() + at + 4, expected.begin() + at),
                     qPrintable(QStringLiteral("pixel %1 of %2: %3 %4 %5 %6, libyuv %7 %8 %9 %10")
                                    .arg(i)
                                    .arg(width)
                                    .arg(actual[size_t(at)])
                                    .arg(actual[size_t(at) + 1])
                                    .arg(actual[size_t(at) + 2])
                                    .arg(actual[size_t(at) + 3])
                                    .arg(expected[size_t(at)])
                                    .arg(expected[size_t(at) + 1])
                                    .arg(expected[size_t(at) + 2])
                                    .arg(expected[size_t(at) + 3])));
        }
        for (size_t i = size_t(width) * 4; i < actual.size(); ++i) {
            QVERIFY2(actual[i] == 0xA5, qPrintable(QStringLiteral("byte %1 past the row written").arg(i)));
        }

        // Prepared again for another row of the same size: the same bytes.
        filter.Prepare(width, x, dx);
        std::vector<uint8_t> again(actual.size(), 0xA5);
        filter.Filter(again.data(), source.data());
        QVERIFY(again == actual);
    }

    // A new size replaces the positions of the last one.
    void preparedAgainForAnotherSize()
    {
        // 100 pixels plus the three padding pixels, filled with a repeating pattern instead of
        // random bytes.
        std::vector<uint8_t> source(size_t(100 + 3) * 4);
        for (size_t i = 0; i < source.size(); ++i) {
            source[i] = uint8_t(i * 37);
        }
        CMArgbColumnFilter filter;
        // The last pixel starts at (72536 + 89 × 72000) >> 16 = 98, within the 103 pixels.
        filter.Prepare(90, 65536 + 7000, 72000);
        std::vector<uint8_t> first(90 * 4);
        filter.Filter(first.data(), source.data());
        // Three source pixels per target pixel; the last starts at 1 + 32 × 3 = 97.
        filter.Prepare(33, 65536, 196608);
        // The 16 trailing zero bytes are compared too, so any write past 33 pixels fails the test.
        std::vector<uint8_t> actual(33 * 4 + 16, 0);
        std::vector<uint8_t> expected(actual.size(), 0);
        filter.Filter(actual.data(), source.data());
        libyuv::ScaleARGBFilterCols_C(expected.data(), source.data(), 33, 65536, 196608);
        QVERIFY(actual == expected);
    }
};

KX_TEST_GUILESS_MAIN(TestCMArgbColumnFilter)
#include "tst_CMArgbColumnFilter.moc"
