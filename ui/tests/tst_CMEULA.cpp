/*
 * Qt Test cases for the CMEULA agreement page and for CMLabel. They cover loading the agreement
 * text from a resource, the page's fixed look, what the two answer buttons do, and drag scrolling
 * on the label. Static helpers look up the page's children by object name. Order matters:
 * missingText must run before text registers the resource file, and that registration stays in
 * force for every later case.
 */
#include "core/CMStatusManager.h"
#include "testsupport/KxTestMain.h"
#include "ui/CMEULA.h"
#include "ui/CMLabel.h"
#include "ui/tests/UiTestSupport.h"

#include <QPushButton>
#include <QResource>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>

using namespace UiTest;

// This test links no resources: the agreement text is registered from a
// binary resource file only after the missing-text case has run.
class TestCMEULA : public QObject
{
    Q_OBJECT

private:
    // findChild returns null when no child has the name. The callers use the result directly.
    static CMLabel* Label(CMEULA* page) { return page->findChild<CMLabel*>(QStringLiteral("lblEULA")); }
    static QScrollBar* Bar(CMEULA* page)
    {
        return page->findChild<QScrollArea*>(QStringLiteral("svEULA"))->verticalScrollBar();
    }
    static QPushButton* Button(CMEULA* page, const char* name)
    {
        return page->findChild<QPushButton*>(QString::fromLatin1(name));
    }

private slots:
    void initTestCase() { ApplyDesignScreen(); }

    // Must run first.
    void missingText()
    {
        // Confirms that the resource is not registered yet, so the page is built with no text at
        // all.
        QVERIFY(!QFile::exists(QStringLiteral(":/Text/EULA_M9.txt")));
        CMEULA page;
        QVERIFY(Label(&page)->text().isEmpty());
        // The white background and the 24 px margins do not depend on there being any text.
        QCOMPARE(Label(&page)->palette().color(QPalette::Window), QColor(Qt::white));
        QCOMPARE(Label(&page)->contentsMargins(), QMargins(24, 24, 24, 24));
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        // Agreeing works, and hides the page, even when the text is empty.
        QTest::mouseClick(Button(&page, "btnYes"), Qt::LeftButton);
        QVERIFY(page.m_Agree);
        QVERIFY(!page.isVisible());
    }

    void text()
    {
        // Registers the binary resource file named by KX_EULA_RCC. It remains registered for the
        // rest of the run.
        QVERIFY(QResource::registerResource(QStringLiteral(KX_EULA_RCC)));
        QFile file(QStringLiteral(":/Text/EULA_M9.txt"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString expected = QString::fromUtf8(file.readAll());
        // The expected text holds non-ASCII characters, so a page that decoded the file other than
        // as UTF-8 would fail the comparison below.
        QVERIFY(expected.contains(QStringLiteral("Übereinkunft")));
        CMEULA page;
        QCOMPARE(Label(&page)->text(), expected);
    }

    void look()
    {
        CMEULA page;
        QCOMPARE(page.windowModality(), Qt::ApplicationModal);
        QCOMPARE(page.contextMenuPolicy(), Qt::NoContextMenu);
        QVERIFY(page.windowTitle().isEmpty());
        QCOMPARE(Button(&page, "btnYes")->text(), QStringLiteral("Agree to the conditions."));
        QCOMPARE(Button(&page, "btnNo")->text(), QStringLiteral("Do not agree."));
        for (const char* name : {"btnYes", "btnNo"}) {
            QPushButton* button = Button(&page, name);
            QCOMPARE(button->minimumSize(), QSize(300, 48));
            QCOMPARE(button->maximumSize(), QSize(300, 48));
            QCOMPARE(button->font().pointSizeF(), 15.0);
            QCOMPARE(button->styleSheet(),
                     QStringLiteral("QPushButton{  background-color:rgb( 210 , 210 , 210 );  border-radius:4px;}"
                                    "QPushButton:pressed{  background-color:rgba( 220 , 220 , 220 , 0.6 );}"));
        }
        QCOMPARE(Label(&page)->font().pointSizeF(), 15.0);
        QCOMPARE(Label(&page)->styleSheet(), QStringLiteral("QFrame {  background-color: rgba(255,255,255,255);}"));
        for (const char* name : {"widgetUp", "widgetDown", "widgetButtons"}) {
            QWidget* band = page.findChild<QWidget*>(QString::fromLatin1(name));
            QVERIFY(band->autoFillBackground());
            QCOMPARE(band->palette().color(QPalette::Window), QColor(36, 41, 47));
        }
        QCOMPARE(page.findChild<QWidget*>(QStringLiteral("widgetUp"))->maximumHeight(), 12);
        QCOMPARE(page.findChild<QWidget*>(QStringLiteral("widgetDown"))->minimumHeight(), 12);
        QCOMPARE(page.findChild<QWidget*>(QStringLiteral("widgetDown"))->maximumHeight(), 12);

        page.resize(800, 600);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        // x() is measured in the button's parent, so both buttons are asserted to sit 24 px in
        // from the outer edges of the button band.
        QCOMPARE(Button(&page, "btnNo")->x(), 24);
        QCOMPARE(page.findChild<QWidget*>(QStringLiteral("widgetButtons"))->width()
                     - (Button(&page, "btnYes")->x() + Button(&page, "btnYes")->width()),
                 24);
    }

    void answers_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("agree");
        QTest::newRow("agree") << QStringLiteral("btnYes") << true;
        QTest::newRow("do not agree") << QStringLiteral("btnNo") << false;
    }

    void answers()
    {
        QFETCH(QString, button);
        QFETCH(bool, agree);
        CMEULA page;
        // Starting m_Agree at the opposite value proves that the click is what sets it.
        page.m_Agree = !agree;
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        QSignalSpy changes(CMStatusManager::GetInstance(), &CMStatusManager::ChangeStatusEvent);
        const QVariant stored = CMStatusManager::GetInstance()->GetValue(QStringLiteral("EULA_Agree"));
        QTest::mouseClick(page.findChild<QPushButton*>(button), Qt::LeftButton);
        QCOMPARE(page.m_Agree, agree);
        QVERIFY(!page.isVisible());
        // Answering writes nothing to the status store: there is no emission and the stored
        // EULA_Agree is unchanged.
        QCOMPARE(changes.count(), 0);
        QCOMPARE(CMStatusManager::GetInstance()->GetValue(QStringLiteral("EULA_Agree")), stored);
    }

    void drag_data()
    {
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("pressY");
        QTest::addColumn<QList<QPoint>>("moves");
        QTest::addColumn<int>("value");
        QTest::addColumn<int>("anchor");
        // 200 + (500 - 450) = 250. The anchor stays at the press point 500.
        QTest::newRow("follows the finger") << 200 << 500 << QList<QPoint>{{0, 450}} << 250 << 500;
        // Once the label has scrolled up 50, label point 500 is the same spot as 450 was before,
        // so the value holds at 250.
        QTest::newRow("held still while the text moved") << 200 << 500 << QList<QPoint>{{0, 450}, {0, 500}} << 250
                                                         << 500;
        // 10 + (100 - 140) = -30, which clamps to 0. The anchor moves to 140, so the extra drag is
        // not owed back.
        QTest::newRow("past the top re-anchors") << 10 << 100 << QList<QPoint>{{0, 140}} << 0 << 140;
        // From the new anchor, 0 + (140 - 130) = 10, so the text moves on the very first step
        // back.
        QTest::newRow("reversal after the top moves at once") << 10 << 100 << QList<QPoint>{{0, 140}, {0, 130}} << 10
                                                              << 140;
        // 990 + (100 - 50) = 1040, which clamps to 1000, and the anchor becomes 50.
        QTest::newRow("past the end re-anchors") << 990 << 100 << QList<QPoint>{{0, 50}} << 1000 << 50;
        // Only x changes, so neither the value nor the anchor moves.
        QTest::newRow("horizontal movement") << 200 << 100 << QList<QPoint>{{300, 100}, {-40, 100}} << 200 << 100;
    }

    void drag()
    {
        QFETCH(int, start);
        QFETCH(int, pressY);
        QFETCH(QList<QPoint>, moves);
        QFETCH(int, value);
        QFETCH(int, anchor);
        CMEULA page;
        QScrollBar* bar = Bar(&page);
        // Setting the range directly gives a fixed 0 to 1000 scroll span, independent of any text
        // and without showing the page.
        bar->setRange(0, 1000);
        bar->setValue(start);
        CMLabel* label = Label(&page);
        Press(label, QPoint(20, pressY));
        // The press records the label's y coordinate and the bar value at that moment as the
        // anchor for the moves that follow.
        QCOMPARE(page.m_PressY, pressY);
        QCOMPARE(page.m_PressValue, start);
        for (const QPoint& move : moves) {
            Move(label, move);
        }
        QCOMPARE(bar->value(), value);
        QCOMPARE(page.m_PressY, anchor);
    }

    // CMLabel rounds fractional positions to the nearest integer: 10.6 becomes 11, 20.4 becomes
    // 20, -3.6 becomes -4 and 7.49 becomes 7. The press must also stay accepted.
    void labelReportsRoundedPositions()
    {
        CMLabel label;
        QSignalSpy pressed(&label, &CMLabel::mousePressSignal);
        QSignalSpy moved(&label, &CMLabel::mouseMoveSignal);
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(10.6, 20.4), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        press.setAccepted(true);
        QApplication::sendEvent(&label, &press);
        QVERIFY(press.isAccepted());
        QMouseEvent move(QEvent::MouseMove, QPointF(-3.6, 7.49), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&label, &move);
        QCOMPARE(pressed.count(), 1);
        QCOMPARE(pressed.at(0).at(0).toInt(), 11);
        QCOMPARE(pressed.at(0).at(1).toInt(), 20);
        QCOMPARE(moved.count(), 1);
        QCOMPARE(moved.at(0).at(0).toInt(), -4);
        QCOMPARE(moved.at(0).at(1).toInt(), 7);

        CMLabel withText(QStringLiteral("t"));
        QCOMPARE(withText.text(), QStringLiteral("t"));
    }
};

KX_TEST_MAIN(TestCMEULA)
#include "tst_CMEULA.moc"
