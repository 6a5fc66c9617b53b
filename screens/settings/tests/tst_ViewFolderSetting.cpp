/*
 * Drives the ViewFolderSetting screen by hand and checks the folder tree model, the folder label,
 * the checked storage button and the status values the screen stores. Each test stores a view and
 * a directory in the status manager and only then builds a screen inside a fresh window, because
 * construction reads and repairs both values. Most tests stand in for the unit by calling
 * OnRecvDirListRes directly, and use PendingRequestCount to see which folder listings are still
 * awaited. The last test instead lists real folders through a simulated unit over a logged-in TCP
 * connection.
 */
#include "core/CMStatusKeyDef.h"
#include "core/CMStatusManager.h"
#include "resources/KxResources.h"
#include "screens/settings/ViewFolderSetting.h"
#include "screens/settings/tests/SettingsTestSupport.h"
#include "testsupport/KxAwait.h"
#include "testsupport/KxTestMain.h"
#include "ui/CMPopupMessage.h"
#include "ui/CMTreeView.h"

#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>

#include <memory>

using namespace SettingsTest;

// The folder choice screen: the tree built from the unit's answers, the
// stored folder, and answers that must not enter the tree.
class TestViewFolderSetting : public QObject
{
    Q_OBJECT

private:
    // Owns the screen as its Qt parent, so resetting it in cleanup also deletes the screen and
    // m_Screen only needs to be nulled.
    std::unique_ptr<QWidget> m_Window;
    ViewFolderSetting* m_Screen = nullptr;

    static CMStatusManager* Status() { return CMStatusManager::GetInstance(); }
    QStandardItemModel* Model() const { return m_Screen->FolderModel(); }
    // The label shows the stored folder without its storage part, so "Internal/DCIM/100" shows
    // "/DCIM/100" and a storage root shows "/".
    QString Folder() const { return m_Screen->findChild<QLabel*>("lblFolder")->text(); }
    QString StoredDir() const { return Status()->GetValue(STATUS_SELECT_VIEW_DIRECTORY).toString(); }
    QString CurrentPath() const
    {
        // The current item is where the listing has got to on its way toward the stored folder, or
        // the item last tapped.
        auto* tree = m_Screen->findChild<CMTreeView*>("tvFolder");
        return ViewFolderSetting::ItemPath(Model()->itemFromIndex(tree->currentIndex()));
    }
    // Paths of every item, depth first.
    QStringList Paths(QStandardItem* parent = nullptr) const
    {
        QStringList paths;
        // A null parent means the model's top rows. Each path is followed at once by its
        // children's paths, so a root with children A and B gives "Internal", "Internal/A",
        // "Internal/B".
        const int rows = parent != nullptr ? parent->rowCount() : Model()->rowCount();
        for (int i = 0; i < rows; ++i) {
            QStandardItem* item = parent != nullptr ? parent->child(i) : Model()->item(i);
            paths << ViewFolderSetting::ItemPath(item);
            paths << Paths(item);
        }
        return paths;
    }
    void MakeScreen(int view, const QString& dir)
    {
        // Both values must be stored before construction, since the constructor reads them.
        Status()->SetValue(STATUS_SELECT_VIEW, view, false);
        Status()->SetValue(STATUS_SELECT_VIEW_DIRECTORY, dir, false);
        // Parented to the window, so showing the window shows the screen and starts its listing.
        m_Screen = new ViewFolderSetting(m_Window.get(), nullptr);
        m_Screen->resize(944, 768);
    }

private slots:
    void initTestCase()
    {
        KxInitResources();
        UiTest::ApplyDesignScreen();
    }

    void init()
    {
        // A fresh window for every test, so no screen or tree carries over from the previous one.
        m_Window.reset(new QWidget);
        m_Window->resize(1024, 768);
    }

    void cleanup()
    {
        m_Screen = nullptr;
        m_Window.reset();
    }

    // Each row gives the view and directory stored before construction, the view and directory
    // expected afterwards, the label text and whether btnInExt is checked.
    void constructionRepairsTheStorage_data()
    {
        QTest::addColumn<int>("view");
        QTest::addColumn<QString>("dir");
        QTest::addColumn<int>("storedView");
        QTest::addColumn<QString>("storedDir");
        QTest::addColumn<QString>("label");
        QTest::addColumn<bool>("external");
        QTest::newRow("internal root") << 0 << "Internal" << 0 << "Internal" << "/" << false;
        QTest::newRow("internal folder") << 0 << "Internal/DCIM/100" << 0 << "Internal/DCIM/100" << "/DCIM/100"
                                         << false;
        QTest::newRow("external folder") << 1 << "External/A" << 1 << "External/A" << "/A" << true;
        // Folder names holding a storage name keep it.
        QTest::newRow("internal in a name") << 0 << "Internal/MyInternal_x" << 0 << "Internal/MyInternal_x"
                                            << "/MyInternal_x" << false;
        QTest::newRow("both names in names") << 0 << "Internal/External/Internal" << 0
                                             << "Internal/External/Internal" << "/External/Internal" << false;
        QTest::newRow("external in a name") << 1 << "External/External_B/xExternal" << 1
                                            << "External/External_B/xExternal" << "/External_B/xExternal" << true;
        QTest::newRow("external root") << 1 << "External" << 1 << "External" << "/" << true;
        // View 5 is neither 0 nor 1, so both values are reset to the internal root and the
        // external directory is discarded.
        QTest::newRow("bad storage") << 5 << "External/A" << 0 << "Internal" << "/" << false;
    }

    void constructionRepairsTheStorage()
    {
        QFETCH(int, view);
        QFETCH(QString, dir);
        QFETCH(int, storedView);
        QFETCH(QString, storedDir);
        QFETCH(QString, label);
        QFETCH(bool, external);
        MakeScreen(view, dir);
        QCOMPARE(Status()->GetValue(STATUS_SELECT_VIEW).toInt(), storedView);
        QCOMPARE(StoredDir(), storedDir);
        QCOMPARE(Folder(), label);
        QCOMPARE(m_Screen->findChild<QPushButton*>("btnInExt")->isChecked(), external);
        // Construction alone sends no listing request; the listing starts on show or on a storage
        // button.
        QCOMPARE(m_Screen->PendingRequestCount(), 0);
    }

    void rootAnswerBuildsTheTree()
    {
        MakeScreen(0, "Internal");
        m_Screen->on_btnKXM9In_clicked();
        // Clicking the internal button asks for the root alone.
        QCOMPARE(m_Screen->PendingRequestCount(), 1);
        // The answer removes the root from the wait and queues both children: 1 - 1 + 2 = 2
        // pending.
        m_Screen->OnRecvDirListRes("Internal", {"A", "B"});
        QCOMPARE(Model()->rowCount(), 1);
        // Internal memory gets a single top item that holds the root's folders, unlike external
        // storage, whose folders sit at the top level.
        QCOMPARE(Model()->item(0)->text(), QStringLiteral("<KX-M9 Internal Memory>"));
        QCOMPARE(Paths(), (QStringList{"Internal", "Internal/A", "Internal/B"}));
        QCOMPARE(Model()->item(0)->child(1)->text(), QStringLiteral("B"));
        QVERIFY(m_Screen->findChild<CMTreeView*>("tvFolder")->isExpanded(Model()->index(0, 0)));
        QCOMPARE(m_Screen->PendingRequestCount(), 2);
    }

    void listingEndsOnTheSavedFolder()
    {
        MakeScreen(0, "Internal/A/B");
        m_Window->show();   // the screen's show starts the listing
        QCOMPARE(m_Screen->PendingRequestCount(), 1);
        // A is a prefix of the stored "Internal/A/B", so the current item moves to it; X does not
        // match.
        m_Screen->OnRecvDirListRes("Internal", {"A", "X"});
        QCOMPARE(CurrentPath(), QStringLiteral("Internal/A"));
        m_Screen->OnRecvDirListRes("Internal/A", {"B", "C"});
        QCOMPARE(CurrentPath(), QStringLiteral("Internal/A"));
        // Three remain: Internal/X, Internal/A/B and Internal/A/C.
        QCOMPARE(m_Screen->PendingRequestCount(), 3);
        m_Screen->OnRecvDirListRes("Internal/A/B", {});
        QCOMPARE(CurrentPath(), QStringLiteral("Internal/A/B"));
        m_Screen->OnRecvDirListRes("Internal/X", {});
        // Not complete yet: the stored folder waits for the last answer.
        QCOMPARE(StoredDir(), QStringLiteral("Internal/A/B"));
        // Overwriting the stored folder before the last answer shows that the completed listing
        // writes the folder it reached, not whatever is stored at that moment.
        Status()->SetValue(STATUS_SELECT_VIEW_DIRECTORY, QStringLiteral("Internal"), false);
        m_Screen->OnRecvDirListRes("Internal/A/C", {});
        QCOMPARE(m_Screen->PendingRequestCount(), 0);
        QCOMPARE(StoredDir(), QStringLiteral("Internal/A/B"));
        QCOMPARE(Folder(), QStringLiteral("/A/B"));
    }

    void vanishedFolderFallsBackToItsParent()
    {
        MakeScreen(0, "Internal/Gone/Deep");
        m_Window->show();
        // "Gone" is not among the answers, so the walk cannot go below the root.
        m_Screen->OnRecvDirListRes("Internal", {"A"});
        m_Screen->OnRecvDirListRes("Internal/A", {});
        // The stored folder falls back to the deepest folder that exists, here the storage root.
        QCOMPARE(StoredDir(), QStringLiteral("Internal"));
        QCOMPARE(Folder(), QStringLiteral("/"));
    }

    void tapStoresAtOnce()
    {
        MakeScreen(0, "Internal");
        m_Screen->on_btnKXM9In_clicked();
        m_Screen->OnRecvDirListRes("Internal", {"A", "B"});
        const QModelIndex b = Model()->item(0)->child(1)->index();
        // A tap stores the folder immediately, without waiting for the listing to end.
        m_Screen->on_tvFolder_clicked(b);
        QCOMPARE(StoredDir(), QStringLiteral("Internal/B"));
        QCOMPARE(Folder(), QStringLiteral("/B"));
        // An invalid index leaves the stored folder unchanged.
        m_Screen->on_tvFolder_clicked(QModelIndex());
        QCOMPARE(StoredDir(), QStringLiteral("Internal/B"));
    }

    void otherStorageAnswersAreThrown()
    {
        MakeScreen(0, "Internal");
        m_Screen->on_btnKXM9In_clicked();
        // An answer for the other storage is logged once and ignored, so the root request stays
        // pending and no item is added.
        m_Screen->OnRecvDirListRes("External/A", {"x"});
        QCOMPARE(m_Screen->PendingRequestCount(), 1);
        QCOMPARE(Model()->rowCount(), 0);
        QCOMPARE(UiTest::CountLog(QStringLiteral("Throw\uFF1A" "External/A")), 1);
    }

    void unrequestedAnswersAreDropped()
    {
        MakeScreen(0, "Internal");
        m_Screen->on_btnKXM9In_clicked();
        m_Screen->OnRecvDirListRes("Internal", {"A"});
        // A folder never asked for, and a second answer for the root.
        m_Screen->OnRecvDirListRes("Internal/Z", {"q"});
        m_Screen->OnRecvDirListRes("Internal", {"A"});
        QCOMPARE(Model()->rowCount(), 1);
        QCOMPARE(m_Screen->PendingRequestCount(), 1);
        QCOMPARE(UiTest::CountLog("Not requested: Internal/Z"), 1);
        // A late answer of an earlier listing neither completes nor spoils the new one.
        m_Screen->on_btnKXM9In_clicked();
        m_Screen->OnRecvDirListRes("Internal/A", {});
        QCOMPARE(m_Screen->PendingRequestCount(), 1);
        m_Screen->OnRecvDirListRes("Internal", {"A"});
        m_Screen->OnRecvDirListRes("Internal/A", {});
        QCOMPARE(m_Screen->PendingRequestCount(), 0);
        QCOMPARE(Paths(), (QStringList{"Internal", "Internal/A"}));
    }

    // Listings never answered give up their places after their wait: the
    // waiting ones are asked, the listing ends, and a late answer is dropped.
    void unansweredListingsFreeTheirPlaces()
    {
        MakeScreen(0, "Internal/E/X");
        // Shortens the wait per listing so the timeouts expire within the await.
        m_Screen->SetDirListWaitMsec(200);
        m_Screen->on_btnKXM9In_clicked();
        m_Screen->OnRecvDirListRes("Internal", {"A", "B", "C", "D", "E", "F"});
        // Of the six queued children, only MAX_DIR_REQUESTS_IN_FLIGHT are asked at once; the rest
        // wait for a free place.
        QCOMPARE(m_Screen->RequestsInFlight(), ViewFolderSetting::MAX_DIR_REQUESTS_IN_FLIGHT);
        QCOMPARE(m_Screen->PendingRequestCount(), 6);
        // Unanswered requests give up their places after the wait, so the waiting ones get asked
        // and eventually nothing is pending.
        QTRY_COMPARE_WITH_TIMEOUT(m_Screen->PendingRequestCount(), 0, KX_AWAIT_MSEC);
        QCOMPARE(m_Screen->RequestsInFlight(), 0);
        for (const char* path : {"Internal/A", "Internal/D", "Internal/F"}) {
            QCOMPARE(UiTest::CountLog(QStringLiteral("Folder listing not answered in 200 ms, given up: ") + path), 1);
        }
        // The listing ended on the deepest folder known of the stored one.
        QCOMPARE(StoredDir(), QStringLiteral("Internal/E"));
        QCOMPARE(Folder(), QStringLiteral("/E"));
        // The answer comes after its wait expired, so it is dropped and adds no child.
        m_Screen->OnRecvDirListRes("Internal/A", {"late"});
        QCOMPARE(UiTest::CountLog("Folder listing came after its wait, dropped: Internal/A"), 1);
        QCOMPARE(Paths(), (QStringList{"Internal", "Internal/A", "Internal/B", "Internal/C", "Internal/D",
                                       "Internal/E", "Internal/F"}));
        QCOMPARE(m_Screen->PendingRequestCount(), 0);
    }

    void badNamesStayOutOfTheTree()
    {
        MakeScreen(0, "Internal");
        m_Screen->on_btnKXM9In_clicked();
        // Rejected: "..", ".", the empty name, names with a slash, a backslash or a newline, and
        // the 300-character name. The second "ok" is a duplicate.
        m_Screen->OnRecvDirListRes("Internal", {"..", ".", "", "a/b", "c\\d", QStringLiteral("e\nf"),
                                                QString(300, QLatin1Char('n')), "ok", "ok"});
        QCOMPARE(Paths(), (QStringList{"Internal", "Internal/ok"}));
        // Only the single "ok" is queued for listing.
        QCOMPARE(m_Screen->PendingRequestCount(), 1);
    }

    void endlessNestingStops()
    {
        MakeScreen(0, "Internal");
        m_Screen->on_btnKXM9In_clicked();
        QString path = QStringLiteral("Internal");
        m_Screen->OnRecvDirListRes(path, {"d"});
        // Each folder claims one more below it.
        for (int i = 0; i < 100 && m_Screen->PendingRequestCount() > 0; ++i) {
            path += QStringLiteral("/d");
            m_Screen->OnRecvDirListRes(path, {"d"});
        }
        QCOMPARE(m_Screen->PendingRequestCount(), 0);
        // The root plus MAX_FOLDER_DEPTH nested levels.
        QCOMPARE(Paths().size(), ViewFolderSetting::MAX_FOLDER_DEPTH + 1);
    }

    void folderCountIsBounded()
    {
        MakeScreen(0, "Internal");
        m_Screen->on_btnKXM9In_clicked();
        QStringList many;
        for (int i = 0; i < ViewFolderSetting::MAX_FOLDER_COUNT + 500; ++i) {
            many << QStringLiteral("f%1").arg(i);
        }
        m_Screen->OnRecvDirListRes("Internal", many);
        // The root plus MAX_FOLDER_COUNT - 1 children fill the bound, and the 500 extra names are
        // dropped.
        QCOMPARE(Paths().size(), ViewFolderSetting::MAX_FOLDER_COUNT);
        // Each admitted child is queued, while the root itself is already answered.
        QCOMPARE(m_Screen->PendingRequestCount(), ViewFolderSetting::MAX_FOLDER_COUNT - 1);
    }

    void externalStorage()
    {
        MakeScreen(1, "External/B/sub");
        m_Window->show();
        QVERIFY(m_Screen->findChild<QPushButton*>("btnKXM9Ext")->isChecked());
        m_Screen->OnRecvDirListRes("External", {"A", "B"});
        // External folders are top-level rows, so the root answer gives two rows and no storage
        // item.
        QCOMPARE(Model()->rowCount(), 2);
        QCOMPARE(CurrentPath(), QStringLiteral("External/B"));
        m_Screen->OnRecvDirListRes("External/A", {});
        m_Screen->OnRecvDirListRes("External/B", {"sub"});
        m_Screen->OnRecvDirListRes("External/B/sub", {});
        QCOMPARE(Paths(), (QStringList{"External/A", "External/B", "External/B/sub"}));
        QCOMPARE(StoredDir(), QStringLiteral("External/B/sub"));
        QCOMPARE(Folder(), QStringLiteral("/B/sub"));
    }

    void emptyExternalStorageFallsBackToInternal()
    {
        MakeScreen(1, "External");
        m_Window->show();
        // An empty external storage switches the view to 0 and the directory to the internal root,
        // then asks for that root, which leaves one request pending.
        m_Screen->OnRecvDirListRes("External", {});
        QCOMPARE(Status()->GetValue(STATUS_SELECT_VIEW).toInt(), 0);
        QCOMPARE(StoredDir(), QStringLiteral("Internal"));
        QVERIFY(m_Screen->findChild<QPushButton*>("btnKXM9In")->isChecked());
        QCOMPARE(m_Screen->PendingRequestCount(), 1);
    }

    void popupShowsConnectionError()
    {
        MakeScreen(0, "Internal");
        // The error event is raised before show; showing the screen must show the popup.
        Status()->SetValueNotify(STATUS_EVENT_ERROR_OCCURR_EVENT, 1);
        m_Window->show();
        QVERIFY(m_Screen->PopupMessage()->isVisible());
        QCOMPARE(m_Screen->PopupMessage()->text(), QStringLiteral("KX-M9 not Connect"));
        // Releases the error event so the error state does not carry into later tests.
        Status()->SetValueNotify(STATUS_EVENT_ERROR_RELEASE_EVENT, 1);
    }

    void backGoesToSettingMenu()
    {
        MakeScreen(0, "Internal");
        QSignalSpy forms(m_Screen, &ViewFolderSetting::changedFormEvent);
        m_Screen->findChild<QPushButton*>("btnBack")->click();
        QCOMPARE(forms.count(), 1);
        // The back button emits changedFormEvent once, with form number 3.
        QCOMPARE(forms.first().at(0).toInt(), 3);
    }

    void treeFromTheUnit()
    {
        // A real temporary folder tree becomes the unit's internal storage: DCIM with 100 and 101,
        // and Other.
        QTemporaryDir internal;
        QVERIFY(QDir(internal.path()).mkpath("DCIM/100"));
        QVERIFY(QDir(internal.path()).mkpath("DCIM/101"));
        QVERIFY(QDir(internal.path()).mkpath("Other"));
        auto unit = StartUnit("127.0.0.76", "operator", "pw");
        QVERIFY(unit);
        unit->Storage().SetInternalDir(internal.path());
        CMTcpConnectionApl connection(nullptr);
        QVERIFY(LogIn(connection, "127.0.0.76", "operator", "pw"));

        // The stored folder exists on the unit, so the listing should end on it unchanged.
        MakeScreen(0, "Internal/DCIM/101");
        m_Screen->SetTcpConnection(&connection);
        m_Window->show();
        // Loaded once its five folders are asked and none is left to ask (a
        // loaded machine may not have sent the first yet).
        QTRY_VERIFY_WITH_TIMEOUT(unit->ReceivedOfKind("DirListReq").size() >= 5 && m_Screen->PendingRequestCount() == 0,
                                 KX_AWAIT_MSEC);
        QCOMPARE(Paths(), (QStringList{"Internal", "Internal/DCIM", "Internal/DCIM/100", "Internal/DCIM/101",
                                       "Internal/Other"}));
        QCOMPARE(StoredDir(), QStringLiteral("Internal/DCIM/101"));
        QCOMPARE(Folder(), QStringLiteral("/DCIM/101"));
        // Exactly five requests, one for each of the five folders, so no folder is asked for
        // twice.
        QCOMPARE(unit->ReceivedOfKind("DirListReq").size(), 5);
    }
};

KX_TEST_MAIN(TestViewFolderSetting)
#include "tst_ViewFolderSetting.moc"
