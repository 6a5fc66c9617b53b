#include "imaging/CMDataAccessVemra.h"

#include "core/CMCommonDef.h"
#include "core/CMFileNameAgreement.h"
#include "core/CMLog.h"
#include "core/CMMediaRegister.h"
#include "core/CMNameSeries.h"
#include "core/CMNewFile.h"
#include "core/CMPrivateFolder.h"
#include "core/CMStatusKeyDef.h"
#include "core/CMStatusManager.h"
#include "core/CMVemraAplSetting.h"
#include "core/CMLogText.h"
#include "device/CMTcpConnectionApl.h"
#include "imaging/CMImageIO.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QMutexLocker>
#include <QSet>
#include <QRegularExpression>
#include <QThread>
#include <QTimerEvent>

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <exception>

namespace
{
// Saving is serialised process-wide: the name counter is shared. Trivially
// destructible, so that no exit destroys it under a save.
QBasicMutex s_SaveMutex;
// Run after each listing of the pictures folder (tests); under s_SaveMutex.
// A pointer, so that nothing is destroyed at exit under a save.
std::function<void()>* s_pListedHook = nullptr;
// The last look at the pictures folder: the numbers of the counter's series
// there, valid while the folder's mark is unchanged. Under s_SaveMutex; never
// freed, so that no exit destroys it under a save.
struct FolderLook
{
    QString folder;
    QByteArray seriesName;
    QByteArray mark;
    CMNameSeries series;
};
FolderLook* s_pLook = nullptr;

// Letters and digits only (and '_' or '-' where allowed), bounded in length.
bool IsPlainWord(const QString& text, int maxLength, bool allowPunctuation)
{
    static const QRegularExpression word(QStringLiteral("^[A-Za-z0-9]+$"));
    static const QRegularExpression wordPunct(QStringLiteral("^[A-Za-z0-9_-]+$"));
    return !text.isEmpty() && text.size() <= maxLength &&
           (allowPunctuation ? wordPunct : word).match(text).hasMatch();
}
}

CMDataAccessVemra::CMDataAccessVemra(QObject* parent, CMTcpConnectionApl* tcp)
    : CMDataAccessBase(parent, tcp)
    , m_manualResetEx(true, nullptr)
    , m_iTimerID(-1)
    , m_iThumbIndex(0)
    , m_uThumbWaitMsec(THUMBNAIL_WAIT_MSEC)
{
    m_Clock.start();
}

CMDataAccessVemra::~CMDataAccessVemra()
{
    m_manualResetEx.Set();
    KillStepTimer();
    m_lstThumbFileName.clear();
    QMutexLocker locker(&m_decodeMutex);
    qDeleteAll(m_lstDecode);
    m_lstDecode.clear();
}

void CMDataAccessVemra::ForgetNames(const QStringList& keys)
{
    if (keys.isEmpty()) {
        return;
    }
    QMutexLocker locker(&m_listMutex);
    RemoveNames(m_lstRegistered, keys);
}

QString CMDataAccessVemra::GetDirectory()
{
    return CMStatusManager::GetInstance()->GetValue(STATUS_SELECT_VIEW_DIRECTORY).toString();
}

void CMDataAccessVemra::ClearCurrentName()
{
    QMutexLocker locker(&m_listMutex);
    m_strReqTime.clear();
}

void CMDataAccessVemra::Initialize()
{
    LogTrace("", Q_FUNC_INFO, LOG_INDENT);
    {
        QMutexLocker locker(&m_listMutex);
        m_strReqTime.clear();
        m_lstRequest.clear();
        m_strAwaitedPath.clear();
        m_lstRegistered.clear();
    }
    m_bStop.store(false);
    KillStepTimer();
    m_strImageGetting.clear();
    m_strImagePathGetting.clear();
}

void CMDataAccessVemra::AbortDataAccess()
{
    LogTrace("", Q_FUNC_INFO, LOG_INDENT);
    ClearCurrentName();
    StopDataAccess();
}

void CMDataAccessVemra::StopDataAccess()
{
    // Requests under way stay known: their answers still fill their tiles,
    // and the same request is not sent again while it is under way.
    // The flag goes up before the waiting worker is released, so that it
    // sees the stop when it wakes.
    m_bStop.store(true);
    m_manualResetEx.Set();
}

void CMDataAccessVemra::KillStepTimer()
{
    if (m_iTimerID != -1) {
        // After the worker thread has ended its timers are gone with it.
        if (thread() == QThread::currentThread()) {
            killTimer(m_iTimerID);
        }
        m_iTimerID = -1;
    }
}

void CMDataAccessVemra::StartThumbnailTimer()
{
    KillStepTimer();
    m_iTimerID = startTimer(STEP_INTERVAL_MSEC, Qt::CoarseTimer);
}

void CMDataAccessVemra::StopThumbnailTimer()
{
    KillStepTimer();
}

void CMDataAccessVemra::timerEvent(QTimerEvent* e)
{
    if (e != nullptr && m_iTimerID != -1 && e->timerId() == m_iTimerID) {
        GetThumbImage();
    }
}

void CMDataAccessVemra::DropRecord(CMImageData* record)
{
    {
        // Not handed over: the name must not count as read for the next
        // request, or it would be answered without its picture.
        QMutexLocker locker(&m_listMutex);
        m_lstRegistered.remove(record->GetDisplayName());
    }
    delete record;
}

void CMDataAccessVemra::EmitRecord(CMImageData* record)
{
    if (m_bStop.load()) {
        DropRecord(record);
        return;
    }
    EmitThumbImage(record);
}

void CMDataAccessVemra::Deliver(CMImageData* record)
{
    if (QThread::currentThread() == thread()) {
        CMImageIO::PrepareThumbnail(record);
        EmitRecord(record);
        return;
    }
    {
        QMutexLocker locker(&m_decodeMutex);
        m_lstDecode.append(record);
    }
    // The waiting worker takes it when it wakes; this covers an answer that
    // comes while no request waits.
    QMetaObject::invokeMethod(this, &CMDataAccessVemra::DecodePending, Qt::QueuedConnection);
}

void CMDataAccessVemra::DecodePending()
{
    QList<CMImageData*> records;
    {
        QMutexLocker locker(&m_decodeMutex);
        records.swap(m_lstDecode);
    }
    for (CMImageData* record : qAsConst(records)) {
        if (m_bStop.load()) {
            DropRecord(record);
            continue;
        }
        CMImageIO::PrepareThumbnail(record);
        EmitRecord(record);
    }
}

void CMDataAccessVemra::OnGetFileNameList()
{
    m_iThumbIndex = 0;
    m_lstThumbFileName.clear();
    ClearCurrentName();
    m_bStop.store(false);
    if (m_pTcpConnection == nullptr) {
        return;
    }
    LogTrace("", Q_FUNC_INFO, LOG_INDENT);
    Initialize();
    const QString folder = GetDirectory();
    const QString key = QDateTime::currentDateTime().toString(QStringLiteral("yyyy/MM/dd hh:mm:ss.zzz"));
    {
        QMutexLocker locker(&m_listMutex);
        m_strReqTime = key;
        m_strReqPath = folder;
    }
    m_pTcpConnection->SendFileListReq(folder, key);
}

void CMDataAccessVemra::OnRecvFileListRes(QString strPath, QString strTime, CMNameList lstFile)
{
    QString reqTime;
    QString reqPath;
    {
        QMutexLocker locker(&m_listMutex);
        reqTime = m_strReqTime;
        reqPath = m_strReqPath;
    }
    // One arg() for all: a '%1' in the unit's texts stays as it is.
    LogTrace(QStringLiteral("Path=%1:ReqTime=%2:Time=%3:Count=%4")
                 .arg(CMLogText::Escape(strPath), reqTime, CMLogText::Escape(strTime), QString::number(lstFile.size())),
             Q_FUNC_INFO, LOG_INDENT);
    if (strTime != reqTime) {
        LogTrace("delete file List", Q_FUNC_INFO, LOG_INDENT);
        return;
    }
    // The answer's own folder must be the one asked: the names of another
    // folder would be asked for under this one.
    if (strPath != reqPath) {
        LogError(QStringLiteral("File list of another folder dropped: asked %1, answered %2")
                     .arg(CMLogText::Escape(reqPath), CMLogText::Escape(strPath)),
                 Q_FUNC_INFO, LOG_INDENT);
        // The wait ends as for a listing whose names are all refused: no
        // names, rather than a grid left blank for good.
        EmitFileList(CMNameKeyList());
        return;
    }
    if (lstFile.size() > MAX_LIST_FILES) {
        LogError(QStringLiteral("File list of %1 names cut to %2.").arg(lstFile.size()).arg(MAX_LIST_FILES),
                 Q_FUNC_INFO, LOG_INDENT);
    }
    const QString jpg = EXTENSION_JPG.toLower();
    const QString tif = EXTENSION_TIF.toLower();
    // Each name is text only while it is checked; the keys kept are 8 bits.
    CMNameKeyList result;
    int refused = 0;
    const int count = qMin(lstFile.size(), MAX_LIST_FILES);
    result.reserve(count);
    for (int i = 0; i < count; ++i) {
        const QString name = lstFile.at(i);
        const CMImageIO::EN_NAME_CHECK check = CMImageIO::CheckName(name, true);
        if (check == CMImageIO::NAME_TOO_LONG) {
            if (++refused <= MAX_REFUSALS_LOGGED) {
                LogError(QStringLiteral("File name too long (%1 characters), refused: %2")
                             .arg(name.size())
                             .arg(CMLogText::Escape(name)),
                         Q_FUNC_INFO, LOG_INDENT);
            }
            continue;
        }
        const QString last = name.section(QLatin1Char('/'), -1);
        const int dot = last.lastIndexOf(QLatin1Char('.'));
        const QString suffix = dot < 0 ? QString() : last.mid(dot + 1).toLower();
        if (suffix != jpg && suffix != tif) {
            continue;
        }
        if (check != CMImageIO::NAME_SAFE) {
            if (++refused <= MAX_REFUSALS_LOGGED) {
                LogError(QStringLiteral("File name refused: %1").arg(CMLogText::Escape(name)), Q_FUNC_INFO,
                         LOG_INDENT);
            }
            continue;
        }
        result.append(CMNameKey::OfName(name));
    }
    result.squeeze();
    if (refused > MAX_REFUSALS_LOGGED) {
        LogError(QStringLiteral("File list: %1 names refused in all.").arg(refused), Q_FUNC_INFO, LOG_INDENT);
    }
    lstFile = CMNameList();
    EmitFileList(result);
}

QString CMDataAccessVemra::RequestPath(const QString& name)
{
    return GetDirectory() + QLatin1Char('/') + CMImageIO::NameOfKey(name);
}

void CMDataAccessVemra::OnGetThumbImage(QStringList fileNameList)
{
    m_bStop.store(false);
    m_iThumbIndex = 0;
    m_lstThumbFileName.clear();
    KillStepTimer();
    if (m_pTcpConnection == nullptr || fileNameList.isEmpty()) {
        return;
    }
    m_lstThumbFileName = fileNameList;
    StartThumbnailTimer();
}

void CMDataAccessVemra::GetThumbImage()
{
    KillStepTimer();
    if (m_bStop.load() || m_lstThumbFileName.isEmpty() || m_iThumbIndex < 0 ||
        m_iThumbIndex >= m_lstThumbFileName.size()) {
        m_iThumbIndex = 0;
        return;
    }
    GetThumbImage(m_lstThumbFileName.at(m_iThumbIndex));
    ++m_iThumbIndex;
    if (m_iThumbIndex < m_lstThumbFileName.size()) {
        if (!m_bStop.load()) {
            StartThumbnailTimer();
        }
        return;
    }
    if (!m_bStop.load()) {
        LogTrace("GetThumbImageEvent ", Q_FUNC_INFO, LOG_INDENT);
        emit GetThumbImageEvent(nullptr);
    }
    KillStepTimer();
    m_lstThumbFileName.clear();
    m_iThumbIndex = 0;
}

void CMDataAccessVemra::GetThumbImage(QString name)
{
    LogTrace(QStringLiteral("name = ") + CMLogText::Escape(name), Q_FUNC_INFO, LOG_INDENT);
    if (m_pTcpConnection == nullptr) {
        return;
    }
    bool registered = false;
    {
        QMutexLocker locker(&m_listMutex);
        registered = m_lstRegistered.contains(name);
    }
    const bool safe = CMImageIO::IsSafeName(CMImageIO::NameOfKey(name), true);
    if (registered || !safe) {
        if (!safe) {
            LogError(QStringLiteral("File name refused: %1").arg(CMLogText::Escape(name)), Q_FUNC_INFO, LOG_INDENT);
            QMutexLocker locker(&m_listMutex);
            m_lstRegistered.insert(name);
        }
        CMImageData temp;
        temp.m_strFileName = name;
        CMImageData* record = new CMImageData(temp);
        if (m_bStop.load()) {
            delete record;
            return;
        }
        EmitThumbImage(record);
        if (registered) {
            LogTrace(QStringLiteral("This file is already registered. [%1]").arg(CMLogText::Escape(name)), Q_FUNC_INFO, LOG_INDENT);
        }
        return;
    }
    const QString path = RequestPath(name);
    const QString key = QLatin1Char('?') + CMImageIO::NameOfKey(name);
    const qint64 waitMsec = m_uThumbWaitMsec.load();
    // Reset before the request is known: an answer that comes from then on
    // ends the wait.
    m_manualResetEx.Reset();
    qint64 sentMsec = m_Clock.elapsed();
    const int serial = m_pTcpConnection->LinkSerial();
    bool underWay = false;
    {
        QMutexLocker locker(&m_listMutex);
        const qint64 now = m_Clock.elapsed();
        // Requests whose wait ran out unseen (the batch was stopped), or
        // that went over a link since lost, are no longer under way.
        m_lstRequest.erase(std::remove_if(m_lstRequest.begin(), m_lstRequest.end(),
                                          [&](const ThumbRequest& r) {
                                              return now - r.sentMsec >= waitMsec || r.linkSerial != serial;
                                          }),
                           m_lstRequest.end());
        for (const ThumbRequest& request : qAsConst(m_lstRequest)) {
            if (request.path == path) {
                underWay = true;
                sentMsec = request.sentMsec;
                break;
            }
        }
        if (!underWay) {
            m_lstRequest.append(ThumbRequest{path, key, now, serial});
        }
        m_strAwaitedPath = path;
    }
    const auto forget = [&]() {
        QMutexLocker locker(&m_listMutex);
        m_strAwaitedPath.clear();
        for (int i = 0; !underWay && i < m_lstRequest.size(); ++i) {
            if (m_lstRequest.at(i).path == path) {
                m_lstRequest.removeAt(i);
                break;
            }
        }
    };
    // A stop that came after the step's check was erased by the reset: it is
    // seen here, so that no wait follows it.
    if (m_bStop.load()) {
        forget();
        return;
    }
    if (underWay) {
        LogTrace(QStringLiteral("Thumbnail request under way, not sent again: %1").arg(CMLogText::Escape(name)),
                 Q_FUNC_INFO, LOG_INDENT);
    } else if (!m_pTcpConnection->SendThumbnailReq(path)) {
        // Never sent, so never answered: not waited for.
        forget();
        AbortBatchForLink(name);
        return;
    } else {
        ++m_iThumbRequestsSent;
        LogTrace(QStringLiteral("Send Thumb File Name : %1").arg(CMLogText::Escape(name)), Q_FUNC_INFO, LOG_INDENT);
    }
    LogTrace("ST*m_manualResetEx.WaitOne", Q_FUNC_INFO, LOG_INDENT);
    const qint64 left = qMax<qint64>(0, waitMsec - (m_Clock.elapsed() - sentMsec));
    const bool answered = m_manualResetEx.Wait(static_cast<unsigned int>(left));
    LogTrace("END m_manualResetEx.WaitOne", Q_FUNC_INFO, LOG_INDENT);
    {
        QMutexLocker locker(&m_listMutex);
        m_strAwaitedPath.clear();
    }
    DecodePending();
    if (answered) {
        return;
    }
    LogError(QStringLiteral("Time Out ThumbnailReq  stop=%1").arg(m_bStop.load() ? 1 : 0), Q_FUNC_INFO, LOG_INDENT);
    if (m_bStop.load()) {
        return;
    }
    if (m_pTcpConnection->LinkSerial() != serial) {
        // The link went meanwhile: no answer of the unit's, the tile keeps
        // loading and is asked for again after the next log-in.
        forget();
        return;
    }
    // Given up: the tile says "Time Out" and, not counted as read, is asked
    // for again when it is next shown; an answer that still comes finds no
    // request and is dropped.
    RecvThumbnailJpgRes(path, true, QByteArray(), CMImageIO::STATUS_TIME_OUT);
}

void CMDataAccessVemra::AbortBatchForLink(const QString& name)
{
    const bool connected = m_pTcpConnection->IsLinkUp();
    // One arg() for all: a '%3' in the name stays as it is.
    LogWarn(QStringLiteral("Thumbnail request not sent (%1): %2; the remaining %3 wait for the log-in")
                .arg(connected ? QStringLiteral("not logged in") : QStringLiteral("no link to the unit"),
                     CMLogText::Escape(name),
                     QString::number(qMax(0, m_lstThumbFileName.size() - m_iThumbIndex - 1))),
            Q_FUNC_INFO, LOG_INDENT);
    // The tiles keep their loading state; the screen asks again once the
    // unit is logged in.
    m_lstThumbFileName.clear();
}

void CMDataAccessVemra::OnRecvThumbnailJpgRes(QString strFilePath, bool bEnable, QByteArray byThb)
{
    RecvThumbnailJpgRes(strFilePath, bEnable, byThb, 0);
}

void CMDataAccessVemra::RecvThumbnailJpgRes(QString strFilePath, bool bEnable, QByteArray byThb,
                                            EN_IMAGE_DATA_STATUS status)
{
    LogTrace(QStringLiteral("OnRecv Thumb File Name : %1  Thumb Enable:%2")
                 .arg(CMLogText::Escape(strFilePath), QString::number(bEnable ? 1 : 0)),
             Q_FUNC_INFO, LOG_INDENT);
    QByteArray bytes;
    EN_IMAGE_DATA_STATUS result = -1;
    if (bEnable && byThb.size() > CMImageIO::MAX_THUMBNAIL_BYTES) {
        // Not stored: no thumbnail is that large.
        CMImageIO::LogThumbnailRefused(
            strFilePath, QStringLiteral("%1 bytes, over %2").arg(byThb.size()).arg(CMImageIO::MAX_THUMBNAIL_BYTES));
    } else if (bEnable && !byThb.isEmpty()) {
        bytes = byThb;
        result = 0;
    }
    byThb = QByteArray();
    if (status != 0) {
        result = status;
    }
    // The key is the one asked under (a name with a folder keeps it); an
    // answer nobody asked for is logged under its last path part.
    QString key = QLatin1Char('?') + strFilePath.split(QLatin1Char('/')).last();

    bool requested = false;
    bool awaited = false;
    {
        // Check and move in one step: the time-out (worker) and a late
        // answer (GUI thread) may race for the same key. Only the path asked
        // for counts: a late answer from another folder with the same name
        // is no answer to it.
        QMutexLocker locker(&m_listMutex);
        for (int i = 0; i < m_lstRequest.size(); ++i) {
            if (m_lstRequest.at(i).path == strFilePath) {
                requested = true;
                key = m_lstRequest.at(i).key;
                if (status != CMImageIO::STATUS_TIME_OUT) {
                    m_lstRegistered.insert(key);
                }
                m_lstRequest.removeAt(i);
                break;
            }
        }
        awaited = requested && strFilePath == m_strAwaitedPath;
    }
    if (requested) {
        CMImageData temp;
        temp.m_strFilePath = strFilePath;
        temp.m_strFileName = key;
        temp.m_bFromLocalFile = false;
        temp.m_bThumbReceived = true;
        temp.m_baThumbData = bytes;
        CMImageData* record = new CMImageData(temp);
        if (result != -1) {
            record->SetDataStatus(result);
        }
        Deliver(record);
    } else {
        LogTrace(QStringLiteral("Without this file the registration request. [%1]").arg(CMLogText::Escape(key)), Q_FUNC_INFO,
                 LOG_INDENT);
    }
    // Only the answer awaited ends the wait. A late one for a request still
    // under way (a stopped batch's) fills its own tile and no more; one whose
    // wait ran out was dropped above.
    if (awaited) {
        m_manualResetEx.Set();
    }
}

void CMDataAccessVemra::OnGetNormalImage(QString fileName)
{
    if (!TakeNormalRequest()) {
        LogTrace(QStringLiteral("Full image not asked, a newer one is: %1").arg(CMLogText::Escape(fileName)),
                 Q_FUNC_INFO, LOG_INDENT);
        return;
    }
    RequestNormalImage(fileName);
}

bool CMDataAccessVemra::RequestNormalImage(const QString& fileName)
{
    LogTrace(CMLogText::Escape(fileName), Q_FUNC_INFO, LOG_INDENT);
    if (m_pTcpConnection == nullptr) {
        return false;
    }
    if (!CMImageIO::IsSafeName(CMImageIO::NameOfKey(fileName), true)) {
        LogError(QStringLiteral("File name refused: %1").arg(CMLogText::Escape(fileName)), Q_FUNC_INFO, LOG_INDENT);
        return false;
    }
    // The connection drops requests while not logged in (also once the link
    // is gone): such a request is never answered.
    if (!m_pTcpConnection->GetAuthentication()) {
        LogWarn(QStringLiteral("Not logged in, not sent: %1").arg(CMLogText::Escape(fileName)), Q_FUNC_INFO,
                LOG_INDENT);
        return false;
    }
    const QString path = RequestPath(fileName);
    const int serial = m_pTcpConnection->LinkSerial();
    if (path == m_strImagePathGetting && serial == m_iNormalLinkSerial &&
        m_Clock.elapsed() - m_iNormalSentMsec < NORMAL_IMAGE_UNDERWAY_MSEC) {
        LogTrace(QStringLiteral("Full image under way, not asked again: %1").arg(CMLogText::Escape(fileName)),
                 Q_FUNC_INFO, LOG_INDENT);
        return true;
    }
    if (!m_pTcpConnection->SendDownloadReq(path)) {
        return false;
    }
    m_strImageGetting = fileName;
    m_strImagePathGetting = path;
    m_iNormalSentMsec = m_Clock.elapsed();
    m_iNormalLinkSerial = serial;
    ++m_iNormalRequestsSent;
    return true;
}

void CMDataAccessVemra::EndNormalRequest()
{
    m_strImageGetting.clear();
    m_strImagePathGetting.clear();
}

void CMDataAccessVemra::OnRecvDownloadRes(QString strFilePath, bool bEnable, QDateTime dtTimeStamp, QByteArray baFile)
{
    Q_UNUSED(dtTimeStamp)
    LogTrace(CMLogText::Escape(strFilePath), Q_FUNC_INFO, LOG_INDENT);
    if (!bEnable) {
        if (!m_strImagePathGetting.isEmpty() && strFilePath == m_strImagePathGetting) {
            // Answered without the file: no longer under way.
            m_strImageGetting.clear();
            m_strImagePathGetting.clear();
        }
        LogTrace("END", Q_FUNC_INFO, LOG_INDENT);
        return;
    }
    if (m_strImageGetting.isEmpty()) {
        LogTrace(QStringLiteral("Message Through ") + CMLogText::Escape(strFilePath), Q_FUNC_INFO, LOG_INDENT);
        return;
    }
    // Only the answer for the very path asked for (blanks, '?' and case
    // kept) is the awaited image.
    if (strFilePath != m_strImagePathGetting) {
        const QString key = QLatin1Char('?') + strFilePath.split(QLatin1Char('/')).last();
        LogTrace(QStringLiteral("Message Through Data Different ImageGetting=%1,filename=%2")
                     .arg(CMLogText::Escape(m_strImageGetting), CMLogText::Escape(key)),
                 Q_FUNC_INFO, LOG_INDENT);
        return;
    }
    const QString key = QLatin1Char('?') + CMImageIO::NameOfKey(m_strImageGetting);
    m_strImageGetting.clear();
    m_strImagePathGetting.clear();
    if (baFile.isEmpty()) {
        LogError("baFile is empty or null.", Q_FUNC_INFO, LOG_INDENT);
        LogTrace("END", Q_FUNC_INFO, LOG_INDENT);
        return;
    }
    LogTrace("ST*load", Q_FUNC_INFO, LOG_INDENT);
    LogTrace("Get Mutex  Image", Q_FUNC_INFO, LOG_INDENT);
    bool loaded = false;
    try {
        // Decoded outside the lock, so that GetImage is never held up by it.
        const char* format = nullptr;
        if (IsExtensionJpeg(strFilePath)) {
            format = "JPG";
        } else if (IsExtensionTiff(strFilePath)) {
            format = "TIFF";
        } else {
            LogError("Image Format Error", Q_FUNC_INFO, LOG_INDENT);
        }
        if (format != nullptr) {
            QBuffer buffer(&baFile);
            buffer.open(QIODevice::ReadOnly);
            QImageReader reader(&buffer, format);
            ++m_iNormalDecodes;
            const QImage image = CMImageIO::ReadBounded(reader);
            loaded = !image.isNull();
            if (loaded) {
                SetCurrentImage(image, key);
            }
        }
    } catch (const std::exception&) {
        LogError("Image exception.", Q_FUNC_INFO, LOG_INDENT);
        LogTrace("END", Q_FUNC_INFO, LOG_INDENT);
        return;
    }
    LogTrace(QStringLiteral("loadFromData is =%1").arg(loaded ? 1 : 0), Q_FUNC_INFO, LOG_INDENT);
    if (loaded) {
        emit GetNormalImageEvent();
    }
    LogTrace("END", Q_FUNC_INFO, LOG_INDENT);
}

bool CMDataAccessVemra::SaveDownloadFile(QString strFilePath, bool bEnable, QDateTime dtTimeStamp, QByteArray baFile,
                                         EN_SAVE_RESULT* result)
{
    Q_UNUSED(dtTimeStamp)
    EN_SAVE_RESULT local = SAVE_FAILED;
    EN_SAVE_RESULT& outcome = result != nullptr ? *result : local;
    outcome = SAVE_FAILED;
    if (!bEnable) {
        LogTrace("Data is Disable", Q_FUNC_INFO, LOG_INDENT);
        return false;
    }
    const QString extension = strFilePath.split(QLatin1Char('.')).last();
    // As with a capture, only JPEG or TIFF data is kept, and only under a
    // name of its own kind.
    const QString content = CMImageIO::ContentExtension(baFile);
    const QString named = IsExtensionJpeg(strFilePath)   ? QStringLiteral("Jpg")
                          : IsExtensionTiff(strFilePath) ? QStringLiteral("Tif")
                                                         : QString();
    if (!baFile.isEmpty() && (content.isEmpty() || content != named)) {
        LogError(QStringLiteral("Download not saved: %1 holds %2 data").arg(CMLogText::Escape(strFilePath),
                                                                           content.isEmpty() ? QStringLiteral("no image")
                                                                                             : content),
                 Q_FUNC_INFO, LOG_INDENT);
        outcome = SAVE_NOT_IMAGE;
        return false;
    }
    outcome = SaveNewFile(extension, baFile);
    return outcome == SAVE_DONE;
}

bool CMDataAccessVemra::OnSaveFile(QString strExtension, QByteArray& baFile, QDateTime& time)
{
    Q_UNUSED(time)
    return SaveNewFile(strExtension, baFile) == SAVE_DONE;
}

void CMDataAccessVemra::SetListedHookForTest(std::function<void()> hook)
{
    QMutexLocker locker(&s_SaveMutex);
    delete s_pListedHook;
    s_pListedHook = hook ? new std::function<void()>(std::move(hook)) : nullptr;
}

void CMDataAccessVemra::ForgetFolderLookForTest()
{
    QMutexLocker locker(&s_SaveMutex);
    if (s_pLook != nullptr) {
        s_pLook->mark.clear();
    }
}

bool CMDataAccessVemra::ChooseFreeName(CMNewFile& file, const QString& folder, const QString& extension,
                                       bool mustList, int* listings)
{
    CMVemraAplSetting* setting = CMStatusManager::GetInstance()->AplSetting();
    const QString name = setting->GetFileName(false);
    if (!IsPlainWord(name, 64, true) || name.size() < NAME_DIGITS + 2) {
        LogError(QStringLiteral("File name refused: %1").arg(CMLogText::Escape(name)), Q_FUNC_INFO, LOG_INDENT);
        return false;
    }
    // The name is its series (identifier and counter letters) and a number.
    int digits = 0;
    while (digits < name.size() - 2 && name.at(name.size() - 1 - digits).isDigit()) {
        ++digits;
    }
    const QByteArray series = QFile::encodeName(name.left(name.size() - digits));
    const qint64 number = name.rightRef(digits).toLongLong();
    const QString fileName = name + QLatin1Char('.') + extension;
    if (s_pLook == nullptr) {
        s_pLook = new FolderLook();
    }
    // Taken before the listing: a change made during it lists again.
    const QByteArray mark = file.FolderMark();
    const bool list = mustList || mark.isEmpty() || mark != s_pLook->mark || folder != s_pLook->folder ||
                      series != s_pLook->seriesName;
    if (list) {
        ++*listings;
        s_pLook->mark.clear();
        CMNameSeries& names = s_pLook->series;
        names.Begin(series.chopped(2), series.right(2), CMNameSeries::Carried(series.right(2)));
        const bool listed = file.ListNames([&names](const char* entry, size_t length) { names.Add(entry, length); });
        names.End();
        if (s_pListedHook != nullptr) {
            (*s_pListedHook)();
        }
        if (!listed) {
            LogError(QStringLiteral("File not saved: %1 not checked, %2").arg(CMLogText::Escape(fileName), file.Reason()),
                     Q_FUNC_INFO, LOG_INDENT);
            return false;
        }
        s_pLook->folder = folder;
        s_pLook->seriesName = series;
        s_pLook->mark = mark;
    }
    const CMNameSeries& names = s_pLook->series;
    const CMNameSeries::Pick pick = names.Choose(number, list);
    if (pick.number < 0) {
        LogError(QStringLiteral("No free file name: every number of %1 is taken").arg(CMLogText::Escape(name)),
                 Q_FUNC_INFO, LOG_INDENT);
        return false;
    }
    if (!pick.nextLetters && pick.number == number) {
        return true;
    }
    if (pick.nextLetters) {
        setting->SkipFileNameTo(CMNameSeries::NUMBER_MAX + 1, false);
    }
    // Kept in the counter, so that the next save does not search again.
    const QString next = setting->SkipFileNameTo(pick.number, false);
    LogWarn(QStringLiteral("File name %1 %2; %3 names of %4 in the folder, up to %5: next name %6")
                .arg(CMLogText::Escape(fileName),
                     names.Holds(number) ? QStringLiteral("taken") : QStringLiteral("below the pictures of its series"))
                .arg(names.Count())
                .arg(CMLogText::Escape(QString::fromLatin1(series)))
                .arg(names.Highest() < 0 ? QStringLiteral("none") : QString::number(names.Highest()))
                .arg(CMLogText::Escape(next)),
            Q_FUNC_INFO, LOG_INDENT);
    return true;
}

void CMDataAccessVemra::RememberPlaced(CMNewFile& file, const QString& name)
{
    const QByteArray placed = QFile::encodeName(name);
    if (s_pLook == nullptr || s_pLook->mark.isEmpty() || placed.size() != s_pLook->seriesName.size() + NAME_DIGITS ||
        !placed.startsWith(s_pLook->seriesName)) {
        // Another series (the letters carried): the next save lists.
        if (s_pLook != nullptr) {
            s_pLook->mark.clear();
        }
        return;
    }
    s_pLook->series.Insert(placed.right(NAME_DIGITS).toLongLong());
    // Only this save changed the folder since the look, unless another
    // writer did so within the file system's tick.
    s_pLook->mark = file.FolderMark();
}

CMDataAccessVemra::EN_SAVE_RESULT CMDataAccessVemra::SaveNewFile(const QString& strExtension, const QByteArray& baFile)
{
    CMStatusManager* status = CMStatusManager::GetInstance();
    if (!status->IsInitialized()) {
        LogError("Settings not loaded, file not saved.", Q_FUNC_INFO, LOG_INDENT);
        return SAVE_FAILED;
    }
    if (!IsPlainWord(strExtension, MAX_EXTENSION_LENGTH, false)) {
        LogError(QStringLiteral("Extension refused: %1").arg(CMLogText::Escape(strExtension)), Q_FUNC_INFO, LOG_INDENT);
        return SAVE_FAILED;
    }
    if (baFile.isEmpty()) {
        LogError("No data, file not saved.", Q_FUNC_INFO, LOG_INDENT);
        return SAVE_FAILED;
    }
    CMVemraAplSetting* setting = status->AplSetting();
    const QString folder = status->GetValue(STATUS_APPLICATION_DATA_DIRECTORY).toString();
    if (setting == nullptr || folder.isEmpty()) {
        LogError("No image folder or file name, file not saved.", Q_FUNC_INFO, LOG_INDENT);
        return SAVE_FAILED;
    }

    QMutexLocker locker(&s_SaveMutex);
    // A folder removed since the start is made again here, off the GUI
    // thread; a link at its name is not followed.
    const QFileInfo found(folder);
    QString reason;
    if (!found.exists() && !found.isSymLink() && !CMPrivateFolder::MakeOwn(folder, &reason)) {
        LogError(QStringLiteral("Folder creation failed [%1] (%2)")
                     .arg(CMLogText::Escape(folder), CMLogText::Escape(reason, 600)),
                 Q_FUNC_INFO,
                 LOG_INDENT);
    }
    CMNewFile file;
    if (!file.OpenFolder(folder)) {
        if (file.FolderRefused()) {
            LogError(QStringLiteral("Pictures folder not trusted, file not saved: %1 (%2)")
                         .arg(CMLogText::Escape(folder), file.Reason()),
                     Q_FUNC_INFO, LOG_INDENT);
            return SAVE_FOLDER_REFUSED;
        }
        LogError(QStringLiteral("File not saved: %1 (%2)").arg(CMLogText::Escape(folder), file.Reason()), Q_FUNC_INFO,
                 LOG_INDENT);
        return SAVE_FAILED;
    }
    int listings = 0;
    // Chosen before the bytes are written: the hidden file changes the folder.
    if (!ChooseFreeName(file, folder, strExtension, false, &listings)) {
        return SAVE_FAILED;
    }
    if (!file.Write(baFile)) {
        LogError(QStringLiteral("File not saved: %1 (%2)").arg(CMLogText::Escape(folder), file.Reason()), Q_FUNC_INFO,
                 LOG_INDENT);
        return CMNewFile::IsDiskFull(file.Error()) ? SAVE_DISK_FULL : SAVE_FAILED;
    }
    QString path;
    for (;;) {
        const QString name = setting->GetFileName(false);
        if (!IsPlainWord(name, 64, true)) {
            LogError(QStringLiteral("File name refused: %1").arg(CMLogText::Escape(name)), Q_FUNC_INFO, LOG_INDENT);
            return SAVE_FAILED;
        }
        const QString fileName = name + QLatin1Char('.') + strExtension;
        path = folder + QLatin1Char('/') + fileName;
        const CMNewFile::Placed placed = file.Place(fileName);
        if (placed == CMNewFile::PLACED) {
            RememberPlaced(file, name);
            break;
        }
        if (placed == CMNewFile::FAILED) {
            LogError(QStringLiteral("File not saved: %1 (%2)").arg(CMLogText::Escape(path), file.Reason()),
                     Q_FUNC_INFO, LOG_INDENT);
            return CMNewFile::IsDiskFull(file.Error()) ? SAVE_DISK_FULL : SAVE_FAILED;
        }
        // Never overwrite or follow what holds the name. Only a name taken
        // since the last listing (made meanwhile) lists once more.
        if (listings >= MAX_NAME_LISTINGS) {
            LogError(QStringLiteral("No free file name: %1 taken after %2 listings of the folder.")
                         .arg(CMLogText::Escape(path))
                         .arg(listings),
                     Q_FUNC_INFO, LOG_INDENT);
            return SAVE_FAILED;
        }
        if (!ChooseFreeName(file, folder, strExtension, true, &listings)) {
            return SAVE_FAILED;
        }
    }
    CMMediaRegister::GetInstance()->RegisterMedia(path);
    setting->GetNextFileName(false);
    return SAVE_DONE;
}
