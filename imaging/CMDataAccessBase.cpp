#include "imaging/CMDataAccessBase.h"

#include "core/CMCommonDef.h"
#include "core/CMLog.h"
#include "imaging/CMImageData.h"

#include <QMetaMethod>
#include <QSet>

#include <algorithm>

CMDataAccessBase::CMDataAccessBase(QObject* parent, CMTcpConnectionApl* tcp)
    : QObject(parent)
    , m_pTcpConnection(tcp)
    , m_bStop(false)
{
    qRegisterMetaType<CMImageData*>("CMImageData*");
    m_ConnFileList = connect(this, &CMDataAccessBase::start_GetFileNameListEvent, this,
                             &CMDataAccessBase::OnGetFileNameList);
    m_ConnThumb = connect(this, &CMDataAccessBase::start_GetThumbImageEvent, this, &CMDataAccessBase::OnGetThumbImage);
    m_ConnNormal = connect(this, &CMDataAccessBase::start_GetNormalImageEvent, this,
                           &CMDataAccessBase::OnGetNormalImage);
}

CMDataAccessBase::~CMDataAccessBase()
{
    disconnect(m_ConnFileList);
    disconnect(m_ConnThumb);
    disconnect(m_ConnNormal);
}

void CMDataAccessBase::EmitThumbImage(CMImageData* record)
{
    if (!isSignalConnected(QMetaMethod::fromSignal(&CMDataAccessBase::GetThumbImageEvent))) {
        delete record;
        return;
    }
    emit GetThumbImageEvent(record);
}

void CMDataAccessBase::StopDataAccess()
{
    m_bStop.store(true);
}

void CMDataAccessBase::ForgetNames(const QStringList& keys)
{
    Q_UNUSED(keys)
}

void CMDataAccessBase::Initialize() {}

void CMDataAccessBase::ClearCurrentName() {}

void CMDataAccessBase::AbortDataAccess() {}

bool CMDataAccessBase::OnSaveFile(QString strExtension, QByteArray& baFile, QDateTime& time)
{
    Q_UNUSED(strExtension)
    Q_UNUSED(baFile)
    Q_UNUSED(time)
    return false;
}

void CMDataAccessBase::OnRecvFileListRes(QString strPath, QString strTime, QStringList lstFile)
{
    Q_UNUSED(strPath)
    Q_UNUSED(strTime)
    Q_UNUSED(lstFile)
}

void CMDataAccessBase::OnRecvThumbnailJpgRes(QString strFilePath, bool bEnable, QByteArray byThb)
{
    Q_UNUSED(strFilePath)
    Q_UNUSED(bEnable)
    Q_UNUSED(byThb)
}

void CMDataAccessBase::OnRecvDownloadRes(QString strFilePath, bool bEnable, QDateTime dtTimeStamp, QByteArray baFile)
{
    Q_UNUSED(strFilePath)
    Q_UNUSED(bEnable)
    Q_UNUSED(dtTimeStamp)
    Q_UNUSED(baFile)
}

void CMDataAccessBase::MutexGetImage(bool lock)
{
    if (lock) {
        LogTrace("Lock Mutex Image.", Q_FUNC_INFO, LOG_INDENT);
        m_mutex.lock();
    } else {
        LogTrace("Unlock Mutex Image.", Q_FUNC_INFO, LOG_INDENT);
        m_mutex.unlock();
    }
}

void CMDataAccessBase::SetCurrentImage(const QImage& image, const QString& key)
{
    MutexGetImage(true);
    m_image = image;
    m_strImageKey = key;
    MutexGetImage(false);
}

bool CMDataAccessBase::GetImage(QImage& image)
{
    LogTrace("Get Mutex  Image", Q_FUNC_INFO, LOG_INDENT);
    QMutexLocker locker(&m_mutex);
    image = m_image;
    return true;
}

bool CMDataAccessBase::GetImage(QImage& image, QString& key)
{
    LogTrace("Get Mutex  Image", Q_FUNC_INFO, LOG_INDENT);
    QMutexLocker locker(&m_mutex);
    image = m_image;
    key = m_strImageKey;
    return true;
}

bool CMDataAccessBase::CmpExtension(const QString& fileName, const QString& ext)
{
    QString part = fileName.split(QLatin1Char('.')).last();
    part.remove(QLatin1Char(' '));
    if (part.isEmpty()) {
        LogTrace("Extension is Empty.", Q_FUNC_INFO, LOG_INDENT);
        return false;
    }
    return part.contains(ext, Qt::CaseInsensitive) && part.size() == ext.size();
}

bool CMDataAccessBase::IsExtensionJpeg(const QString& fileName)
{
    const bool result = CmpExtension(fileName, EXTENSION_JPG);
    LogTrace(QStringLiteral("Jpeg Extension is %1.").arg(result ? 1 : 0), Q_FUNC_INFO, LOG_INDENT);
    return result;
}

bool CMDataAccessBase::IsExtensionTiff(const QString& fileName)
{
    const bool result = CmpExtension(fileName, EXTENSION_TIF);
    LogTrace(QStringLiteral("Tiff Extension is %1.").arg(result ? 1 : 0), Q_FUNC_INFO, LOG_INDENT);
    return result;
}

void CMDataAccessBase::RemoveNames(QStringList& list, const QStringList& keys)
{
    const QSet<QString> gone(keys.cbegin(), keys.cend());
    list.erase(std::remove_if(list.begin(), list.end(), [&gone](const QString& name) { return gone.contains(name); }),
               list.end());
}
