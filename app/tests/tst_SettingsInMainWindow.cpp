/*
 * Runs the settings screens inside the real main window, which is built once in initTestCase and
 * shared by every test function. The functions run in order and rely on the screen the previous
 * one leaves: the window opens on the connection settings, betweenTheScreens returns there, and
 * the later tests start from it. The connection test always runs over the main window's own
 * control connection. Save writes a picture of the window at chosen points.
 */
#include "core/CMResourceDef.h"
#include "core/CMStatusKeyDef.h"
#include "core/CMStatusManager.h"
#include "resources/KxResources.h"
#include "screens/settings/ConnectSetting.h"
#include "screens/settings/ConnectTest.h"
#include "screens/settings/SettingMenu.h"
#include "screens/settings/ViewFolderSetting.h"
#include "screens/settings/tests/SettingsTestSupport.h"
#include "testsupport/KxAwait.h"
#include "testsupport/KxTestMain.h"
#include "app/CMMainFormWidget.h"
#include "screens/live/CMMainWidget.h"

#include <QDir>
#include <QTcpServer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <memory>

using namespace SettingsTest;

// The settings screens in the real main window: the connection test over the
// main window's own control connection, the way between the screens, and
// pictures of each screen written to <build>/settings-render.
class TestSettingsInMainWindow : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<CMMainFormWidget> m_Window;

    static CMStatusManager* Status() { return CMStatusManager::GetInstance(); }

    static void Save(QWidget* widget, const QString& name)
    {
        // The pictures go to a settings-render folder under the directory named by KX_BINARY_DIR.
        // mkpath creates the folder when it is missing, and a failed save fails the test that
        // called Save.
        const QString dir = QString::fromLocal8Bit(qgetenv("KX_BINARY_DIR")) + QStringLiteral("/settings-render");
        QDir().mkpath(dir);
        QVERIFY(widget->grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png")));
    }

private slots:
    void initTestCase()
    {
        KxInitResources();
        UiTest::ApplyDesignScreen();
        QCoreApplication::setApplicationVersion(QStringLiteral("1.0.2.0"));
        // No address for the selected connection: the window opens on the connection settings.
        Status()->SetValue(STATUS_SELECT_CONNECT_NO, 0, false);
        Status()->SetValue(STATUS_CONNECTION1_NAME, QStringLiteral("Microscope A"), false);
        Status()->SetValue(STATUS_CONNECTION1_IP_ADDRESS, QStringLiteral("127.0.0.77"), false);
        Status()->SetValue(STATUS_CONNECTION1_USER_ID, QStringLiteral("operator"), false);
        Status()->SetValue(STATUS_CONNECTION1_PASSWORD, QStringLiteral("pw"), false);
        Status()->SetValue(STATUS_SELECT_VIEW, 0, false);
        Status()->SetValue(STATUS_SELECT_VIEW_DIRECTORY, QStringLiteral("Internal"), false);
        m_Window.reset(new CMMainFormWidget(nullptr));
        m_Window->resize(1104, 768);
        m_Window->Initialize();
        m_Window->show();
    }

    // The window is released once, after the last test, because every test shares it.
    void cleanupTestCase() { m_Window.reset(); }


    void connectionTestOverTheMainWindowsConnection()
    {
        // Nothing listens at the address: every attempt goes through the
        // main window's control connection and is refused.
        ConnectSetting* page = m_Window->ConnectSettingWidget();
        QCOMPARE(m_Window->CurrentScreen(), static_cast<QWidget*>(page));
        Save(m_Window.get(), QStringLiteral("connect-setting"));

        ConnectTest* dialog = page->GetConnectTest();
        // The dialog is parented to the main window, not to the settings page.
        QCOMPARE(dialog->parentWidget(), static_cast<QWidget*>(m_Window.get()));
        QSignalSpy attempts(m_Window->GetTcpConnection(), &CMTcpConnectionApl::TCPDisconnectEvent);
        page->findChild<QPushButton*>("btnConnectTest1")->click();
        QVERIFY(dialog->isVisible());
        QCOMPARE(dialog->GetIPAddress(), QStringLiteral("127.0.0.77"));
        QTRY_COMPARE_WITH_TIMEOUT(dialog->GetTestState(), int(ConnectTest::TEST_STATE_FAILED), KX_AWAIT_MSEC);
        // One disconnect event for the first attempt and one for each retry, so
        // MAX_CONNECT_RETRIES + 1 in total.
        QCOMPARE(attempts.count(), ConnectTest::MAX_CONNECT_RETRIES + 1);
        Save(m_Window.get(), QStringLiteral("connect-test"));
        dialog->findChild<QPushButton*>("btnOK")->click();
        QVERIFY(!dialog->isVisible());
        QVERIFY(!m_Window->GetTcpConnection()->IsConnected());
    }

    void betweenTheScreens()
    {
        // Emitting the page's signal directly switches screens just as the page would.
        emit m_Window->ConnectSettingWidget()->changedFormEvent(WIDGET_SETTING);
        QCOMPARE(m_Window->CurrentScreen(), static_cast<QWidget*>(m_Window->SettingMenuWidget()));
        Save(m_Window.get(), QStringLiteral("setting-menu"));
        m_Window->SettingMenuWidget()->findChild<QPushButton*>("btnViewFolderSetting")->click();
        QCOMPARE(m_Window->CurrentScreen(), static_cast<QWidget*>(m_Window->ViewFolderSettingWidget()));
        // Feeds a folder list by hand so the saved picture shows a filled folder screen.
        m_Window->ViewFolderSettingWidget()->OnRecvDirListRes("Internal", {"DCIM", "Other"});
        Save(m_Window.get(), QStringLiteral("view-folder-setting"));
        m_Window->ViewFolderSettingWidget()->findChild<QPushButton*>("btnBack")->click();
        QCOMPARE(m_Window->CurrentScreen(), static_cast<QWidget*>(m_Window->SettingMenuWidget()));
        m_Window->SettingMenuWidget()->findChild<QPushButton*>("btnConnectSetting")->click();
        QCOMPARE(m_Window->CurrentScreen(), static_cast<QWidget*>(m_Window->ConnectSettingWidget()));
    }

    // The note above a field whose typed character the unit cannot take.
    void refusedCharacterNote()
    {
        ConnectSetting* page = m_Window->ConnectSettingWidget();
        QCOMPARE(m_Window->CurrentScreen(), static_cast<QWidget*>(page));
        auto* edit = page->findChild<QLineEdit*>("txtPassword1");
        edit->setFocus(Qt::OtherFocusReason);
        edit->end(false);
        // A key press whose text is the euro sign; the field rejects it, so the stored password pw
        // stays unchanged.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString::fromUtf8("€"));
        QApplication::sendEvent(edit, &press);
        QCOMPARE(edit->text(), QStringLiteral("pw"));
        auto* caption = page->findChild<QLabel*>("lblPassword1");
        QCOMPARE(caption->text(), ConnectSetting::CHARSET_NOTE);
        Save(m_Window.get(), QStringLiteral("connect-setting-refused-character"));
        // The whole note is shown.
        QVERIFY2(caption->width() >= caption->sizeHint().width(),
                 qPrintable(QStringLiteral("%1 < %2").arg(caption->width()).arg(caption->sizeHint().width())));
        // Focus moves off the password field before the next test.
        page->findChild<QLineEdit*>("txtName1")->setFocus(Qt::OtherFocusReason);
    }

    // A retry of the live view is due while the connection test runs with a
    // typed address: the retry never runs, so nothing reaches the stored
    // address and the test's own steps pass.
    void noLiveRetryDuringConnectionTest()
    {
        const QString stored = QStringLiteral("127.0.0.150");
        const QString typed = QStringLiteral("127.0.0.151");
        const int retryMsec = 300;
        std::unique_ptr<CMSimUnit> unit = StartUnit(typed, QStringLiteral("tester"), QStringLiteral("typed-pw"));
        QVERIFY(unit);
        CMMainWidget* live = m_Window->MainWidget();
        // Only the retry interval is shortened, to 300 ms; the capture, log-in and camera-check
        // intervals keep their constants.
        live->SetTimerIntervals(CMMainWidget::CAPTURE_TIMEOUT_MSEC, CMMainWidget::LOGIN_TIMEOUT_MSEC, retryMsec,
                                CMMainWidget::CAMERA_CHECK_MSEC);
        Status()->SetValue(STATUS_SELECT_CONNECT_NO, 1, false);
        Status()->SetValue(STATUS_CONNECTION1_IP_ADDRESS, stored, false);

        // The live view tries the stored address, fails and schedules a retry.
        emit m_Window->ConnectSettingWidget()->changedFormEvent(WIDGET_MAIN);
        QTRY_VERIFY_WITH_TIMEOUT(live->RetryCount() >= 1, KX_AWAIT_MSEC);
        QVERIFY(live->IsTimerActive(CMMainWidget::TIMER_RETRY));
        // From now on the stored address would answer.
        QTcpServer storedUnit;
        // From here on, a retry would show up as a pending connection on this server.
        QVERIFY(storedUnit.listen(QHostAddress(stored), SettingsTest::UNIT_PORT));

        emit live->changedFormEvent(WIDGET_CONNECT_SETTING);
        // Leaving the live view disarms the retry before the connection test starts.
        QVERIFY(!live->IsTimerActive(CMMainWidget::TIMER_RETRY));
        ConnectSetting* page = m_Window->ConnectSettingWidget();
        page->findChild<QLineEdit*>("txtIP1")->setText(typed);
        page->findChild<QLineEdit*>("txtUserID1")->setText(QStringLiteral("tester"));
        page->findChild<QLineEdit*>("txtPassword1")->setText(QStringLiteral("typed-pw"));
        page->findChild<QPushButton*>("btnConnectTest1")->click();
        ConnectTest* dialog = page->GetConnectTest();
        QCOMPARE(dialog->GetIPAddress(), typed);
        QTRY_COMPARE_WITH_TIMEOUT(dialog->GetTestState(), int(ConnectTest::TEST_STATE_PASSED), KX_AWAIT_MSEC);
        for (const char* step : {"btnConnect", "btnCommunication", "btnAuthentication"}) {
            QVERIFY2(ShowsPicture(dialog->findChild<QPushButton*>(step), IMG_SETTING_CHECK_BOX_IN), step);
        }
        // Past the time the retry was due: a retry still armed has fired.
        const int retries = live->RetryCount();
        // Runs the timers due within 900 ms, three retry intervals. An unchanged retry count, no
        // armed retry and no pending connection at the stored address together show that no retry
        // ran.
        QVERIFY(KxRunTimersDueWithin(retryMsec * 3));
        QCOMPARE(live->RetryCount(), retries);
        QVERIFY(!live->IsTimerActive(CMMainWidget::TIMER_RETRY));
        QVERIFY(!storedUnit.hasPendingConnections());
        dialog->findChild<QPushButton*>("btnOK")->click();
        QVERIFY(!dialog->isVisible());
    }
};

KX_TEST_MAIN(TestSettingsInMainWindow)
#include "tst_SettingsInMainWindow.moc"
