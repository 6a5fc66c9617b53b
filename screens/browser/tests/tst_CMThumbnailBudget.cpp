#include "screens/browser/CMThumbnailBudget.h"
#include "testsupport/CollidingNamesSupport.h"
#include "testsupport/KxTestMain.h"
#include "testsupport/KxThreadCpu.h"

#include <QtTest>


// The rule that bounds the grid's decoded thumbnails.
class TestCMThumbnailBudget : public QObject
{
    Q_OBJECT

private:
    static constexpr qint64 TILE = 1000;
    static constexpr qint64 COST = TILE + CMThumbnailBudget::PICTURE_OVERHEAD_BYTES;

    static QString Key(int i) { return QStringLiteral("?P%1.jpg").arg(i, 5, 10, QChar('0')); }

    static QStringList Keys(int from, int to)
    {
        QStringList keys;
        for (int i = from; i < to; ++i) {
            keys << Key(i);
        }
        return keys;
    }

    // The least CPU time of three rounds: keys shown, held, and released.
    static qint64 HoldAndRelease(const QStringList& keys)
    {
        qint64 least = -1;
        for (int round = 0; round < 3; ++round) {
            CMThumbnailBudget budget(qint64(keys.size()) * COST);
            const qint64 start = KxThreadCpuNsec();
            budget.SetShown(keys);
            for (const QString& key : keys) {
                budget.Hold(key, TILE);
            }
            for (const QString& key : keys) {
                budget.Release(key);
            }
            const qint64 spent = KxThreadCpuNsec() - start;
            least = least < 0 ? spent : qMin(least, spent);
        }
        return least;
    }

private slots:
    void staysWithinLimitWhileScrolling()
    {
        // Room for ten pictures; windows of four keys scrolled over 1000.
        CMThumbnailBudget budget(10 * COST);
        QSet<QString> dropped;
        for (int first = 0; first < 1000; first += 4) {
            budget.SetShown(Keys(first, first + 4));
            for (const QString& key : Keys(first, first + 4)) {
                budget.Hold(key, TILE);
                for (const QString& gone : budget.TakeOverflow()) {
                    QVERIFY2(!dropped.contains(gone), qPrintable(gone));
                    dropped.insert(gone);
                    QVERIFY(!budget.IsHeld(gone));
                }
                QVERIFY2(budget.HeldBytes() <= budget.LimitBytes(), qPrintable(QString::number(budget.HeldBytes())));
                QCOMPARE(budget.HeldBytes(), budget.HeldCount() * COST);
            }
            // What is shown stays.
            for (const QString& key : Keys(first, first + 4)) {
                QVERIFY(budget.IsHeld(key));
            }
        }
        QVERIFY(budget.HeldCount() >= 4);
        QVERIFY(dropped.contains(Key(0)));
        QVERIFY(!dropped.contains(Key(999)));
    }

    void leastRecentlyShownGoesFirst()
    {
        CMThumbnailBudget budget(4 * COST);
        for (int i = 0; i < 4; ++i) {
            budget.SetShown({Key(i)});
            budget.Hold(Key(i), TILE);
            QVERIFY(budget.TakeOverflow().isEmpty());
        }
        // Key 0 shown again: 1 is now the least recently shown.
        budget.SetShown({Key(0)});
        budget.SetShown({Key(4)});
        budget.Hold(Key(4), TILE);
        // Five over a limit of four: down to three (a quarter below).
        QCOMPARE(budget.TakeOverflow(), QStringList({Key(1), Key(2)}));
        QVERIFY(budget.IsHeld(Key(0)));
        QCOMPARE(budget.HeldCount(), 3);
    }

    void shownKeysKeptOverLimit()
    {
        // A screen larger than the limit keeps its pictures; others go.
        CMThumbnailBudget budget(2 * COST);
        budget.Hold(Key(99), TILE);
        budget.SetShown(Keys(0, 5));
        for (const QString& key : Keys(0, 5)) {
            budget.Hold(key, TILE);
        }
        QCOMPARE(budget.TakeOverflow(), QStringList({Key(99)}));
        QCOMPARE(budget.HeldCount(), 5);
        QVERIFY(budget.TakeOverflow().isEmpty());
    }

    void heldAgainReplacesSize()
    {
        CMThumbnailBudget budget(100 * COST);
        budget.Hold(Key(1), TILE);
        budget.Hold(Key(1), 3 * TILE);
        QCOMPARE(budget.HeldCount(), 1);
        QCOMPARE(budget.HeldBytes(), 3 * TILE + CMThumbnailBudget::PICTURE_OVERHEAD_BYTES);
        budget.Release(Key(1));
        budget.Release(Key(1));
        QCOMPARE(budget.HeldBytes(), qint64(0));
        QCOMPARE(budget.HeldCount(), 0);
    }

    void tinyPicturesBoundedByCount()
    {
        // Empty pictures still cost their overhead: their count is bounded.
        CMThumbnailBudget budget(10 * CMThumbnailBudget::PICTURE_OVERHEAD_BYTES);
        for (int i = 0; i < 1000; ++i) {
            budget.Hold(Key(i), 0);
            budget.TakeOverflow();
            QVERIFY(budget.HeldCount() <= 10);
        }
    }

    void lowerLimitDropsAtOnce()
    {
        CMThumbnailBudget budget;
        QCOMPARE(budget.LimitBytes(), CMThumbnailBudget::DEFAULT_LIMIT_BYTES);
        for (int i = 0; i < 20; ++i) {
            budget.Hold(Key(i), TILE);
        }
        QVERIFY(budget.TakeOverflow().isEmpty());
        budget.SetLimitBytes(8 * COST);
        QCOMPARE(budget.TakeOverflow(), Keys(0, 14));
        budget.Clear();
        QCOMPARE(budget.HeldCount(), 0);
        QCOMPARE(budget.HeldBytes(), qint64(0));
    }

    // Keys chosen to share Qt's hash of text cost about what plain keys of
    // the same length cost, not a walk over the keys held for each.
    void collidingKeysCostNoMore()
    {
        const QString tooHigh = Colliding::CollidingCostTooHigh(5000, QStringLiteral("?"), HoldAndRelease);
        QVERIFY2(tooHigh.isEmpty(), qPrintable(tooHigh));
    }
};

KX_TEST_MAIN(TestCMThumbnailBudget)
#include "tst_CMThumbnailBudget.moc"
