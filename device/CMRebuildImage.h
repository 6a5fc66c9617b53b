#pragma once

#include "core/CMThreadOwner.h"
#include "device/CMFrameAssembler.h"
#include "device/CMJpegDecoder.h"
#include "device/CMLogThrottle.h"
#include "device/CMPlaneScaler.h"
#include "device/CMRowScaler.h"

#include <QImage>
#include <QList>
#include <QAtomicInt>
#include <QElapsedTimer>
#include <QMutex>
#include <QSharedPointer>
#include <QRect>
#include <QRectF>
#include <QSize>
#include <QString>
#include <QObject>
#include <QVariantMap>

class QWidget;
class CMRebuildImageLink;

// Camera state that comes with a live picture.
struct CameraInfo
{
    int iCameraMode = 0;
    int iCameraGain = 0;
    int iCameraEV = 0;
    bool bAELock = false;
};

// Live frame reassembly: joins "Live" fragments into JPEG frames and decodes
// them in a thread of its own, straight into the screen's format (RGB32) and
// at the smallest of 1, 1/2, 1/4, 1/8 of the frame's size that still fills
// the box the pane fits it into (SetDrawBox). Where the pane shows the whole
// frame fitted (SetFitView), the same thread then scales the picture to the
// very pixels the pane covers with it, so that the window only copies it.
// Feeders call AddData and then emit Add when it
// returns true (or use the link from GetLink, which does both and survives this object). Each turn
// takes every fragment waiting and decodes only the newest frame completed:
// frames that come faster than they decode are skipped, never queued. While
// decoding is off (no one shows the picture) frames are still completed, and
// the newest is kept unjoined and undecoded (its header unread) until
// decoding is turned on again; no signal goes out for it. A line every
// SUMMARY_MSEC sums up the frames shown and not shown, and why: frames
// overtaken and frames running ahead add no line of their own.
class CMRebuildImage : public QObject
{
    Q_OBJECT
public:
    // Fragments waiting in the queue, at most.
    static constexpr int MAX_QUEUED_FRAGMENTS = 4096;
    static constexpr qint64 MAX_QUEUED_BYTES = 64 * 1024 * 1024;
    // Largest picture a frame may declare: each side, and in all.
    static constexpr int MAX_FRAME_SIDE = 8192;
    static constexpr qint64 MAX_FRAME_PIXELS = qint64(7680) * 4320;

    static constexpr qint64 SUMMARY_MSEC = 10000;
    // One fragment's line at most this often; the summary counts the frames.
    static constexpr qint64 FRAGMENT_LINE_MSEC = 60000;
    // Frames held back as running ahead that the stream then passed below
    // are named at most once in this time; the summary counts them all.
    static constexpr qint64 AHEAD_NAMED_MSEC = 60000;

    // A JPEG holds at least one byte for this many pixels, even of a flat
    // picture at the lowest quality; data far thinner only claims a picture.
    static constexpr qint64 MAX_PIXELS_PER_BYTE = 2048;

    // Whether a frame declaring this picture size may be decoded.
    static bool IsFrameSizeAllowed(const QSize& size);
    // Whether this many bytes of JPEG data can hold a picture of this size.
    static bool IsFrameDataEnough(qint64 bytes, const QSize& size);

    explicit CMRebuildImage(QWidget* parent);
    ~CMRebuildImage() override;

    // arrivedAt: when the fragment reached this machine (CMFrameAssembler::
    // MonotonicMsec), or -1. True when the fragment is the first of an empty
    // queue: only then is an Add needed, the one that takes the queue.
    bool AddData(QVariantMap map, qint64 arrivedAt = -1);
    void GetImage(QImage& image);
    // frameSize: the frame's own size, which the picture may be a reduction of.
    void GetImage(QImage& image, QSize& frameSize);
    void GetImageInfo(QImage& image, CameraInfo& info);
    // The box, in device pixels, the pane fits a whole frame into (empty:
    // full size). A larger box than the last frame was decoded for decodes
    // that frame again at once. Callable from any thread.
    void SetDrawBox(const QSize& box);
    QSize DrawBox() const;
    // The view that shows the whole frame fitted, at its base zoom and
    // unmoved: its size in its own pixels and its device pixels to one of
    // those. An empty size: none does (zoomed in, moved, unknown); the
    // picture is then the decoded one and the view scales it. A change makes
    // the last frame's picture again for the new view (PictureRemade).
    // Callable from any thread; it never waits.
    void SetFitView(const QSize& view, qreal ratio);
    // The divisor of each side the last frame was decoded at.
    int LastScaleDivisor() const { return m_iLastDivisor.loadAcquire(); }
    // For tests; the default is SUMMARY_MSEC.
    void SetSummaryInterval(int msec) { m_iSummaryMsec.storeRelease(msec); }

    QSharedPointer<CMRebuildImageLink> GetLink() const { return m_pLink; }
    // Frames joined whole so far, shown or skipped for a newer one.
    int CompletedFrames() const { return m_iCompletedFrames.loadAcquire(); }
    // Forgets the last completed frame, the frames in progress and the queue
    // (a new log-in). Callable from any thread.
    void ResetSession();
    // Turns decoding on (the default) or off. Turned on, the newest frame
    // kept meanwhile is decoded at once. Callable from any thread.
    void SetDecoding(bool on);
    bool IsDecoding() const { return m_iDecoding.loadAcquire() != 0; }
    // Frames decoded so far.
    int DecodedFrames() const { return m_iDecodedFrames.loadAcquire(); }
    // Pictures scaled to a fit view so far.
    int ScaledPictures() const { return m_iScaledPictures.loadAcquire(); }
    // Turns that kept a whole frame while decoding was off, and when the
    // last did (CMFrameAssembler::MonotonicMsec; -1: never). Read by whoever
    // watches the stream: no signal wakes the window's thread for each.
    int HeldFrames() const { return m_iHeldFrames.loadAcquire(); }
    qint64 LastHeldAt() const { return m_iLastHeldAt.loadAcquire(); }

signals:
    void Add();
    void NewImage(int iCameraMode, int iCameraGain, int iCameraEV, bool bAELock);
    // The last frame's picture was made again for a changed box or view
    // (GetImage has it); no new frame came.
    void PictureRemade();

public slots:
    void OnAdd();

private:
    // Decoded pictures kept for reuse: the one shown, one a reader may still
    // hold, one to decode into.
    static constexpr int DECODE_BUFFERS = 3;

    // A picture that no one else holds, to decode the next frame into; its
    // memory is reused when the size matches.
    static QImage* FreeBuffer(QImage* buffers, int* next);
    // Checks a completed frame's header before anything is decoded; false
    // (and a log line) when it is not to be decoded.
    bool IsDecodable(const CMFrameAssembler::Frame& frame, QSize* size);
    // remade: the last frame again, for a new box or view.
    void Decode(CMFrameAssembler::Frame& frame, const QSize& size, bool remade = false);
    // Where a frame of this size, decoded at `decoded`, goes in the fit
    // view (packed as in m_iFitView): the device pixels it covers and where
    // it lies on them. False when it is shown as decoded (no fit view, or
    // the decoded picture already is those pixels).
    struct Placement
    {
        QSize size;
        QPointF origin;
        QSizeF drawn;
    };
    static bool Place(const QSize& frameSize, quint64 view, const QSize& decoded, Placement* placement);
    // Hands out the last decoded picture, scaled for the fit view if there
    // is one; emits NewImage, or PictureRemade when remade.
    void Publish(bool remade);
    // Hands out this picture of the last frame.
    void HandOut(const QImage& shown, bool remade);
    // The device pixels a frame of this size covers in a fit view (as packed
    // in m_iFitView), and where it is drawn in device pixels; empty: none.
    static QRect FitCovered(const QSize& frameSize, quint64 view, QRectF* target = nullptr);
    // The smallest decode wanted for a frame of this size.
    QSize WantedDecodeSize(const QSize& frameSize) const;
    // Makes the last frame's picture again when the box or view changed:
    // decoded again when it grew past the decode, else scaled again.
    void RemakeLast();
    void RequestRemake();
    // Writes the summary line when it is due.
    void Summarize();
    // Names frames held ahead that the stream passed below (throttled).
    void ReportUnfollowedAhead();
    // Forgets the frames in progress and the one kept (a new session).
    void ApplyReset();
    // Decodes the frame kept while decoding was off.
    void DecodeHeld();
    void SignalSlotConnect();
    void SignalSlotDisconnect();

    QWidget* m_pParent = nullptr;
    CMFrameAssembler m_Assembler;             // reassembly thread only
    QImage m_Image;
    QImage m_DecodeBuffers[DECODE_BUFFERS];   // reassembly thread only
    int m_iNextBuffer = 0;                    // reassembly thread only
    QImage m_ScaleBuffers[DECODE_BUFFERS];    // reassembly thread only
    int m_iNextScaleBuffer = 0;               // reassembly thread only
    QImage m_Decoded;                         // reassembly thread only: the last frame decoded whole, if it was
    QImage m_DecodeRing;                      // reassembly thread only: lines decoded for m_RowScaler
    CMRowScaler m_RowScaler;                  // reassembly thread only
    CMJpegDecoder::Planes m_Planes;           // reassembly thread only: bands of a frame shown smaller
    CMPlaneScaler m_PlaneScaler;              // reassembly thread only
    bool m_bHasPicture = false;               // reassembly thread only: the last frame decoded
    quint64 m_iPublishedView = 0;             // reassembly thread only: the fit view of m_Image
    int m_iCameraMode = 0;
    int m_iCameraGain = 0;
    int m_iCameraEV = 0;
    bool m_bAELock = false;
    QMutex m_ImageMutex;
    struct QueuedFragment
    {
        QVariantMap map;
        qint64 iArrivedAt = -1;
    };
    QList<QueuedFragment> m_lstAddData;
    qint64 m_iQueuedBytes = 0;
    bool m_bResetPending = false;
    CMLogThrottle m_QueueThrottle;            // under m_AddDataMutex
    QMutex m_AddDataMutex;
    CMLogThrottle m_RejectThrottle;           // reassembly thread only
    CMLogThrottle m_DecodeThrottle;           // reassembly thread only
    CMLogThrottle m_SizeThrottle;             // reassembly thread only
    CMLogThrottle m_FragmentThrottle{FRAGMENT_LINE_MSEC};  // reassembly thread only
    CMLogThrottle m_SkipThrottle;             // reassembly thread only
    CMLogThrottle m_AheadThrottle{AHEAD_NAMED_MSEC};  // reassembly thread only
    bool m_bAheadNamed = false;               // reassembly thread only: the session's first ahead was named
    QSharedPointer<CMRebuildImageLink> m_pLink;
    QAtomicInt m_iCompletedFrames;
    QAtomicInt m_iDecodedFrames;
    QAtomicInt m_iDecoding{1};
    QAtomicInt m_iHeldFrames;
    QAtomicInteger<qint64> m_iLastHeldAt{-1};
    CMFrameAssembler::Frame m_HeldFrame;      // reassembly thread only
    CMFrameAssembler::Frame m_LastFrame;      // reassembly thread only: the last shown, still compressed
    QSize m_LastFrameSize;                    // reassembly thread only
    QSize m_FrameSize;                        // under m_ImageMutex: m_Image's frame
    QAtomicInt m_iBoxWidth;                   // the pane's box, 0 x 0: none
    QAtomicInt m_iBoxHeight;
    QAtomicInt m_iLastDivisor{1};
    // The fit view: width and height (16 bits each), then the ratio in
    // 1/65536 (32 bits); 0: none. One word, so that it is never half read.
    QAtomicInteger<quint64> m_iFitView{0};
    QAtomicInt m_iRemakePending{0};
    QAtomicInt m_iScaledPictures;
    QAtomicInt m_iSummaryMsec{int(SUMMARY_MSEC)};
    QElapsedTimer m_SummaryClock;             // reassembly thread only
    int m_iSummaryShown = 0;                  // reassembly thread only
    int m_iSummaryCompleted = 0;              // reassembly thread only
    int m_iSummaryOvertaken = 0;              // reassembly thread only: completed, a newer one decoded instead
    int m_iSummaryAhead = 0;                  // reassembly thread only: held back as running ahead
    qint64 m_iSummaryBytes = 0;               // reassembly thread only
    bool m_bHasHeldFrame = false;             // reassembly thread only
    // The reassembly thread; this object lives there until it is destroyed.
    CMThreadOwner m_Thread{QStringLiteral("live reassembly")};
};
