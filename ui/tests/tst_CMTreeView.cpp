/*
 * Drives CMTreeView with synthetic presses, moves and releases on its viewport, and checks how the
 * rows pressed, crossed and released decide between a tap and a swipe. Results come from the
 * clicked signal, the selection and the log lines written by mouseReleaseEvent, mousePressEvent
 * and currentChanged. Each log count is taken before and after a gesture, so earlier output does
 * not matter. init gives every test a fresh window, view and ten-row model, and cleanup deletes
 * them. The last two tests cover the scroll bar style objects the view creates.
 */
#include "testsupport/KxTestMain.h"
#include "ui/CMTreeView.h"
#include "ui/CMTreeViewScrollBarStyle.h"
#include "ui/tests/UiTestSupport.h"

#include <QPointer>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QStyleFactory>

using namespace UiTest;

namespace
{
// Every expected gesture line ends with the release handler's signature, so only lines written by
// mouseReleaseEvent are counted.
const QString RELEASE_SIGNATURE = QStringLiteral(" (virtual void CMTreeView::mouseReleaseEvent(QMouseEvent*))");

QString ClickLine(int press, int release)
{
    return QStringLiteral("INFO  - [OP]Click/Tap  Press=%1  Release=%2").arg(press).arg(release) + RELEASE_SIGNATURE;
}

QString SwipeLine(int press, int release)
{
    return QStringLiteral("INFO  - [OP]Swype  Press=%1  Release=%2").arg(press).arg(release) + RELEASE_SIGNATURE;
}
} // namespace

class TestCMTreeView : public QObject
{
    Q_OBJECT

private:
    // The window owns the view, and the view owns the model, so deleting the window in cleanup
    // frees all three.
    QWidget* m_Window = nullptr;
    CMTreeView* m_View = nullptr;
    QStandardItemModel* m_Model = nullptr;

    // Rows 0 and 1 are folders "A" and "B" with three entries each; rows 2 to 9 are plain.
    QModelIndex Top(int row) const { return m_Model->index(row, 0); }
    QModelIndex Child(int parent, int row) const { return m_Model->index(row, 0, Top(parent)); }
    // Gestures aim at the centre of a row's rectangle, so the row must lie inside the 700 pixel
    // high viewport.
    QPoint At(const QModelIndex& index) const { return m_View->visualRect(index).center(); }
    QWidget* Port() const { return m_View->viewport(); }
    bool Selected(const QModelIndex& index) const { return m_View->selectionModel()->isSelected(index); }

    void Tap(const QModelIndex& index)
    {
        Press(Port(), At(index));
        Release(Port(), At(index));
    }

private slots:
    void initTestCase() { ApplyDesignScreen(); }

    void init()
    {
        m_Window = new QWidget();
        m_Window->resize(300, 700);
        m_View = new CMTreeView(m_Window);
        m_View->setGeometry(0, 0, 300, 700);
        m_Model = new QStandardItemModel(m_View);
        // The two folders get children named a0 to a2 and b0 to b2; the remaining rows are named
        // r2 to r9.
        for (int row = 0; row < 10; ++row) {
            auto* item = new QStandardItem(row < 2 ? QString(QLatin1Char('A' + row)) : QStringLiteral("r%1").arg(row));
            if (row < 2) {
                for (int child = 0; child < 3; ++child) {
                    item->appendRow(new QStandardItem(QStringLiteral("%1%2").arg(QLatin1Char('a' + row)).arg(child)));
                }
            }
            m_Model->appendRow(item);
        }
        m_View->setModel(m_Model);
        // expandAll gives the Child indexes a rectangle to press on.
        m_View->expandAll();
        m_Window->show();
        // Waiting for exposure gives the viewport real geometry before any event is sent.
        QVERIFY(QTest::qWaitForWindowExposed(m_Window));
    }

    void cleanup()
    {
        delete m_Window;
        m_Window = nullptr;
    }

    void tapOnRowNotCurrent()
    {
        QSignalSpy clicked(m_View, &QAbstractItemView::clicked);
        const int swipes = CountLog(SwipeLine(4, -1));
        // The press is expected to log mousePress=-1 and not to select row 4 yet; the selection
        // waits for the release.
        const int presses = CountLog(QStringLiteral("TRACE - [OP]mousePress=-1 "
                                                    "(virtual void CMTreeView::mousePressEvent(QMouseEvent*))"));
        Press(Port(), At(Top(4)));
        QVERIFY(!Selected(Top(4)));
        Release(Port(), At(Top(4)));
        // This single tap is logged with the Swype wording and Release=-1, yet it still emits
        // clicked once, makes row 4 current and selects it.
        QCOMPARE(CountLog(SwipeLine(4, -1)) - swipes, 1);
        QCOMPARE(CountLog(QStringLiteral("TRACE - [OP]mousePress=-1 "
                                         "(virtual void CMTreeView::mousePressEvent(QMouseEvent*))"))
                     - presses,
                 1);
        QCOMPARE(clicked.count(), 1);
        QCOMPARE(m_View->currentIndex(), Top(4));
        QVERIFY(Selected(Top(4)));
    }

    void tapOnCurrentRow()
    {
        Tap(Top(4));
        // Clearing the selection leaves row 4 current, so the second tap takes the current-row
        // path, logs Click with -1 and -1, and must select the row again.
        m_View->selectionModel()->clearSelection();
        const int taps = CountLog(ClickLine(-1, -1));
        QSignalSpy clicked(m_View, &QAbstractItemView::clicked);
        Tap(Top(4));
        QCOMPARE(CountLog(ClickLine(-1, -1)) - taps, 1);
        QCOMPARE(clicked.count(), 1);
        QVERIFY(Selected(Top(4)));
    }

    void swipeSelectsNothing()
    {
        Tap(Top(8));
        QVERIFY(Selected(Top(8)));
        QSignalSpy clicked(m_View, &QAbstractItemView::clicked);
        // Row 8 is selected first, so the test can see that a swipe leaves an earlier selection
        // alone.
        const int swipes = CountLog(SwipeLine(3, 5));
        Press(Port(), At(Top(3)));
        Move(Port(), At(Top(4)));
        Move(Port(), At(Top(5)));
        Release(Port(), At(Top(5)));
        QCOMPARE(CountLog(SwipeLine(3, 5)) - swipes, 1);
        // The swipe still moves the current index to the release row, but it selects nothing and
        // emits no clicked.
        QCOMPARE(m_View->currentIndex(), Top(5));
        QVERIFY(Selected(Top(8)));
        QVERIFY(!Selected(Top(3)));
        QVERIFY(!Selected(Top(5)));
        QCOMPARE(clicked.count(), 0);
    }

    void backToTheFirstRowIsATap()
    {
        Tap(Top(8));
        const int taps = CountLog(ClickLine(3, 3));
        // Leaving row 3 and returning before the release counts as a tap on row 3. It is logged as
        // Click 3 and 3 and replaces the selection of row 8.
        Press(Port(), At(Top(3)));
        Move(Port(), At(Top(5)));
        Move(Port(), At(Top(3)));
        Release(Port(), At(Top(3)));
        QCOMPARE(CountLog(ClickLine(3, 3)) - taps, 1);
        QCOMPARE(m_View->currentIndex(), Top(3));
        QVERIFY(Selected(Top(3)));
        QVERIFY(!Selected(Top(8)));
    }

    // The same row number under another parent is another entry: a swipe.
    void sameRowUnderAnotherParentIsASwipe()
    {
        Tap(Top(8));
        const int swipes = CountLog(SwipeLine(0, 0));
        const int taps = CountLog(ClickLine(0, 0));
        // Both logged numbers are 0 because they are rows within each parent, and the expected
        // Swype line with no Click shows that the parent is compared as well.
        Press(Port(), At(Child(0, 0)));
        Move(Port(), At(Child(0, 1)));
        Move(Port(), At(Child(1, 0)));
        Release(Port(), At(Child(1, 0)));
        QCOMPARE(CountLog(SwipeLine(0, 0)) - swipes, 1);
        QCOMPARE(CountLog(ClickLine(0, 0)) - taps, 0);
        QCOMPARE(m_View->currentIndex(), Child(1, 0));
        QVERIFY(!Selected(Child(1, 0)));
        QVERIFY(!Selected(Child(0, 0)));
        QVERIFY(Selected(Top(8)));
    }

    void currentChangeLogged()
    {
        Tap(Top(2));
        // Moving the current index from row 2 to row 6 is expected to log current=6, previous=2
        // and 6->-1 once.
        const QString line = QStringLiteral("TRACE - current=6  previous=2  6->-1 "
                                            "(virtual void CMTreeView::currentChanged(const QModelIndex&, const QModelIndex&))");
        const int before = CountLog(line);
        m_View->setCurrentIndex(Top(6));
        QCOMPARE(CountLog(line) - before, 1);
        // Outside a gesture the selection is not held back.
        QVERIFY(Selected(Top(6)));
    }

    void scrollBars()
    {
        // On this doubled screen each scroll bar is 28 pixels thick, and the style sheet's radius
        // of 14 pixels is half of that.
        ApplyScreen(2048, 1536, 96.0);
        CMTreeView view;
        QCOMPARE(view.verticalScrollBar()->sizeHint().width(), 28);
        QCOMPARE(view.horizontalScrollBar()->sizeHint().height(), 28);
        const QString sheet = QStringLiteral(
            "QScrollBar{border:0px; background:#505050; margin:0px 0px 0 0px; border-radius:14px;}"
            "QScrollBar::handle{border-radius:14px; border:4px solid #505050;min-height: 100px;background:white;}"
            "QScrollBar::add-line{border:0px; width:0px; height:0px;}"
            "QScrollBar::sub-line{border:0px; width:0px; height:0px;}"
            "QScrollBar::add-page,QScrollBar::sub-page{background:none;}"
            "QScrollBar::handle:disabled{background:#505050;}");
        QCOMPARE(view.verticalScrollBar()->styleSheet(), sheet);
        QCOMPARE(view.horizontalScrollBar()->styleSheet(), sheet);

        // The view creates one CMTreeViewScrollBarStyle per scroll bar. Only the extent differs;
        // the other sampled metrics must match fusion.
        const QList<CMTreeViewScrollBarStyle*> styles = view.findChildren<CMTreeViewScrollBarStyle*>();
        QCOMPARE(styles.size(), 2);
        QScopedPointer<QStyle> fusion(QStyleFactory::create(QStringLiteral("fusion")));
        QCOMPARE(styles.first()->pixelMetric(QStyle::PM_ScrollBarExtent), 28);
        for (const auto metric : {QStyle::PM_ScrollBarSliderMin, QStyle::PM_DefaultFrameWidth, QStyle::PM_SmallIconSize}) {
            QCOMPARE(styles.first()->pixelMetric(metric), fusion->pixelMetric(metric));
        }
        // initTestCase applied the design screen once and init does not reapply it, so this test
        // restores it itself.
        ApplyDesignScreen();
    }

    void stylesGoWithTheView()
    {
        auto* view = new CMTreeView();
        // QPointer turns null when the style is destroyed, which shows the style object is deleted
        // along with the view.
        QPointer<CMTreeViewScrollBarStyle> style = view->findChild<CMTreeViewScrollBarStyle*>();
        QVERIFY(style);
        // The destructor is expected to log its signature exactly once.
        const int ends = CountLog(QStringLiteral("(virtual CMTreeView::~CMTreeView())"));
        delete view;
        QVERIFY(style.isNull());
        QCOMPARE(CountLog(QStringLiteral("(virtual CMTreeView::~CMTreeView())")) - ends, 1);
    }
};

KX_TEST_MAIN(TestCMTreeView)
#include "tst_CMTreeView.moc"
