/*
 * Checks what capture and download do when the filesystem under the pictures folder runs out of
 * space. initTestCase mounts a 512 KiB tmpfs on Disk(), which needs root. init empties that disk
 * and points the application data directory at Pictures(). Each test then fills the disk with
 * one-page files using Fill, and gives room back with Free before or after the save it checks.
 * Fill and Free share m_iFillers: filler files are named by index, and Free removes them from the
 * highest index down.
 */
#include "core/CMErrorInfo.h"
#include "core/CMStatusKeyDef.h"
#include "core/CMStatusManager.h"
#include "device/CMTcpConnectionApl.h"
#include "device/CMUdpReceiver.h"
#include "resources/KxResources.h"
#include "screens/browser/CMDownloadDialog.h"
#include "screens/browser/tests/BrowserTestSupport.h"
#include "screens/live/CMMainMenuWidget.h"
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
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <sys/stat.h>
#include <unistd.h>

// The pictures' disk is full, for real: a small tmpfs mounted on the
// pictures folder in a mount namespace of the test's own (skipped where none
// can be mounted). A capture says so on the live view, a download in its
// dialog with what was saved before. Unit on 127.0.0.153.
class TestSavingOnFullDisk : public QObject
{
    Q_OBJECT

private:
    // The size of one filler file, and the unit in which room on the disk is counted.
    static constexpr qint64 PAGE = 4096;
    QTemporaryDir m_Dir;
    std::unique_ptr<CMMainFormWidget> m_Window;
    // Set only once the mount has succeeded, so cleanupTestCase unmounts only what this test
    // mounted.
    bool m_bMounted = false;
    // The number of filler files on the disk, which is also the index the next one gets: filler0
    // up to filler(n-1).
    int m_iFillers = 0;

    static CMStatusManager* Status() { return CMStatusManager::GetInstance(); }
    CMMainWidget* Screen() const { return m_Window->MainWidget(); }
    QString Disk() const { return m_Dir.path() + QStringLiteral("/disk"); }
    QString Pictures() const { return Disk() + QStringLiteral("/pictures"); }
    QString UnitFolder() const { return m_Dir.path() + QStringLiteral("/unit"); }

    // Hidden files are listed too, so a hidden temporary file left by a failed save counts as
    // saved.
    QStringList Saved() const { return QDir(Pictures()).entryList(QDir::Files | QDir::Hidden, QDir::Name); }

    static bool Run(const QString& program, const QStringList& arguments)
    {
        QProcess process;
        process.start(program, arguments);
        // A program that fails to start also gives false, because waitForFinished does not
        // succeed.
        return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit &&
               process.exitCode() == 0;
    }

    // Fills the disk with files of one page each until it is full.
    void Fill()
    {
        for (;; ++m_iFillers) {
            QFile filler(Disk() + QStringLiteral("/filler%1").arg(m_iFillers));
            QVERIFY(filler.open(QIODevice::WriteOnly));
            // A short write or a failed flush means the disk is full. The partial file is removed,
            // so every filler left is a whole page, which is what lets Free count the bytes it
            // frees.
            if (filler.write(QByteArray(int(PAGE), 'f')) != PAGE || !filler.flush()) {
                filler.close();
                filler.remove();
                return;
            }
            // The 512 KiB disk holds at most 128 fillers, so reaching 100000 (about 400 MB) means
            // the writes never fail.
            QVERIFY2(m_iFillers < 100000, "the disk did not fill");
        }
    }

    // Gives back room for `bytes` and a page more.
    void Free(qint64 bytes)
    {
        // Each removal frees one PAGE. For example, Free(8192) removes three fillers: freed goes
        // 0, 4096, 8192 against a bound of 12288.
        for (qint64 freed = 0; freed < bytes + PAGE && m_iFillers > 0; freed += PAGE) {
            // The pre-decrement removes the newest filler, so the remaining names stay contiguous
            // from filler0.
            QVERIFY(QFile::remove(Disk() + QStringLiteral("/filler%1").arg(--m_iFillers)));
        }
    }

private slots:
    void initTestCase()
    {
        KxInitResources();
        CMScale::GetInstance()->CalcDPI();
        BrowserTest::LoadCodecs();
        QVERIFY(m_Dir.isValid());
        QVERIFY(QDir().mkpath(Disk()));
        // If the user is not root or the mount fails, every test in the class is skipped.
        // size=512k bounds how many fillers fit.
        if (::geteuid() != 0 ||
            !Run(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                           QStringLiteral("size=512k,mode=0755"), QStringLiteral("tmpfs"), Disk()})) {
            QSKIP("no tmpfs can be mounted here (needs root in a mount namespace of its own)");
        }
        m_bMounted = true;
        // The status data is set up here, before init writes the pictures path into it.
        Status()->InitData();
    }

    void cleanupTestCase()
    {
        if (m_bMounted) {
            // The lazy unmount detaches the tmpfs even while files on it are still open.
            Run(QStringLiteral("umount"), {QStringLiteral("-l"), Disk()});
        }
    }

    void init()
    {
        // Removes the last test's fillers and pictures, so each test starts with the whole 512
        // KiB; the filler count is reset to match.
        QDir(Disk()).removeRecursively();
        m_iFillers = 0;
        QVERIFY(QDir().mkpath(Pictures()));
        // The folder's mode is set explicitly, so it does not depend on the process umask.
        QCOMPARE(::chmod(QFile::encodeName(Pictures()).constData(), 0755), 0);
        Status()->SetValue(STATUS_APPLICATION_DATA_DIRECTORY, Pictures(), false);
    }

    void cleanup() { m_Window.reset(); }

    // A capture on the full disk: the live view says that the disk is full;
    // with room again, the next capture is saved and the message goes.
    void captureOnFullDisk()
    {
        auto unit = BrowserTest::StartUnit(QStringLiteral("127.0.0.153"), UnitFolder());
        QVERIFY(unit);
        KxSelectConnection(2, QStringLiteral("127.0.0.153"), QStringLiteral("viewer"), QStringLiteral("pw"));
        KxMakeMainWindow(m_Window, CMMainWidget::CAPTURE_TIMEOUT_MSEC, CMMainWidget::LOGIN_TIMEOUT_MSEC, 40, 30);
        QTRY_COMPARE_WITH_TIMEOUT(Screen()->ConnectState(), int(CMMainWidget::CONNECT_STATUS_LIVE), KX_AWAIT_MSEC);
        // Live frames go to the port the viewer's UDP receiver is bound to. A frame is sent before
        // the test waits for the shoot button to be enabled.
        unit->Live().Start(QHostAddress(QHostAddress::LocalHost), Screen()->Session()->UdpReceiver()->BoundPort());
        unit->Live().SendFrame();
        QPushButton* shoot = Screen()->MainMenu()->Button(0);
        QTRY_VERIFY_WITH_TIMEOUT(shoot->isEnabled(), KX_AWAIT_MSEC);
        // The disk is filled only just before the click, so that connecting and the first frame
        // still have room.
        Fill();
        ErrorRecorder errors;
        QSignalSpy saves(Screen(), &CMMainWidget::CaptureSavedEvent);
        QTest::mouseClick(shoot, Qt::LeftButton);
        QVERIFY(saves.wait(KX_AWAIT_MSEC));
        // The signal's first argument is false when the capture was not saved.
        QCOMPARE(saves.first().at(0).toBool(), false);
        QCOMPARE(Saved(), QStringList());
        QVERIFY(errors.raised.contains(int(ERROR_INFO_DETAIL_DISK_FULL)));
        QCOMPARE(Screen()->PopupMessage()->text(), QString("Disk full: image not saved"));
        m_Window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_Window.get()));
        QVERIFY(KxSavePicture(m_Window.get(), QStringLiteral("attack-render"), QStringLiteral("capture-disk-full")));

        // 1 MiB is more than the whole disk, so every filler is removed.
        Free(1024 * 1024);
        // Cleared so that saves.first() refers to the second capture.
        saves.clear();
        QTRY_VERIFY_WITH_TIMEOUT(shoot->isEnabled(), KX_AWAIT_MSEC);
        QTest::mouseClick(shoot, Qt::LeftButton);
        QVERIFY(saves.wait(KX_AWAIT_MSEC));
        QCOMPARE(saves.first().at(0).toBool(), true);
        QCOMPARE(Saved().size(), 1);
        QVERIFY(Screen()->PopupMessage()->text() != QLatin1String("Disk full: image not saved"));
    }

    // Three pictures downloaded, room for the first two only: the third is
    // not saved, the dialog says that the disk is full and that two were
    // saved, and those two are whole.
    void downloadOnFullDisk()
    {
        // Emptied so the unit serves exactly the three pictures written below.
        QDir(UnitFolder()).removeRecursively();
        QVERIFY(QDir().mkpath(UnitFolder()));
        QList<QSharedPointer<CMImageData>> list;
        qint64 firstTwo = 0;
        for (int i = 1; i <= 3; ++i) {
            const QString name = QStringLiteral("IMG_%1.jpg").arg(i, 4, 10, QLatin1Char('0'));
            QVERIFY(BrowserTest::WriteExifPicture(UnitFolder(), name, Qt::green));
            QFile file(UnitFolder() + QLatin1Char('/') + name);
            if (i == 3) {
                // Larger than the room left.
                QVERIFY(file.open(QIODevice::Append));
                file.write(QByteArray(256 * 1024, '\0'));
            } else {
                // Each size is rounded up to whole pages. For example, 5000 bytes gives (5000 +
                // 4095) / 4096 = 2 pages, which is 8192 bytes.
                firstTwo += (file.size() + PAGE - 1) / PAGE * PAGE;
            }
            list << BrowserTest::Record(name);
        }
        auto unit = BrowserTest::StartUnit(QStringLiteral("127.0.0.153"), UnitFolder());
        QVERIFY(unit);
        KxSelectConnection(2, QStringLiteral("127.0.0.154"), QStringLiteral("viewer"), QStringLiteral("pw"));
        KxMakeMainWindow(m_Window, CMMainWidget::CAPTURE_TIMEOUT_MSEC, CMMainWidget::LOGIN_TIMEOUT_MSEC, 40, 30);
        QVERIFY(BrowserTest::LogIn(*m_Window->GetTcpConnection(), QStringLiteral("127.0.0.153")));
        Fill();
        // This leaves the first two pictures' pages plus one page, plus whatever under a page Fill
        // could not use; the padded third picture does not fit.
        Free(firstTwo);

        m_Window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_Window.get()));
        CMDownloadDialog dialog(m_Window->GetTcpConnection(), &list, m_Window.get());
        QCOMPARE(dialog.ShowDialog(80), 0);
        // The download runs while the dialog is shown, so the test waits until its result is no
        // longer RESULT_RUNNING.
        QTRY_VERIFY_WITH_TIMEOUT(dialog.ResultCode() != CMDownloadDialog::RESULT_RUNNING, KX_AWAIT_MSEC);
        QCOMPARE(dialog.ResultCode(), int(CMDownloadDialog::RESULT_DISK_FULL));
        QCOMPARE(dialog.findChild<QLabel*>("m_lblMessage")->text(),
                 QString("Disk full, not saved.[IMG_0003.jpg]\n2 of 3 images saved."));
        const QStringList saved = Saved();
        QCOMPARE(saved.size(), 2);
        // Saved() is sorted by name, so the i-th saved file is compared with IMG_000(i+1) on the
        // unit.
        for (int i = 0; i < 2; ++i) {
            QFile mine(Pictures() + QLatin1Char('/') + saved.at(i));
            QFile theirs(UnitFolder() + QStringLiteral("/IMG_000%1.jpg").arg(i + 1));
            QVERIFY(mine.open(QIODevice::ReadOnly) && theirs.open(QIODevice::ReadOnly));
            QCOMPARE(mine.readAll(), theirs.readAll());
        }
        QVERIFY(KxSavePicture(&dialog, QStringLiteral("attack-render"), QStringLiteral("download-disk-full")));
    }
};

KX_TEST_MAIN(TestSavingOnFullDisk)
#include "tst_SavingOnFullDisk.moc"
