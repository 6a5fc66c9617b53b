#include "app/tests/BrowserWindowTest.h"
#include "core/CMCommonDef.h"
#include "core/CMEventLoopProbe.h"
#include "imaging/CMDataAccessVemra.h"
#include "imaging/CMImageIO.h"
#include "screens/browser/CMThumListModel.h"
#include "screens/browser/CMThumListView.h"
#include "screens/browser/ThumbViewWidget.h"
#include "screens/browser/ThumbnailWidget.h"
#include "screens/browser/tests/BrowserTestSupport.h"
#include "sim/CMSimStorage.h"
#include "testsupport/KxAwait.h"
#include "testsupport/KxHostileFolder.h"
#include "testsupport/KxLogSince.h"
#include "testsupport/KxQueuedSpy.h"
#include "testsupport/KxTestMain.h"

#include <QScopeGuard>
#include <QScrollBar>
#include <QThread>
#include <QTemporaryDir>

#include <memory>

// The image browser in the main window against a hostile unit and a local
// folder at its bounds: listings of long names, a listing of another folder,
// late and repeated thumbnail answers, a link that drops while the grid
// loads, and a folder of 100,000 names of 255 bytes. Simulated unit on
// 127.0.0.221 and .222.
class TestBrowserAtBounds : public QObject, public BrowserWindowTest
{
    Q_OBJECT

private:
    static qint64 LogSize() { return QFile(LogFilePath()).size(); }
    // The window answers within a fraction of a second of its own time on an
    // idle machine (the time it waited for a CPU left out); a loaded one's
    // shared cores and caches stretch even that time, so the test only
    // catches a freeze, and the fine figure is the benchmark's.
    static constexpr qint64 STALL_LIMIT_MSEC = 3000;
    static void VerifyAnswered(const CMEventLoopProbe& probe)
    {
        qInfo() << "longest unanswered window" << probe.LongestStallMsec() << "ms, of its own"
                << probe.LongestOwnStallMsec() << "ms, on a CPU" << probe.LongestStallCpuMsec() << "ms";
        QVERIFY2(probe.LongestOwnStallMsec() < STALL_LIMIT_MSEC, qPrintable(QString::number(probe.LongestOwnStallMsec())));
    }
    static int Lines(qint64 offset, const QByteArray& text) { return int(KxLogSince(offset).count(text)); }

    // The unit in a thread of its own, so that its work (making and sending
    // a listing of long names) is not taken for the window's.
    struct UnitThread
    {
        QThread thread;
        QObject context;
        std::unique_ptr<CMSimUnit> unit;
        ~UnitThread()
        {
            QMetaObject::invokeMethod(&context, [this]() { unit.reset(); }, Qt::BlockingQueuedConnection);
            thread.quit();
            thread.wait();
        }
    };

    std::unique_ptr<UnitThread> StartUnitThread(const QString& address, int names, int length)
    {
        auto running = std::make_unique<UnitThread>();
        running->context.moveToThread(&running->thread);
        running->thread.start();
        UnitThread* raw = running.get();
        const QString folder = UnitFolder();
        QMetaObject::invokeMethod(
            &raw->context,
            [raw, address, folder, names, length]() {
                raw->unit = BrowserTest::StartUnit(address, folder);
                if (raw->unit) {
                    raw->unit->Config().iListNames = names;
                    raw->unit->Config().iListNameLength = length;
                    // No thumbnail is answered: what counts here is the listing.
                    raw->unit->Config().lstThumbnailsUnanswered = QStringList{QStringLiteral(".jpg")};
                }
            },
            Qt::BlockingQueuedConnection);
        return running;
    }

    // Keeps the window as shown where KX_RENDER_DIR names a folder.
    void Render(const QString& name)
    {
        const QString dir = qEnvironmentVariable("KX_RENDER_DIR");
        if (!dir.isEmpty()) {
            QDir().mkpath(dir);
            m_Window->grab().save(QStringLiteral("%1/%2.png").arg(dir, name));
        }
    }

    int TileStatus(int row) const { return List().at(row)->GetDataStatus(); }
    int RowOf(const QString& name) const
    {
        for (int i = 0; i < List().size(); ++i) {
            if (List().at(i)->GetFileName() == name) {
                return i;
            }
        }
        return -1;
    }

private slots:
    void initTestCase() { BrowserTest::InitTestCase(); }

    void init()
    {
        MakeFolders(4);
        Status()->SetValue(STATUS_THUMBNAIL_LOCAL_DISPLAY_MODE, 3, false);
        Status()->SetValue(STATUS_THUMBNAIL_M9_DISPLAY_MODE, 1, false);
        MakeWindowOnBrowser();
    }

    void cleanup() { Release(); }

    // The unit lists names of every length: a name is what a name can be
    // (255 bytes a part, 4096 a path); a longer one is refused with a log
    // line before it becomes a record, a row or a request.
    void unitNamesBoundedByWhatANameIs_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("rows");
        QTest::newRow("two names of 3 million characters") << 2 << 3000000 << 0;
        QTest::newRow("names of 256 bytes") << 40 << 256 << 0;
        QTest::newRow("names of 255 bytes") << 40 << 255 << 40;
        QTest::newRow("20,000 names of 500 characters") << 20000 << 500 << 0;
    }

    void unitNamesBoundedByWhatANameIs()
    {
        QFETCH(int, count);
        QFETCH(int, length);
        QFETCH(int, rows);
        const std::unique_ptr<UnitThread> unit = StartUnitThread(QStringLiteral("127.0.0.221"), count, length);
        QVERIFY(unit->unit);
        QVERIFY(BrowserTest::LogIn(*m_Window->GetTcpConnection(), QStringLiteral("127.0.0.221")));
        // The simulated unit makes its listing in this process: on a loaded
        // machine it may answer no poll for longer than a unit is allowed.
        m_Window->GetTcpConnection()->SetPollAnswerWait(10 * KX_AWAIT_MSEC);
        auto closeFirst = qScopeGuard([this]() { m_Window->GetTcpConnection()->TCPClose(); });
        const qint64 offset = LogSize();
        KxQueuedSpy listed(UnitAccess(), &CMDataAccessBase::GetFileListEvent);
        CMEventLoopProbe probe;
        probe.Start();
        StartListing(WIDGET_THUMBNAIL_VEMRA);
        QTRY_VERIFY_WITH_TIMEOUT(!listed.isEmpty(), KX_AWAIT_MSEC);
        QCOMPARE(listed.first().first().toStringList().size(), rows);
        QTRY_COMPARE_WITH_TIMEOUT(View()->GetRowCount(), rows, KX_AWAIT_MSEC);
        QVERIFY(KxRunTimersDueWithin(100));
        probe.Stop();
        VerifyAnswered(probe);
        QCOMPARE(List().size(), rows);
        const int refused = count - rows;
        QCOMPARE(Lines(offset, "File name too long"), qMin(refused, int(CMDataAccessVemra::MAX_REFUSALS_LOGGED)));
        if (refused > CMDataAccessVemra::MAX_REFUSALS_LOGGED) {
            QVERIFY(KxLogSince(offset).contains(QStringLiteral("%1 names refused in all").arg(refused).toUtf8()));
        }
        // No line carries a whole name of millions of characters.
        for (const QByteArray& line : KxLogSince(offset).split('\n')) {
            QVERIFY2(line.size() < 4096, line.left(200).constData());
        }
    }

    // A "FileListRes" answering the request's key but naming another folder
    // is no listing of the folder asked. The wait for the listing ends all
    // the same, with no names ("No Image"), instead of a grid blank for good.
    void listingOfAnotherFolderDropped()
    {
        ConnectUnit(QStringLiteral("127.0.0.221"));
        m_Unit->Config().strListPath = QStringLiteral("Internal/Sub");
        const qint64 offset = LogSize();
        KxQueuedSpy listed(UnitAccess(), &CMDataAccessBase::GetFileListEvent);
        StartListing(WIDGET_THUMBNAIL_VEMRA);
        QTRY_VERIFY_WITH_TIMEOUT(KxLogSince(offset).contains("File list of another folder dropped"), KX_AWAIT_MSEC);
        QVERIFY(KxLogSince(offset).contains("asked Internal, answered Internal/Sub"));
        QTRY_COMPARE_WITH_TIMEOUT(listed.count(), 1, KX_AWAIT_MSEC);
        QCOMPARE(listed.first().first().toStringList(), QStringList());
        QCOMPARE(View()->GetRowCount(), 0);
        // The same answer for the folder asked is taken.
        m_Unit->Config().strListPath.clear();
        StartListing(WIDGET_THUMBNAIL_VEMRA);
        QTRY_COMPARE_WITH_TIMEOUT(listed.count(), 2, KX_AWAIT_MSEC);
        QCOMPARE(listed.last().first().toStringList().size(), 4);
    }

    // Every answer comes twice (the copy 300 ms later) and the second file's
    // is never answered. The copy of the first answer arrives while the
    // second is awaited: it ends no wait. The second tile ends as "Time Out"
    // when its own wait runs out, and only then is the third asked for.
    void lateAnswerEndsNoOtherWait()
    {
        ConnectUnit(QStringLiteral("127.0.0.222"));
        m_Unit->Config().iThumbnailRepeatMsec = 300;
        m_Unit->Config().lstThumbnailsUnanswered = QStringList{QStringLiteral("/IMG_0002.tif")};
        UnitAccess()->SetThumbnailWaitMsec(3000);
        // When the unit gets the third request, the second tile has ended.
        int secondWhenThirdAsked = -99;
        int requests = 0;
        connect(m_Unit.get(), &CMSimUnit::MessageReceived, this, [&](const QVariantMap& map) {
            if (map.value(KEY_KIND).toString() != KIND_THUMBNAIL_REQ) {
                return;
            }
            ++requests;
            if (map.value(KEY_FILE_PATH).toString().endsWith(QLatin1String("/IMG_0003.jpg"))) {
                const int row = RowOf(QStringLiteral("IMG_0002.tif"));
                secondWhenThirdAsked = row >= 0 ? TileStatus(row) : -98;
            }
        });
        StartListing(WIDGET_THUMBNAIL_VEMRA);
        QTRY_COMPARE_WITH_TIMEOUT(List().size(), 4, KX_AWAIT_MSEC);
        QTRY_VERIFY_WITH_TIMEOUT(secondWhenThirdAsked != -99, KX_AWAIT_MSEC);
        QCOMPARE(secondWhenThirdAsked, int(CMImageIO::STATUS_TIME_OUT));
        for (const QString& name : {"IMG_0001.jpg", "IMG_0003.jpg", "IMG_0004.jpg"}) {
            QTRY_COMPARE_WITH_TIMEOUT(TileStatus(RowOf(name)), 0, KX_AWAIT_MSEC);
        }
        const int row = RowOf(QStringLiteral("IMG_0002.tif"));
        QCOMPARE(TileStatus(row), int(CMImageIO::STATUS_TIME_OUT));
        QCOMPARE(List().at(row)->GetImage(), CMImageIO::GetTimeOutImage());
        QTRY_VERIFY_WITH_TIMEOUT(View()->Model()->IsReady(List().at(row)->GetDisplayName()), KX_AWAIT_MSEC);
        // One request a file: the copies asked for nothing.
        QCOMPARE(requests, 4);
        Render(QStringLiteral("attack-unit-time-out"));
    }

    // The link drops while the grid waits for an answer. The wait ends with
    // the link; requests that cannot be sent are not waited for, and the
    // log names the link, not the password. After the log-in the tiles
    // still loading are asked for again and filled.
    void linkDownThenBack()
    {
        ConnectUnit(QStringLiteral("127.0.0.222"));
        m_Unit->Config().lstThumbnailsUnanswered = QStringList{QStringLiteral("/IMG_0002.tif")};
        // Far longer than the test's own wait: a wait that runs to its end fails.
        UnitAccess()->SetThumbnailWaitMsec(10 * KX_AWAIT_MSEC);
        int asked = 0;
        connect(m_Unit.get(), &CMSimUnit::MessageReceived, this, [&](const QVariantMap& map) {
            asked += map.value(KEY_KIND).toString() == KIND_THUMBNAIL_REQ ? 1 : 0;
        });
        StartListing(WIDGET_THUMBNAIL_VEMRA);
        QTRY_COMPARE_WITH_TIMEOUT(asked, 2, KX_AWAIT_MSEC);
        QTRY_COMPARE_WITH_TIMEOUT(TileStatus(RowOf(QStringLiteral("IMG_0001.jpg"))), 0, KX_AWAIT_MSEC);

        const qint64 offset = LogSize();
        KxQueuedSpy batchEnded(UnitAccess(), &CMDataAccessBase::GetThumbImageEvent);
        m_Unit->CloseClient();
        QTRY_VERIFY_WITH_TIMEOUT(!m_Window->GetTcpConnection()->IsLinkUp(), KX_AWAIT_MSEC);
        // The grid asks while the link is down (the screen was entered again).
        Panel()->OnStartReadThumbnail();
        QTRY_VERIFY_WITH_TIMEOUT(KxLogSince(offset).contains("Thumbnail request not sent (no link to the unit)"),
                                 KX_AWAIT_MSEC);
        QTRY_VERIFY_WITH_TIMEOUT(!batchEnded.isEmpty(), KX_AWAIT_MSEC);
        QVERIFY(!KxLogSince(offset).contains("password authentication error"));
        QVERIFY(!KxLogSince(offset).contains("Time Out ThumbnailReq"));
        for (const QString& name : {"IMG_0002.tif", "IMG_0003.jpg", "IMG_0004.jpg"}) {
            QCOMPARE(TileStatus(RowOf(name)), -1);
        }

        // Back: the unit answers every file now.
        m_Unit->Config().lstThumbnailsUnanswered.clear();
        QVERIFY(BrowserTest::LogIn(*m_Window->GetTcpConnection(), QStringLiteral("127.0.0.222")));
        for (const QString& name : {"IMG_0002.tif", "IMG_0003.jpg", "IMG_0004.jpg"}) {
            QTRY_COMPARE_WITH_TIMEOUT(TileStatus(RowOf(name)), 0, KX_AWAIT_MSEC);
        }
        QVERIFY(!List().at(RowOf(QStringLiteral("IMG_0002.tif")))->GetThumbImage().isNull());
    }

    // 100,000 files under names of 255 bytes, the local folder's cap. The
    // first screen's thumbnails are asked for before the rest of the listing
    // has rows; the rows come a slice a turn; no thumbnail walks the rows; a
    // name is measured once.
    void localFolderAtItsCap()
    {
        const int count = 100000;
        QByteArray picture;
        {
            QTemporaryDir staging;
            QVERIFY(BrowserTest::WriteExifPicture(staging.path(), "p.jpg", Qt::darkGreen));
            QFile file(staging.path() + "/p.jpg");
            QVERIFY(file.open(QIODevice::ReadOnly));
            picture = file.readAll();
        }
        QVERIFY(KxHostileFolder::Fill(LocalFolder(), count, CMImageIO::MAX_NAME_PART_BYTES, picture));

        CMEventLoopProbe probe;
        probe.Start();
        int rowsAtFirstRequest = -1;
        connect(Panel(), &ThumbnailWidget::GetThumbImageEvent, this, [&](const QStringList&) {
            if (rowsAtFirstRequest < 0) {
                rowsAtFirstRequest = View()->GetRowCount();
            }
        });
        // No turn of the event loop inserts more than a slice of rows.
        int mostRowsInserted = 0;
        connect(View()->model(), &QAbstractItemModel::rowsInserted, this,
                [&mostRowsInserted](const QModelIndex&, int first, int last) {
                    mostRowsInserted = qMax(mostRowsInserted, last - first + 1);
                });
        StartListing(WIDGET_THUMBNAIL_APL);
        QTRY_VERIFY_WITH_TIMEOUT(rowsAtFirstRequest >= 0, KX_AWAIT_MSEC);
        QVERIFY2(rowsAtFirstRequest > 0 && rowsAtFirstRequest <= ThumbViewWidget::FIRST_SLICE_NAMES,
                 qPrintable(QString::number(rowsAtFirstRequest)));
        QTRY_COMPARE_WITH_TIMEOUT(View()->GetRowCount(), count, KX_AWAIT_MSEC);
        QCOMPARE(List().size(), count);
        QVERIFY2(mostRowsInserted <= ThumbViewWidget::SLICE_NAMES, qPrintable(QString::number(mostRowsInserted)));
        QTRY_COMPARE_WITH_TIMEOUT(TileStatus(0), 0, KX_AWAIT_MSEC);
        QTRY_VERIFY_WITH_TIMEOUT(View()->verticalScrollBar()->maximum() > count, KX_AWAIT_MSEC);
        probe.Stop();
        VerifyAnswered(probe);
        // Names shown under the tiles (as in the unit's grid or debug mode).
        View()->Model()->SetDisplayName(true);

        // Thumbnails of another screen: none of them walks the rows. (The
        // index has caught up with the last row first.)
        QCOMPARE(Panel()->RowOfKey(List().last()->GetDisplayName()), count - 1);
        const qint64 walked = Panel()->RowIndex().RowsWalked();
        QVERIFY2(walked >= count && walked < 3 * qint64(count), qPrintable(QString::number(walked)));
        const qint64 elided = View()->Model()->ElideCount();
        View()->verticalScrollBar()->setValue(View()->verticalScrollBar()->maximum() / 2);
        Panel()->OnStartReadThumbnail();
        const int first = Panel()->DispFiles().isEmpty() ? -1 : Panel()->RowOfKey(Panel()->DispFiles().first());
        QVERIFY(first > 1000);
        QTRY_COMPARE_WITH_TIMEOUT(TileStatus(first + 5), 0, KX_AWAIT_MSEC);
        QCOMPARE(Panel()->RowIndex().RowsWalked(), walked);
        // Each name shown is elided once, not at every paint.
        QTRY_VERIFY_WITH_TIMEOUT(View()->Model()->ElideCount() > elided, KX_AWAIT_MSEC);
        const qint64 afterScroll = View()->Model()->ElideCount();
        for (int i = 0; i < 5; ++i) {
            View()->viewport()->repaint();
        }
        QCOMPARE(View()->Model()->ElideCount(), afterScroll);
        Render(QStringLiteral("attack-local-cap-255-byte-names"));
    }
};

KX_TEST_MAIN(TestBrowserAtBounds)
#include "tst_BrowserAtBounds.moc"
