/*
 * Checks the Bluetooth row widget, the scroll area around the rows, and its scroll bar style. The
 * row tests read private members such as ui, m_iIndex and m_strAddress, and compare colours, fixed
 * sizes, fonts and the number of visible pixels in the icon against set values. The scroll area
 * tests check its style sheets, and check the bar's width at two screen sizes. initTestCase loads
 * resources and the design screen before any widget is built.
 */
#include "resources/KxResources.h"
#include "screens/bluetooth/CMBluetoothItemWidget.h"
#include "screens/bluetooth/CMBluetoothQScrollArea.h"
#include "screens/bluetooth/CMBluetoothQScrollBarStyle.h"
#include "testsupport/KxTestMain.h"
#include "ui/tests/UiTestSupport.h"

#include "ui_CMBluetoothItemWidget.h"

#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStyleFactory>

using namespace UiTest;

class TestCMBluetoothItemWidget : public QObject
{
    Q_OBJECT

private:
    // Number of pixels of the picture that are not fully see-through.
    static int VisiblePixels(const QLabel* label)
    {
        // The label is asked for a copy of its pixmap, so the check never holds a pointer into the
        // label.
        const QPixmap pixmap = label->pixmap(Qt::ReturnByValue);
        // A label without a picture counts as having no visible pixels instead of failing in
        // toImage.
        if (pixmap.isNull()) {
            return 0;
        }
        // Converted so that every pixel carries an alpha value that qAlpha can read, whatever
        // format the source had.
        const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
        int visible = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                // Any alpha above zero counts, so a half-transparent edge pixel counts as visible.
                visible += qAlpha(image.pixel(x, y)) != 0 ? 1 : 0;
            }
        }
        return visible;
    }

    static QColor NameColour(const CMBluetoothItemWidget& row)
    {
        // Selection is shown only through the name label's WindowText colour, read here through
        // the private ui.
        return row.ui->lblName->palette().color(QPalette::WindowText);
    }

private slots:
    void initTestCase()
    {
        KxInitResources();
        // Sets the screen that the fixed sizes and fonts below are written for. scrollBarWidth
        // changes the screen and restores it with the same call.
        ApplyDesignScreen();
    }

    void newRowLook()
    {
        // With no parent the row is a top-level widget that is never shown. The checks only read
        // its properties.
        CMBluetoothItemWidget row(nullptr);
        QVERIFY(!row.IsSelected());
        QCOMPARE(row.m_iIndex, 0);
        QVERIFY(row.ui->lblName->text().isEmpty());
        QCOMPARE(row.palette().color(QPalette::Window), QColor(30, 30, 30));
        QVERIFY(row.autoFillBackground());
        QCOMPARE(NameColour(row), QColor(244, 244, 244));
        QCOMPARE(row.ui->lblName->palette().color(QPalette::Text), QColor(244, 244, 244));
        QCOMPARE(row.minimumHeight(), 60);
        QCOMPARE(row.maximumHeight(), 60);
        QCOMPARE(row.ui->lblIcon->maximumSize(), QSize(48, 48));
        QVERIFY(row.ui->lblIcon->text().isEmpty());
        QCOMPARE(row.ui->lblIcon->pixmap(Qt::ReturnByValue).size(), QSize(48, 48));
        // An unselected row still holds a 48 by 48 pixmap, but none of its pixels are visible, so
        // the icon slot keeps its size while looking empty.
        QCOMPARE(VisiblePixels(row.ui->lblIcon), 0);
        QCOMPARE(row.ui->line->lineWidth(), 0);
        QCOMPARE(row.ui->line->styleSheet(), QStringLiteral("background-color: rgb(100, 100, 100);"));
        QCOMPARE(row.ui->lblName->font().pointSizeF(), CMScale::PtToFontSize(20));
        QCOMPARE(row.ui->hsIconLeft->sizeHint(), QSize(24, 17));
        QCOMPARE(row.ui->hsIconRight->sizeHint(), QSize(16, 18));
    }

    void setDataShowsName()
    {
        CMBluetoothItemWidget row(nullptr);
        // The address is stored but not shown. Only the name reaches the label.
        row.SetData(3, QStringLiteral("00:11:22:33:44:55"), QStringLiteral("DEVICE NAME 004"));
        QCOMPARE(row.ui->lblName->text(), QStringLiteral("DEVICE NAME 004"));
        QCOMPARE(row.m_strAddress, QStringLiteral("00:11:22:33:44:55"));
        QCOMPARE(row.m_iIndex, 3);
    }

    void selectedLook()
    {
        CMBluetoothItemWidget row(nullptr);
        row.SetSelected(true);
        QVERIFY(row.IsSelected());
        // Selection changes both WindowText and Text to the highlight colour.
        QCOMPARE(NameColour(row), QColor(208, 224, 110));
        QCOMPARE(row.ui->lblName->palette().color(QPalette::Text), QColor(208, 224, 110));
        QCOMPARE(row.ui->lblIcon->pixmap(Qt::ReturnByValue).size(), QSize(48, 48));
        // Selection swaps in a picture with visible pixels at the same 48 by 48 size, so the row
        // layout does not shift.
        QVERIFY(VisiblePixels(row.ui->lblIcon) > 0);

        row.SetSelected(false);
        QVERIFY(!row.IsSelected());
        QCOMPARE(NameColour(row), QColor(244, 244, 244));
        // Deselecting brings back the blank pixmap and the normal colour.
        QCOMPARE(VisiblePixels(row.ui->lblIcon), 0);
    }

    // Every press reports the row's index and true, selected or not.
    void pressReportsIndex()
    {
        CMBluetoothItemWidget row(nullptr);
        row.SetData(6, QString(), QStringLiteral("x"));
        QSignalSpy spy(&row, &CMBluetoothItemWidget::clickedEvent);
        // A press alone emits the signal. No release is sent.
        QTest::mousePress(&row, Qt::LeftButton);
        row.SetSelected(true);
        QTest::mousePress(&row, Qt::LeftButton);
        QCOMPARE(spy.count(), 2);
        // qAsConst keeps the loop from detaching the spy's list of recorded calls.
        for (const QList<QVariant>& args : qAsConst(spy)) {
            QCOMPARE(args.at(0).toInt(), 6);
            QCOMPARE(args.at(1).toBool(), true);
        }
        // Pressing changes nothing by itself.
        QVERIFY(row.IsSelected());
    }

    void scrollAreaLook()
    {
        CMBluetoothQScrollArea area(nullptr);
        // The exact string from the scroll area constructor, with the scale helper's border rule
        // last.
        QCOMPARE(area.styleSheet(), QStringLiteral("QScrollArea { background-color: rgb(30,30,30); }"
                                                   "QScrollArea{ border: 0px ;}"
                                                   "QWidget{border-top: 0px ;border-bottom: 0px ;}"));
        const QString bar = area.verticalScrollBar()->styleSheet();
        // Only the start, two inner rules and the end are checked, so other rules in the middle of
        // the sheet can change freely.
        QVERIFY(bar.startsWith(QStringLiteral("QScrollBar{border:0px; background:#505050; margin:0px 0px 0 0px; "
                                              "border-radius:7px;}")));
        QVERIFY(bar.contains(QStringLiteral("QScrollBar::handle{border-radius:7px; border:2px solid #505050;"
                                            "min-height: 50px;background:white;}")));
        QVERIFY(bar.contains(QStringLiteral("QScrollBar::add-line{border:0px; width:0px; height:0px;}")));
        QVERIFY(bar.endsWith(QStringLiteral("QScrollBar::handle:disabled{background:#505050;}")));
    }

    // 14 dp wide whatever the platform style and the density.
    void scrollBarWidth_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        // The second row doubles both dimensions at the same dpi, so the width is checked under a
        // second scale as well.
        QTest::newRow("design") << 1024 << 768;
        QTest::newRow("twice") << 2048 << 1536;
    }

    void scrollBarWidth()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        // The screen is changed before the area is built. The proxy reads the scale again on each
        // pixelMetric call.
        ApplyScreen(width, height, 96.0, 96.0);
        CMBluetoothQScrollArea area(nullptr);
        area.resize(300, 200);
        // Always on, so the bar is laid out with a real width even though the area has no content.
        area.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        area.show();
        // Waits until the area is shown so the bar has its final geometry.
        QVERIFY(QTest::qWaitForWindowExposed(&area));
        QCOMPARE(area.verticalScrollBar()->width(), CMScale::DpToPxX(14));
        // The style that the bar actually uses must give the same extent.
        QCOMPARE(area.verticalScrollBar()->style()->pixelMetric(QStyle::PM_ScrollBarExtent), CMScale::DpToPxX(14));

        CMBluetoothQScrollBarStyle style(QStyleFactory::create(QStringLiteral("fusion")));
        QCOMPARE(style.pixelMetric(QStyle::PM_ScrollBarExtent), CMScale::DpToPxX(14));
        // Any other metric must equal the wrapped fusion style's own answer.
        QCOMPARE(style.pixelMetric(QStyle::PM_ButtonMargin), style.baseStyle()->pixelMetric(QStyle::PM_ButtonMargin));
        // Restores the design screen so the tests that follow see the same scale that initTestCase
        // set.
        ApplyDesignScreen();
    }
};

KX_TEST_MAIN(TestCMBluetoothItemWidget)
#include "tst_CMBluetoothItemWidget.moc"
