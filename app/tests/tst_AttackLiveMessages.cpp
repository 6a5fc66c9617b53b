#include "core/CMStatusKeyDef.h"
#include "core/CMStatusManager.h"
#include "resources/KxResources.h"
#include "screens/live/CMMainWidget.h"
#include "sim/CMSimUnit.h"
#include "testsupport/KxAwait.h"
#include "testsupport/KxTestMain.h"
#include "app/CMMainFormWidget.h"
#include "ui/CMPopupMessage.h"
#include "ui/CMScale.h"

#include "app/tests/MainWindowTestSupport.h"
#include "screens/live/tests/LiveTestSupport.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTimer>

#include <memory>

// What the live view says is the present: a message goes when its cause
// goes. The unit first fails in one way (a log-in left unanswered, a log-in
// refused), then goes away altogether; the screen must then say what is
// true now, "Connecting KX-M9..." and after six failed tries "KX-M9 not
// Connect". The simulated unit serves on 127.0.0.234.
class TestAttackLiveMessages : public QObject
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

        // The unit goes: every later try is refused. The first failed try
        // already says so; the old message never comes back.
        m_Unit->Stop();
        // What the screen shows, sampled at each turn of the event loop as
        // it is painted.
        QStringList shown;
        QTimer sample;
        connect(&sample, &QTimer::timeout, this, [&shown, popup]() {
            if (shown.isEmpty() || shown.last() != popup->text()) {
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
        const int connecting = shown.indexOf(QStringLiteral("Connecting KX-M9..."));
        QVERIFY2(connecting >= 0, qPrintable(shown.join(" | ")));
        QVERIFY2(!shown.mid(connecting).contains(first), qPrintable(shown.join(" | ")));
        Render(QStringLiteral("unit-gone-after-") + QString(QTest::currentDataTag()).replace(' ', '-'));

        // The unit comes back and answers: live, and no message is left.
        QVERIFY(StartUnit());
        Status()->SetValue(STATUS_CONNECTION2_PASSWORD, QStringLiteral("secret"), false);
        QTRY_COMPARE_WITH_TIMEOUT(screen->ConnectState(), int(CMMainWidget::CONNECT_STATUS_LIVE), KX_AWAIT_MSEC);
        QTRY_VERIFY_WITH_TIMEOUT(popup->text() != QStringLiteral("KX-M9 not Connect"), KX_AWAIT_MSEC);
        QVERIFY(popup->text() != first);
    }
};

KX_TEST_MAIN(TestAttackLiveMessages)
#include "tst_AttackLiveMessages.moc"
