#pragma once

#include "device/CMFrameAssembler.h"
#include "device/CMLogThrottle.h"

#include <QImage>
#include <QList>
#include <QAtomicInt>
#include <QMutex>
#include <QSharedPointer>
#include <QSize>
#include <QString>
#include <QThread>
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
// them in a thread of its own. Feeders call AddData and then emit Add (or use
// the link from GetLink, which does both and survives this object). Each turn
// takes every fragment waiting and decodes only the newest frame completed:
// frames that come faster than they decode are skipped, never queued.
class CMRebuildImage : public QThread
{
    Q_OBJECT
public:
    // Fragments waiting in the queue, at most.
    static constexpr int MAX_QUEUED_FRAGMENTS = 4096;
    static constexpr qint64 MAX_QUEUED_BYTES = 64 * 1024 * 1024;
    // Largest picture a frame may declare: each side, and in all.
    static constexpr int MAX_FRAME_SIDE = 8192;
    static constexpr qint64 MAX_FRAME_PIXELS = qint64(7680) * 4320;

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
    // MonotonicMsec), or -1.
    void AddData(QVariantMap map, qint64 arrivedAt = -1);
    void GetImage(QImage& image);
    void GetImageInfo(QImage& image, CameraInfo& info);

    QSharedPointer<CMRebuildImageLink> GetLink() const { return m_pLink; }
    // Frames joined whole so far, shown or skipped for a newer one.
    int CompletedFrames() const { return m_iCompletedFrames.loadAcquire(); }
    // Forgets the last completed frame, the frames in progress and the queue
    // (a new log-in). Callable from any thread.
    void ResetSession();

signals:
    void Add();
    void NewImage(int iCameraMode, int iCameraGain, int iCameraEV, bool bAELock);

public slots:
    void OnAdd();

private:
    // Decoded pictures kept for reuse: the one shown, one a reader may still
    // hold, one to decode into.
    static constexpr int DECODE_BUFFERS = 3;

    // A picture that no one else holds, to decode the next frame into; its
    // memory is reused when the size matches.
    QImage* FreeDecodeBuffer();
    // Checks a completed frame's header before anything is decoded; false
    // (and a log line) when it is not to be decoded.
    bool IsDecodable(const CMFrameAssembler::Frame& frame);
    void Decode(CMFrameAssembler::Frame& frame);
    void SignalSlotConnect();
    void SignalSlotDisconnect();

    QWidget* m_pParent = nullptr;
    CMFrameAssembler m_Assembler;             // reassembly thread only
    QImage m_Image;
    QImage m_DecodeBuffers[DECODE_BUFFERS];   // reassembly thread only
    int m_iNextBuffer = 0;                    // reassembly thread only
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
    CMLogThrottle m_FragmentThrottle;         // reassembly thread only
    CMLogThrottle m_SkipThrottle;             // reassembly thread only
    CMLogThrottle m_AheadThrottle;            // reassembly thread only
    CMLogThrottle m_NewerThrottle;            // reassembly thread only
    QSharedPointer<CMRebuildImageLink> m_pLink;
    QAtomicInt m_iCompletedFrames;
};
