#include "core/CMCommonDef.h"
#include "core/CMLog.h"
#include "core/CMVemraAplSetting.h"
#include "imaging/CMDataAccessVemra.h"
#include "imaging/CMImageIO.h"
#include "imaging/tests/ImagingTestSupport.h"
#include "sim/CMSimStorage.h"
#include "testsupport/CollidingNamesSupport.h"
#include "testsupport/KxAwait.h"
#include "testsupport/KxLogSince.h"
#include "testsupport/KxQueuedSpy.h"
#include "testsupport/KxTestMain.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QScopeGuard>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <cerrno>
#include <csignal>

#include <sys/resource.h>
#include <time.h>

// The unit's storage access object against the simulated unit: listing,
// the one-at-a-time thumbnail exchange with its wait, full images and saving
// received files under generated names.
class TestCMDataAccessVemra : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_Dir;
    std::unique_ptr<ImagingTest::SimLink> m_Link;
    QThread m_Thread;
    CMDataAccessVemra* m_pWorker = nullptr;
    ImagingTest::RecordSink m_Sink;
    QSet<QString> m_Swallow;   // thumbnail answers the "browser" does not hand on
    QList<QPair<QString, QByteArray>> m_Held;   // ... kept here, path and bytes
    QByteArray m_Forge;        // when set, handed on in place of the unit's thumbnail

    QString LocalDir() const { return m_Dir.path() + QStringLiteral("/local"); }
    QString UnitDir() const { return m_Dir.path() + QStringLiteral("/unit"); }
    CMTcpConnectionApl* Connection() const { return m_Link->connection.get(); }
    // The wait for an answer the unit gives: no load makes it run out.
    static constexpr unsigned int ANSWER_WAIT_MSEC = 600000;

    static CMVemraAplSetting* Setting() { return ImagingTest::Status()->AplSetting(); }

    static QStringList LogSince(qint64 offset)
    {
        return QString::fromUtf8(KxLogSince(offset)).split(QLatin1Char('\n'));
    }

    static QByteArray ReadFile(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // The calling thread's CPU time, in ns: the machine's load is not in it.
    static qint64 ThreadCpuNsec()
    {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
    }

    // The least CPU time of three rounds of letting go of names counted as
    // read (refused names are, without a request to the unit), the last
    // read first, as a scroll back lets them go.
    qint64 ForgetRefused(const QStringList& keys) const
    {
        QStringList lastFirst;
        lastFirst.reserve(keys.size());
        std::copy(keys.crbegin(), keys.crend(), std::back_inserter(lastFirst));
        qint64 least = -1;
        for (int round = 0; round < 3; ++round) {
            CMDataAccessVemra access(nullptr, Connection());
            for (const QString& key : keys) {
                access.GetThumbImage(key);
            }
            const qint64 start = ThreadCpuNsec();
            access.ForgetNames(lastFirst);
            const qint64 spent = ThreadCpuNsec() - start;
            least = least < 0 ? spent : qMin(least, spent);
        }
        return least;
    }

    // A fresh listing on the worker: forgets the names answered before.
    bool NewListing()
    {
        KxQueuedSpy spy(m_pWorker, &CMDataAccessBase::GetFileListEvent);
        emit m_pWorker->start_GetFileNameListEvent();
        return QTest::qWaitFor([&spy]() { return !spy.isEmpty(); }, KX_AWAIT_MSEC);
    }

    QStringList Batch(const QStringList& names, int expected)
    {
        m_Sink.entries.clear();
        emit m_pWorker->start_GetThumbImageEvent(names);
        // What came by then is compared by the caller.
        (void)QTest::qWaitFor([this, expected]() { return m_Sink.entries.size() >= expected; }, KX_AWAIT_MSEC);
        return m_Sink.Names();
    }

private slots:
    void initTestCase()
    {
        EnsureLogInitialized();
        ImagingTest::LoadCodecs();
        QVERIFY(m_Dir.isValid());
        QVERIFY(CMSimStorage::GenerateSampleImages(UnitDir(), 6));
        QVERIFY(QDir().mkpath(LocalDir()));
        ImagingTest::Status()->InitData();
        ImagingTest::Status()->SetValue(STATUS_SELECT_VIEW_DIRECTORY, STORAGE_INTERNAL, false);
        ImagingTest::Status()->SetValue(STATUS_APPLICATION_DATA_DIRECTORY, LocalDir(), false);

        m_Link.reset(new ImagingTest::SimLink(QStringLiteral("127.0.0.50"), UnitDir()));
        QVERIFY(m_Link->Start());

        m_pWorker = new CMDataAccessVemra(nullptr, Connection());
        m_pWorker->SetThumbnailWaitMsec(ANSWER_WAIT_MSEC);
        connect(Connection(), &CMTcpConnectionApl::RecvFileListRes, m_pWorker, &CMDataAccessBase::OnRecvFileListRes);
        connect(Connection(), &CMTcpConnectionApl::RecvThumbnailJpgRes, this,
                [this](QString path, bool enable, QByteArray bytes) {
                    if (!m_Swallow.contains(path)) {
                        m_pWorker->OnRecvThumbnailJpgRes(path, enable, m_Forge.isNull() ? bytes : m_Forge);
                    } else {
                        m_Held.append({path, bytes});
                    }
                });
        ImagingTest::StartOnThread(m_pWorker, m_Thread, m_Sink, this);
    }

    void cleanupTestCase()
    {
        ImagingTest::StopOnThread(m_pWorker, m_Thread, this);
        m_Link.reset();
    }

    void listing()
    {
        KxQueuedSpy spy(m_pWorker, &CMDataAccessBase::GetFileListEvent);
        emit m_pWorker->start_GetFileNameListEvent();
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, KX_AWAIT_MSEC);
        QCOMPARE(spy.at(0).at(0).toStringList(), (QStringList{"?IMG_0001.jpg", "?IMG_0002.tif", "?IMG_0003.jpg",
                                                               "?IMG_0004.jpg", "?IMG_0005.tif", "?IMG_0006.jpg"}));
    }

    void listingAnswerIsFilteredAndMatchedByKey()
    {
        CMDataAccessVemra access(nullptr, Connection());
        const int before = m_Link->Requests(KIND_FILE_LIST_REQ);
        access.OnGetFileNameList();
        QTRY_COMPARE_WITH_TIMEOUT(m_Link->Requests(KIND_FILE_LIST_REQ), before + 1, KX_AWAIT_MSEC);
        const QString key = m_Link->unit->ReceivedOfKind(KIND_FILE_LIST_REQ).last().value(KEY_UNIQUE_KEY).toString();
        QVERIFY(!key.isEmpty());

        QSignalSpy spy(&access, &CMDataAccessBase::GetFileListEvent);
        const QStringList unitNames{"IMG_0001.JPG", "a.tiff", "b.TIF", "c.MOV", "d", "../x.jpg", "sub/e.jpg",
                                    "f.jpg.mov", "/abs.jpg", "g?h.jpg"};
        access.OnRecvFileListRes(STORAGE_INTERNAL, key + QStringLiteral("0"), unitNames);
        QCOMPARE(spy.count(), 0);   // another request's answer
        access.OnRecvFileListRes(STORAGE_INTERNAL, key, unitNames);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toStringList(), (QStringList{"?IMG_0001.JPG", "?b.TIF", "?sub/e.jpg", "?g?h.jpg"}));
        // Each key in exactly its own size: no room to grow kept per name.
        for (const QString& listed : spy.at(0).at(0).toStringList()) {
            QCOMPARE(listed.capacity(), listed.size());
        }
        access.OnRecvFileListRes(STORAGE_INTERNAL, key, {});
        QCOMPARE(spy.count(), 2);
        QVERIFY(spy.at(1).at(0).toStringList().isEmpty());
    }

    // A listing longer than its bound is cut to it, with a line that says so.
    void listingIsCutAtItsBound()
    {
        CMDataAccessVemra access(nullptr, Connection());
        const int before = m_Link->Requests(KIND_FILE_LIST_REQ);
        access.OnGetFileNameList();
        QTRY_COMPARE_WITH_TIMEOUT(m_Link->Requests(KIND_FILE_LIST_REQ), before + 1, KX_AWAIT_MSEC);
        const QString key = m_Link->unit->ReceivedOfKind(KIND_FILE_LIST_REQ).last().value(KEY_UNIQUE_KEY).toString();
        QStringList names;
        for (int i = 0; i <= CMDataAccessVemra::MAX_LIST_FILES; ++i) {
            names << QStringLiteral("IMG_%1.JPG").arg(i, 6, 10, QLatin1Char('0'));
        }
        QSignalSpy spy(&access, &CMDataAccessBase::GetFileListEvent);
        const qint64 offset = QFile(LogFilePath()).size();
        access.OnRecvFileListRes(STORAGE_INTERNAL, key, names);
        QCOMPARE(spy.count(), 1);
        const QStringList listed = spy.at(0).at(0).toStringList();
        QCOMPARE(listed.size(), 100000);
        QCOMPARE(listed.last(), QStringLiteral("?IMG_099999.JPG"));
        QTRY_VERIFY_WITH_TIMEOUT(KxLogSince(offset).contains("File list of 100001 names cut to 100000."), KX_AWAIT_MSEC);
    }

    void thumbnailBatch()
    {
        QVERIFY(NewListing());
        // Every answer ends its wait: the wait itself outlasts the test, so
        // a batch whose answers do not end it never completes.
        const QStringList names = Batch({"?IMG_0001.jpg", "?IMG_0002.tif", "?IMG_0003.jpg", "?IMG_0004.jpg",
                                         "?IMG_0005.tif", "?IMG_0006.jpg"},
                                        7);
        QCOMPARE(names, (QStringList{"?IMG_0001.jpg", "?IMG_0002.tif", "?IMG_0003.jpg", "?IMG_0004.jpg",
                                     "?IMG_0005.tif", "?IMG_0006.jpg", "<end>"}));
        const ImagingTest::RecordSink::Entry& first = m_Sink.entries.at(0);
        QCOMPARE(first.status, 0);
        QCOMPARE(first.filePath, QStringLiteral("Internal/IMG_0001.jpg"));
        QVERIFY(first.received);
        QVERIFY(!first.fromLocal);
        // Decoded in the worker; the bytes are not handed on.
        QVERIFY(!first.picture.isNull());
        QVERIFY(first.picture.width() <= 160 && first.picture.height() <= 120);
        QVERIFY(first.bytes.isEmpty());
    }

    void unansweredNameTimesOut()
    {
        QVERIFY(NewListing());
        m_Swallow = {QStringLiteral("Internal/IMG_0002.tif")};
        const int before = m_Link->Requests(KIND_THUMBNAIL_REQ);
        // Only the swallowed name's wait is short: the record before it
        // shortens the wait, its own record lengthens it again. Both run
        // before the worker starts the next wait.
        std::atomic<int> records(0);
        CMDataAccessVemra* worker = m_pWorker;
        const QMetaObject::Connection plan = connect(
            m_pWorker, &CMDataAccessBase::GetThumbImageEvent, m_pWorker,
            [worker, &records]() {
                const int seen = ++records;
                worker->SetThumbnailWaitMsec(seen == 1 ? 400 : ANSWER_WAIT_MSEC);
            },
            Qt::DirectConnection);
        QElapsedTimer timer;
        timer.start();
        const QStringList names = Batch({"?IMG_0001.jpg", "?IMG_0002.tif", "?IMG_0003.jpg"}, 4);
        disconnect(plan);
        m_pWorker->SetThumbnailWaitMsec(ANSWER_WAIT_MSEC);
        m_Swallow.clear();
        QCOMPARE(names, (QStringList{"?IMG_0001.jpg", "?IMG_0002.tif", "?IMG_0003.jpg", "<end>"}));
        QVERIFY(timer.elapsed() >= 400);
        const ImagingTest::RecordSink::Entry& timedOut = m_Sink.entries.at(1);
        QCOMPARE(timedOut.status, 2);
        QVERIFY(timedOut.bytes.isEmpty());
        QVERIFY(timedOut.received);
        QCOMPARE(m_Sink.entries.at(2).status, 0);
        QCOMPARE(m_Link->Requests(KIND_THUMBNAIL_REQ), before + 3);
    }

    // A tile whose wait ran out says "Time Out" until it is shown again: an
    // answer that comes after the wait is dropped, and the name is asked for
    // again with the next request for it.
    void timedOutNameIsAskedAgain()
    {
        QVERIFY(NewListing());
        const QString path = QStringLiteral("Internal/IMG_0006.jpg");
        m_Swallow = {path};
        m_Held.clear();
        m_pWorker->SetThumbnailWaitMsec(300);
        auto restore = qScopeGuard([this]() {
            m_pWorker->SetThumbnailWaitMsec(ANSWER_WAIT_MSEC);
            m_Swallow.clear();
        });
        const int before = m_Link->Requests(KIND_THUMBNAIL_REQ);
        QCOMPARE(Batch({"?IMG_0006.jpg"}, 2), (QStringList{"?IMG_0006.jpg", "<end>"}));
        QCOMPARE(m_Sink.entries.at(0).status, int(CMImageIO::STATUS_TIME_OUT));
        m_pWorker->SetThumbnailWaitMsec(ANSWER_WAIT_MSEC);
        // The unit's answer may come after the wait ran out: keep holding it
        // until it is here, or the worker would take it.
        QTRY_COMPARE_WITH_TIMEOUT(m_Held.size(), 1, KX_AWAIT_MSEC);
        m_Swallow.clear();

        const qint64 offset = QFile(LogFilePath()).size();
        m_Sink.entries.clear();
        m_pWorker->OnRecvThumbnailJpgRes(path, true, m_Held.first().second);
        QMetaObject::invokeMethod(m_pWorker, []() {}, Qt::BlockingQueuedConnection);
        QCoreApplication::sendPostedEvents(this);
        QVERIFY(m_Sink.entries.isEmpty());
        QVERIFY(KxLogSince(offset).contains("Without this file the registration request. [?IMG_0006.jpg]"));

        QCOMPARE(Batch({"?IMG_0006.jpg"}, 2), (QStringList{"?IMG_0006.jpg", "<end>"}));
        QCOMPARE(m_Sink.entries.at(0).status, 0);
        QVERIFY(!m_Sink.entries.at(0).picture.isNull());
        QCOMPARE(m_Link->Requests(KIND_THUMBNAIL_REQ), before + 2);
    }

    // A name answered in this listing is answered at once; a name that
    // differs only in case is another file and is asked for.
    void answeredNameAgainIsImmediate()
    {
        QVERIFY(NewListing());
        QCOMPARE(Batch({"?IMG_0001.jpg", "?IMG_0002.tif"}, 3),
                 (QStringList{"?IMG_0001.jpg", "?IMG_0002.tif", "<end>"}));
        const int before = m_Link->Requests(KIND_THUMBNAIL_REQ);
        const QStringList names = Batch({"?IMG_0001.jpg", "?IMG_0002.tif", "?img_0001.JPG"}, 4);
        QCOMPARE(names, (QStringList{"?IMG_0001.jpg", "?IMG_0002.tif", "?img_0001.JPG", "<end>"}));
        for (int i = 0; i < 2; ++i) {
            QCOMPARE(m_Sink.entries.at(i).status, -1);
            QVERIFY(m_Sink.entries.at(i).bytes.isEmpty());
            QVERIFY(m_Sink.entries.at(i).filePath.isEmpty());
        }
        QCOMPARE(m_Sink.entries.at(2).filePath, QStringLiteral("Internal/img_0001.JPG"));
        QCOMPARE(m_Link->Requests(KIND_THUMBNAIL_REQ), before + 1);
    }

    // Names the screen let go are asked for again and come with their
    // picture; the others are still answered at once.
    void forgottenNameAskedAgain()
    {
        QVERIFY(NewListing());
        QCOMPARE(Batch({"?IMG_0001.jpg", "?IMG_0003.jpg"}, 3),
                 (QStringList{"?IMG_0001.jpg", "?IMG_0003.jpg", "<end>"}));
        m_pWorker->ForgetNames({QStringLiteral("?IMG_0001.jpg"), QStringLiteral("?IMG_0009.jpg")});
        const int before = m_Link->Requests(KIND_THUMBNAIL_REQ);
        QCOMPARE(Batch({"?IMG_0001.jpg", "?IMG_0003.jpg"}, 3),
                 (QStringList{"?IMG_0001.jpg", "?IMG_0003.jpg", "<end>"}));
        const ImagingTest::RecordSink::Entry& again = m_Sink.entries.at(0);
        QCOMPARE(again.status, 0);
        QVERIFY(again.received);
        QVERIFY(!again.picture.isNull());
        QCOMPARE(again.filePath, QStringLiteral("Internal/IMG_0001.jpg"));
        QCOMPARE(m_Sink.entries.at(1).status, -1);
        QCOMPARE(m_Link->Requests(KIND_THUMBNAIL_REQ), before + 1);
    }

    // A stop that comes while an answer awaits its decode drops the record:
    // the name is asked for again with the next request and comes with its
    // picture, not as a name already read.
    void answerDroppedByStopAskedAgain()
    {
        QVERIFY(NewListing());
        std::atomic<bool> stopped(false);
        CMImageIO::SetThumbnailDecodeObserver([this, &stopped](QThread*) {
            if (!stopped.exchange(true)) {
                m_pWorker->StopDataAccess();
            }
        });
        auto restore = qScopeGuard([]() { CMImageIO::SetThumbnailDecodeObserver(nullptr); });
        m_Sink.entries.clear();
        const int before = m_Link->Requests(KIND_THUMBNAIL_REQ);
        emit m_pWorker->start_GetThumbImageEvent({QStringLiteral("?IMG_0004.jpg")});
        QTRY_VERIFY_WITH_TIMEOUT(stopped.load(), KX_AWAIT_MSEC);
        // The worker has finished the step it stopped in.
        QMetaObject::invokeMethod(m_pWorker, []() {}, Qt::BlockingQueuedConnection);
        QCoreApplication::sendPostedEvents(this);
        QVERIFY(m_Sink.entries.isEmpty());
        CMImageIO::SetThumbnailDecodeObserver(nullptr);
        QCOMPARE(Batch({"?IMG_0004.jpg"}, 2), (QStringList{"?IMG_0004.jpg", "<end>"}));
        QCOMPARE(m_Sink.entries.at(0).status, 0);
        QVERIFY(!m_Sink.entries.at(0).picture.isNull());
        QCOMPARE(m_Link->Requests(KIND_THUMBNAIL_REQ), before + 2);
    }

    // An answer is taken only for the path asked for: the same name in
    // another folder is not the file being waited for.
    void answerMatchedByWholePath()
    {
        QVERIFY(NewListing());
        m_pWorker->SetThumbnailWaitMsec(60000);
        m_Swallow = {QStringLiteral("Internal/IMG_0003.jpg")};
        const int before = m_Link->Requests(KIND_THUMBNAIL_REQ);
        m_Sink.entries.clear();
        emit m_pWorker->start_GetThumbImageEvent({"?IMG_0003.jpg"});
        QTRY_COMPARE_WITH_TIMEOUT(m_Link->Requests(KIND_THUMBNAIL_REQ), before + 1, KX_AWAIT_MSEC);
        const QByteArray other = ImagingTest::Encode(ImagingTest::Picture(8, 8, Qt::red));
        const QByteArray mine = ImagingTest::Encode(ImagingTest::Picture(16, 12, Qt::blue));
        m_pWorker->OnRecvThumbnailJpgRes(QStringLiteral("External/IMG_0003.jpg"), true, other);
        m_pWorker->OnRecvThumbnailJpgRes(QStringLiteral("Internal/img_0003.jpg"), true, other);
        m_pWorker->OnRecvThumbnailJpgRes(QStringLiteral("Internal/IMG_0003.jpg"), true, mine);
        QTRY_COMPARE_WITH_TIMEOUT(m_Sink.entries.size(), 2, KX_AWAIT_MSEC);
        m_Swallow.clear();
        m_pWorker->SetThumbnailWaitMsec(ANSWER_WAIT_MSEC);
        // Only the answer for the path asked ended the wait.
        const QStringList names = m_Sink.Names();
        QCOMPARE(names.count(QStringLiteral("<end>")), 1);
        const int at = names.indexOf(QStringLiteral("?IMG_0003.jpg"));
        QVERIFY(at >= 0);
        QCOMPARE(m_Sink.entries.at(at).status, 0);
        QCOMPARE(m_Sink.entries.at(at).picture.size(), QSize(16, 12));
        QCOMPARE(m_Sink.entries.at(at).filePath, QStringLiteral("Internal/IMG_0003.jpg"));
    }

    // A listed name with a folder keeps it: the answer lands on the key
    // asked for, and the name counts as answered in this listing.
    void answerForNameWithFolderKeepsItsKey()
    {
        QVERIFY(NewListing());
        m_pWorker->SetThumbnailWaitMsec(60000);
        m_Swallow = {QStringLiteral("Internal/sub/e.jpg")};
        auto restore = qScopeGuard([this]() {
            m_Swallow.clear();
            m_pWorker->SetThumbnailWaitMsec(ANSWER_WAIT_MSEC);
        });
        const int before = m_Link->Requests(KIND_THUMBNAIL_REQ);
        m_Sink.entries.clear();
        emit m_pWorker->start_GetThumbImageEvent({"?sub/e.jpg"});
        QTRY_COMPARE_WITH_TIMEOUT(m_Link->Requests(KIND_THUMBNAIL_REQ), before + 1, KX_AWAIT_MSEC);
        QCOMPARE(m_Link->unit->ReceivedOfKind(KIND_THUMBNAIL_REQ).last().value(KEY_FILE_PATH).toString(),
                 QStringLiteral("Internal/sub/e.jpg"));
        m_pWorker->OnRecvThumbnailJpgRes(QStringLiteral("Internal/sub/e.jpg"), true,
                                         ImagingTest::Encode(ImagingTest::Picture(16, 12, Qt::blue)));
        QTRY_COMPARE_WITH_TIMEOUT(m_Sink.entries.size(), 2, KX_AWAIT_MSEC);
        QCOMPARE(m_Sink.Names(), (QStringList{"?sub/e.jpg", "<end>"}));
        QCOMPARE(m_Sink.entries.at(0).picture.size(), QSize(16, 12));
        QCOMPARE(m_Sink.entries.at(0).filePath, QStringLiteral("Internal/sub/e.jpg"));

        // Asked again in the same listing: answered at once, not sent.
        m_Sink.entries.clear();
        emit m_pWorker->start_GetThumbImageEvent({"?sub/e.jpg"});
        QTRY_COMPARE_WITH_TIMEOUT(m_Sink.entries.size(), 2, KX_AWAIT_MSEC);
        QCOMPARE(m_Sink.Names(), (QStringList{"?sub/e.jpg", "<end>"}));
        QCOMPARE(m_Sink.entries.at(0).status, -1);
        QVERIFY(m_Sink.entries.at(0).bytes.isEmpty());
        QCOMPARE(m_Link->Requests(KIND_THUMBNAIL_REQ), before + 1);
    }

    // Thumbnails that are not what a thumbnail can be are refused: each tile
    // gets "No Thumbnail", one WARN line stands for the burst, and nothing
    // is decoded in the thread that took the answer. Bytes over the bound
    // are not kept at all.
    void lyingThumbnailsAreRefusedInTheWorker_data()
    {
        QTest::addColumn<QByteArray>("forged");
        QTest::addColumn<bool>("decoded");
        QTest::addColumn<QString>("reason");
        QTest::newRow("declares 10000 x 10000") << ImagingTest::LyingJpeg(10000, 10000) << true
                                              << "declares 10000 x 10000 pixels";
        QTest::newRow("over the byte bound") << ImagingTest::PaddedJpeg(CMImageIO::MAX_THUMBNAIL_BYTES + 1) << false
                                           << "1048577 bytes, over 1048576";
    }

    void lyingThumbnailsAreRefusedInTheWorker()
    {
        QFETCH(QByteArray, forged);
        QFETCH(bool, decoded);
        QFETCH(QString, reason);
        QVERIFY(NewListing());
        QMutex mutex;
        QList<QThread*> threads;
        CMImageIO::SetThumbnailDecodeObserver([&mutex, &threads](QThread* thread) {
            QMutexLocker locker(&mutex);
            threads.append(thread);
        });
        CMImageIO::SetThumbnailWarnIntervalMsec(3600 * 1000);
        m_Forge = forged;
        auto restore = qScopeGuard([this]() {
            m_Forge = QByteArray();
            CMImageIO::SetThumbnailDecodeObserver(nullptr);
            CMImageIO::SetThumbnailWarnIntervalMsec(1000);
        });
        const qint64 offset = QFile(LogFilePath()).size();
        const QStringList names = Batch({"?IMG_0001.jpg", "?IMG_0002.tif", "?IMG_0003.jpg"}, 4);
        QCOMPARE(names, (QStringList{"?IMG_0001.jpg", "?IMG_0002.tif", "?IMG_0003.jpg", "<end>"}));
        for (int i = 0; i < 3; ++i) {
            const ImagingTest::RecordSink::Entry& entry = m_Sink.entries.at(i);
            QCOMPARE(entry.status, -1);
            QVERIFY(entry.received);
            QVERIFY(entry.picture.isNull());
            QVERIFY(entry.bytes.isEmpty());
        }
        {
            QMutexLocker locker(&mutex);
            if (decoded) {
                QCOMPARE(threads.size(), 3);
                for (QThread* thread : qAsConst(threads)) {
                    QCOMPARE(thread, &m_Thread);
                }
            } else {
                QVERIFY(threads.isEmpty());
            }
        }
        QStringList refused;
        for (const QString& line : LogSince(offset)) {
            if (line.contains(QLatin1String("Thumbnail refused"))) {
                refused.append(line);
            }
        }
        QCOMPARE(refused.size(), 1);
        QVERIFY2(refused.at(0).contains(reason), qPrintable(refused.at(0)));
        QVERIFY(refused.at(0).contains(QLatin1String("WARN")));
    }

    void unitAnswerWithoutThumbnail()
    {
        QVERIFY(NewListing());
        const QStringList names = Batch({"?missing.jpg"}, 2);
        QCOMPARE(names, (QStringList{"?missing.jpg", "<end>"}));
        QCOMPARE(m_Sink.entries.at(0).status, -1);
        QVERIFY(m_Sink.entries.at(0).received);
    }

    // The wait for an answer that never comes is far longer than the test
    // waits: only the stop can let the next batch run.
    void stopEndsTheWait()
    {
        QVERIFY(NewListing());
        m_pWorker->SetThumbnailWaitMsec(120000);
        m_Swallow = {QStringLiteral("Internal/IMG_0004.jpg")};
        const int before = m_Link->Requests(KIND_THUMBNAIL_REQ);
        m_Sink.entries.clear();
        emit m_pWorker->start_GetThumbImageEvent({"?IMG_0004.jpg", "?IMG_0006.jpg"});
        QTRY_COMPARE_WITH_TIMEOUT(m_Link->Requests(KIND_THUMBNAIL_REQ), before + 1, KX_AWAIT_MSEC);
        m_pWorker->StopDataAccess();
        const QStringList names = Batch({"?IMG_0003.jpg"}, 2);
        QCOMPARE(names, (QStringList{"?IMG_0003.jpg", "<end>"}));
        // The stopped batch asked for nothing more.
        QCOMPARE(m_Link->Requests(KIND_THUMBNAIL_REQ), before + 2);
        m_Swallow.clear();
        m_pWorker->SetThumbnailWaitMsec(ANSWER_WAIT_MSEC);

        // The late answer for the stopped name still fills its own tile
        // (here "No Thumbnail": its bytes are no picture), and nothing is
        // asked for again.
        m_Sink.entries.clear();
        m_pWorker->OnRecvThumbnailJpgRes(QStringLiteral("Internal/IMG_0004.jpg"), true, QByteArray("x"));
        QTRY_COMPARE_WITH_TIMEOUT(m_Sink.entries.size(), 1, KX_AWAIT_MSEC);
        QCOMPARE(m_Sink.Names(), QStringList{"?IMG_0004.jpg"});
        QCOMPARE(m_Sink.entries.at(0).status, -1);
        QCOMPARE(m_Link->Requests(KIND_THUMBNAIL_REQ), before + 2);
    }

    // A stop that lands after the step has checked the flag and before the
    // request resets its wait event (here: just before the request runs)
    // still ends the step at once: no request, no wait.
    void stopBeforeTheResetIsKept()
    {
        QVERIFY(NewListing());
        m_pWorker->SetThumbnailWaitMsec(120000);
        m_Swallow = {QStringLiteral("Internal/IMG_0005.tif")};
        const int before = m_Link->Requests(KIND_THUMBNAIL_REQ);
        m_Sink.entries.clear();
        std::atomic<bool> done(false);
        CMDataAccessVemra* worker = m_pWorker;
        auto release = qScopeGuard([worker]() { worker->StopDataAccess(); });
        QMetaObject::invokeMethod(m_pWorker, [worker, &done]() {
            worker->StopDataAccess();
            worker->GetThumbImage(QStringLiteral("?IMG_0005.tif"));
            done.store(true);
        });
        QTRY_VERIFY_WITH_TIMEOUT(done.load(), KX_AWAIT_MSEC);
        release.dismiss();
        m_Swallow.clear();
        m_pWorker->SetThumbnailWaitMsec(ANSWER_WAIT_MSEC);
        // A record from the worker was posted before it set the flag.
        QCoreApplication::sendPostedEvents(this);
        QVERIFY(m_Sink.entries.isEmpty());
        // The next batch asks again and is answered.
        QCOMPARE(Batch({"?IMG_0005.tif"}, 2), (QStringList{"?IMG_0005.tif", "<end>"}));
        QCOMPARE(m_Sink.entries.at(0).status, 0);
        QCOMPARE(m_Link->Requests(KIND_THUMBNAIL_REQ), before + 1);
    }

    void fullImageAnswers()
    {
        CMDataAccessVemra access(nullptr, Connection());
        QSignalSpy loaded(&access, &CMDataAccessBase::GetNormalImageEvent);
        const QByteArray first = ReadFile(UnitDir() + QStringLiteral("/IMG_0001.jpg"));
        const QByteArray third = ReadFile(UnitDir() + QStringLiteral("/IMG_0003.jpg"));
        const QDateTime now = QDateTime::currentDateTime();

        const int before = m_Link->Requests(KIND_DOWNLOAD_REQ);
        access.OnGetNormalImage(QStringLiteral("?IMG_0001.jpg"));
        QTRY_COMPARE_WITH_TIMEOUT(m_Link->Requests(KIND_DOWNLOAD_REQ), before + 1, KX_AWAIT_MSEC);
        QCOMPARE(m_Link->unit->ReceivedOfKind(KIND_DOWNLOAD_REQ).last().value(KEY_FILE_PATH).toString(),
                 QStringLiteral("Internal/IMG_0001.jpg"));

        access.OnRecvDownloadRes(QStringLiteral("Internal/IMG_0003.jpg"), true, now, third);
        QCOMPARE(loaded.count(), 0);   // another file: still waiting
        access.OnRecvDownloadRes(QStringLiteral("Internal/img_0001.JPG"), true, now, third);
        QCOMPARE(loaded.count(), 0);   // another file of a name in other case
        access.OnRecvDownloadRes(QStringLiteral("External/IMG_0001.jpg"), true, now, third);
        QCOMPARE(loaded.count(), 0);   // the same name in another folder
        access.OnRecvDownloadRes(QStringLiteral("Internal/IMG_0001.jpg"), true, now, first);
        QCOMPARE(loaded.count(), 1);
        QImage image;
        QVERIFY(access.GetImage(image));
        QCOMPARE(image.size(), QSize(640, 480));
        access.OnRecvDownloadRes(QStringLiteral("Internal/IMG_0001.jpg"), true, now, third);
        QCOMPARE(loaded.count(), 1);   // nothing awaited

        access.OnGetNormalImage(QStringLiteral("?a.tiff"));
        access.OnRecvDownloadRes(QStringLiteral("Internal/a.tiff"), true, now, first);
        QCOMPARE(loaded.count(), 1);   // refused by its extension

        // Blanks and a '?' inside the name are kept on both sides.
        access.OnGetNormalImage(QStringLiteral("?my file.jpg"));
        access.OnRecvDownloadRes(QStringLiteral("Internal/myfile.jpg"), true, now, third);
        QCOMPARE(loaded.count(), 1);
        access.OnRecvDownloadRes(QStringLiteral("Internal/my file.jpg"), true, now, first);
        QCOMPARE(loaded.count(), 2);
        access.OnGetNormalImage(QStringLiteral("?a?b.jpg"));
        QTRY_COMPARE_WITH_TIMEOUT(m_Link->Requests(KIND_DOWNLOAD_REQ), before + 4, KX_AWAIT_MSEC);
        QCOMPARE(m_Link->unit->ReceivedOfKind(KIND_DOWNLOAD_REQ).last().value(KEY_FILE_PATH).toString(),
                 QStringLiteral("Internal/a?b.jpg"));
        access.OnRecvDownloadRes(QStringLiteral("Internal/ab.jpg"), true, now, third);
        QCOMPARE(loaded.count(), 2);
        access.OnRecvDownloadRes(QStringLiteral("Internal/a?b.jpg"), true, now, first);
        QCOMPARE(loaded.count(), 3);

        access.OnGetNormalImage(QStringLiteral("?IMG_0003.jpg"));
        access.OnRecvDownloadRes(QStringLiteral("Internal/IMG_0003.jpg"), true, now, QByteArray("junk"));
        QCOMPARE(loaded.count(), 3);   // does not decode: the image stays
        QVERIFY(access.GetImage(image));
        QCOMPARE(image.size(), QSize(640, 480));

        QTRY_COMPARE_WITH_TIMEOUT(m_Link->Requests(KIND_DOWNLOAD_REQ), before + 5, KX_AWAIT_MSEC);
        QVERIFY(!access.RequestNormalImage(QStringLiteral("?../IMG_0001.jpg")));
        QCOMPARE(m_Link->Requests(KIND_DOWNLOAD_REQ), before + 5);
    }

    void fullImageInWorkerThread()
    {
        const QMetaObject::Connection link = connect(Connection(), &CMTcpConnectionApl::RecvDownloadRes, m_pWorker,
                                                     &CMDataAccessBase::OnRecvDownloadRes);
        KxQueuedSpy loaded(m_pWorker, &CMDataAccessBase::GetNormalImageEvent);
        emit m_pWorker->start_GetNormalImageEvent(QStringLiteral("?IMG_0002.tif"));
        QTRY_COMPARE_WITH_TIMEOUT(loaded.count(), 1, KX_AWAIT_MSEC);
        disconnect(link);
        QImage image;
        QVERIFY(m_pWorker->GetImage(image));
        QCOMPARE(image.size(), QSize(640, 480));
    }

    void savesUnderGeneratedNames()
    {
        CMDataAccessVemra access(nullptr, nullptr);
        const QByteArray bytes = ReadFile(UnitDir() + QStringLiteral("/IMG_0001.jpg"));
        const QString first = Setting()->GetFileName(false);
        QVERIFY(access.SaveDownloadFile(QStringLiteral("DCIM/100/IMG_0001.JPG"), true, QDateTime(), bytes));
        QCOMPARE(ReadFile(LocalDir() + "/" + first + ".JPG"), bytes);
        const QString second = Setting()->GetFileName(false);
        QVERIFY(second != first);

        // A file that already has the next name is kept; the one after is used.
        QFile existing(LocalDir() + "/" + second + ".tif");
        QVERIFY(existing.open(QIODevice::WriteOnly));
        existing.write("keep");
        existing.close();
        QByteArray capture = bytes;
        QDateTime time;
        const qint64 offset = QFileInfo(LogFilePath()).size();
        QVERIFY(access.OnSaveFile(QStringLiteral("tif"), capture, time));
        QCOMPARE(ReadFile(existing.fileName()), QByteArray("keep"));
        // A collision the save handles is a warning, not an error.
        const QStringList lines = LogSince(offset).filter(QStringLiteral(" taken; "));
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().contains(QStringLiteral(" WARN ")), qPrintable(lines.first()));
        const QStringList saved = QDir(LocalDir()).entryList(QDir::Files);
        QCOMPARE(saved.size(), 3);
        QVERIFY(Setting()->GetFileName(false) != second);
    }

    // A write the system refuses (here: over the file-size limit, as a full
    // disk would) is logged with the system's reason, and nothing is kept.
    void failedWriteGivesTheSystemsReason()
    {
        CMDataAccessVemra access(nullptr, nullptr);
        const QString name = Setting()->GetFileName(false);
        const QStringList localBefore = QDir(LocalDir()).entryList(QDir::Files);
        const qint64 offset = QFileInfo(LogFilePath()).size();
        // The log file must stay writable under the limit.
        const rlim_t limit = rlim_t(offset) + 4 * 1024 * 1024;
        QByteArray big(int(limit) + 1024 * 1024, 'x');
        rlimit old{};
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &old), 0);
        const auto oldHandler = signal(SIGXFSZ, SIG_IGN);
        rlimit small = old;
        small.rlim_cur = limit;
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
        QDateTime time;
        const bool saved = access.OnSaveFile(QStringLiteral("jpg"), big, time);
        setrlimit(RLIMIT_FSIZE, &old);
        signal(SIGXFSZ, oldHandler);
        QVERIFY(!saved);
        QCOMPARE(QDir(LocalDir()).entryList(QDir::Files), localBefore);
        QCOMPARE(Setting()->GetFileName(false), name);
        const QStringList lines = LogSince(offset).filter(QStringLiteral("File not saved"));
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().contains(qt_error_string(EFBIG)), qPrintable(lines.first()));
    }

    void refusesToSave_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("enable");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("folder");
        const QByteArray data("\xFF\xD8 some bytes");
        QTest::newRow("disabled") << "DCIM/a.jpg" << false << data << "";
        QTest::newRow("no bytes") << "DCIM/a.jpg" << true << QByteArray() << "";
        QTest::newRow("folder in extension") << "DCIM/a" << true << data << "";
        QTest::newRow("parent in extension") << "a.b/../../x" << true << data << "";
        QTest::newRow("empty extension") << "a." << true << data << "";
        QTest::newRow("blank in extension") << "a.j pg" << true << data << "";
        QTest::newRow("no image folder") << "a.jpg" << true << data << "none";
        QTest::newRow("link to nowhere at the image folder") << "a.jpg" << true << data << "link";
    }

    void refusesToSave()
    {
        QFETCH(QString, path);
        QFETCH(bool, enable);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, folder);
        if (folder == QLatin1String("none")) {
            ImagingTest::Status()->SetValue(STATUS_APPLICATION_DATA_DIRECTORY, QString(), false);
        } else if (folder == QLatin1String("link")) {
            // Neither followed nor made: nothing appears where it points.
            QVERIFY(QFile::link(m_Dir.path() + "/nowhere", m_Dir.path() + "/link"));
            ImagingTest::Status()->SetValue(STATUS_APPLICATION_DATA_DIRECTORY, m_Dir.path() + "/link", false);
        }
        CMDataAccessVemra access(nullptr, nullptr);
        const QString name = Setting()->GetFileName(false);
        const QStringList before = QDir(m_Dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        const QStringList localBefore = QDir(LocalDir()).entryList(QDir::Files);
        const bool saved = access.SaveDownloadFile(path, enable, QDateTime(), bytes);
        ImagingTest::Status()->SetValue(STATUS_APPLICATION_DATA_DIRECTORY, LocalDir(), false);
        QVERIFY(!saved);
        QCOMPARE(Setting()->GetFileName(false), name);
        QCOMPARE(QDir(m_Dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
        QCOMPARE(QDir(LocalDir()).entryList(QDir::Files), localBefore);
        QFile::remove(m_Dir.path() + "/link");
    }
    // Names chosen to share Qt's hash of text are let go at about the cost
    // of plain names of the same length, not a walk over the names read.
    void collidingNamesCostNoMore()
    {
        const QString tooHigh = Colliding::CollidingCostTooHigh(
            5000, QStringLiteral("?\\"), [this](const QStringList& names) { return ForgetRefused(names); });
        QVERIFY2(tooHigh.isEmpty(), qPrintable(tooHigh));
    }
};

KX_TEST_GUI_MAIN(TestCMDataAccessVemra)
#include "tst_CMDataAccessVemra.moc"
