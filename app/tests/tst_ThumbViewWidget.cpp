#include "imaging/CMDataAccessVemra.h"
#include "imaging/CMImageDownload.h"
#include "imaging/CMImageIO.h"
#include "resources/KxResources.h"
#include "screens/browser/CMDownloadDialog.h"
#include "screens/browser/CMThumListModel.h"
#include "screens/browser/CMThumListView.h"
#include "screens/browser/CMThumbnailBudget.h"
#include "screens/browser/CMThumbnailGeneralButtons.h"
#include "screens/browser/ThumbViewWidget.h"
#include "screens/browser/ThumbnailWidget.h"
#include "screens/browser/tests/BrowserTestSupport.h"
#include "sim/CMSimStorage.h"
#include "testsupport/KxAwait.h"
#include "testsupport/KxLogSince.h"
#include "testsupport/KxTestMain.h"
#include "testsupport/KxPicture.h"
#include "app/tests/BrowserWindowTest.h"
#include "ui/CMMessageDialog.h"
#include "ui/CMPopupMessage.h"
#include "ui/CMScale.h"

#include <QAbstractEventDispatcher>
#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QMutex>
#include <QScopeGuard>
#include <QSemaphore>
#include <QThread>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>

#include <functional>
#include <memory>

// The thumbnail browser in the main window, on the local folder and on the
// simulated unit's storage (127.0.0.90, .91, .93, .97, .130 and .147).
class TestThumbViewWidget : public QObject, public BrowserWindowTest
{
    Q_OBJECT

private:
    QPushButton* SelectButton() const { return Browser()->findChild<QPushButton*>("m_btnSelect"); }
    CMThumbnailGeneralButtons* Buttons() const
    {
        return Browser()->findChild<CMThumbnailGeneralButtons*>("m_pCMThumbnailGeneralButtons");
    }


    void ListAndWait(int id, int count)
    {
        StartListing(id);
        QTRY_COMPARE_WITH_TIMEOUT(List().size(), count, KX_AWAIT_MSEC);
        QTRY_VERIFY_WITH_TIMEOUT(AllThumbnails(), KX_AWAIT_MSEC);
    }

    void SelectRows(const QList<int>& rows)
    {
        SelectButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(Panel()->IsSelectable(), KX_AWAIT_MSEC);
        for (int row : rows) {
            Panel()->ListView()->selectionModel()->select(Panel()->ListView()->model()->index(row, 0),
                                                          QItemSelectionModel::Select);
        }
    }

    CMMessageDialog* Question() const { return Browser()->m_pMsgDialog; }

    // A 16 x 16 JPEG whose frame header declares 10000 x 10000 pixels.
    static QByteArray LyingJpeg()
    {
        QByteArray jpeg = KxPicture::Encoded(BrowserTest::Picture(16, 16, Qt::blue));
        const int sof = jpeg.indexOf(QByteArray("\xFF\xC0", 2));
        if (sof > 0) {
            for (int i = 5; i < 9; ++i) {
                jpeg[sof + i] = char(i % 2 == 1 ? 0x27 : 0x10);
            }
        }
        return jpeg;
    }

    // Records the thread of every thumbnail decode until destroyed.
    struct DecodeThreads
    {
        QMutex mutex;
        QList<QThread*> threads;
        DecodeThreads()
        {
            CMImageIO::SetThumbnailDecodeObserver([this](QThread* thread) {
                QMutexLocker locker(&mutex);
                threads.append(thread);
            });
            CMImageIO::SetThumbnailWarnIntervalMsec(3600 * 1000);
        }
        ~DecodeThreads()
        {
            CMImageIO::SetThumbnailDecodeObserver(nullptr);
            CMImageIO::SetThumbnailWarnIntervalMsec(1000);
        }
        int OnThread(QThread* thread)
        {
            QMutexLocker locker(&mutex);
            return int(threads.count(thread));
        }
        int Count()
        {
            QMutexLocker locker(&mutex);
            return threads.size();
        }
    };

    static int RefusedLines(qint64 offset)
    {
        int count = 0;
        for (const QByteArray& line : KxLogSince(offset).split('\n')) {
            count += line.contains("Thumbnail refused") && line.contains("WARN") ? 1 : 0;
        }
        return count;
    }

    // Every tile of the grid is ready and shows "No Thumbnail".
    void VerifyNoThumbnailTiles()
    {
        for (int i = 0; i < List().size(); ++i) {
            const auto& record = List().at(i);
            QCOMPARE(record->GetDataStatus(), -1);
            QVERIFY(record->GetThumbImage().isNull());
            QVERIFY(record->GetThumbData().isEmpty());
            QCOMPARE(record->GetImage(), CMImageIO::GetNoThumbnailImage());
            QTRY_VERIFY_WITH_TIMEOUT(Panel()->ListView()->Model()->IsReady(record->GetDisplayName()), KX_AWAIT_MSEC);
            const QIcon icon = qvariant_cast<QIcon>(
                Panel()->ListView()->Model()->data(Panel()->ListView()->Model()->index(i, 0), Qt::DecorationRole));
            QVERIFY(!icon.isNull());
        }
    }

private slots:
    void initTestCase()
    {
        BrowserTest::InitTestCase();
    }

    void init()
    {
        MakeFolders(4);
        Status()->SetValue(STATUS_THUMBNAIL_LOCAL_DISPLAY_MODE, 1, false);
        Status()->SetValue(STATUS_THUMBNAIL_M9_DISPLAY_MODE, 1, false);
        Status()->SetValue(STATUS_BLUETOOTH_ENABLE, false, false);
        for (const QString& name : QStringList{"A.jpg", "B.jpg", "C.jpg"}) {
            QVERIFY(BrowserTest::WriteExifPicture(LocalFolder(), name, Qt::red));
        }
        MakeWindowOnBrowser();
    }

    void cleanup()
    {
        Release();
        // Signals that a test's threads queued for its lambdas, and that it
        // returned before taking, would reach the locals of the next one.
        QCoreApplication::removePostedEvents(this, QEvent::MetaCall);
    }

    void localFolderListsWithThumbnails()
    {
        ListAndWait(WIDGET_THUMBNAIL_APL, 3);
        QCOMPARE(Panel()->ListView()->GetRowCount(), 3);
        for (int i = 0; i < 3; ++i) {
            const auto& record = List().at(i);
            QCOMPARE(record->GetDataStatus(), 0);
            QVERIFY(!record->GetThumbImage().isNull());
            QCOMPARE(Panel()->ListView()->Model()->KeyAt(i), record->GetDisplayName());
            QTRY_VERIFY_WITH_TIMEOUT(Panel()->ListView()->Model()->IsReady(record->GetDisplayName()), KX_AWAIT_MSEC);
        }
        QCOMPARE(Browser()->GetSelectStorage(), int(VIEW_STORAGE_LOCAL));
        // Outside select mode no footer button shows.
        for (int i = 0; i < 4; ++i) {
            QVERIFY(!Buttons()->Button(i)->isVisible());
        }
    }

    // Each name is held once, in 8 bits and its own size: the record and the
    // grid share one key, the row index holds none. A listing left for
    // another holds none of its names any more.
    void leftListingHoldsNoName()
    {
        ListAndWait(WIDGET_THUMBNAIL_APL, 3);
        QCOMPARE(Panel()->RowOfKey(List().last()->GetDisplayName()), 2);
        QList<QByteArray> keys;
        for (int i = 0; i < 3; ++i) {
            const QByteArray& key = List().at(i)->Key().Bytes();
            QCOMPARE(key, List().at(i)->GetDisplayName().toUtf8());
            QCOMPARE(key.capacity(), key.size());
            QVERIFY(Panel()->ListView()->Model()->KeyHeldAt(i).IsSharedWith(List().at(i)->Key()));
            QVERIFY(List().at(i)->m_strFileName.isEmpty());
            keys << key;
        }
        for (const QString& name : QDir(LocalFolder()).entryList(QDir::Files)) {
            QVERIFY(QFile::remove(LocalFolder() + '/' + name));
        }
        StartListing(WIDGET_THUMBNAIL_APL);
        QTRY_COMPARE_WITH_TIMEOUT(Panel()->ListView()->GetRowCount(), 0, KX_AWAIT_MSEC);
        for (const QByteArray& key : qAsConst(keys)) {
            QTRY_VERIFY2_WITH_TIMEOUT(key.isDetached(), key.constData(), KX_AWAIT_MSEC);
        }
    }

    void emptyFolderShowsNoImage()
    {
        for (const QString& name : QDir(LocalFolder()).entryList(QDir::Files)) {
            QFile::remove(LocalFolder() + '/' + name);
        }
        auto* popup = Panel()->findChild<CMPopupMessage*>();
        QVERIFY(popup != nullptr);
        StartListing(WIDGET_THUMBNAIL_APL);
        QTRY_COMPARE_WITH_TIMEOUT(popup->text(), QString("No Image"), KX_AWAIT_MSEC);
        QTRY_VERIFY_WITH_TIMEOUT(popup->isVisible(), KX_AWAIT_MSEC);
        // The next listing releases it before its answer.
        QVERIFY(BrowserTest::WriteExifPicture(LocalFolder(), "N.jpg", Qt::blue));
        ListAndWait(WIDGET_THUMBNAIL_APL, 1);
        QVERIFY(!popup->isVisible());
    }

    // The local grid follows its folder: gone or renamed while shown, the
    // grid empties and says "No Image"; back, the grid fills again.
    void gridFollowsFolder_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("removed, made again with a new picture") << "remove";
        QTest::newRow("renamed, renamed back") << "rename";
    }

    void gridFollowsFolder()
    {
        QFETCH(QString, how);
        ListAndWait(WIDGET_THUMBNAIL_APL, 3);
        auto* popup = Panel()->findChild<CMPopupMessage*>();
        QVERIFY(popup != nullptr);
        const QString aside = m_Dir->path() + QStringLiteral("/aside");
        if (how == "remove") {
            QVERIFY(QDir(LocalFolder()).removeRecursively());
        } else {
            QVERIFY(QDir().rename(LocalFolder(), aside));
        }
        QTRY_COMPARE_WITH_TIMEOUT(List().size(), 0, KX_AWAIT_MSEC);
        QCOMPARE(View()->GetRowCount(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(popup->text(), QString("No Image"), KX_AWAIT_MSEC);
        QTRY_VERIFY(popup->isVisible());

        if (how == "remove") {
            // As the saving thread does at the next capture.
            QVERIFY(QDir().mkpath(LocalFolder()));
            QVERIFY(BrowserTest::WriteExifPicture(LocalFolder(), "D.jpg", Qt::blue));
        } else {
            QVERIFY(QDir().rename(aside, LocalFolder()));
        }
        const QStringList back = how == "remove" ? QStringList{"D.jpg"} : QStringList{"C.jpg", "B.jpg", "A.jpg"};
        QTRY_COMPARE_WITH_TIMEOUT(ListNames().size(), back.size(), KX_AWAIT_MSEC);
        QTRY_VERIFY_WITH_TIMEOUT(AllThumbnails(), KX_AWAIT_MSEC);
        QCOMPARE(View()->GetRowCount(), back.size());
        QTRY_VERIFY(!popup->isVisible());
        // Watched again: a later change is followed too.
        QVERIFY(QFile::remove(LocalFolder() + '/' + ListNames().first()));
        QTRY_COMPARE_WITH_TIMEOUT(List().size(), back.size() - 1, KX_AWAIT_MSEC);
    }

    // Files removed or added by another hand: the rows of removed files go
    // and the rest keep their records and tiles; a new file lists anew.
    void gridFollowsFilesOfFolder()
    {
        ListAndWait(WIDGET_THUMBNAIL_APL, 3);
        const QSharedPointer<CMImageData> kept = List().at(ListNames().indexOf("A.jpg"));
        QVERIFY(QFile::remove(LocalFolder() + "/B.jpg"));
        QTRY_COMPARE_WITH_TIMEOUT(List().size(), 2, KX_AWAIT_MSEC);
        QCOMPARE(View()->GetRowCount(), 2);
        QVERIFY(!ListNames().contains("B.jpg"));
        QVERIFY(List().contains(kept));
        for (int i = 0; i < List().size(); ++i) {
            QCOMPARE(View()->Model()->KeyAt(i), List().at(i)->GetDisplayName());
        }
        QVERIFY(BrowserTest::WriteExifPicture(LocalFolder(), "E.jpg", Qt::green));
        QTRY_VERIFY_WITH_TIMEOUT(ListNames().contains("E.jpg"), KX_AWAIT_MSEC);
        QCOMPARE(List().size(), 3);
        QTRY_VERIFY_WITH_TIMEOUT(AllThumbnails(), KX_AWAIT_MSEC);
    }

    // A tap on the tile of a file gone (before the folder's change is seen)
    // opens nothing; the tile goes.
    void tapOnGonePictureOpensNothing()
    {
        ListAndWait(WIDGET_THUMBNAIL_APL, 3);
        QSignalSpy form(Browser(), &ThumbViewWidget::changedFormEvent);
        const int row = ListNames().indexOf("B.jpg");
        Panel()->ListView()->SetCurrentRowIndex(row);
        QVERIFY(QFile::remove(LocalFolder() + "/B.jpg"));
        Browser()->OnSelectThumbnail();
        QCOMPARE(form.count(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(ListNames().size(), 2, KX_AWAIT_MSEC);
        QVERIFY(!ListNames().contains("B.jpg"));
        // A picture still there opens.
        Panel()->ListView()->SetCurrentRowIndex(ListNames().indexOf("A.jpg"));
        Browser()->OnSelectThumbnail();
        QCOMPARE(form.count(), 1);
    }

    // A storm of changes is gathered: at most one listing per settling
    // period, however many files come.
    void changeStormListsBounded()
    {
        ListAndWait(WIDGET_THUMBNAIL_APL, 3);
        int listings = 0;
        connect(Browser()->LocalAccess(), &CMDataAccessBase::GetFileListEvent, this, [&listings]() { ++listings; },
                Qt::QueuedConnection);
        const auto stop = qScopeGuard([this]() { Browser()->LocalAccess()->disconnect(this); });
        const int files = 300;
        QElapsedTimer clock;
        clock.start();
        for (int i = 0; i < files; ++i) {
            QFile file(LocalFolder() + QStringLiteral("/S%1.jpg").arg(i, 4, 10, QLatin1Char('0')));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("x");
            file.close();
        }
        QTRY_COMPARE_WITH_TIMEOUT(List().size(), 3 + files, KX_AWAIT_MSEC);
        const qint64 elapsed = clock.elapsed();
        const qint64 bound = elapsed / ThumbViewWidget::FOLDER_SETTLE_MSEC + 1;
        QVERIFY2(listings >= 1 && listings <= bound,
                 qPrintable(QStringLiteral("%1 listings in %2 ms for %3 new files (at most %4)")
                                .arg(listings)
                                .arg(elapsed)
                                .arg(files)
                                .arg(bound)));
    }

    void unitStorageLists()
    {
        ConnectUnit("127.0.0.90");
        ListAndWait(WIDGET_THUMBNAIL_VEMRA, 4);
        QCOMPARE(ListNames(), QStringList({"IMG_0001.jpg", "IMG_0002.tif", "IMG_0003.jpg", "IMG_0004.jpg"}));
        for (const auto& record : List()) {
            QCOMPARE(record->GetDataStatus(), 0);
        }
        QCOMPARE(m_Unit->ReceivedOfKind("FileListReq").size(), 1);
        QCOMPARE(m_Unit->ReceivedOfKind("ThumbnailReq").size(), 4);
        // The unit's grid shows names in the normal size.
        QVERIFY(Panel()->ListView()->Model()->IsDisplayName());
        QCOMPARE(Browser()->GetSelectStorage(), int(VIEW_STORAGE_INTERNAL));
    }

    // The unit answers every thumbnail with a few hundred bytes that declare
    // 10000 x 10000 pixels: the tiles show "No Thumbnail", the decode never
    // runs in the window's thread, and one WARN line stands for the burst.
    void lyingUnitThumbnailsShowNoThumbnail()
    {
        ConnectUnit("127.0.0.93");
        QVERIFY(disconnect(m_Window->GetTcpConnection(), &CMTcpConnectionApl::RecvThumbnailJpgRes, Browser(),
                           &ThumbViewWidget::OnRecvThumbnailJpgRes));
        const QByteArray lying = LyingJpeg();
        connect(m_Window->GetTcpConnection(), &CMTcpConnectionApl::RecvThumbnailJpgRes, Browser(),
                [this, lying](QString path, bool enable, QByteArray) {
                    Browser()->OnRecvThumbnailJpgRes(path, enable, lying);
                });
        DecodeThreads decodes;
        const qint64 offset = QFile(LogFilePath()).size();
        ListAndWait(WIDGET_THUMBNAIL_VEMRA, 4);
        VerifyNoThumbnailTiles();
        QCOMPARE(decodes.Count(), 4);
        QCOMPARE(decodes.OnThread(QThread::currentThread()), 0);
        QCOMPARE(RefusedLines(offset), 1);
    }

    // The same lie from local files' EXIF thumbnails.
    void lyingLocalThumbnailsShowNoThumbnail()
    {
        for (const QString& name : QDir(LocalFolder()).entryList(QDir::Files)) {
            QFile::remove(LocalFolder() + '/' + name);
        }
        QVERIFY(BrowserTest::WriteExifPicture(LocalFolder(), "L00.jpg", Qt::red));
        QFile file(LocalFolder() + "/L00.jpg");
        QVERIFY(file.open(QIODevice::ReadOnly));
        QByteArray bytes = file.readAll();
        file.close();
        // The first frame header is the embedded thumbnail's.
        const int sof = bytes.indexOf(QByteArray("\xFF\xC0", 2));
        QVERIFY(sof > 0);
        for (int i = 5; i < 9; ++i) {
            bytes[sof + i] = char(i % 2 == 1 ? 0x27 : 0x10);
        }
        for (int i = 0; i < 12; ++i) {
            QFile out(LocalFolder() + QStringLiteral("/L%1.jpg").arg(i, 2, 10, QChar('0')));
            QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
            QCOMPARE(out.write(bytes), qint64(bytes.size()));
        }
        DecodeThreads decodes;
        const qint64 offset = QFile(LogFilePath()).size();
        ListAndWait(WIDGET_THUMBNAIL_APL, 12);
        VerifyNoThumbnailTiles();
        QCOMPARE(decodes.Count(), 12);
        QCOMPARE(decodes.OnThread(QThread::currentThread()), 0);
        QCOMPARE(RefusedLines(offset), 1);
    }

    // Leaving the browser for the live view lets its thumbnails go; coming
    // back lists again.
    void leavingForLiveViewReleasesThumbnails()
    {
        auto* local = m_Window->findChild<QPushButton*>("btnLocalStrage");
        auto* live = m_Window->findChild<QPushButton*>("btnMain");
        QVERIFY(local != nullptr && live != nullptr);
        local->click();
        QTRY_COMPARE_WITH_TIMEOUT(List().size(), 3, KX_AWAIT_MSEC);
        QTRY_VERIFY_WITH_TIMEOUT(AllThumbnails(), KX_AWAIT_MSEC);
        QCOMPARE(Panel()->ListView()->GetRowCount(), 3);
        live->click();
        QCOMPARE(m_Window->CurrentWidgetID(), int(WIDGET_MAIN));
        QVERIFY(List().isEmpty());
        QCOMPARE(Panel()->ListView()->GetRowCount(), 0);
        local->click();
        QTRY_COMPARE_WITH_TIMEOUT(List().size(), 3, KX_AWAIT_MSEC);
        QTRY_VERIFY_WITH_TIMEOUT(AllThumbnails(), KX_AWAIT_MSEC);
        for (const auto& record : List()) {
            QVERIFY(!record->GetThumbImage().isNull());
        }
    }

    // Pictures the records of the list hold, and their bytes.
    QPair<int, qint64> HeldPictures() const
    {
        QPair<int, qint64> held(0, 0);
        for (const auto& record : List()) {
            if (!record->GetThumbImage().isNull()) {
                ++held.first;
                held.second += record->GetThumbImage().sizeInBytes();
            }
        }
        return held;
    }

    // Every tile of the reading window is ready with its own picture.
    bool WindowShowsPictures() const
    {
        const QStringList shown = Panel()->DispFiles();
        if (shown.isEmpty()) {
            return false;
        }
        for (const auto& record : List()) {
            if (!shown.contains(record->GetDisplayName())) {
                continue;
            }
            if (!record->IsThumbReceived() || record->GetDataStatus() != 0 || record->GetThumbImage().isNull() ||
                !Panel()->ListView()->Model()->IsReady(record->GetDisplayName())) {
                return false;
            }
        }
        return true;
    }

    void ScrollTo(int row)
    {
        CMThumListView* view = Panel()->ListView();
        view->scrollTo(view->model()->index(row, 0), QAbstractItemView::PositionAtTop);
        Browser()->OnStartReadThumbnail();
    }

    void scrolledListingHoldsBoundedPictures_data()
    {
        QTest::addColumn<bool>("unit");
        QTest::addColumn<int>("count");
        QTest::newRow("local folder") << false << 240;
        QTest::newRow("unit storage") << true << 120;
    }

    // Scrolled through a long listing, the records hold no more pictures than
    // the budget (a screen's worth here); scrolled back, the first tiles are
    // read again and show their pictures, not "No Thumbnail".
    void scrolledListingHoldsBoundedPictures()
    {
        QFETCH(bool, unit);
        QFETCH(int, count);
        const QString folder = unit ? UnitFolder() : LocalFolder();
        for (const QString& name : QDir(folder).entryList(QDir::Files)) {
            QVERIFY(QFile::remove(folder + '/' + name));
        }
        // One small picture with the unit's EXIF, copied under many names.
        QVERIFY(BrowserTest::WriteExifPicture(folder, "S0000.jpg", Qt::red));
        for (int i = 1; i < count; ++i) {
            QVERIFY(QFile::copy(folder + "/S0000.jpg", folder + QStringLiteral("/S%1.jpg").arg(i, 4, 10, QChar('0'))));
        }
        if (unit) {
            ConnectUnit("127.0.0.97");
        }
        const int id = unit ? WIDGET_THUMBNAIL_VEMRA : WIDGET_THUMBNAIL_APL;
        StartListing(id);
        QTRY_COMPARE_WITH_TIMEOUT(List().size(), count, KX_AWAIT_MSEC);
        QTRY_VERIFY_WITH_TIMEOUT(WindowShowsPictures(), KX_AWAIT_MSEC);
        const int window = Panel()->DispFiles().size();
        QVERIFY(window > 0 && window < count / 3);
        const qint64 tile = List().first()->GetThumbImage().sizeInBytes();
        QVERIFY(tile > 0);
        const int tiles = window + window / 2;
        const qint64 budget = tiles * (tile + CMThumbnailBudget::PICTURE_OVERHEAD_BYTES);
        Panel()->SetThumbnailBudgetBytes(budget);

        // Checked at every picture that arrives, after the screen took it.
        QPair<int, qint64> most = HeldPictures();
        CMDataAccessBase* access = Browser()->m_mapDataAccess.value(unit ? 0 : 1);
        QVERIFY(access != nullptr);
        // A queued call is delivered even after a disconnect: the watcher,
        // gone with this function, takes its calls still queued with it.
        QObject watcher;
        connect(access, &CMDataAccessBase::GetThumbImageEvent, &watcher, [this, &most](CMImageData*) {
            const QPair<int, qint64> held = HeldPictures();
            most.first = qMax(most.first, held.first);
            most.second = qMax(most.second, held.second);
        });

        const QString firstKey = List().first()->GetDisplayName();
        for (int row = 0; row < count; row += window / 2) {
            ScrollTo(row);
            QTRY_VERIFY_WITH_TIMEOUT(WindowShowsPictures(), KX_AWAIT_MSEC);
            const QPair<int, qint64> held = HeldPictures();
            QVERIFY2(held.first <= tiles, qPrintable(QStringLiteral("%1 pictures at row %2").arg(held.first).arg(row)));
        }
        QVERIFY2(most.first <= tiles, qPrintable(QString::number(most.first)));
        QVERIFY2(most.second <= budget, qPrintable(QString::number(most.second)));
        QVERIFY(most.first >= window);

        // The first picture was let go: its record is "not yet read" again.
        const auto& first = List().first();
        QVERIFY(!Panel()->DispFiles().contains(firstKey));
        QVERIFY(first->GetThumbImage().isNull());
        QVERIFY(!first->IsThumbReceived());
        QCOMPARE(first->GetDataStatus(), -1);
        QVERIFY(!Panel()->ListView()->Model()->IsReady(firstKey));

        ScrollTo(0);
        QTRY_VERIFY_WITH_TIMEOUT(WindowShowsPictures(), KX_AWAIT_MSEC);
        QVERIFY(Panel()->DispFiles().contains(firstKey));
        QVERIFY(first->GetImage() != CMImageIO::GetNoThumbnailImage());
        QCOMPARE(first->GetImage(), first->GetThumbImage());
        QVERIFY(HeldPictures().first <= tiles);
        // A ready tile opens the single-image screen with its own picture.
        QSignalSpy form(Browser(), &ThumbViewWidget::changedFormEvent);
        Panel()->ListView()->SetCurrentRowIndex(0);
        Browser()->OnSelectThumbnail();
        QCOMPARE(form.count(), 1);
    }

    void unitThumbnailTimeOut()
    {
        ConnectUnit("127.0.0.90");
        auto* unitAccess = static_cast<CMDataAccessVemra*>(Browser()->m_mapDataAccess.value(0));
        unitAccess->SetThumbnailWaitMsec(300);
        // The unit's thumbnail answers no longer reach the screen.
        QVERIFY(disconnect(m_Window->GetTcpConnection(), &CMTcpConnectionApl::RecvThumbnailJpgRes, Browser(),
                           &ThumbViewWidget::OnRecvThumbnailJpgRes));
        ListAndWait(WIDGET_THUMBNAIL_VEMRA, 4);
        for (const auto& record : List()) {
            QCOMPARE(record->GetDataStatus(), 2);
            QVERIFY(record->GetThumbData().isEmpty());
        }
        // A timed-out tile still opens.
        QSignalSpy form(Browser(), &ThumbViewWidget::changedFormEvent);
        Panel()->ListView()->SetCurrentRowIndex(0);
        Browser()->OnSelectThumbnail();
        QCOMPARE(form.count(), 1);
        // Read again: a tile that timed out is asked for again, one at a
        // time; unanswered again, it says "Time Out" again. The first
        // round's asks may still be on their way to the unit (a loaded
        // machine): counted once all four are there.
        QTRY_VERIFY_WITH_TIMEOUT(m_Unit->ReceivedOfKind("ThumbnailReq").size() >= 4, KX_AWAIT_MSEC);
        const int asked = m_Unit->ReceivedOfKind("ThumbnailReq").size();
        Browser()->OnStartReadThumbnail();
        QTRY_COMPARE_WITH_TIMEOUT(m_Unit->ReceivedOfKind("ThumbnailReq").size(), asked + 4, KX_AWAIT_MSEC);
        for (const auto& record : List()) {
            QCOMPARE(record->GetDataStatus(), 2);
        }
    }

    // The grid asks again for a tile whose picture is on its way (the unit's
    // answer was taken and is being decoded). The unit's storage answers
    // that it read the file already; that word comes after the picture, and
    // the tile keeps its picture instead of "No Thumbnail".
    void pictureOnItsWayKeptWhenAskedAgain()
    {
        ConnectUnit("127.0.0.90");
        ListAndWait(WIDGET_THUMBNAIL_VEMRA, 4);
        const QSharedPointer<CMImageData> record = List().at(1);
        const QImage picture = record->GetThumbImage();
        QVERIFY(!picture.isNull());
        const int asked = m_Unit->ReceivedOfKind("ThumbnailReq").size();
        // Recorded in the storage's thread as it emits, read here.
        QMutex batchLock;
        QList<bool> batchEnds;
        const auto ends = [&batchLock, &batchEnds]() {
            QMutexLocker lock(&batchLock);
            return batchEnds;
        };
        const QMetaObject::Connection watch = connect(
            UnitAccess(), &CMDataAccessBase::GetThumbImageEvent, this,
            [&batchLock, &batchEnds](CMImageData* data) {
                QMutexLocker lock(&batchLock);
                batchEnds << (data == nullptr);
            },
            Qt::DirectConnection);
        const auto unwatch = qScopeGuard([watch]() { disconnect(watch); });
        // Asked for while not yet taken; taken before the storage answers.
        record->SetDataStatus(-1);
        Panel()->ReadThumbnail(0);
        record->SetDataStatus(0);
        QTRY_VERIFY_WITH_TIMEOUT(ends().contains(true), KX_AWAIT_MSEC);
        // Whatever the storage sent before the batch's end has reached the screen.
        bool through = false;
        QMetaObject::invokeMethod(this, [&through]() { through = true; }, Qt::QueuedConnection);
        QTRY_VERIFY_WITH_TIMEOUT(through, KX_AWAIT_MSEC);
        QCOMPARE(ends().count(false), 1);
        QCOMPARE(record->GetDataStatus(), 0);
        QCOMPARE(record->GetThumbImage(), picture);
        QCOMPARE(record->GetImage(), picture);
        QVERIFY(Panel()->ListView()->Model()->IsReady(record->GetDisplayName()));
        QCOMPARE(m_Unit->ReceivedOfKind("ThumbnailReq").size(), asked);
    }

    void destroyWhileReading()
    {
        ConnectUnit("127.0.0.90");
        StartListing(WIDGET_THUMBNAIL_VEMRA);
        QTRY_COMPARE_WITH_TIMEOUT(List().size(), 4, KX_AWAIT_MSEC);
        // Thumbnails are still on their way; the window goes now.
        m_Window->GetTcpConnection()->TCPClose();
        m_Window.reset();
    }

    void onlyLastQuickStartLists()
    {
        ConnectUnit("127.0.0.90");
        StartListing(WIDGET_THUMBNAIL_APL);
        StartListing(WIDGET_THUMBNAIL_VEMRA);
        // The first start's listing timer is gone: only the last one lists.
        int listTimers = 0;
        for (const QAbstractEventDispatcher::TimerInfo& timer :
             QAbstractEventDispatcher::instance()->registeredTimers(Browser())) {
            listTimers += timer.interval == ThumbViewWidget::FILE_LIST_DELAY_MSEC ? 1 : 0;
        }
        QCOMPARE(listTimers, 1);
        QTRY_COMPARE_WITH_TIMEOUT(List().size(), 4, KX_AWAIT_MSEC);
        QTRY_VERIFY_WITH_TIMEOUT(AllThumbnails(), KX_AWAIT_MSEC);
        QVERIFY(ListNames().first().startsWith("IMG_"));
        QCOMPARE(m_Unit->ReceivedOfKind("FileListReq").size(), 1);
    }

    void tapOpensOnlyReadyPicture()
    {
        ListAndWait(WIDGET_THUMBNAIL_APL, 3);
        QSignalSpy form(Browser(), &ThumbViewWidget::changedFormEvent);
        List()[1]->SetThumbReceived(false);
        Panel()->ListView()->SetCurrentRowIndex(1);
        Browser()->OnSelectThumbnail();
        QCOMPARE(form.count(), 0);
        List()[1]->SetThumbReceived(true);
        Browser()->OnSelectThumbnail();
        QCOMPARE(form.count(), 1);
        QCOMPARE(form.first().at(0).toInt(), int(WIDGET_IMAGE));
        QCOMPARE(Browser()->getActivedFile(), 1);
        // In select mode taps never open.
        SelectButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(Panel()->IsSelectable(), KX_AWAIT_MSEC);
        Browser()->OnSelectThumbnail();
        QCOMPARE(form.count(), 1);
    }

    // Back from the single image: the tile is current but carries no check
    // mark outside select mode.
    void returnFromSingleImageSelectsNothing()
    {
        ListAndWait(WIDGET_THUMBNAIL_APL, 3);
        Browser()->ClearSelection();
        Browser()->setActivedFile(2);
        QVERIFY(!Panel()->IsSelectable());
        QCOMPARE(Browser()->getActivedFile(), 2);
        QVERIFY(Panel()->ListView()->selectionModel()->selectedIndexes().isEmpty());
        QVERIFY(!Panel()->HasSelection());
    }

    void selectModeButtons_data()
    {
        QTest::addColumn<int>("id");
        QTest::addColumn<int>("shown");
        QTest::newRow("local: delete") << int(WIDGET_THUMBNAIL_APL) << 0;
        QTest::newRow("unit: download") << int(WIDGET_THUMBNAIL_VEMRA) << 2;
    }

    void selectModeButtons()
    {
        QFETCH(int, id);
        QFETCH(int, shown);
        if (id == WIDGET_THUMBNAIL_VEMRA) {
            ConnectUnit("127.0.0.90");
            ListAndWait(id, 4);
        } else {
            ListAndWait(id, 3);
        }
        SelectButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(Panel()->IsSelectable(), KX_AWAIT_MSEC);
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(Buttons()->Button(i)->isVisible(), i == shown);
        }
        QVERIFY(!Buttons()->Button(shown)->isEnabled());
        Panel()->ListView()->selectionModel()->select(Panel()->ListView()->model()->index(0, 0),
                                                      QItemSelectionModel::Select);
        QVERIFY(Buttons()->Button(shown)->isEnabled());
        // Switching off hides the footer again.
        SelectButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(!Panel()->IsSelectable(), KX_AWAIT_MSEC);
        QVERIFY(!Buttons()->Button(shown)->isVisible());
    }

    void deleteSelection_data()
    {
        QTest::addColumn<bool>("favourite");
        QTest::addColumn<bool>("ok");
        QTest::newRow("ok") << false << true;
        QTest::newRow("favourite, ok") << true << true;
        QTest::newRow("cancel") << false << false;
    }

    void deleteSelection()
    {
        QFETCH(bool, favourite);
        QFETCH(bool, ok);
        ListAndWait(WIDGET_THUMBNAIL_APL, 3);
        const QStringList before = ListNames();
        if (favourite) {
            Status()->SetFavorite("?" + before.at(0), true);
        }
        SelectRows({0, 2});
        Buttons()->Button(0)->click();
        QVERIFY(Question() != nullptr);
        QCOMPARE(Question()->findChild<QLabel*>("m_lblMessage")->text(),
                 favourite ? QString("Favorite images is included.\nDo you want to Delete ?")
                           : QString("Do you want to delete ?"));
        Question()->findChild<QPushButton*>(ok ? "m_btnOK" : "m_btnCancel")->click();
        if (ok) {
            QTRY_COMPARE_WITH_TIMEOUT(ListNames(), QStringList{before.at(1)}, KX_AWAIT_MSEC);
            QVERIFY(!QFile::exists(LocalFolder() + '/' + before.at(0)));
            QVERIFY(!Status()->IsFavorite("?" + before.at(0)));
            QVERIFY(!Panel()->IsSelectable());
            QVERIFY(!SelectButton()->isChecked());
        } else {
            QCOMPARE(ListNames(), before);
            QVERIFY(Panel()->IsSelectable());
        }
        Status()->SetFavorite("?" + before.at(0), false);
    }

    void confirmDeleteFromSingleImage_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("ok");
        QTest::newRow("listed") << "?B.jpg" << true;
        QTest::newRow("not listed") << "?Z.jpg" << false;
    }

    void confirmDeleteFromSingleImage()
    {
        QFETCH(QString, name);
        QFETCH(bool, ok);
        ListAndWait(WIDGET_THUMBNAIL_APL, 3);
        QSignalSpy done(Browser(), &ThumbViewWidget::CompleteDeleteFileEvent);
        Browser()->ConfirmDelete(nullptr, 4, name);
        Question()->findChild<QPushButton*>("m_btnOK")->click();
        QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, KX_AWAIT_MSEC);
        QCOMPARE(done.first().at(0).toBool(), ok);
        QCOMPARE(done.first().at(1).toInt(), 4);
        QCOMPARE(done.first().at(2).toString(), name);
        QCOMPARE(List().size(), ok ? 2 : 3);
        QCOMPARE(QFile::exists(LocalFolder() + "/B.jpg"), !ok);
    }

    // Two local files whose names differ only in case: two tiles, each with
    // its own thumbnail, and a delete removes the file asked for.
    void namesDifferingInCaseKeptApart()
    {
        QVERIFY(BrowserTest::WriteExifPicture(LocalFolder(), "CASE.jpg", Qt::blue));
        QVERIFY(BrowserTest::WriteExifPicture(LocalFolder(), "case.jpg", Qt::green));
        ListAndWait(WIDGET_THUMBNAIL_APL, 5);
        QCOMPARE(Panel()->ListView()->GetRowCount(), 5);
        for (const auto& record : List()) {
            QCOMPARE(record->GetFilePath(), LocalFolder() + '/' + record->GetFileName());
            QCOMPARE(record->GetDataStatus(), 0);
        }
        QSignalSpy done(Browser(), &ThumbViewWidget::CompleteDeleteFileEvent);
        Browser()->ConfirmDelete(nullptr, 1, "?case.jpg");
        Question()->findChild<QPushButton*>("m_btnOK")->click();
        QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, KX_AWAIT_MSEC);
        QVERIFY(done.first().at(0).toBool());
        QVERIFY(!QFile::exists(LocalFolder() + "/case.jpg"));
        QVERIFY(QFile::exists(LocalFolder() + "/CASE.jpg"));
        QVERIFY(ListNames().contains("CASE.jpg"));
        QVERIFY(!ListNames().contains("case.jpg"));
    }

    // "a?b.jpg" and "ab.jpg" are two files on Linux: two tiles, each with
    // its own thumbnail and path; deleting one leaves the other.
    void namesWithQuestionMarkKeptApart()
    {
        QVERIFY(BrowserTest::WriteExifPicture(LocalFolder(), "a?b.jpg", Qt::blue));
        QVERIFY(BrowserTest::WriteExifPicture(LocalFolder(), "ab.jpg", Qt::green));
        QVERIFY(BrowserTest::WriteExifPicture(LocalFolder(), "?c.jpg", Qt::yellow));
        ListAndWait(WIDGET_THUMBNAIL_APL, 6);
        QCOMPARE(Panel()->ListView()->GetRowCount(), 6);
        QStringList names = ListNames();
        names.sort();
        QCOMPARE(names, QStringList({"?c.jpg", "A.jpg", "B.jpg", "C.jpg", "a?b.jpg", "ab.jpg"}));
        for (int i = 0; i < List().size(); ++i) {
            const auto& record = List().at(i);
            QCOMPARE(record->GetFilePath(), LocalFolder() + '/' + record->GetFileName());
            QCOMPARE(record->GetDataStatus(), 0);
            QCOMPARE(Panel()->ListView()->Model()->KeyAt(i), record->GetDisplayName());
            QTRY_VERIFY_WITH_TIMEOUT(Panel()->ListView()->Model()->IsReady(record->GetDisplayName()), KX_AWAIT_MSEC);
        }
        QSignalSpy done(Browser(), &ThumbViewWidget::CompleteDeleteFileEvent);
        Browser()->ConfirmDelete(nullptr, RowOf("a?b.jpg"), "?a?b.jpg");
        Question()->findChild<QPushButton*>("m_btnOK")->click();
        QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, KX_AWAIT_MSEC);
        QVERIFY(done.first().at(0).toBool());
        QVERIFY(!QFile::exists(LocalFolder() + "/a?b.jpg"));
        QVERIFY(QFile::exists(LocalFolder() + "/ab.jpg"));
        QVERIFY(QFile::exists(LocalFolder() + "/?c.jpg"));
        QVERIFY(ListNames().contains("ab.jpg"));
        QVERIFY(!ListNames().contains("a?b.jpg"));
    }

    // A listing that names one key twice gives it one record and one row:
    // list and grid stay in step.
    void repeatedKeyInListingKeptInStep()
    {
        Browser()->OnGetFileList({"?x.jpg", "?y.jpg", "?x.jpg", "?a?b.jpg", "?ab.jpg"});
        QCOMPARE(ListNames(), QStringList({"x.jpg", "y.jpg", "a?b.jpg", "ab.jpg"}));
        QCOMPARE(Panel()->ListView()->GetRowCount(), List().size());
        for (int i = 0; i < List().size(); ++i) {
            QCOMPARE(Panel()->ListView()->Model()->KeyAt(i), List().at(i)->GetDisplayName());
        }
    }

    // The listing's keys become the records' own: the bytes are shared,
    // not copied (a listing at its bound would else lie in memory twice).
    void listingKeysBecomeRecordKeys()
    {
        const CMNameKeyList keys{"?p.jpg", "?q.TIF", QStringLiteral("?r\u00e9.jpg"), QStringLiteral("?s\u6f22.tif")};
        Browser()->OnGetFileList(keys);
        QCOMPARE(List().size(), keys.size());
        for (int i = 0; i < keys.size(); ++i) {
            QVERIFY2(List().at(i)->Key().IsSharedWith(keys.at(i)), qPrintable(keys.at(i).ToString()));
            QCOMPARE(List().at(i)->GetDisplayName(), keys.at(i).ToString());
            QCOMPARE(List().at(i)->GetFileType(), CMImageIO::GetFileType(keys.at(i).ToString()));
        }
    }

    int RowOf(const QString& name) const { return ListNames().indexOf(name); }

    // Emits in the access object's own thread, so that the answer is queued
    // to the screen as a worker's result is; returns once it is queued.
    static void EmitFromWorker(CMDataAccessBase* access, const std::function<void()>& emitter)
    {
        QVERIFY(QMetaObject::invokeMethod(access, emitter, Qt::BlockingQueuedConnection));
    }

    void thumbnailForUnlistedNameDropped()
    {
        ListAndWait(WIDGET_THUMBNAIL_APL, 3);
        const QStringList before = ListNames();
        auto* late = new CMImageData();
        late->SetFileName("gone.jpg");
        late->SetDataStatus(2);
        Browser()->OnGetThumbImage(late);
        QCOMPARE(ListNames(), before);
        QCOMPARE(Panel()->ListView()->GetRowCount(), 3);
        // A record for a listed key goes into that row; whole keys only.
        for (const QString& other : QStringList{"b.jpg", "B.jpg.jpg", "B"}) {
            auto* foreign = new CMImageData();
            foreign->SetFileName(other);
            foreign->SetFilePath("/x/other");
            Browser()->OnGetThumbImage(foreign);
        }
        auto* answer = new CMImageData();
        answer->SetFileName("B.jpg");
        answer->SetFilePath("/x/B.jpg");
        answer->SetDataStatus(0);
        Browser()->OnGetThumbImage(answer);
        QCOMPARE(ListNames(), before);
        for (const auto& record : List()) {
            QCOMPARE(record->GetFilePath(), record->GetFileName() == "B.jpg" ? QString("/x/B.jpg")
                                                                            : LocalFolder() + '/' + record->GetFileName());
        }
    }

    // Results a worker queued for the listing before a switch arrive after
    // it; none of them reaches the new list.
    void queuedResultsOfEarlierListingDropped()
    {
        ListAndWait(WIDGET_THUMBNAIL_APL, 3);
        CMDataAccessBase* local = Browser()->m_mapDataAccess.value(1);
        QVERIFY(local != nullptr && local->thread() != QThread::currentThread());
        EmitFromWorker(local, [local]() {
            emit local->GetFileListEvent({"?OLD.jpg"});
            auto* record = new CMImageData();
            record->SetFileName("A.jpg");
            record->SetFilePath("/old/A.jpg");
            record->SetDataStatus(2);
            emit local->GetThumbImageEvent(record);
        });
        StartListing(WIDGET_THUMBNAIL_APL);
        QCoreApplication::sendPostedEvents(Browser(), QEvent::MetaCall);
        QVERIFY(List().isEmpty());
        // Nor is a list taken before the new listing has asked for one.
        EmitFromWorker(local, [local]() { emit local->GetFileListEvent({"?EARLY.jpg"}); });
        QCoreApplication::sendPostedEvents(Browser(), QEvent::MetaCall);
        QVERIFY(List().isEmpty());
        ListAndWait(WIDGET_THUMBNAIL_APL, 3);
        QStringList names = ListNames();
        names.sort();
        QCOMPARE(names, QStringList({"A.jpg", "B.jpg", "C.jpg"}));
        QCOMPARE(List().at(RowOf("A.jpg"))->GetFilePath(), LocalFolder() + "/A.jpg");
        QCOMPARE(List().at(RowOf("A.jpg"))->GetDataStatus(), 0);
    }

    // The window closes while the local worker hands a thumbnail over: the
    // record is released with the screen, not lost between them
    // (LeakSanitizer sees it otherwise).
    void closeDuringHandOverReleasesRecord()
    {
        CMDataAccessBase* local = Browser()->m_mapDataAccess.value(1);
        QSemaphore reached;
        std::atomic<bool> held(false);
        local->SetHandOverObserver([&reached, &held]() {
            if (!held.exchange(true)) {
                reached.release();
                // The screen's disconnect waits for this hand-over: no
                // release comes, and it goes on after this hold.
                QSemaphore none;
                none.tryAcquire(1, 1000);
            }
        });
        StartListing(WIDGET_THUMBNAIL_APL);
        QTRY_VERIFY_WITH_TIMEOUT(reached.available() > 0, KX_AWAIT_MSEC);
        Release();
        QVERIFY(held.load());
    }

    // The unit's thumbnail answer for Internal/IMG_0001.jpg comes late, after
    // the switch to External, while External/IMG_0001.jpg is being asked for:
    // it is not taken for the file of the same name.
    void lateUnitAnswerAfterFolderSwitchDropped()
    {
        ConnectUnit("127.0.0.130");
        const QString external = m_Dir->path() + QStringLiteral("/external");
        QVERIFY(QDir().mkpath(external));
        QVERIFY(BrowserTest::WriteExifPicture(external, "IMG_0001.jpg", Qt::blue));
        m_Unit->Storage().SetExternalDir(external);

        struct Answer
        {
            QString path;
            bool enable;
            QByteArray bytes;
        };
        QList<Answer> held;
        QVERIFY(disconnect(m_Window->GetTcpConnection(), &CMTcpConnectionApl::RecvThumbnailJpgRes, Browser(),
                           &ThumbViewWidget::OnRecvThumbnailJpgRes));
        connect(m_Window->GetTcpConnection(), &CMTcpConnectionApl::RecvThumbnailJpgRes, Browser(),
                [&held](QString path, bool enable, QByteArray bytes) { held.append({path, enable, bytes}); });

        StartListing(WIDGET_THUMBNAIL_VEMRA);
        QTRY_COMPARE_WITH_TIMEOUT(held.size(), 1, KX_AWAIT_MSEC);
        QCOMPARE(held.at(0).path, QString("Internal/IMG_0001.jpg"));

        Status()->SetValue(STATUS_SELECT_VIEW_DIRECTORY, STORAGE_EXTERNAL, false);
        StartListing(WIDGET_THUMBNAIL_VEMRA);
        QTRY_VERIFY_WITH_TIMEOUT(ListNames() == QStringList{"IMG_0001.jpg"} &&
                                     held.last().path == QString("External/IMG_0001.jpg"), KX_AWAIT_MSEC);
        QVERIFY(held.at(0).bytes != held.last().bytes);

        for (const Answer& answer : qAsConst(held)) {
            Browser()->OnRecvThumbnailJpgRes(answer.path, answer.enable, answer.bytes);
        }
        QTRY_VERIFY_WITH_TIMEOUT(AllThumbnails(), KX_AWAIT_MSEC);
        QCOMPARE(List().size(), 1);
        QCOMPARE(List().at(0)->GetFilePath(), QString("External/IMG_0001.jpg"));
        QCOMPARE(List().at(0)->GetThumbImage(), CMImageIO::DecodeThumbnail(held.last().bytes, nullptr));
        QVERIFY(List().at(0)->GetThumbImage() != CMImageIO::DecodeThumbnail(held.at(0).bytes, nullptr));
    }

    // A file removed behind the browser's back since the listing: deleting
    // it is what the operator wanted, its tile goes, and the log gives the
    // true reason.
    void deleteOfVanishedFile_data()
    {
        QTest::addColumn<bool>("fromSingleImage");
        QTest::newRow("selection") << false;
        QTest::newRow("single image") << true;
    }

    void deleteOfVanishedFile()
    {
        QFETCH(bool, fromSingleImage);
        ListAndWait(WIDGET_THUMBNAIL_APL, 3);
        const QString name = ListNames().at(1);
        QVERIFY(QFile::remove(LocalFolder() + '/' + name));
        const qint64 logStart = QFile(LogFilePath()).size();
        if (fromSingleImage) {
            QSignalSpy done(Browser(), &ThumbViewWidget::CompleteDeleteFileEvent);
            Browser()->ConfirmDelete(nullptr, 1, "?" + name);
            Question()->findChild<QPushButton*>("m_btnOK")->click();
            QCOMPARE(done.count(), 1);
            QVERIFY(done.first().at(0).toBool());
        } else {
            SelectRows({1});
            Buttons()->Button(0)->click();
            Question()->findChild<QPushButton*>("m_btnOK")->click();
        }
        QVERIFY(!ListNames().contains(name));
        QCOMPARE(List().size(), 2);
        QCOMPARE(Panel()->ListView()->GetRowCount(), 2);
        const QByteArray log = KxLogSince(logStart);
        QVERIFY(log.contains("file is already gone"));
        QVERIFY(!log.contains("not in the image folder"));
        // The others are untouched.
        QCOMPARE(QDir(LocalFolder()).entryList(QDir::Files).size(), 2);
    }

    // The link drops after the unit's grid asked for its listing and before
    // the answer (or the grid asked while logged out): once logged in
    // again, the listing is asked again and the grid filled.
    void listingLostWithLinkAskedAgain_data()
    {
        QTest::addColumn<bool>("dropAfterRequest");
        QTest::newRow("link dropped after the request") << true;
        QTest::newRow("asked while logged out") << false;
    }

    void listingLostWithLinkAskedAgain()
    {
        QFETCH(bool, dropAfterRequest);
        const QString address = QStringLiteral("127.0.0.147");
        m_Unit = BrowserTest::StartUnit(address, UnitFolder());
        QVERIFY(m_Unit);
        CMTcpConnectionApl* link = m_Window->GetTcpConnection();
        int asked = 0;
        // Goes with this function's frame, and any call still queued with it.
        QObject context;
        connect(m_Unit.get(), &CMSimUnit::MessageReceived, &context, [&](const QVariantMap& map) {
            if (map.value(KEY_KIND).toString() == KIND_FILE_LIST_REQ && ++asked == 1 && dropAfterRequest) {
                m_Unit->CloseClient();   // before the unit answers
            }
        });
        QSignalSpy lost(link, &CMTcpConnectionApl::TCPDisconnectEvent);
        if (dropAfterRequest) {
            QVERIFY(BrowserTest::LogIn(*link, address));
        }
        StartListing(WIDGET_THUMBNAIL_VEMRA);
        if (dropAfterRequest) {
            QTRY_COMPARE_WITH_TIMEOUT(asked, 1, KX_AWAIT_MSEC);
            QTRY_VERIFY_WITH_TIMEOUT(!lost.isEmpty(), KX_AWAIT_MSEC);
        } else {
            // The request has left the access object and was dropped.
            QTRY_VERIFY_WITH_TIMEOUT(Browser()->m_nFileListTimerId == -1, KX_AWAIT_MSEC);
            QVERIFY(QMetaObject::invokeMethod(Browser()->m_mapDataAccess.value(0), []() {},
                                              Qt::BlockingQueuedConnection));
            QCOMPARE(asked, 0);
        }
        QVERIFY(List().isEmpty());

        QVERIFY(BrowserTest::LogIn(*link, address));
        QTRY_COMPARE_WITH_TIMEOUT(List().size(), 4, KX_AWAIT_MSEC);
        QCOMPARE(asked, dropAfterRequest ? 2 : 1);
        QTRY_VERIFY_WITH_TIMEOUT(AllThumbnails(), KX_AWAIT_MSEC);

        // Once filled, a new log-in lists nothing again (the screen takes the
        // log-in answer before it returns).
        QVERIFY(BrowserTest::LogIn(*link, address));
        QCOMPARE(List().size(), 4);
    }

    void sizeChangeKeepsFirstVisible()
    {
        // Enough pictures that the medium grid still scrolls.
        for (int i = 0; i < 97; ++i) {
            QVERIFY(BrowserTest::WriteExifPicture(LocalFolder(), QStringLiteral("M%1.jpg").arg(i, 2, 10, QChar('0')),
                                                  Qt::green));
        }
        StartListing(WIDGET_THUMBNAIL_APL);
        QTRY_COMPARE_WITH_TIMEOUT(List().size(), 100, KX_AWAIT_MSEC);
        CMThumListView* view = Panel()->ListView();
        view->scrollTo(view->model()->index(20, 0), QAbstractItemView::PositionAtTop);
        const int first = Panel()->FindFirstVisibleIndex().row();
        QVERIFY(first > 0);
        Browser()->findChild<QPushButton*>("m_btnMedium")->click();
        QCOMPARE(Status()->GetValue(STATUS_THUMBNAIL_LOCAL_DISPLAY_MODE).toInt(), 2);
        QCOMPARE(view->iconSize(), ThumbnailWidget::ItemSizeOf(2));
        // The remembered picture heads the grid: its row is the top one.
        QVERIFY(view->verticalScrollBar()->value() > 0);
        const QRect top = view->visualRect(view->model()->index(first, 0));
        QVERIFY2(top.top() >= 0 && top.top() < top.height(), qPrintable(QString::number(top.top())));
        QVERIFY(Panel()->FindFirstVisibleIndex().row() <= first);
    }

    void downloadSelection()
    {
        ConnectUnit("127.0.0.91");
        ListAndWait(WIDGET_THUMBNAIL_VEMRA, 4);
        const int localBefore = QDir(LocalFolder()).entryList(QDir::Files).size();
        SelectRows({0, 3});
        Buttons()->Button(2)->click();
        auto* dialog = m_Window->findChild<CMDownloadDialog*>();
        QVERIFY(dialog != nullptr);
        QVERIFY(dialog->isVisible());
        QCOMPARE(dialog->Names(), QStringList({"?IMG_0001.jpg", "?IMG_0004.jpg"}));
        auto* message = dialog->findChild<QLabel*>("m_lblMessage");
        QTRY_COMPARE_WITH_TIMEOUT(message->text(), QString("Completed Download."), KX_AWAIT_MSEC);
        QCOMPARE(dialog->ResultCode(), 1);
        QCOMPARE(QDir(LocalFolder()).entryList(QDir::Files).size(), localBefore + 2);
        QCOMPARE(m_Unit->ReceivedOfKind("DownloadReq").size(), 2);
        // Selection stays; OK closes the overlay.
        QVERIFY(Panel()->HasSelection());
        dialog->findChild<QPushButton*>("m_btnAction")->click();
        QVERIFY(!dialog->isVisible());
        QVERIFY(!Status()->GetValue(STATUS_SHOW_MESSAGE_DIALOG).toBool());
        // A second download replaces the first dialog.
        Buttons()->Button(2)->click();
        QCOMPARE(m_Window->findChildren<CMDownloadDialog*>().size(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(m_Window->findChild<CMDownloadDialog*>()->ResultCode(), 1, KX_AWAIT_MSEC);
    }
};

KX_TEST_MAIN(TestThumbViewWidget)
#include "tst_ThumbViewWidget.moc"
