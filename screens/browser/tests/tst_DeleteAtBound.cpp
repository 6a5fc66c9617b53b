#include "core/CMEventLoopProbe.h"
#include "screens/browser/CMThumListModel.h"
#include "screens/browser/CMThumListView.h"
#include "screens/browser/ThumbnailWidget.h"
#include "screens/browser/tests/BrowserTestSupport.h"
#include "screens/browser/tests/CollidingNamesSupport.h"
#include "testsupport/KxAwait.h"
#include "testsupport/KxTestMain.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QItemSelectionModel>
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
        qint64 stall = -1;
        DeleteShownTiles(dir.path() + QStringLiteral("/images"), names, first, step, count, files, &stall);
        if (QTest::currentTestFailed()) {
            return;
        }
        QVERIFY2(stall < 1000, qPrintable(QStringLiteral("the window did not answer for %1 ms of its own").arg(stall)));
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

        qint64 plainStall = -1;
        DeleteShownTiles(folder, plain, ROWS - count, 1, count, true, &plainStall);
        if (QTest::currentTestFailed()) {
            return;
        }
        qint64 collidingStall = -1;
        DeleteShownTiles(folder, mixed, ROWS - count, 1, count, true, &collidingStall);
        if (QTest::currentTestFailed()) {
            return;
        }
        QVERIFY2(collidingStall < 2 * plainStall,
                 qPrintable(QStringLiteral("the window held %1 ms for colliding paths, %2 ms for plain ones")
                                .arg(collidingStall)
                                .arg(plainStall)));
    }

private:
    // A grid of a record a name (in that order, their files in folder),
    // count of them from first on, step apart, selected with their pictures
    // shown, and deleted; stall: the longest the window went without
    // answering meanwhile, of its own.
    static void DeleteShownTiles(const QString& folder, const QStringList& names, int first, int step, int count,
                                 bool files, qint64* stall)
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
        panel.MakeBlankList();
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
        QTRY_VERIFY(probe.AnsweredPings() > 0);
        probe.Reset();
        panel.DeleteSelectedThumbFile();
        QTRY_COMPARE_WITH_TIMEOUT(panel.DeletesUnderWay(), 0, KX_AWAIT_MSEC);
        QTRY_COMPARE_WITH_TIMEOUT(list.size(), rows - count, KX_AWAIT_MSEC);
        const qint64 answered = probe.AnsweredPings();
        QTRY_VERIFY(probe.AnsweredPings() > answered + 1);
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
        *stall = probe.LongestOwnStallMsec();
    }

    static constexpr int ROWS = 100000;
};

KX_TEST_MAIN(TestDeleteAtBound)
#include "tst_DeleteAtBound.moc"
