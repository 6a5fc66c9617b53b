/*
 * Turns fragments of a camera stream into the picture a widget shows. AddData, called from other
 * threads, queues fragment maps under a mutex, bounded by count and bytes, and OnAdd on this
 * object's thread takes the whole queue, hands each fragment to a frame assembler and decodes only
 * the newest complete frame. While decoding is off, that newest frame is held unjoined and
 * DecodeHeld decodes it once decoding is turned on again. Decode takes one of three routes: it
 * scales the frame's planes as they are decoded, scales its decoded rows as they come, or decodes
 * the whole picture and lets Publish scale it once. HandOut stores the result under m_ImageMutex
 * for the GetImage calls and emits NewImage, or PictureRemade for a redecode or rescale of the
 * same frame. Draw box and fit-view changes arrive as atomics from any thread and queue
 * RemakeLast.
 */
#include "device/CMRebuildImage.h"

#include "core/CMCommonDef.h"
#include "core/CMLog.h"
#include "core/CMLogText.h"
#include "core/CMWorkCounters.h"
#include "device/CMFrameScaler.h"
#include "device/CMJpegDecoder.h"
#include "device/CMPictureFit.h"
#include "device/CMRebuildImageLink.h"

#include <QStringList>

#include <cmath>

namespace
{
// The smallest picture that fills the box as the pane fits the frame into it.
QSize FittedInto(const QSize& frame, const QSize& box)
{
    // An empty box or frame gives an invalid size.
    if (box.isEmpty() || frame.isEmpty()) {
        return QSize();
    }
    // The smaller ratio makes the whole frame fit the box; the 1e-6 keeps an exact fit from
    // rounding up. Example: frame 4000x3000 in box 800x700 gives scale min(0.2, 0.233) = 0.2, so
    // 800x600.
    const double scale = qMin(double(box.width()) / frame.width(), double(box.height()) / frame.height());
    return QSize(int(std::ceil(frame.width() * scale - 1e-6)), int(std::ceil(frame.height() * scale - 1e-6)));
}

// Scales the decoded lines as they come.
class ScalingSink : public CMJpegDecoder::RowSink
{
public:
    // Only references to the scaler and target are held; both must outlive the decode that uses
    // this sink.
    ScalingSink(CMRowScaler& scaler, QImage& target, const QSize& size, const QPointF& origin, const QSizeF& drawn)
        : m_Scaler(scaler), m_Target(target), m_Size(size), m_Origin(origin), m_Drawn(drawn)
    {
    }
    bool Begin(const QSize& size) override
    {
        // True only when the row scaler reports STARTED for the decoded size.
        return m_Scaler.Start(size, m_Target, m_Size, m_Origin, m_Drawn) == CMRowScaler::STARTED;
    }
    int Take(const CMRowScaler::Rows& rows, int decoded) override
    {
        // Each band is fed to the scaler, and the first source row it still needs goes back to the
        // decoder.
        m_Scaler.Feed(rows, decoded);
        return m_Scaler.FirstNeeded();
    }

private:
    CMRowScaler& m_Scaler;
    QImage& m_Target;
    QSize m_Size;
    QPointF m_Origin;
    QSizeF m_Drawn;
};
} // namespace


// The QObject has no parent; the widget is only kept in m_pParent.
CMRebuildImage::CMRebuildImage(QWidget* parent)
    : QObject(nullptr), m_pParent(parent), m_pLink(QSharedPointer<CMRebuildImageLink>::create(this))
{
    LogTrace("", Q_FUNC_INFO, LOG_INDENT);
    SignalSlotConnect();
    // Comes back to this thread when stopped, to be destroyed here.
    m_Thread.Start(this, {}, CMThreadOwner::Ending::HandBack);
}

CMRebuildImage::~CMRebuildImage()
{
    LogTrace("", Q_FUNC_INFO, LOG_INDENT);
    // No feeder reaches this object from here on.
    m_pLink->Detach();
    SignalSlotDisconnect();
    m_Thread.Stop();
    LogTrace("End", Q_FUNC_INFO, LOG_INDENT);
}

void CMRebuildImage::SignalSlotConnect()
{
    LogTrace("", Q_FUNC_INFO, LOG_INDENT);
    // This is an automatic connection, so an Add emitted from a thread other than this object's
    // runs OnAdd queued on this object's thread.
    connect(this, &CMRebuildImage::Add, this, &CMRebuildImage::OnAdd);
}

void CMRebuildImage::SignalSlotDisconnect()
{
    LogTrace("", Q_FUNC_INFO, LOG_INDENT);
    disconnect(this, &CMRebuildImage::Add, this, &CMRebuildImage::OnAdd);
}

bool CMRebuildImage::AddData(QVariantMap map, qint64 arrivedAt)
{
    QMutexLocker lock(&m_AddDataMutex);
    // Only the KEY_DATA bytes count toward the byte limit; a map without them counts as 0.
    const qint64 bytes = map.value(KEY_DATA).toByteArray().size();
    // When either limit is reached, the new fragment is dropped and false returned; warnings are
    // throttled and report how many were not logged.
    if (m_lstAddData.size() >= MAX_QUEUED_FRAGMENTS || m_iQueuedBytes + bytes > MAX_QUEUED_BYTES) {
        int suppressed = 0;
        if (m_QueueThrottle.Allow(&suppressed)) {
            LogWarn(QStringLiteral("Queue full (%1 fragments, %2 bytes): fragment dropped (%3 more not logged)")
                        .arg(m_lstAddData.size())
                        .arg(m_iQueuedBytes)
                        .arg(suppressed),
                    Q_FUNC_INFO, LOG_INDENT);
        }
        return false;
    }
    m_iQueuedBytes += bytes;
    m_lstAddData.append({std::move(map), arrivedAt});
    // OnAdd takes the whole queue: one Add for each queue it finds.
    return m_lstAddData.size() == 1;
}

void CMRebuildImage::ResetSession()
{
    // The assembler state is not touched here: only the flag is set, and OnAdd or DecodeHeld
    // applies it on this object's thread.
    QMutexLocker lock(&m_AddDataMutex);
    m_lstAddData.clear();
    m_iQueuedBytes = 0;
    m_bResetPending = true;
}

void CMRebuildImage::SetDecoding(bool on)
{
    // fetchAndStore returns the previous value, so setting the value it already has does nothing
    // and logs nothing.
    if (m_iDecoding.fetchAndStoreOrdered(on ? 1 : 0) == (on ? 1 : 0)) {
        return;
    }
    LogDebug(on ? QStringLiteral("Decoding on") : QStringLiteral("Decoding off: frames are joined, not decoded"),
             Q_FUNC_INFO, LOG_INDENT);
    if (on) {
        // Queued to this object's thread, so a frame held while decoding was off gets decoded
        // there.
        QMetaObject::invokeMethod(this, [this]() { DecodeHeld(); }, Qt::QueuedConnection);
    }
}

void CMRebuildImage::SetDrawBox(const QSize& box)
{
    // An empty box is stored as 0x0.
    const QSize wanted = box.isEmpty() ? QSize() : box;
    const int width = wanted.isEmpty() ? 0 : wanted.width();
    const int height = wanted.isEmpty() ? 0 : wanted.height();
    const int oldWidth = m_iBoxWidth.fetchAndStoreOrdered(width);
    const int oldHeight = m_iBoxHeight.fetchAndStoreOrdered(height);
    // Only a changed width or height asks for a remake.
    if (oldWidth == width && oldHeight == height) {
        return;
    }
    RequestRemake();
}

QSize CMRebuildImage::DrawBox() const
{
    return QSize(m_iBoxWidth.loadAcquire(), m_iBoxHeight.loadAcquire());
}

void CMRebuildImage::SetFitView(const QSize& view, qreal ratio)
{
    // The view packs as width in bits 63–48, height in bits 47–32 and ratio in 16.16 fixed point
    // below. Example: 1920x1080 at ratio 1.5 packs a low word of 98304. A side over 0xFFFF or a
    // ratio that rounds below 1/65536 stores 0, meaning no fit view.
    quint64 packed = 0;
    const double fixedRatio = std::round(ratio * 65536.0);
    if (!view.isEmpty() && view.width() <= 0xFFFF && view.height() <= 0xFFFF && fixedRatio >= 1.0 &&
        fixedRatio <= double(0xFFFFFFFFu)) {
        packed = (quint64(view.width()) << 48) | (quint64(view.height()) << 32) | quint64(fixedRatio);
    }
    // Only a packed value that differs from the stored one asks for a remake.
    if (m_iFitView.fetchAndStoreOrdered(packed) != packed) {
        RequestRemake();
    }
}

void CMRebuildImage::RequestRemake()
{
    // One request waiting at a time: a window dragged larger asks often.
    if (m_iRemakePending.testAndSetOrdered(0, 1)) {
        // The flag goes from 0 to 1 only for the first request; RemakeLast clears it as it starts,
        // so a later request queues one more run.
        QMetaObject::invokeMethod(this, [this]() { RemakeLast(); }, Qt::QueuedConnection);
    }
}

QRect CMRebuildImage::FitCovered(const QSize& frameSize, quint64 packed, QRectF* target)
{
    // Zero means no fit view. The empty result makes WantedDecodeSize fall back to the draw box
    // and makes Place return false.
    if (packed == 0) {
        return QRect();
    }
    const QSize view(int((packed >> 48) & 0xFFFF), int((packed >> 32) & 0xFFFF));
    const double ratio = double(packed & 0xFFFFFFFFu) / 65536.0;
    const QRect covered = CMPictureFit::FittedCovered(frameSize, view, ratio);
    // A covered area wider or taller than the frame scaler's MAX_SIDE is refused the same way as
    // no view.
    if (covered.width() > CMFrameScaler::MAX_SIDE || covered.height() > CMFrameScaler::MAX_SIDE) {
        return QRect();
    }
    if (target != nullptr) {
        // The frame's fitted rectangle at zero offset, multiplied by ratio.
        const QRectF fitted =
            CMPictureFit::Target(frameSize, view, CMPictureFit::FitScale(frameSize, view), QPointF());
        *target = QRectF(fitted.topLeft() * ratio, fitted.size() * ratio);
    }
    return covered;
}

QSize CMRebuildImage::WantedDecodeSize(const QSize& frameSize) const
{
    const QRect covered = FitCovered(frameSize, m_iFitView.loadAcquire());
    // Example: with no fit view and a 4000x3000 frame in an 800x700 box, the wanted size is
    // 800x600.
    return covered.isEmpty() ? FittedInto(frameSize, DrawBox()) : covered.size();
}

void CMRebuildImage::RemakeLast()
{
    // Cleared first, so a request arriving during this run is queued again, not lost.
    m_iRemakePending.storeRelease(0);
    // There is nothing to remake with no last frame or picture, or while decoding is off.
    if (m_LastFrame.baData.isEmpty() || !m_bHasPicture || !IsDecoding()) {
        return;
    }
    // A smaller divisor than the last decode means the view now wants more detail than the picture
    // has.
    const int divisor = CMJpegDecoder::ScaleDivisor(m_LastFrameSize, WantedDecodeSize(m_LastFrameSize));
    const bool viewChanged = m_iFitView.loadAcquire() != m_iPublishedView;
    // Too small for the view now (zoomed in, a larger window), or scaled
    // as it was decoded and not kept whole: the same frame again.
    if (divisor < LastScaleDivisor() || (viewChanged && m_Decoded.isNull())) {
        // Decode moves its frame into m_LastFrame, so it gets a copy rather than m_LastFrame
        // itself; a failed decode leaves m_LastFrame as it was.
        CMFrameAssembler::Frame frame = m_LastFrame;
        Decode(frame, m_LastFrameSize, true);
        return;
    }
    // The whole decoded picture is still kept, so a changed view only needs a new scale, not a new
    // decode.
    if (viewChanged) {
        Publish(true);
    }
}

void CMRebuildImage::Summarize()
{
    // The first call only starts the clock; counts begin from then.
    if (!m_SummaryClock.isValid()) {
        m_SummaryClock.start();
        return;
    }
    const qint64 elapsed = m_SummaryClock.elapsed();
    if (elapsed < m_iSummaryMsec.loadAcquire()) {
        return;
    }
    if (m_iSummaryCompleted > 0 || m_iSummaryShown > 0 || m_iSummaryAhead > 0) {
        // Frames completed and frames held ahead, less those shown, and why.
        const int notShown = qMax(0, m_iSummaryCompleted + m_iSummaryAhead - m_iSummaryShown);
        // Example: 10 completed, 2 ahead, 6 shown gives 6 not shown; with 3 overtaken, 1 remains
        // for other reasons.
        const int other = qMax(0, notShown - m_iSummaryOvertaken - m_iSummaryAhead);
        QStringList why;
        if (m_iSummaryOvertaken > 0) {
            why << QStringLiteral("%1 skipped for a newer one").arg(m_iSummaryOvertaken);
        }
        if (m_iSummaryAhead > 0) {
            why << QStringLiteral("%1 ahead of the stream").arg(m_iSummaryAhead);
        }
        if (other > 0) {
            why << QStringLiteral("%1 undecodable or nothing shows them").arg(other);
        }
        LogInfo(QStringLiteral("Live: %1 frames shown, %2 not shown%3, %4 bytes in %5 s; last %6 %7x%8 at 1/%9 "
                               "mode [%10] gain[%11] expBais[%12] AELock[%13]")
                    .arg(QString::number(m_iSummaryShown), QString::number(notShown),
                         why.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(why.join(QStringLiteral(", "))),
                         QString::number(m_iSummaryBytes), QString::number(double(elapsed) / 1000.0, 'f', 1),
                         CMLogText::Escape(m_LastFrame.strDatetime), QString::number(m_LastFrameSize.width()),
                         QString::number(m_LastFrameSize.height()), QString::number(LastScaleDivisor()))
                    .arg(QString::number(m_LastFrame.iCameraMode), QString::number(m_LastFrame.iCameraGain),
                         QString::number(m_LastFrame.iCameraEV), QString::number(m_LastFrame.bAELock ? 1 : 0)),
                Q_FUNC_INFO, LOG_INDENT);
    }
    // The clock and counters restart after each interval, whether or not a line was logged.
    m_SummaryClock.start();
    m_iSummaryShown = 0;
    m_iSummaryCompleted = 0;
    m_iSummaryOvertaken = 0;
    m_iSummaryAhead = 0;
    m_iSummaryBytes = 0;
}

void CMRebuildImage::ReportUnfollowedAhead()
{
    QString datetime;
    int suppressed = 0;
    // The assembler reports such a frame once; the warning is throttled.
    if (m_Assembler.TakeUnfollowedAhead(&datetime) && m_AheadThrottle.Allow(&suppressed)) {
        LogWarn(QStringLiteral("Frame %1 runs ahead of the stream at %2: not shown, the stream went on below it "
                               "(%3 more not logged)")
                    .arg(CMLogText::Escape(datetime), CMLogText::Escape(m_Assembler.LastDatetime()),
                         QString::number(suppressed)),
                Q_FUNC_INFO, LOG_INDENT);
    }
}

void CMRebuildImage::ApplyReset()
{
    // The picture already handed out in m_Image is kept, so GetImage still returns the last
    // picture after a reset.
    m_Assembler.Reset();
    m_HeldFrame = CMFrameAssembler::Frame();
    m_bHasHeldFrame = false;
    m_LastFrame = CMFrameAssembler::Frame();
    m_LastFrameSize = QSize();
    m_Decoded = QImage();
    // The next frame ahead of the stream is named in the log again.
    m_bAheadNamed = false;
    m_bHasPicture = false;
    LogDebug("Reassembly reset", Q_FUNC_INFO, LOG_INDENT);
}

void CMRebuildImage::DecodeHeld()
{
    bool reset = false;
    {
        // The flag is read and cleared under the mutex, but the reset is applied after the lock is
        // released.
        QMutexLocker lock(&m_AddDataMutex);
        reset = m_bResetPending;
        m_bResetPending = false;
    }
    if (reset) {
        ApplyReset();
    }
    if (!m_bHasHeldFrame || !IsDecoding()) {
        return;
    }
    m_bHasHeldFrame = false;
    // Moved out and then set to a fresh frame, so nothing depends on the moved-from state.
    CMFrameAssembler::Frame frame = std::move(m_HeldFrame);
    m_HeldFrame = CMFrameAssembler::Frame();
    // A frame held while decoding was off was not joined; it is joined and checked only now.
    frame.Join();
    QSize size;
    if (IsDecodable(frame, &size)) {
        Decode(frame, size);
    }
}

void CMRebuildImage::OnAdd()
{
    // Swapping holds the lock only briefly, and it empties the queue, so the next AddData returns
    // true and sends a fresh Add.
    QList<QueuedFragment> batch;
    bool reset = false;
    {
        QMutexLocker lock(&m_AddDataMutex);
        reset = m_bResetPending;
        m_bResetPending = false;
        batch.swap(m_lstAddData);
        m_iQueuedBytes = 0;
    }
    if (reset) {
        ApplyReset();
    }

    // Join everything that is waiting; of the frames it completes only the
    // newest that may be decoded is.
    CMFrameAssembler::Frame newest;
    QSize newestSize;
    bool hasNewest = false;
    // Hidden, a frame's header is not even read, nor its fragments joined:
    // the newest is only kept.
    const bool decoding = IsDecoding();
    // Joining follows the decoding state read once for the whole batch.
    m_Assembler.SetJoining(decoding);
    for (QueuedFragment& queued : batch) {
        CMFrameAssembler::Fragment fragment = CMFrameAssembler::ReadFragment(queued.map);
        fragment.iArrivedAt = queued.iArrivedAt;
        // Each map is dropped as soon as its fragment is read.
        queued.map.clear();
        int suppressed = 0;
        if (m_FragmentThrottle.Allow(&suppressed)) {
            LogDebug(QStringLiteral("%1 : (%2/%3) %4%5")
                         .arg(CMLogText::Escape(fragment.strDatetime), QString::number(fragment.iNumber),
                              QString::number(fragment.iCount), QString::number(fragment.iTotalSize),
                              suppressed ? QStringLiteral(" (%1 more not logged)").arg(suppressed) : QString()),
                     Q_FUNC_INFO, LOG_INDENT);
        }

        CMFrameAssembler::Frame frame;
        QString reason;
        switch (m_Assembler.Add(fragment, frame, &reason)) {
        case CMFrameAssembler::ADD_STORED:
            break;
        case CMFrameAssembler::ADD_SKIPPED:
            if (m_SkipThrottle.Allow(&suppressed)) {
                LogTrace(QStringLiteral("Skip %1%2")
                             .arg(CMLogText::Escape(m_Assembler.LastDatetime()),
                                  suppressed ? QStringLiteral(" (%1 more not logged)").arg(suppressed) : QString()),
                         Q_FUNC_INFO, LOG_INDENT);
            }
            break;
        case CMFrameAssembler::ADD_AHEAD:
            ++m_iSummaryAhead;
            // The first of a session is named; the rest are counted in the
            // summary, and named when the stream passes below them.
            if (!m_bAheadNamed) {
                m_bAheadNamed = true;
                LogWarn(QStringLiteral("Frame %1 runs ahead of the stream at %2: not shown (the next are counted "
                                       "in the live summary)")
                            .arg(CMLogText::Escape(fragment.strDatetime),
                                 CMLogText::Escape(m_Assembler.LastDatetime())),
                        Q_FUNC_INFO, LOG_INDENT);
            }
            break;
        case CMFrameAssembler::ADD_REJECTED:
            if (m_RejectThrottle.Allow(&suppressed)) {
                LogWarn(QStringLiteral("Fragment dropped: %1 (%2 more not logged)").arg(reason).arg(suppressed),
                        Q_FUNC_INFO, LOG_INDENT);
            }
            break;
        case CMFrameAssembler::ADD_COMPLETE: {
            ReportUnfollowedAhead();
            m_iCompletedFrames.fetchAndAddRelease(1);
            ++m_iSummaryCompleted;
            m_iSummaryBytes += frame.Size();
            QSize size;
            // With decoding off, every complete frame replaces the newest unchecked; with it on,
            // only decodable ones do. Each one replaced counts as overtaken.
            if (!decoding || IsDecodable(frame, &size)) {
                m_iSummaryOvertaken += hasNewest ? 1 : 0;
                newest = std::move(frame);
                newestSize = size;
                hasNewest = true;
            }
            break;
        }
        }
    }
    batch.clear();
    if (!hasNewest) {
        Summarize();
        return;
    }
    // Decoding is checked again: if SetDecoding turned it off during the batch, the frame is held
    // instead of decoded.
    if (decoding && IsDecoding()) {
        // A frame still held is dropped, since a newer one is decoded now.
        m_bHasHeldFrame = false;
        m_HeldFrame = CMFrameAssembler::Frame();
        Decode(newest, newestSize);
        Summarize();
        return;
    }
    // Turned on from now, the request to decode it is queued behind this turn.
    m_HeldFrame = std::move(newest);
    m_bHasHeldFrame = true;
    // The time first: whoever sees the count sees the time of that frame.
    m_iLastHeldAt.storeRelease(CMFrameAssembler::MonotonicMsec());
    m_iHeldFrames.fetchAndAddRelease(1);
    Summarize();
}

bool CMRebuildImage::IsDecodable(const CMFrameAssembler::Frame& frame, QSize* declared)
{
    // The picture's size comes from the header before anything is decoded:
    // a small frame may declare a picture too large to decode in time.
    const QSize size = CMJpegDecoder::StoredSize(frame.baData);
    int suppressed = 0;
    // An unreadable header gives an invalid size, and the frame is refused before any decoding.
    if (!size.isValid()) {
        if (m_DecodeThrottle.Allow(&suppressed)) {
            LogWarn(QStringLiteral("Frame %1 (%2 bytes) does not decode (%3 more not logged)")
                        .arg(CMLogText::Escape(frame.strDatetime), QString::number(frame.baData.size()),
                             QString::number(suppressed)),
                    Q_FUNC_INFO, LOG_INDENT);
        }
        return false;
    }
    if (!IsFrameSizeAllowed(size)) {
        if (m_SizeThrottle.Allow(&suppressed)) {
            LogWarn(QStringLiteral("Frame %1 declares %2x%3 pixels, above %4 a side or %5 in all: dropped (%6 more "
                                   "not logged)")
                        .arg(CMLogText::Escape(frame.strDatetime), QString::number(size.width()),
                             QString::number(size.height()), QString::number(MAX_FRAME_SIDE),
                             QString::number(MAX_FRAME_PIXELS), QString::number(suppressed)),
                    Q_FUNC_INFO, LOG_INDENT);
        }
        return false;
    }
    // Too few bytes for the declared pixel count is refused as well, so a small frame cannot force
    // a huge decode.
    if (!IsFrameDataEnough(frame.baData.size(), size)) {
        if (m_SizeThrottle.Allow(&suppressed)) {
            LogWarn(QStringLiteral("Frame %1 declares %2x%3 pixels in only %4 bytes, less than one byte for %5 "
                                   "pixels: dropped (%6 more not logged)")
                        .arg(CMLogText::Escape(frame.strDatetime), QString::number(size.width()),
                             QString::number(size.height()), QString::number(frame.baData.size()),
                             QString::number(MAX_PIXELS_PER_BYTE), QString::number(suppressed)),
                    Q_FUNC_INFO, LOG_INDENT);
        }
        return false;
    }
    *declared = size;
    return true;
}

bool CMRebuildImage::Place(const QSize& frameSize, quint64 view, const QSize& decoded, Placement* placement)
{
    QRectF target;
    const QRect covered = FitCovered(frameSize, view, &target);
    if (covered.isEmpty()) {
        return false;
    }
    // Where the frame lies on the covered pixels: it may begin and end
    // between them.
    placement->size = covered.size();
    // The frame's top-left measured from the covered area's top-left; it may fall between whole
    // pixels.
    placement->origin = target.topLeft() - QPointF(covered.topLeft());
    placement->drawn = target.size();
    const bool onWholePixels = std::fabs(placement->origin.x()) < 1e-3 && std::fabs(placement->origin.y()) < 1e-3 &&
                               std::fabs(target.width() - covered.width()) < 1e-3 &&
                               std::fabs(target.height() - covered.height()) < 1e-3;
    // True means the decoded picture must still be scaled: its size differs from the covered size,
    // or the frame does not sit on whole pixels.
    return covered.size() != decoded || !onWholePixels;
}

void CMRebuildImage::Decode(CMFrameAssembler::Frame& frame, const QSize& size, bool remade)
{
    CMJpegDecoder::Request request;
    request.iMaxSide = MAX_FRAME_SIDE;
    request.iMaxPixels = MAX_FRAME_PIXELS;
    request.atLeast = WantedDecodeSize(size);
    request.bScreenFormat = true;
    request.bMetadata = false;
    m_iDecodedFrames.fetchAndAddRelease(1);
    QString error;
    // The decoded size rounds up. Example: 4000x3000 with divisor 3 gives 1334x1000.
    int divisor = CMJpegDecoder::ScaleDivisor(size, request.atLeast);
    const QSize decoded((size.width() + divisor - 1) / divisor, (size.height() + divisor - 1) / divisor);
    const quint64 view = m_iFitView.loadAcquire();
    Placement placement;
    CMJpegDecoder::EN_RESULT result = CMJpegDecoder::NOT_HANDLED;
    QImage* image = nullptr;
    // With no placement, or none needing a scale, the plain decode below is used.
    if (Place(size, view, decoded, &placement)) {
        // Scaled for the view as it is decoded, a few lines at a time: the
        // whole decoded picture is never written out and read back.
        image = FreeBuffer(m_ScaleBuffers, &m_iNextScaleBuffer);
        // The picture counts as smaller only when it shrinks in both directions.
        const bool smaller =
            placement.drawn.width() < decoded.width() && placement.drawn.height() < decoded.height();
        // The plane route is tried only when the shrink at most halves the width; the plane scaler
        // reports NOT_HANDLED for a step beyond what its kernels take.
        if (smaller && decoded.width() <= 2 * placement.drawn.width()) {
            // Shown smaller (the fit view's usual case): scaled as stored
            // samples and turned to colour once, at the shown size.
            m_PlaneScaler.Prepare(*image, placement.size, placement.origin, placement.drawn);
            result = CMJpegDecoder::DecodePlanes(frame.baData, m_Planes, m_PlaneScaler, error, request, &divisor);
            // A decode that ends with target rows still unwritten is treated as failed.
            if (result == CMJpegDecoder::DECODED && !m_PlaneScaler.Done()) {
                result = CMJpegDecoder::FAILED;
            }
        }
        // Reached when the plane route was not tried or reported NOT_HANDLED; chroma is blocked
        // only for a shrunk picture.
        if (result == CMJpegDecoder::NOT_HANDLED) {
            request.bBlockChroma = smaller;
            ScalingSink sink(m_RowScaler, *image, placement.size, placement.origin, placement.drawn);
            result = CMJpegDecoder::DecodeRows(frame.baData, m_DecodeRing, sink, error, request, &divisor);
            if (result == CMJpegDecoder::DECODED && !m_RowScaler.Done()) {
                result = CMJpegDecoder::FAILED;
            }
        }
    }
    const bool scaled = result == CMJpegDecoder::DECODED;
    // Still NOT_HANDLED: no placement, or neither scaler took the frame, so the whole picture is
    // decoded.
    if (result == CMJpegDecoder::NOT_HANDLED) {
        // Decoding into memory already in use spares the fresh pages a
        // picture of this size would otherwise take for every frame.
        image = FreeBuffer(m_DecodeBuffers, &m_iNextBuffer);
        result = CMJpegDecoder::Decode(frame.baData, *image, error, request, &divisor);
    }
    // The buffer is cleared, but m_Image and m_LastFrame stay as they were.
    if (result != CMJpegDecoder::DECODED) {
        *image = QImage();
        // Keep the last good picture.
        int suppressed = 0;
        if (m_DecodeThrottle.Allow(&suppressed)) {
            LogWarn(QStringLiteral("Frame %1 (%2 bytes) does not decode (%3 more not logged)")
                        .arg(CMLogText::Escape(frame.strDatetime), QString::number(frame.baData.size()),
                             QString::number(suppressed)),
                    Q_FUNC_INFO, LOG_INDENT);
        }
        return;
    }
    // A remade picture is the same frame again, so it is not counted as shown.
    if (!remade) {
        ++m_iSummaryShown;
    }
    // The decoders may change divisor through the pointer, so the one they actually used is
    // stored.
    m_iLastDivisor.storeRelease(divisor);
    m_LastFrame = std::move(frame);
    m_LastFrameSize = size;
    m_bHasPicture = true;
    // A picture already scaled while decoding is not kept whole: m_Decoded is cleared, so a later
    // view change makes RemakeLast decode the frame again.
    if (scaled) {
        m_iScaledPictures.fetchAndAddRelease(1);
        m_Decoded = QImage();
        m_iPublishedView = view;
        HandOut(*image, remade);
        return;
    }
    // A whole decoded picture is kept, so a later view change only rescales it.
    m_Decoded = *image;
    Publish(remade);
}

void CMRebuildImage::Publish(bool remade)
{
    QImage shown = m_Decoded;
    const quint64 view = m_iFitView.loadAcquire();
    m_iPublishedView = view;
    Placement placement;
    // With no placement, or no scale needed, the decoded picture is shown as it is.
    if (Place(m_LastFrameSize, view, shown.size(), &placement)) {
        // Scaled here once, not by the window at each paint. Zoomed in or
        // moved, the view draws a part of the frame larger than it fits:
        // that picture stays the decoded one, which the view scales.
        QImage* scaled = FreeBuffer(m_ScaleBuffers, &m_iNextScaleBuffer);
        // If ScalePlaced fails, the decoded picture is shown instead.
        if (CMFrameScaler::ScalePlaced(m_Decoded, *scaled, placement.size, placement.origin, placement.drawn)) {
            m_iScaledPictures.fetchAndAddRelease(1);
            CMWorkCounters::Add(CMWorkCounters::WHOLE_PICTURE_SCALES);
            shown = *scaled;
        }
    }
    HandOut(shown, remade);
}

void CMRebuildImage::HandOut(const QImage& shown, bool remade)
{
    {
        // Picture and camera values are set under one lock, so GetImageInfo sees them together.
        QMutexLocker lock(&m_ImageMutex);
        m_Image = shown;
        m_FrameSize = m_LastFrameSize;
        m_iCameraMode = m_LastFrame.iCameraMode;
        m_iCameraGain = m_LastFrame.iCameraGain;
        m_iCameraEV = m_LastFrame.iCameraEV;
        m_bAELock = m_LastFrame.bAELock;
    }
    if (remade) {
        emit PictureRemade();
    } else {
        emit NewImage(m_LastFrame.iCameraMode, m_LastFrame.iCameraGain, m_LastFrame.iCameraEV, m_LastFrame.bAELock);
    }
}

QImage* CMRebuildImage::FreeBuffer(QImage* buffers, int* next)
{
    // The first choice is a buffer nothing else shares, then a null one.
    for (int i = 0; i < DECODE_BUFFERS; ++i) {
        if (buffers[i].isDetached()) {
            return &buffers[i];
        }
    }
    for (int i = 0; i < DECODE_BUFFERS; ++i) {
        if (buffers[i].isNull()) {
            return &buffers[i];
        }
    }
    // Each is held elsewhere: let one go to its holder and start afresh.
    QImage* image = &buffers[*next];
    *next = (*next + 1) % DECODE_BUFFERS;
    *image = QImage();
    return image;
}

bool CMRebuildImage::IsFrameSizeAllowed(const QSize& size)
{
    // The product is taken in 64 bits, so large sides cannot overflow an int.
    return size.width() <= MAX_FRAME_SIDE && size.height() <= MAX_FRAME_SIDE &&
           qint64(size.width()) * size.height() <= MAX_FRAME_PIXELS;
}

bool CMRebuildImage::IsFrameDataEnough(qint64 bytes, const QSize& size)
{
    // A negative byte count is treated as 0, allowing no pixels.
    return qint64(size.width()) * size.height() <= qMax<qint64>(0, bytes) * MAX_PIXELS_PER_BYTE;
}

void CMRebuildImage::GetImage(QImage& image)
{
    // The copy is made under the lock, so it is never taken while HandOut is replacing m_Image.
    QMutexLocker lock(&m_ImageMutex);
    image = m_Image;
}

void CMRebuildImage::GetImage(QImage& image, QSize& frameSize)
{
    QMutexLocker lock(&m_ImageMutex);
    image = m_Image;
    frameSize = m_FrameSize;
}

void CMRebuildImage::GetImageInfo(QImage& image, CameraInfo& info)
{
    QMutexLocker lock(&m_ImageMutex);
    image = m_Image;
    info.iCameraMode = m_iCameraMode;
    info.iCameraGain = m_iCameraGain;
    info.iCameraEV = m_iCameraEV;
    info.bAELock = m_bAELock;
}
