#include "core/CMEventLoopProbe.h"
#include "screens/browser/CMThumListModel.h"
#include "screens/browser/CMThumListView.h"
#include "screens/browser/ThumbnailWidget.h"
#include "screens/browser/tests/BrowserTestSupport.h"
#include "testsupport/KxAwait.h"
#include "testsupport/KxTestMain.h"

#include <QDir>
#include <QItemSelectionModel>
#include <QTemporaryDir>

// A delete in the local grid at its bound: 100,000 rows, the last 4,000
// selected with their pictures shown (small ones, so that the budget holds
// them all). The files are gone already, so the tiles go at once.
class TestDeleteAtBound : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { BrowserTest::InitTestCase(); }

    // Each removed row's ready flag is dropped by one look through the rows
    // left for all of them, not a walk of the grid a row: the window
    // answers meanwhile.
    void shownTilesGoWithoutAWalkEach()
    {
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
        for (int i = ROWS - DELETED; i < ROWS; ++i) {
            list.at(i)->SetThumbImage(tiny);
            list.at(i)->SetThumbReceived(true);
            list.at(i)->SetDataStatus(0);
            view->SetItemReady(i, true, false);
        }
        view->SetItemReady(0, true, false);
        QCOMPARE(view->Model()->ReadyCount(), DELETED + 1);
        panel.SetSelectable(true);
        view->selectionModel()->select(QItemSelection(view->model()->index(ROWS - DELETED, 0),
                                                      view->model()->index(ROWS - 1, 0)),
                                       QItemSelectionModel::Select);

        CMEventLoopProbe probe;
        probe.Start();
        QTRY_VERIFY(probe.AnsweredPings() > 0);
        probe.Reset();
        panel.DeleteSelectedThumbFile();
        QTRY_COMPARE_WITH_TIMEOUT(panel.DeletesUnderWay(), 0, KX_AWAIT_MSEC);
        QTRY_COMPARE_WITH_TIMEOUT(list.size(), ROWS - DELETED, KX_AWAIT_MSEC);
        const qint64 answered = probe.AnsweredPings();
        QTRY_VERIFY(probe.AnsweredPings() > answered + 1);
        probe.Stop();

        QCOMPARE(view->GetRowCount(), ROWS - DELETED);
        QCOMPARE(view->Model()->KeyAt(ROWS - DELETED - 1), list.last()->GetDisplayName());
        QCOMPARE(view->Model()->ReadyCount(), 1);
        QVERIFY(view->Model()->IsReady(list.first()->GetDisplayName()));
        QVERIFY2(probe.LongestOwnStallMsec() < 1000,
                 qPrintable(QStringLiteral("the window did not answer for %1 ms of its own")
                                .arg(probe.LongestOwnStallMsec())));
    }

private:
    static constexpr int ROWS = 100000;
    static constexpr int DELETED = 4000;
};

KX_TEST_MAIN(TestDeleteAtBound)
#include "tst_DeleteAtBound.moc"
