#include "device/CMRebuildImage.h"

#include "core/CMCommonDef.h"
#include "core/CMLog.h"
#include "core/CMLogText.h"
#include "device/CMRebuildImageLink.h"

#include <QBuffer>
#include <QImageReader>


CMRebuildImage::CMRebuildImage(QWidget* parent)
    : QThread(nullptr), m_pParent(parent), m_pLink(QSharedPointer<CMRebuildImageLink>::create(this))
{
    LogTrace("", Q_FUNC_INFO, LOG_INDENT);
    SignalSlotConnect();
    moveToThread(this);
    start(QThread::InheritPriority);
}

CMRebuildImage::~CMRebuildImage()
{
    LogTrace("", Q_FUNC_INFO, LOG_INDENT);
    // No feeder reaches this object from here on.
    m_pLink->Detach();
    SignalSlotDisconnect();
    quit();
    wait();
    LogTrace("End", Q_FUNC_INFO, LOG_INDENT);
}

void CMRebuildImage::SignalSlotConnect()
{
    LogTrace("", Q_FUNC_INFO, LOG_INDENT);
    connect(this, &CMRebuildImage::Add, this, &CMRebuildImage::OnAdd);
}

void CMRebuildImage::SignalSlotDisconnect()
{
    LogTrace("", Q_FUNC_INFO, LOG_INDENT);
    disconnect(this, &CMRebuildImage::Add, this, &CMRebuildImage::OnAdd);
}

void CMRebuildImage::AddData(QVariantMap map, qint64 arrivedAt)
{
    QMutexLocker lock(&m_AddDataMutex);
    const qint64 bytes = map.value(KEY_DATA).toByteArray().size();
    if (m_lstAddData.size() >= MAX_QUEUED_FRAGMENTS || m_iQueuedBytes + bytes > MAX_QUEUED_BYTES) {
        int suppressed = 0;
        if (m_QueueThrottle.Allow(&suppressed)) {
            LogWarn(QStringLiteral("Queue full (%1 fragments, %2 bytes): fragment dropped (%3 more not logged)")
                        .arg(m_lstAddData.size())
                        .arg(m_iQueuedBytes)
                        .arg(suppressed),
                    Q_FUNC_INFO, LOG_INDENT);
        }
        return;
    }
    m_iQueuedBytes += bytes;
    m_lstAddData.append({std::move(map), arrivedAt});
}

void CMRebuildImage::ResetSession()
{
    QMutexLocker lock(&m_AddDataMutex);
    m_lstAddData.clear();
    m_iQueuedBytes = 0;
    m_bResetPending = true;
}

void CMRebuildImage::OnAdd()
{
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
        m_Assembler.Reset();
        LogDebug("Reassembly reset", Q_FUNC_INFO, LOG_INDENT);
    }

    // Join everything that is waiting; of the frames it completes only the
    // newest that may be decoded is.
    CMFrameAssembler::Frame newest;
    bool hasNewest = false;
    int overtaken = 0;
    for (QueuedFragment& queued : batch) {
        CMFrameAssembler::Fragment fragment = CMFrameAssembler::ReadFragment(queued.map);
        fragment.iArrivedAt = queued.iArrivedAt;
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
            if (m_AheadThrottle.Allow(&suppressed)) {
                LogWarn(QStringLiteral("Frame %1 runs ahead of the stream at %2: not shown (%3 more not logged)")
                            .arg(CMLogText::Escape(fragment.strDatetime),
                                 CMLogText::Escape(m_Assembler.LastDatetime()), QString::number(suppressed)),
                        Q_FUNC_INFO, LOG_INDENT);
            }
            break;
        case CMFrameAssembler::ADD_REJECTED:
            if (m_RejectThrottle.Allow(&suppressed)) {
                LogWarn(QStringLiteral("Fragment dropped: %1 (%2 more not logged)").arg(reason).arg(suppressed),
                        Q_FUNC_INFO, LOG_INDENT);
            }
            break;
        case CMFrameAssembler::ADD_COMPLETE:
            m_iCompletedFrames.fetchAndAddRelease(1);
            if (IsDecodable(frame)) {
                overtaken += hasNewest ? 1 : 0;
                newest = std::move(frame);
                hasNewest = true;
            }
            break;
        }
    }
    batch.clear();
    if (overtaken > 0) {
        int suppressed = 0;
        if (m_NewerThrottle.Allow(&suppressed)) {
            LogDebug(QStringLiteral("%1 frames skipped for the newer %2 (%3 more not logged)")
                         .arg(QString::number(overtaken), CMLogText::Escape(newest.strDatetime),
                              QString::number(suppressed)),
                     Q_FUNC_INFO, LOG_INDENT);
        }
    }
    if (hasNewest) {
        Decode(newest);
    }
}

bool CMRebuildImage::IsDecodable(const CMFrameAssembler::Frame& frame)
{
    // The picture's size comes from the header before anything is decoded:
    // a small frame may declare a picture too large to decode in time.
    QByteArray data = frame.baData;
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "jpeg");
    reader.setAutoDetectImageFormat(false);
    const QSize size = reader.size();
    int suppressed = 0;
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
    return true;
}

void CMRebuildImage::Decode(CMFrameAssembler::Frame& frame)
{
    if (frame.bHasCameraState) {
        LogDebug(QStringLiteral("%1 : mode [%2] gain[%3] expBais[%4] AELock[%5]")
                     .arg(CMLogText::Escape(frame.strDatetime), QString::number(frame.iCameraMode),
                          QString::number(frame.iCameraGain), QString::number(frame.iCameraEV),
                          QString::number(frame.bAELock ? 1 : 0)),
                 Q_FUNC_INFO, LOG_INDENT);
    }
    QBuffer buffer(&frame.baData);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "jpeg");
    reader.setAutoDetectImageFormat(false);
    // Decoding into memory already in use spares the fresh pages a
    // picture of this size would otherwise take for every frame.
    QImage* image = FreeDecodeBuffer();
    if (!reader.read(image)) {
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
    buffer.close();
    frame.baData.clear();
    {
        QMutexLocker lock(&m_ImageMutex);
        m_Image = *image;
        m_iCameraMode = frame.iCameraMode;
        m_iCameraGain = frame.iCameraGain;
        m_iCameraEV = frame.iCameraEV;
        m_bAELock = frame.bAELock;
    }
    emit NewImage(frame.iCameraMode, frame.iCameraGain, frame.iCameraEV, frame.bAELock);
}

QImage* CMRebuildImage::FreeDecodeBuffer()
{
    for (QImage& image : m_DecodeBuffers) {
        if (image.isDetached()) {
            return &image;
        }
    }
    for (QImage& image : m_DecodeBuffers) {
        if (image.isNull()) {
            return &image;
        }
    }
    // Each is held elsewhere: let one go to its holder and start afresh.
    QImage* image = &m_DecodeBuffers[m_iNextBuffer];
    m_iNextBuffer = (m_iNextBuffer + 1) % DECODE_BUFFERS;
    *image = QImage();
    return image;
}

bool CMRebuildImage::IsFrameSizeAllowed(const QSize& size)
{
    return size.width() <= MAX_FRAME_SIDE && size.height() <= MAX_FRAME_SIDE &&
           qint64(size.width()) * size.height() <= MAX_FRAME_PIXELS;
}

bool CMRebuildImage::IsFrameDataEnough(qint64 bytes, const QSize& size)
{
    return qint64(size.width()) * size.height() <= qMax<qint64>(0, bytes) * MAX_PIXELS_PER_BYTE;
}

void CMRebuildImage::GetImage(QImage& image)
{
    QMutexLocker lock(&m_ImageMutex);
    image = m_Image;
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
