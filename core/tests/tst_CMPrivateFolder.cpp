/*
 * Exercises CMPrivateFolder's Make, TrustProblem, Distrust and RestrictFile against real files
 * under one temporary folder. ModeOf, Chmod and Chown call lstat, chmod and chown directly, so
 * modes are set and read without Qt's permission mapping, and each returns a plain result that
 * QVERIFY or QCOMPARE can check. Cases that give files to another owner or group, or that create
 * accounts, skip unless the test runs as root. groupSharedByPrimaryGroupIsNotPrivate starts this
 * same binary again under a fresh account, selecting only privateGroupChild, and passes the
 * expected outcome through the KX_PRIVATE_GROUP_EXPECTED environment variable.
 */
#include "core/CMPrivateFolder.h"

#include "testsupport/KxTestMain.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

// Folders and files of trust: made the user's own whatever the umask, and
// judged as OpenSSH's StrictModes judges its files.
class TestCMPrivateFolder : public QObject
{
    Q_OBJECT

private:
    // Parent of the paths the cases make; QTemporaryDir removes it with its contents when the test
    // object goes away.
    QTemporaryDir m_Dir;

    // lstat does not follow a link, so a link reports its own bits rather than those of its
    // target.
    static mode_t ModeOf(const QString& path)
    {
        struct stat st;
        // The 07777 mask keeps the permission, set-id and sticky bits and drops the file-type
        // bits; a failed lstat gives mode_t(-1), which matches no expected mode.
        return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : mode_t(-1);
    }
    // chmod follows links, so given a link this changes the target's mode.
    static bool Chmod(const QString& path, mode_t mode) { return ::chmod(QFile::encodeName(path).constData(), mode) == 0; }
    static bool Chown(const QString& path, uid_t uid, gid_t gid)
    {
        // Like chmod it follows links; its callers skip before using it when the process is not
        // root.
        return ::chown(QFile::encodeName(path).constData(), uid, gid) == 0;
    }
    // A group that is not the user's private one, and a user that is not
    // this one; only root can hand files to them.
    static constexpr gid_t SHARED_GID = 100;
    static constexpr uid_t OTHER_UID = 65534;

private slots:
    void initTestCase()
    {
        QVERIFY(m_Dir.isValid());
        // Closed before any case builds inside it, so every later folder starts under one that
        // only this user can enter.
        QVERIFY(Chmod(m_Dir.path(), 0700));
    }

    void makeWhateverTheUmask()
    {
        // With umask 002 a folder made with mode 0777 would come out as 0775 (0777 & ~002), so the
        // 0700 checked below must come from Make itself.
        const mode_t old = ::umask(002);
        const QString top = m_Dir.path() + "/make";
        const QString deep = top + "/a/b";
        // One call makes each missing level, top, a and b, and the loop checks all three.
        QVERIFY(CMPrivateFolder::Make(deep));
        for (const QString& folder : {top, top + "/a", deep}) {
            QCOMPARE(ModeOf(folder), mode_t(0700));
        }
        // An existing folder of the user's is closed again.
        QVERIFY(Chmod(deep, 0775));
        // Make on a folder that already exists narrows 0775 back to 0700 rather than just
        // reporting success.
        QVERIFY(CMPrivateFolder::Make(deep));
        QCOMPARE(ModeOf(deep), mode_t(0700));
        ::umask(old);

        // A link is not a folder: neither followed nor changed.
        const QString link = top + "/link";
        // The link points at deep, a folder of the user's own, so only its being a link can make
        // Make refuse.
        QVERIFY(QFile::link(deep, link));
        // Opened to 0755 so that a chmod by Make through the link would show below as 0700.
        QVERIFY(Chmod(deep, 0755));
        QString reason;
        QVERIFY(!CMPrivateFolder::Make(link, &reason));
        QVERIFY2(reason.endsWith("is not a folder"), qPrintable(reason));
        QCOMPARE(ModeOf(deep), mode_t(0755));
    }

    void anotherUsersFolderIsNotMade()
    {
        // Without root there is no way to give the folder to another user, so the case has nothing
        // to set up.
        if (::geteuid() != 0) {
            QSKIP("handing a folder to another user needs root");
        }
        const QString folder = m_Dir.path() + "/theirs";
        QVERIFY(QDir().mkpath(folder));
        // World-writable and owned by OTHER_UID: a folder Make must neither claim nor close.
        QVERIFY(Chmod(folder, 0777));
        QVERIFY(Chown(folder, OTHER_UID, OTHER_UID));
        QString reason;
        QVERIFY(!CMPrivateFolder::Make(folder, &reason));
        QVERIFY2(reason.endsWith("belongs to another user"), qPrintable(reason));
        // Still 0777, so Make refused before any chmod.
        QCOMPARE(ModeOf(folder), mode_t(0777));
    }

    // Each row sets the modes of the file, of its folder settings and of home above it; the two
    // flags change owners and need root.
    void trustProblem_data()
    {
        QTest::addColumn<mode_t>("fileMode");
        QTest::addColumn<mode_t>("folderMode");
        QTest::addColumn<mode_t>("aboveMode");
        QTest::addColumn<bool>("shareGroup");   // file and folders in group 100 (root only)
        QTest::addColumn<bool>("otherOwner");  // the file another user's (root only)
        QTest::addColumn<QString>("problem");  // the end of the reason, empty when trusted
        QTest::newRow("own, closed") << mode_t(0600) << mode_t(0700) << mode_t(0700) << false << false << "";
        // Read bits for group and others are accepted; only write bits count.
        QTest::newRow("readable by others") << mode_t(0644) << mode_t(0755) << mode_t(0755) << false << false << "";
        // The reason names the path in brackets before the problem; here that path is the file's
        // own.
        QTest::newRow("file writable by others") << mode_t(0666) << mode_t(0700) << mode_t(0700) << false << false
                                                 << "]: others can write to the file";
        QTest::newRow("folder writable by others") << mode_t(0600) << mode_t(0777) << mode_t(0700) << false << false
                                                   << "/settings]: others can write to the folder";
        // The bracket ends with home, so the walk went up past the file's folder and found home
        // open to others.
        QTest::newRow("folder above writable by others") << mode_t(0600) << mode_t(0700) << mode_t(0777) << false
                                                         << false << "/home]: others can write to the folder";
        // The sticky bit (01777) on a folder above is accepted: there others cannot remove or
        // rename entries they do not own.
        QTest::newRow("shared, sticky folder above") << mode_t(0600) << mode_t(0700) << mode_t(01777) << false
                                                     << false << "";
        // On the file's own folder the sticky bit does not help: 01777 there is still reported.
        QTest::newRow("sticky folder of its own") << mode_t(0600) << mode_t(01777) << mode_t(0700) << false << false
                                                  << "/settings]: others can write to the folder";
        // The owner stays uid 0, the root process running the test, so only the group, 100 and not
        // the user's own, makes 0664 a problem.
        QTest::newRow("file of a shared group") << mode_t(0664) << mode_t(0755) << mode_t(0755) << true << false
                                                << "]: the file's group (gid 100) can write to it";
        QTest::newRow("folder of a shared group") << mode_t(0644) << mode_t(0775) << mode_t(0755) << true << false
                                                  << "/settings]: the folder's group (gid 100) can write to it";
        // The test runs as root, so owner 65534 is another user and the file is reported even
        // though it is closed at 0600.
        QTest::newRow("another user's file") << mode_t(0600) << mode_t(0700) << mode_t(0700) << false << true
                                             << "]: the file belongs to another user (uid 65534)";
    }

    void trustProblem()
    {
        QFETCH(mode_t, fileMode);
        QFETCH(mode_t, folderMode);
        QFETCH(mode_t, aboveMode);
        QFETCH(bool, shareGroup);
        QFETCH(bool, otherOwner);
        QFETCH(QString, problem);
        // Only rows that change owners or groups need root; the rest run as any user.
        if ((shareGroup || otherOwner) && ::geteuid() != 0) {
            QSKIP("handing files to another user or group needs root");
        }
        // A fresh folder per row keeps rows from seeing each other's files and is removed when the
        // row ends.
        QTemporaryDir base(m_Dir.path() + "/trust-XXXXXX");
        const QString home = base.path() + "/home";
        const QString folder = home + "/settings";
        const QString file = folder + "/KXM9Viewer.ini";
        QVERIFY(QDir().mkpath(folder));
        QFile ini(file);
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.close();
        QVERIFY(Chmod(file, fileMode));
        QVERIFY(Chmod(folder, folderMode));
        QVERIFY(Chmod(home, aboveMode));
        if (shareGroup) {
            // Owner 0 is the root process itself, so the file's and folder's owner still match the
            // checking user.
            QVERIFY(Chown(file, 0, SHARED_GID) && Chown(folder, 0, SHARED_GID));
        }
        if (otherOwner) {
            QVERIFY(Chown(file, OTHER_UID, OTHER_UID));
        }
        // The walk ends at the home folder; above it, the temporary folders.
        const QString reason = CMPrivateFolder::TrustProblem(file, home);
        if (problem.isEmpty()) {
            QVERIFY2(reason.isEmpty(), qPrintable(reason));
        } else {
            // Only the end is compared, because the path inside the reason lies under a temporary
            // folder whose name changes each run.
            QVERIFY2(reason.endsWith(problem), qPrintable(reason));
        }
    }

    // The user's own private group may write, as under umask 002 on a
    // system that gives each user a group of their own.
    void privateGroupMayWrite()
    {
        const passwd* me = ::getpwuid(::geteuid());
        QVERIFY(me != nullptr);
        // A group named like the user is the candidate private group; without one there is nothing
        // to check.
        const group* own = ::getgrnam(me->pw_name);
        if (own == nullptr) {
            QSKIP("this user has no group of its own name");
        }
        // 0100664 is a regular file (0100000) with mode 0664: group write under the user's own
        // group passes, while 0100666 adds write for others and is reported.
        QVERIFY(CMPrivateFolder::Distrust(::geteuid(), own->gr_gid, 0100664, "the file").isEmpty());
        QVERIFY(!CMPrivateFolder::Distrust(::geteuid(), own->gr_gid, 0100666, "the file").isEmpty());
    }

    // A group of the user's name is not private when another account has
    // it as its primary group: that account can write what the group can,
    // though the group's member list does not name it. Both accounts are
    // made here; the check runs as the first one.
    void groupSharedByPrimaryGroupIsNotPrivate()
    {
        if (::geteuid() != 0) {
            QSKIP("making accounts needs root");
        }
        // The pid keeps the two account names apart from those of another run.
        const QString suffix = QString::number(::getpid());
        const QString owner = QStringLiteral("kxo") + suffix;
        const QString mate = QStringLiteral("kxm") + suffix;
        // true only when the program ran to its end, exited normally and returned 0;
        // waitForFinished(-1) waits with no limit.
        const auto run = [](const QString& program, const QStringList& args) {
            QProcess process;
            process.setProcessChannelMode(QProcess::ForwardedChannels);
            process.start(program, args);
            return process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit &&
                   process.exitCode() == 0;
        };
        // The guard runs however the case leaves, also through a failed QVERIFY; mate goes first,
        // since a group that is still an account's primary group cannot be deleted, and each
        // result is ignored so one failed step does not stop the rest.
        const auto removeAccounts = qScopeGuard([&run, owner, mate]() {
            run("userdel", {mate});
            run("userdel", {owner});
            run("groupdel", {owner});
        });
        // -U makes a group of the owner's name, -M makes no home folder, and the nologin shell
        // keeps the account from logging in.
        QVERIFY(run("useradd", {"-M", "-U", "-s", "/usr/sbin/nologin", owner}));
        // Runs this binary as owner on privateGroupChild alone; the child's exit code 0 means its
        // checks passed.
        const auto check = [&run, owner](const QString& expected) {
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert("KX_PRIVATE_GROUP_EXPECTED", expected);
            env.insert("TMPDIR", "/tmp");  // the test's own is not theirs to write
            QProcess child;
            child.setProcessEnvironment(env);
            child.setProcessChannelMode(QProcess::ForwardedChannels);
            // --init-groups takes the supplementary groups from the group database for owner, so
            // mate's later primary-group link is invisible there.
            child.start("setpriv", {"--reuid=" + owner, "--regid=" + owner, "--init-groups", "--",
                                    QCoreApplication::applicationFilePath(), "privateGroupChild", "-silent"});
            return child.waitForFinished(-1) && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0;
        };
        QVERIFY2(check("private"), "alone in a group of its name, the group is private");
        // -N gives mate no group of its own and -g makes owner's group its primary one, without
        // adding mate to that group's member list.
        QVERIFY(run("useradd", {"-M", "-N", "-g", owner, "-s", "/usr/sbin/nologin", mate}));
        QVERIFY2(check("shared"), "another account with the group as primary group shares it");
    }

    // The check of groupSharedByPrimaryGroupIsNotPrivate, as its account.
    void privateGroupChild()
    {
        // Set only by the parent case's check; in an ordinary run this slot skips.
        const QString expected = qEnvironmentVariable("KX_PRIVATE_GROUP_EXPECTED");
        if (expected.isEmpty()) {
            QSKIP("run by groupSharedByPrimaryGroupIsNotPrivate");
        }
        // The child's effective gid is owner's group, so the group write of 0664 is judged against
        // that group.
        const QString problem = CMPrivateFolder::Distrust(::geteuid(), ::getegid(), 0100664, "the file");
        if (expected == "private") {
            QVERIFY2(problem.isEmpty(), qPrintable(problem));
        } else {
            QCOMPARE(problem, QStringLiteral("the file's group (gid %1) can write to it").arg(::getegid()));
        }
    }

    void restrictFile()
    {
        const QString file = m_Dir.path() + "/restrict.ini";
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.close();
        // Group and other bits start set, so RestrictFile has something to remove.
        QVERIFY(Chmod(file, 0664));
        QVERIFY(CMPrivateFolder::RestrictFile(file));
        QCOMPARE(ModeOf(file), mode_t(0600));
        // A link is left alone, and so is what it points at.
        const QString target = m_Dir.path() + "/target";
        QFile other(target);
        QVERIFY(other.open(QIODevice::WriteOnly));
        other.close();
        QVERIFY(Chmod(target, 0644));
        const QString link = m_Dir.path() + "/link.ini";
        QVERIFY(QFile::link(target, link));
        // false for a link, and the target keeps 0644: RestrictFile does not act through it.
        QVERIFY(!CMPrivateFolder::RestrictFile(link));
        QCOMPARE(ModeOf(target), mode_t(0644));
        // A file that does not exist counts as success: there is nothing to restrict.
        QVERIFY(CMPrivateFolder::RestrictFile(m_Dir.path() + "/missing.ini"));
    }
};

KX_TEST_GUILESS_MAIN(TestCMPrivateFolder)
#include "tst_CMPrivateFolder.moc"
