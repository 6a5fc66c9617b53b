#pragma once

#include "imaging/CMDataAccessBase.h"

#include <QMutex>

#include <atomic>

class QFileSystemWatcher;
class QTimerEvent;

// Storage access object for the local image folder: lists its JPEG and TIFF
// files newest first, reads the embedded EXIF thumbnails one file per timer
// step and loads whole files as the current full image.
class CMDataAccessApl : public CMDataAccessBase
{
    Q_OBJECT
public:
    // A step only yields to the worker's events (a stop, a new batch) between files.
    static constexpr int STEP_INTERVAL_MSEC = 0;
    // Files beyond this many in one listing are dropped.
    static constexpr int MAX_LIST_FILES = 100000;

    CMDataAccessApl(QObject* parent, CMTcpConnectionApl* connection);
    ~CMDataAccessApl() override;

    QString GetDirectory() override;
    void ForgetNames(const QStringList& keys) override;
    void StopDataAccess() override;
    void StopThumbnailTimer();
    void GetThumbImage(QString name);
    void GetThumbImage();

signals:
    // Asks the worker to watch the image folder (true) or to stop (false).
    void start_WatchFolderEvent(bool on);
    // The folder's files changed, or the folder went or came back: told
    // once until the next listing is taken.
    void FolderChangedEvent();

public slots:
    void OnWatchFolder(bool on);
    void OnGetFileNameList() override;
    void OnGetThumbImage(QStringList fileNameList) override;
    void OnGetNormalImage(QString fileName) override;

protected:
    void timerEvent(QTimerEvent* e) override;

private:
    void OnWatchedPathChanged(const QString& path);
    void TellFolderChanged();

    QFileSystemWatcher* m_pWatcher = nullptr;
    QString m_strWatchedFolder;
    QString m_strWatchedParent;
    bool m_bFolderThere = false;
    std::atomic<bool> m_bChangeTold{false};
    QSet<CMKeyedText> m_lstRegistered;   // guarded by m_listMutex; names from outside
    int m_iThumbIndex;
    QStringList m_lstThumbFileName;
    int m_iTimerID;

    QMutex m_listMutex;
};
