/*
 * Starts the real program in a fresh temporary home that holds planted leftovers of cut-off runs,
 * then checks the result. The program must remove exactly the hidden partial picture and the
 * settings writer's three files, and write one summary line with their count and bytes.
 * Look-alikes must stay: user files, symlinks, a folder and, under root, a file owned by another
 * user. After SIGTERM it must exit with 0 and leave only the settings file beside the kept
 * entries. Every path helper builds on m_Home, so they work only after leftoversGoAtStart has
 * reset it.
 */
#include "app/tests/ProgramRunSupport.h"
#include "testsupport/KxAwait.h"
#include "testsupport/KxChildProcess.h"
#include "testsupport/KxTestMain.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <csignal>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

// A start after runs that were cut off mid-write (a kill, a power cut): the
// real program on an X server of its own removes the half-written picture
// and the settings writer's copies (which hold the settings, password
// included), and nothing that only looks like them.
class TestLeftovers : public QObject
{
    Q_OBJECT

private:
    // Filled by KxFindProgram in initTestCase before the test slot runs.
    QString m_Program;
    QString m_Shots;
    // Every path helper dereferences this, so it must be set before any of them is called.
    std::unique_ptr<QTemporaryDir> m_Home;

    QString Home() const { return m_Home->path(); }
    QString Pictures() const { return Home() + "/Pictures/KXM9Viewer"; }
    QString Settings() const { return Home() + "/.local/share/KXM9Viewer/Setting"; }
    QString LogText() const
    {
        QFile f(Home() + "/.local/share/KXM9Viewer/Log/KXM9Viewer.log");
        // Yields an empty string while the log does not exist yet, so the wait below simply keeps
        // polling.
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    static void Plant(const QString& path, const QByteArray& bytes)
    {
        QFile file(path);
        // NewOnly makes a second plant of the same name fail instead of silently overwriting it.
        QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::NewOnly), qPrintable(path));
        QCOMPARE(file.write(bytes), qint64(bytes.size()));
    }
    static QStringList Entries(const QString& folder)
    {
        // Hidden takes in the dot-named leftovers; sorting by name keeps list comparisons
        // independent of directory order.
        return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                      QDir::Name);
    }

    void CheckSettingsFolder(const QStringList& kept) const
    {
        const QStringList now = Entries(Settings());
        // Names of the three settings-writer leftovers planted below; each must be gone.
        for (const char* gone : {"KXM9Viewer.ini.sBSAjy", "KXM9Viewer.ini.PnXxii.CyrRLA", "KXM9Viewer.ini.PnXxii.lock"}) {
            QVERIFY2(!now.contains(gone), qPrintable(QString("left: ") + gone));
        }
        for (const QString& name : kept) {
            QVERIFY2(now.contains(name), qPrintable("removed: " + name));
        }
    }

private slots:
    void initTestCase() { KxFindProgram(m_Program, m_Shots); }

    void leftoversGoAtStart()
    {
        m_Home.reset(new QTemporaryDir(QDir::tempPath() + "/kx-leftovers-XXXXXX"));
        QVERIFY(m_Home->isValid());
        QVERIFY(QDir().mkpath(Pictures()));
        QVERIFY(QDir().mkpath(Settings()));
        // Modes are set explicitly so the folders do not depend on the umask.
        QCOMPARE(::chmod(QFile::encodeName(Pictures()).constData(), 0755), 0);
        QCOMPARE(::chmod(QFile::encodeName(Settings()).constData(), 0700), 0);
        QVERIFY(QDir().mkpath(Home() + "/runtime"));
        QCOMPARE(::chmod(QFile::encodeName(Home() + "/runtime").constData(), 0700), 0);

        // Left by cut-off runs: 14,000 bytes of a picture, a whole copy of
        // the settings, Qt's save file and lock of the copy.
        const QByteArray copy = "[Connection1]\nPassword=secret\n";
        Plant(Pictures() + "/.KXM9Viewer-3f00a1b2c3d4e5f6.part", QByteArray(14000, '\xff'));
        Plant(Settings() + "/KXM9Viewer.ini.sBSAjy", copy);
        Plant(Settings() + "/KXM9Viewer.ini.PnXxii.CyrRLA", copy);
        Plant(Settings() + "/KXM9Viewer.ini.PnXxii.lock", "4242\n");
        // The copy is 30 bytes and the lock 5, so the expected total is 14000 + 2 * 30 + 5 =
        // 14065.
        const int bytes = 14000 + 2 * copy.size() + 5;
        // Look-alikes that stay: the user's own, a link, a folder, another user's.
        const QString target = Home() + "/kept.jpg";
        Plant(target, "kept");
        Plant(Pictures() + "/KXM9Viewer-3f00a1b2c3d4e5f6.part", "user");
        Plant(Pictures() + "/.KXM9Viewer-3f00a1b2c3d4e5f6.part.jpg", "user");
        Plant(Settings() + "/KXM9Viewer.ini.sBSAjy.bak", "user");
        QVERIFY(QFile::link(target, Pictures() + "/.KXM9Viewer-00000000000000bb.part"));
        QVERIFY(QFile::link(target, Settings() + "/KXM9Viewer.ini.linked"));
        QVERIFY(QDir().mkdir(Pictures() + "/.KXM9Viewer-00000000000000cc.part"));
        // Changing the owner to 65534 needs root, so the foreign file exists only in root runs.
        const bool root = ::geteuid() == 0;
        if (root) {
            const QString foreign = Pictures() + "/.KXM9Viewer-00000000000000dd.part";
            Plant(foreign, "other user");
            QCOMPARE(::chown(QFile::encodeName(foreign).constData(), 65534, 65534), 0);
        }
        // Expected listing is everything planted minus the one real picture leftover.
        QStringList keptPictures = Entries(Pictures());
        keptPictures.removeOne(".KXM9Viewer-3f00a1b2c3d4e5f6.part");
        const QStringList keptSettings = {"KXM9Viewer.ini.linked", "KXM9Viewer.ini.sBSAjy.bak"};

        KxChildProcess p;
        p.setProcessEnvironment(KxProgramEnvironment(Home(), Home() + "/runtime"));
        p.start(m_Program, QStringList());
        QVERIFY(p.waitForStarted());
        const QString line = QString("Unfinished files of earlier runs removed: 4 files, %1 bytes (pictures folder: 1, "
                                     "settings folder: 3)")
                                 .arg(bytes);
        const QString said = "Unfinished files of earlier runs removed";
        // Stops on either exit or the log line; the state check next tells a crash from a timeout.
        QTest::qWaitFor([&]() { return p.state() != QProcess::Running || LogText().contains(said); }, KX_AWAIT_MSEC);
        QCOMPARE(p.state(), QProcess::Running);
        const QString log = LogText();
        const int at = log.indexOf(said);
        QVERIFY2(at >= 0, "no line on the removal of the unfinished files");
        // Cuts from the marker to the next newline; startsWith tolerates trailing text on the
        // line.
        const QString found = log.mid(at, log.indexOf('\n', at) - at);
        QVERIFY2(found.startsWith(line), qPrintable("the removal says: " + found));
        QCOMPARE(log.count(said), 1);
        QCOMPARE(Entries(Pictures()), keptPictures);
        // The settings writer's own files of this run come and go meanwhile.
        CheckSettingsFolder(keptSettings);
        // The target still holds its 4 bytes of "kept", so no link was followed.
        QVERIFY2(QFileInfo(target).size() == 4, "a link's target was touched");
        QVERIFY(QFileInfo(Pictures() + "/.KXM9Viewer-00000000000000cc.part").isDir());

        // SIGTERM asks for a normal shutdown, which must end with exit code 0.
        QCOMPARE(::kill(pid_t(p.processId()), SIGTERM), 0);
        QVERIFY2(p.waitForFinished(KX_AWAIT_MSEC), "the program did not end");
        QCOMPARE(p.exitCode(), 0);
        // A clean end left none of its own.
        QCOMPARE(Entries(Pictures()), keptPictures);
        CheckSettingsFolder(keptSettings);
        // Once the program has ended, the listing must be exact: the settings file this run wrote
        // plus the two look-alikes.
        QCOMPARE(Entries(Settings()), QStringList({"KXM9Viewer.ini", "KXM9Viewer.ini.linked", "KXM9Viewer.ini.sBSAjy.bak"}));
    }
};

KX_TEST_GUILESS_MAIN(TestLeftovers)
#include "tst_Leftovers.moc"
