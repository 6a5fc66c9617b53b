#include "core/CMEventLoopProbe.h"
#include "core/CMStatusKeyDef.h"
#include "core/CMStatusManager.h"
#include "device/CMTcpConnectionApl.h"
#include "resources/KxResources.h"
#include "screens/browser/tests/BrowserTestSupport.h"
#include "screens/live/CMMainWidget.h"
#include "sim/CMSimUnit.h"
#include "testsupport/KxAwait.h"
#include "testsupport/KxFrozenDisk.h"
#include "testsupport/KxTestMain.h"
#include "app/CMMainFormWidget.h"

#include <QDir>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <memory>

// The pictures' disk frozen for real (fsfreeze on a small loop-mounted ext4
// file system) for 5 s while a capture comes in: the window goes on
// answering, and the picture is saved after the thaw, also into a folder
// removed meanwhile. Skipped where the
// machine cannot mount one (not root, no loop devices). Unit: 127.0.0.247.
class TestCaptureOnFrozenDisk : public QObject
{
    Q_OBJECT

private:
    static constexpr int FREEZE_SECONDS = 5;
    QTemporaryDir m_Dir;
    std::unique_ptr<KxFrozenDisk> m_pDisk;
    std::unique_ptr<CMMainFormWidget> m_Window;

    static CMStatusManager* Status() { return CMStatusManager::GetInstance(); }
    CMMainWidget* Screen() const { return m_Window->MainWidget(); }
    QString Pictures() const { return m_Dir.path() + QStringLiteral("/pictures"); }
    QString UnitFolder() const { return m_Dir.path() + QStringLiteral("/unit"); }

private slots:
    void initTestCase()
    {
        KxInitResources();
        BrowserTest::LoadCodecs();
        QVERIFY(m_Dir.isValid());
        m_pDisk.reset(new KxFrozenDisk(Pictures()));
        QString why;
        if (!m_pDisk->Mount(&why)) {
            QSKIP(qPrintable(why));
        }
        Status()->InitData();
        Status()->SetValue(STATUS_APPLICATION_DATA_DIRECTORY, Pictures(), false);
    }

    void cleanupTestCase()
    {
        m_Window.reset();
        m_pDisk.reset();
    }

    void frozenDiskHoldsNoWindow_data()
    {
        QTest::addColumn<bool>("folderGone");
        QTest::newRow("folder there") << false;
        // Removed while the program runs: made again, off the window's thread.
        QTest::newRow("folder removed") << true;
    }

    void frozenDiskHoldsNoWindow()
    {
        QFETCH(bool, folderGone);
        const QString folder = folderGone ? Pictures() + QStringLiteral("/KXM9Viewer") : Pictures();
        QVERIFY(!folderGone || !QFileInfo::exists(folder));
        Status()->SetValue(STATUS_APPLICATION_DATA_DIRECTORY, folder, false);
        auto unit = BrowserTest::StartUnit(QStringLiteral("127.0.0.247"), UnitFolder());
        QVERIFY(unit);
        Status()->SetValue(STATUS_SELECT_CONNECT_NO, 2, false);
        Status()->SetValue(STATUS_CONNECTION2_IP_ADDRESS, QStringLiteral("127.0.0.247"), false);
        Status()->SetValue(STATUS_CONNECTION2_USER_ID, QStringLiteral("viewer"), false);
        Status()->SetValue(STATUS_CONNECTION2_PASSWORD, QStringLiteral("pw"), false);
        m_Window.reset(new CMMainFormWidget(nullptr));
        m_Window->resize(1280, 800);
        m_Window->Initialize();
        QTRY_COMPARE_WITH_TIMEOUT(Screen()->ConnectState(), int(CMMainWidget::CONNECT_STATUS_LIVE), KX_AWAIT_MSEC);
        unit->SetPaused(true);

        QString why;
        if (!m_pDisk->FreezeFor(FREEZE_SECONDS, &why)) {
            QSKIP(qPrintable(why));
        }
        QElapsedTimer frozen;
        frozen.start();
        QSignalSpy saves(Screen(), &CMMainWidget::CaptureSavedEvent);
        CMEventLoopProbe probe;
        probe.Start();
        QMetaObject::invokeMethod(Screen(), "OnShooting");
        const QByteArray capture = BrowserTest::Jpeg(BrowserTest::Picture(640, 480, Qt::red));
        CMTcpConnectionApl* link = m_Window->GetTcpConnection();
        QMetaObject::invokeMethod(
            link, [link, capture]() { link->OnRecvCaptureRes(QStringLiteral("Jpeg"), capture); },
            Qt::QueuedConnection);
        QVERIFY(saves.wait(KX_AWAIT_MSEC));
        // The window's own share: a loaded machine may keep it from a CPU.
        const qint64 stall = probe.LongestOwnStallMsec();
        probe.Stop();
        qInfo("window's longest wait: %lld ms, its own share %lld ms", probe.LongestStallMsec(), stall);
        QVERIFY2(stall < 1000, qPrintable(QStringLiteral("window held %1 ms").arg(stall)));
        // Saved only once the disk thawed.
        QVERIFY2(frozen.elapsed() >= (FREEZE_SECONDS - 1) * 1000, "the disk was not frozen");
        QCOMPARE(saves.first().at(0).toBool(), true);
        QCOMPARE(QDir(folder).entryList(QDir::Files).size(), 1);
        m_Window.reset();
        unit->Stop();
    }
};

KX_TEST_MAIN(TestCaptureOnFrozenDisk)
#include "tst_CaptureOnFrozenDisk.moc"
