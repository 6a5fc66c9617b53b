// Another user plays with the log's folder: links planted at the log's
// names, a folder left open to others, and umasks that let others read.
// The log follows no link, keeps its folder 0700 and its files 0600.
#include "core/CMLog.h"
#include "testsupport/KxAwait.h"
#include "testsupport/KxTestMain.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <sys/stat.h>

namespace
{
mode_t ModeOf(const QString& path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : mode_t(-1);
}

QByteArray Contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void Write(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), qint64(bytes.size()));
}
}

class TestLogFilesPrivate : public QObject
{
    Q_OBJECT

private:
    QString m_DataDir;
    QString m_LogDir;
    QString m_Log;
    QString m_Warnings;
    QString m_Victims;

    QString Victim(const QString& name) const { return m_Victims + "/" + name; }

    // Lines enough to roll the log over once, in bursts the queue takes.
    static void RollOver(const QString& tag)
    {
        const QString line = QString(200, QLatin1Char('r'));
        for (int i = 0; i < 6000; ++i) {
            LogInfo(tag + line, "void roll()", LOG_INDENT);
            if (i % 500 == 499) {
                QVERIFY(FlushLog(KX_AWAIT_MSEC));
            }
        }
        QVERIFY(FlushLog(KX_AWAIT_MSEC));
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(LogDirectoryPath().isEmpty(), "the log must not be set up before this test");
        ::umask(022);
        m_DataDir = QStandardPaths::writableLocation(QStandardPaths::DataLocation);
        m_LogDir = m_DataDir + "/Log";
        m_Log = m_LogDir + "/KXM9Viewer.log";
        m_Warnings = m_LogDir + "/KXM9Viewer-warnings.log";
        m_Victims = QDir::tempPath() + "/kx-log-victims-" + QString::number(QCoreApplication::applicationPid());
        QVERIFY(QDir().mkpath(m_Victims));
        // A log folder that others could write, as a umask of 0 leaves it.
        QVERIFY(QDir().mkpath(m_LogDir));
        QVERIFY(::chmod(QFile::encodeName(m_DataDir).constData(), 0777) == 0);
        QVERIFY(::chmod(QFile::encodeName(m_LogDir).constData(), 0777) == 0);
        // Links at the log's name, at the warnings file's and at a backup's,
        // one to a file, one to no file yet.
        Write(Victim("authorized_keys"), "precious\n");
        Write(Victim("bashrc"), "also precious\n");
        QVERIFY(QFile::link(Victim("authorized_keys"), m_Log));
        QVERIFY(QFile::link(Victim("bashrc"), m_Warnings));
        QVERIFY(QFile::link(Victim("made-through-a-link"), m_Log + ".2"));
        // A backup left readable by others.
        Write(m_Log + ".1", "an old line\n");
        QVERIFY(::chmod(QFile::encodeName(m_Log + ".1").constData(), 0644) == 0);
    }

    void cleanupTestCase() { QDir(m_Victims).removeRecursively(); }

    void plantedLinksAreNotFollowed()
    {
        SetLogFileName(QStringLiteral("/KXM9Viewer.log"));
        LogWarn("warning through the link?", "void attack()", LOG_INDENT);
        LogTrace("trace through the link?", "void attack()", LOG_INDENT);
        QCOMPARE(LogFilePath(), m_Log);
        QCOMPARE(Contents(Victim("authorized_keys")), QByteArray("precious\n"));
        QCOMPARE(Contents(Victim("bashrc")), QByteArray("also precious\n"));
        QVERIFY(!QFileInfo::exists(Victim("made-through-a-link")));
        QVERIFY(QFileInfo(m_Log).isSymLink());
        QVERIFY(QFileInfo(m_Warnings).isSymLink());
    }

    void foldersAndFilesAreTheUsersAlone()
    {
        QCOMPARE(ModeOf(m_DataDir), mode_t(0700));
        QCOMPARE(ModeOf(m_LogDir), mode_t(0700));
        QCOMPARE(ModeOf(m_Log + ".1"), mode_t(0600));
        QCOMPARE(Contents(m_Log + ".1"), QByteArray("an old line\n"));
    }

    // Once the links are gone the log is written again, 0600 under umask
    // 022 and 002, and says how many lines it lost and why.
    void logResumesWhenTheLinksAreGone()
    {
        QVERIFY(QFile::remove(m_Log));
        QVERIFY(QFile::remove(m_Warnings));
        ::umask(002);
        // Each file is tried again on its own clock, at most once a second,
        // and the clocks started apart: the warnings file may come back some
        // lines after the log. Lines go on until both have one, written.
        QVERIFY(QTest::qWaitFor(
            [this] {
                LogWarn("after the link", "void attack()", LOG_INDENT);
                return FlushLog(KX_AWAIT_MSEC) && Contents(m_Log).contains("after the link") &&
                       Contents(m_Warnings).contains("after the link");
            },
            KX_AWAIT_MSEC));
        QVERIFY(!QFileInfo(m_Log).isSymLink());
        QCOMPARE(ModeOf(m_Log), mode_t(0600));
        QCOMPARE(ModeOf(m_Warnings), mode_t(0600));
        const QByteArray text = Contents(m_Log);
        QVERIFY2(text.contains("WARN  - Log lines lost: "), text.constData());
        QVERIFY2(text.contains("KXM9Viewer.log\" is a link)"), text.constData());
        QVERIFY(!text.contains("through the link?"));
        QVERIFY(Contents(LogWarningsFilePath()).contains("WARN  - after the link"));
        QCOMPARE(Contents(Victim("authorized_keys")), QByteArray("precious\n"));
        QCOMPARE(Contents(Victim("bashrc")), QByteArray("also precious\n"));
    }

    // A rollover renames the backups and makes a new file under umask 002:
    // the link at a backup's name is renamed or removed, never written
    // through, and every file stays 0600.
    void rolloverFollowsNoLink()
    {
        QVERIFY(QFileInfo(m_Log + ".2").isSymLink());
        RollOver(QStringLiteral("first roll "));
        RollOver(QStringLiteral("second roll "));
        QVERIFY(!QFileInfo::exists(Victim("made-through-a-link")));
        QCOMPARE(Contents(Victim("authorized_keys")), QByteArray("precious\n"));
        QVERIFY(QFileInfo(m_Log + ".2").isFile() || QFileInfo(m_Log + ".3").isSymLink());
        for (const QString& name : QDir(m_LogDir).entryList(QDir::Files | QDir::System | QDir::Hidden)) {
            const QString path = m_LogDir + "/" + name;
            if (!QFileInfo(path).isSymLink()) {
                QCOMPARE(ModeOf(path), mode_t(0600));
            }
        }
        QVERIFY(QFileInfo(m_Log + ".1").size() > 1000 * 1000);
        QCOMPARE(ModeOf(m_LogDir), mode_t(0700));
    }

    // A log folder that is a link is not written through either: its files
    // and the link's target stay as they are.
    void logFolderReplacedByALink()
    {
        const QString elsewhere = Victim("elsewhere");
        QVERIFY(QDir().mkpath(elsewhere));
        QVERIFY(QDir(m_LogDir).removeRecursively());
        QVERIFY(QFile::link(elsewhere, m_LogDir));
        for (int i = 0; i < 3; ++i) {
            // Each look at the name, and each try to open again, is at most
            // once a second: lines over more than that.
            QVERIFY(KxRunTimersDueWithin(1100));
            LogWarn("into the linked folder?", "void attack()", LOG_INDENT);
            QVERIFY(FlushLog(KX_AWAIT_MSEC));
        }
        QVERIFY(QDir(elsewhere).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
        QVERIFY(QFileInfo(m_LogDir).isSymLink());

        // The link gone, the folder is made again and says why lines were lost.
        QVERIFY(QFile::remove(m_LogDir));
        QVERIFY(QTest::qWaitFor(
            [this] {
                LogWarn("after the linked folder", "void attack()", LOG_INDENT);
                return Contents(m_Log).contains("after the linked folder");
            },
            KX_AWAIT_MSEC));
        QCOMPARE(ModeOf(m_LogDir), mode_t(0700));
        const QByteArray text = Contents(m_Log);
        QVERIFY2(text.contains("/Log] is not a folder)"), text.constData());
        QVERIFY(QDir(elsewhere).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
    }
};

KX_TEST_GUILESS_MAIN(TestLogFilesPrivate)
#include "tst_LogFilesPrivate.moc"
