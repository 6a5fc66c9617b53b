/*
 * Tests MoveMainWidget, a 350 by 50 panel with a flat button named pushButton. The panel emits
 * changedpushButtonEvent when the button is clicked, or when a left-button drag on the panel
 * travels far enough vertically in the direction the third constructor argument allows. The second
 * argument becomes the button's style sheet. ShowAt places the panel centred on an anchor point
 * and shows it only on request.
 */
#include "testsupport/KxTestMain.h"
#include "ui/MoveMainWidget.h"
#include "ui/tests/UiTestSupport.h"

#include <QPushButton>
#include <QSignalSpy>

using namespace UiTest;

class TestMoveMainWidget : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { ApplyDesignScreen(); }

    void constructed()
    {
        QWidget parent;
        MoveMainWidget panel(&parent, QString(), 0);
        QVERIFY(!panel.isVisibleTo(&parent));
        QCOMPARE(panel.size(), QSize(350, 50));
        QCOMPARE(panel.objectName(), QStringLiteral("MoveMainWidget"));
        auto* button = panel.findChild<QPushButton*>(QStringLiteral("pushButton"));
        QVERIFY(button->isFlat());
        QVERIFY(button->text().isEmpty());
        QVERIFY(button->styleSheet().isEmpty());

        // The style sheet text is expected on the button unchanged.
        MoveMainWidget styled(&parent, QStringLiteral("QPushButton{color:red;}"), 0);
        QCOMPARE(styled.findChild<QPushButton*>(QStringLiteral("pushButton"))->styleSheet(),
                 QStringLiteral("QPushButton{color:red;}"));
    }

    void clickOnTheButton()
    {
        QWidget parent;
        MoveMainWidget panel(&parent, QString(), 3);
        QSignalSpy spy(&panel, &MoveMainWidget::changedpushButtonEvent);
        parent.show();
        panel.show();
        QTest::mouseClick(panel.findChild<QPushButton*>(QStringLiteral("pushButton")), Qt::LeftButton);
        QCOMPARE(spy.count(), 1);
    }

    void swipe_data()
    {
        QTest::addColumn<int>("direction");
        QTest::addColumn<int>("releaseY");
        QTest::addColumn<bool>("emitted");
        // The press is at y = 100.
        QTest::newRow("down only: 25 down") << 1 << 125 << true;
        QTest::newRow("down only: 25 up") << 1 << 75 << false;
        QTest::newRow("up only: 25 up") << 2 << 75 << true;
        QTest::newRow("up only: 19 up") << 2 << 81 << false;
        QTest::newRow("up only: exactly 20 up") << 2 << 80 << true;
        QTest::newRow("up only: 20 down") << 2 << 120 << false;
        QTest::newRow("any: 20 up") << 0 << 80 << true;
        QTest::newRow("any: 20 down") << 0 << 120 << true;
        QTest::newRow("any: 19 down") << 0 << 119 << false;
        QTest::newRow("none: 50 down") << 3 << 150 << false;
        QTest::newRow("negative direction: 50 up") << -1 << 50 << false;
    }

    void swipe()
    {
        QFETCH(int, direction);
        QFETCH(int, releaseY);
        QFETCH(bool, emitted);
        MoveMainWidget panel(nullptr, QString(), direction);
        QSignalSpy spy(&panel, &MoveMainWidget::changedpushButtonEvent);
        // Events go straight to the panel, not to its button.
        Press(&panel, QPoint(10, 100));
        // The horizontal distance does not count.
        Release(&panel, QPoint(300, releaseY));
        QCOMPARE(spy.count(), emitted ? 1 : 0);
    }

    void otherButtonsIgnored()
    {
        MoveMainWidget panel(nullptr, QString(), 0);
        QSignalSpy spy(&panel, &MoveMainWidget::changedpushButtonEvent);
        Press(&panel, QPoint(10, 100));
        // A right press and release in between, even 300 pixels apart, emit nothing.
        Press(&panel, QPoint(10, 0), Qt::RightButton);
        Release(&panel, QPoint(10, 300), Qt::RightButton);
        QCOMPARE(spy.count(), 0);
        // The left press point is kept.
        Release(&panel, QPoint(10, 121));
        QCOMPARE(spy.count(), 1);
    }

    void showAt()
    {
        QWidget parent;
        parent.resize(800, 600);
        parent.show();
        MoveMainWidget panel(&parent, QString(), 0);
        const QPoint anchor(400, 500);
        panel.ShowAt(false, &anchor);
        QVERIFY(!panel.isVisible());
        // The panel's left edge is the anchor's x minus half its 350 width, 175, and its top is
        // the anchor's y. With false it moves without being shown.
        QCOMPARE(panel.pos(), QPoint(400 - 175, 500));
        // A null anchor leaves the previous position as it was.
        panel.ShowAt(true, nullptr);
        QVERIFY(panel.isVisible());
        QCOMPARE(panel.pos(), QPoint(225, 500));
    }

    // The size is computed once for the process.
    void sizeComputedOnce()
    {
        // Built under a 2048 by 1536 screen after earlier tests, the panel still has the
        // design-screen size.
        ApplyScreen(2048, 1536, 96.0);
        MoveMainWidget panel(nullptr, QString(), 0);
        QCOMPARE(panel.size(), QSize(350, 50));
        ApplyDesignScreen();
    }
};

KX_TEST_MAIN(TestMoveMainWidget)
#include "tst_MoveMainWidget.moc"
