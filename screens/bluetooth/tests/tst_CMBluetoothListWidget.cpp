/*
 * Exercises the Bluetooth list widget's touch handling, its rows looked up by key, and its
 * selection helpers. init builds a fresh 300 by 240 window with thirty 40 px rows, scrolled to 100
 * px, and cleanup deletes it, so every test starts from the same scroll position. The tests send
 * presses, moves and releases to the viewport to check the 20 px tap limit, the 10 px drag
 * threshold, clamping at both ends, and that each press is used only once. Private press fields
 * are read directly to check the stored state.
 */
#include "resources/KxResources.h"
#include "screens/bluetooth/CMBluetoothListWidget.h"
#include "screens/bluetooth/CMBluetoothListWidgetVScrollBarStyle.h"
#include "testsupport/KxTestMain.h"
#include "ui/tests/UiTestSupport.h"

#include <QPointer>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStyleFactory>

#include <algorithm>

using namespace UiTest;

namespace
{
// Thirty rows of 40 px give 1200 px of content in a 240 px view, which leaves a scroll range well
// above the 300 that init checks.
constexpr int ROW_HEIGHT = 40;
constexpr int ROWS = 30;

// Number of pixels that are not fully see-through.
int VisiblePixels(const QPixmap& pixmap)
{
    // Converted so that every pixel has an alpha value that qAlpha can read.
    const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
    int visible = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // Any alpha above zero counts as visible.
            visible += qAlpha(image.pixel(x, y)) != 0 ? 1 : 0;
        }
    }
    return visible;
}
} // namespace

class TestCMBluetoothListWidget : public QObject
{
    Q_OBJECT

private:
    // Owns the list as its child, so deleting the window in cleanup also deletes the list.
    QWidget* m_Window = nullptr;
    CMBluetoothListWidget* m_List = nullptr;

    QScrollBar* Bar() const { return m_List->verticalScrollBar(); }
    QWidget* Port() const { return m_List->viewport(); }
    // The centre of a row in viewport coordinates, which is where the presses are sent.
    QPoint RowPoint(int row) const { return m_List->visualItemRect(m_List->item(row)).center(); }

private slots:
    void initTestCase()
    {
        KxInitResources();
        ApplyDesignScreen();
    }

    void init()
    {
        m_Window = new QWidget();
        m_Window->resize(300, 240);
        m_List = new CMBluetoothListWidget(m_Window);
        m_List->setGeometry(0, 0, 300, 240);
        // Per-pixel mode makes the bar value a pixel offset, so a drag distance maps one to one
        // onto the value. For example, an 11 px drag gives 111.
        m_List->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
        // Uniform sizes let every row take the 40 px hint set on each item below.
        m_List->setUniformItemSizes(true);
        for (int row = 0; row < ROWS; ++row) {
            m_List->AddItem(QStringLiteral("dev%1").arg(row));
            m_List->item(row)->setSizeHint(QSize(100, ROW_HEIGHT));
        }
        m_Window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_Window));
        // Lets the layout finish so the bar's maximum is known before it is checked.
        QApplication::processEvents();
        // A range above 300 leaves room to scroll both up and down from 100.
        QVERIFY(Bar()->maximum() > 300);
        // Starting at 100 lets a drag go either way. The drag and noDragWithoutPress tests expect
        // this value.
        Bar()->setValue(100);
    }

    void cleanup()
    {
        delete m_Window;
        m_Window = nullptr;
    }

    void constructed()
    {
        CMBluetoothListWidget list;
        // These sentinels mean that no press has been recorded yet.
        QCOMPARE(list.m_iPressX, -99999);
        QCOMPARE(list.m_iPressY, -99999);
        QCOMPARE(list.m_iPressScrollValue, -99999);
        QCOMPARE(list.m_iPressRow, -1);
        QCOMPARE(list.m_iHorizontalOffset, 0);
        QVERIFY(!list.isSelectionRectVisible());
        QCOMPARE(list.styleSheet(), QStringLiteral("QListWidget { background-color: rgb(30,30,30); }"
                                                   "QListWidget{ border: 0px ;}"
                                                   "QWidget{border-top: 0px ;border-bottom: 0px ;}"));
        // Exactly one proxy style, created as a child of the list.
        QCOMPARE(list.findChildren<CMBluetoothListWidgetVScrollBarStyle*>().size(), 1);
        // 14 at the design screen, where no scaling applies.
        QCOMPARE(list.verticalScrollBar()->sizeHint().width(), 14);
        QVERIFY(list.verticalScrollBar()->styleSheet().startsWith(
            QStringLiteral("QScrollBar{border:0px; background:#505050; margin:0px 0px 0 0px; border-radius:7px;}")));
        QCOMPARE(list.iconSize(), QSize(40, 40));
        QCOMPARE(list.m_ItemFont.pointSizeF(), CMScale::PtToFontSize(20.0));
    }

    void styleGoesWithTheWidget()
    {
        auto* list = new CMBluetoothListWidget();
        // QPointer becomes null when the style is deleted, which shows that deleting the list
        // deletes the style.
        QPointer<CMBluetoothListWidgetVScrollBarStyle> style = list->findChild<CMBluetoothListWidgetVScrollBarStyle*>();
        QVERIFY(style);
        delete list;
        QVERIFY(style.isNull());
    }

    // The default icon shows the Bluetooth picture only when selected.
    void defaultIcon()
    {
        QListWidgetItem* item = m_List->item(0);
        QCOMPARE(item->text(), QStringLiteral("dev0"));
        QCOMPARE(item->foreground().color(), QColor(244, 244, 244));
        QCOMPARE(item->font().pointSizeF(), CMScale::PtToFontSize(20.0));
        const QIcon icon = item->icon();
        // Selected mode shows the Bluetooth picture. Normal mode gives a blank pixmap of the same
        // 40 by 40 size.
        QVERIFY(VisiblePixels(icon.pixmap(QSize(40, 40), QIcon::Selected, QIcon::Off)) > 0);
        const QPixmap normal = icon.pixmap(QSize(40, 40), QIcon::Normal, QIcon::Off);
        QCOMPARE(normal.size(), QSize(40, 40));
        QCOMPARE(VisiblePixels(normal), 0);
    }

    void tap_data()
    {
        QTest::addColumn<QPoint>("move");
        QTest::addColumn<bool>("clicks");
        // Both axes count. A release 20 px off on each axis still taps, while 21 px on either
        // single axis does not.
        QTest::newRow("still") << QPoint(0, 0) << true;
        QTest::newRow("20 both ways") << QPoint(20, 20) << true;
        QTest::newRow("-20 both ways") << QPoint(-20, -20) << true;
        QTest::newRow("21 across") << QPoint(21, 0) << false;
        QTest::newRow("21 down") << QPoint(0, 21) << false;
        QTest::newRow("-21 up") << QPoint(0, -21) << false;
    }

    void tap()
    {
        QFETCH(QPoint, move);
        QFETCH(bool, clicks);
        QSignalSpy taps(m_List, &CMBluetoothListWidget::clickedEvent);
        const int current = m_List->currentRow();
        // Row 4 must not already be current, otherwise a tap could not be told apart from no
        // change.
        QVERIFY(current != 4);
        const QPoint press = RowPoint(4);
        Press(Port(), press);
        // A press alone leaves the current row as it was. Only a release that counts as a tap
        // moves it.
        QCOMPARE(m_List->currentRow(), current);
        Release(Port(), press + move);
        // A tap gives exactly one clickedEvent carrying the row index, and that row becomes
        // current.
        QCOMPARE(taps.count(), clicks ? 1 : 0);
        if (clicks) {
            QCOMPARE(taps.at(0).at(0).toInt(), 4);
            QCOMPARE(m_List->currentRow(), 4);
        } else {
            QCOMPARE(m_List->currentRow(), current);
        }
    }

    void drag_data()
    {
        QTest::addColumn<int>("dy");
        QTest::addColumn<int>("value");
        // Within 10 px the bar stays at 100. From 11 px on it moves by the whole distance.
        // Dragging 11 up gives 100 + 11 = 111, and dragging 11 down gives 89.
        QTest::newRow("10 up: no scroll") << -10 << 100;
        QTest::newRow("10 down: no scroll") << 10 << 100;
        QTest::newRow("11 up: scrolls by 11") << -11 << 111;
        QTest::newRow("11 down: scrolls back by 11") << 11 << 89;
        // Dragging 150 down from 100 would give -50, so the value stops at 0.
        QTest::newRow("past the top: clamped") << 150 << 0;
    }

    void drag()
    {
        QFETCH(int, dy);
        QFETCH(int, value);
        QSignalSpy scrolled(m_List, &CMBluetoothListWidget::VerticalScrollbarValueChangedEvent);
        const QPoint press = RowPoint(4);
        Press(Port(), press);
        Move(Port(), press + QPoint(0, dy));
        QCOMPARE(Bar()->value(), value);
        // The signal is checked only when the bar moved, and its last argument must equal the new
        // value.
        if (value != 100) {
            QVERIFY(!scrolled.isEmpty());
            QCOMPARE(scrolled.last().at(0).toInt(), value);
        }
    }

    void clampAtTheEnd()
    {
        // Starting 5 px before the end, a 100 px upward drag would go 95 px past the maximum and
        // has to stop at the maximum.
        Bar()->setValue(Bar()->maximum() - 5);
        // The second-to-last row is on screen at this scroll position.
        const QPoint press = RowPoint(m_List->count() - 2);
        Press(Port(), press);
        Move(Port(), press - QPoint(0, 100));
        QCOMPARE(Bar()->value(), Bar()->maximum());
    }

    void noDragWithoutPress()
    {
        // Moves with no press recorded leave the bar at 100.
        Move(Port(), QPoint(50, 10));
        Move(Port(), QPoint(50, 200));
        QCOMPARE(Bar()->value(), 100);
        Press(Port(), RowPoint(4));
        // ResetPressPosition forgets the press, so the 50 px move that follows does not drag.
        m_List->ResetPressPosition();
        Move(Port(), RowPoint(4) - QPoint(0, 50));
        QCOMPARE(Bar()->value(), 100);
    }

    void releaseOnEmptySpace()
    {
        QSignalSpy taps(m_List, &CMBluetoothListWidget::clickedEvent);
        // Shifting the items 12 px right leaves x = 5 outside every row, which the next check
        // confirms.
        m_List->SetHorizontalOffset(12);
        const QPoint press(5, 100);
        QVERIFY(!m_List->indexAt(press).isValid());
        Press(Port(), press);
        // A press on empty space stores -1, and the release then reports nothing.
        QCOMPARE(m_List->m_iPressRow, -1);
        Release(Port(), press);
        QCOMPARE(taps.count(), 0);
    }

    void horizontalOffset()
    {
        const QRect before = m_List->visualItemRect(m_List->item(3));
        m_List->SetHorizontalOffset(12);
        // Each item's rectangle moves right by exactly the offset and keeps its size.
        QCOMPARE(m_List->visualItemRect(m_List->item(3)), before.translated(12, 0));
    }

    void multiSelectionToggles()
    {
        // In multi-selection mode a tap toggles the row. It emits no clickedEvent and leaves the
        // current row as it was.
        m_List->setSelectionMode(QAbstractItemView::MultiSelection);
        QSignalSpy taps(m_List, &CMBluetoothListWidget::clickedEvent);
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

    // A press is used by one release at most, also after a swipe.
    void pressUsedOnce()
    {
        QSignalSpy taps(m_List, &CMBluetoothListWidget::clickedEvent);
        const QPoint point = RowPoint(6);
        Press(Port(), point);
        Release(Port(), point);
        // A second release with no new press emits nothing.
        Release(Port(), point);
        QCOMPARE(taps.count(), 1);

        Press(Port(), point);
        // A release 40 px away counts as a swipe. It still uses up the press, so the next release
        // on the row taps nothing.
        Release(Port(), point + QPoint(0, 40));
        Release(Port(), point);
        QCOMPARE(taps.count(), 1);
    }

    void rowsGoneSincePress()
    {
        QSignalSpy taps(m_List, &CMBluetoothListWidget::clickedEvent);
        const QPoint point = RowPoint(6);
        Press(Port(), point);
        // The stored press was on row 6, which no longer exists after Clear and a single new row,
        // so the release is ignored.
        m_List->Clear();
        m_List->AddItem(QStringLiteral("only"));
        Release(Port(), point);
        QCOMPARE(taps.count(), 0);
        QCOMPARE(m_List->count(), 1);
    }

    void keys()
    {
        CMBluetoothListWidget list;
        list.AddItem(QStringLiteral("a"));
        // The first argument is the key. An empty text here leaves the new row blank, unlike
        // UpdateItem below, which keeps the old text when given an empty text.
        list.AddItem(QStringLiteral("b"), QIcon(), QString());
        QCOMPARE(list.count(), 2);
        QCOMPARE(list.item(0)->text(), QStringLiteral("a"));
        QVERIFY(list.item(1)->text().isEmpty());
        QCOMPARE(list.GetRow(QStringLiteral("b")), 1);
        QCOMPARE(list.GetRow(QStringLiteral("zz")), -1);

        // An existing key updates its row in place and keeps it.
        QPixmap red(4, 4);
        red.fill(Qt::red);
        // The key "a" already exists, so its row is updated in place and no row is added.
        list.AddItem(QStringLiteral("a"), QIcon(red), QStringLiteral("a2"));
        QCOMPARE(list.count(), 2);
        QCOMPARE(list.GetRow(QStringLiteral("a")), 0);
        QCOMPARE(list.item(0)->text(), QStringLiteral("a2"));
        QCOMPARE(list.item(0)->icon().pixmap(4, 4).toImage().pixelColor(1, 1), QColor(Qt::red));
        // An empty text keeps the old one.
        list.UpdateItem(QStringLiteral("a"), QIcon(), QString());
        QCOMPARE(list.item(0)->text(), QStringLiteral("a2"));
        QVERIFY(list.item(0)->icon().isNull());

        // An unknown key changes nothing and adds no row.
        list.UpdateItem(QStringLiteral("missing"), QIcon(red), QStringLiteral("x"));
        QCOMPARE(list.item(0)->text(), QStringLiteral("a2"));
        QCOMPARE(list.count(), 2);
        // Rows 2 and -1 are outside 0 to 1 and are ignored.
        list.SetItem(2, QIcon(), QStringLiteral("out of range"));
        list.SetItem(-1, QIcon(), QStringLiteral("out of range"));
        list.SetItem(1, QIcon(), QStringLiteral("b2"));
        QCOMPARE(list.item(1)->text(), QStringLiteral("b2"));

        // Clear also forgets the keys, so the next key added starts at row 0.
        list.Clear();
        QCOMPARE(list.count(), 0);
        QCOMPARE(list.GetRow(QStringLiteral("a")), -1);
        list.AddItem(QStringLiteral("n"));
        QCOMPARE(list.GetRow(QStringLiteral("n")), 0);
    }

    void selectionHelpers()
    {
        m_List->setSelectionMode(QAbstractItemView::MultiSelection);
        // The out-of-range rows 99 and -3 are skipped, which leaves two rows selected.
        m_List->SelectRows({2, 7, 99, -3});
        QCOMPARE(m_List->selectedItems().size(), 2);
        m_List->StoreSelectedRows();
        QList<int> stored = m_List->m_StoredRows;
        // Sorted so that the check does not depend on the order in which rows were stored.
        std::sort(stored.begin(), stored.end());
        QCOMPARE(stored, QList<int>({2, 7}));
        // SelectRows replaces the earlier selection rather than adding to it.
        m_List->SelectRows({4});
        QCOMPARE(m_List->selectedItems().size(), 1);
        QVERIFY(m_List->item(4)->isSelected());
        m_List->ClearSelection();
        QVERIFY(m_List->selectedItems().isEmpty());
    }
};

KX_TEST_MAIN(TestCMBluetoothListWidget)
#include "tst_CMBluetoothListWidget.moc"
