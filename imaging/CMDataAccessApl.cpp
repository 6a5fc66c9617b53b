#include "imaging/CMDataAccessApl.h"

#include "core/CMLog.h"
#include "core/CMRegularFile.h"
#include "core/CMStatusKeyDef.h"
#include "core/CMStatusManager.h"
#include "core/CMLogText.h"
#include "imaging/CMImageData.h"
#include "imaging/CMImageIO.h"
#include "device/CMJpegDecoder.h"
#include "imaging/CMLocalFileList.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QImageReader>
#include <QMutexLocker>
#include <QSet>
#include <QThread>
#include <QTimerEvent>

#include <algorithm>
#include <exception>

CMDataAccessApl::CMDataAccessApl(QObject* parent, CMTcpConnectionApl* connection)
    : CMDataAccessBase(parent, connection)
    , m_iThumbIndex(0)
    , m_iTimerID(-1)
{
    connect(this, &CMDataAccessApl::start_WatchFolderEvent, this, &CMDataAccessApl::OnWatchFolder);
}

CMDataAccessApl::~CMDataAccessApl()
{
    StopThumbnailTimer();
}

void CMDataAccessApl::ForgetNames(const QStringList& keys)
{
    if (keys.isEmpty()) {
        return;
    }
    QMutexLocker locker(&m_listMutex);
    RemoveNames(m_lstRegistered, keys);
}

QString CMDataAccessApl::GetDirectory()
{
    return CMStatusManager::GetInstance()->GetValue(STATUS_APPLICATION_DATA_DIRECTORY).toString();
}

void CMDataAccessApl::StopDataAccess()
{
    // The flag first: a name the worker registers after the list is emptied
    // then always meets the flag and is taken back.
    m_bStop.store(true);
    QMutexLocker locker(&m_listMutex);
    m_lstRegistered.clear();
}

void CMDataAccessApl::StopThumbnailTimer()
{
    if (m_iTimerID != -1) {
        // After the worker thread has ended its timers are gone with it.
        if (thread() == QThread::currentThread()) {
            killTimer(m_iTimerID);
        }
        m_iTimerID = -1;
    }
}

void CMDataAccessApl::OnWatchFolder(bool on)
{
    delete m_pWatcher;
    m_pWatcher = nullptr;
    m_strWatchedFolder.clear();
    m_strWatchedParent.clear();
    m_bChangeTold.store(false);
    const QString folder = QDir::cleanPath(GetDirectory());
    if (!on || folder.isEmpty()) {
        return;
    }
    // The folder for its files; its parent for the folder itself going,
    // being renamed or coming back. Events only wake this thread: the
    // screen is told once until it lists again.
    m_pWatcher = new QFileSystemWatcher(this);
    connect(m_pWatcher, &QFileSystemWatcher::directoryChanged, this, &CMDataAccessApl::OnWatchedPathChanged);
    m_strWatchedFolder = folder;
    m_strWatchedParent = QFileInfo(folder).absolutePath();
    m_bFolderThere = QFileInfo(folder).isDir();
    if (m_strWatchedParent != folder && QFileInfo(m_strWatchedParent).isDir()) {
        m_pWatcher->addPath(m_strWatchedParent);
    }
    if (m_bFolderThere) {
        m_pWatcher->addPath(folder);
    }
    LogTrace(QStringLiteral("Watching the image folder: %1").arg(CMLogText::Escape(folder)), Q_FUNC_INFO,
             LOG_INDENT);
}

void CMDataAccessApl::OnWatchedPathChanged(const QString& path)
{
    if (m_pWatcher == nullptr) {
        return;
    }
    const bool there = QFileInfo(m_strWatchedFolder).isDir();
    if (!there && m_pWatcher->directories().contains(m_strWatchedFolder)) {
        // Renamed away: the watch would follow it to its new name.
        m_pWatcher->removePath(m_strWatchedFolder);
    }
    const bool came = there && !m_pWatcher->directories().contains(m_strWatchedFolder);
    if (came) {
        // Back (or another folder under its name): watched again.
        m_pWatcher->addPath(m_strWatchedFolder);
    }
    if (there != m_bFolderThere) {
        LogInfo((there ? QStringLiteral("Image folder is back: %1") : QStringLiteral("Image folder is gone: %1"))
                    .arg(CMLogText::Escape(m_strWatchedFolder)),
                Q_FUNC_INFO, LOG_INDENT);
    }
    const bool changed = path == m_strWatchedFolder || there != m_bFolderThere || came;
    m_bFolderThere = there;
    if (changed) {
        TellFolderChanged();
    }
}

void CMDataAccessApl::TellFolderChanged()
{
    if (!m_bChangeTold.exchange(true)) {
        emit FolderChangedEvent();
    }
}

void CMDataAccessApl::OnGetFileNameList()
{
    // Changes after this listing is taken are told again.
    m_bChangeTold.store(false);
    // A batch of the listing before is not read on.
    StopThumbnailTimer();
    m_iThumbIndex = 0;
    m_lstThumbFileName.clear();
    m_bStop.store(false);
    int matched = 0;
    QStringList names = CMLocalFileList::List(GetDirectory(), MAX_LIST_FILES, &matched);
    if (matched > names.size()) {
        LogError(QStringLiteral("File list of %1 names cut to %2.").arg(matched).arg(names.size()),
                 Q_FUNC_INFO, LOG_INDENT);
    }
    // Keys in 8 bits; each name's text goes as soon as its key is made.
    CMNameKeyList keys;
    keys.reserve(names.size());
    for (QString& name : names) {
        keys.append(CMNameKey::OfName(name));
        name = QString();
    }
    names = QStringList();
    if (!m_bStop.load()) {
        EmitFileList(keys);
    }
}

void CMDataAccessApl::OnGetThumbImage(QStringList fileNameList)
{
    LogTrace(QStringLiteral("fileNameList = %1").arg(fileNameList.size()), Q_FUNC_INFO, LOG_INDENT);
    StopThumbnailTimer();
    m_bStop.store(false);
    m_iThumbIndex = 0;
    m_lstThumbFileName.clear();
    if (fileNameList.isEmpty()) {
        return;
    }
    m_lstThumbFileName = fileNameList;
    m_iTimerID = startTimer(STEP_INTERVAL_MSEC, Qt::CoarseTimer);
    LogTrace(QStringLiteral(" timer start timer ID = %1").arg(m_iTimerID), Q_FUNC_INFO, LOG_INDENT);
}

void CMDataAccessApl::timerEvent(QTimerEvent* e)
{
    if (e != nullptr && m_iTimerID != -1 && e->timerId() == m_iTimerID) {
        GetThumbImage();
    }
}

void CMDataAccessApl::GetThumbImage()
{
    if (m_iThumbIndex < 0 || m_iThumbIndex >= m_lstThumbFileName.size()) {
        StopThumbnailTimer();
        m_iThumbIndex = 0;
        return;
    }
    GetThumbImage(m_lstThumbFileName.at(m_iThumbIndex));
    if (m_bStop.load()) {
        StopThumbnailTimer();
        m_iThumbIndex = 0;
        return;
    }
    ++m_iThumbIndex;
    if (m_iThumbIndex >= m_lstThumbFileName.size()) {
        StopThumbnailTimer();
        m_iThumbIndex = 0;
    }
}

void CMDataAccessApl::GetThumbImage(QString name)
{
    {
        QMutexLocker locker(&m_listMutex);
        if (m_lstRegistered.contains(name)) {
            return;
        }
        m_lstRegistered.insert(name);
    }
    const QString folder = GetDirectory();
    LogTrace(QStringLiteral("dirPath = %1 fileName = %2").arg(CMLogText::Escape(folder), CMLogText::Escape(name)), Q_FUNC_INFO, LOG_INDENT);
    CMImageData* record = CMImageIO::ReadExifThumbnail(folder, name);
    LogTrace(QStringLiteral("get Thumbnail count = %1").arg(record->m_baThumbData.size()), Q_FUNC_INFO, LOG_INDENT);
    // Decoded here in the worker: the screen gets a picture, never bytes.
    CMImageIO::PrepareThumbnail(record);
    if (m_bStop.load()) {
        delete record;
        // The name was not delivered: it must not count as read for the
        // next request, also when the stop emptied the list before we added it.
        QMutexLocker locker(&m_listMutex);
        m_lstRegistered.remove(name);
        return;
    }
    EmitThumbImage(record);
}

void CMDataAccessApl::OnGetNormalImage(QString fileName)
{
    if (!TakeNormalRequest()) {
        // The operator moved on: only the picture shown is decoded.
        LogTrace(QStringLiteral("Full image skipped, a newer one is asked: %1").arg(CMLogText::Escape(fileName)),
                 Q_FUNC_INFO, LOG_INDENT);
        return;
    }
    const QString name = CMImageIO::NameOfKey(fileName);
    const QString key = QLatin1Char('?') + name;
    const QString path = GetDirectory() + QLatin1Char('/') + name;
    LogTrace("Get Mutex  Image", Q_FUNC_INFO, LOG_INDENT);
    // Whatever happens, the image handed over is this file's or none: never
    // the previous file's under this name.
    QImage image;
    try {
        const char* format = nullptr;
        if (!CMImageIO::IsLocalName(name)) {
            LogError(QStringLiteral("File name refused: %1").arg(CMLogText::Escape(name)), Q_FUNC_INFO, LOG_INDENT);
        } else if (IsExtensionJpeg(path)) {
            format = "JPG";
        } else if (IsExtensionTiff(path)) {
            format = "TIFF";
        } else {
            LogError("Format Error", Q_FUNC_INFO, LOG_INDENT);
        }
        if (format != nullptr) {
            // Decoded outside the lock; only the hand-over is locked. Only a
            // regular file is opened, without waiting on a FIFO or device.
            QFile file;
            QString reason;
            if (CMRegularFile::Open(file, path, &reason)) {
                ++m_iNormalDecodes;
                // A JPEG decode stops as soon as a newer picture is asked for.
                CMJpegDecoder::EN_RESULT result = CMJpegDecoder::NOT_HANDLED;
                if (qstrcmp(format, "JPG") == 0) {
                    const auto stop = [this]() {
                        if (m_NormalDecodeBatchHook) {
                            m_NormalDecodeBatchHook();
                        }
                        return IsNewerNormalRequestQueued() || m_bStop.load();
                    };
                    result = CMJpegDecoder::Decode(file, image, stop, reason, CMImageIO::JpegRequest());
                }
                if (result == CMJpegDecoder::STOPPED) {
                    ++m_iNormalDecodesStopped;
                    LogTrace(QStringLiteral("Full image stopped, a newer one is asked: %1")
                                 .arg(CMLogText::Escape(fileName)),
                             Q_FUNC_INFO, LOG_INDENT);
                    return;
                }
                if (result == CMJpegDecoder::NOT_HANDLED && file.seek(0)) {
                    QImageReader reader(&file, format);
                    image = CMImageIO::ReadBounded(reader);
                    reason = reader.errorString();
                }
                if (image.isNull()) {
                    LogError(QStringLiteral("Image not loaded: %1 (%2)")
                                 .arg(CMLogText::Escape(path), CMLogText::Escape(reason)),
                             Q_FUNC_INFO, LOG_INDENT);
                }
            } else {
                LogError(QStringLiteral("File not read: %1 (%2)").arg(CMLogText::Escape(path), reason), Q_FUNC_INFO,
                         LOG_INDENT);
            }
        }
    } catch (const std::exception&) {
        LogError("Image exception.", Q_FUNC_INFO, LOG_INDENT);
        image = QImage();
    }
    SetCurrentImage(image, key);
    emit GetNormalImageEvent();
}
