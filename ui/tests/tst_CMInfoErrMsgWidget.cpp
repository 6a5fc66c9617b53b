/*
 * Qt Test cases for the CMInfoErrMsgWidget banner. The banner listens for three status keys
 * written with notify: raising an error code, releasing a code, and releasing a group. The widget
 * id it is built with decides which of the raised codes it shows. Progress mode swaps the message
 * button for a progress bar, and the banner keeps a fixed 500 x 300 size centred over its parent.
 * init and cleanup give each case a new 1000 x 700 shown parent. Each case that raises codes ends
 * with ReleaseCode(11), after which the banner is hidden with empty text.
 */
#include "core/CMCommonDef.h"
#include "core/CMStatusKeyDef.h"
#include "core/CMStatusManager.h"
#include "testsupport/KxTestMain.h"
#include "ui/CMInfoErrMsgWidget.h"
#include "ui/tests/UiTestSupport.h"

#include <QProgressBar>
#include <QPushButton>

using namespace UiTest;

namespace
{
// Writes with notify so that every live banner reacts at once.
void Raise(int code)
{
    CMStatusManager::GetInstance()->SetValueNotify(STATUS_EVENT_ERROR_OCCURR_EVENT, code);
}
void ReleaseCode(int code)
{
    CMStatusManager::GetInstance()->SetValueNotify(STATUS_EVENT_ERROR_RELEASE_EVENT, code);
}
void ReleaseGroup(int group)
{
    CMStatusManager::GetInstance()->SetValueNotify(STATUS_EVENT_ERROR_GROUP_RELEASE_EVENT, group);
}
} // namespace

class TestCMInfoErrMsgWidget : public QObject
{
    Q_OBJECT

private:
    // Rebuilt for each case, so that no banner outlives its parent between cases.
    QWidget* m_Screen = nullptr;

    static QPushButton* Button(CMInfoErrMsgWidget* w) { return w->findChild<QPushButton*>(QStringLiteral("btnError")); }
    static QProgressBar* Bar(CMInfoErrMsgWidget* w)
    {
        return w->findChild<QProgressBar*>(QStringLiteral("m_ProgressBar"));
    }

private slots:
    void initTestCase() { ApplyDesignScreen(); }

    void init()
    {
        m_Screen = new QWidget();
        m_Screen->resize(1000, 700);
        m_Screen->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_Screen));
    }

    void cleanup()
    {
        delete m_Screen;
        m_Screen = nullptr;
    }

    void constructed()
    {
        CMInfoErrMsgWidget banner(m_Screen, WIDGET_MAIN);
        QVERIFY(!banner.isVisible());
        QCOMPARE(banner.objectName(), QStringLiteral("CMInfoErrMsgWidget"));
        // The button starts as a single space. Its trimmed text is empty, which is why
        // SetProgressMode(false) below keeps the banner hidden.
        QCOMPARE(Button(&banner)->text(), QStringLiteral(" "));
        QVERIFY(!Bar(&banner)->isVisibleTo(&banner));
        QCOMPARE(Bar(&banner)->minimum(), 0);
        // A range of 0 to 0 puts QProgressBar into its busy-indicator mode.
        QCOMPARE(Bar(&banner)->maximum(), 0);
        QCOMPARE(banner.styleSheet(), QStringLiteral("background-color: Transparent;"));
        // The only flag is WindowStaysOnTopHint, yet the banner is not a window because it has a
        // parent.
        QCOMPARE(int(banner.windowFlags()), int(Qt::WindowStaysOnTopHint));
        QVERIFY(!banner.isWindow());
        // The trimmed text is empty, so the banner stays hidden.
        banner.SetProgressMode(false);
        QVERIFY(!banner.isVisible());
    }

    void messages_data()
    {
        QTest::addColumn<int>("widgetId");
        QTest::addColumn<QList<int>>("raised");
        QTest::addColumn<QString>("shown");
        QTest::newRow("local: only group 4") << int(WIDGET_THUMBNAIL_APL) << QList<int>{8, 1} << "No Image";
        QTest::newRow("live: group 1 first") << int(WIDGET_MAIN) << QList<int>{5, 1} << "KX-M9 not Connect";
        QTest::newRow("unit: group 2 before 4") << int(WIDGET_THUMBNAIL_VEMRA) << QList<int>{8, 6}
                                               << "Connecting (UDP) KX-M9...";
        QTest::newRow("folder choice gets the default order")
            << int(WIDGET_VIEW_FOLDER_SETTING) << QList<int>{7} << "Time-out occurs in shoot.";
    }

    void messages()
    {
        QFETCH(int, widgetId);
        QFETCH(QList<int>, raised);
        QFETCH(QString, shown);
        CMInfoErrMsgWidget banner(m_Screen, widgetId);
        for (const int code : raised) {
            Raise(code);
        }
        // With several codes raised, the text is the one chosen for this widget id, as each row's
        // name describes.
        QCOMPARE(Button(&banner)->text(), shown);
        QVERIFY(banner.isVisible());
        ReleaseCode(11);
        QVERIFY(!banner.isVisible());
        QVERIFY(Button(&banner)->text().isEmpty());
    }

    void releases()
    {
        CMInfoErrMsgWidget local(m_Screen, WIDGET_THUMBNAIL_APL);
        Raise(8);
        Raise(1);
        ReleaseCode(8);
        // Releasing 8 hides the local banner even though 1 is still raised.
        QVERIFY(!local.isVisible());

        CMInfoErrMsgWidget live(m_Screen, WIDGET_MAIN);
        Raise(5);
        Raise(1);
        QVERIFY(live.IsConnectErrorOccurred());
        ReleaseGroup(1);
        // After the group release, the live banner shows this text in place of hiding, and the
        // connect-error state clears.
        QCOMPARE(Button(&live)->text(), QStringLiteral("Connecting KX-M9..."));
        QVERIFY(!live.IsConnectErrorOccurred());
        ReleaseCode(11);
        QVERIFY(!live.isVisible());

        // Other keys and bad codes change nothing.
        Raise(7);
        CMStatusManager::GetInstance()->SetValueNotify(STATUS_CAMERA_ACTIVE, false);
        Raise(0);
        Raise(4711);
        CMStatusManager::GetInstance()->SetValueNotify(STATUS_EVENT_ERROR_OCCURR_EVENT, QStringLiteral("x"));
        // None of the writes above changed the text. Only the 7 raised before them shows.
        QCOMPARE(Button(&live)->text(), QStringLiteral("Time-out occurs in shoot."));
        ReleaseCode(11);
    }

    void progress()
    {
        CMInfoErrMsgWidget banner(m_Screen, WIDGET_MAIN);
        banner.SetProgressRange(0, 100);
        QCOMPARE(Bar(&banner)->value(), 0);
        banner.SetProgressValue(99);
        // The progress counts as complete only once the value reaches the maximum of 100.
        QVERIFY(!banner.IsProgressComplete());
        banner.SetProgressValue(100);
        QVERIFY(banner.IsProgressComplete());

        banner.SetProgressMode(true);
        QVERIFY(banner.isVisible());
        QVERIFY(Bar(&banner)->isVisible());
        QVERIFY(!Button(&banner)->isVisible());
        // A message in progress mode changes the text; the bar stays.
        Raise(2);
        QCOMPARE(Button(&banner)->text(), QStringLiteral("KX-M9 UDP not Connect"));
        QVERIFY(Bar(&banner)->isVisibleTo(&banner));
        QVERIFY(!Button(&banner)->isVisibleTo(&banner));
        banner.SetProgressMode(false);
        QVERIFY(banner.isVisible());
        QVERIFY(Button(&banner)->isVisible());
        QVERIFY(!Bar(&banner)->isVisibleTo(&banner));
        ReleaseCode(2);
        QVERIFY(!banner.isVisible());
    }

    void sizeAndPlace()
    {
        QWidget holder(m_Screen);
        holder.setGeometry(10, 20, 1000, 700);
        holder.show();
        CMInfoErrMsgWidget banner(&holder, WIDGET_MAIN);
        banner.SetProgressMode(true);
        QCOMPARE(banner.size(), QSize(500, 300));
        // 260, 220 is the centred position within the 1000 x 700 holder, (1000 - 500) / 2 = 250
        // and (700 - 300) / 2 = 200, plus the holder's own offset of 10, 20.
        QCOMPARE(banner.pos(), QPoint(260, 220));
        banner.hide();
        banner.move(0, 0);
        banner.resize(10, 10);
        // Showing the banner again puts back its size and its centred place, undoing the earlier
        // move and resize.
        banner.show();
        QCOMPARE(banner.geometry(), QRect(260, 220, 500, 300));
    }

    void withoutParent()
    {
        // Without a parent the banner still takes its fixed 500 x 300 size.
        CMInfoErrMsgWidget banner(nullptr, WIDGET_MAIN);
        banner.SetProgressMode(true);
        QCOMPARE(banner.size(), QSize(500, 300));
    }
};

KX_TEST_MAIN(TestCMInfoErrMsgWidget)
#include "tst_CMInfoErrMsgWidget.moc"
