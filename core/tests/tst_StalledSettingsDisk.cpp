#include "core/CMEventLoopProbe.h"
#include "core/CMSettingsWriter.h"
#include "core/tests/SettingsWriteStall.h"
#include "core/CMStatusKeyDef.h"
#include "core/CMStatusManager.h"
#include "core/CMVemraAplSetting.h"
#include "testsupport/KxAwait.h"
#include "testsupport/KxTestMain.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QScopeGuard>
#include <QSettings>
#include <QStandardPaths>

#include <memory>

// The settings file on a disk that stalls or loses its power: the start does
// not wait for the disk, and a write reaches the disk before it replaces the
// old file.
class TestStalledSettingsDisk : public QObject
{
    Q_OBJECT

private:
    // A disk that does not end the step it is held at until it is let go.
    static QString IniPath()
    {
        return QStandardPaths::writableLocation(QStandardPaths::DataLocation) + "/Setting/KXM9Viewer.ini";
    }
    static QByteArray ReadFile(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

private slots:
    void init() { QFile::remove(IniPath()); }
    void cleanup() { CMSettingsWriter::SetStepHook(nullptr); }

    // The start writes the settings file; with the disk stalled in that
    // write, the window still answers.
    void startAnswersWhileTheDiskStalls()
    {
        SettingsWriteStall stall;
        const auto release = [&stall]() { stall.Release(); };
        std::unique_ptr<CMStatusManager> status;
        // Also when a check fails, before the store goes: its writer then ends.
        const auto releaseAtEnd = qScopeGuard(release);
        CMEventLoopProbe probe;
        probe.Start();
        status = std::make_unique<CMStatusManager>();
        status->InitData();
        // The window's own share of its longest wait, once the pings sent
        // meanwhile are answered: a start held by the disk shows here.
        const qint64 answered = probe.AnsweredPings();
        QTRY_VERIFY_WITH_TIMEOUT(probe.AnsweredPings() > answered + 1, KX_AWAIT_MSEC);
        const qint64 stalled = probe.LongestOwnStallMsec();
        QVERIFY2(stalled < 1000, qPrintable(QString("the start held the window %1 ms").arg(stalled)));
        // The write did reach the stalled disk, and waits there.
        QTRY_VERIFY_WITH_TIMEOUT(stall.Reached(), KX_AWAIT_MSEC);
        QVERIFY(!QFile::exists(IniPath()));
        probe.Stop();
        release();
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(IniPath()), KX_AWAIT_MSEC);
        status.reset();
        QCOMPARE(QSettings(IniPath(), QSettings::IniFormat).value("Common/Applaction_Data_Directory").toString(),
                 QStandardPaths::writableLocation(QStandardPaths::PicturesLocation) + "/KXM9Viewer");
    }

    // A power cut at any moment leaves the old file or the new one whole:
    // the new file is on the disk before it takes the old one's name, and
    // the folder's new entry is put there after.
    void writeReachesTheDiskBeforeItReplaces()
    {
        auto status = std::make_unique<CMStatusManager>();
        status->InitData();
        status->SaveData();
        const QByteArray before = ReadFile(IniPath());
        QVERIFY(before.contains("Connection1IPAddress=127.0.0.1"));

        QMutex mutex;
        QList<CMSettingsWriter::Step> steps;
        QStringList problems;
        CMSettingsWriter::SetStepHook([&](CMSettingsWriter::Step step, const QString& tempPath) {
            QMutexLocker lock(&mutex);
            steps.append(step);
            const bool apart = QFileInfo::exists(tempPath) && ReadFile(tempPath).contains("Connection1IPAddress=10.1.2.3");
            const bool named = !QFileInfo::exists(tempPath) && ReadFile(IniPath()).contains("Connection1IPAddress=10.1.2.3");
            if (step == CMSettingsWriter::Step::SyncTemp && !apart) {
                problems.append("the new file was not whole and apart when it went to the disk");
            }
            if (step == CMSettingsWriter::Step::SyncFolder && !named) {
                problems.append("the folder went to the disk before the new file had its name");
            }
        });
        status->SetValue(STATUS_CONNECTION1_IP_ADDRESS, "10.1.2.3", false);
        status->SaveData();
        CMSettingsWriter::SetStepHook(nullptr);
        QMutexLocker lock(&mutex);
        const QList<CMSettingsWriter::Step> expected = {CMSettingsWriter::Step::WriteTemp,
                                                        CMSettingsWriter::Step::SyncTemp,
                                                        CMSettingsWriter::Step::Rename,
                                                        CMSettingsWriter::Step::SyncFolder};
        // Every write, in the same order.
        QVERIFY(!steps.isEmpty());
        QCOMPARE(steps.size() % expected.size(), 0);
        for (int i = 0; i < steps.size(); i += expected.size()) {
            QCOMPARE(steps.mid(i, expected.size()), expected);
        }
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join("; ")));
        QVERIFY(ReadFile(IniPath()).contains("Connection1IPAddress=10.1.2.3"));
        // No new file is left beside the settings.
        QCOMPARE(QDir(QFileInfo(IniPath()).absolutePath()).entryList({"KXM9Viewer.ini.*"}, QDir::Files),
                 QStringList());
    }
};

KX_TEST_GUILESS_MAIN(TestStalledSettingsDisk)
#include "tst_StalledSettingsDisk.moc"
