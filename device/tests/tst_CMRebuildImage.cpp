/*
 * Qt Test cases for rebuilding live camera frames: CMFrameAssembler joins numbered fragments into
 * whole frames, and CMRebuildImage takes fragment maps through its link, reassembles them on its
 * own thread, checks and decodes JPEG frames, scales them for the view and emits NewImage or
 * PictureRemade. The helpers at the top build fragment lists (Pattern, Cut, Stamp, ToMap), patch a
 * JPEG header to declare another size (DeclaringSize) and park the reassembly thread (ThreadHold)
 * so that fragments pile up in its queue. Assembler tests run synchronously, some on a clock the
 * test moves through ClockedAssembler. CMRebuildImage tests feed maps, wait with QTRY macros for
 * its signals, and read the log text written after an offset taken before they act. A gain of 100
 * plus the fragment count tells a test which frame a signal or a picture came from.
 */
#include "core/CMCommonDef.h"
#include "device/CMFrameAssembler.h"
#include "device/CMFrameScaler.h"
#include "device/CMJpegDecoder.h"
#include "device/CMPlaneScaler.h"
#include "device/CMPictureFit.h"
#include "device/CMRebuildImage.h"
#include "device/CMRebuildImageLink.h"
#include "core/CMLog.h"
#include "core/CMWorkCounters.h"
#include "testsupport/KxAwait.h"
#include "testsupport/KxLogSince.h"
#include "testsupport/KxTestMain.h"
#include "testsupport/KxPicture.h"
#include "testsupport/KxThreadTurn.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>
#include <QImage>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSemaphore>

#include <algorithm>

// What QCOMPARE prints of an assembler's answer.
static char* toString(CMFrameAssembler::EN_ADD_RESULT result)
{
    // QCOMPARE prints the enum through this overload; the names are indexed by the enumerator's
    // value, so the table must list them in the enum's order, and a value outside it prints as its
    // number, e.g. 7 prints as 7.
    static const char* const NAMES[] = {"ADD_STORED", "ADD_COMPLETE", "ADD_SKIPPED", "ADD_REJECTED", "ADD_AHEAD"};
    const int index = int(result);
    // QTest frees what toString returns with delete[], which is why the text is copied with
    // qstrdup; the temporary QByteArray from number() lives until the end of this full expression,
    // after the copy is made.
    return qstrdup(index >= 0 && index < int(sizeof NAMES / sizeof *NAMES) ? NAMES[index]
                                                                            : QByteArray::number(index).constData());
}

namespace {

using Fragment = CMFrameAssembler::Fragment;

// A small JPEG whose frame header (SOF0) declares another picture size.
QByteArray DeclaringSize(const QByteArray& jpeg, const QSize& declared)
{
    QByteArray out = jpeg;
    // The first FF C0 pair in the bytes is taken as the baseline frame header.
    const int sof = out.indexOf(QByteArray("\xFF\xC0", 2));
    // Nine bytes from the marker reach the last width byte; with no marker or too few bytes the
    // result is empty, which callers such as thinFrameIsNotDecoded check with isEmpty.
    if (sof < 0 || sof + 9 > out.size()) {
        return QByteArray();
    }
    // FF C0, length (2), precision (1), height (2), width (2).
    out[sof + 5] = static_cast<char>(declared.height() >> 8);
    out[sof + 6] = static_cast<char>(declared.height() & 0xFF);
    // Each value is written big-endian, high byte first: 7680 x 4320 puts height bytes 0x10 0xE0
    // and width bytes 0x1E 0x00.
    out[sof + 7] = static_cast<char>(declared.width() >> 8);
    out[sof + 8] = static_cast<char>(declared.width() & 0xFF);
    // Only the four size bytes change, so the scans still hold the small picture: a reader reports
    // the declared size from the header while the data stays far smaller than a real picture of
    // that size.
    return out;
}

// A flat picture as Qt's own writer encodes it.
QByteArray FlatJpeg(const QSize& size, QImage::Format format, int quality, bool optimized, bool progressive)
{
    // One flat grey fills the picture, so the encoder has almost no detail to store and the bytes
    // stay close to the least a picture of that size can take.
    QImage image(size, format);
    image.fill(QColor(128, 128, 128));
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(quality);
    writer.setOptimizedWrite(optimized);
    writer.setProgressiveScanWrite(progressive);
    // A failed write leaves jpeg empty; frameDataRatio checks for that before reading the size.
    writer.write(image);
    return jpeg;
}

QString LogSince(qint64 offset)
{
    // The text the log gained past offset, a byte count that LogSize took before the test acted,
    // read as UTF-8.
    return QString::fromUtf8(KxLogSince(offset));
}

qint64 LogSize()
{
    // The log is set up first so that its file exists; the size read here is the offset later
    // LogSince calls start from, which leaves out lines from earlier tests.
    EnsureLogInitialized();
    return QFile(LogFilePath()).size();
}

QByteArray Pattern(int size, int seed)
{
    QByteArray data(size, '\0');
    for (int i = 0; i < size; ++i) {
        // Byte i is i * 7 + seed cut to 8 bits, so different seeds give different data of the same
        // size: Pattern(3, 1) is 1, 8, 15.
        data[i] = static_cast<char>(i * 7 + seed);
    }
    return data;
}

// Frames n milliseconds apart, as a unit streaming faster than any test.
QString Stamp(int n)
{
    // The milliseconds are padded to three digits, so stamps sort as strings in the order of n
    // (Stamp(5) before Stamp(50)) and characters 20 to 22 hold n again; n above 999 no longer fits
    // that field.
    return QStringLiteral("2025/04/01 09:30:00.%1").arg(n, 3, 10, QLatin1Char('0'));
}

// Cuts data into count fragments; the last carries gain 100 + count.
QList<Fragment> Cut(const QByteArray& data, const QString& stamp, int count)
{
    QList<Fragment> list;
    // Pieces are the size divided by count, rounded up, so only the last may be shorter: 100 bytes
    // in 3 gives 34, 34 and 32, and 300 in 3 gives three of 100.
    const int piece = (data.size() + count - 1) / count;
    for (int n = 1; n <= count; ++n) {
        Fragment f;
        f.strDatetime = stamp;
        f.iCount = count;
        f.iNumber = n;
        f.iTotalSize = data.size();
        // Fragments are numbered from 1 and each starts where the one before ended; mid stops at
        // the end of data, which keeps the last piece short.
        f.iStartPos = (n - 1) * piece;
        f.baData = data.mid(f.iStartPos, piece);
        f.iDataSize = f.baData.size();
        // Only the last fragment carries the camera values, the rule ToMap follows too; the gain
        // of 100 + count is how tests learn which frame was shown, e.g. a frame cut in 4 comes
        // back with gain 104.
        if (n == count) {
            f.iCameraMode = 2;
            f.iCameraGain = 100 + count;
            f.iCameraEV = 3;
            f.bAELock = true;
        }
        list.append(f);
    }
    return list;
}

QVariantMap ToMap(const Fragment& f)
{
    // The map has the keys the link reads, every fragment marked as live data.
    QVariantMap map;
    map.insert(KEY_KIND, KIND_LIVE);
    map.insert(KEY_DATETIME, f.strDatetime);
    map.insert(KEY_COUNT, f.iCount);
    map.insert(KEY_NUMBER, f.iNumber);
    map.insert(KEY_TOTAL_SIZE, f.iTotalSize);
    map.insert(KEY_START_POS, f.iStartPos);
    map.insert(KEY_DATA_SIZE, f.iDataSize);
    map.insert(KEY_DATA, f.baData);
    // Camera keys go only into the last fragment's map, as Cut filled them only there.
    if (f.iNumber == f.iCount) {
        map.insert(KEY_CAMERA_MODE, f.iCameraMode);
        map.insert(KEY_CAMERA_GAIN, f.iCameraGain);
        map.insert(KEY_CAMERA_EV, f.iCameraEV);
        map.insert(KEY_CAMERA_AE_LOCK, f.bAELock);
    }
    return map;
}

QString ClockStamp(const QDateTime& time)
{
    // The same layout as Stamp, built from a real time, so stamps made by QDateTime arithmetic
    // both sort as strings and differ by real time steps.
    return time.toString(QStringLiteral("yyyy/MM/dd hh:mm:ss.zzz"));
}

// An assembler on a clock that the test moves.
struct ClockedAssembler
{
    ClockedAssembler()
    {
        // The clock lambda captures this, so the assembler reads now from this very object; a copy
        // of the struct would still read the original's field.
        assembler.SetClock([this] { return now; });
    }
    // Adds every fragment of a two-fragment frame; true when it is shown.
    bool AddFrame(const QString& stamp, int seed)
    {
        CMFrameAssembler::Frame frame;
        bool shown = false;
        // A 64-byte pattern in two fragments; shown keeps only the result of the last Add, the one
        // that can complete the frame.
        for (const Fragment& f : Cut(Pattern(64, seed), stamp, 2)) {
            shown = assembler.Add(f, frame) == CMFrameAssembler::ADD_COMPLETE;
        }
        // Completed stamps are recorded in order, so tests compare the list with the stamps they
        // expect to see.
        if (shown) {
            this->shown.append(frame.strDatetime);
        }
        return shown;
    }
    CMFrameAssembler assembler;
    // Milliseconds on the assembler's clock, starting at 1000000; tests move it forward by hand.
    qint64 now = 1000000;
    QStringList shown;
};

// Holds the thread of an object until Release: what is sent to it meanwhile waits.
class ThreadHold
{
public:
    // Parks the object's thread inside a queued lambda that signals m_Holding and then blocks on
    // m_Resume. The constructor waits for m_Holding, so when it returns the thread is parked and
    // every event posted to the object queues behind it. The object must live in another thread
    // than the caller, or that wait never ends.
    explicit ThreadHold(QObject* object) : m_pObject(object)
    {
        QMetaObject::invokeMethod(
            object,
            [this] {
                m_Holding.release();
                m_Resume.acquire();
            },
            Qt::QueuedConnection);
        m_Holding.acquire();
    }
    // Releasing in the destructor keeps a test that fails and returns early from leaving the
    // thread parked for good.
    ~ThreadHold() { Release(); }
    // Returns once the thread has let go of this object.
    void Release()
    {
        // The flag makes a second call, such as the destructor's after an explicit Release, do
        // nothing.
        if (!m_bReleased) {
            m_bReleased = true;
            m_Resume.release();
            // The empty call is queued behind whatever was posted while the thread was held, and
            // blocking on it returns only after the thread has run those events too.
            QMetaObject::invokeMethod(m_pObject, [] {}, Qt::BlockingQueuedConnection);
        }
    }

private:
    QObject* m_pObject;
    // Released by the parked lambda once it runs; the constructor waits on it.
    QSemaphore m_Holding;
    // Released by Release to let the parked lambda return.
    QSemaphore m_Resume;
    bool m_bReleased = false;
};

} // namespace

// Each private slot is one test case; a slot with a _data partner runs once per row its partner
// adds, reading the columns with QFETCH.
class TestCMRebuildImage : public QObject
{
    Q_OBJECT
private slots:
    // Signals that a test's threads queued for its lambdas, and that it
    // returned before taking, would reach the locals of the next one.
    void cleanup() { QCoreApplication::removePostedEvents(this, QEvent::MetaCall); }
    void outOfOrderFrameCompletesOnLastArrival_data();
    void outOfOrderFrameCompletesOnLastArrival();
    void singleFragmentFrame();
    void interleavedFrames();
    void newerFrameDropsOlderOne();
    void sameDatetimeIsShownAgain();
    void duplicateNeverFillsAHole();
    void duplicateReplacesEarlierCopy();
    void badFragmentIsRejected_data();
    void badFragmentIsRejected();
    void overlappingFragmentsDoNotMakeAFrame();
    void fragmentDisagreeingWithItsFrame();
    void framesInProgressAreBounded();
    void lateCopyDoesNotPushOutAFrame();
    void resetForgetsLastDatetime();
    void shuffledAndInterleavedStream();
    void readFragmentOfMissingFields();
    void forgedFutureFramesExpire();
    void forgedFloodDoesNotStarveRealFrames_data();
    void forgedFloodDoesNotStarveRealFrames();
    void clockStepIsFollowed_data();
    void clockStepIsFollowed();
    void reorderedOlderFrameIsNotShown();
    void forgedFutureFrameBetweenRealFrames_data();
    void forgedFutureFrameBetweenRealFrames();
    void emptyFragmentsDoNotKeepAFrameAlive();
    void newestCompleteFrameWinsBeforeDecoding();
    void oneWakeForAWaitingQueue();
    void frameDataRatio_data();
    void frameDataRatio();
    void thinFrameIsNotDecoded_data();
    void thinFrameIsNotDecoded();
    void onlyJpegIsDecoded_data();
    void onlyJpegIsDecoded();
    void stampIsLoggedAsSent_data();
    void stampIsLoggedAsSent();
    void fragmentLinesAreThrottled();

    void threadDecodesAndSignals();
    void undecodableFrameKeepsLastPicture();
    void frameSizeLimit_data();
    void frameSizeLimit();
    void oversizedFrameIsNotDecoded_data();
    void oversizedFrameIsNotDecoded();
    void sessionResetAcceptsOlderClock();
    void linkOutlivesReassembly();
    void hiddenFramesAreJoinedNotDecoded();
    void resetDropsTheKeptFrame();
    void queueIsBounded_data();
    void queueIsBounded();
    void decodedForTheBox_data();
    void decodedForTheBox();
    void largerBoxDecodesTheLastFrameAgain();
    void scaledForTheFitView_data();
    void scaledForTheFitView();
    void fitViewFrameIsScaledAsDecoded();
    void shownSmallerIsScaledAsStored_data();
    void shownSmallerIsScaledAsStored();
    void hiddenFrameHeaderIsReadWhenShown();
    void noLinePerFrame();
    void summaryLine();
    void overtakenFramesAreCountedNotLogged();
    void framesRunningAhead_data();
    void framesRunningAhead();
};

void TestCMRebuildImage::outOfOrderFrameCompletesOnLastArrival_data()
{
    // The same fragments are run with joining on and off; the second row's name refers to the
    // explicit Join calls made later.
    QTest::addColumn<bool>("joining");
    QTest::newRow("joined") << true;
    // A frame that may never be shown is completed without copying its bytes.
    QTest::newRow("joined when asked") << false;
}

// Fragments arrive third, first, second: each Add before the last missing piece only stores, and
// the frame is handed out on the arrival that fills it, whatever its number.
void TestCMRebuildImage::outOfOrderFrameCompletesOnLastArrival()
{
    QFETCH(bool, joining);
    CMFrameAssembler a;
    a.SetJoining(joining);
    const QByteArray data = Pattern(300, 1);
    const QList<Fragment> parts = Cut(data, Stamp(1), 3);
    CMFrameAssembler::Frame frame;
    QCOMPARE(a.Add(parts[2], frame), CMFrameAssembler::ADD_STORED);
    QCOMPARE(a.Add(parts[0], frame), CMFrameAssembler::ADD_STORED);
    QCOMPARE(a.Add(parts[1], frame), CMFrameAssembler::ADD_COMPLETE);
    QCOMPARE(frame.Size(), 300);
    // With joining off the frame keeps the fragments' byte arrays as parts, sharing their storage;
    // Join builds baData from them, and a second call must leave that result unchanged, which the
    // comparison below checks.
    if (!joining) {
        QVERIFY(frame.baData.isEmpty());
        // The parts share the fragments' bytes.
        QCOMPARE(frame.parts.size(), 3);
        QCOMPARE(frame.parts.at(0).second.constData(), parts[0].baData.constData());
        frame.Join();
        frame.Join();
    }
    QCOMPARE(frame.baData, data);
    // Gain 103 and mode 2 come from the last fragment of a frame cut in 3, though it was the first
    // to arrive.
    QCOMPARE(frame.iCameraGain, 103);
    QCOMPARE(frame.iCameraMode, 2);
    QCOMPARE(frame.bAELock, true);
    // The completed frame leaves the table, and its stamp becomes the one later frames are
    // measured against.
    QCOMPARE(a.FramesInProgress(), 0);
    QCOMPARE(a.LastDatetime(), Stamp(1));
}

void TestCMRebuildImage::singleFragmentFrame()
{
    CMFrameAssembler a;
    CMFrameAssembler::Frame frame;
    // A frame of one fragment completes on its only Add, with no stored step.
    QCOMPARE(a.Add(Cut(Pattern(10, 2), Stamp(1), 1)[0], frame), CMFrameAssembler::ADD_COMPLETE);
    QCOMPARE(frame.baData, Pattern(10, 2));
}

void TestCMRebuildImage::interleavedFrames()
{
    CMFrameAssembler a;
    const auto A = Cut(Pattern(100, 1), Stamp(1), 2);
    const auto B = Cut(Pattern(100, 2), Stamp(2), 2);
    CMFrameAssembler::Frame frame;
    // Two frames can be in progress at once; finishing the older one first leaves the newer one in
    // the table to complete later.
    QCOMPARE(a.Add(A[0], frame), CMFrameAssembler::ADD_STORED);
    QCOMPARE(a.Add(B[0], frame), CMFrameAssembler::ADD_STORED);
    QCOMPARE(a.Add(A[1], frame), CMFrameAssembler::ADD_COMPLETE);
    QCOMPARE(frame.strDatetime, Stamp(1));
    QCOMPARE(a.Add(B[1], frame), CMFrameAssembler::ADD_COMPLETE);
    QCOMPARE(frame.strDatetime, Stamp(2));
    QCOMPARE(frame.baData, Pattern(100, 2));
}

void TestCMRebuildImage::newerFrameDropsOlderOne()
{
    CMFrameAssembler a;
    const auto A = Cut(Pattern(100, 1), Stamp(1), 2);
    const auto B = Cut(Pattern(100, 2), Stamp(2), 1);
    CMFrameAssembler::Frame frame;
    QCOMPARE(a.Add(A[0], frame), CMFrameAssembler::ADD_STORED);
    // Completing the newer frame B drops the older A still in progress, and A's missing half later
    // comes back ADD_SKIPPED as older than the frame last completed.
    QCOMPARE(a.Add(B[0], frame), CMFrameAssembler::ADD_COMPLETE);
    QCOMPARE(a.FramesInProgress(), 0);
    QCOMPARE(a.Add(A[1], frame), CMFrameAssembler::ADD_SKIPPED);
}

void TestCMRebuildImage::sameDatetimeIsShownAgain()
{
    CMFrameAssembler a;
    const auto A = Cut(Pattern(10, 1), Stamp(1), 1);
    CMFrameAssembler::Frame frame;
    // A stamp equal to the last one completed is not older, so the same one-fragment frame
    // completes a second time.
    QCOMPARE(a.Add(A[0], frame), CMFrameAssembler::ADD_COMPLETE);
    QCOMPARE(a.Add(A[0], frame), CMFrameAssembler::ADD_COMPLETE);
}

void TestCMRebuildImage::duplicateNeverFillsAHole()
{
    CMFrameAssembler a;
    const auto A = Cut(Pattern(90, 1), Stamp(1), 3);
    CMFrameAssembler::Frame frame;
    // Each fragment is sent twice; the copies are stored again but never count as another piece,
    // so only the third distinct fragment completes the frame.
    QCOMPARE(a.Add(A[0], frame), CMFrameAssembler::ADD_STORED);
    QCOMPARE(a.Add(A[0], frame), CMFrameAssembler::ADD_STORED);
    QCOMPARE(a.Add(A[1], frame), CMFrameAssembler::ADD_STORED);
    QCOMPARE(a.Add(A[1], frame), CMFrameAssembler::ADD_STORED);
    QCOMPARE(a.Add(A[2], frame), CMFrameAssembler::ADD_COMPLETE);
    QCOMPARE(frame.baData, Pattern(90, 1));
}

void TestCMRebuildImage::duplicateReplacesEarlierCopy()
{
    CMFrameAssembler a;
    auto A = Cut(Pattern(60, 1), Stamp(1), 2);
    Fragment bad = A[0];
    bad.baData.fill('!');
    CMFrameAssembler::Frame frame;
    // A first copy filled with '!' is replaced by the later good copy of the same number: the
    // frame holds the pattern, not the exclamation marks.
    QCOMPARE(a.Add(bad, frame), CMFrameAssembler::ADD_STORED);
    QCOMPARE(a.Add(A[0], frame), CMFrameAssembler::ADD_STORED);
    QCOMPARE(a.Add(A[1], frame), CMFrameAssembler::ADD_COMPLETE);
    QCOMPARE(frame.baData, Pattern(60, 1));
}

void TestCMRebuildImage::badFragmentIsRejected_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("number");
    QTest::addColumn<int>("total");
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("dataSize");
    QTest::addColumn<int>("bytes");
    // Each row breaks one rule of a single fragment and keeps the rest valid; bytes is the real
    // length of baData beside the declared dataSize.
    QTest::newRow("number 0") << 2 << 0 << 100 << 0 << 10 << 10;
    QTest::newRow("number above count") << 2 << 3 << 100 << 0 << 10 << 10;
    QTest::newRow("count 0") << 0 << 1 << 100 << 0 << 10 << 10;
    QTest::newRow("count negative") << -4 << 1 << 100 << 0 << 10 << 10;
    QTest::newRow("count too large") << CMFrameAssembler::MAX_FRAGMENT_COUNT + 1 << 1 << 100 << 0 << 10 << 10;
    QTest::newRow("total 0") << 1 << 1 << 0 << 0 << 0 << 0;
    QTest::newRow("total too large") << 1 << 1 << CMFrameAssembler::MAX_FRAME_SIZE + 1 << 0 << 10 << 10;
    QTest::newRow("start negative") << 1 << 1 << 100 << -1 << 10 << 10;
    QTest::newRow("data size above data") << 1 << 1 << 100 << 0 << 20 << 10;
    QTest::newRow("data size below data") << 1 << 1 << 100 << 0 << 5 << 10;
    QTest::newRow("data size negative") << 1 << 1 << 100 << 0 << -10 << 0;
    // Start 95 plus 10 bytes ends at 105, past the total of 100.
    QTest::newRow("past total") << 1 << 1 << 100 << 95 << 10 << 10;
    // A start far beyond any total must be refused too, not only one a few bytes past it.
    QTest::newRow("start far past total") << 1 << 1 << 100 << 2147483600 << 10 << 10;
}

void TestCMRebuildImage::badFragmentIsRejected()
{
    QFETCH(int, count);
    QFETCH(int, number);
    QFETCH(int, total);
    QFETCH(int, start);
    QFETCH(int, dataSize);
    QFETCH(int, bytes);
    Fragment f;
    f.strDatetime = Stamp(1);
    f.iCount = count;
    f.iNumber = number;
    f.iTotalSize = total;
    f.iStartPos = start;
    f.iDataSize = dataSize;
    f.baData = QByteArray(bytes, 'x');
    CMFrameAssembler a;
    CMFrameAssembler::Frame frame;
    QString reason;
    // A rejected fragment reports why through the optional reason and leaves nothing in the table.
    QCOMPARE(a.Add(f, frame, &reason), CMFrameAssembler::ADD_REJECTED);
    QVERIFY(!reason.isEmpty());
    QCOMPARE(a.FramesInProgress(), 0);
}

void TestCMRebuildImage::overlappingFragmentsDoNotMakeAFrame()
{
    // Two fragments that both start at 0 leave the second half of the frame
    // unwritten: the frame is not handed out.
    CMFrameAssembler a;
    CMFrameAssembler::Frame frame;
    Fragment f;
    f.strDatetime = Stamp(1);
    f.iCount = 2;
    f.iTotalSize = 8;
    f.iStartPos = 0;
    f.iDataSize = 4;
    f.baData = QByteArray(4, 'x');
    f.iNumber = 1;
    // Fragment 1 covers bytes 0 to 3 of 8; fragment 2 claims the same start, so the two pieces
    // would leave bytes 4 to 7 empty.
    QCOMPARE(a.Add(f, frame), CMFrameAssembler::ADD_STORED);
    f.iNumber = 2;
    QString reason;
    // The refusal names the gap with a reason containing cover, and fragment 1 stays stored.
    QCOMPARE(a.Add(f, frame, &reason), CMFrameAssembler::ADD_REJECTED);
    QVERIFY2(reason.contains("cover"), qPrintable(QStringLiteral("reason: \"%1\"").arg(reason)));
    // The right second fragment, sent again, completes it.
    f.iStartPos = 4;
    f.baData = QByteArray(4, 'y');
    QCOMPARE(a.Add(f, frame), CMFrameAssembler::ADD_COMPLETE);
    QCOMPARE(frame.baData, QByteArray("xxxxyyyy"));
}

void TestCMRebuildImage::fragmentDisagreeingWithItsFrame()
{
    CMFrameAssembler a;
    auto A = Cut(Pattern(100, 1), Stamp(1), 2);
    CMFrameAssembler::Frame frame;
    QCOMPARE(a.Add(A[0], frame), CMFrameAssembler::ADD_STORED);
    Fragment other = A[1];
    // A frame's total size and fragment count are set by its first fragment; a later one declaring
    // 200 bytes or 3 fragments is refused.
    other.iTotalSize = 200;
    QCOMPARE(a.Add(other, frame), CMFrameAssembler::ADD_REJECTED);
    other = A[1];
    other.iCount = 3;
    QCOMPARE(a.Add(other, frame), CMFrameAssembler::ADD_REJECTED);
    // Overlapping pieces may not hold more than the frame's size.
    other = A[1];
    other.iStartPos = 10;
    other.baData = Pattern(60, 9);
    other.iDataSize = 60;
    // Pieces 0..49 and 10..69 would hold 110 bytes for a frame of 100, so this one is refused as
    // well.
    QCOMPARE(a.Add(other, frame), CMFrameAssembler::ADD_REJECTED);
    // None of the refused fragments spoiled the frame: the real second half still completes it
    // with the original pattern.
    QCOMPARE(a.Add(A[1], frame), CMFrameAssembler::ADD_COMPLETE);
    QCOMPARE(frame.baData, Pattern(100, 1));
}

void TestCMRebuildImage::framesInProgressAreBounded()
{
    CMFrameAssembler a;
    CMFrameAssembler::Frame frame;
    for (int i = 0; i < 40; ++i) {
        // Forty first halves with rising stamps; the table must stay within its bound after every
        // Add, pushing out the oldest frames.
        QCOMPARE(a.Add(Cut(Pattern(100, i), Stamp(10 + i), 2)[0], frame), CMFrameAssembler::ADD_STORED);
        QVERIFY(a.FramesInProgress() <= CMFrameAssembler::MAX_FRAMES_IN_PROGRESS);
    }
    // Each frame past the bound pushed one out, so the count is 40 less the bound.
    QCOMPARE(a.EvictedFrames(), 40 - CMFrameAssembler::MAX_FRAMES_IN_PROGRESS);
    // The newest frames are the ones kept.
    QCOMPARE(a.Add(Cut(Pattern(100, 39), Stamp(49), 2)[1], frame), CMFrameAssembler::ADD_COMPLETE);
    // An older frame than all those held does not push one out.
    QCOMPARE(a.Add(Cut(Pattern(100, 0), Stamp(50), 2)[0], frame), CMFrameAssembler::ADD_STORED);
}

void TestCMRebuildImage::lateCopyDoesNotPushOutAFrame()
{
    CMFrameAssembler a;
    CMFrameAssembler::Frame frame;
    // Frame 10 is completed first, so it is the stamp later fragments are compared with.
    QCOMPARE(a.Add(Cut(Pattern(10, 1), Stamp(10), 1)[0], frame), CMFrameAssembler::ADD_COMPLETE);
    // The table is filled to its bound with frames 20 upwards.
    for (int i = 0; i < CMFrameAssembler::MAX_FRAMES_IN_PROGRESS; ++i) {
        QCOMPARE(a.Add(Cut(Pattern(100, i), Stamp(20 + i), 2)[0], frame), CMFrameAssembler::ADD_STORED);
    }
    // A fragment of a frame older than the one shown, with the table full.
    QCOMPARE(a.Add(Cut(Pattern(100, 5), Stamp(5), 2)[0], frame), CMFrameAssembler::ADD_SKIPPED);
    // The stale fragment was skipped before it could take a place, so no frame was pushed out and
    // frame 20 can still complete.
    QCOMPARE(a.EvictedFrames(), 0);
    QCOMPARE(a.Add(Cut(Pattern(100, 0), Stamp(20), 2)[1], frame), CMFrameAssembler::ADD_COMPLETE);
}

void TestCMRebuildImage::resetForgetsLastDatetime()
{
    CMFrameAssembler a;
    CMFrameAssembler::Frame frame;
    QCOMPARE(a.Add(Cut(Pattern(10, 1), Stamp(50), 1)[0], frame), CMFrameAssembler::ADD_COMPLETE);
    // After frame 50 is shown, frame 5 is skipped as older while frame 60 is stored; Reset must
    // clear both the stored frame and the stamp last shown, so frame 5 is whole again at once.
    QCOMPARE(a.Add(Cut(Pattern(10, 1), Stamp(5), 2)[0], frame), CMFrameAssembler::ADD_SKIPPED);
    QCOMPARE(a.Add(Cut(Pattern(10, 1), Stamp(60), 2)[0], frame), CMFrameAssembler::ADD_STORED);
    a.Reset();
    QCOMPARE(a.FramesInProgress(), 0);
    QCOMPARE(a.Add(Cut(Pattern(10, 1), Stamp(5), 1)[0], frame), CMFrameAssembler::ADD_COMPLETE);
}

void TestCMRebuildImage::shuffledAndInterleavedStream()
{
    // Fixed seeds make the stream the same on every run: 30 frames of 1 to 12 fragments each, each
    // frame's fragments shuffled.
    QRandomGenerator random(7);
    QList<QByteArray> originals;
    QList<Fragment> stream;
    QList<Fragment> pending;
    for (int i = 0; i < 30; ++i) {
        originals.append(Pattern(1000 + i * 13, i));
        QList<Fragment> parts = Cut(originals.last(), Stamp(i), 1 + static_cast<int>(random.bounded(12)));
        std::shuffle(parts.begin(), parts.end(), std::mt19937(i));
        // Merge the next frame's fragments into the tail of this one.
        pending += parts;
        // A window of four: while more than four fragments wait, one of the first four is sent at
        // random, so a frame's last fragments mix with the next frame's first ones.
        while (pending.size() > 4) {
            const int pick = static_cast<int>(random.bounded(qMin(4, pending.size())));
            stream.append(pending.takeAt(pick));
        }
    }
    // The fragments left in the window go out in order at the end.
    stream += pending;
    CMFrameAssembler a;
    CMFrameAssembler::Frame frame;
    QString last;
    int shown = 0;
    for (const Fragment& f : qAsConst(stream)) {
        if (a.Add(f, frame) == CMFrameAssembler::ADD_COMPLETE) {
            // Frames must come out in rising order, and each holds the bytes of the frame its
            // stamp names; characters 20 to 22 of the stamp give its index.
            QVERIFY(frame.strDatetime > last);
            last = frame.strDatetime;
            const int index = frame.strDatetime.mid(20, 3).toInt();
            QCOMPARE(frame.baData, originals.at(index));
            ++shown;
        }
    }
    // Some frames are lost when a newer one completes first; at least two thirds, 20 of 30, must
    // get through.
    QVERIFY(shown >= 20);
}

void TestCMRebuildImage::readFragmentOfMissingFields()
{
    // The count comes as the text 3 and is read as a number; missing keys leave number 0 and no
    // data, and number 0 makes the fragment refused.
    const Fragment f = CMFrameAssembler::ReadFragment(QVariantMap{{KEY_KIND, KIND_LIVE}, {KEY_COUNT, "3"}});
    QCOMPARE(f.iCount, 3);
    QCOMPARE(f.iNumber, 0);
    QVERIFY(f.baData.isEmpty());
    CMFrameAssembler a;
    CMFrameAssembler::Frame frame;
    QCOMPARE(a.Add(f, frame), CMFrameAssembler::ADD_REJECTED);
}

void TestCMRebuildImage::forgedFutureFramesExpire()
{
    ClockedAssembler c;
    const QDateTime start(QDate(2025, 4, 1), QTime(10, 0));
    // A real frame is shown first.
    QVERIFY(c.AddFrame(ClockStamp(start), 0));
    // A burst of first fragments of frames stamped an hour ahead fills every slot.
    CMFrameAssembler::Frame frame;
    for (int i = 0; i < CMFrameAssembler::MAX_FRAMES_IN_PROGRESS; ++i) {
        // Stamps an hour ahead and a second apart, so each first fragment starts its own frame.
        const Fragment forged = Cut(Pattern(64, i), ClockStamp(start.addSecs(3600 + i)), 2)[0];
        QCOMPARE(c.assembler.Add(forged, frame), CMFrameAssembler::ADD_STORED);
    }
    const qint64 burstEnd = c.now;
    // Every 100 ms the same fragments again and ones that fail their
    // frame's checks: neither adds bytes, so neither keeps a frame alive.
    while (c.now - burstEnd < CMFrameAssembler::FRAME_EXPIRY_MS - 100) {
        c.now += 100;
        for (int k = 0; k < CMFrameAssembler::MAX_FRAMES_IN_PROGRESS; ++k) {
            const Fragment again = Cut(Pattern(64, k), ClockStamp(start.addSecs(3600 + k)), 2)[0];
            QCOMPARE(c.assembler.Add(again, frame), CMFrameAssembler::ADD_STORED);
            // Cut in three, this first piece declares another count and size than the frame it
            // names, so it fails that frame's checks.
            const Fragment misfit = Cut(Pattern(64, k), ClockStamp(start.addSecs(3600 + k)), 3)[0];
            QCOMPARE(c.assembler.Add(misfit, frame), CMFrameAssembler::ADD_REJECTED);
        }
    }
    // No frame has expired yet, though fragments for each kept arriving.
    QCOMPARE(c.assembler.FramesInProgress(), CMFrameAssembler::MAX_FRAMES_IN_PROGRESS);
    // At exactly the expiry time after the burst, the next real frame finds every held frame
    // expired and completes, leaving the table empty.
    c.now = burstEnd + CMFrameAssembler::FRAME_EXPIRY_MS;
    QVERIFY(c.AddFrame(ClockStamp(start.addSecs(1)), 1));
    QCOMPARE(c.assembler.FramesInProgress(), 0);
}

void TestCMRebuildImage::forgedFloodDoesNotStarveRealFrames_data()
{
    // What the forged datagrams carry: the same first fragment again and
    // again, or ever new fragments of frames of many.
    QTest::addColumn<bool>("newBytes");
    QTest::newRow("repeated fragments") << false;
    QTest::newRow("new fragments") << true;
}

void TestCMRebuildImage::forgedFloodDoesNotStarveRealFrames()
{
    QFETCH(bool, newBytes);
    ClockedAssembler c;
    const QDateTime start(QDate(2025, 4, 1), QTime(10, 0));
    const int held = CMFrameAssembler::MAX_FRAMES_IN_PROGRESS;
    // New-byte forgeries declare the largest fragment count so that each can keep adding
    // fragments; repeated ones are two-fragment frames.
    const int forgedCount = newBytes ? CMFrameAssembler::MAX_FRAGMENT_COUNT : 2;
    int sent = 0;
    // Forged datagrams cycling through frames stamped a day ahead.
    const auto forge = [&] {
        // k cycles through as many forged stamps as the table holds frames, a millisecond apart
        // and a day ahead; with new bytes the number rises by one per full cycle, e.g. sent = held
        // + 2 gives k = 2, number 2 and start 1.
        const int k = sent % held;
        const int number = newBytes ? 1 + sent / held : 1;
        Fragment f;
        f.strDatetime = ClockStamp(start.addDays(1).addMSecs(k));
        f.iCount = forgedCount;
        f.iNumber = number;
        // Total size equals the count, one byte per fragment at start number - 1, so each new
        // number adds a byte the frame had not held.
        f.iTotalSize = forgedCount;
        f.iStartPos = number - 1;
        f.baData = QByteArray(1, 'f');
        f.iDataSize = 1;
        CMFrameAssembler::Frame frame;
        // A forged frame never completes; QVERIFY here returns only from the lambda, but a failure
        // is still recorded.
        QVERIFY(c.assembler.Add(f, frame) != CMFrameAssembler::ADD_COMPLETE);
        ++sent;
    };
    // Real frames of three fragments at 10 fps for 20 s, with a forged
    // datagram before each fragment and one between frames.
    QStringList expected;
    // Four forgeries per real frame: one before each of its three fragments and one in the 100 ms
    // gap, so the table is flooded throughout.
    for (int i = 0; i < 200; ++i) {
        const QString stamp = ClockStamp(start.addMSecs(100 * i));
        expected.append(stamp);
        CMFrameAssembler::Frame frame;
        for (const Fragment& f : Cut(Pattern(96, i), stamp, 3)) {
            forge();
            if (c.assembler.Add(f, frame) == CMFrameAssembler::ADD_COMPLETE) {
                QCOMPARE(frame.baData, Pattern(96, i));
                c.shown.append(frame.strDatetime);
            }
        }
        c.now += 62;
        forge();
        c.now += 38;
    }
    // All 200 real frames are shown and in order, despite the flood.
    QCOMPARE(c.shown, expected);
}

void TestCMRebuildImage::clockStepIsFollowed_data()
{
    // stepMs is the assembler-clock time between frames, stepSecs how far the unit's clock jumps.
    QTest::addColumn<int>("stepMs");
    QTest::addColumn<int>("stepSecs");
    QTest::newRow("an hour back, 10 fps") << 100 << -3600;
    QTest::newRow("an hour back, 2 fps") << 500 << -3600;
    // With stepMs 0 the assembler clock never moves, so only the count of frames can settle the
    // step.
    QTest::newRow("five seconds back, frames at once") << 0 << -5;
    QTest::newRow("an hour ahead, 10 fps") << 100 << 3600;
    QTest::newRow("an hour ahead, 2 fps") << 500 << 3600;
    QTest::newRow("five seconds ahead, 50 fps") << 20 << 5;
}

// The unit's clock is set back or ahead in a stream: after a few frames
// the new time counts, and each frame is shown again as it completes.
void TestCMRebuildImage::clockStepIsFollowed()
{
    QFETCH(int, stepMs);
    QFETCH(int, stepSecs);
    ClockedAssembler c;
    QDateTime unit(QDate(2025, 4, 1), QTime(10, 0));
    // Five frames 100 ms apart in stamp time are shown one by one.
    for (int i = 0; i < 5; ++i) {
        QVERIFY(c.AddFrame(ClockStamp(unit), i));
        unit = unit.addMSecs(100);
        c.now += stepMs;
    }
    const QString lastBefore = c.shown.last();
    // The stamp jumps, then frames keep coming until one is shown again or 50 have been sent.
    unit = unit.addSecs(stepSecs);
    const qint64 stepAt = c.now;
    int frames = 0;
    while (c.shown.size() == 5 && frames < 50) {
        c.AddFrame(ClockStamp(unit), frames);
        ++frames;
        unit = unit.addMSecs(100);
        c.now += stepMs;
    }
    QCOMPARE(c.shown.size(), 6);
    // A step back is taken within 2 s and within CLOCK_STEP_FRAMES frames, and the frame shown is
    // older than the one before; at 2 fps, 500 ms per frame, the 2 s bound allows at most four
    // frames after the step.
    if (stepSecs < 0) {
        QVERIFY(c.shown.last() < lastBefore);
        QVERIFY2(c.now - stepAt <= 2000, qPrintable(QString::number(c.now - stepAt)));
        QVERIFY(frames <= CMFrameAssembler::CLOCK_STEP_FRAMES);
    } else {
        // Not one frame alone, and not for long.
        QVERIFY2(frames >= CMFrameAssembler::CLOCK_JUMP_FRAMES, qPrintable(QString::number(frames)));
        // At 2 fps 3000 ms is six frames of 500 ms; at 50 fps it is 150.
        QVERIFY2(c.now - stepAt <= 3000, qPrintable(QString::number(c.now - stepAt)));
    }
    // From now on each frame is shown as it completes.
    for (int i = 0; i < 5; ++i) {
        QVERIFY(c.AddFrame(ClockStamp(unit), 100 + i));
        unit = unit.addMSecs(100);
        c.now += stepMs;
    }
}

void TestCMRebuildImage::reorderedOlderFrameIsNotShown()
{
    ClockedAssembler c;
    const QDateTime start(QDate(2025, 4, 1), QTime(10, 0));
    // 60 frames, each pair completing in swapped order, for six seconds.
    for (int i = 0; i < 60; i += 2) {
        c.now += 100;
        // The odd frame completes first and is shown; its even predecessor completing 100 ms later
        // is older and stays hidden.
        QVERIFY(c.AddFrame(ClockStamp(start.addMSecs(100 * (i + 1))), i + 1));
        c.now += 100;
        QVERIFY(!c.AddFrame(ClockStamp(start.addMSecs(100 * i)), i));
    }
    // Exactly the 30 odd frames were shown, and in rising order.
    QCOMPARE(c.shown.size(), 30);
    QStringList sorted = c.shown;
    sorted.sort();
    QCOMPARE(c.shown, sorted);
}

void TestCMRebuildImage::forgedFutureFrameBetweenRealFrames_data()
{
    // aheadMs is how far ahead of the current real frame the forged stamp is, validStamp false
    // writes an hour field of 99 that names no time, and burst is how many forged frames come in a
    // row, a millisecond apart.
    QTest::addColumn<qint64>("aheadMs");
    QTest::addColumn<bool>("validStamp");
    QTest::addColumn<int>("burst");
    QTest::newRow("a day ahead") << qint64(24 * 3600 * 1000) << true << 1;
    QTest::newRow("an hour ahead") << qint64(3600 * 1000) << true << 1;
    QTest::newRow("two seconds ahead") << qint64(2000) << true << 1;
    QTest::newRow("a stamp that is no time") << qint64(0) << false << 1;
    QTest::newRow("a day ahead, ten in a row") << qint64(24 * 3600 * 1000) << true << 10;
}

void TestCMRebuildImage::forgedFutureFrameBetweenRealFrames()
{
    QFETCH(qint64, aheadMs);
    QFETCH(bool, validStamp);
    QFETCH(int, burst);
    ClockedAssembler c;
    const QDateTime start(QDate(2025, 4, 1), QTime(10, 0));
    // Real frames at 10 fps for 20 s; every 900 ms a whole one-fragment
    // frame stamped ahead comes in between.
    QStringList expected;
    int forged = 0;
    // The first forgery comes 50 ms in, then one every 900 ms of assembler time, always between
    // two real frames.
    qint64 nextForged = c.now + 50;
    for (int i = 0; i < 200; ++i) {
        const QString stamp = ClockStamp(start.addMSecs(100 * i));
        expected.append(stamp);
        c.AddFrame(stamp, i);
        c.now += 50;
        if (c.now >= nextForged) {
            for (int k = 0; k < burst; ++k) {
                const QDateTime at = start.addMSecs(100 * i + 50 + aheadMs + k);
                const QString forgedStamp =
                    validStamp ? ClockStamp(at) : at.toString(QStringLiteral("yyyy/MM/dd 99:mm:ss.zzz"));
                CMFrameAssembler::Frame frame;
                // A whole forged frame ahead of the stream is not shown: the assembler answers
                // ADD_AHEAD instead of ADD_COMPLETE.
                QCOMPARE(c.assembler.Add(Cut(Pattern(64, 200 + forged), forgedStamp, 1)[0], frame),
                         CMFrameAssembler::ADD_AHEAD);
                ++forged;
            }
            nextForged += 900;
        }
        c.now += 50;
    }
    // 200 frames take 20000 ms, so bursts come at 50, 950 and on up to 19850: 23 of them, above 20
    // per forged frame of a burst.
    QVERIFY(forged > 20 * burst);
    // The forgeries neither took the place of a real frame nor held one back.
    QCOMPARE(c.shown, expected);
}

void TestCMRebuildImage::emptyFragmentsDoNotKeepAFrameAlive()
{
    ClockedAssembler c;
    const QDateTime start(QDate(2025, 4, 1), QTime(10, 0));
    QVERIFY(c.AddFrame(ClockStamp(start), 0));
    // One byte of a frame of many fragments, then every 100 ms a fragment
    // with a new number and no data.
    const QString forged = ClockStamp(start.addSecs(3600));
    // One byte of a 1000-byte frame of the largest fragment count, stamped an hour ahead.
    Fragment f;
    f.strDatetime = forged;
    f.iCount = CMFrameAssembler::MAX_FRAGMENT_COUNT;
    f.iTotalSize = 1000;
    f.iNumber = 1;
    f.baData = QByteArray(1, 'f');
    f.iDataSize = 1;
    CMFrameAssembler::Frame frame;
    QCOMPARE(c.assembler.Add(f, frame), CMFrameAssembler::ADD_STORED);
    const qint64 firstByte = c.now;
    // The next fragments carry new numbers but no bytes.
    f.baData.clear();
    f.iDataSize = 0;
    f.iStartPos = 1;
    while (c.now - firstByte < CMFrameAssembler::FRAME_EXPIRY_MS - 100) {
        c.now += 100;
        ++f.iNumber;
        // Each empty fragment is stored but adds nothing, so it must not put off the frame's
        // expiry.
        QCOMPARE(c.assembler.Add(f, frame), CMFrameAssembler::ADD_STORED);
    }
    QCOMPARE(c.assembler.FramesInProgress(), 1);
    // At the expiry time counted from the only byte, the frame is dropped, counted as evicted, and
    // the real frame completes.
    c.now = firstByte + CMFrameAssembler::FRAME_EXPIRY_MS;
    QVERIFY(c.AddFrame(ClockStamp(start.addMSecs(1000)), 1));
    QCOMPARE(c.assembler.FramesInProgress(), 0);
    QCOMPARE(c.assembler.EvictedFrames(), 1);
}

void TestCMRebuildImage::newestCompleteFrameWinsBeforeDecoding()
{
    CMRebuildImage rebuild(nullptr);
    QList<int> gains;
    connect(&rebuild, &CMRebuildImage::NewImage, this, [&](int, int gain) { gains.append(gain); });
    // Hold the reassembly thread while five whole frames queue up.
    ThreadHold hold(&rebuild);
    // Frame k comes in k fragments, which comes back as gain 100 + k.
    for (int k = 1; k <= 5; ++k) {
        for (const Fragment& f : Cut(KxPicture::Jpeg(40 + k, 10, Qt::red), Stamp(k), k)) {
            rebuild.GetLink()->Feed(ToMap(f));
        }
    }
    hold.Release();
    QTRY_VERIFY_WITH_TIMEOUT(!gains.isEmpty(), KX_AWAIT_MSEC);
    // Frames 1 to 4, whole but overtaken, never produce a signal.
    QCOMPARE(gains, QList<int>{105});
    // The next frame is the next one shown: none of the skipped ones comes late.
    for (const Fragment& f : Cut(KxPicture::Jpeg(60, 10, Qt::blue), Stamp(6), 6)) {
        rebuild.GetLink()->Feed(ToMap(f));
    }
    QTRY_VERIFY_WITH_TIMEOUT(gains.contains(106), KX_AWAIT_MSEC);
    // Frame 6, cut in six, follows 105 directly, and the picture kept is its 60 x 10 one.
    QCOMPARE(gains, (QList<int>{105, 106}));
    QImage image;
    rebuild.GetImage(image);
    QCOMPARE(image.size(), QSize(60, 10));
}

void TestCMRebuildImage::oneWakeForAWaitingQueue()
{
    CMRebuildImage rebuild(nullptr);
    int adds = 0;
    // A direct connection runs the lambda in the emitting thread, so no event loop has to deliver
    // it before adds is read.
    connect(&rebuild, &CMRebuildImage::Add, this, [&] { ++adds; }, Qt::DirectConnection);
    ThreadHold hold(&rebuild);
    for (int k = 1; k <= 3; ++k) {
        for (const Fragment& f : Cut(KxPicture::Jpeg(40, 10, Qt::red), Stamp(k), 6)) {
            // Each Feed is accepted while the thread is held; all 18 fragments wait in the queue.
            QVERIFY(rebuild.GetLink()->Feed(ToMap(f)));
        }
    }
    hold.Release();
    // Eighteen fragments waited for one turn, which one wake brought.
    QCOMPARE(adds, 1);
    // The one turn handled every queued fragment: all three frames complete.
    QTRY_COMPARE_WITH_TIMEOUT(rebuild.CompletedFrames(), 3, KX_AWAIT_MSEC);
}

void TestCMRebuildImage::frameDataRatio_data()
{
    // Each row is JPEG bytes and whether they count as enough data for the size their header
    // declares.
    QTest::addColumn<QByteArray>("jpeg");
    QTest::addColumn<bool>("enough");
    // Flat pictures, the least data a picture of their size can be.
    for (const QSize& size : {QSize(640, 480), QSize(1920, 1080), QSize(7680, 4320)}) {
        for (int quality : {0, 50, 100}) {
            if (size.width() > 1920 && quality > 0) {
                continue;   // the least data is at the lowest quality
            }
            // Bit 0 of how asks for an optimized write, bit 1 for progressive scans: four ways of
            // writing each picture.
            for (int how = 0; how < 4; ++how) {
                const bool optimized = how & 1;
                const bool progressive = how & 2;
                for (QImage::Format format : {QImage::Format_RGB32, QImage::Format_Grayscale8}) {
                    const QString name = QStringLiteral("%1x%2 q%3%4%5%6")
                                             .arg(QString::number(size.width()), QString::number(size.height()),
                                                  QString::number(quality),
                                                  optimized ? QStringLiteral(" optimized") : QString(),
                                                  progressive ? QStringLiteral(" progressive") : QString(),
                                                  format == QImage::Format_Grayscale8 ? QStringLiteral(" grey")
                                                                                      : QString());
                    // Two sizes at three qualities and the largest at quality 0 only, each written
                    // four ways in colour and in grey: 56 flat pictures that must all count as
                    // enough.
                    QTest::newRow(qPrintable(name)) << FlatJpeg(size, format, quality, optimized, progressive) << true;
                }
            }
        }
    }
    const QByteArray small = KxPicture::Jpeg(16, 16, Qt::yellow);
    // The same 16 x 16 picture relabelled as large, under 1024 bytes as thinFrameIsNotDecoded
    // checks, cannot be a real picture of that size.
    QTest::newRow("16x16 declaring 7680x4320") << DeclaringSize(small, QSize(7680, 4320)) << false;
    QTest::newRow("16x16 declaring 4096x4096") << DeclaringSize(small, QSize(4096, 4096)) << false;
    QTest::newRow("16x16 declaring 1920x1080") << DeclaringSize(small, QSize(1920, 1080)) << false;
}

void TestCMRebuildImage::frameDataRatio()
{
    QFETCH(QByteArray, jpeg);
    QFETCH(bool, enough);
    QVERIFY(!jpeg.isEmpty());
    QBuffer buffer(&jpeg);
    // QImageReader reads only the header for the size, so the declared size comes back even for
    // the relabelled pictures.
    const QSize size = QImageReader(&buffer, "jpeg").size();
    QVERIFY(size.isValid());
    // Enough is judged from the byte count and declared size alone, not from decoded pixels.
    QCOMPARE(CMRebuildImage::IsFrameDataEnough(jpeg.size(), size), enough);
}

void TestCMRebuildImage::thinFrameIsNotDecoded_data()
{
    QTest::addColumn<QSize>("declared");
    QTest::newRow("7680 x 4320") << QSize(7680, 4320);
    QTest::newRow("4096 x 4096") << QSize(4096, 4096);
    QTest::newRow("1920 x 1080") << QSize(1920, 1080);
}

void TestCMRebuildImage::thinFrameIsNotDecoded()
{
    QFETCH(QSize, declared);
    const QByteArray forged = DeclaringSize(KxPicture::Jpeg(16, 16, Qt::yellow), declared);
    QVERIFY(!forged.isEmpty());
    QVERIFY(forged.size() < 1024);
    // The forged frame passes the size limit, so only the bytes-per-pixel check can stop it.
    QVERIFY(CMRebuildImage::IsFrameSizeAllowed(declared));
    const qint64 offset = LogSize();
    CMRebuildImage rebuild(nullptr);
    QList<int> shown;
    connect(&rebuild, &CMRebuildImage::NewImage, this, [&](int, int gain) { shown.append(gain); });
    const auto feed = [&](const QByteArray& jpeg, int n, int fragments) {
        for (const Fragment& f : Cut(jpeg, Stamp(n), fragments)) {
            rebuild.GetLink()->Feed(ToMap(f));
        }
    };
    // Frame 1 is shown first, proving the stream works before the forged frame comes.
    feed(KxPicture::Jpeg(20, 10, Qt::red), 1, 1);
    QTRY_COMPARE_WITH_TIMEOUT(shown, QList<int>{101}, KX_AWAIT_MSEC);
    // The forged frame alone: it is either refused or shown.
    feed(forged, 2, 2);
    const QString refused = QStringLiteral("declares %1x%2 pixels in only %3 bytes")
                                .arg(QString::number(declared.width()), QString::number(declared.height()),
                                     QString::number(forged.size()));
    // Waiting for either outcome lets the test go on quickly; the final checks then decide which
    // one happened.
    QTRY_VERIFY_WITH_TIMEOUT(shown.size() > 1 || LogSince(offset).contains(refused), KX_AWAIT_MSEC);
    feed(KxPicture::Jpeg(30, 10, Qt::red), 3, 3);
    QTRY_VERIFY_WITH_TIMEOUT(shown.contains(103), KX_AWAIT_MSEC);
    // Gain 102, the forged frame cut in two, never appears, and the log holds the refusal naming
    // the declared size and the real byte count.
    QCOMPARE(shown, (QList<int>{101, 103}));
    QVERIFY2(LogSince(offset).contains(refused), qPrintable(LogSince(offset).right(600)));
}

void TestCMRebuildImage::onlyJpegIsDecoded_data()
{
    QTest::addColumn<QByteArray>("data");
    QImage image(24, 24, QImage::Format_RGB32);
    image.fill(Qt::magenta);
    // The same picture saved by Qt in three other formats; each is valid in its own format, as the
    // test checks first.
    for (const char* format : {"png", "bmp", "ppm"}) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QVERIFY(image.save(&buffer, format));
        QTest::newRow(format) << bytes;
    }
    // A 1 x 1 GIF, written out by hand.
    QTest::newRow("gif") << QByteArray::fromHex("474946383961"       // GIF89a
                                                "01000100800000"     // 1 x 1, two colours
                                                "000000ffffff"       // black, white
                                                "21f9040100000000"   // graphic control
                                                "2c000000000100010000"   // image
                                                "0202440100"         // its data
                                                "3b");
}

void TestCMRebuildImage::onlyJpegIsDecoded()
{
    QFETCH(QByteArray, data);
    // Readable as what it is.
    QVERIFY(!QImage::fromData(data).isNull());
    const qint64 offset = LogSize();
    CMRebuildImage rebuild(nullptr);
    QList<int> shown;
    connect(&rebuild, &CMRebuildImage::NewImage, this, [&](int, int gain) { shown.append(gain); });
    const auto feed = [&](const QByteArray& bytes, int n, int fragments) {
        for (const Fragment& f : Cut(bytes, Stamp(n), fragments)) {
            rebuild.GetLink()->Feed(ToMap(f));
        }
    };
    feed(KxPicture::Jpeg(20, 10, Qt::red), 1, 1);
    QTRY_COMPARE_WITH_TIMEOUT(shown, QList<int>{101}, KX_AWAIT_MSEC);
    // The foreign bytes, as frame 2 in two fragments, must fail to decode with a line naming the
    // stamp and size, and never be shown.
    feed(data, 2, 2);
    const QString refused = QStringLiteral("Frame %1 (%2 bytes) does not decode").arg(Stamp(2)).arg(data.size());
    QTRY_VERIFY_WITH_TIMEOUT(shown.size() > 1 || LogSince(offset).contains(refused), KX_AWAIT_MSEC);
    feed(KxPicture::Jpeg(30, 10, Qt::red), 3, 3);
    QTRY_VERIFY_WITH_TIMEOUT(shown.contains(103), KX_AWAIT_MSEC);
    QCOMPARE(shown, (QList<int>{101, 103}));
    QImage image;
    rebuild.GetImage(image);
    // The picture kept is frame 3's, 30 x 10: the refused frame left no trace in it.
    QCOMPARE(image.size(), QSize(30, 10));
}

void TestCMRebuildImage::stampIsLoggedAsSent_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("line");
    // The stamp holds %2 and %1 so that a log line which put arguments into the stamp would change
    // its text; each expected line holds it unchanged.
    QTest::newRow("fragment") << Pattern(500, 1) << QStringLiteral("%2%1x : (1/2) 500");
    QTest::newRow("does not decode") << Pattern(500, 1)
                                     << QStringLiteral("Frame %2%1x (500 bytes) does not decode (0 more");
    // 10000 a side is past the limit; the line quotes the limits, 8192 a side and 33177600 = 7680
    // x 4320 pixels in all.
    const QByteArray forged = DeclaringSize(KxPicture::Jpeg(16, 16, Qt::yellow), QSize(10000, 10000));
    QTest::newRow("declares") << forged
                              << QStringLiteral("Frame %2%1x declares 10000x10000 pixels, above 8192 a side or "
                                                "33177600 in all: dropped (0 more");
    // 4000 x 4000 is inside the limits, so this frame is refused for too few bytes instead, with
    // its real size in the line.
    const QByteArray thin = DeclaringSize(KxPicture::Jpeg(16, 16, Qt::yellow), QSize(4000, 4000));
    QTest::newRow("declares in only")
        << thin << QStringLiteral("Frame %2%1x declares 4000x4000 pixels in only ") + QString::number(thin.size()) +
                       QStringLiteral(" bytes");
}

void TestCMRebuildImage::stampIsLoggedAsSent()
{
    QFETCH(QByteArray, data);
    QFETCH(QString, line);
    const qint64 offset = LogSize();
    CMRebuildImage rebuild(nullptr);
    int shown = 0;
    connect(&rebuild, &CMRebuildImage::NewImage, this, [&] { ++shown; });
    // A stamp with place markers of its own, as the first frame.
    for (const Fragment& f : Cut(data, QStringLiteral("%2%1x"), 2)) {
        rebuild.GetLink()->Feed(ToMap(f));
    }
    // A later frame that is shown proves the first one was handled.
    for (const Fragment& f : Cut(KxPicture::Jpeg(8, 8, Qt::red), QStringLiteral("&"), 1)) {
        // The stamp & sorts after %2%1x, since & comes right after % in ASCII, so this frame
        // counts as newer and is shown.
        rebuild.GetLink()->Feed(ToMap(f));
    }
    QTRY_COMPARE_WITH_TIMEOUT(shown, 1, KX_AWAIT_MSEC);
    // The line must hold the stamp exactly as sent.
    QVERIFY2(LogSince(offset).contains(line), qPrintable(LogSince(offset).right(800)));
}

void TestCMRebuildImage::fragmentLinesAreThrottled()
{
    const qint64 offset = LogSize();
    CMRebuildImage rebuild(nullptr);
    int shown = 0;
    connect(&rebuild, &CMRebuildImage::NewImage, this, [&] { ++shown; });
    QElapsedTimer timer;
    timer.start();
    // A flood of fragments that join nothing, then a frame.
    const int flood = 2000;
    for (int i = 0; i < flood; ++i) {
        Fragment f = Cut(Pattern(64, i), Stamp(900), 2)[0];
        // Count 3 on the first half of a two-part cut gives fragment 1 of 3 with a 64-byte total;
        // all 2000 are that same fragment again, so none completes a frame.
        f.iCount = 3;
        rebuild.GetLink()->Feed(ToMap(f));
    }
    // Frame 901, whole in one fragment, shows that the flood was handled.
    for (const Fragment& f : Cut(KxPicture::Jpeg(8, 8, Qt::red), Stamp(901), 1)) {
        rebuild.GetLink()->Feed(ToMap(f));
    }
    QTRY_COMPARE_WITH_TIMEOUT(shown, 1, KX_AWAIT_MSEC);
    const qint64 seconds = timer.elapsed() / 1000;
    const QString text = LogSince(offset);
    // The fragment line reads number/count then the total: (1/3) 64.
    const int fragmentLines = text.count(QStringLiteral(" : (1/3) 64"));
    // At most one line a minute.
    QVERIFY2(fragmentLines >= 1 && fragmentLines <= seconds / 60 + 1,
             qPrintable(QStringLiteral("%1 lines in %2 s").arg(fragmentLines).arg(seconds)));
}

void TestCMRebuildImage::threadDecodesAndSignals()
{
    CMRebuildImage rebuild(nullptr);
    QList<QVariantList> calls;
    connect(&rebuild, &CMRebuildImage::NewImage, this,
            [&](int m, int g, int e, bool l) { calls.append({m, g, e, l}); });
    const QByteArray jpeg = KxPicture::Jpeg(64, 48, Qt::green);
    for (const Fragment& f : Cut(jpeg, Stamp(1), 4)) {
        rebuild.AddData(ToMap(f));
        // The queue is filled with AddData and the thread woken by emitting Add directly, once per
        // fragment, without the link.
        emit rebuild.Add();
    }
    QTRY_COMPARE_WITH_TIMEOUT(calls.size(), 1, KX_AWAIT_MSEC);
    // NewImage carries mode, gain, EV and AE lock from the last fragment of a cut in 4: 2, 104, 3
    // and true.
    QCOMPARE(calls.at(0), (QVariantList{2, 104, 3, true}));
    QImage image;
    CameraInfo info;
    // GetImageInfo hands out the picture and the camera values together.
    rebuild.GetImageInfo(image, info);
    QCOMPARE(image.size(), QSize(64, 48));
    QCOMPARE(info.iCameraGain, 104);
    QCOMPARE(info.bAELock, true);
}

void TestCMRebuildImage::undecodableFrameKeepsLastPicture()
{
    CMRebuildImage rebuild(nullptr);
    int count = 0;
    connect(&rebuild, &CMRebuildImage::NewImage, this, [&] { ++count; });
    const auto feed = [&](const QList<Fragment>& parts) {
        for (const Fragment& f : parts) {
            rebuild.GetLink()->Feed(ToMap(f));
        }
    };
    feed(Cut(KxPicture::Jpeg(20, 10, Qt::red), Stamp(1), 2));
    QTRY_COMPARE_WITH_TIMEOUT(count, 1, KX_AWAIT_MSEC);
    feed(Cut(Pattern(500, 3), Stamp(2), 2));   // not a JPEG
    feed(Cut(KxPicture::Jpeg(30, 10, Qt::red), Stamp(3), 1));
    // Frame 2 is refused without a signal, so the second NewImage is frame 3's.
    QTRY_COMPARE_WITH_TIMEOUT(count, 2, KX_AWAIT_MSEC);
    QImage image;
    rebuild.GetImage(image);
    // Frame 3's 30 x 10 picture replaced frame 1's; frame 2 left it as it was.
    QCOMPARE(image.size(), QSize(30, 10));
}

void TestCMRebuildImage::frameSizeLimit_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("allowed");
    // The limits the rows show: each side at most 8192 and at most 7680 x 4320 = 33177600 pixels
    // in all.
    QTest::newRow("4K") << QSize(3840, 2160) << true;
    QTest::newRow("8K UHD") << QSize(7680, 4320) << true;
    // 8192 x 4050 is exactly 33177600 pixels and passes; 8192 x 4051 is 33185792, over by 8192.
    QTest::newRow("8192 wide, same pixels") << QSize(8192, 4050) << true;
    QTest::newRow("8192 wide, one line more") << QSize(8192, 4051) << false;
    QTest::newRow("8192 tall") << QSize(16, 8192) << true;
    QTest::newRow("8193 wide") << QSize(8193, 1) << false;
    QTest::newRow("8193 tall") << QSize(1, 8193) << false;
    QTest::newRow("one line more than 8K UHD") << QSize(7680, 4321) << false;
    QTest::newRow("64K square") << QSize(65535, 65535) << false;
}

void TestCMRebuildImage::frameSizeLimit()
{
    QFETCH(QSize, size);
    QFETCH(bool, allowed);
    QCOMPARE(CMRebuildImage::IsFrameSizeAllowed(size), allowed);
}

void TestCMRebuildImage::oversizedFrameIsNotDecoded_data()
{
    QTest::addColumn<QSize>("declared");
    QTest::newRow("10000 x 10000") << QSize(10000, 10000);
    QTest::newRow("8193 wide") << QSize(8193, 16);
    QTest::newRow("8193 tall") << QSize(16, 8193);
    QTest::newRow("7680 x 4321") << QSize(7680, 4321);
}

void TestCMRebuildImage::oversizedFrameIsNotDecoded()
{
    QFETCH(QSize, declared);
    const QByteArray forged = DeclaringSize(KxPicture::Jpeg(16, 16, Qt::yellow), declared);
    QVERIFY(!forged.isEmpty());
    QVERIFY(forged.size() < 1024);
    QByteArray header = forged;
    QBuffer buffer(&header);
    // The reader confirms the header declares the test size, so a refusal comes from that size and
    // not from an unreadable header.
    QCOMPARE(QImageReader(&buffer, "JPG").size(), declared);
    CMRebuildImage rebuild(nullptr);
    // Each frame is cut into its own number of fragments, which comes back as gain 100 + number.
    QList<int> shown;
    connect(&rebuild, &CMRebuildImage::NewImage, this, [&](int, int gain) { shown.append(gain); });
    const auto feed = [&](const QByteArray& jpeg, int second, int fragments) {
        for (const Fragment& f : Cut(jpeg, Stamp(second), fragments)) {
            rebuild.GetLink()->Feed(ToMap(f));
        }
    };
    feed(KxPicture::Jpeg(20, 10, Qt::red), 1, 1);
    QTRY_COMPARE_WITH_TIMEOUT(shown, QList<int>{101}, KX_AWAIT_MSEC);
    feed(forged, 2, 2);
    feed(KxPicture::Jpeg(30, 10, Qt::red), 3, 3);
    QTRY_VERIFY_WITH_TIMEOUT(shown.contains(103), KX_AWAIT_MSEC);
    // Gain 102, the oversized frame cut in two, is never shown.
    QCOMPARE(shown, (QList<int>{101, 103}));
    QImage image;
    rebuild.GetImage(image);
    QCOMPARE(image.size(), QSize(30, 10));
    // The whole log file is searched here, not only the part after an offset, for the line naming
    // the declared size.
    QFile log(LogFilePath());
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(log.readAll());
    QVERIFY2(text.contains(QStringLiteral("declares %1x%2 pixels").arg(declared.width()).arg(declared.height())),
             qPrintable(text.right(600)));
}

void TestCMRebuildImage::sessionResetAcceptsOlderClock()
{
    CMRebuildImage rebuild(nullptr);
    int count = 0;
    connect(&rebuild, &CMRebuildImage::NewImage, this, [&] { ++count; });
    auto link = rebuild.GetLink();
    link->Feed(ToMap(Cut(KxPicture::Jpeg(8, 8, Qt::red), Stamp(50), 1)[0]));
    QTRY_COMPARE_WITH_TIMEOUT(count, 1, KX_AWAIT_MSEC);
    // Half of a newer frame, then a new log-in with a clock that went back.
    link->Feed(ToMap(Cut(KxPicture::Jpeg(8, 8, Qt::red), Stamp(55), 2)[0]));
    // StartSession succeeds while the rebuild object lives and records the unit's address.
    QVERIFY(link->StartSession(QHostAddress(QStringLiteral("127.0.0.9"))));
    QCOMPARE(link->UnitAddress(), QHostAddress(QStringLiteral("127.0.0.9")));
    // Frame 5 is far older than frame 50 shown before; after the new session it is shown anyway,
    // and its 16-pixel width proves the picture is the new one.
    link->Feed(ToMap(Cut(KxPicture::Jpeg(16, 8, Qt::blue), Stamp(5), 1)[0]));
    QTRY_COMPARE_WITH_TIMEOUT(count, 2, KX_AWAIT_MSEC);
    QImage image;
    rebuild.GetImage(image);
    QCOMPARE(image.width(), 16);
}

void TestCMRebuildImage::linkOutlivesReassembly()
{
    QSharedPointer<CMRebuildImageLink> link;
    {
        CMRebuildImage rebuild(nullptr);
        // The shared pointer keeps the link beyond the rebuild object's life.
        link = rebuild.GetLink();
        QVERIFY(link->IsAttached());
    }
    // Once the rebuild object is gone the link reports itself detached, and Feed and StartSession
    // answer false.
    QVERIFY(!link->IsAttached());
    QVERIFY(!link->Feed(ToMap(Cut(Pattern(10, 1), Stamp(1), 1)[0])));
    QVERIFY(!link->StartSession(QHostAddress::LocalHost));
}

// Decoding off: every frame is joined and counted, none is decoded; turned on
// again, the newest kept frame is decoded at once, with no new frame sent.
void TestCMRebuildImage::hiddenFramesAreJoinedNotDecoded()
{
    CMRebuildImage rebuild(nullptr);
    QList<int> gains;
    connect(&rebuild, &CMRebuildImage::NewImage, this, [&](int, int gain) { gains.append(gain); });
    const auto feed = [&](const QList<Fragment>& parts) {
        for (const Fragment& f : parts) {
            rebuild.GetLink()->Feed(ToMap(f));
        }
    };
    feed(Cut(KxPicture::Jpeg(20, 10, Qt::red), Stamp(1), 1));
    QTRY_COMPARE_WITH_TIMEOUT(gains, QList<int>{101}, KX_AWAIT_MSEC);
    QCOMPARE(rebuild.DecodedFrames(), 1);

    // From here frames are reassembled and counted while decoding is off.
    rebuild.SetDecoding(false);
    for (int k = 2; k <= 4; ++k) {
        // Frame k is cut in k fragments, so frame 4 would come back as gain 104.
        feed(Cut(KxPicture::Jpeg(20 + k, 10, Qt::red), Stamp(k), k));
        // The reassembly has taken the frame, whatever it made of it.
        QVERIFY2(KxAwaitThreadTurn(&rebuild), "the reassembly thread is stuck");
        // Held frames grow by one per hidden frame: 1, 2 and 3 after frames 2, 3 and 4.
        QVERIFY2(rebuild.HeldFrames() == k - 1, qPrintable(QStringLiteral("frame %1, whole while hidden, was dropped, not held "
                                                          "(%2 held)")
                                               .arg(k)
                                               .arg(rebuild.HeldFrames())));
    }
    // All four frames completed, but only frame 1 was decoded.
    QCOMPARE(rebuild.CompletedFrames(), 4);
    QCOMPARE(rebuild.DecodedFrames(), 1);
    QCOMPARE(gains, QList<int>{101});

    // Turning decoding on decodes the newest held frame, frame 4 at 24 x 10, with no new input.
    rebuild.SetDecoding(true);
    QVERIFY2(KxAwaitThreadTurn(&rebuild), "the reassembly thread is stuck");
    QVERIFY2(gains == (QList<int>{101, 104}),
             qPrintable(QStringLiteral("the newest frame held while hidden was not decoded when turned on "
                                       "(%1 frames shown)")
                            .arg(gains.size())));
    QCOMPARE(rebuild.DecodedFrames(), 2);
    QImage image;
    rebuild.GetImage(image);
    QCOMPARE(image.size(), QSize(24, 10));
    // Kept once, decoded once: turning it on again finds nothing to decode.
    rebuild.SetDecoding(false);
    rebuild.SetDecoding(true);
    // Frame 5 is the only new work: one more decode, gain 105.
    feed(Cut(KxPicture::Jpeg(30, 10, Qt::red), Stamp(5), 5));
    QTRY_COMPARE_WITH_TIMEOUT(gains, (QList<int>{101, 104, 105}), KX_AWAIT_MSEC);
    QCOMPARE(rebuild.DecodedFrames(), 3);
}

// A new session forgets the frame kept from the last one.
void TestCMRebuildImage::resetDropsTheKeptFrame()
{
    CMRebuildImage rebuild(nullptr);
    int count = 0;
    connect(&rebuild, &CMRebuildImage::NewImage, this, [&] { ++count; });
    // Decoding off: frame 50 is joined and held, not decoded.
    rebuild.SetDecoding(false);
    rebuild.GetLink()->Feed(ToMap(Cut(KxPicture::Jpeg(8, 8, Qt::red), Stamp(50), 1)[0]));
    QVERIFY2(KxAwaitThreadTurn(&rebuild), "the reassembly thread is stuck");
    QVERIFY2(rebuild.HeldFrames() == 1, "a frame whole while hidden was dropped, not held");
    // ResetSession drops the held frame, so turning decoding on finds nothing to decode.
    rebuild.ResetSession();
    rebuild.SetDecoding(true);
    // The reassembly thread has handled the turn-on when this runs there.
    QSemaphore done;
    QMetaObject::invokeMethod(&rebuild, [&] { done.release(); }, Qt::QueuedConnection);
    done.acquire();
    // A NewImage queued to this thread would arrive only through the event loop; processing events
    // here lets it land before count is checked.
    QCoreApplication::processEvents();
    QCOMPARE(count, 0);
    QCOMPARE(rebuild.DecodedFrames(), 0);
}

void TestCMRebuildImage::queueIsBounded_data()
{
    QTest::addColumn<int>("frames");
    QTest::addColumn<int>("bytes");
    QTest::addColumn<int>("taken");
    QTest::addColumn<QString>("line");
    // 4097 one-byte fragments: the queue takes 4096 and drops the last for its count.
    QTest::newRow("fragments") << 4097 << 1 << 4096 << QStringLiteral("Queue full (4096 fragments, 4096 bytes)");
    // 65 fragments of 1 MiB: 64 fit, 64 x 1048576 = 67108864 bytes, and the 65th is dropped for
    // its size.
    QTest::newRow("bytes") << 65 << 1024 * 1024 << 64 << QStringLiteral("Queue full (64 fragments, 67108864 bytes)");
}

// Fragments fed faster than the reassembly thread takes them wait in a queue
// of bounded length and bytes; the rest are dropped with a line.
void TestCMRebuildImage::queueIsBounded()
{
    QFETCH(int, frames);
    QFETCH(int, bytes);
    QFETCH(int, taken);
    QFETCH(QString, line);
    CMRebuildImage rebuild(nullptr);
    const qint64 offset = LogSize();
    const QDateTime start(QDate(2025, 4, 1), QTime(9, 30));
    // Fed without the signal that wakes the reassembly: all of them wait.
    for (int i = 0; i < frames; ++i) {
        // Each fragment is a whole frame with its own rising stamp, so every fragment taken
        // completes a frame and CompletedFrames counts those taken.
        rebuild.AddData(ToMap(Cut(Pattern(bytes, i), ClockStamp(start.addMSecs(i)), 1).at(0)));
    }
    // One Add wakes the thread for the whole queue.
    emit rebuild.Add();
    // Returns once the reassembly thread has taken the queue.
    QMetaObject::invokeMethod(&rebuild, [] {}, Qt::BlockingQueuedConnection);
    QCOMPARE(rebuild.CompletedFrames(), taken);
    // The queue-full line must reach the log, naming the fragments and bytes held.
    QTRY_VERIFY2_WITH_TIMEOUT(LogSince(offset).contains(line), qPrintable(LogSince(offset).right(2000)), KX_AWAIT_MSEC);
}

// Defines the entry point that runs this class's test slots.
KX_TEST_GUI_MAIN(TestCMRebuildImage)
#include "tst_CMRebuildImage.moc"

void TestCMRebuildImage::decodedForTheBox_data()
{
    QTest::addColumn<QSize>("frame");
    QTest::addColumn<QSize>("box");
    QTest::addColumn<QSize>("shown");
    QTest::newRow("no box: full size") << QSize(640, 360) << QSize() << QSize(640, 360);
    QTest::newRow("box as large") << QSize(640, 360) << QSize(640, 360) << QSize(640, 360);
    // 321 wide fits at 321/640 = 0.502, just above half, so half would not fill it and the frame
    // is decoded at full size.
    QTest::newRow("a pixel short of half") << QSize(640, 360) << QSize(321, 400) << QSize(640, 360);
    // shown is the frame at the smallest of 1, 1/2, 1/4 and 1/8 that still fills the fitted box:
    // 320 x 200 fits 640 x 360 at min(0.5, 0.556) = 0.5, so half, 320 x 180.
    QTest::newRow("half") << QSize(640, 360) << QSize(320, 200) << QSize(320, 180);
    // 1000 x 90 fits by height at 90/360 = 0.25: a quarter, 160 x 90.
    QTest::newRow("wide box, fitted by its height") << QSize(640, 360) << QSize(1000, 90) << QSize(160, 90);
    // 159 x 89 fits at 89/360 = 0.247; an eighth would not fill it, so a quarter still serves.
    QTest::newRow("between quarter and eighth") << QSize(640, 360) << QSize(159, 89) << QSize(160, 90);
    // 10 x 10 would fit at 1/64, but the scale stops at an eighth: 80 x 45.
    QTest::newRow("never below an eighth") << QSize(640, 360) << QSize(10, 10) << QSize(80, 45);
    QTest::newRow("zoomed past the frame") << QSize(640, 360) << QSize(2000, 2000) << QSize(640, 360);
    // Half of 641 x 361 is 320.5 x 180.5, rounded up to 321 x 181.
    QTest::newRow("odd size rounds up") << QSize(641, 361) << QSize(321, 181) << QSize(321, 181);
}

// One decode per frame, into RGB32 at the smallest scale that still fills
// the box the frame is fitted into.
void TestCMRebuildImage::decodedForTheBox()
{
    QFETCH(QSize, frame);
    QFETCH(QSize, box);
    QFETCH(QSize, shown);
    CMRebuildImage rebuild(nullptr);
    int count = 0;
    connect(&rebuild, &CMRebuildImage::NewImage, this, [&] { ++count; });
    // The box is set before the frame arrives, so the frame's one decode already uses it.
    rebuild.SetDrawBox(box);
    for (const Fragment& f : Cut(KxPicture::Jpeg(frame.width(), frame.height(), Qt::cyan), Stamp(1), 3)) {
        rebuild.GetLink()->Feed(ToMap(f));
    }
    QTRY_COMPARE_WITH_TIMEOUT(count, 1, KX_AWAIT_MSEC);
    QCOMPARE(rebuild.DecodedFrames(), 1);
    QImage image;
    QSize frameSize;
    // GetImage gives the picture and, apart from it, the frame's own size, which stays as sent
    // whatever scale was decoded.
    rebuild.GetImage(image, frameSize);
    QCOMPARE(frameSize, frame);
    QCOMPARE(image.size(), shown);
    QCOMPARE(image.format(), QImage::Format_RGB32);
    // The centre pixel must be opaque cyan within a few levels, the leeway JPEG needs.
    const QRgb pixel = image.pixel(shown.width() / 2, shown.height() / 2);
    QVERIFY2(qAlpha(pixel) == 255 && qRed(pixel) <= 4 && qGreen(pixel) >= 251 && qBlue(pixel) >= 251,
             qPrintable(QString::number(pixel, 16)));
}

// Zoomed in (a larger box), the frame shown is decoded again at once at the
// larger size, announced as the same frame made again, not as a new one; a
// smaller box keeps the picture it has.
void TestCMRebuildImage::largerBoxDecodesTheLastFrameAgain()
{
    CMRebuildImage rebuild(nullptr);
    QList<QSize> sizes;
    QList<int> gains;
    // Both signals record the size of the picture they announce; only NewImage records a gain.
    connect(&rebuild, &CMRebuildImage::NewImage, this, [&](int, int gain) {
        QImage image;
        QSize frame;
        rebuild.GetImage(image, frame);
        sizes.append(image.size());
        gains.append(gain);
    });
    int remade = 0;
    connect(&rebuild, &CMRebuildImage::PictureRemade, this, [&] {
        QImage image;
        QSize frame;
        rebuild.GetImage(image, frame);
        sizes.append(image.size());
        ++remade;
    });
    rebuild.SetDrawBox(QSize(160, 90));
    for (const Fragment& f : Cut(KxPicture::Jpeg(640, 360, Qt::cyan), Stamp(1), 2)) {
        rebuild.GetLink()->Feed(ToMap(f));
    }
    // Box 160 x 90 on a 640 x 360 frame: a quarter, decoded once.
    QTRY_COMPARE_WITH_TIMEOUT(sizes, QList<QSize>{QSize(160, 90)}, KX_AWAIT_MSEC);
    rebuild.SetDrawBox(QSize(160, 90));
    rebuild.SetDrawBox(QSize(100, 50));
    // The same box again and a smaller one need nothing new; the larger 1280 x 720 box needs more
    // pixels, and the frame cannot be decoded above its own 640 x 360.
    rebuild.SetDrawBox(QSize(1280, 720));
    // Each change of the box has been handled, by a new picture or none.
    QVERIFY2(KxAwaitThreadTurn(&rebuild), "the reassembly thread is stuck");
    QVERIFY2(sizes == (QList<QSize>{QSize(160, 90), QSize(640, 360)}),
             qPrintable(QStringLiteral("the frame was not made again for a larger box after an earlier change "
                                       "(%1 pictures)")
                            .arg(sizes.size())));
    // The remade picture comes through PictureRemade, so NewImage still counts one frame, gain
    // 102, and the frame was completed once though decoded twice.
    QCOMPARE(gains, QList<int>{102});
    QCOMPARE(remade, 1);
    QCOMPARE(rebuild.DecodedFrames(), 2);
    QCOMPARE(rebuild.CompletedFrames(), 1);
}

void TestCMRebuildImage::scaledForTheFitView_data()
{
    QTest::addColumn<QSize>("frame");
    QTest::addColumn<QSize>("view");
    QTest::addColumn<double>("ratio");
    QTest::addColumn<QSize>("shown");
    QTest::addColumn<int>("divisor");
    // The device pixels whose centres the fitted frame covers.
    QTest::newRow("down, by the width") << QSize(640, 360) << QSize(500, 400) << 1.0 << QSize(500, 282) << 1;
    // 300 wide is 0.46875 of 640, below half: the decoder makes 320 x 180, then that is scaled to
    // 300 x 168.75, which covers 168 pixel centres, with divisor 2.
    QTest::newRow("down past half: the DCT's half, then scaled") << QSize(640, 360) << QSize(300, 300) << 1.0
                                                                 << QSize(300, 168) << 2;
    // 320 x 240 in 1000 x 480 fits by height at 2.0: 640 x 480, scaled up.
    QTest::newRow("up, by the height") << QSize(320, 240) << QSize(1000, 480) << 1.0 << QSize(640, 480) << 1;
    QTest::newRow("as large: not scaled") << QSize(640, 360) << QSize(640, 360) << 1.0 << QSize(640, 360) << 1;
    // Ratio 2 makes the 250 x 200 view 500 x 400 device pixels, the first row's case.
    QTest::newRow("two device pixels a view pixel") << QSize(640, 360) << QSize(250, 200) << 2.0
                                                    << QSize(500, 282) << 1;
    QTest::newRow("no view: as decoded") << QSize(640, 360) << QSize() << 1.0 << QSize(640, 360) << 1;
    QTest::newRow("a view wider than any screen: as decoded") << QSize(640, 360) << QSize(70000, 200) << 1.0
                                                              << QSize(640, 360) << 1;
    // A view or ratio that is empty, zero or past any screen leaves the picture as decoded.
    QTest::newRow("no ratio: as decoded") << QSize(640, 360) << QSize(500, 400) << 0.0 << QSize(640, 360) << 1;
    QTest::newRow("a ratio past any screen's: as decoded") << QSize(640, 360) << QSize(500, 400) << 1e6
                                                           << QSize(640, 360) << 1;
}

// With a view that shows the whole frame fitted, the picture handed out has
// the size of the device pixels the view covers with the frame, scaled once
// here (bilinear: a flat colour stays that colour).
void TestCMRebuildImage::scaledForTheFitView()
{
    QFETCH(QSize, frame);
    QFETCH(QSize, view);
    QFETCH(double, ratio);
    QFETCH(QSize, shown);
    QFETCH(int, divisor);
    CMRebuildImage rebuild(nullptr);
    int count = 0;
    connect(&rebuild, &CMRebuildImage::NewImage, this, [&] { ++count; });
    // The fit view and device-pixel ratio are set before the frame arrives.
    rebuild.SetFitView(view, ratio);
    for (const Fragment& f : Cut(KxPicture::Jpeg(frame.width(), frame.height(), Qt::cyan), Stamp(1), 2)) {
        rebuild.GetLink()->Feed(ToMap(f));
    }
    QTRY_COMPARE_WITH_TIMEOUT(count, 1, KX_AWAIT_MSEC);
    QImage image;
    QSize frameSize;
    rebuild.GetImage(image, frameSize);
    QCOMPARE(frameSize, frame);
    QCOMPARE(image.size(), shown);
    QCOMPARE(image.format(), QImage::Format_RGB32);
    // LastScaleDivisor is the scale the decoder applied; ScaledPictures counts a further scaling
    // only when the decoded size is not already the one shown.
    QCOMPARE(rebuild.LastScaleDivisor(), divisor);
    QCOMPARE(rebuild.ScaledPictures(), shown == frame / divisor ? 0 : 1);
    // Corners and centre are checked: a bilinear scale of a flat colour keeps that colour up to
    // the edges.
    for (const QPoint& at : {QPoint(0, 0), QPoint(shown.width() - 1, shown.height() - 1),
                             QPoint(shown.width() / 2, shown.height() / 2)}) {
        const QRgb pixel = image.pixel(at);
        QVERIFY2(qAlpha(pixel) == 255 && qRed(pixel) <= 4 && qGreen(pixel) >= 251 && qBlue(pixel) >= 251,
                 qPrintable(QString::number(pixel, 16)));
    }
}

void TestCMRebuildImage::shownSmallerIsScaledAsStored_data()
{
    QTest::addColumn<QSize>("frame");
    QTest::addColumn<QSize>("view");
    QTest::addColumn<bool>("planes");
    // Shown smaller: 640 x 360 in 500 x 400; shown larger: 320 x 240 in 1000 x 480.
    QTest::newRow("shown smaller") << QSize(640, 360) << QSize(500, 400) << true;
    QTest::newRow("shown larger") << QSize(320, 240) << QSize(1000, 480) << false;
}

// A frame shown smaller than decoded is scaled in its stored YCbCr planes and
// turned to colour at the shown size; one shown larger is decoded as Qt's
// reader decodes it (colour blended across the blocks) and then scaled. Each
// is that way's whole result, scaled as the view places it.
void TestCMRebuildImage::shownSmallerIsScaledAsStored()
{
    QFETCH(QSize, frame);
    QFETCH(QSize, view);
    QFETCH(bool, planes);
    // Colour stripes 3 and 5 pixels wide: across blocks of 2 x 2 pixels.
    QImage picture(frame, QImage::Format_RGB32);
    for (int y = 0; y < frame.height(); ++y) {
        for (int x = 0; x < frame.width(); ++x) {
            // (x / 3 + y / 5) % 2 picks one of the two colours per cell 3 wide and 5 tall.
            picture.setPixel(x, y, (x / 3 + y / 5) % 2 ? qRgb(220, 30, 40) : qRgb(30, 60, 230));
        }
    }
    const QByteArray jpeg = KxPicture::Encoded(picture, "JPG", 85);
    CMRebuildImage rebuild(nullptr);
    int count = 0;
    connect(&rebuild, &CMRebuildImage::NewImage, this, [&] { ++count; });
    rebuild.SetFitView(view, 1.0);
    for (const Fragment& f : Cut(jpeg, Stamp(1), 2)) {
        rebuild.GetLink()->Feed(ToMap(f));
    }
    QTRY_COMPARE_WITH_TIMEOUT(count, 1, KX_AWAIT_MSEC);
    QImage shown;
    QSize frameSize;
    rebuild.GetImage(shown, frameSize);

    // covered is the device-pixel rectangle the fitted frame covers; target is the exact fitted
    // rectangle, with fractions.
    const QRect covered = CMPictureFit::FittedCovered(frame, view, 1.0);
    const QRectF target = CMPictureFit::Target(frame, view, CMPictureFit::FitScale(frame, view), QPointF());
    // origin places the fitted frame relative to the covered rectangle's corner, so both expected
    // pictures are placed as the view places the shown one.
    const QPointF origin = target.topLeft() - QPointF(covered.topLeft());
    CMJpegDecoder::Request request;
    request.iMaxSide = 8192;
    // The request allows up to 8192 a side and 8192 x 8192 pixels, and asks for the screen's pixel
    // format.
    request.iMaxPixels = qint64(8192) * 8192;
    request.bScreenFormat = true;
    QImage expected[2];
    QImage whole;
    QString error;
    QCOMPARE(CMJpegDecoder::Decode(jpeg, whole, error, request), CMJpegDecoder::DECODED);
    // expected[0]: the whole frame decoded, then scaled into the covered size.
    QVERIFY(CMFrameScaler::ScalePlaced(whole, expected[0], covered.size(), origin, target.size()));
    CMJpegDecoder::Planes stored;
    CMPlaneScaler scaler;
    scaler.Prepare(expected[1], covered.size(), origin, target.size());
    // expected[1]: the scaler, prepared with the same size and placement, receives the stored
    // planes as they are decoded and makes the picture itself; Done reports that it finished.
    QCOMPARE(CMJpegDecoder::DecodePlanes(jpeg, stored, scaler, error, request), CMJpegDecoder::DECODED);
    QVERIFY(scaler.Done());
    QVERIFY2(expected[0] != expected[1], "the stripes do not tell the two ways apart");
    QCOMPARE(shown.size(), covered.size());
    // Equality with one picture, which differs from the other, proves which way the rebuild object
    // took.
    QVERIFY2(shown == expected[planes ? 1 : 0],
             planes ? "shown smaller, the frame was not scaled as stored"
                    : "shown larger, the frame was not decoded whole");
}

// The work of a frame shown in a fit view: scaled as it is decoded (never a
// whole decoded picture scaled in a second pass), into memory of the frames
// before it while the window holds the last one. A change of view makes the
// last frame again; zoomed in (no fit view), the picture comes as decoded.
void TestCMRebuildImage::fitViewFrameIsScaledAsDecoded()
{
    CMRebuildImage rebuild(nullptr);
    QImage held;
    int shown = 0;
    int remade = 0;
    // hold keeps the last picture in held, as the window holds its picture while the next frames
    // arrive.
    const auto hold = [&] {
        QSize frame;
        rebuild.GetImage(held, frame);
    };
    connect(&rebuild, &CMRebuildImage::NewImage, this, [&] {
        hold();
        ++shown;
    });
    connect(&rebuild, &CMRebuildImage::PictureRemade, this, [&] {
        hold();
        ++remade;
    });
    rebuild.SetFitView(QSize(500, 400), 1.0);
    // Frames alternate cyan and magenta, so a picture left over from the frame before would show
    // the wrong colour.
    const QByteArray jpegs[2] = {KxPicture::Jpeg(640, 360, Qt::cyan), KxPicture::Jpeg(640, 360, Qt::magenta)};
    const auto send = [&](int n) {
        for (const Fragment& f : Cut(jpegs[n % 2], Stamp(n), 3)) {
            rebuild.GetLink()->Feed(ToMap(f));
        }
        QTRY_COMPARE_WITH_TIMEOUT(shown, n, KX_AWAIT_MSEC);
    };
    // Work counters are process-wide, so the test compares differences from values read before.
    const qint64 wholeScales = CMWorkCounters::Get(CMWorkCounters::WHOLE_PICTURE_SCALES);
    send(1);
    send(2);
    // Frames 1 and 2 come before the buffer count is read, so the buffers a steady stream reuses
    // already exist.
    const qint64 made = CMWorkCounters::Get(CMWorkCounters::PICTURE_BUFFERS_MADE);
    for (int n = 3; n <= 8; ++n) {
        send(n);
        // 500 x 400 fits 640 x 360 as 500 x 282, as in scaledForTheFitView.
        QCOMPARE(held.size(), QSize(500, 282));
        // The frame's own colour (JPEG keeps it within a few levels).
        const QRgb pixel = held.pixel(250, 141);
        // jpegs[n % 2] makes odd frames magenta and even ones cyan.
        const QColor sent = n % 2 ? Qt::magenta : Qt::cyan;
        QVERIFY2(qAbs(qRed(pixel) - sent.red()) <= 4 && qAbs(qGreen(pixel) - sent.green()) <= 4 &&
                     qAbs(qBlue(pixel) - sent.blue()) <= 4,
                 qPrintable(QStringLiteral("frame %1 shows %2").arg(n).arg(QColor(pixel).name())));
    }
    QVERIFY2(CMWorkCounters::Get(CMWorkCounters::WHOLE_PICTURE_SCALES) == wholeScales,
             "a frame was decoded whole and scaled in a second pass");
    const qint64 fresh = CMWorkCounters::Get(CMWorkCounters::PICTURE_BUFFERS_MADE) - made;
    QVERIFY2(fresh == 0, qPrintable(QStringLiteral("%1 pictures allocated afresh for 6 frames").arg(fresh)));
    // Each of the 8 frames was decoded once and scaled once.
    QCOMPARE(rebuild.ScaledPictures(), 8);
    QCOMPARE(rebuild.DecodedFrames(), 8);

    // Another view: the last frame made again, decoded once more.
    rebuild.SetFitView(QSize(400, 400), 1.0);
    QTRY_COMPARE_WITH_TIMEOUT(remade, 1, KX_AWAIT_MSEC);
    // 400 x 400 fits at 400/640 = 0.625: 400 x 225.
    QCOMPARE(held.size(), QSize(400, 225));
    QCOMPARE(rebuild.DecodedFrames(), 9);
    // Zoomed in: as decoded.
    rebuild.SetFitView(QSize(), 1.0);
    QTRY_COMPARE_WITH_TIMEOUT(remade, 2, KX_AWAIT_MSEC);
    // With no fit view the frame comes at its decoded 640 x 360, announced as remade, with no new
    // NewImage.
    QCOMPARE(held.size(), QSize(640, 360));
    QCOMPARE(shown, 8);
}

// Hidden, a frame is kept without reading its header; shown, the header's
// checks run before it is decoded.
void TestCMRebuildImage::hiddenFrameHeaderIsReadWhenShown()
{
    const qint64 offset = LogSize();
    CMRebuildImage rebuild(nullptr);
    int shown = 0;
    connect(&rebuild, &CMRebuildImage::NewImage, this, [&] { ++shown; });
    rebuild.SetDecoding(false);
    // 10000 a side is above the 8192 limit; while decoding is off the header is not read, so no
    // refusal may be logged yet.
    const QByteArray forged = DeclaringSize(KxPicture::Jpeg(16, 16, Qt::yellow), QSize(10000, 10000));
    for (const Fragment& f : Cut(forged, Stamp(1), 1)) {
        rebuild.GetLink()->Feed(ToMap(f));
    }
    QVERIFY2(KxAwaitThreadTurn(&rebuild), "the reassembly thread is stuck");
    QVERIFY2(rebuild.HeldFrames() == 1, "a frame whole while hidden was dropped, not held");
    const QString refused = QStringLiteral("Frame %1 declares 10000x10000 pixels").arg(Stamp(1));
    // The log is flushed before it is read, so a line already written is in the file.
    QVERIFY(FlushLog(LOG_READ_FLUSH_MSEC));
    QVERIFY(!LogSince(offset).contains(refused));
    // Turning decoding on reads the held frame's header, refuses it with the declares line, and
    // neither shows nor decodes it.
    rebuild.SetDecoding(true);
    QVERIFY2(KxAwaitThreadTurn(&rebuild), "the reassembly thread is stuck");
    QVERIFY(FlushLog(LOG_READ_FLUSH_MSEC));
    QVERIFY2(LogSince(offset).contains(refused), "the frame held while hidden was not checked when turned on");
    QCOMPARE(shown, 0);
    QCOMPARE(rebuild.DecodedFrames(), 0);
}

// A live session keeps hours of log: frames add no line of their own.
void TestCMRebuildImage::noLinePerFrame()
{
    CMRebuildImage rebuild(nullptr);
    int shown = 0;
    connect(&rebuild, &CMRebuildImage::NewImage, this, [&] { ++shown; });
    const auto send = [&](int n) {
        for (const Fragment& f : Cut(KxPicture::Jpeg(64, 48, Qt::blue), Stamp(n), 2)) {
            rebuild.GetLink()->Feed(ToMap(f));
        }
        QTRY_COMPARE_WITH_TIMEOUT(shown, n, KX_AWAIT_MSEC);
    };
    send(1);
    // The offset is taken after frame 1, so lines from the start of the stream are not counted.
    const qint64 offset = LogSize();
    QElapsedTimer timer;
    timer.start();
    const int frames = 60;
    for (int n = 2; n <= frames + 1; ++n) {
        send(n);
    }
    // One period per SUMMARY_MSEC elapsed, plus one for the period in progress: a run shorter than
    // one period allows 2 lines.
    const qint64 periods = timer.elapsed() / CMRebuildImage::SUMMARY_MSEC + 1;
    const QString text = LogSince(offset);
    const int lines = text.count(QLatin1Char('\n'));
    // At most the fragment line and the summary, each once a period.
    QVERIFY2(lines <= 2 * periods, qPrintable(text.right(2000)));
}

void TestCMRebuildImage::summaryLine()
{
    const qint64 offset = LogSize();
    CMRebuildImage rebuild(nullptr);
    // Interval 0 spares the test from waiting a full period for a summary line.
    rebuild.SetSummaryInterval(0);
    int shown = 0;
    connect(&rebuild, &CMRebuildImage::NewImage, this, [&] { ++shown; });
    const QByteArray first = KxPicture::Jpeg(20, 10, Qt::red);
    const QByteArray second = KxPicture::Jpeg(40, 10, Qt::red);
    for (const Fragment& f : Cut(first, Stamp(1), 1)) {
        rebuild.GetLink()->Feed(ToMap(f));
    }
    QTRY_COMPARE_WITH_TIMEOUT(shown, 1, KX_AWAIT_MSEC);
    // One fragment each: each frame is one turn of the thread.
    for (const Fragment& f : Cut(second, Stamp(2), 1)) {
        rebuild.GetLink()->Feed(ToMap(f));
    }
    QTRY_COMPARE_WITH_TIMEOUT(shown, 2, KX_AWAIT_MSEC);
    const QString line =
        QStringLiteral("Live: 2 frames shown, 0 not shown, %1 bytes in ").arg(first.size() + second.size());
    // The last frame is named with its stamp, its 40 x 10 size and the camera values of a
    // one-fragment cut: mode 2, gain 101, EV 3, AE lock on.
    const QString last = QStringLiteral("; last %1 40x10 at 1/1 mode [2] gain[101] expBais[3] AELock[1]").arg(Stamp(2));
    QTRY_VERIFY_WITH_TIMEOUT(LogSince(offset).contains(line) && LogSince(offset).contains(last), KX_AWAIT_MSEC);
}

// A machine that cannot decode every frame: the frames a newer one overtook
// are counted in the summary and add no line of their own.
void TestCMRebuildImage::overtakenFramesAreCountedNotLogged()
{
    CMRebuildImage rebuild(nullptr);
    rebuild.SetSummaryInterval(0);
    int shown = 0;
    connect(&rebuild, &CMRebuildImage::NewImage, this, [&] { ++shown; });
    // The first turn starts the summary's clock.
    for (const Fragment& f : Cut(KxPicture::Jpeg(40, 10, Qt::red), Stamp(1), 1)) {
        rebuild.GetLink()->Feed(ToMap(f));
    }
    QTRY_COMPARE_WITH_TIMEOUT(shown, 1, KX_AWAIT_MSEC);
    // The offset is taken after the first frame, so only lines from the two held turns are read.
    const qint64 offset = LogSize();
    // Two turns of five whole frames each, the thread held while they queue.
    for (int turn = 1; turn <= 2; ++turn) {
        // With the thread held, each turn queues five whole frames cut in 1 to 5 fragments; only
        // the newest of them is shown.
        ThreadHold hold(&rebuild);
        for (int k = 1; k <= 5; ++k) {
            for (const Fragment& f : Cut(KxPicture::Jpeg(40, 10, Qt::red), Stamp(10 * turn + k), k)) {
                rebuild.GetLink()->Feed(ToMap(f));
            }
        }
        hold.Release();
        QTRY_COMPARE_WITH_TIMEOUT(shown, 1 + turn, KX_AWAIT_MSEC);
    }
    // Returns once the last turn's work is done on the reassembly thread, before the log is
    // flushed and read.
    QMetaObject::invokeMethod(&rebuild, [] {}, Qt::BlockingQueuedConnection);
    QVERIFY(FlushLog(KX_AWAIT_MSEC));
    // Each turn skipped four frames for a newer one, so two summaries must carry that count.
    const QString counted = QStringLiteral("frames shown, 4 not shown (4 skipped for a newer one), ");
    QVERIFY2(LogSince(offset).count(counted) == 2,
             qPrintable(QStringLiteral("no two summaries with \"%1\" in:\n%2").arg(counted, LogSince(offset))));
    QStringList others;
    // Every other line is collected; any line besides the summaries fails the test.
    for (const QString& line : LogSince(offset).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (!line.contains(counted)) {
            others << line;
        }
    }
    QVERIFY2(others.isEmpty(), qPrintable(QStringLiteral("lines beside the summaries:\n%1").arg(others.join('\n'))));
}

void TestCMRebuildImage::framesRunningAhead_data()
{
    QTest::addColumn<bool>("forged");
    QTest::newRow("frames stamped a day ahead between real ones") << true;
    QTest::newRow("the unit's clock steps forward") << false;
}

// Frames held back as running ahead are counted in the summary. The first
// of a session is named at once; later ones only when the stream goes on
// below them (stamped ahead, not a clock that stepped forward).
void TestCMRebuildImage::framesRunningAhead()
{
    QFETCH(bool, forged);
    CMRebuildImage rebuild(nullptr);
    rebuild.SetSummaryInterval(0);
    int shown = 0;
    connect(&rebuild, &CMRebuildImage::NewImage, this, [&] { ++shown; });
    const QDateTime start(QDate(2025, 4, 1), QTime(10, 0));
    // Arrival times on the real clock, all of them past.
    const qint64 base = CMFrameAssembler::MonotonicMsec() - 60000;
    const auto send = [&](const QDateTime& stamp, qint64 at) {
        for (const Fragment& f : Cut(KxPicture::Jpeg(16, 16, Qt::red), ClockStamp(stamp), 1)) {
            // Feed takes the arrival time on the monotonic clock as its second argument, so the
            // test sets times instead of waiting.
            rebuild.GetLink()->Feed(ToMap(f), base + at);
        }
    };
    // The frame at start is shown first and opens the stream.
    send(start, 0);
    QTRY_COMPARE_WITH_TIMEOUT(shown, 1, KX_AWAIT_MSEC);
    const qint64 offset = LogSize();
    QStringList ahead;
    int real = 1;
    if (forged) {
        // Real frames at 10 fps for 2 s; every 500 ms one stamped a day ahead.
        for (int i = 1; i < 20; ++i) {
            send(start.addMSecs(100 * i), 100 * i);
            ++real;
            // At i = 5, 10 and 15 a frame a day ahead comes 50 ms after the real one: three frames
            // ahead.
            if (i % 5 == 0) {
                ahead << ClockStamp(start.addDays(1).addMSecs(i));
                send(start.addDays(1).addMSecs(i), 100 * i + 50);
            }
        }
    } else {
        // 1 s of real frames, then the unit's clock runs a minute ahead.
        for (int i = 1; i < 10; ++i) {
            send(start.addMSecs(100 * i), 100 * i);
            ++real;
        }
        for (int i = 0; i < 10; ++i) {
            const QDateTime stamp = start.addSecs(60).addMSecs(100 * i);
            // The first CLOCK_JUMP_FRAMES frames after the step are held ahead; from then on the
            // new time counts and the frames are real.
            if (i < CMFrameAssembler::CLOCK_JUMP_FRAMES) {
                ahead << ClockStamp(stamp);
            } else {
                ++real;
            }
            send(stamp, 1000 + 100 * i);
        }
    }
    // Frames held ahead are not counted as completed, so reaching real means every real frame has
    // been taken.
    QTRY_COMPARE_WITH_TIMEOUT(rebuild.CompletedFrames(), real, KX_AWAIT_MSEC);
    // The turn that completed the last frame is over, and its lines written.
    QMetaObject::invokeMethod(&rebuild, [] {}, Qt::BlockingQueuedConnection);
    QVERIFY(FlushLog(KX_AWAIT_MSEC));
    const QString log = LogSince(offset);
    int counted = 0;
    // Each summary names how many frames it held ahead, after any other counts in the parentheses;
    // the numbers over all summaries must add up to the frames sent ahead.
    const QRegularExpression summary(QStringLiteral("Live: .* \\((?:.*, )?(\\d+) ahead of the stream"));
    auto it = summary.globalMatch(log);
    while (it.hasNext()) {
        counted += it.next().captured(1).toInt();
    }
    QVERIFY2(counted == ahead.size(), qPrintable(QStringLiteral("%1 of %2 frames held ahead counted in the summaries")
                                                     .arg(counted)
                                                     .arg(ahead.size())));
    const QString first = QStringLiteral("WARN  - Frame %1 runs ahead of the stream at %2: not shown (the next are "
                                         "counted in the live summary)")
                              .arg(ahead.first(), ClockStamp(start.addMSecs(forged ? 500 : 900)));
    QVERIFY2(log.count(first) == 1, qPrintable(QStringLiteral("the first frame ahead is not named once:\n") + log));
    const QString passed = QStringLiteral("runs ahead of the stream at %1: not shown, the stream went on below it");
    if (forged) {
        // Named once: the rest wait for AHEAD_NAMED_MSEC and are counted.
        const QString named = QStringLiteral("WARN  - Frame %1 ").arg(ahead.first()) +
                              passed.arg(ClockStamp(start.addMSecs(600)));
        QVERIFY2(log.count(named) == 1, qPrintable(QStringLiteral("the forged frame is not named once as passed "
                                                                  "below:\n") + log));
        QCOMPARE(log.count(QStringLiteral("the stream went on below it")), 1);
    } else {
        // After a clock step the stream never goes on below the frames held, so no such line may
        // appear.
        QVERIFY2(!log.contains(QStringLiteral("the stream went on below it")),
                 qPrintable(QStringLiteral("a clock step forward is taken for forged frames:\n") + log));
    }
    // Lines naming frames ahead: two for the forged run, one for the clock step.
    QVERIFY2(log.count(QStringLiteral("runs ahead of the stream")) == (forged ? 2 : 1),
             qPrintable(QStringLiteral("frames held ahead are named one by one:\n") + log));
}
