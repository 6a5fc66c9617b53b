/*
 * Base of the storage-access objects: the constructor connects each start_ request signal to the
 * object's own slot, and counts full-image requests directly when they are emitted so that
 * TakeNormalRequest can skip all but the newest. Thumbnail records reach the screen through
 * EmitThumbImage, under a recursive hand-over mutex that DisconnectReceiver also takes, so a
 * receiver is either reached or the record is deleted. EmitFileList removes repeated or empty keys
 * before emitting a listing. The current full image and its key sit behind m_mutex:
 * SetCurrentImage writes them and GetImage copies them out. The answer slots and several hooks are
 * empty defaults for derived classes to override.
 */
#include "imaging/CMDataAccessBase.h"

#include "core/CMCommonDef.h"
#include "core/CMKeyedHash.h"
#include "core/CMLog.h"
#include "core/CMLogText.h"
#include "imaging/CMImageData.h"

#include <QMetaMethod>
#include <QSet>

#include <algorithm>
#include <vector>

CMDataAccessBase::CMDataAccessBase(QObject* parent, CMTcpConnectionApl* tcp)
    : QObject(parent)
    , m_pTcpConnection(tcp)
    , m_bStop(false)
{
    // Registered so that a CMImageData pointer can travel through queued connections between the
    // worker and other threads.
    qRegisterMetaType<CMImageData*>("CMImageData*");
    CMNameList::Register();
    CMNameKeyList::Register();
    m_ConnFileList = connect(this, &CMDataAccessBase::start_GetFileNameListEvent, this,
                             &CMDataAccessBase::OnGetFileNameList);
    m_ConnThumb = connect(this, &CMDataAccessBase::start_GetThumbImageEvent, this, &CMDataAccessBase::OnGetThumbImage);
    // Counted where the request is made, before it is queued, so that the
    // worker sees every newer request when it takes an older one.
    connect(this, &CMDataAccessBase::start_GetNormalImageEvent, this, [this]() { ++m_iNormalPending; },
            Qt::DirectConnection);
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
    QMutexLocker locker(&m_handOverMutex);
    // The check and the emit both run under the mutex that DisconnectReceiver holds, so no
    // disconnection can fall between them and lose the record.
    if (!isSignalConnected(QMetaMethod::fromSignal(&CMDataAccessBase::GetThumbImageEvent))) {
        delete record;
        return;
    }
    if (m_handOverObserver) {
        m_handOverObserver();
    }
    emit GetThumbImageEvent(record);
}

bool CMDataAccessBase::DisconnectReceiver(const QMetaObject::Connection& connection)
{
    // Blocks while a hand-over is in progress, so the disconnection comes either before the
    // receiver check or after the record was emitted.
    QMutexLocker locker(&m_handOverMutex);
    return QObject::disconnect(connection);
}

void CMDataAccessBase::SetHandOverObserver(std::function<void()> observer)
{
    QMutexLocker locker(&m_handOverMutex);
    m_handOverObserver = std::move(observer);
}

// Three requests emitted quickly leave the count at 3. The worker takes the first (3 to 2, false)
// and the second (2 to 1, false), then the third (1 to 0, true), so only the third is loaded. A
// failed compare-exchange reloads pending and the loop tries again.
bool CMDataAccessBase::TakeNormalRequest()
{
    int pending = m_iNormalPending.load();
    for (;;) {
        // Called without a queued request (directly): nothing newer waits.
        if (pending <= 0) {
            return true;
        }
        if (m_iNormalPending.compare_exchange_weak(pending, pending - 1)) {
            return pending == 1;
        }
    }
}

void CMDataAccessBase::EmitFileList(CMNameKeyList keys)
{
    // The keys kept so far, by their place in the list, in an open table
    // under a keyed hash: names chosen to share Qt's hash of text would
    // make each look-up of a QSet walk them all.
    size_t tableSize = 16;
    // The size is a power of two so that the mask can replace a modulo, and it is at least twice
    // the key count so that probes stay short. For example, 20 keys give 16, then 32, then 64
    // slots, and a mask of 63.
    while (tableSize < size_t(keys.size()) * 2) {
        tableSize *= 2;
    }
    std::vector<int> listed(tableSize, -1);
    const size_t mask = tableSize - 1;
    int dropped = 0;
    int kept = 0;
    for (int i = 0; i < keys.size(); ++i) {
        const CMNameKey& key = keys.at(i);
        // A key is '?' and a name; "?" alone names nothing.
        bool repeated = key.Bytes().size() <= 1;
        size_t slot = key.Hash() & mask;
        // This is linear probing, which stops at an empty slot (-1). The stored indices point into
        // the kept part of the list, which is already compacted, so keys.at() still returns the
        // key that was kept.
        for (; !repeated && listed[slot] >= 0; slot = (slot + 1) & mask) {
            repeated = keys.at(listed[slot]) == key;
        }
        if (repeated) {
            if (++dropped <= MAX_DROPS_LOGGED) {
                LogWarn(QStringLiteral("Name listed twice or empty, dropped: %1").arg(CMLogText::Escape(key.ToString())),
                        Q_FUNC_INFO, LOG_INDENT);
            }
            continue;
        }
        if (kept != i) {
            // Compacts the list in place. Kept keys move down over dropped ones, so the kept count
            // never passes i.
            keys[kept] = std::move(keys[i]);
        }
        listed[slot] = kept++;
    }
    keys.resize(kept);
    // Past MAX_DROPS_LOGGED, only this total is logged.
    if (dropped > MAX_DROPS_LOGGED) {
        LogWarn(QStringLiteral("%1 names listed twice or empty, dropped in all.").arg(dropped), Q_FUNC_INFO,
                LOG_INDENT);
    }
    emit GetFileListEvent(keys);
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

void CMDataAccessBase::OnRecvFileListRes(QString strPath, QString strTime, CMNameList lstFile)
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

// Locks and unlocks without a guard, so each call with true must be paired with a call with false
// on the same thread.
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
    // Takes the text after the last dot, or the whole name when there is no dot, and strips
    // blanks. "Contains" together with equal length amounts to a case-insensitive equality: "a.J
    // PG" against "jpg" becomes "JPG" and gives true.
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

void CMDataAccessBase::RemoveNames(QSet<CMKeyedText>& names, const QStringList& keys)
{
    for (const QString& key : keys) {
        names.remove(key);
    }
}
