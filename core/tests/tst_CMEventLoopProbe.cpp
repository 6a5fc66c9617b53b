#include "core/CMEventLoopProbe.h"
#include "core/CMLog.h"
#include "testsupport/KxAwait.h"
#include "testsupport/KxLogSince.h"
#include "testsupport/KxTestMain.h"

#include <QElapsedTimer>
#include <QFile>

class TestCMEventLoopProbe : public QObject
{
    Q_OBJECT

private:
    // Holds the thread without running its event loop, as a long piece of work would.
    static void HoldThread(int msec)
    {
        QElapsedTimer held;
        held.start();
        while (held.elapsed() < msec) {
        }
    }

private slots:
    void initTestCase()
    {
        SetLogFileName(QStringLiteral("/KXM9Viewer.log"));
        LogInfo("probe test", "void initTestCase()", LOG_INDENT);
    }

    void stallIsMeasuredAndWarned()
    {
        CMEventLoopProbe probe;
        probe.SetWarnAboveMsec(200);
        probe.Start();
        QTRY_VERIFY_WITH_TIMEOUT(probe.AnsweredPings() >= 2, KX_AWAIT_MSEC);
        const qint64 logOffset = QFile(LogFilePath()).size();
        probe.Reset();

        HoldThread(600);
        // The wait goes on counting while the ping is still out.
        QVERIFY(probe.LongestStallMsec() >= 500);
        QTRY_VERIFY_WITH_TIMEOUT(probe.AnsweredPings() >= 2, KX_AWAIT_MSEC);
        QVERIFY(probe.LongestStallMsec() >= 550);
        QTRY_VERIFY_WITH_TIMEOUT(KxLogSince(logOffset).contains("The window did not answer for"), KX_AWAIT_MSEC);
        probe.Stop();
    }

    void stopsWithAPingOut()
    {
        auto* probe = new CMEventLoopProbe;
        probe->Start();
        HoldThread(50);
        probe->Stop();
        delete probe;
        // The ping posted before the stop finds no probe, and nothing happens.
        QVERIFY(KxRunTimersDueWithin(10));
    }

    void environmentTurnsItOn_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<bool>("started");
        QTest::newRow("unset") << QByteArray() << false;
        QTest::newRow("zero") << QByteArray("0") << false;
        QTest::newRow("not a number") << QByteArray("fast") << false;
        QTest::newRow("negative") << QByteArray("-5") << false;
        QTest::newRow("threshold") << QByteArray("150") << true;
    }

    void environmentTurnsItOn()
    {
        QFETCH(QByteArray, value);
        QFETCH(bool, started);
        if (value.isNull()) {
            qunsetenv(CMEventLoopProbe::ENVIRONMENT_VARIABLE);
        } else {
            qputenv(CMEventLoopProbe::ENVIRONMENT_VARIABLE, value);
        }
        QObject owner;
        CMEventLoopProbe* probe = CMEventLoopProbe::StartFromEnvironment(&owner);
        QCOMPARE(probe != nullptr, started);
        if (probe) {
            QTRY_VERIFY_WITH_TIMEOUT(probe->AnsweredPings() >= 1, KX_AWAIT_MSEC);
        }
        qunsetenv(CMEventLoopProbe::ENVIRONMENT_VARIABLE);
    }
};

KX_TEST_GUILESS_MAIN(TestCMEventLoopProbe)
#include "tst_CMEventLoopProbe.moc"
