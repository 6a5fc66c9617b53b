#include "exif/CameraParameters.h"
#include "exif/ExifReadWrite.h"
#include "exif/ExifWriteInfo.h"
#include "imaging/CMDataAccessApl.h"
#include "imaging/CMImageData.h"
#include "imaging/CMImageIO.h"
#include "imaging/tests/ImagingTestSupport.h"
#include "testsupport/CollidingNamesSupport.h"
#include "testsupport/KxAwait.h"
#include "testsupport/KxLogSince.h"
#include "testsupport/KxQueuedSpy.h"
#include "testsupport/KxTestMain.h"

#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QMutex>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThread>

#include <memory>

#include <sys/stat.h>
#include <time.h>

// Opens the hand-over of thumbnail records to a test.
class HandOverAccess : public CMDataAccessApl
{
public:
    HandOverAccess() : CMDataAccessApl(nullptr, nullptr) {}
    using CMDataAccessBase::EmitThumbImage;
};

// The local folder's storage access object in its worker thread, and the
// EXIF thumbnail of a local file.
class TestCMDataAccessApl : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_Dir;
    QThread m_Thread;
    CMDataAccessApl* m_pAccess = nullptr;
    ImagingTest::RecordSink m_Sink;

    QString Folder() const { return m_Dir.path() + QStringLiteral("/images"); }

    static bool WriteExif(const QString& dir, const QString& name, const QString& make, QColor colour)
    {
        ExifWriteInfo settings;
        settings.m_Quality = 85;
        if (!make.isEmpty()) {
            settings.m_Make = make;
        }
        CameraParameters camera;
        camera.m_ExposureTimeUs = 1000;
        ExifReadWrite facade;
        return facade.SaveExifFile(dir, name, ImagingTest::Picture(64, 48, colour), settings, &camera) != nullptr;
    }

    static bool Touch(const QString& path, int secondsAgo)
    {
        QFile file(path);
        return file.open(QIODevice::ReadWrite) &&
               file.setFileTime(QDateTime::currentDateTime().addSecs(-secondsAgo), QFileDevice::FileModificationTime);
    }

    // The calling thread's CPU time, in ns: the machine's load is not in it.
    static qint64 ThreadCpuNsec()
    {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
    }

    // The least CPU time of three rounds of asking again for names read
    // (missing files, read before the clock starts) and letting them go.
    static qint64 AskAgainAndForget(const QStringList& keys)
    {
        qint64 least = -1;
        for (int round = 0; round < 3; ++round) {
            CMDataAccessApl access(nullptr, nullptr);
            for (const QString& key : keys) {
                access.GetThumbImage(key);
            }
            const qint64 start = ThreadCpuNsec();
            for (const QString& key : keys) {
                access.GetThumbImage(key);
            }
            access.ForgetNames(keys);
            const qint64 spent = ThreadCpuNsec() - start;
            least = least < 0 ? spent : qMin(least, spent);
        }
        return least;
    }

    // Runs one thumbnail request and collects what arrives: waits for the
    // expected number of records, then a little longer for any extra one.
    QStringList Thumbnails(const QStringList& names, int expected)
    {
        m_Sink.entries.clear();
        emit m_pAccess->start_GetThumbImageEvent(names);
        QTest::qWaitFor([this, expected]() { return m_Sink.entries.size() >= expected; }, KX_AWAIT_MSEC);
        QTest::qWait(200);
        return m_Sink.Names();
    }

private slots:
    void initTestCase()
    {
        ImagingTest::LoadCodecs();
        QVERIFY(m_Dir.isValid());
        const QString dir = Folder();
        QVERIFY(QDir().mkpath(dir + QStringLiteral("/d.jpg")));
        QVERIFY(WriteExif(dir, QStringLiteral("B.JPG"), QString(), Qt::red));
        QVERIFY(WriteExif(dir, QStringLiteral("a.tif"), QString(), Qt::green));
        QVERIFY(WriteExif(dir, QStringLiteral("other.jpg"), QStringLiteral("OTHERMAKER"), Qt::blue));
        QVERIFY(ImagingTest::Picture(40, 30, Qt::yellow).save(dir + QStringLiteral("/plain.jpg"), "JPG"));
        QVERIFY(QFile::copy(dir + QStringLiteral("/B.JPG"), dir + QStringLiteral("/c.jpeg")));
        QVERIFY(QFile::copy(dir + QStringLiteral("/B.JPG"), dir + QStringLiteral("/x.png")));
        QVERIFY(Touch(dir + QStringLiteral("/B.JPG"), 10));
        QVERIFY(Touch(dir + QStringLiteral("/a.tif"), 20));
        QVERIFY(Touch(dir + QStringLiteral("/other.jpg"), 30));
        QVERIFY(Touch(dir + QStringLiteral("/plain.jpg"), 40));
        ImagingTest::Status()->SetValue(STATUS_APPLICATION_DATA_DIRECTORY, dir, false);

        m_pAccess = new CMDataAccessApl(nullptr, nullptr);
        ImagingTest::StartOnThread(m_pAccess, m_Thread, m_Sink, this);
    }

    void cleanupTestCase()
    {
        ImagingTest::StopOnThread(m_pAccess, m_Thread, this);
    }

    void readExifThumbnail_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<bool>("copyOfB");   // made as a copy of B.JPG for the row
        QTest::newRow("unit JPEG") << "?B.JPG" << 0 << "B.JPG" << false;
        QTest::newRow("unit TIFF") << "a.tif" << 0 << "a.tif" << false;
        QTest::newRow("other maker") << "other.jpg" << -1 << "other.jpg" << false;
        QTest::newRow("no EXIF") << "plain.jpg" << -1 << "plain.jpg" << false;
        QTest::newRow("missing") << "gone.jpg" << -1 << "gone.jpg" << false;
        QTest::newRow("outside the folder") << "../images/B.JPG" << -1 << "../images/B.JPG" << false;
        QTest::newRow("folder below") << "d.jpg/B.JPG" << -1 << "d.jpg/B.JPG" << false;
        // Names Linux allows in a folder are local names like any other.
        QTest::newRow("backslash") << "?back\\slash.jpg" << 0 << "back\\slash.jpg" << true;
        QTest::newRow("backslash only") << "\\.jpg" << 0 << "\\.jpg" << true;
        QTest::newRow("comma") << "comma,.jpg" << 0 << "comma,.jpg" << true;
        QTest::newRow("line feed") << "line\nfeed.jpg" << 0 << "line\nfeed.jpg" << true;
        QTest::newRow("blanks") << "? two  blanks .jpg" << 0 << " two  blanks .jpg" << true;
        QTest::newRow("dots") << "...jpg" << 0 << "...jpg" << true;
    }

    void readExifThumbnail()
    {
        QFETCH(QString, name);
        QFETCH(int, status);
        QFETCH(QString, fileName);
        QFETCH(bool, copyOfB);
        const QString copy = Folder() + QLatin1Char('/') + fileName;
        if (copyOfB) {
            QVERIFY(QFile::copy(Folder() + QStringLiteral("/B.JPG"), copy));
        }
        const auto removeCopy = qScopeGuard([&]() {
            if (copyOfB) {
                QFile::remove(copy);
            }
        });
        std::unique_ptr<CMImageData> record(CMImageIO::ReadExifThumbnail(Folder(), name));
        QVERIFY(record);
        QCOMPARE(record->GetDataStatus(), status);
        QCOMPARE(record->GetFileName(), fileName);
        QCOMPARE(record->GetDisplayName(), QLatin1Char('?') + fileName);
        QCOMPARE(record->GetFilePath(), Folder() + QLatin1Char('/') + fileName);
        QVERIFY(record->IsFromLocalFile());
        QVERIFY(record->GetDateTime().isNull());
        if (status == 0) {
            QVERIFY(!QImage::fromData(record->GetThumbData(), "JPG").isNull());
        } else {
            QVERIFY(record->GetThumbData().isEmpty());
        }
    }

    void listsNewestFirst()
    {
        KxQueuedSpy spy(m_pAccess, &CMDataAccessBase::GetFileListEvent);
        emit m_pAccess->start_GetFileNameListEvent();
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, KX_AWAIT_MSEC);
        QCOMPARE(spy.at(0).at(0).toStringList(),
                 (QStringList{"?B.JPG", "?a.tif", "?other.jpg", "?plain.jpg"}));
        // Each key in exactly its own size: no room to grow kept per name.
        for (const QString& listed : spy.at(0).at(0).toStringList()) {
            QCOMPARE(listed.capacity(), listed.size());
        }
    }

    void emptyFolderListsNothing()
    {
        ImagingTest::Status()->SetValue(STATUS_APPLICATION_DATA_DIRECTORY, m_Dir.path() + "/missing", false);
        KxQueuedSpy spy(m_pAccess, &CMDataAccessBase::GetFileListEvent);
        emit m_pAccess->start_GetFileNameListEvent();
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, KX_AWAIT_MSEC);
        QVERIFY(spy.at(0).at(0).toStringList().isEmpty());
        ImagingTest::Status()->SetValue(STATUS_APPLICATION_DATA_DIRECTORY, Folder(), false);
    }

    void thumbnailsOncePerName()
    {
        m_pAccess->StopDataAccess();
        // Names are compared exactly: b.jpg is another (missing) file.
        QCOMPARE(Thumbnails({"?B.JPG", "?B.JPG", "?b.jpg", "?a.tif", "?other.jpg"}, 4),
                 (QStringList{"?B.JPG", "?b.jpg", "?a.tif", "?other.jpg"}));
        QCOMPARE(m_Sink.entries.at(0).status, 0);
        QVERIFY(m_Sink.entries.at(0).fromLocal);
        QCOMPARE(m_Sink.entries.at(1).status, -1);
        QCOMPARE(m_Sink.entries.at(2).status, 0);
        QCOMPARE(m_Sink.entries.at(3).status, -1);
        // Asked again without a stop: every name counts as read.
        QVERIFY(Thumbnails({"?B.JPG", "?a.tif"}, 0).isEmpty());
        // A name the screen let go is read again, the others are not: read in
        // order, a.tif would come first.
        m_pAccess->ForgetNames({QStringLiteral("?B.JPG")});
        const QStringList again = Thumbnails({"?a.tif", "?B.JPG"}, 1);
        QVERIFY(!again.isEmpty());
        QCOMPARE(again.first(), QStringLiteral("?B.JPG"));
        QCOMPARE(m_Sink.entries.at(0).status, 0);
        QVERIFY(!m_Sink.entries.at(0).picture.isNull());
        // A stop forgets the names read.
        m_pAccess->StopDataAccess();
        QCOMPARE(Thumbnails({"?B.JPG", "?a.tif"}, 2), (QStringList{"?B.JPG", "?a.tif"}));
        // An empty request emits nothing.
        m_pAccess->StopDataAccess();
        QVERIFY(Thumbnails({}, 0).isEmpty());
    }

    // A local file whose embedded thumbnail is tiny but declares 10000 x
    // 10000 pixels: each tile gets "No Thumbnail", decoded (and refused) in
    // the worker, with one WARN line for the burst.
    void lyingExifThumbnailIsRefusedInTheWorker()
    {
        QVERIFY(WriteExif(Folder(), QStringLiteral("lying0.jpg"), QString(), Qt::red));
        QFile file(Folder() + QStringLiteral("/lying0.jpg"));
        QVERIFY(file.open(QIODevice::ReadWrite));
        QByteArray bytes = file.readAll();
        // The first frame header is the embedded thumbnail's: its APP1
        // segment comes before the picture's own.
        const int sof = bytes.indexOf(QByteArray("\xFF\xC0", 2));
        QVERIFY(sof > 0);
        bytes[sof + 5] = char(0x27);
        bytes[sof + 6] = char(0x10);
        bytes[sof + 7] = char(0x27);
        bytes[sof + 8] = char(0x10);
        QVERIFY(file.seek(0));
        QCOMPARE(file.write(bytes), qint64(bytes.size()));
        file.close();
        {
            std::unique_ptr<CMImageData> raw(CMImageIO::ReadExifThumbnail(Folder(), QStringLiteral("lying0.jpg")));
            QCOMPARE(raw->GetDataStatus(), 0);
            QByteArray thumb = raw->GetThumbData();
            QBuffer buffer(&thumb);
            QImageReader reader(&buffer, "JPG");
            QCOMPARE(reader.size(), QSize(10000, 10000));
        }
        QStringList names;
        for (int i = 0; i < 6; ++i) {
            const QString name = QStringLiteral("lying%1.jpg").arg(i);
            if (i > 0) {
                QVERIFY(QFile::copy(Folder() + QStringLiteral("/lying0.jpg"), Folder() + QLatin1Char('/') + name));
            }
            names << QLatin1Char('?') + name;
        }
        auto removeFiles = qScopeGuard([this]() {
            for (int i = 0; i < 6; ++i) {
                QFile::remove(Folder() + QStringLiteral("/lying%1.jpg").arg(i));
            }
        });

        QMutex mutex;
        QList<QThread*> threads;
        CMImageIO::SetThumbnailDecodeObserver([&mutex, &threads](QThread* thread) {
            QMutexLocker locker(&mutex);
            threads.append(thread);
        });
        CMImageIO::SetThumbnailWarnIntervalMsec(3600 * 1000);
        auto restore = qScopeGuard([]() {
            CMImageIO::SetThumbnailDecodeObserver(nullptr);
            CMImageIO::SetThumbnailWarnIntervalMsec(1000);
        });
        const qint64 offset = QFile(LogFilePath()).size();
        m_pAccess->StopDataAccess();
        QCOMPARE(Thumbnails(names, 6), names);
        for (const ImagingTest::RecordSink::Entry& entry : qAsConst(m_Sink.entries)) {
            QCOMPARE(entry.status, -1);
            QVERIFY(entry.picture.isNull());
            QVERIFY(entry.bytes.isEmpty());
        }
        {
            QMutexLocker locker(&mutex);
            QCOMPARE(threads.size(), 6);
            for (QThread* thread : qAsConst(threads)) {
                QCOMPARE(thread, &m_Thread);
            }
        }
        int refused = 0;
        for (const QByteArray& line : KxLogSince(offset).split('\n')) {
            if (line.contains("Thumbnail refused")) {
                ++refused;
                QVERIFY(line.contains("WARN"));
                QVERIFY(line.contains("declares 10000 x 10000 pixels"));
            }
        }
        QCOMPARE(refused, 1);

        // A true thumbnail of the same folder is decoded there as well.
        m_pAccess->StopDataAccess();
        QCOMPARE(Thumbnails({"?B.JPG"}, 1), QStringList{"?B.JPG"});
        QCOMPARE(m_Sink.entries.at(0).status, 0);
        QVERIFY(!m_Sink.entries.at(0).picture.isNull());
        QVERIFY(m_Sink.entries.at(0).bytes.isEmpty());
    }

    void stopDuringARunLeavesNoNameRead()
    {
        QStringList names;
        for (int i = 0; i < 40; ++i) {
            names << QStringLiteral("?B.JPG") << QStringLiteral("?a.tif");
        }
        // Distinct names that all read a file.
        for (int i = 0; i < 60; ++i) {
            const QString copy = QStringLiteral("copy%1.jpg").arg(i);
            if (!QFile::exists(Folder() + "/" + copy)) {
                QVERIFY(QFile::copy(Folder() + QStringLiteral("/B.JPG"), Folder() + "/" + copy));
            }
            names << QLatin1Char('?') + copy;
        }
        for (int round = 0; round < 5; ++round) {
            m_pAccess->StopDataAccess();
            m_Sink.entries.clear();
            emit m_pAccess->start_GetThumbImageEvent(names);
            // Stopped at a different point of the run each round.
            QTRY_VERIFY_WITH_TIMEOUT(m_Sink.entries.size() >= 1 + round * 3, KX_AWAIT_MSEC);
            m_pAccess->StopDataAccess();
            // Once the worker has run a call queued after the stop, the step
            // it was in has ended and its record, if any, is on its way.
            QVERIFY(QMetaObject::invokeMethod(m_pAccess, [] {}, Qt::BlockingQueuedConnection));
            QCoreApplication::sendPostedEvents();
            const int before = m_Sink.entries.size();
            // Room for later steps of the run, which must deliver nothing.
            QTest::qWait(100);
            QVERIFY(QMetaObject::invokeMethod(m_pAccess, [] {}, Qt::BlockingQueuedConnection));
            QCoreApplication::sendPostedEvents();
            QCOMPARE(m_Sink.entries.size(), before);   // the run has ended
            // The next request starts with no name read.
            QCOMPARE(Thumbnails({"?copy0.jpg", "?B.JPG"}, 2), (QStringList{"?copy0.jpg", "?B.JPG"}));
        }
        for (int i = 0; i < 60; ++i) {
            QFile::remove(Folder() + QStringLiteral("/copy%1.jpg").arg(i));
        }
    }

    void fullImage()
    {
        KxQueuedSpy spy(m_pAccess, &CMDataAccessBase::GetNormalImageEvent);
        emit m_pAccess->start_GetNormalImageEvent(QStringLiteral("?a.tif"));
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, KX_AWAIT_MSEC);
        QImage image;
        QVERIFY(m_pAccess->GetImage(image));
        QCOMPARE(image.size(), QSize(64, 48));

        QString key;
        QVERIFY(m_pAccess->GetImage(image, key));
        QCOMPARE(key, QStringLiteral("?a.tif"));

        // Another format, a name that leaves the folder, a folder: no image,
        // and never the previous file's under the new name.
        int expected = 1;
        for (const QString& name : {QStringLiteral("?x.png"), QStringLiteral("?../images/B.JPG"),
                                    QStringLiteral("?d.jpg"), QStringLiteral("?gone.jpg")}) {
            emit m_pAccess->start_GetNormalImageEvent(name);
            ++expected;
            QTRY_COMPARE_WITH_TIMEOUT(spy.count(), expected, KX_AWAIT_MSEC);
            QVERIFY(m_pAccess->GetImage(image, key));
            QVERIFY2(image.isNull(), qPrintable(name));
            QCOMPARE(key, name);
        }

        // A file that does not decode leaves a null image.
        QFile junk(Folder() + QStringLiteral("/junk.jpg"));
        QVERIFY(junk.open(QIODevice::WriteOnly));
        junk.write("not a picture");
        junk.close();
        emit m_pAccess->start_GetNormalImageEvent(QStringLiteral("?junk.jpg"));
        ++expected;
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), expected, KX_AWAIT_MSEC);
        QVERIFY(m_pAccess->GetImage(image));
        QVERIFY(image.isNull());
        QFile::remove(junk.fileName());

        // A '?' inside the name is part of it: "a?b.jpg", not "ab.jpg".
        QVERIFY(ImagingTest::Picture(30, 20, Qt::blue).save(Folder() + QStringLiteral("/a?b.jpg"), "JPG"));
        QVERIFY(ImagingTest::Picture(10, 10, Qt::red).save(Folder() + QStringLiteral("/ab.jpg"), "JPG"));
        emit m_pAccess->start_GetNormalImageEvent(QStringLiteral("?a?b.jpg"));
        ++expected;
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), expected, KX_AWAIT_MSEC);
        QVERIFY(m_pAccess->GetImage(image, key));
        QCOMPARE(image.size(), QSize(30, 20));
        QCOMPARE(key, QStringLiteral("?a?b.jpg"));

        // A backslash is part of a local name.
        QVERIFY(ImagingTest::Picture(24, 36, Qt::blue).save(Folder() + QStringLiteral("/back\\slash.jpg"), "JPG"));
        emit m_pAccess->start_GetNormalImageEvent(QStringLiteral("?back\\slash.jpg"));
        ++expected;
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), expected, KX_AWAIT_MSEC);
        QVERIFY(m_pAccess->GetImage(image, key));
        QCOMPARE(image.size(), QSize(24, 36));
        QFile::remove(Folder() + QStringLiteral("/back\\slash.jpg"));
        QFile::remove(Folder() + QStringLiteral("/a?b.jpg"));
        QFile::remove(Folder() + QStringLiteral("/ab.jpg"));
    }

    void extensionTests_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("jpeg");
        QTest::addColumn<bool>("tiff");
        QTest::newRow("unit path") << "DCIM/100/IMG_0001.JPG" << true << false;
        QTest::newRow(".jpeg") << "a.jpeg" << false << false;
        QTest::newRow(".TIF") << "a.TIF" << false << true;
        QTest::newRow("trailing dot") << "a." << false << false;
        QTest::newRow("no dot") << "Jpg" << true << false;
        QTest::newRow("blank inside") << "a.j pg" << true << false;
    }

    void extensionTests()
    {
        QFETCH(QString, name);
        QTEST(m_pAccess->IsExtensionJpeg(name), "jpeg");
        QTEST(m_pAccess->IsExtensionTiff(name), "tiff");
    }

    // A record nobody takes (the screen has moved on or is closing) is
    // released by the access object; LeakSanitizer sees it otherwise.
    void recordWithoutReceiverIsReleased()
    {
        HandOverAccess access;
        access.EmitThumbImage(new CMImageData());
        CMImageData* received = nullptr;
        connect(&access, &CMDataAccessBase::GetThumbImageEvent, this,
                [&received](CMImageData* record) { received = record; });
        auto* record = new CMImageData();
        access.EmitThumbImage(record);
        QCOMPARE(received, record);
        delete received;
    }

    // The receiver lets go (a new listing, or the screen closing) while the
    // worker is between finding it and handing a record over: the record
    // still reaches it, and is not lost between them.
    void receiverLeavingDuringHandOverGetsTheRecord()
    {
        HandOverAccess access;
        QSemaphore reached;
        QSemaphore disconnected;
        access.SetHandOverObserver([&reached, &disconnected]() {
            reached.release();
            // The receiver may not go before this hand-over ends: then no
            // release comes, and the hand-over goes on after this hold.
            disconnected.tryAcquire(1, 1000);
        });
        CMImageData* received = nullptr;
        const QMetaObject::Connection connection = connect(
            &access, &CMDataAccessBase::GetThumbImageEvent, this, [&received](CMImageData* record) { received = record; });
        auto* record = new CMImageData();
        std::unique_ptr<QThread> worker(QThread::create([&access, record]() { access.EmitThumbImage(record); }));
        worker->start();
        QVERIFY(reached.tryAcquire(1, KX_AWAIT_MSEC));
        QVERIFY(access.DisconnectReceiver(connection));
        disconnected.release();
        QVERIFY(worker->wait(KX_AWAIT_MSEC));
        QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
        QCOMPARE(received, record);
        delete received;
    }

    void imageBeforeAnyLoadIsNull()
    {
        CMDataAccessApl fresh(nullptr, nullptr);
        QImage image = ImagingTest::Picture(2, 2, Qt::red);
        QVERIFY(fresh.GetImage(image));
        QVERIFY(image.isNull());
    }
    // A FIFO put in place of a listed image is neither opened blocking nor
    // read: every request is answered, and the worker goes on with the next.
    void fifoUnderAnImageName()
    {
        const QStringList pipes = {QStringLiteral("pipe.jpg"), QStringLiteral("pipe.tif")};
        for (const QString& pipe : pipes) {
            QCOMPARE(::mkfifo(QFile::encodeName(Folder() + QLatin1Char('/') + pipe).constData(), 0600), 0);
        }
        KxQueuedSpy spy(m_pAccess, &CMDataAccessBase::GetNormalImageEvent);
        emit m_pAccess->start_GetNormalImageEvent(QStringLiteral("?a.tif"));
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, KX_AWAIT_MSEC);
        QImage image;
        int expected = 1;
        for (const QString& pipe : pipes) {
            emit m_pAccess->start_GetNormalImageEvent(QLatin1Char('?') + pipe);
            ++expected;
            QTRY_COMPARE_WITH_TIMEOUT(spy.count(), expected, KX_AWAIT_MSEC);
            QVERIFY(m_pAccess->GetImage(image));
            QVERIFY(image.isNull());
        }

        m_pAccess->StopDataAccess();
        m_Sink.entries.clear();
        emit m_pAccess->start_GetThumbImageEvent({QStringLiteral("?pipe.jpg"), QStringLiteral("?pipe.tif"),
                                                  QStringLiteral("?a.tif")});
        QTRY_COMPARE_WITH_TIMEOUT(m_Sink.entries.size(), 3, KX_AWAIT_MSEC);
        QCOMPARE(m_Sink.entries.at(0).displayName, QStringLiteral("?pipe.jpg"));
        QCOMPARE(m_Sink.entries.at(0).status, -1);
        QCOMPARE(m_Sink.entries.at(1).displayName, QStringLiteral("?pipe.tif"));
        QCOMPARE(m_Sink.entries.at(1).status, -1);
        QCOMPARE(m_Sink.entries.at(2).displayName, QStringLiteral("?a.tif"));
        QCOMPARE(m_Sink.entries.at(2).status, 0);
        m_pAccess->StopDataAccess();
        for (const QString& pipe : pipes) {
            QVERIFY(QFile::remove(Folder() + QLatin1Char('/') + pipe));
        }
    }
    // Names chosen to share Qt's hash of text cost about what plain names of
    // the same length cost, not a walk over the names read for each.
    void collidingNamesCostNoMore()
    {
        const QString tooHigh = Colliding::CollidingCostTooHigh(5000, QStringLiteral("?"), AskAgainAndForget);
        QVERIFY2(tooHigh.isEmpty(), qPrintable(tooHigh));
    }
};

KX_TEST_GUI_MAIN(TestCMDataAccessApl)
#include "tst_CMDataAccessApl.moc"
