#pragma once

#include "core/CMManualResetEvent.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>

class CMTcpConnectionApl;
class QWidget;

// A job that copies images in a thread of its own and reports progress and
// one final result. Answers and stops reach it by direct calls from the GUI
// thread while its own thread waits on the event.
class CMDataTransferBase : public QObject
{
    Q_OBJECT
public:
    CMDataTransferBase(QObject* parent, CMTcpConnectionApl* connection);
    ~CMDataTransferBase() override;

    void SetOwner(QWidget* owner) { m_pOwner = owner; }
    void SignalSlotDisconnect();

signals:
    void start_StartImageDownloadEvent(QStringList downloadfileNameList);
    void start_StopImageDownloadEvent();
    void DownloadProcessEvent(int downloadCount, QString fileName);
    void ResultDownloadEvent(int result, QString fileName);

public slots:
    virtual void OnStartImageDownload(QStringList fileNameList);
    virtual void OnRecvDownloadRes(QString strFilePath, bool bEnable, QDateTime dtTimeStamp, QByteArray data) = 0;
    virtual void OnStopImageDownload();

protected:
    QWidget* m_pOwner;
    std::atomic<int> m_iDownloadCount;
    std::atomic<bool> m_bStop;
    std::atomic<bool> m_bError;
    CMManualResetEvent m_manualResetEx;

private:
    QMetaObject::Connection m_ConnStart;
};
