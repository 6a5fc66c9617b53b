/*
 * Checks the startup cleaner that deletes half-written files of earlier runs from two folders:
 * hidden partial pictures in the pictures folder, and temporary copies of the settings file in the
 * settings folder. Each slot plants files in a fresh temporary tree and builds the cleaner only
 * once the clock has moved past the planting. It then calls Clean and compares what remains, the
 * count returned and the single log line. Files planted after the cleaner is built count as this
 * run's and must survive. Stop is called before Clean or, from another thread, during it.
 */
#include "core/CMLeftoverFiles.h"
#include "core/CMLog.h"
#include "testsupport/KxAwait.h"
#include "testsupport/KxLogSince.h"
#include "testsupport/KxTestMain.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <memory>
#include <thread>

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

// What runs cut off earlier left half written: removed at the next start,
// and nothing else.
class TestCMLeftoverFiles : public QObject
{
    Q_OBJECT

private:
    // Made anew by init for every slot, so each slot starts with two empty folders.
    std::unique_ptr<QTemporaryDir> m_Dir;
    // Name of the settings file whose temporary copies are looked for.
    const QByteArray m_Ini = "KXM9Viewer.ini";

    QString Pictures() const { return m_Dir->path() + QStringLiteral("/pictures"); }
    QString Settings() const { return m_Dir->path() + QStringLiteral("/settings"); }

    // NewOnly makes planting fail if the name already exists, so no file is reused by accident.
    static void Plant(const QString& path, int bytes)
    {
        QFile file(path);
        QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::NewOnly), qPrintable(path));
        QCOMPARE(file.write(QByteArray(bytes, 'x')), qint64(bytes));
    }

    // Uses the realtime clock, the one file modification times follow, in milliseconds.
    static qint64 NowMsec()
    {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
    }

    // A cleaner whose run began after everything planted so far.
    static std::unique_ptr<CMLeftoverFiles> CleanerAfterPlanting()
    {
        const qint64 planted = NowMsec();
        // Waits past two clock margins so every planted file is older than the cleaner's start.
        // QTRY_VERIFY returns on failure, which only a void function allows, hence the lambda.
        [&] { QTRY_VERIFY(NowMsec() > planted + 2 * CMLeftoverFiles::CLOCK_MARGIN_MSEC); }();
        return std::unique_ptr<CMLeftoverFiles>(new CMLeftoverFiles());
    }

    QStringList Entries(const QString& folder) const
    {
        // Hidden and system entries are included because leftover names start with a dot. Sorting
        // by name makes two lists comparable.
        return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                      QDir::Name);
    }

private slots:
    void initTestCase() { EnsureLogInitialized(); }

    void init()
    {
        m_Dir.reset(new QTemporaryDir());
        QVERIFY(m_Dir->isValid());
        QVERIFY(QDir().mkpath(Pictures()));
        QVERIFY(QDir().mkpath(Settings()));
        // The pictures folder is 0755 and the settings folder 0700, so neither is writable by
        // others; the slot that opens them to 0777 expects nothing to be removed.
        QVERIFY(QFile::setPermissions(Pictures(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                      QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                                      QFile::ExeOther));
        QVERIFY(QFile::setPermissions(Settings(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }

    // In the pictures folder a name goes only if it is a dot, the program prefix and a dash,
    // exactly 16 lowercase hex digits, then .part and nothing after. In the settings folder a name
    // goes only if it is the settings file name, a dot and six letters or digits, optionally
    // followed by a dot and six more or by .lock. Each pattern counts only in its own folder.
    void namesOfTheWriters_data()
    {
        QTest::addColumn<bool>("inPictures");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("removed");
        QTest::newRow("a picture being written") << true << ".KXM9Viewer-0123456789abcdef.part" << true;
        QTest::newRow("capital hex: not the writer's") << true << ".KXM9Viewer-0123456789ABCDEF.part" << false;
        QTest::newRow("15 hex digits") << true << ".KXM9Viewer-0123456789abcde.part" << false;
        QTest::newRow("not hex") << true << ".KXM9Viewer-0123456789abcdeg.part" << false;
        QTest::newRow("an extension after it") << true << ".KXM9Viewer-0123456789abcdef.part.jpg" << false;
        QTest::newRow("not hidden") << true << "KXM9Viewer-0123456789abcdef.part" << false;
        QTest::newRow("a picture's name in the settings folder") << false << ".KXM9Viewer-0123456789abcdef.part"
                                                                 << false;
        QTest::newRow("the settings writer's file") << false << "KXM9Viewer.ini.sBSAjy" << true;
        QTest::newRow("with digits") << false << "KXM9Viewer.ini.a1B2c3" << true;
        QTest::newRow("Qt's save file of it") << false << "KXM9Viewer.ini.PnXxii.CyrRLA" << true;
        QTest::newRow("Qt's lock of it") << false << "KXM9Viewer.ini.PnXxii.lock" << true;
        QTest::newRow("the settings file") << false << "KXM9Viewer.ini" << false;
        QTest::newRow("a file set aside as unreadable") << false << "KXM9Viewer.ini.unreadable" << false;
        QTest::newRow("five letters") << false << "KXM9Viewer.ini.sBSAj" << false;
        QTest::newRow("a user's copy") << false << "KXM9Viewer.ini.sBSAjy.bak" << false;
        QTest::newRow("five letters after") << false << "KXM9Viewer.ini.PnXxii.CyrRL" << false;
        QTest::newRow("a dash") << false << "KXM9Viewer.ini.sBS-jy" << false;
        QTest::newRow("another program's") << false << "Other.ini.sBSAjy" << false;
        QTest::newRow("a writer's name in the pictures folder") << true << "KXM9Viewer.ini.sBSAjy" << false;
    }

    // Only the names the program's own writers make, each in its folder.
    void namesOfTheWriters()
    {
        QFETCH(bool, inPictures);
        QFETCH(QString, name);
        QFETCH(bool, removed);
        const QString folder = inPictures ? Pictures() : Settings();
        Plant(folder + QLatin1Char('/') + name, 10);
        const auto cleaner = CleanerAfterPlanting();
        const CMLeftoverFiles::Removed result = cleaner->Clean(Pictures(), Settings(), m_Ini);
        QVERIFY2(Entries(folder).contains(name) != removed,
                 removed ? "a leftover was kept" : "a file that is no leftover was removed");
        // One file is planted per row, so the count is 1 or 0.
        QCOMPARE(result.files, removed ? 1 : 0);
    }

    // Named right, but a link (its target kept), a folder, a file of
    // another user, a file of this run: all kept. The two real ones go,
    // with one log line that counts them.
    void onlyOwnOldRegularFiles()
    {
        // These two genuine leftovers of 14000 and 3000 bytes make up the totals in the log line.
        const QString part = Pictures() + QStringLiteral("/.KXM9Viewer-00000000000000aa.part");
        const QString ini = Settings() + QStringLiteral("/KXM9Viewer.ini.sBSAjy");
        Plant(part, 14000);
        Plant(ini, 3000);
        const QString target = m_Dir->path() + QStringLiteral("/target.jpg");
        Plant(target, 5);
        // Links named like leftovers are kept, and their shared target must stay unchanged.
        QVERIFY(QFile::link(target, Pictures() + QStringLiteral("/.KXM9Viewer-00000000000000bb.part")));
        QVERIFY(QFile::link(target, Settings() + QStringLiteral("/KXM9Viewer.ini.linked")));
        // A directory with a leftover's name is not a regular file and stays.
        QVERIFY(QDir().mkdir(Pictures() + QStringLiteral("/.KXM9Viewer-00000000000000cc.part")));
        const QString foreign = Pictures() + QStringLiteral("/.KXM9Viewer-00000000000000dd.part");
        Plant(foreign, 7);
        // Only root can give the file to uid and gid 65534, and then it is kept as another user's.
        // Without root it is this user's own and is removed, adding its 7 bytes.
        const bool root = ::geteuid() == 0;
        if (root) {
            QCOMPARE(::chown(QFile::encodeName(foreign).constData(), 65534, 65534), 0);
        }
        // Files planted after this point are younger than the cleaner's start and belong to this
        // run.
        const auto cleaner = CleanerAfterPlanting();
        // Written in this run, after its start.
        Plant(Pictures() + QStringLiteral("/.KXM9Viewer-00000000000000ee.part"), 9);
        Plant(Settings() + QStringLiteral("/KXM9Viewer.ini.thisRn"), 9);
        const QStringList picturesBefore = Entries(Pictures());
        const QStringList settingsBefore = Entries(Settings());

        // Log size before Clean. KxLogSince reads only what follows it, once FlushLog has written
        // it out.
        const qint64 offset = QFileInfo(LogFilePath()).size();
        const CMLeftoverFiles::Removed result = cleaner->Clean(Pictures(), Settings(), m_Ini);
        QVERIFY(FlushLog(KX_AWAIT_MSEC));

        QStringList picturesLeft = picturesBefore;
        picturesLeft.removeOne(QFileInfo(part).fileName());
        if (!root) {
            picturesLeft.removeOne(QFileInfo(foreign).fileName());
        }
        QStringList settingsLeft = settingsBefore;
        settingsLeft.removeOne(QFileInfo(ini).fileName());
        QCOMPARE(Entries(Pictures()), picturesLeft);
        QCOMPARE(Entries(Settings()), settingsLeft);
        QVERIFY2(QFileInfo(target).isFile() && QFileInfo(target).size() == 5, "a link's target was touched");
        // As root, 14000 + 3000 = 17000 bytes in 2 files, one per folder. Otherwise the 7-byte
        // file makes 3 files and 17007 bytes, and only the start of the line is matched.
        QCOMPARE(result.files, root ? 2 : 3);
        const QByteArray log = KxLogSince(offset);
        const QByteArray line = root ? "Unfinished files of earlier runs removed: 2 files, 17000 bytes (pictures "
                                       "folder: 1, settings folder: 1)"
                                     : "Unfinished files of earlier runs removed: 3 files, 17007 bytes";
        // Exactly one new log line.
        QVERIFY2(log.contains(line) && log.count('\n') == 1, log.constData());
        if (!root) {
            // The checks above have already passed; the skip only marks that the other-owner case
            // went untested.
            QSKIP("not root: no file of another user could be made");
        }
    }

    // Nothing is removed once stopped (the lock about to be let go), nor in
    // a folder others can write, and an empty run logs nothing.
    void stoppedOrUntrusted_data()
    {
        // Either Stop before Clean, or both folders opened to everyone with 0777.
        QTest::addColumn<bool>("stopped");
        QTest::addColumn<bool>("openFolders");
        QTest::newRow("stopped") << true << false;
        QTest::newRow("folders others can write") << false << true;
    }

    void stoppedOrUntrusted()
    {
        QFETCH(bool, stopped);
        QFETCH(bool, openFolders);
        Plant(Pictures() + QStringLiteral("/.KXM9Viewer-00000000000000aa.part"), 10);
        Plant(Settings() + QStringLiteral("/KXM9Viewer.ini.sBSAjy"), 10);
        if (openFolders) {
            QCOMPARE(::chmod(QFile::encodeName(Pictures()).constData(), 0777), 0);
            QCOMPARE(::chmod(QFile::encodeName(Settings()).constData(), 0777), 0);
        }
        const auto cleaner = CleanerAfterPlanting();
        if (stopped) {
            // Stopped before Clean starts, so Clean must remove nothing.
            QVERIFY(cleaner->Stop(1000));
        }
        const qint64 offset = QFileInfo(LogFilePath()).size();
        QCOMPARE(cleaner->Clean(Pictures(), Settings(), m_Ini).files, 0);
        QVERIFY(FlushLog(KX_AWAIT_MSEC));
        // Both planted leftovers are still there, and a run that removes nothing logs nothing.
        QCOMPARE(Entries(Pictures()).size(), 1);
        QCOMPARE(Entries(Settings()).size(), 1);
        QVERIFY2(KxLogSince(offset).isEmpty(), KxLogSince(offset).constData());
    }

    // Stopped while it removes (the end about to let the lock go): once
    // Stop returns, no file goes any more.
    void stopWhileRemoving()
    {
        // Enough files that the removal can be caught under way.
        const int planted = 400;
        for (int i = 0; i < planted; ++i) {
            // Each index is written as 16 zero-padded lowercase hex digits, e.g. 255 gives
            // 00000000000000ff, matching the leftover pattern.
            Plant(Pictures() + QStringLiteral("/.KXM9Viewer-%1.part").arg(i, 16, 16, QLatin1Char('0')), 1);
        }
        const auto cleaner = CleanerAfterPlanting();
        // -1 means Clean has not returned yet; the worker stores its count here.
        std::atomic<int> removed{-1};
        std::thread worker([&] { removed = cleaner->Clean(Pictures(), Settings(), m_Ini).files; });
        // Stopped once the removal is seen under way, or at once when it is done.
        QTRY_VERIFY_WITH_TIMEOUT(Entries(Pictures()).size() < planted || removed.load() >= 0, KX_AWAIT_MSEC);
        QVERIFY(cleaner->Stop(KX_AWAIT_MSEC));
        // Once Stop has returned nothing more may be deleted. The count is therefore unchanged
        // after join, and Clean's count equals exactly the files gone.
        const int leftAtStop = Entries(Pictures()).size();
        worker.join();
        QCOMPARE(Entries(Pictures()).size(), leftAtStop);
        QCOMPARE(removed.load(), planted - leftAtStop);
    }
};

KX_TEST_GUILESS_MAIN(TestCMLeftoverFiles)
#include "tst_CMLeftoverFiles.moc"
