#pragma once

#include "core/CMManualResetEvent.h"
#include "imaging/CMDataAccessBase.h"
#include "imaging/CMImageData.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QPair>

#include <functional>

class CMNewFile;
class QTimerEvent;

// Storage access object for the unit's storage: file list, thumbnails one at
// a time (the worker waits for each answer, which the GUI thread hands in by
// a direct call) and whole files over the control connection; files the unit
// sends are saved into the local image folder under generated names.
class CMDataAccessVemra : public CMDataAccessBase
{
    Q_OBJECT
public:
    static constexpr unsigned int THUMBNAIL_WAIT_MSEC = 10000;
    // A step only yields to the worker's events (a stop, a new batch) between files.
    static constexpr int STEP_INTERVAL_MSEC = 0;
    // Names beyond this many in one file-list answer are dropped.
    static constexpr int MAX_LIST_FILES = 100000;
    // Longest extension accepted for a saved file.
    static constexpr int MAX_EXTENSION_LENGTH = 16;
    // Refused names of one listing logged one by one; the rest are counted.
    static constexpr int MAX_REFUSALS_LOGGED = 20;
    // Listings of the pictures folder for one save: the first (at the
    // run's first save, or when others changed the folder) finds a number
    // free in every case and extension, a further one only follows a name
    // made in the folder meanwhile.
    static constexpr int MAX_NAME_LISTINGS = 4;
    // Digits of a generated name's number.
    static constexpr int NAME_DIGITS = 8;

    enum EN_SAVE_RESULT
    {
        SAVE_DONE = 0,
        SAVE_FAILED = 1,
        // The pictures folder is not the user's own or others can write it.
        SAVE_FOLDER_REFUSED = 2,
        // The bytes are no JPEG or TIFF, or not of the kind their name says.
        SAVE_NOT_IMAGE = 3,
        // The disk (or the user's quota on it) is full: nothing was kept.
        SAVE_DISK_FULL = 4,
    };

    // Saves bytes as a new image file in the pictures folder under the next
    // free generated name; nothing there is replaced or followed. A number
    // that a file of the series holds in any case or extension is not
    // used: the counter moves past the pictures of its series (the run's
    // first save does so in any case). Any thread.
    static EN_SAVE_RESULT SaveNewFile(const QString& strExtension, const QByteArray& baFile);
    // Tests: runs after each listing of the pictures folder by a save.
    static void SetListedHookForTest(std::function<void()> hook);
    // Tests: forgets the last look at the pictures folder, as a new run has
    // none.
    static void ForgetFolderLookForTest();

    CMDataAccessVemra(QObject* parent, CMTcpConnectionApl* tcp);
    ~CMDataAccessVemra() override;

    QString GetDirectory() override;
    void ForgetNames(const QStringList& keys) override;
    void ClearCurrentName() override;
    void Initialize() override;
    void AbortDataAccess() override;
    void StopDataAccess() override;

    void StartThumbnailTimer();
    void StopThumbnailTimer();

    // The unit's path of a listed name (the key's leading '?' removed) in the
    // current folder.
    QString RequestPath(const QString& name);
    // Asks the unit for the whole file of a key; false when the request
    // cannot be sent (no connection, not logged in, name refused).
    bool RequestNormalImage(const QString& fileName);
    // Forgets the full image under way, so that the next request is sent
    // whatever it names (for a caller that awaits the answers itself).
    void EndNormalRequest();

    void GetThumbImage();
    void GetThumbImage(QString name);
    void RecvThumbnailJpgRes(QString strFilePath, bool bEnable, QByteArray byThb, EN_IMAGE_DATA_STATUS status);

    // The wait for one thumbnail answer (tests shorten it).
    void SetThumbnailWaitMsec(unsigned int msec) { m_uThumbWaitMsec = msec; }

    // A full image asked for is under way this long at most: the same one is
    // not asked for again meanwhile.
    static constexpr qint64 NORMAL_IMAGE_UNDERWAY_MSEC = 30000;
    // Requests put on the link, for tests and benchmarks.
    int ThumbnailRequestsSent() const { return m_iThumbRequestsSent.load(); }
    int NormalImageRequestsSent() const { return m_iNormalRequestsSent.load(); }

public slots:
    bool OnSaveFile(QString strExtension, QByteArray& baFile, QDateTime& time) override;
    void OnGetFileNameList() override;
    void OnGetThumbImage(QStringList fileNameList) override;
    void OnGetNormalImage(QString fileName) override;
    void OnRecvFileListRes(QString strPath, QString strTime, CMNameList lstFile) override;
    void OnRecvThumbnailJpgRes(QString strFilePath, bool bEnable, QByteArray byThb) override;
    void OnRecvDownloadRes(QString strFilePath, bool bEnable, QDateTime dtTimeStamp, QByteArray baFile) override;
    // Saves a downloaded file; false when nothing was written (why, in
    // `result`).
    bool SaveDownloadFile(QString strFilePath, bool bEnable, QDateTime dtTimeStamp, QByteArray baFile,
                          EN_SAVE_RESULT* result = nullptr);

protected:
    void timerEvent(QTimerEvent* e) override;

private:
    // Moves the counter, where needed, to a number that no file of its
    // series holds in the folder, in any case or extension. The folder is
    // listed when it changed since the last look (or `mustList`), counted
    // in `listings`. False, with a log line, when no name can be had.
    static bool ChooseFreeName(CMNewFile& file, const QString& folder, const QString& extension, bool mustList,
                               int* listings);
    // The placed name's number joins the last look at the folder.
    static void RememberPlaced(CMNewFile& file, const QString& name);
    void KillStepTimer();
    void EmitRecord(CMImageData* record);
    // Deletes a record that is not handed over, its name no longer read.
    void DropRecord(CMImageData* record);
    // Hands a record to the worker, which decodes its thumbnail and emits it;
    // in the worker itself that happens at once.
    void Deliver(CMImageData* record);
    // Worker: decodes and emits the records handed over, in their order.
    void DecodePending();

    struct ThumbRequest
    {
        QString path;
        QString key;
        qint64 sentMsec;   // on m_Clock
        int linkSerial;    // the connection it went over
    };
    // Ends the batch under way: the link cannot carry its requests.
    void AbortBatchForLink(const QString& name);

    CMManualResetEvent m_manualResetEx;
    // Thumbnail requests under way (sent and not yet answered or timed out),
    // each with the key it was asked under; guarded by m_listMutex.
    QList<ThumbRequest> m_lstRequest;
    // The path whose answer the worker waits for; only that answer ends the
    // wait. Guarded by m_listMutex.
    QString m_strAwaitedPath;
    QElapsedTimer m_Clock;
    qint64 m_iNormalSentMsec = 0;   // when m_strImagePathGetting was asked for
    int m_iNormalLinkSerial = -1;   // and over which connection
    std::atomic<int> m_iThumbRequestsSent{0};
    std::atomic<int> m_iNormalRequestsSent{0};
    QSet<CMKeyedText> m_lstRegistered;   // guarded by m_listMutex; names from outside
    QString m_strReqTime;          // guarded by m_listMutex
    QString m_strReqPath;          // the folder of that request; guarded by m_listMutex
    int m_iTimerID;
    int m_iThumbIndex;
    QStringList m_lstThumbFileName;
    QString m_strImageGetting;
    QString m_strImagePathGetting;  // the path of m_strImageGetting as requested

    QMutex m_listMutex;
    std::atomic<unsigned int> m_uThumbWaitMsec;
    // Answers taken in the GUI thread, awaiting their decode in the worker;
    // at most one per request.
    QList<CMImageData*> m_lstDecode;
    QMutex m_decodeMutex;
};
