#pragma once

#include "imaging/CMDataAccessBase.h"

#include <QMutex>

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

public slots:
    void OnGetFileNameList() override;
    void OnGetThumbImage(QStringList fileNameList) override;
    void OnGetNormalImage(QString fileName) override;

protected:
    void timerEvent(QTimerEvent* e) override;

private:
    QSet<CMKeyedText> m_lstRegistered;   // guarded by m_listMutex; names from outside
    int m_iThumbIndex;
    QStringList m_lstThumbFileName;
    int m_iTimerID;

    QMutex m_listMutex;
};
