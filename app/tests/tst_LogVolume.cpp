#include "core/CMLog.h"
#include "core/CMLogDigest.h"
#include "core/CMStatusKeyDef.h"
#include "core/CMStatusManager.h"
#include "device/CMTcpConnectionApl.h"
#include "resources/KxResources.h"
#include "screens/live/CMMainWidget.h"
#include "sim/CMSimUnit.h"
#include "testsupport/KxAwait.h"
#include "testsupport/KxLogSince.h"
#include "testsupport/KxTimesLogged.h"
#include "testsupport/KxTestMain.h"
#include "app/CMMainFormWidget.h"
#include "ui/CMScale.h"

#include "app/tests/MainWindowTestSupport.h"

#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <memory>

// What a program at rest writes to its log: logged in to a unit that sends
// no live picture, and retrying a unit that is not there. With every timer
// fast (the camera check, the camera poll, the retry, the sum) a minute
// passes in a fraction of a second: the program must write one sum a
// "minute" and nothing else while its state stays, and each change of
// state at once, with each kind of line once whole after it. The simulated
// unit serves on 127.0.0.125; nothing listens on 127.0.0.126.
class TestLogVolume : public QObject
{
    Q_OBJECT

private:
    static constexpr int SUM_MSEC = 250;
    static constexpr int CAMERA_CHECK_MSEC = 5;
    static constexpr int POLL_MSEC = 10;
    static constexpr int RETRY_MSEC = 10;
    // Sums counted per case: "minutes" of the program at rest.
    static constexpr int MINUTES = 8;
    static constexpr const char* SUM = "Repeated lines in ";

    QTemporaryDir m_Dir;
    std::unique_ptr<CMMainFormWidget> m_Window;
    std::unique_ptr<CMSimUnit> m_Unit;

    static CMStatusManager* Status() { return CMStatusManager::GetInstance(); }

    static QStringList LinesSince(qint64 offset)
    {
        FlushLog(LOG_READ_FLUSH_MSEC);
        return QString::fromUtf8(KxLogSince(offset)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    static qint64 LogSize()
    {
        FlushLog(LOG_READ_FLUSH_MSEC);
        return QFile(LogFilePath()).size();
    }

    // Times the text was said since offset: whole, or counted in a sum.
    static int Said(qint64 offset, const QString& text) { return KxTimesLogged(LinesSince(offset).join('\n'), text); }

    // From the first sum on, MINUTES sums: every line meanwhile must be one
    // (the state stays). lastSum: the last of them.
    void AtRest(QString* lastSum)
    {
        // The first sum may be the one a change of state wrote, with the
        // first line of each kind whole behind it: counting starts a sum on.
        const qint64 start = LogSize();
        QTRY_VERIFY_WITH_TIMEOUT(LinesSince(start).filter(SUM).size() >= 1, KX_AWAIT_MSEC);
        const qint64 settled = LogSize();
        QTRY_VERIFY_WITH_TIMEOUT(LinesSince(settled).filter(SUM).size() >= 1, KX_AWAIT_MSEC);
        const qint64 offset = LogSize();
        QElapsedTimer clock;
        clock.start();
        QTRY_VERIFY_WITH_TIMEOUT(LinesSince(offset).filter(SUM).size() >= MINUTES, KX_AWAIT_MSEC);
        const qint64 elapsed = clock.elapsed();
        const QStringList lines = LinesSince(offset);
        const QStringList sums = lines.filter(SUM);
        // One line a "minute", and no other while the state stays.
        const qint64 bound = elapsed / SUM_MSEC + 2;
        if (lines.size() != sums.size() || sums.size() > bound) {
            QFAIL(qPrintable(QStringLiteral("%1 lines in %2 ms (%3 sums, at most %4 expected, and nothing else): %5")
                                 .arg(lines.size())
                                 .arg(elapsed)
                                 .arg(sums.size())
                                 .arg(bound)
                                 .arg(lines.mid(0, 12).join(QLatin1Char('\n')))));
        }
        *lastSum = sums.last();
    }

private slots:
    void initTestCase()
    {
        KxInitResources();
        CMScale::GetInstance()->CalcDPI();
        QVERIFY(m_Dir.isValid());
        Status()->InitData();
        Status()->SetValue(STATUS_APPLICATION_DATA_DIRECTORY, m_Dir.path(), false);
        CMLogDigest::SetSumMsec(SUM_MSEC);
    }

    void cleanup()
    {
        m_Window.reset();
        m_Unit.reset();
    }

    // Logged in, no live picture: the camera check and the camera poll.
    void idlePollIsSummed()
    {
        CMSimUnitConfig config = KxLiveUnitConfig(QStringLiteral("127.0.0.125"), 12325);
        config.live.dFps = 0;
        config.live.iHeartbeatMsec = 0;
        m_Unit.reset(new CMSimUnit(config));
        QVERIFY2(m_Unit->Start(), qPrintable(m_Unit->ErrorString()));
        KxSelectConnection(2, QStringLiteral("127.0.0.125"), QStringLiteral("user"), QStringLiteral("secret"));
        m_Window.reset(new CMMainFormWidget(nullptr));
        m_Window->resize(1280, 800);
        m_Window->Initialize();
        m_Window->GetTcpConnection()->SetPollInterval(POLL_MSEC);
        CMMainWidget* screen = m_Window->MainWidget();
        screen->SetTimerIntervals(CMMainWidget::CAPTURE_TIMEOUT_MSEC, CMMainWidget::LOGIN_TIMEOUT_MSEC, RETRY_MSEC,
                                  CAMERA_CHECK_MSEC);
        QTRY_COMPARE_WITH_TIMEOUT(screen->ConnectState(), int(CMMainWidget::CONNECT_STATUS_LIVE), KX_AWAIT_MSEC);

        const qint64 offset = LogSize();
        QString sum;
        AtRest(&sum);
        if (QTest::currentTestFailed()) {
            return;
        }
        // The sums name what they count by the lines' own texts.
        for (const char* text : {"time out !! ID=3", "Send Information [Camera]", "Receive InformationRes [Camera]"}) {
            QVERIFY2(sum.contains(QStringLiteral("x \"%1\"").arg(QLatin1String(text))), qPrintable(sum));
        }
        QVERIFY(Said(offset, QStringLiteral("Send Information [Camera]")) >= MINUTES);

        // A change of state is said at once; then each kind of line once
        // whole again.
        const qint64 before = LogSize();
        m_Unit->CloseClient();
        QTRY_VERIFY_WITH_TIMEOUT(!LinesSince(before).filter("Change Status [2]").isEmpty(), KX_AWAIT_MSEC);
        QTRY_VERIFY_WITH_TIMEOUT(!LinesSince(before).filter(" - time out !! ID=3 (").isEmpty(), KX_AWAIT_MSEC);
    }

    // Nothing listens at the unit's address: a try every RETRY_MSEC.
    void retryLoopIsSummed()
    {
        KxSelectConnection(2, QStringLiteral("127.0.0.126"), QStringLiteral("user"), QStringLiteral("secret"));
        CMMainWidget* screen = KxMakeMainWindow(m_Window, CMMainWidget::CAPTURE_TIMEOUT_MSEC,
                                                CMMainWidget::LOGIN_TIMEOUT_MSEC, RETRY_MSEC, CAMERA_CHECK_MSEC);
        const qint64 offset = LogSize();
        QTRY_COMPARE_WITH_TIMEOUT(screen->ConnectState(), int(CMMainWidget::CONNECT_STATUS_NOT_CONNECT),
                                  KX_AWAIT_MSEC);
        // The failure was said whole, at once, at WARN.
        const QRegularExpression warned(QStringLiteral("WARN  - Connection to 127.0.0.126 port 12103 failed"));
        QCOMPARE(LinesSince(offset).filter(warned).size(), 1);
        const qint64 rest = LogSize();
        QString sum;
        AtRest(&sum);
        if (QTest::currentTestFailed()) {
            return;
        }
        for (const char* text : {"Connect Retry", "time out !! ID=2",
                                 "Connection to 127.0.0.126 port 12103 failed: ECONNREFUSED: Connection refused"}) {
            QVERIFY2(sum.contains(QStringLiteral("x \"%1\"").arg(QLatin1String(text))), qPrintable(sum));
        }
        QVERIFY(Said(rest, QStringLiteral("Connect Retry")) >= MINUTES);
    }
};

KX_TEST_MAIN(TestLogVolume)
#include "tst_LogVolume.moc"
