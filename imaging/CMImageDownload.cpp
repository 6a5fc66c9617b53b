#include "imaging/CMImageDownload.h"

#include "core/CMLog.h"
#include "core/CMLogText.h"
#include "device/CMTcpConnectionApl.h"
#include "imaging/CMDataAccessVemra.h"
#include "imaging/CMImageIO.h"

CMImageDownload::CMImageDownload(QObject* parent, CMTcpConnectionApl* connection)
    : CMDataTransferBase(parent, connection)
    , m_pDataAccess(nullptr)
    , m_pTcpConnection(connection)
    , m_uWaitMsec(DOWNLOAD_WAIT_MSEC)
{
    m_pOwner = nullptr;
    m_iDownloadCount.store(0);
    m_bStop.store(false);
    m_bError.store(false);
    // Stays in the creating (GUI) thread: requests reach it queued.
    m_pDataAccess = new CMDataAccessVemra(nullptr, connection);
    if (connection != nullptr) {
        // Called in the connection's thread; only flags and the event move.
        m_ConnLinkLost = connect(connection, &CMTcpConnectionApl::TCPDisconnectEvent, this,
                                 &CMImageDownload::OnLinkLost, Qt::DirectConnection);
    }
}

void CMImageDownload::OnLinkLost()
{
    m_bLinkLost.store(true);
    m_manualResetEx.Set();
}

CMImageDownload::~CMImageDownload()
{
    disconnect(m_ConnLinkLost);
    m_manualResetEx.Set();
    delete m_pDataAccess;
    m_pDataAccess = nullptr;
}

void CMImageDownload::OnStartImageDownload(QStringList fileNameList)
{
    // A stop that came before this run began still counts; it is used up
    // by the run it stops.
    m_bError.store(false);
    m_iDownloadCount.store(0);
    LogTrace("CMImageDownload::OnStartImageDownload", Q_FUNC_INFO, LOG_INDENT);
    QString current;
    int result = 1;
    for (const QString& name : qAsConst(fileNameList)) {
        current = name;
        if (m_bStop.load()) {
            LogTrace("Stop Dowinload 001 ", Q_FUNC_INFO, LOG_INDENT);
            result = 4;
            break;
        }
        LogTrace(QStringLiteral("Start Dowinload Name[%1]").arg(CMLogText::Escape(name, CMImageIO::MAX_PATH_BYTES)),
                 Q_FUNC_INFO, LOG_INDENT);
        const int count = ++m_iDownloadCount;
        emit DownloadProcessEvent(count, name);

        // Cleared before the reset: a drop after it is always seen.
        m_bLinkLost.store(false);
        m_manualResetEx.Reset();
        const QString requested = m_pDataAccess->RequestPath(name);
        {
            QMutexLocker locker(&m_answerMutex);
            m_strAwaited = requested;
            m_baAnswer.clear();
        }
        // A stop that came after the check above was erased by the reset: it
        // is seen here, so that no request and no wait follow it.
        if (m_bStop.load()) {
            QMutexLocker locker(&m_answerMutex);
            m_strAwaited.clear();
            LogTrace("Stop Dowinload 001 ", Q_FUNC_INFO, LOG_INDENT);
            result = 4;
            break;
        }
        // Sent from the GUI thread, where the unit object lives; a request
        // that cannot be sent ends the wait at once.
        QMetaObject::invokeMethod(
            m_pDataAccess,
            [this, name]() {
                // The answers come to the job, never to its storage object:
                // each file of each run is asked for afresh.
                m_pDataAccess->EndNormalRequest();
                if (!m_pDataAccess->RequestNormalImage(name)) {
                    OnLinkLost();
                }
            },
            Qt::QueuedConnection);

        LogTrace("ST*m_manualResetEx.WaitOne", Q_FUNC_INFO, LOG_INDENT);
        bool answered = m_manualResetEx.Wait(m_uWaitMsec.load());
        LogTrace("END m_manualResetEx.WaitOne", Q_FUNC_INFO, LOG_INDENT);
        bool lost = false;
        QByteArray answer;
        QDateTime answerTime;
        {
            // An answer taken just as the wait ended still counts; any
            // later one is dropped.
            QMutexLocker locker(&m_answerMutex);
            const bool taken = m_strAwaited.isEmpty();
            lost = !taken && m_bLinkLost.load();
            answered = (answered && !lost) || taken;
            m_strAwaited.clear();
            answer.swap(m_baAnswer);
            answerTime = m_dtAnswer;
        }
        if (!answer.isEmpty() && !m_bStop.load()) {
            // Written here, in the job's thread: the window goes on meanwhile.
            CMDataAccessVemra::EN_SAVE_RESULT saved = CMDataAccessVemra::SAVE_FAILED;
            if (!m_pDataAccess->SaveDownloadFile(requested, true, answerTime, answer, &saved)) {
                LogError("Download file not saved.", Q_FUNC_INFO, LOG_INDENT);
                result = saved == CMDataAccessVemra::SAVE_NOT_IMAGE       ? RESULT_NOT_IMAGE
                         : saved == CMDataAccessVemra::SAVE_FOLDER_REFUSED ? RESULT_FOLDER_REFUSED
                         : saved == CMDataAccessVemra::SAVE_DISK_FULL      ? RESULT_DISK_FULL
                                                                            : 2;
                break;
            }
            answer.clear();
        }
        if (m_bStop.load()) {
            LogTrace("Stop Dowinload 002 ", Q_FUNC_INFO, LOG_INDENT);
            result = 4;
            break;
        }
        if (m_bError.load()) {
            LogError("Download Error.", Q_FUNC_INFO, LOG_INDENT);
            result = 2;
            break;
        }
        if (lost) {
            LogError(QStringLiteral("Download request not sent or connection lost: %1").arg(CMLogText::Escape(name)),
                     Q_FUNC_INFO, LOG_INDENT);
            result = RESULT_LINK_LOST;
            break;
        }
        if (!answered) {
            LogError("Dowinload Timeout.", Q_FUNC_INFO, LOG_INDENT);
            result = 3;
            break;
        }
        LogTrace("OK Dowinload ", Q_FUNC_INFO, LOG_INDENT);
        current = QString();
    }
    if (result == 4) {
        m_bStop.store(false);
    }
    emit ResultDownloadEvent(result, current);
}

void CMImageDownload::OnRecvDownloadRes(QString strFilePath, bool bEnable, QDateTime dtTimeStamp, QByteArray data)
{
    LogTrace(QStringLiteral("OnRecvDownloadRes strFilePath=%1 bEnable=%2 dtTimeStamp=%3")
                 .arg(CMLogText::Escape(strFilePath), QString::number(bEnable ? 1 : 0),
                      dtTimeStamp.toString(Qt::TextDate)),
             Q_FUNC_INFO, LOG_INDENT);
    QMutexLocker locker(&m_answerMutex);
    if (m_bStop.load() || m_strAwaited.isEmpty() || strFilePath != m_strAwaited) {
        LogWarn(QStringLiteral("Download answer not awaited, dropped: %1").arg(CMLogText::Escape(strFilePath)),
                Q_FUNC_INFO, LOG_INDENT);
        return;
    }
    m_strAwaited.clear();
    if (bEnable && data.size() >= 1) {
        // Only taken here (the GUI thread); the job's thread saves it.
        m_baAnswer = data;
        m_dtAnswer = dtTimeStamp;
    } else {
        m_bError.store(true);
        LogError("Download data does not exist.", Q_FUNC_INFO, LOG_INDENT);
    }
    m_manualResetEx.Set();
}
