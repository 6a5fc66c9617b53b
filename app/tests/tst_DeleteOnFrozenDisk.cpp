#include "core/CMEventLoopProbe.h"
#include "core/CMFileRemover.h"
#include "core/CMStatusKeyDef.h"
#include "core/CMStatusManager.h"
#include "screens/browser/CMThumbnailGeneralButtons.h"
#include "testsupport/KxAwait.h"
#include "testsupport/KxFrozenDisk.h"
#include "testsupport/KxTestMain.h"
#include "app/tests/BrowserWindowTest.h"
#include "ui/CMMessageDialog.h"

#include <QElapsedTimer>
#include <QItemSelectionModel>
#include <QPushButton>
#include <QSignalSpy>

#include <atomic>
#include <memory>

// The local pictures' disk frozen for real (fsfreeze on a small loop-mounted
// ext4 file system) for 5 s while the user deletes pictures, from the grid and
// from the single image: the window goes on answering, each tile stays while
// its file is there and goes once it is removed, a picture asked for again
// meanwhile is not removed twice, and its favourite mark goes with it.
// Skipped where the machine cannot mount one (not root, no loop devices).
class TestDeleteOnFrozenDisk : public QObject, public BrowserWindowTest
{
    Q_OBJECT

private:
    static constexpr int FREEZE_SECONDS = 5;
    std::unique_ptr<KxFrozenDisk> m_pDisk;
    // Removals the remover's thread started (after the freeze, in order).
    std::atomic<int> m_iRemovals{0};

    CMThumbnailGeneralButtons* Buttons() const
    {
        return Browser()->findChild<CMThumbnailGeneralButtons*>("m_pCMThumbnailGeneralButtons");
    }
    QPushButton* SelectButton() const { return Browser()->findChild<QPushButton*>("m_btnSelect"); }

    CMMessageDialog* Question() const { return ShownDialog(); }

    // Select, the tile of name, Delete and OK, as the user taps them.
    void DeleteFromGrid(const QString& name)
    {
        SelectButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(Panel()->IsSelectable(), KX_AWAIT_MSEC);
        const int row = ListNames().indexOf(name);
        QVERIFY(row >= 0);
        View()->selectionModel()->select(View()->model()->index(row, 0), QItemSelectionModel::Select);
        Buttons()->Button(CMThumbnailGeneralButtons::BUTTON_DELETE)->click();
        QVERIFY(Question() != nullptr);
        Question()->findChild<QPushButton*>("m_btnOK")->click();
        QVERIFY(Question() == nullptr);
    }

    void Render(const QString& name)
    {
        const QString dir = QString::fromLocal8Bit(qgetenv("KX_BINARY_DIR")) + QStringLiteral("/attack-render");
        QDir().mkpath(dir);
        QVERIFY(m_Window->grab().save(dir + QLatin1Char('/') + name + QLatin1Char('-') +
                                      QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-') +
                                      QStringLiteral(".png")));
    }

    // The single image's Delete of name, and OK.
    void DeleteFromSingleImage(const QString& name)
    {
        Browser()->ConfirmDelete(nullptr, ListNames().indexOf(name), QStringLiteral("?") + name);
        QVERIFY(Question() != nullptr);
        Question()->findChild<QPushButton*>("m_btnOK")->click();
    }

private slots:
    void initTestCase()
    {
        BrowserTest::InitTestCase();
        CMFileRemover::SetHook([this](const QString&) { ++m_iRemovals; });
    }

    void cleanupTestCase() { CMFileRemover::SetHook(nullptr); }

    void init()
    {
        MakeFolders(0);
        m_pDisk.reset(new KxFrozenDisk(LocalFolder()));
        QString why;
        if (!m_pDisk->Mount(&why)) {
            QSKIP(qPrintable(why));
        }
        for (const QString& name : QStringList{"A.jpg", "B.jpg", "C.jpg", "D.jpg"}) {
            QVERIFY(BrowserTest::WriteExifPicture(LocalFolder(), name, Qt::red));
        }
        Status()->SetValue(STATUS_THUMBNAIL_LOCAL_DISPLAY_MODE, 1, false);
        MakeWindowOnBrowser();
        StartListing(WIDGET_THUMBNAIL_APL);
        QTRY_COMPARE_WITH_TIMEOUT(List().size(), 4, KX_AWAIT_MSEC);
        QTRY_VERIFY_WITH_TIMEOUT(AllThumbnails(), KX_AWAIT_MSEC);
        Status()->SetFavorite(QStringLiteral("?B.jpg"), true);
    }

    void cleanup()
    {
        // The window first, then the file system, then the folder under it.
        m_Window.reset();
        m_pDisk.reset();
        Release();
    }

    void frozenDiskHoldsNoDelete_data()
    {
        QTest::addColumn<bool>("fromSingleImage");
        QTest::newRow("grid") << false;
        QTest::newRow("single image") << true;
    }

    void frozenDiskHoldsNoDelete()
    {
        QFETCH(bool, fromSingleImage);
        QSignalSpy done(Browser(), &ThumbViewWidget::CompleteDeleteFileEvent);
        QString why;
        // Thawed here once the freeze has lasted and the screen has been
        // seen; the thawing process is only for a test that dies meanwhile.
        if (!m_pDisk->FreezeFor(KX_AWAIT_MSEC / 1000, &why)) {
            QSKIP(qPrintable(why));
        }
        QElapsedTimer frozen;
        frozen.start();
        m_iRemovals = 0;
        CMEventLoopProbe probe;
        probe.Start();
        // Deleted, and asked for again while the disk holds the first removal.
        for (int i = 0; i < 2; ++i) {
            if (fromSingleImage) {
                DeleteFromSingleImage(QStringLiteral("B.jpg"));
            } else {
                DeleteFromGrid(QStringLiteral("B.jpg"));
            }
        }
        // The screen shows what the disk holds: the tile and the mark stay
        // while the file is there.
        QVERIFY(ListNames().contains("B.jpg"));
        QVERIFY(Status()->IsFavorite(QStringLiteral("?B.jpg")));
        // The picture's own drawing is not the delete's wait.
        const qint64 ownBefore = probe.LongestOwnStallMsec();
        const qint64 longestBefore = probe.LongestStallMsec();
        Render(QStringLiteral("delete-frozen"));
        probe.Reset();
        // However slow the machine, the disk holds for the whole freeze.
        QTRY_VERIFY_WITH_TIMEOUT(frozen.elapsed() >= FREEZE_SECONDS * 1000, KX_AWAIT_MSEC);
        QVERIFY(ListNames().contains("B.jpg"));
        QVERIFY2(m_pDisk->Thaw(&why), qPrintable(why));
        QTRY_VERIFY_WITH_TIMEOUT(!ListNames().contains("B.jpg"), KX_AWAIT_MSEC);
        const qint64 own = qMax(ownBefore, probe.LongestOwnStallMsec());
        const qint64 longest = qMax(longestBefore, probe.LongestStallMsec());
        probe.Stop();
        qInfo("window's longest wait: %lld ms, its own share %lld ms", longest, own);
        // Far under the freeze: a loaded machine's sanitized build spends up
        // to a second of the window's own time drawing the question.
        QVERIFY2(own < FREEZE_SECONDS * 1000 / 2,
                 qPrintable(QStringLiteral("the delete held the window %1 ms").arg(own)));
        QVERIFY(!QFileInfo::exists(LocalFolder() + "/B.jpg"));
        QVERIFY(!Status()->IsFavorite(QStringLiteral("?B.jpg")));
        QStringList left = ListNames();
        left.sort();
        QCOMPARE(left, QStringList({"A.jpg", "C.jpg", "D.jpg"}));
        QCOMPARE(View()->GetRowCount(), 3);
        Render(QStringLiteral("delete-done"));
        if (fromSingleImage) {
            QCOMPARE(done.count(), 1);
            QCOMPARE(done.first().at(0).toBool(), true);
            QCOMPARE(done.first().at(2).toString(), QStringLiteral("?B.jpg"));
        }
        // Removals are done in order: once a later one has ended, a second
        // removal of B.jpg would have been started before it.
        DeleteFromGrid(QStringLiteral("C.jpg"));
        QTRY_VERIFY_WITH_TIMEOUT(!ListNames().contains("C.jpg"), KX_AWAIT_MSEC);
        QCOMPARE(m_iRemovals.load(), 2);
        QCOMPARE(QDir(LocalFolder()).entryList(QDir::Files).size(), 2);
    }
};

KX_TEST_MAIN(TestDeleteOnFrozenDisk)
#include "tst_DeleteOnFrozenDisk.moc"
