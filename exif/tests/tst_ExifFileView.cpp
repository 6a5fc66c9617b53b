/*
 * Tests ExifFileView, the read-only file view the EXIF readers parse from, by checking every read
 * against the same file read directly. The test covers the fixed-size regions it holds and the
 * single segment that Load pins in memory. It also covers the LimitTo cut-off and refusal of
 * missing, writable-mode and non-regular files. Every test writes seeded noise to one temporary
 * file, so each run sees the same bytes. The last test counts file calls through CMWorkCounters,
 * so it measures only the thumbnail read and not the preceding write.
 */
#include "ExifTestSupport.h"

#include "core/CMWorkCounters.h"
#include "exif/CameraParameters.h"
#include "exif/ExifFileView.h"
#include "exif/ExifWriteInfo.h"
#include "exif/TifExifReadWrite.h"
#include "testsupport/KxTestMain.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <limits>

#include <sys/stat.h>

// The file view the EXIF readers parse from: every read must give exactly
// what reading the file itself gives, while each region is read only once.
class TestExifFileView : public QObject
{
    Q_OBJECT

private:
    // Holds view.bin for every test; each Write truncates and refills it, so no test sees an
    // earlier test's bytes.
    QTemporaryDir m_Dir;

    // Aborts the whole run with qFatal unless every byte was written, because a short file would
    // make every comparison below meaningless rather than failing.
    QString Write(const QByteArray& bytes)
    {
        const QString path = m_Dir.filePath(QStringLiteral("view.bin"));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        {
            qFatal("cannot write %s", qPrintable(path));
        }
        return path;
    }

    // The seed fixes the sequence, so a failing row reproduces exactly; the buffer starts
    // uninitialized because the loop overwrites every byte.
    static QByteArray Noise(int size, quint32 seed)
    {
        QRandomGenerator random(seed);
        QByteArray bytes(size, Qt::Uninitialized);
        for (char& byte : bytes)
        {
            byte = static_cast<char>(random.bounded(256));
        }
        return bytes;
    }

private slots:
    void initTestCase()
    {
        ExifTestSupport::LoadCodecs();
        QVERIFY(m_Dir.isValid());
    }

    // Rows cover an empty file, a file under one region, more regions than the view may hold, a
    // pinned segment, and a Load that runs past the end of the file; a zero loadLength means no
    // segment is pinned.
    void readsMatchTheFile_data()
    {
        QTest::addColumn<int>("fileSize");
        QTest::addColumn<qint64>("loadAt");
        QTest::addColumn<qint64>("loadLength");
        const qint64 region = ExifFileView::RegionBytes;
        QTest::newRow("empty file") << 0 << qint64(0) << qint64(0);
        QTest::newRow("shorter than a region") << 1000 << qint64(0) << qint64(0);
        QTest::newRow("many regions, more than are held") << int(region * 13 + 77) << qint64(0) << qint64(0);
        QTest::newRow("segment loaded past the first region") << int(region * 5) << qint64(0) << qint64(65539);
        // The file is R+5 bytes and the load starts at R for 4R bytes, so only 5 bytes exist to be
        // held.
        QTest::newRow("load past the end") << int(region + 5) << region << region * 4;
    }

    void readsMatchTheFile()
    {
        QFETCH(int, fileSize);
        QFETCH(qint64, loadAt);
        QFETCH(qint64, loadLength);
        const QByteArray bytes = Noise(fileSize, 7);
        const QString path = Write(bytes);
        QFile file(path);
        // The reference file is opened unbuffered so its reads go straight to the file, with no
        // buffering of its own to compare against.
        QVERIFY(file.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
        ExifFileView view(path);
        QVERIFY(view.open(QIODevice::ReadOnly));
        view.Load(loadAt, loadLength);
        // The view must report the whole file size even when a segment is pinned.
        QCOMPARE(view.size(), file.size());

        // Reads of every length class at positions around region edges, inside
        // held regions, across them, and past the end.
        QRandomGenerator random(11);
        // Positions run up to two regions past the end of the file, so reads that start beyond the
        // end are exercised too.
        const qint64 span = fileSize + 2 * ExifFileView::RegionBytes;
        for (int i = 0; i < 3000; ++i)
        {
            const qint64 at = random.bounded(static_cast<int>(span + 1));
            // Snaps to the region boundary below, then shifts by -2 to +2; with R bytes per
            // region, at = 2R+7 gives a position from 2R-2 to 2R+2.
            const qint64 edge = (at / ExifFileView::RegionBytes) * ExifFileView::RegionBytes + random.bounded(5) - 2;
            // Every third read uses the boundary position; the clamp keeps the shift below the
            // first boundary from going negative.
            const qint64 position = qMax<qint64>(0, (i % 3 == 0) ? edge : at);
            static const qint64 lengths[] = {0, 1, 2, 12, 4096, ExifFileView::RegionBytes - 1,
                                             ExifFileView::RegionBytes, 3 * ExifFileView::RegionBytes + 5};
            // Every fifth read takes a random length up to the whole span; the rest use the fixed
            // lengths above, including zero and lengths just under, at and well over one region.
            const qint64 length =
                (i % 5 == 0) ? random.bounded(static_cast<int>(span)) : lengths[random.bounded(8)];
            // Seek results must agree as well as data, including seeks past the end.
            QCOMPARE(view.seek(position), file.seek(position));
            const QByteArray got = view.read(length);
            const QByteArray expected = file.read(length);
            QVERIFY2(got == expected,
                     qPrintable(QStringLiteral("%1 bytes at %2: %3 instead of %4 bytes")
                                    .arg(length)
                                    .arg(position)
                                    .arg(got.size())
                                    .arg(expected.size())));
            // Positions must stay in step, so a short read must advance the view exactly as far as
            // it advances the file.
            QCOMPARE(view.pos(), file.pos());
        }
    }

    void sequentialReadsContinueAcrossRegions()
    {
        const QByteArray bytes = Noise(ExifFileView::RegionBytes * 3 + 100, 3);
        ExifFileView view(Write(bytes));
        QVERIFY(view.open(QIODevice::ReadOnly));
        QByteArray joined;
        // Twelve-byte reads rarely align with region boundaries, so many reads straddle two
        // regions; the loop stops at the first empty read, which should happen only at the end of
        // the file.
        for (QByteArray piece = view.read(12); !piece.isEmpty(); piece = view.read(12))
        {
            joined += piece;
        }
        QCOMPARE(joined, bytes);
    }

    void loadedSegmentIsServedFromMemory()
    {
        // Once the segment is held, emptying the file changes none of its bytes.
        const QByteArray bytes = Noise(100000, 5);
        const QString path = Write(bytes);
        ExifFileView view(path);
        QVERIFY(view.open(QIODevice::ReadOnly));
        // Pins 65539 bytes, the size of the longest segment: 2 + 2 + 65535.
        view.Load(0, 65539);
        // After the file is truncated, only the pinned bytes can still be read.
        QVERIFY(QFile::resize(path, 0));
        QVERIFY(view.seek(30000));
        QCOMPARE(view.read(20000), bytes.mid(30000, 20000));
        QVERIFY(view.seek(0));
        QCOMPARE(view.read(65539), bytes.left(65539));
        // Position 70000 lies beyond the pinned 65539 bytes, and the file is now empty, so nothing
        // can be read there.
        QVERIFY(view.seek(70000));
        QVERIFY(view.read(100).isEmpty());
    }

    void loadHoldsAtMostOneSegment()
    {
        // A hostile length asks for the whole file: only the longest segment
        // (SOI, marker, 65535 bytes) is held.
        const QByteArray bytes = Noise(4 * 1024 * 1024, 11);
        ExifFileView view(Write(bytes));
        QVERIFY(view.open(QIODevice::ReadOnly));
        view.Load(0, bytes.size());
        // A length of the whole 4 MiB file is cut to the 65539-byte cap.
        QCOMPARE(view.HeldBytes(), qint64(65539));
        // The largest qint64 must also be cut to the cap, without overflowing when it is added to
        // the start.
        view.Load(0, std::numeric_limits<qint64>::max());
        QCOMPARE(view.HeldBytes(), qint64(65539));
        QVERIFY(view.seek(0));
        // Reading past the pinned segment still matches the file, so bytes outside the segment
        // come from regions.
        QCOMPARE(view.read(100000), bytes.left(100000));
    }

    void scatteredReadsHoldBoundedMemory()
    {
        // A hostile file points every value somewhere else: what is held stays
        // at a few regions, however many reads there are.
        const QByteArray bytes = Noise(4 * 1024 * 1024, 9);
        ExifFileView view(Write(bytes));
        QVERIFY(view.open(QIODevice::ReadOnly));
        QRandomGenerator random(13);
        for (int i = 0; i < 2000; ++i)
        {
            const qint64 position = random.bounded(bytes.size());
            QVERIFY(view.seek(position));
            QCOMPARE(view.read(8), bytes.mid(static_cast<int>(position), 8));
        }
        // Two thousand random 8-byte reads across 4 MiB would touch far more regions than this
        // bound if old regions were kept.
        QVERIFY(view.HeldBytes() <= ExifFileView::MaxRegions * ExifFileView::RegionBytes);
    }

    void writingAndMissingFilesAreRefused()
    {
        ExifFileView missing(m_Dir.filePath(QStringLiteral("missing.bin")));
        QVERIFY(!missing.open(QIODevice::ReadOnly));
        // A view that failed to open reports size 0 and empty reads rather than stale data.
        QCOMPARE(missing.size(), qint64(0));
        QVERIFY(missing.read(4).isEmpty());
        ExifFileView view(Write("abc"));
        // Opening for writing is refused, while read-only opening of the same view still succeeds
        // afterwards.
        QVERIFY(!view.open(QIODevice::ReadWrite));
        QVERIFY(view.open(QIODevice::ReadOnly));
        QCOMPARE(view.write("x"), qint64(-1));
        QCOMPARE(view.readAll(), QByteArray("abc"));
    }
    void specialFilesAreNotOpened_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("FIFO without a writer") << QStringLiteral("fifo");
        QTest::newRow("folder") << QStringLiteral("folder");
        // This row's kind is itself the path opened below.
        QTest::newRow("character device") << QStringLiteral("/dev/zero");
    }

    // Opening never waits for a writer, and only a regular file is read.
    void specialFilesAreNotOpened()
    {
        QFETCH(QString, kind);
        QString path = kind;
        if (kind == QLatin1String("fifo"))
        {
            path = m_Dir.filePath(QStringLiteral("fifo.jpg"));
            // The FIFO is created with no writer, so a plain open for reading would block; the
            // test proves the view returns instead.
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        }
        else if (kind == QLatin1String("folder"))
        {
            path = m_Dir.filePath(QStringLiteral("folder.jpg"));
            QVERIFY(QDir().mkpath(path));
        }
        ExifFileView view(path);
        QVERIFY(!view.open(QIODevice::ReadOnly));
        // Every special kind is refused with this exact text.
        QCOMPARE(view.errorString(), QStringLiteral("not a regular file"));
        QVERIFY(view.read(4).isEmpty());
    }

    void limitEndsTheView()
    {
        const QByteArray bytes = Noise(3 * ExifFileView::RegionBytes, 21);
        ExifFileView view(Write(bytes));
        QVERIFY(view.open(QIODevice::ReadOnly));
        // This first read makes the view hold data before the limit is set, so the limit must also
        // trim what is already held.
        QCOMPARE(view.read(10), bytes.left(10));
        view.LimitTo(100);
        QCOMPARE(view.size(), qint64(100));
        QVERIFY(view.seek(90));
        // A read that starts below the limit stops at it: 50 bytes asked at 90 give only the 10
        // before 100.
        QCOMPARE(view.read(50), bytes.mid(90, 10));
        QVERIFY(view.seek(0));
        QCOMPARE(view.readAll(), bytes.left(100));
        // Nothing past the limit stays held after LimitTo.
        QVERIFY(view.HeldBytes() <= 100);
        // A limit never moves the end further out.
        view.LimitTo(1000);
        QCOMPARE(view.size(), qint64(100));
    }

    // The readers parse from held regions: a thumbnail of a TIFF written by
    // the system takes a handful of file reads and seeks, however many small
    // reads the parse makes.
    void tiffThumbnailTakesFewFileCalls()
    {
        ExifWriteInfo settings;
        settings.m_Make = QStringLiteral("ORVEX");
        settings.m_Model = QStringLiteral("KX-M9");
        settings.m_ModelPart2 = QStringLiteral("A1");
        settings.m_UserComment = QStringLiteral("calls");
        CameraParameters camera;
        TifExifReadWrite writer(nullptr);
        QVERIFY(writer.SaveExifFile(m_Dir.path(), QStringLiteral("calls.tif"), ExifTestSupport::Picture(640, 480),
                                    settings, &camera)
                != nullptr);
        // The counter is read after the write, so only the calls made by GetThumbnail are counted.
        const qint64 before = CMWorkCounters::Get(CMWorkCounters::EXIF_FILE_CALLS);
        QBuffer* buffer = nullptr;
        TifExifReadWrite reader(nullptr);
        QVERIFY(reader.GetThumbnail(m_Dir.filePath(QStringLiteral("calls.tif")), &buffer));
        // GetThumbnail hands the new buffer to the caller, who deletes it.
        delete buffer;
        // The exact count of seven pins how few file reads and seeks the parse makes; any extra
        // file access changes it.
        QCOMPARE(CMWorkCounters::Get(CMWorkCounters::EXIF_FILE_CALLS) - before, qint64(7));
    }
};

KX_TEST_GUILESS_MAIN(TestExifFileView)
#include "tst_ExifFileView.moc"
