/*
 * Unit tests for several small core classes, run in one Qt Test binary: how the error table picks
 * a message, a timer that reports its id, a manual-reset wait event, the string scrambler,
 * saved-file naming, file time stamps, a single-instance lock and a background file remover. Many
 * checks read back the shared log file, which initTestCase sets up first. ReadLog returns the
 * whole file, so a line matches whichever test wrote it. The file-remover test installs a
 * process-wide hook that holds chosen paths. A scope guard releases and removes that hook, so a
 * failed check does not leave it behind. Each data-driven slot takes named rows from the _data
 * slot of the same name.
 */
#include "core/CMErrorInfo.h"
#include "core/CMFileNameAgreement.h"
#include "core/CMFileOpe.h"
#include "core/CMFileRemover.h"
#include "core/CMThreadOwner.h"
#include "core/CMInstanceLock.h"
#include "core/CMLog.h"
#include "core/CMManualResetEvent.h"
#include "core/CMMediaRegister.h"
#include "core/CMQTimer.h"
#include "core/CMScramble.h"
#include "core/CMStatusKeyDef.h"
#include "core/CMStatusManager.h"
#include "testsupport/KxAwait.h"
#include "testsupport/KxPathGate.h"
#include "testsupport/KxTestMain.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>

#include <cerrno>
#include <limits>
#include <memory>

class TestCMCoreMisc : public QObject
{
    Q_OBJECT

private:
    // Some 50 days of polls: in effect no limit.
    static constexpr unsigned int WAIT_WITHOUT_END = std::numeric_limits<unsigned int>::max();

    // Reads the whole log as UTF-8. If the log cannot be opened it returns an empty string, so
    // every contains() check on it then fails instead of passing.
    static QString ReadLog()
    {
        QFile f(LogFilePath());
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

private slots:
    // The log lines checked below exist only once the log is set up, so this runs before any test
    // slot.
    void initTestCase() { EnsureLogInitialized(); }

    // Error table -------------------------------------------------------
    void errorDisplayMessage_data()
    {
        // Each row gives the display groups to enable, the codes to raise and the message
        // expected; an empty message also means no enabled group has a raised entry.
        QTest::addColumn<QList<int>>("groups");
        QTest::addColumn<QList<int>>("raised");
        QTest::addColumn<QString>("shown");
        QTest::newRow("nothing raised") << QList<int>{0, 1, 2, 3} << QList<int>{} << "";
        QTest::newRow("no display groups") << QList<int>{} << QList<int>{1} << "";
        // Code 10 is raised before code 5, yet the connecting message still shows: which message
        // wins does not follow the order of the SetOccur calls.
        QTest::newRow("group order decides") << QList<int>{0, 1, 2, 3} << QList<int>{10, 5} << "Connecting KX-M9...";
        QTest::newRow("table order within group") << QList<int>{3} << QList<int>{10, 9} << "No Image";
        // With groups 0 to 3, code 8 shows nothing; a list holding group 4 shows "No Image" for
        // the same code.
        QTest::newRow("code 8 only where group 4 shows") << QList<int>{0, 1, 2, 3} << QList<int>{8} << "";
        QTest::newRow("code 8 on local folder") << QList<int>{4, 0} << QList<int>{8} << "No Image";
        QTest::newRow("code 9 needs group 3") << QList<int>{4, 0} << QList<int>{9} << "";
        QTest::newRow("all raised") << QList<int>{2, 1} << QList<int>{11} << "Connecting KX-M9...";
        // Groups 2 and 1 show the connecting message for code 11, while group 0 alone shows
        // nothing for it.
        QTest::newRow("group 0 matches nothing") << QList<int>{0} << QList<int>{11} << "";
    }

    void errorDisplayMessage()
    {
        QFETCH(QList<int>, groups);
        QFETCH(QList<int>, raised);
        QFETCH(QString, shown);
        CMErrorInfo info;
        // Cleared first so that only the row's groups count, whatever the constructor enables.
        info.ClearDisplayGroups();
        for (int g : groups) {
            info.AddDisplayGroup(g);
        }
        for (int code : raised) {
            info.SetOccur(static_cast<EN_ERROR_INFO_DETAIL>(code));
        }
        QCOMPARE(info.GetDisplayMessage(), shown);
        // Ties the boolean query to the message: it is true exactly when a message is shown.
        QCOMPARE(info.IsOccurDisplayGroup(), !shown.isEmpty());
    }

    void errorReleaseAndUnknownCodes()
    {
        CMErrorInfo info;
        for (int g : {0, 1, 2, 3}) {
            info.AddDisplayGroup(g);
        }
        info.SetOccur(ERROR_INFO_DETAIL_TCP_CONNECTING);
        info.SetOccur(ERROR_INFO_DETAIL_RECEIVING);
        QCOMPARE(info.GetDisplayMessage(), QString("Connecting KX-M9..."));
        // Releasing the entry that was shown lets the receiving entry, still raised, show instead.
        info.Release(ERROR_INFO_DETAIL_TCP_CONNECTING);
        QCOMPARE(info.GetDisplayMessage(), QString("Recieving..."));
        info.ReleaseGroup(CMErrorInfo::GROUP_ANY); // no entry has group 5
        // Receiving is still raised after the group release, so group 3 still reports an
        // occurrence.
        QVERIFY(info.IsOccurGroup(3));
        info.Release(ERROR_INFO_DETAIL_ALL);
        QVERIFY(!info.IsOccurGroup(CMErrorInfo::GROUP_ANY));
        // -1 is the answer when nothing in the asked group is raised.
        QCOMPARE(info.GetOccurIndex(CMErrorInfo::GROUP_ANY), -1);

        // One past SAVED_LATE, outside the table like code 0 and index 99. Each must be logged and
        // must raise nothing.
        const int pastLast = ERROR_INFO_DETAIL_SAVED_LATE + 1;
        info.SetOccurStatus(static_cast<EN_ERROR_INFO_DETAIL>(pastLast), true);
        info.SetOccurStatus(static_cast<EN_ERROR_INFO_DETAIL>(0), true);
        info.SetOccurStatusIndex(99, true);
        QVERIFY(!info.IsOccurGroup(CMErrorInfo::GROUP_ANY));
        // Checked through the log text, because out-of-range input is reported there and has no
        // other visible effect.
        const QString log = ReadLog();
        QVERIFY(log.contains(QStringLiteral("Unknown Error Code[%1]").arg(pastLast)));
        QVERIFY(log.contains("Unknown Error Code[0]"));
        QVERIFY(log.contains("Index Error [99]"));
        QCOMPARE(info.GetCodeMessage(8), QString("No Image"));
        // An unknown message code gives text with the code in brackets; 42 gives the form below.
        QCOMPARE(info.GetCodeMessage(42), QString("Unknown Mssage Code[42]"));
    }

    // Timer and wait event -----------------------------------------------
    void timerReportsItsId()
    {
        // Built without an id, the timer reports 0 in TimeoutExEvent. Built with id 3 it reports
        // 3, and TimeoutEvent fires as well.
        CMQTimer plain(nullptr);
        CMQTimer withId(3, nullptr);
        QSignalSpy plainSpy(&plain, &CMQTimer::TimeoutExEvent);
        QSignalSpy idSpy(&withId, &CMQTimer::TimeoutExEvent);
        QSignalSpy bareSpy(&withId, &CMQTimer::TimeoutEvent);
        plain.setSingleShot(true);
        withId.setSingleShot(true);
        plain.start(1);
        withId.start(1);
        // QTRY runs the event loop so the 1 ms single-shot timers can fire; KX_AWAIT_MSEC bounds
        // the wait.
        QTRY_COMPARE_WITH_TIMEOUT(idSpy.count(), 1, KX_AWAIT_MSEC);
        QTRY_COMPARE_WITH_TIMEOUT(plainSpy.count(), 1, KX_AWAIT_MSEC);
        QCOMPARE(plainSpy.first().at(0).toInt(), 0);
        QCOMPARE(idSpy.first().at(0).toInt(), 3);
        QCOMPARE(bareSpy.count(), 1);
    }

    void waitEventZeroDoesNotBlock()
    {
        CMManualResetEvent unset(false);
        // A zero timeout on an unset event must return false at once instead of blocking.
        QVERIFY(!unset.Wait(0));
    }

    void waitEventSetReturnsAtOnce()
    {
        // A set flag is answered at once: a wait without end returns.
        CMManualResetEvent event(true);
        QVERIFY(event.Wait(WAIT_WITHOUT_END));
    }

    void waitEventTimesOutAndSeesSet()
    {
        CMManualResetEvent event(false);
        QElapsedTimer clock;
        clock.start();
        // A 250 ms wait on an unset event returns false. Any elapsed time of 200 ms or more is
        // accepted, leaving 50 ms of slack for timer coarseness.
        QVERIFY(!event.Wait(250));
        QVERIFY(clock.elapsed() >= 200);

        // Reset keeps the event unset before the setter starts, so only its Set can end the next
        // wait.
        event.Reset();
        // The setter sleeps 150 ms and then calls Set from another thread, which checks that a
        // wake-up works across threads.
        QThread* setter = QThread::create([&event] {
            QThread::msleep(150);
            event.Set();
        });
        setter->start();
        // Ends only by the Set; a missed one hangs until ctest's timeout.
        QVERIFY(event.Wait(WAIT_WITHOUT_END));
        // Joined before delete, because destroying a QThread that is still running is fatal in Qt.
        setter->wait();
        delete setter;
    }

    // Scrambler -------------------------------------------------------------
    void scramble_data()
    {
        // Each row fixes the exact output. The expected bytes go through QString::fromLatin1, so
        // each output character stands for one byte.
        QTest::addColumn<QString>("input");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("empty") << QString() << QByteArray();
        QTest::newRow("ascii") << "User1" << QByteArray("\x42\x64\x72\x65\x26");
        QTest::newRow("Z and dash")
            << "secretZ-unit" << QByteArray("\x64\x72\x74\x65\x72\x63\x4D\x3A\x62\x79\x7E\x63");
        QTest::newRow("leading Z") << "Z" << QByteArray("\x4D");
        QTest::newRow("space and tilde") << " ~" << QByteArray("\x37\x69");
        QTest::newRow("latin1") << QString::fromLatin1("\xe4\xff\xa0") << QByteArray("\xF3\xE8\xB7");
        // The euro sign and the emoji scramble to the same output character. The emoji, a
        // surrogate pair, gives it twice.
        QTest::newRow("above U+00FF") << QString::fromUtf8("a\u20acb") << QByteArray("\x76\x1F\x75");
        QTest::newRow("outside the BMP") << QString::fromUtf8("\U0001F600") << QByteArray("\x1F\x1F");
        // The control character ends the input: only "ab" is scrambled and "cd" is dropped.
        QTest::newRow("control character cuts the text")
            << QString("ab") + QChar(ushort(0x17)) + "cd" << QByteArray("\x76\x75");
    }

    void scramble()
    {
        QFETCH(QString, input);
        QFETCH(QByteArray, expected);
        QCOMPARE(ScrambleString(input), QString::fromLatin1(expected));
    }

    void typedCharacterNeitherCutsNorLooksReplaced()
    {
        // The output for a character above U+00FF is the marker that no typed character may
        // produce.
        const QString replaced = ScrambleString(QString::fromUtf8("\u20ac"));
        QCOMPARE(replaced.size(), 1);
        for (ushort code = 0x20; code <= 0xFF; ++code) {
            // 0x7F to 0x9F are skipped: DEL and the C1 controls are not typed characters.
            if (code >= 0x7F && code < 0xA0) {
                continue;
            }
            const QString typed = QString("a") + QChar(code) + "b";
            const QString out = ScrambleString(typed);
            // The failure message carries the code in hex, which names the character that failed.
            QVERIFY2(out.size() == 3, qPrintable(QString::number(code, 16)));
            QVERIFY2(out.at(1) != replaced.at(0), qPrintable(QString::number(code, 16)));
        }
    }

    void scrambleIsItsOwnInverse()
    {
        const QString text = QString::fromLatin1("Pass\xfcword Z 123");
        // Unscramble undoes Scramble for Latin-1 text, including a space and 'Z'.
        QCOMPARE(UnscrambleString(ScrambleString(text)), text);
        // Two different characters above U+00FF give the same output, so they cannot be told apart
        // afterwards; that output still differs from a plain 'e'.
        QCOMPARE(ScrambleString(QString::fromUtf8("x\u20ac")), ScrambleString(QString::fromUtf8("x\u2603")));
        QVERIFY(ScrambleString(QString::fromUtf8("x\u20ac")) != ScrambleString("xe"));
    }

    // Saved-file naming -------------------------------------------------------
    void identifierFromAddresses_data()
    {
        QTest::addColumn<QStringList>("addresses");
        QTest::addColumn<QString>("identifier");
        // The expected letters match each hex part taken modulo 26 as A to Z: 0x1B=27 gives B,
        // 0x21=33 gives H, 0x5C=92 gives O.
        QTest::newRow("worked example") << QStringList{"00:1B:21:3A:4F:5C"} << "ABHGBO";
        QTest::newRow("empty and all-zero skipped")
            << QStringList{"", "00:00:00:00:00:00", "00:1B:21:3A:4F:5C", "01:02:03:04:05:06"} << "ABHGBO";
        // A part that is not hex ("0G") yields Z instead of making the whole address unusable.
        QTest::newRow("unreadable part is Z") << QStringList{"0G:01:02:03:04:05"} << "ZBCDEF";
        QTest::newRow("five zero parts still count") << QStringList{"00:00:00:00:00:01"} << "AAAAAB";
        // With no usable address the identifier is empty.
        QTest::newRow("none usable") << QStringList{"", "00:00:00:00:00:00"} << "";
    }

    void identifierFromAddresses()
    {
        QFETCH(QStringList, addresses);
        QFETCH(QString, identifier);
        QCOMPARE(CMFileNameAgreement::IdentifierFromAddresses(addresses), identifier);
    }

    void nextFileName_data()
    {
        // A name is the identifier, a two-letter counter and an eight-digit number. Going past
        // 99999999 resets the number and advances the counter like a base-26 pair, with ZZ
        // wrapping to AA.
        QTest::addColumn<QString>("counter");
        QTest::addColumn<int>("number");
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("next");
        QTest::newRow("first") << "AA" << 0 << "ABHGBOAA00000000" << "ABHGBOAA00000001";
        QTest::newRow("letter carry") << "AA" << 99999999 << "ABHGBOAA99999999" << "ABHGBOAB00000000";
        QTest::newRow("second letter carry") << "AZ" << 99999999 << "ABHGBOAZ99999999" << "ABHGBOBA00000000";
        QTest::newRow("wrap around") << "ZZ" << 99999999 << "ABHGBOZZ99999999" << "ABHGBOAA00000000";
        // A counter text of the wrong length is replaced by AA.
        QTest::newRow("bad counter text") << "A" << 5 << "ABHGBOAA00000005" << "ABHGBOAA00000006";
        // A lowercase counter is kept as given until a carry, when it is rebuilt from AA.
        QTest::newRow("small letters kept") << "ab" << 7 << "ABHGBOab00000007" << "ABHGBOab00000008";
        QTest::newRow("small letters rebuilt at carry") << "ab" << 99999999 << "ABHGBOab99999999"
                                                        << "ABHGBOAA00000000";
        // A number longer than eight digits prints in full but counts as past the limit, so the
        // next name carries.
        QTest::newRow("oversized number") << "AA" << 123456789 << "ABHGBOAA123456789" << "ABHGBOAB00000000";
    }

    void nextFileName()
    {
        QFETCH(QString, counter);
        QFETCH(int, number);
        QFETCH(QString, current);
        QFETCH(QString, next);
        CMFileNameAgreement names("ABHGBO", counter, number);
        // MakeFileName gives the current name and NextFileName the one after it.
        QCOMPARE(names.MakeFileName(), current);
        QCOMPARE(names.NextFileName(), next);
    }

    void initFileName()
    {
        // Parsing a full 16-character name restores the identifier, counter and number, so the
        // name rebuilds unchanged.
        CMFileNameAgreement parsed(QString("QWERTYCD00000042"));
        QCOMPARE(parsed.MakeFileName(), QString("QWERTYCD00000042"));
        CMFileNameAgreement bad;
        // A name too short to split is refused and logged.
        QVERIFY(!bad.SetInitFileName("SHORT"));
        QVERIFY(ReadLog().contains("fileName Error SHORT"));
        // An empty identifier leaves only the counter and the number.
        CMFileNameAgreement noIdentifier(QString(), "AA", 0);
        QCOMPARE(noIdentifier.MakeFileName(), QString("AA00000000"));
    }

    // Stored parts that could not start a plain file name are not taken.
    void storedNamePartsRefused_data()
    {
        QTest::addColumn<QString>("identifier");
        QTest::addColumn<QString>("counter");
        QTest::addColumn<int>("number");
        QTest::addColumn<QString>("name");
        // A refused identifier drops out of the name; a refused counter falls back to AA and a
        // negative number to 0. 32 characters is the longest identifier accepted.
        QTest::newRow("folder in identifier") << "AB/../CD" << "AA" << 1 << "AA00000001";
        QTest::newRow("identifier too long") << QString(33, 'A') << "AA" << 1 << "AA00000001";
        QTest::newRow("longest identifier") << QString(32, 'A') << "AA" << 1 << QString(32, 'A') + "AA00000001";
        QTest::newRow("dot in counter") << "ABHGBO" << ".." << 1 << "ABHGBOAA00000001";
        QTest::newRow("slash in counter") << "ABHGBO" << "A/" << 1 << "ABHGBOAA00000001";
        QTest::newRow("negative number") << "ABHGBO" << "AB" << -5 << "ABHGBOAB00000000";
    }

    void storedNamePartsRefused()
    {
        QFETCH(QString, identifier);
        QFETCH(QString, counter);
        QFETCH(int, number);
        QFETCH(QString, name);
        CMFileNameAgreement names(identifier, counter, number);
        QCOMPARE(names.MakeFileName(), name);
    }

    // A stored identifier that is refused is made anew, as on a first start.
    void storedIdentifierRefusedAtStart()
    {
        CMStatusManager* status = CMStatusManager::GetInstance();
        status->InitData();
        // The stored identifier contains a slash, so Initialize has to refuse it.
        status->SetValue(STATUS_FILENAME_APP_IDENTIFIER, QStringLiteral("ab/cd"), false);
        CMFileNameAgreement names;
        names.Initialize(status);
        // The new identifier must not reuse the refused text.
        QVERIFY2(!names.MakeFileName().startsWith("ab/cd"), qPrintable(names.MakeFileName()));
        QVERIFY(ReadLog().contains("File name identifier refused [ab/cd], a new one is made"));
        // Either the new identifier replaced the stored one, or no network interface was found to
        // build one from, and the log says so.
        QVERIFY(status->GetValue(STATUS_FILENAME_APP_IDENTIFIER).toString() != QStringLiteral("ab/cd") ||
                ReadLog().contains("Not Found Network Interface."));
    }

    // Media hook and file times --------------------------------------------------
    void mediaRegisterDoesNothing()
    {
        // GetInstance returns the same shared object on each call.
        CMMediaRegister* hook = CMMediaRegister::GetInstance();
        QVERIFY(hook != nullptr);
        QCOMPARE(CMMediaRegister::GetInstance(), hook);
        // An empty path, a missing path and a repeat of it are passed with nothing asserted: the
        // calls only have to return.
        hook->RegisterMedia(QString());
        hook->RegisterMedia("/no/such/file.Jpg");
        hook->RegisterMedia("/no/such/file.Jpg");
    }

    void changeTimeStamp()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("a.Jpg");
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("x");
        f.close();
        // A local time in whole seconds, so the comparison after the value goes through the file
        // system is exact.
        const QDateTime when(QDate(2020, 5, 17), QTime(8, 30, 15), Qt::LocalTime);
        QVERIFY(CMFileOpe::ChangeTimeStamp(path, when));
        QCOMPARE(QFileInfo(path).lastModified(), when);

        // An empty path and a missing file both fail, and each leaves its own log line.
        QVERIFY(!CMFileOpe::ChangeTimeStamp(QString(), when));
        QVERIFY(!CMFileOpe::ChangeTimeStamp(dir.filePath("missing.Jpg"), when));
        const QString log = ReadLog();
        QVERIFY(log.contains("File Name Error"));
        QVERIFY(log.contains("Not Exist File Open[" + dir.filePath("missing.Jpg") + "]"));

        // The file opens but its times cannot be set: the line says so.
        QVERIFY(!CMFileOpe::ChangeTimeStamp(path, QDateTime()));
        const QString after = ReadLog();
        QVERIFY(after.contains("File Time Set Error[" + path + "]"));
        QVERIFY(!after.contains("Not Exist File Open[" + path + "]"));
        // The failed set leaves the earlier time in place.
        QCOMPARE(QFileInfo(path).lastModified(), when);
    }

    // Single-instance lock ---------------------------------------------------------
    void instanceLock()
    {
        // The first holder gets the lock. A second object with the same name, in its own scope, is
        // refused while the first holds it.
        CMInstanceLock first("kx-test-lock");
        QVERIFY(first.TryLock());
        QVERIFY(first.LockFilePath().startsWith(qEnvironmentVariable("XDG_RUNTIME_DIR")));
        {
            CMInstanceLock second("kx-test-lock");
            QVERIFY(!second.TryLock());
        }
    }

    void staleLockIsTakenOver()
    {
        // A lock file left by a process that no longer runs.
        const QString path = CMInstanceLock::DefaultLockFilePath("kx-stale-lock");
        // Runs "true" to get the id of a process that has ended; if no id is reported after exit,
        // 999999 is written instead.
        QProcess dead;
        dead.start("true", QStringList());
        QVERIFY(dead.waitForFinished());
        const qint64 deadPid = dead.processId() > 0 ? dead.processId() : 999999;
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The lock file holds the pid, a program name and the host name, one per line.
        f.write(QByteArray::number(deadPid) + "\nKXM9Viewer\n" + QSysInfo::machineHostName().toUtf8() + "\n");
        f.close();
        CMInstanceLock lock("kx-stale-lock");
        // The lock file names a process that is gone, so TryLock takes the file over instead of
        // refusing.
        QVERIFY(lock.TryLock());
    }

    // Files are removed in the order asked, each reported once; a path
    // under way is not queued again; a remover that ends while the disk
    // holds a removal does not wait for it, and the removal still happens.
    void fileRemoverNeverWaitsForTheDisk()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QStringList names{"a.jpg", "b.jpg", "c.jpg"};
        for (const QString& name : names) {
            QFile file(dir.filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        // The gate holds each removal whose path ends in c.jpg until released, and it records
        // every path whose removal starts.
        KxPathGate gate([](const QString& path) { return path.endsWith("c.jpg"); });
        CMFileRemover::SetHook(gate.Hook());
        const auto unhook = qScopeGuard([&]() {
            gate.Release();
            CMFileRemover::SetHook(nullptr);
        });
        // Held in a unique_ptr so that reset() can end the remover while a removal is still held.
        std::unique_ptr<CMFileRemover> remover(new CMFileRemover());
        QSignalSpy removed(remover.get(), &CMFileRemover::Removed);
        QVERIFY(remover->Remove(dir.filePath("a.jpg")));
        // A missing file is still queued, and its removal reports a failure.
        QVERIFY(remover->Remove(dir.filePath("missing.jpg")));
        QVERIFY(!remover->Remove(dir.filePath("a.jpg")));
        // Removed carries the path, a success flag and errno: the missing file gives false and
        // ENOENT.
        QTRY_COMPARE_WITH_TIMEOUT(removed.size(), 2, KX_AWAIT_MSEC);
        QCOMPARE(removed.at(0).at(0).toString(), dir.filePath("a.jpg"));
        QCOMPARE(removed.at(0).at(1).toBool(), true);
        QCOMPARE(removed.at(1).at(1).toBool(), false);
        QCOMPARE(removed.at(1).at(2).toInt(), ENOENT);
        QVERIFY(!QFile::exists(dir.filePath("a.jpg")));

        QVERIFY(remover->Remove(dir.filePath("b.jpg")));
        QVERIFY(remover->Remove(dir.filePath("c.jpg")));
        // Waits until the removal of c.jpg is held inside the gate, so the remover ends with work
        // in flight.
        QTRY_VERIFY_WITH_TIMEOUT(gate.Started().contains("c.jpg"), KX_AWAIT_MSEC);
        QVERIFY(remover->IsUnderWay(dir.filePath("c.jpg")));
        // An end that waited for the held removal would never return here.
        remover.reset();
        // The file is still there, because the gate has not been released.
        QVERIFY(QFile::exists(dir.filePath("c.jpg")));
        // Left to finish, still one an abrupt end waits for.
        QVERIFY(CMThreadOwner::Running().contains(QStringLiteral("file remover")));
        // Releasing the gate lets the held removal finish after its remover is gone.
        gate.Release();
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(dir.filePath("c.jpg")), KX_AWAIT_MSEC);
        QTRY_VERIFY_WITH_TIMEOUT(!CMThreadOwner::Running().contains(QStringLiteral("file remover")), KX_AWAIT_MSEC);
        // Every path started, in the order asked, including the missing one.
        QCOMPARE(gate.Started(), QStringList({"a.jpg", "missing.jpg", "b.jpg", "c.jpg"}));
    }
};

KX_TEST_GUILESS_MAIN(TestCMCoreMisc)
#include "tst_CMCoreMisc.moc"
