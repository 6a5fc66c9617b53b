#include "core/CMEventLoopProbe.h"
#include "core/CMStatusKeyDef.h"
#include "core/CMStatusManager.h"
#include "resources/KxResources.h"
#include "screens/settings/ViewFolderSetting.h"
#include "screens/settings/tests/SettingsTestSupport.h"
#include "testsupport/KxTestMain.h"
#include "ui/CMTreeView.h"

#include <QDir>
#include <QLabel>
#include <QStyledItemDelegate>

#include <memory>

using namespace SettingsTest;

namespace
{
const QString UNIT = QStringLiteral("127.0.0.201");

// Counts the rows the tree measures.
class CountingDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        ++measured;
        return QStyledItemDelegate::sizeHint(option, index);
    }
    mutable qint64 measured = 0;
};
}

// A unit with a wide and deep folder tree, up to the tree's bound: each
// answer costs the window only its own folders, and the listings are asked
// a few at a time.
class TestFolderTreeAtBound : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        KxInitResources();
        UiTest::ApplyDesignScreen();
    }

    void treeAtItsBoundCostsEachAnswerItsOwnRows()
    {
        auto unit = StartUnit(UNIT, "operator", "pw");
        QVERIFY(unit);
        // 16 + 256 + 4096 folders: more than the tree holds.
        unit->Config().iTreeWidth = 16;
        unit->Config().iTreeDepth = 3;
        unit->Config().iTreeNameLength = 12;
        CMTcpConnectionApl connection(nullptr);
        connection.SetPollInterval(24 * 3600 * 1000);
        QVERIFY(LogIn(connection, UNIT, "operator", "pw"));

        const auto name = [](int i) { return QStringLiteral("F%1_").arg(i).leftJustified(12, QLatin1Char('x')); };
        const QString saved = QStringLiteral("Internal/") + name(3) + "/" + name(15) + "/" + name(7);
        CMStatusManager::GetInstance()->SetValue(STATUS_SELECT_VIEW, 0, false);
        CMStatusManager::GetInstance()->SetValue(STATUS_SELECT_VIEW_DIRECTORY, saved, false);
        QWidget window;
        window.resize(1024, 768);
        auto* screen = new ViewFolderSetting(&window, nullptr);
        screen->resize(944, 768);
        screen->SetTcpConnection(&connection);
        auto* tree = screen->findChild<CMTreeView*>("tvFolder");
        auto* delegate = new CountingDelegate(tree);
        tree->setItemDelegate(delegate);

        int answers = 0;
        int mostInFlight = 0;
        qint64 mostMeasured = 0;
        qint64 mostVisited = 0;
        qint64 measuredBefore = 0;
        qint64 visitedBefore = 0;
        // After the screen's own handling of each answer.
        connect(&connection, &CMTcpConnectionApl::RecvDirListRes, this, [&](QString, QStringList names) {
            ++answers;
            mostInFlight = qMax(mostInFlight, screen->RequestsInFlight());
            // The answer's own new rows, and the tree's one row height.
            mostMeasured = qMax(mostMeasured, delegate->measured - measuredBefore - names.size());
            // Folders read beyond the answer's own new rows.
            mostVisited = qMax(mostVisited, screen->ItemsVisited() - visitedBefore - names.size());
            measuredBefore = delegate->measured;
            visitedBefore = screen->ItemsVisited();
        });
        CMEventLoopProbe probe;
        probe.Start();
        window.show();
        measuredBefore = delegate->measured;
        // Loaded once every folder is answered and none is left to ask (a
        // loaded machine may not have sent the first yet).
        QTRY_VERIFY_WITH_TIMEOUT(answers >= ViewFolderSetting::MAX_FOLDER_COUNT && screen->PendingRequestCount() == 0,
                                 KX_AWAIT_MSEC);
        probe.Stop();
        // The window answered all along (the fine figure: bench_settings).
        QVERIFY2(probe.LongestOwnStallMsec() < 1000, qPrintable(QString::number(probe.LongestOwnStallMsec())));

        QCOMPARE(screen->FolderModel()->rowCount(), 1);
        QCOMPARE(answers, ViewFolderSetting::MAX_FOLDER_COUNT);
        QCOMPARE(unit->ReceivedOfKind("DirListReq").size(), ViewFolderSetting::MAX_FOLDER_COUNT);
        // A few at a time.
        QVERIFY2(mostInFlight <= 4, qPrintable(QString::number(mostInFlight)));
        QVERIFY2(mostMeasured <= 4, qPrintable(QString::number(mostMeasured)));
        // The answered folder found by its path, not by a walk over the tree.
        QVERIFY2(mostVisited <= 2, qPrintable(QStringLiteral("%1 folders read beyond an answer's own rows, of %2")
                                                  .arg(mostVisited)
                                                  .arg(ViewFolderSetting::MAX_FOLDER_COUNT)));
        QCOMPARE(CMStatusManager::GetInstance()->GetValue(STATUS_SELECT_VIEW_DIRECTORY).toString(), saved);
        QCOMPARE(screen->findChild<QLabel*>("lblFolder")->text(), saved.mid(8));
        // The tree as the user sees it, for a look.
        const QString dir = QString::fromLocal8Bit(qgetenv("KX_BINARY_DIR")) + QStringLiteral("/settings-render");
        QDir().mkpath(dir);
        QVERIFY(window.grab().save(dir + QStringLiteral("/folder-tree-4096.png")));
        connection.TCPClose();
    }
};

KX_TEST_MAIN(TestFolderTreeAtBound)
#include "tst_FolderTreeAtBound.moc"
