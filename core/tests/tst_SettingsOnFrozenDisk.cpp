// The settings' disk frozen for real (fsfreeze on a small loop-mounted ext4
// file system) for 5 s while the user taps stars, or while the program
// starts with a file and folder open to others: the GUI thread goes on
// answering, the marks are in the file and the modes repaired after the
// thaw. Skipped where the machine cannot mount one (not root, no loop
// devices).
#include "core/CMEventLoopProbe.h"
#include "core/CMSettingsWriter.h"
#include "core/CMStatusKeyDef.h"
#include "core/CMStatusManager.h"
#include "core/CMVemraAplSetting.h"
#include "testsupport/KxAwait.h"
#include "testsupport/KxFrozenDisk.h"
#include "testsupport/KxTestMain.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <QTimer>

#include <memory>

#include <sys/stat.h>
#include <unistd.h>

namespace
{
constexpr int FREEZE_SECONDS = 5;

QString SettingDir()
{
    return QStandardPaths::writableLocation(QStandardPaths::DataLocation) + "/Setting";
}

mode_t ModeOf(const QString& path)
{
    struct stat info = {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? (info.st_mode & 07777) : mode_t(0);
}
}

class TestSettingsOnFrozenDisk : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<KxFrozenDisk> m_pDisk;

private slots:
    void initTestCase()
    {
        m_pDisk.reset(new KxFrozenDisk(SettingDir()));
        QString why;
        if (!m_pDisk->Mount(&why)) {
            QSKIP(qPrintable(why));
        }
    }

    void cleanupTestCase() { m_pDisk.reset(); }

    void frozenDiskHoldsNoTap()
    {
        std::unique_ptr<CMStatusManager> store(new CMStatusManager());
        store->InitData();
        CMSettingsWriter* writer = store->AplSetting()->Writer();
        QVERIFY(writer != nullptr);
        writer->SetBatchMsec(0);
        // The passwords' answers from the secret store (none here: they fall
        // back into the file, which is then closed to others) come first.
        QVERIFY(QTest::qWaitFor(
            [&] {
                return !store->IsSecretPending(STATUS_CONNECTION1_PASSWORD) &&
                       !store->IsSecretPending(STATUS_CONNECTION2_PASSWORD) &&
                       !store->IsSecretPending(STATUS_CONNECTION3_PASSWORD);
            },
            KX_AWAIT_MSEC));
        QVERIFY(writer->Flush(KX_AWAIT_MSEC));
        QVERIFY(writer->LastWriteOk());
        // Its end is taken in on this thread while the disk is frozen: the
        // passwords' file is found closed to others already.

        QString why;
        if (!m_pDisk->FreezeFor(FREEZE_SECONDS, &why)) {
            QSKIP(qPrintable(why));
        }
        const int writesBefore = writer->WritesDone();
        CMEventLoopProbe probe;
        probe.Start();
        // A star tapped every 50 ms until the writer has written after the
        // thaw; its first write hangs in the frozen disk meanwhile.
        int taps = 0;
        QTimer timer;
        timer.setInterval(50);
        connect(&timer, &QTimer::timeout, this, [&] {
            store->SetFavorite(QStringLiteral("IMG_%1.JPG").arg(taps, 4, 10, QLatin1Char('0')), true);
            ++taps;
        });
        timer.start();
        QVERIFY(QTest::qWaitFor([&] { return writer->WritesDone() >= writesBefore + 2; }, KX_AWAIT_MSEC));
        timer.stop();
        // The thread's own share: a loaded machine may keep it from a CPU.
        const qint64 longest = probe.LongestOwnStallMsec();
        probe.Stop();
        qInfo("GUI thread's longest wait: %lld ms, its own share %lld ms, %d taps", probe.LongestStallMsec(), longest,
              taps);
        QVERIFY2(longest < 1000, qPrintable(QString("the GUI thread waited %1 ms").arg(longest)));
        // The taps during the freeze (as many as the machine's load let the
        // timer make) went to the file once it thawed.
        QVERIFY2(taps >= 2, qPrintable(QString::number(taps)));
        QVERIFY(writer->Flush(KX_AWAIT_MSEC));
        QVERIFY(writer->LastWriteOk());
        QSettings ini(SettingDir() + "/KXM9Viewer.ini", QSettings::IniFormat);
        ini.beginGroup(GROUP_MY_FAVORITE_INFO);
        QString names;
        for (const QString& key : ini.childKeys()) {
            names += ini.value(key).toString();
        }
        for (int i = 0; i < taps; ++i) {
            QVERIFY2(names.contains(QStringLiteral("IMG_%1.JPG,").arg(i, 4, 10, QLatin1Char('0'))), qPrintable(names));
        }
    }

    // The start reads the file, repairs the modes of a file and folder that
    // others could read, and writes the settings: on a frozen disk none of
    // it holds the GUI thread, and all of it is done after the thaw.
    void frozenDiskHoldsNoStart()
    {
        const QString ini = SettingDir() + "/KXM9Viewer.ini";
        {
            QSettings file(ini, QSettings::IniFormat);
            file.setValue("ConnectSetting/Connection1IPAddress", "10.4.5.6");
        }
        QVERIFY(QFile::exists(ini));
        QCOMPARE(::chmod(QFile::encodeName(ini).constData(), 0644), 0);
        QCOMPARE(::chmod(QFile::encodeName(SettingDir()).constData(), 0755), 0);
        ::sync();

        QString why;
        if (!m_pDisk->FreezeFor(FREEZE_SECONDS, &why)) {
            QSKIP(qPrintable(why));
        }
        QElapsedTimer frozen;
        frozen.start();
        CMEventLoopProbe probe;
        probe.Start();
        std::unique_ptr<CMStatusManager> store(new CMStatusManager());
        store->InitData();
        // Once the pings sent meanwhile are answered: the window's own share
        // of its longest wait (blocked on the disk counts, a busy machine
        // does not).
        const qint64 answered = probe.AnsweredPings();
        QTRY_VERIFY_WITH_TIMEOUT(probe.AnsweredPings() > answered + 1, KX_AWAIT_MSEC);
        const qint64 own = probe.LongestOwnStallMsec();
        qInfo("GUI thread's longest wait: %lld ms, its own share %lld ms", probe.LongestStallMsec(), own);
        probe.Stop();
        QVERIFY2(own < 1000, qPrintable(QString("the start held the GUI thread %1 ms").arg(own)));
        // The screen has what the file holds, at once.
        QCOMPARE(store->GetValue(STATUS_CONNECTION1_IP_ADDRESS).toString(), QStringLiteral("10.4.5.6"));

        CMSettingsWriter* writer = store->AplSetting()->Writer();
        QVERIFY(writer != nullptr);
        QTRY_VERIFY_WITH_TIMEOUT(writer->WritesDone() >= 1, KX_AWAIT_MSEC);
        QVERIFY2(frozen.elapsed() >= (FREEZE_SECONDS - 1) * 1000, "the disk was not frozen");
        QVERIFY(writer->LastWriteOk());
        QCOMPARE(ModeOf(SettingDir()), mode_t(0700));
        QCOMPARE(ModeOf(ini), mode_t(0600));
        store.reset();
        QCOMPARE(QSettings(ini, QSettings::IniFormat).value("ConnectSetting/Connection1IPAddress").toString(),
                 QStringLiteral("10.4.5.6"));
    }
};

KX_TEST_GUILESS_MAIN(TestSettingsOnFrozenDisk)
#include "tst_SettingsOnFrozenDisk.moc"
