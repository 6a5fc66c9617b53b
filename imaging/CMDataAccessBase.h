#pragma once

#include "core/CMKeyedText.h"
#include "device/CMNameList.h"
#include "imaging/CMNameKeyList.h"

#include <QDateTime>
#include <QImage>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>

class CMImageData;
class CMTcpConnectionApl;

// Base of the storage access objects. The creator moves an object into a
// worker thread of its own; requests are the start_ signals, which the object
// connects to its own slots so that the work runs in that thread. The current
// full image is guarded by its own mutex.
class CMDataAccessBase : public QObject
{
    Q_OBJECT
public:
    // Dropped names of one listing logged one by one; the rest are counted.
    static constexpr int MAX_DROPS_LOGGED = 20;

    CMDataAccessBase(QObject* parent, CMTcpConnectionApl* tcp);
    ~CMDataAccessBase() override;

    virtual void StopDataAccess();
    virtual void Initialize();
    virtual void ClearCurrentName();
    virtual void AbortDataAccess();
    virtual QString GetDirectory() = 0;
    // The screen let the thumbnails of these keys go: they count as not yet
    // read, and a later request reads them again. Any thread.
    virtual void ForgetNames(const QStringList& keys);
    // Ends a connection made to this object's signals. A record being handed
    // over meanwhile reaches that receiver first or is deleted by the sender:
    // it is never lost between them. Any thread.
    bool DisconnectReceiver(const QMetaObject::Connection& connection);
    // For tests: called in the hand-over, after the receiver was found and
    // before the record goes to it.
    void SetHandOverObserver(std::function<void()> observer);

protected:
    // Removes every entry of `names` that `keys` holds.
    static void RemoveNames(QSet<CMKeyedText>& names, const QStringList& keys);

public:

    void MutexGetImage(bool lock);
    // Copies the current full image; always true.
    bool GetImage(QImage& image);
    // The same with the key ('?' + file name) of the file it was loaded for;
    // a null image is a full image that was refused or failed for that key.
    bool GetImage(QImage& image, QString& key);
    bool CmpExtension(const QString& fileName, const QString& ext);
    bool IsExtensionJpeg(const QString& fileName);
    bool IsExtensionTiff(const QString& fileName);

    bool IsStopped() const { return m_bStop.load(); }
    // Full images decoded (local) since the start, for tests and benchmarks.
    int NormalDecodesStarted() const { return m_iNormalDecodes.load(); }
    // Of those, the ones stopped part way because a newer one was asked for.
    int NormalDecodesStopped() const { return m_iNormalDecodesStopped.load(); }
    // For tests: called on the worker before each batch of lines of a full
    // decode. Set it before the first request.
    void SetNormalDecodeBatchHook(std::function<void()> hook) { m_NormalDecodeBatchHook = std::move(hook); }

signals:
    void GetFileListEvent(CMNameKeyList);
    void GetThumbImageEvent(CMImageData*);
    void GetNormalImageEvent();
    void start_GetFileNameListEvent();
    void start_GetThumbImageEvent(QStringList fileNameList);
    void start_GetNormalImageEvent(QString fileName);

public slots:
    // Saves bytes as a new image file; false when nothing was written.
    virtual bool OnSaveFile(QString strExtension, QByteArray& baFile, QDateTime& time);
    virtual void OnGetFileNameList() = 0;
    virtual void OnGetThumbImage(QStringList fileNameList) = 0;
    virtual void OnGetNormalImage(QString fileName) = 0;
    virtual void OnRecvFileListRes(QString strPath, QString strTime, CMNameList lstFile);
    virtual void OnRecvThumbnailJpgRes(QString strFilePath, bool bEnable, QByteArray byThb);
    virtual void OnRecvDownloadRes(QString strFilePath, bool bEnable, QDateTime dtTimeStamp, QByteArray baFile);

protected:
    // Hands a new record to the screen, which deletes it. With nobody
    // listening (the screen moved on to another listing or is closing) the
    // record is deleted here instead.
    void EmitThumbImage(CMImageData* record);
    // Takes one full-image request off the queue: false when a newer one is
    // queued behind it, so that only the newest is loaded.
    bool TakeNormalRequest();
    // A full-image request newer than the one being loaded is queued (any
    // thread): the load under way is no longer wanted.
    bool IsNewerNormalRequestQueued() const { return m_iNormalPending.load() > 0; }
    // Hands a listing to the screen with every key once: a repeated or
    // empty one is dropped here, in the worker, and logged.
    void EmitFileList(CMNameKeyList keys);
    // Replaces the current full image and the key it belongs to under the
    // mutex; a null image marks a load refused or failed for that key.
    void SetCurrentImage(const QImage& image, const QString& key);

    QImage m_image;
    QString m_strImageKey;   // guarded by m_mutex
    CMTcpConnectionApl* m_pTcpConnection;
    std::atomic<bool> m_bStop;
    QMutex m_mutex;
    std::atomic<int> m_iNormalDecodes{0};
    std::atomic<int> m_iNormalDecodesStopped{0};
    std::function<void()> m_NormalDecodeBatchHook;

private:
    // Full-image requests emitted and not yet taken by the worker.
    std::atomic<int> m_iNormalPending{0};
    // Held from the check for a receiver to the end of the hand-over.
    QRecursiveMutex m_handOverMutex;
    std::function<void()> m_handOverObserver;   // guarded by m_handOverMutex
    QMetaObject::Connection m_ConnFileList;
    QMetaObject::Connection m_ConnThumb;
    QMetaObject::Connection m_ConnNormal;
};
