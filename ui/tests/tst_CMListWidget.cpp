/*
 * Drives a CMListWidget with mouse events on its viewport and checks its touch-style scrolling,
 * its tap reporting and its key-to-row bookkeeping. Each test gets a fresh 300x240 window holding
 * thirty 40-pixel rows, scrolled to 100 so that drags can go either way. Presses, moves and
 * releases go through the UiTest helpers to the viewport. The checks read the vertical scroll bar,
 * spies on clickedEvent and VerticalScrollbarValueChangedEvent, and a few members the test reaches
 * directly. Other tests build their own list to check construction defaults, styling and the key
 * map.
 */
#include "testsupport/KxTestMain.h"
#include "ui/CMListWidget.h"
#include "ui/CMListWidgetVScrollBarStyle.h"
#include "ui/tests/UiTestSupport.h"

#include <QPointer>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStyleFactory>

using namespace UiTest;

namespace
{
// Stands for the shared image record: only the display name is read.
struct Record
{
    QString name;
    const QString& GetDisplayName() const { return name; }
};

// Builds one record per name; a null QString gives a null pointer entry, so SetKeyList can be fed
// a gap in its list.
QList<QSharedPointer<Record>> Records(const QStringList& names)
{
    QList<QSharedPointer<Record>> list;
    for (const QString& name : names) {
        list.append(name.isNull() ? QSharedPointer<Record>() : QSharedPointer<Record>::create(Record{name}));
    }
    return list;
}

// Together, ROW_HEIGHT and ROWS give 1200 pixels of content against a 240-pixel view, so the
// scroll bar's range ends well above the 300 that init checks.
constexpr int ROW_HEIGHT = 40;
constexpr int ROWS = 30;
} // namespace

class TestCMListWidget : public QObject
{
    Q_OBJECT

private:
    QWidget* m_Window = nullptr;
    CMListWidget* m_List = nullptr;

    // Events go to the viewport because an item view receives its mouse input there.
    QScrollBar* Bar() const { return m_List->verticalScrollBar(); }
    QWidget* Port() const { return m_List->viewport(); }
    // Centre of a row in viewport coordinates at the current scroll position, so the point moves
    // when the bar moves.
    QPoint RowPoint(int row) const { return m_List->visualItemRect(m_List->item(row)).center(); }

private slots:
    void initTestCase() { ApplyDesignScreen(); }

    void init()
    {
        m_Window = new QWidget();
        m_Window->resize(300, 240);
        m_List = new CMListWidget(m_Window);
        m_List->setGeometry(0, 0, 300, 240);
        // Per-pixel mode makes the bar value a pixel offset, so a drag of n pixels maps to a
        // change of n in the expected values.
        m_List->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
        m_List->setUniformItemSizes(true);
        for (int row = 0; row < ROWS; ++row) {
            m_List->AddItem(QStringLiteral("?f%1").arg(row), QStringLiteral("f%1").arg(row));
            m_List->item(row)->setSizeHint(QSize(100, ROW_HEIGHT));
        }
        m_Window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_Window));
        // Lets the layout settle so the bar's maximum reflects all 30 rows before it is checked.
        QApplication::processEvents();
        QVERIFY(Bar()->maximum() > 300);
        // Starting at 100 leaves room to drag down towards 0 as well as up.
        Bar()->setValue(100);
    }

    void cleanup()
    {
        delete m_Window;
        m_Window = nullptr;
    }

    void constructed()
    {
        CMListWidget list;
        // The three press values start at -99999 and the press row starts at -1, so a fresh list
        // holds no press.
        QCOMPARE(list.m_PressX, -99999);
        QCOMPARE(list.m_PressY, -99999);
        QCOMPARE(list.m_PressScrollValue, -99999);
        QCOMPARE(list.m_PressRow, -1);
        QVERIFY(!list.isSelectionRectVisible());
        QCOMPARE(list.styleSheet(), QStringLiteral("QListWidget { background-color: rgb(50,50,50); }"
                                                   "QListWidget{ border: 0px ;}"
                                                   "QWidget{border-top: 0px ;border-bottom: 0px ;}"));
        // Exactly one scroll bar style object is a child of the list; styleGoesWithTheWidget
        // relies on that parent link.
        QCOMPARE(list.findChildren<CMListWidgetVScrollBarStyle*>().size(), 1);
        QCOMPARE(list.verticalScrollBar()->sizeHint().width(), 14);
        QVERIFY(list.verticalScrollBar()->styleSheet().startsWith(QStringLiteral("QScrollBar{border:0px; background:#505050;")));
        QVERIFY(list.horizontalScrollBar()->styleSheet().isEmpty());
        QScopedPointer<QStyle> fusion(QStyleFactory::create(QStringLiteral("fusion")));
        CMListWidgetVScrollBarStyle* style = list.findChild<CMListWidgetVScrollBarStyle*>();
        // The custom style reports the same minimum slider length as a freshly created fusion
        // style.
        QCOMPARE(style->pixelMetric(QStyle::PM_ScrollBarSliderMin), fusion->pixelMetric(QStyle::PM_ScrollBarSliderMin));

        // The placeholder icon is checked at 210x140 through the colour at its centre; keys()
        // later sees the same colour when a row falls back to the placeholder.
        const QImage icon = list.m_PlaceholderIcon.pixmap(QSize(210, 140)).toImage();
        QCOMPARE(icon.size(), QSize(210, 140));
        QCOMPARE(icon.pixelColor(100, 70), QColor(74, 74, 74));
    }

    void styleGoesWithTheWidget()
    {
        auto* list = new CMListWidget();
        // QPointer clears itself when the style is destroyed, which shows that deleting the list
        // deletes the style too.
        QPointer<CMListWidgetVScrollBarStyle> style = list->findChild<CMListWidgetVScrollBarStyle*>();
        QVERIFY(style);
        delete list;
        QVERIFY(style.isNull());
    }

    void drag_data()
    {
        QTest::addColumn<QList<int>>("moves"); // vertical distances from the press point
        QTest::addColumn<int>("value");
        QTest::addColumn<int>("clicked"); // row reported, or -1
        // With the bar at 100, a move of dy pixels sets it to 100 - dy, so 15 down gives 85 and 25
        // up gives 125; a release 15 pixels below the press still taps row 4, one 25 pixels above
        // does not.
        QTest::newRow("15 down: follows and is a tap") << QList<int>{15} << 85 << 4;
        QTest::newRow("25 up: scrolls, no tap") << QList<int>{-25} << 125 << -1;
        // A move of 10 pixels or less leaves the bar alone; 11 is the first distance that scrolls,
        // and it scrolls by the whole 11 rather than by the part past 10.
        QTest::newRow("exactly 10: no scroll") << QList<int>{-10} << 100 << 4;
        QTest::newRow("11: scrolls by 11") << QList<int>{-11} << 111 << 4;
        // Each move is measured from the press point: the bar follows the last move beyond 10
        // (-11, giving 111) and ignores the final -5; a release 5 pixels from the press still taps
        // row 4.
        QTest::newRow("up 40 and back: last value beyond 10") << QList<int>{-20, -40, -30, -11, -5} << 111 << 4;
        // A move of 150 down would give -50, which the bar clamps to its minimum of 0.
        QTest::newRow("down past the top clamps") << QList<int>{150} << 0 << -1;
        // With no vertical moves, drag() makes one 15-pixel sideways move, which neither scrolls
        // nor cancels the tap.
        QTest::newRow("horizontal only: nothing") << QList<int>{} << 100 << 4;
    }

    void drag()
    {
        QFETCH(QList<int>, moves);
        QFETCH(int, value);
        QFETCH(int, clicked);
        QSignalSpy taps(m_List, &CMListWidget::clickedEvent);
        QSignalSpy scrolled(m_List, &CMListWidget::VerticalScrollbarValueChangedEvent);
        // The current row is kept so the test can show that a press alone selects nothing and that
        // only a reported tap changes it.
        const int current = m_List->currentRow();
        QVERIFY(current != 4);
        const QPoint press = RowPoint(4);
        Press(Port(), press);
        QCOMPARE(m_List->currentRow(), current);
        QPoint last = press;
        for (const int dy : moves) {
            last = press + QPoint(0, dy);
            Move(Port(), last);
        }
        if (moves.isEmpty()) {
            last = press + QPoint(15, 0);
            Move(Port(), last);
        }
        QCOMPARE(Bar()->value(), value);
        Release(Port(), last);
        if (clicked < 0) {
            QCOMPARE(taps.count(), 0);
            QCOMPARE(m_List->currentRow(), current);
        } else {
            QCOMPARE(taps.count(), 1);
            QCOMPARE(taps.at(0).at(0).toInt(), clicked);
            QCOMPARE(m_List->currentRow(), clicked);
        }
        // A value of 100 means no scroll happened, so only the other rows expect a value-changed
        // signal, whose last argument must equal the final bar value.
        if (value != 100) {
            QVERIFY(!scrolled.isEmpty());
            QCOMPARE(scrolled.last().at(0).toInt(), value);
        }
    }

    void clampAtTheEnd()
    {
        // Starting 5 pixels short of the end, a 100-pixel upward drag asks for maximum + 95, and
        // the bar stays at its maximum.
        Bar()->setValue(Bar()->maximum() - 5);
        const QPoint press = RowPoint(m_List->count() - 2);
        Press(Port(), press);
        Move(Port(), press - QPoint(0, 100));
        QCOMPARE(Bar()->value(), Bar()->maximum());
    }

    void pressBesideTheRows()
    {
        QSignalSpy taps(m_List, &CMListWidget::clickedEvent);
        // With the rows shifted 12 pixels right, x = 5 falls in the empty strip to their left, so
        // the press finds no row and m_PressRow stays -1, yet the drag still scrolls by 30 to 130.
        m_List->SetHorizontalOffset(12);
        const QPoint press(5, 100);
        QVERIFY(!m_List->indexAt(press).isValid());
        Press(Port(), press);
        QCOMPARE(m_List->m_PressRow, -1);
        Move(Port(), press - QPoint(0, 30));
        QCOMPARE(Bar()->value(), 130);
        Release(Port(), press - QPoint(0, 30));
        // A second release at the press point gives no tap either, since no row was pressed.
        Release(Port(), press);
        QCOMPARE(taps.count(), 0);
    }

    void horizontalOffset()
    {
        const QRect before = m_List->visualItemRect(m_List->item(3));
        QVERIFY(m_List->indexAt(QPoint(5, before.center().y())).isValid());
        // The offset moves each item rectangle 12 pixels right and hit-testing follows it, so x =
        // 5 misses row 3 and x = 15 hits it.
        m_List->SetHorizontalOffset(12);
        QCOMPARE(m_List->visualItemRect(m_List->item(3)), before.translated(12, 0));
        QVERIFY(!m_List->indexAt(QPoint(5, before.center().y())).isValid());
        QCOMPARE(m_List->indexAt(QPoint(15, before.center().y())).row(), 3);
    }

    void multiSelectionToggles()
    {
        // In multi-selection mode a tap toggles the row's selection; it reports no clickedEvent
        // and leaves the current row where it was.
        m_List->setSelectionMode(QAbstractItemView::MultiSelection);
        QSignalSpy taps(m_List, &CMListWidget::clickedEvent);
        const int current = m_List->currentRow();
        const QPoint point = RowPoint(5);
        Press(Port(), point);
        Release(Port(), point);
        QVERIFY(m_List->item(5)->isSelected());
        Press(Port(), point);
        Release(Port(), point);
        QVERIFY(!m_List->item(5)->isSelected());
        QCOMPARE(taps.count(), 0);
        QCOMPARE(m_List->currentRow(), current);
    }

    // A release without a new press reports nothing: the tap was consumed.
    void tapIsConsumed()
    {
        QSignalSpy taps(m_List, &CMListWidget::clickedEvent);
        const QPoint point = RowPoint(6);
        Press(Port(), point);
        Release(Port(), point);
        Release(Port(), point);
        QCOMPARE(taps.count(), 1);
    }

    // A swipe uses up its press too: a stray release at the press point is no tap.
    void swipeConsumesPress()
    {
        QSignalSpy taps(m_List, &CMListWidget::clickedEvent);
        const QPoint point = RowPoint(6);
        Press(Port(), point);
        Release(Port(), point + QPoint(0, 40));
        Release(Port(), point);
        QCOMPARE(taps.count(), 0);
    }

    void rowsGoneSincePress()
    {
        QSignalSpy taps(m_List, &CMListWidget::clickedEvent);
        const QPoint point = RowPoint(6);
        Press(Port(), point);
        // Clearing the rows between press and release leaves no pressed row, so the release
        // reports no tap.
        m_List->ClearItems();
        Release(Port(), point);
        QCOMPARE(taps.count(), 0);
    }

    void resetDrag()
    {
        Press(Port(), RowPoint(4));
        // ResetDrag forgets the press, so a later 50-pixel move is not taken as a drag and the bar
        // stays at 100.
        m_List->ResetDrag();
        Move(Port(), RowPoint(4) - QPoint(0, 50));
        QCOMPARE(Bar()->value(), 100);
    }

    void keys()
    {
        CMListWidget list;
        list.AddItem(QStringLiteral("?a"), QStringLiteral("a"));
        list.AddItem(QStringLiteral("?b"), QStringLiteral("b"));
        QCOMPARE(list.count(), 2);
        // GetRow finds a row by the key given to AddItem; an unknown key gives -1.
        QCOMPARE(list.GetRow(QStringLiteral("?b")), 1);
        QCOMPARE(list.GetRow(QStringLiteral("?zz")), -1);

        // An existing key updates its row in place.
        QPixmap red(4, 4);
        red.fill(Qt::red);
        list.AddItem(QStringLiteral("?a"), QIcon(red), QStringLiteral("a2"));
        QCOMPARE(list.count(), 2);
        QCOMPARE(list.item(0)->text(), QStringLiteral("a2"));
        QCOMPARE(list.item(0)->icon().pixmap(4, 4).toImage().pixelColor(1, 1), QColor(Qt::red));
        // An empty text keeps the old one.
        list.AddItem(QStringLiteral("?a"), QString());
        QCOMPARE(list.item(0)->text(), QStringLiteral("a2"));
        // Re-adding without an icon also swaps the red icon back to the placeholder, which shows
        // here as the colour 74,74,74.
        QCOMPARE(list.item(0)->icon().pixmap(4, 4).toImage().pixelColor(1, 1), QColor(74, 74, 74));

        // An unknown key and rows out of range (5 and -1 in a two-row list) change nothing.
        list.SetItemByKey(QStringLiteral("?missing"), QStringLiteral("x"));
        QCOMPARE(list.item(0)->text(), QStringLiteral("a2"));
        QCOMPARE(list.item(1)->text(), QStringLiteral("b"));
        list.SetItem(5, QStringLiteral("out of range"));
        list.SetItem(-1, QStringLiteral("out of range"));
        list.SetItem(1, QStringLiteral("b2"));
        QCOMPARE(list.item(1)->text(), QStringLiteral("b2"));

        // SetKeyList rebuilds only the key-to-row map from the record positions: ?x at 0 and 3
        // ends at 3, the null record at 2 is skipped and ?a is gone, while count() stays 2 because
        // no rows are added or removed.
        list.SetKeyList(Records({QStringLiteral("?x"), QStringLiteral("?y"), QString(), QStringLiteral("?x")}));
        QCOMPARE(list.GetRow(QStringLiteral("?x")), 3);
        QCOMPARE(list.GetRow(QStringLiteral("?y")), 1);
        QCOMPARE(list.GetRow(QStringLiteral("?a")), -1);
        QCOMPARE(list.count(), 2);
        // An empty record list empties the map.
        list.SetKeyList(Records({}));
        QCOMPARE(list.GetRow(QStringLiteral("?x")), -1);

        list.ClearItems();
        QCOMPARE(list.count(), 0);
        // After ClearItems the next added key maps to row 0 again.
        list.AddItem(QStringLiteral("?n"), QStringLiteral("n"));
        QCOMPARE(list.GetRow(QStringLiteral("?n")), 0);
    }

    void selectionHelpers()
    {
        m_List->setSelectionMode(QAbstractItemView::MultiSelection);
        // Rows 99 and -3 are out of range and are skipped, which leaves two rows selected.
        m_List->SelectRows({2, 7, 99, -3});
        QCOMPARE(m_List->selectedItems().size(), 2);
        m_List->SaveSelectedRows();
        QList<int> saved = m_List->m_SelectedRows;
        // The saved rows are sorted before the comparison, so their order in m_SelectedRows does
        // not matter.
        std::sort(saved.begin(), saved.end());
        QCOMPARE(saved, QList<int>({2, 7}));
        // SelectRows replaces the earlier selection instead of adding to it, which leaves only row
        // 4 selected.
        m_List->SelectRows({4});
        QCOMPARE(m_List->selectedItems().size(), 1);
        QVERIFY(m_List->item(4)->isSelected());
        m_List->ClearSelectedItems();
        QVERIFY(m_List->selectedItems().isEmpty());
    }
};

KX_TEST_MAIN(TestCMListWidget)
#include "tst_CMListWidget.moc"
