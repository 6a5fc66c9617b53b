/*
 * Base of an image-copy job: the constructor ties the start signal to its own start handler, and a
 * stop raises a flag and wakes whatever waits on the event; the receive handler only logs, and the
 * start handler does nothing.
 */
#include "imaging/CMDataTransferBase.h"

#include "core/CMLog.h"
#include "core/CMLogText.h"

CMDataTransferBase::CMDataTransferBase(QObject* parent, CMTcpConnectionApl* connection)
    : QObject(parent)
    , m_pOwner(nullptr)
    , m_iDownloadCount(0)
    , m_bStop(false)
    , m_bError(false)
    , m_manualResetEx(true, nullptr)
{
    Q_UNUSED(connection)
    m_ConnStart = connect(this, &CMDataTransferBase::start_StartImageDownloadEvent, this,
                          &CMDataTransferBase::OnStartImageDownload);
}

CMDataTransferBase::~CMDataTransferBase()
{
    SignalSlotDisconnect();
}

void CMDataTransferBase::SignalSlotDisconnect()
{
    disconnect(m_ConnStart);
}

void CMDataTransferBase::OnStartImageDownload(QStringList fileNameList)
{
    Q_UNUSED(fileNameList)
}

void CMDataTransferBase::OnRecvDownloadRes(QString strFilePath, bool bEnable, QDateTime dtTimeStamp, QByteArray data)
{
    Q_UNUSED(data)
    LogTrace(QStringLiteral("OnRecvDownloadRes strFilePath=%1 bEnable=%2 dtTimeStamp=%3")
                 .arg(CMLogText::Escape(strFilePath), QString::number(bEnable ? 1 : 0),
                      dtTimeStamp.toString(Qt::TextDate)),
             Q_FUNC_INFO, LOG_INDENT);
}

void CMDataTransferBase::OnStopImageDownload()
{
    // The flag is set before the event, so a thread woken by the event already sees the stop.
    m_bStop.store(true);
    m_manualResetEx.Set();
}
