/*
 * Checks CMPlaneColumnFilter, which resamples one byte row to a new width by linear blending.
 * Prepare takes the target width, the source width, the source position of the first target sample
 * and the step between samples, and refuses what it can't do. Filter and FilterPlain then write
 * the row from a source that carries SOURCE_SLACK bytes past its end. Each data row feeds the same
 * random source to both paths. The plain output must come within one level of a double-precision
 * reference, the wide output must equal the plain one byte for byte, and bytes past the last whole
 * group must stay as they were.
 */
#include "device/CMPlaneColumnFilter.h"
#include "testsupport/KxTestMain.h"

#include <QRandomGenerator>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <vector>

// The blend across a row of one byte plane, against the plain bilinear
// formula worked out here in doubles, and sixteen at a time against one at
// a time, byte for byte.
class TestCMPlaneColumnFilter : public QObject
{
    Q_OBJECT

private slots:
    void blendsAsTheFormula_data()
    {
        QTest::addColumn<int>("sourceWidth");
        QTest::addColumn<int>("width");
        QTest::addColumn<double>("first");
        QTest::addColumn<double>("step");
        // The source position of target sample 0's centre is (0 + 0.5) * source / target - 0.5.
        // For 1920 to 1670 that is 0.5 * 1.1497 - 0.5, about 0.075.
        const auto centred = [](int source, int target) { return 0.5 * source / target - 0.5; };
        QTest::newRow("1920 to the pane's 1670") << 1920 << 1670 << centred(1920, 1670) << 1920.0 / 1670;
        // The colour plane has half the samples across, so a luma position p becomes (p + 0.5) / 2
        // - 0.5. Here that is (0.075 + 0.5) / 2 - 0.5, about -0.213, left of the first sample, and
        // the step is halved too.
        QTest::newRow("colour of 1920 to 1670") << 960 << 1670 << (centred(1920, 1670) + 0.5) / 2 - 0.5
                                                << 960.0 / 1670;
        // With step 2, sample 0's centre lies at 0.5 * 2 - 0.5 = 0.5, halfway between source
        // samples 0 and 1.
        QTest::newRow("halved exactly") << 1920 << 960 << 0.5 << 2.0;
        QTest::newRow("widened") << 640 << 1436 << centred(640, 1436) << 640.0 / 1436;
        QTest::newRow("one sample") << 1 << 1 << 0.0 << 1.0;
        QTest::newRow("seven: no group of eight") << 9 << 7 << centred(9, 7) << 9.0 / 7;
        QTest::newRow("nine: one after a group") << 10 << 9 << centred(10, 9) << 10.0 / 9;
        // First -3.7 puts the early samples left of the row, so the reference clamps them to
        // source sample 0.
        QTest::newRow("starting before the row") << 100 << 90 << -3.7 << 1.05;
        // With 10.2 and step 1.1, the last of 90 samples lands at 10.2 + 89 * 1.1 = 108.1, which
        // is clamped to 99. There the left and right neighbours are the same sample.
        QTest::newRow("running past the row") << 100 << 90 << 10.2 << 1.1;
        // 0.996 puts the first blend weight just short of a whole sample, where rounding of the
        // fraction matters most.
        QTest::newRow("fractions near a whole sample") << 64 << 61 << 0.996 << 1.0 + 1.0 / 61;
    }

    void blendsAsTheFormula()
    {
        QFETCH(int, sourceWidth);
        QFETCH(int, width);
        QFETCH(double, first);
        QFETCH(double, step);
        // The slack after the row is filled with random bytes like the row itself, not zeros.
        std::vector<uint8_t> source(size_t(sourceWidth) + CMPlaneColumnFilter::SOURCE_SLACK);
        // The seed comes from the sizes, so each data row gets its own bytes and every run repeats
        // them. 1920 to 1670 seeds 1920 * 31 + 1670 = 61190.
        QRandomGenerator random(quint32(sourceWidth * 31 + width));
        for (uint8_t& byte : source) {
            byte = uint8_t(random.bounded(256));
        }
        CMPlaneColumnFilter filter;
        QVERIFY(filter.Prepare(width, sourceWidth, first, step));

        // What the filter may write: whole groups; past them stays.
        const int written = (width + CMPlaneColumnFilter::TARGET_GROUP - 1) / CMPlaneColumnFilter::TARGET_GROUP *
                            CMPlaneColumnFilter::TARGET_GROUP;
        constexpr int CANARY = 32;
        // Both outputs start as 0xA5 throughout, so any byte past the written groups that changed
        // shows up in the canary check.
        std::vector<uint8_t> wide(size_t(written) + CANARY, 0xA5);
        std::vector<uint8_t> plain(wide.size(), 0xA5);
        filter.Filter(wide.data(), source.data());
        filter.FilterPlain(plain.data(), source.data());
        // Logs which path Wide() reports for this machine, since the wide-versus-plain comparison
        // is only meaningful when it is taken.
        qInfo("%s", CMPlaneColumnFilter::Wide() ? "sixteen at a time" : "one at a time");
        QVERIFY(std::all_of(wide.begin() + written, wide.end(), [](uint8_t b) { return b == 0xA5; }));
        for (int i = 0; i < width; ++i) {
            // Reference: clamp the position into the row, blend the two neighbours by the
            // fraction, and round to nearest. At the last sample, right equals left, so the
            // fraction has no effect.
            const double u = std::clamp(first + i * step, 0.0, double(sourceWidth - 1));
            const int left = int(u);
            const int right = std::min(left + 1, sourceWidth - 1);
            const double exact = source[size_t(left)] + (source[size_t(right)] - source[size_t(left)]) * (u - left);
            const int expected = int(std::lround(exact));
            // The plain path gets one level of slack either way against the rounded double; the
            // wide path gets none.
            QVERIFY2(std::abs(int(plain[size_t(i)]) - expected) <= 1,
                     qPrintable(QStringLiteral("sample %1 at %2: %3, the formula %4")
                                    .arg(i)
                                    .arg(u)
                                    .arg(plain[size_t(i)])
                                    .arg(exact)));
            QVERIFY2(wide[size_t(i)] == plain[size_t(i)],
                     qPrintable(QStringLiteral("sample %1: %2 at a time, %3 one at a time")
                                    .arg(i)
                                    .arg(wide[size_t(i)])
                                    .arg(plain[size_t(i)])));
        }
    }

    // Eight neighbours read from one window of 16 bytes: more than halving
    // is refused, not read past the window.
    void moreThanHalvingIsRefused()
    {
        CMPlaneColumnFilter filter;
        // Step 2.0, exact halving, is accepted, while 2.3 is refused; a zero width and a NaN first
        // position are refused too.
        QVERIFY(filter.Prepare(835, 1920, 0.5, 2.0));
        QVERIFY(!filter.Prepare(835, 1920, 0.5, 2.3));
        QVERIFY(!filter.Prepare(0, 1920, 0.5, 1.0));
        QVERIFY(!filter.Prepare(10, 1920, std::nan(""), 1.0));
    }
};

KX_TEST_GUILESS_MAIN(TestCMPlaneColumnFilter)
#include "tst_CMPlaneColumnFilter.moc"
