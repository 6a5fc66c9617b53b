#include "core/CMEventLoopProbe.h"
#include "core/CMStatusKeyDef.h"
#include "core/CMStatusManager.h"
#include "resources/KxResources.h"
#include "screens/settings/ViewFolderSetting.h"
#include "screens/settings/tests/SettingsTestSupport.h"
#include "testsupport/KxTestMain.h"

#include <QDir>
#include <QLabel>
#include <QPushButton>

using namespace SettingsTest;

namespace
{
const QString UNIT = QStringLiteral("127.0.0.138");
// Long enough for an answer on a loaded machine (this process also plays the
// unit): a late answer is given up like a missing one, and its folders are
// never asked.
const int WAIT_MSEC = 30000;
}

// A unit that never answers the listings of four folders, as many as the
// folder tree asks at a time: the places free themselves after the wait,
// the rest of the tree loads, and it loads again each time it is shown.
class TestUnansweredFolders : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        KxInitResources();
        UiTest::ApplyDesignScreen();
    }

    void treeLoadsPastUnansweredFolders()
    {
        auto unit = StartUnit(UNIT, "operator", "pw");
        QVERIFY(unit);
        // 6 folders, each with 6 below; the first four never answered.
        unit->Config().iTreeWidth = 6;
        unit->Config().iTreeDepth = 2;
        unit->Config().iTreeNameLength = 8;
        for (int i = 0; i < ViewFolderSetting::MAX_DIR_REQUESTS_IN_FLIGHT; ++i) {
            unit->Config().lstDirListsUnanswered << QStringLiteral("Internal/F%1_xxxxx").arg(i);
        }
        CMTcpConnectionApl connection(nullptr);
        connection.SetPollInterval(24 * 3600 * 1000);
        QVERIFY(LogIn(connection, UNIT, "operator", "pw"));

        const QString saved = QStringLiteral("Internal/F5_xxxxx/F2_xxxxx");
        CMStatusManager::GetInstance()->SetValue(STATUS_SELECT_VIEW, 0, false);
        CMStatusManager::GetInstance()->SetValue(STATUS_SELECT_VIEW_DIRECTORY, saved, false);
        QWidget window;
        window.resize(1024, 768);
        auto* screen = new ViewFolderSetting(&window, nullptr);
        screen->resize(944, 768);
        screen->SetTcpConnection(&connection);
        screen->SetDirListWaitMsec(WAIT_MSEC);
        int mostInFlight = 0;
        connect(unit.get(), &CMSimUnit::MessageReceived, this,
                [&]() { mostInFlight = qMax(mostInFlight, screen->RequestsInFlight()); });

        CMEventLoopProbe probe;
        probe.Start();
        // Shown twice: each showing lists the tree afresh.
        for (int shown = 1; shown <= 2; ++shown) {
            window.show();
            // The root, its 6 folders and the 12 below the two that answer:
            // the tree has loaded once they are all asked and none is left
            // to ask (a loaded machine may not have sent the first yet).
            QTRY_VERIFY_WITH_TIMEOUT(unit->ReceivedOfKind("DirListReq").size() >= shown * 19 &&
                                         screen->PendingRequestCount() == 0,
                                     KX_AWAIT_MSEC);
            QCOMPARE(unit->ReceivedOfKind("DirListReq").size(), shown * 19);
            QCOMPARE(screen->FolderModel()->item(0)->rowCount(), 6);
            QCOMPARE(screen->FolderModel()->item(0)->child(5)->rowCount(), 6);
            QCOMPARE(screen->FolderModel()->item(0)->child(0)->rowCount(), 0);
            QCOMPARE(CMStatusManager::GetInstance()->GetValue(STATUS_SELECT_VIEW_DIRECTORY).toString(), saved);
            QCOMPARE(screen->findChild<QLabel*>("lblFolder")->text(), saved.mid(8));
            window.hide();
        }
        probe.Stop();
        QVERIFY2(probe.LongestOwnStallMsec() < 1000, qPrintable(QString::number(probe.LongestOwnStallMsec())));
        QVERIFY2(mostInFlight <= ViewFolderSetting::MAX_DIR_REQUESTS_IN_FLIGHT,
                 qPrintable(QString::number(mostInFlight)));
        QCOMPARE(UiTest::CountLog(QStringLiteral("given up: Internal/F3_xxxxx")), 2);

        window.show();
        QTRY_VERIFY_WITH_TIMEOUT(unit->ReceivedOfKind("DirListReq").size() >= 3 * 19 &&
                                     screen->PendingRequestCount() == 0,
                                 KX_AWAIT_MSEC);
        const QString dir = QString::fromLocal8Bit(qgetenv("KX_BINARY_DIR")) + QStringLiteral("/settings-render");
        QDir().mkpath(dir);
        QVERIFY(window.grab().save(dir + QStringLiteral("/folder-tree-unanswered.png")));
        connection.TCPClose();
    }
};

KX_TEST_MAIN(TestUnansweredFolders)
#include "tst_UnansweredFolders.moc"
