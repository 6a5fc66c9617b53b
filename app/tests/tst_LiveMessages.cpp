#include "core/CMStatusKeyDef.h"
#include "core/CMStatusManager.h"
#include "resources/KxResources.h"
#include "screens/live/CMMainWidget.h"
#include "sim/CMSimUnit.h"
#include "testsupport/KxAwait.h"
#include "testsupport/KxTestMain.h"
#include "app/CMMainFormWidget.h"
#include "ui/CMPopupMessage.h"
#include "screens/settings/ConnectSetting.h"
#include "ui/CMScale.h"

#include "app/tests/MainWindowTestSupport.h"
#include "device/CMTcpConnectionApl.h"
#include "screens/live/tests/LiveTestSupport.h"

#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <memory>

// What the live view says is the present: a message goes when its cause
// goes. The unit first fails in one way (a log-in left unanswered, a log-in
// refused), then goes away altogether; the screen must then say what is
// true now, "Connecting KX-M9..." and after six failed tries "KX-M9 not
// Connect". The simulated unit serves on 127.0.0.234.
class TestLiveMessages : public QObject
{
    Q_OBJECT

private:
    static constexpr int RETRY_MSEC = 40;
    static constexpr int CAMERA_CHECK_MSEC = 30;
    QTemporaryDir m_Dir;
    std::unique_ptr<CMMainFormWidget> m_Window;
    std::unique_ptr<CMSimUnit> m_Unit;

    static CMStatusManager* Status() { return CMStatusManager::GetInstance(); }

    bool StartUnit()
    {
        CMSimUnitConfig config = KxLiveUnitConfig(QStringLiteral("127.0.0.234"), 12234);
        config.live.dFps = 0;
        config.live.iHeartbeatMsec = 0;
        m_Unit.reset(new CMSimUnit(config));
        return m_Unit->Start();
    }

    CMMainWidget* MakeWindow(const QString& password, int loginMsec)
    {
        KxSelectConnection(2, QStringLiteral("127.0.0.234"), QStringLiteral("user"), password);
        return KxMakeMainWindow(m_Window, CMMainWidget::CAPTURE_TIMEOUT_MSEC, loginMsec, RETRY_MSEC,
                                CAMERA_CHECK_MSEC);
    }

    void Render(const QString& name)
    {
        m_Window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_Window.get()));
        QVERIFY(KxSavePicture(m_Window.get(), QStringLiteral("attack-render"), name));
    }

private slots:
    void initTestCase()
    {
        KxInitResources();
        CMScale::GetInstance()->CalcDPI();
        QVERIFY(m_Dir.isValid());
        Status()->InitData();
        Status()->SetValue(STATUS_APPLICATION_DATA_DIRECTORY, m_Dir.path(), false);
    }

    void cleanup()
    {
        m_Window.reset();
        m_Unit.reset();
    }

    void messageEndsWithItsCause_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("paused");
        QTest::addColumn<QString>("first");
        QTest::newRow("log-in left unanswered") << QStringLiteral("secret") << true
                                                << QStringLiteral("KX-M9 Connect Timeout");
        QTest::newRow("log-in refused") << QStringLiteral("wrong") << false
                                        << QStringLiteral("KX-M9 Authentication Error");
    }

    void messageEndsWithItsCause()
    {
        QFETCH(QString, password);
        QFETCH(bool, paused);
        QFETCH(QString, first);
        QVERIFY(StartUnit());
        m_Unit->SetPaused(paused);
        CMMainWidget* screen = MakeWindow(password, 150);
        CMPopupMessage* popup = screen->PopupMessage();
        QTRY_COMPARE_WITH_TIMEOUT(popup->text(), first, KX_AWAIT_MSEC);
        QTRY_VERIFY_WITH_TIMEOUT(m_Unit->Connections() >= 2, KX_AWAIT_MSEC);

        // The unit goes: every later try is refused. The first refused try
        // already says so; the old message never comes back. A log-in in
        // flight as the unit goes may still be answered: what the screen
        // shows is sampled from the first refused try on, at each turn of
        // the event loop as it is painted.
        m_Unit->Stop();
        QStringList shown;
        QTimer sample;
        connect(&sample, &QTimer::timeout, this, [&shown, popup, screen]() {
            if (screen->RetryCount() >= 1 && (shown.isEmpty() || shown.last() != popup->text())) {
                shown << popup->text();
            }
        });
        sample.start(0);
        QTRY_COMPARE_WITH_TIMEOUT(screen->ConnectState(), int(CMMainWidget::CONNECT_STATUS_NOT_CONNECT),
                                  KX_AWAIT_MSEC);
        QCOMPARE(popup->text(), QStringLiteral("KX-M9 not Connect"));
        QVERIFY(popup->isVisibleTo(m_Window.get()));
        // Tries go on; the message stays the true one.
        QVERIFY(KxRunTimersDueWithin(RETRY_MSEC * 4));
        QCOMPARE(popup->text(), QStringLiteral("KX-M9 not Connect"));
        sample.stop();
        // The refused tries said "Connecting KX-M9..." from the first on,
        // and the old message never came back.
        QVERIFY2(shown.value(0) == QStringLiteral("Connecting KX-M9..."), qPrintable(shown.join(" | ")));
        QVERIFY2(!shown.contains(first), qPrintable(shown.join(" | ")));
        Render(QStringLiteral("unit-gone-after-") + QString(QTest::currentDataTag()).replace(' ', '-'));

        // The unit comes back and answers: live, and no message is left.
        QVERIFY(StartUnit());
        Status()->SetValue(STATUS_CONNECTION2_PASSWORD, QStringLiteral("secret"), false);
        QTRY_COMPARE_WITH_TIMEOUT(screen->ConnectState(), int(CMMainWidget::CONNECT_STATUS_LIVE), KX_AWAIT_MSEC);
        QTRY_VERIFY_WITH_TIMEOUT(popup->text() != QStringLiteral("KX-M9 not Connect"), KX_AWAIT_MSEC);
        QVERIFY(popup->text() != first);
    }

    // A first start with nothing set up: the connection settings open with
    // a line of guidance, and the live view says that no connection is
    // chosen; it never says it connects, nor that the unit is not there.
    void firstStartSaysNoConnectionIsChosen()
    {
        // The settings' defaults: connection 1 filled in, none chosen.
        Status()->SetValue(STATUS_SELECT_CONNECT_NO, 0, false);
        Status()->SetValue(STATUS_CONNECTION1_IP_ADDRESS, QStringLiteral("127.0.0.1"), false);
        Status()->SetValue(STATUS_CONNECTION1_USER_ID, QStringLiteral("User1"), false);
        CMMainWidget* screen =
            KxMakeMainWindow(m_Window, CMMainWidget::CAPTURE_TIMEOUT_MSEC, 150, RETRY_MSEC, CAMERA_CHECK_MSEC);
        QCOMPARE(m_Window->CurrentScreen(), static_cast<QWidget*>(m_Window->ConnectSettingWidget()));
        m_Window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_Window.get()));
        auto* guide = m_Window->ConnectSettingWidget()->findChild<QLabel*>(QStringLiteral("lblGuide"));
        QVERIFY(guide != nullptr);
        QVERIFY(guide->isVisible());
        QCOMPARE(guide->text(), ConnectSetting::NO_CONNECTION_GUIDE);
        Render(QStringLiteral("first-start-connect-setting"));

        // What the live view shows, sampled at each turn of the event loop.
        CMPopupMessage* popup = screen->PopupMessage();
        QStringList shown;
        QTimer sample;
        QWidget* window = m_Window.get();
        connect(&sample, &QTimer::timeout, this, [&shown, popup, window]() {
            const QString text = popup->isVisibleTo(window) ? popup->text() : QString();
            if (shown.isEmpty() || shown.last() != text) {
                shown << text;
            }
        });
        sample.start(0);
        QTest::mouseClick(m_Window->findChild<QPushButton*>(QStringLiteral("btnMain")), Qt::LeftButton);
        QCOMPARE(m_Window->CurrentScreen(), static_cast<QWidget*>(screen));
        const QString noConnection = QStringLiteral("No connection chosen: choose one in Connect Setting");
        QTRY_COMPARE_WITH_TIMEOUT(popup->text(), noConnection, KX_AWAIT_MSEC);
        QVERIFY(popup->isVisibleTo(m_Window.get()));
        // Long past the retries and the count that would say "not Connect".
        QVERIFY(KxRunTimersDueWithin(RETRY_MSEC * 10));
        sample.stop();
        QCOMPARE(popup->text(), noConnection);
        QVERIFY2(!shown.contains(QStringLiteral("Connecting KX-M9...")), qPrintable(shown.join(" | ")));
        QVERIFY2(!shown.contains(QStringLiteral("KX-M9 not Connect")), qPrintable(shown.join(" | ")));
        QVERIFY(!m_Window->GetTcpConnection()->IsConnecting());
        QVERIFY(!m_Window->GetTcpConnection()->IsConnected());
        Render(QStringLiteral("no-connection-chosen"));

        // Chosen in the connection settings: the guidance goes.
        QTest::mouseClick(m_Window->findChild<QPushButton*>(QStringLiteral("btnSetting")), Qt::LeftButton);
        QTest::mouseClick(m_Window->findChild<QPushButton*>(QStringLiteral("btnConnectSetting")), Qt::LeftButton);
        QCOMPARE(m_Window->CurrentScreen(), static_cast<QWidget*>(m_Window->ConnectSettingWidget()));
        QVERIFY(guide->isVisible());
        QTest::mouseClick(m_Window->ConnectSettingWidget()->findChild<QPushButton*>(QStringLiteral("btnConnection1")),
                          Qt::LeftButton);
        QVERIFY(!guide->isVisible());
        QCOMPARE(Status()->GetValue(STATUS_SELECT_CONNECT_NO).toInt(), 1);
    }
};

KX_TEST_MAIN(TestLiveMessages)
#include "tst_LiveMessages.moc"
