#include "core/CMEventLoopProbe.h"
#include "screens/browser/CMThumListModel.h"
#include "screens/browser/CMThumListView.h"
#include "screens/browser/ThumbnailWidget.h"
#include "screens/browser/tests/BrowserTestSupport.h"
#include "testsupport/KxAwait.h"
#include "testsupport/KxTestMain.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QTemporaryDir>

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
        const QString folder = dir.path() + QStringLiteral("/images");
        QVERIFY(QDir().mkpath(folder));
        BrowserTest::Status()->SetValue(STATUS_APPLICATION_DATA_DIRECTORY, folder, false);
        QList<QSharedPointer<CMImageData> > list;
        ThumbnailWidget panel;
        panel.SetImageList(&list);
        panel.resize(900, 500);
        panel.show();
        panel.SetWidgetID(1);
        for (int i = 0; i < ROWS; ++i) {
            const QString name = QStringLiteral("IMG_%1.jpg").arg(i, 6, 10, QLatin1Char('0'));
            list.append(BrowserTest::Record(name, folder + QLatin1Char('/') + name));
        }
        panel.MakeBlankList();
        CMThumListView* view = panel.ListView();
        QCOMPARE(view->GetRowCount(), ROWS);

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
        const int readyRow = first == 0 ? ROWS - 1 : 0;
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
        QTRY_COMPARE_WITH_TIMEOUT(list.size(), ROWS - count, KX_AWAIT_MSEC);
        const qint64 answered = probe.AnsweredPings();
        QTRY_VERIFY(probe.AnsweredPings() > answered + 1);
        probe.Stop();

        QCOMPARE(view->GetRowCount(), ROWS - count);
        // The rows left keep their order, each tile on its own record.
        for (int row = 0; row < ROWS - count; ++row) {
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
        QVERIFY2(probe.LongestOwnStallMsec() < 1000,
                 qPrintable(QStringLiteral("the window did not answer for %1 ms of its own")
                                .arg(probe.LongestOwnStallMsec())));
    }

private:
    static constexpr int ROWS = 100000;
};

KX_TEST_MAIN(TestDeleteAtBound)
#include "tst_DeleteAtBound.moc"
