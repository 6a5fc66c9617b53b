#include "core/CMEventLoopProbe.h"
#include "screens/browser/CMThumListModel.h"
#include "screens/browser/CMThumListView.h"
#include "screens/browser/ThumbnailWidget.h"
#include "screens/browser/tests/BrowserTestSupport.h"
#include "testsupport/CollidingNamesSupport.h"
#include "testsupport/KxAwait.h"
#include "testsupport/KxTestMain.h"
#include "testsupport/KxThreadCpu.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <algorithm>

// A delete in the local grid at its bound: 100,000 rows, thousands of them
// selected with their pictures shown (small ones, so that the budget holds
// them all): the last ones, whose files are gone already (the tiles go at
// once), or ones in the middle or spread over the grid, whose files the
// remover takes.
class TestDeleteAtBound : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { BrowserTest::InitTestCase(); }

    void shownTilesGoWithoutAWalkEach_data()
    {
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("step");
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("files");
        QTest::newRow("last 4,000, files gone") << ROWS - 4000 << 1 << 4000 << false;
        QTest::newRow("middle 10,000") << (ROWS - 10000) / 2 << 1 << 10000 << true;
        QTest::newRow("every 10th") << 0 << 10 << 10000 << true;
    }

    // Each removed row's ready flag is dropped by one look through the rows
    // left for all of them, not a walk of the grid a row; the rows behind
    // the removed ones move once, not once a removed row: the window
    // answers meanwhile.
    void shownTilesGoWithoutAWalkEach()
    {
        QFETCH(int, first);
        QFETCH(int, step);
        QFETCH(int, count);
        QFETCH(bool, files);
        QTemporaryDir dir;
        QStringList names;
        for (int i = 0; i < ROWS; ++i) {
            names.append(QStringLiteral("IMG_%1.jpg").arg(i, 6, 10, QLatin1Char('0')));
        }
        Costs costs;
        DeleteShownTiles(dir.path() + QStringLiteral("/images"), names, first, step, count, files, &costs);
        if (QTest::currentTestFailed()) {
            return;
        }
        // Each time removals leave the grid together, the rows behind them
        // move into the gap and close it, once each in all, and the rows left
        // are looked through once for the ready flags of all of them: three
        // times the grid's rows at most, where a row at a time costs as many
        // times that as rows go.
        QVERIFY2(costs.work <= 3 * ROWS * costs.passes,
                 qPrintable(QStringLiteral("%1 rows moved or looked through in %2 passes for %3 removed of %4")
                                .arg(costs.work)
                                .arg(costs.passes)
                                .arg(count)
                                .arg(ROWS)));
    }

    // The last 4,000 files, whose paths are chosen to share Qt's hash of
    // text (and so do their keys), against plain names of the same length:
    // the removals under way are looked up by a keyed hash, so the window
    // holds about as long for either.
    void collidingPathsHoldNoLonger()
    {
        const int count = 4000;
        QTemporaryDir dir;
        const QString folder = dir.path() + QStringLiteral("/images");
        const QString prefix = folder + QLatin1Char('/');
        const QStringList colliding =
            Colliding::Make(count, [&prefix](const QString& name, uint seed) { return qHash(prefix + name, seed); });
        QVERIFY2(!colliding.isEmpty(), "no colliding paths could be made for Qt's hash here");
        QCOMPARE(qHash(prefix + colliding.last(), qGlobalQHashSeed()),
                 qHash(prefix + colliding.first(), qGlobalQHashSeed()));
        const int length = colliding.first().size() - 8;
        QStringList plain;
        for (int i = 0; i < ROWS; ++i) {
            plain.append(QStringLiteral("IMG_%1.jpg").arg(i, length, 10, QLatin1Char('0')));
        }
        // Digits sort before letters: the colliding names are the last rows.
        QStringList mixed = plain.mid(0, ROWS - count) + colliding;
        std::sort(mixed.begin(), mixed.end());

        Costs plainCosts;
        DeleteShownTiles(folder, plain, ROWS - count, 1, count, true, &plainCosts);
        if (QTest::currentTestFailed()) {
            return;
        }
        Costs collidingCosts;
        DeleteShownTiles(folder, mixed, ROWS - count, 1, count, true, &collidingCosts);
        if (QTest::currentTestFailed()) {
            return;
        }
        QVERIFY2(collidingCosts.deleteCpu < 2 * plainCosts.deleteCpu,
                 qPrintable(QStringLiteral("the delete took %1 ms of the window's thread for colliding paths, "
                                           "%2 ms for plain ones")
                                .arg(collidingCosts.deleteCpu / 1000000)
                                .arg(plainCosts.deleteCpu / 1000000)));
    }

private:
    struct Costs
    {
        qint64 buildCpu = -1;   // ns of the window's thread to make the grid
        qint64 deleteCpu = -1;  // ns of the window's thread from the delete to its end
        qint64 stall = -1;      // the longest the window went without answering, ms
        qint64 work = -1;       // rows the grid's model moved or looked through
        int passes = -1;        // times removed rows left the grid
    };

    // A grid of a record a name (in that order, their files in folder),
    // count of them from first on, step apart, selected with their pictures
    // shown, and deleted.
    static void DeleteShownTiles(const QString& folder, const QStringList& names, int first, int step, int count,
                                 bool files, Costs* costs)
    {
        QVERIFY(QDir().mkpath(folder));
        BrowserTest::Status()->SetValue(STATUS_APPLICATION_DATA_DIRECTORY, folder, false);
        const int rows = names.size();
        QList<QSharedPointer<CMImageData> > list;
        ThumbnailWidget panel;
        panel.SetImageList(&list);
        panel.resize(900, 500);
        panel.show();
        panel.SetWidgetID(1);
        for (const QString& name : names) {
            list.append(BrowserTest::Record(name, folder + QLatin1Char('/') + name));
        }
        const qint64 buildStart = KxThreadCpuNsec();
        panel.MakeBlankList();
        costs->buildCpu = KxThreadCpuNsec() - buildStart;
        CMThumListView* view = panel.ListView();
        QCOMPARE(view->GetRowCount(), rows);

        QImage tiny(4, 4, QImage::Format_RGB32);
        tiny.fill(Qt::red);
        QItemSelection selected;
        QStringList deleted;
        for (int k = 0; k < count; ++k) {
            const int i = first + k * step;
            if (files) {
                QFile file(list.at(i)->GetFilePath());
                QVERIFY(file.open(QIODevice::WriteOnly));
            }
            list.at(i)->SetThumbImage(tiny);
            list.at(i)->SetThumbReceived(true);
            list.at(i)->SetDataStatus(0);
            view->SetItemReady(i, true, false);
            selected.select(view->model()->index(i, 0), view->model()->index(i, 0));
            deleted.append(list.at(i)->GetDisplayName());
        }
        const int readyRow = first == 0 ? rows - 1 : 0;
        view->SetItemReady(readyRow, true, false);
        const QString readyKey = list.at(readyRow)->GetDisplayName();
        QCOMPARE(view->Model()->ReadyCount(), count + 1);
        panel.SetSelectable(true);
        view->selectionModel()->select(selected, QItemSelectionModel::Select);
        // Its ranges hold persistent indexes, which every removal updates.
        selected.clear();

        CMEventLoopProbe probe;
        probe.Start();
        QTRY_VERIFY_WITH_TIMEOUT(probe.AnsweredPings() > 0, KX_AWAIT_MSEC);
        probe.Reset();
        const qint64 deleteStart = KxThreadCpuNsec();
        const qint64 workBefore = view->Model()->RemovalWork();
        QSignalSpy passes(&panel, &ThumbnailWidget::RowsRemovedEvent);
        panel.DeleteSelectedThumbFile();
        QTRY_COMPARE_WITH_TIMEOUT(panel.DeletesUnderWay(), 0, KX_AWAIT_MSEC);
        QTRY_COMPARE_WITH_TIMEOUT(list.size(), rows - count, KX_AWAIT_MSEC);
        costs->deleteCpu = KxThreadCpuNsec() - deleteStart;
        costs->work = view->Model()->RemovalWork() - workBefore;
        costs->passes = passes.count();
        const qint64 answered = probe.AnsweredPings();
        QTRY_VERIFY_WITH_TIMEOUT(probe.AnsweredPings() > answered + 1, KX_AWAIT_MSEC);
        probe.Stop();

        QCOMPARE(view->GetRowCount(), rows - count);
        // The rows left keep their order, each tile on its own record.
        for (int row = 0; row < rows - count; ++row) {
            if (view->Model()->KeyHeldAt(row) != list.at(row)->Key() ||
                (row > 0 && list.at(row - 1)->GetDisplayName() >= list.at(row)->GetDisplayName())) {
                QFAIL(qPrintable(QStringLiteral("row %1 shows %2, the list holds %3")
                                     .arg(row)
                                     .arg(view->Model()->KeyAt(row), list.at(row)->GetDisplayName())));
            }
        }
        for (const QString& key : qAsConst(deleted)) {
            QVERIFY2(panel.RowOfKey(key) < 0, qPrintable(key));
            QVERIFY(!QFileInfo::exists(folder + QLatin1Char('/') + key.mid(1)));
        }
        QCOMPARE(view->Model()->ReadyCount(), 1);
        QVERIFY(view->Model()->IsReady(readyKey));
        costs->stall = probe.LongestOwnStallMsec();
        qInfo("grid %lld ms, delete %lld ms of the window's thread; longest stall %lld ms; %lld rows moved or looked through in %d passes",
              costs->buildCpu / 1000000, costs->deleteCpu / 1000000, costs->stall, costs->work, costs->passes);
    }

    static constexpr int ROWS = 100000;
};

KX_TEST_MAIN(TestDeleteAtBound)
#include "tst_DeleteAtBound.moc"
