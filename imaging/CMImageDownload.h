#pragma once

#include "imaging/CMDataTransferBase.h"

#include <QMutex>

class CMDataAccessVemra;

// Downloads a list of images from the unit one file at a time, waiting for
// each answer, and has every received file saved into the local image folder.
// Result codes: 1 all done, 2 an answer carried no file (or it could not be
// saved), 3 no answer in time, 4 stopped, 5 the file's bytes are no
// JPEG or TIFF of its name's kind (nothing saved), 8 the pictures folder is
// not trusted (nothing saved), 9 the disk is full (that file not saved), 10
// the control connection dropped or could not carry the request (the files
// before it are saved whole). Only the first answer for the path now asked
// for is taken; late, repeated and foreign answers are dropped. Files are
// saved in the job's own thread, never in the one that hands in the answer.
class CMImageDownload : public CMDataTransferBase
{
    Q_OBJECT
public:
    static constexpr unsigned int DOWNLOAD_WAIT_MSEC = 30000;
    static constexpr int RESULT_NOT_IMAGE = 5;
    static constexpr int RESULT_FOLDER_REFUSED = 8;
    static constexpr int RESULT_DISK_FULL = 9;
    static constexpr int RESULT_LINK_LOST = 10;

    CMImageDownload(QObject* parent, CMTcpConnectionApl* connection);
    ~CMImageDownload() override;

    CMTcpConnectionApl* GetTcpConnection() const { return m_pTcpConnection; }
    // The wait for one file (tests shorten it).
    void SetDownloadWaitMsec(unsigned int msec) { m_uWaitMsec = msec; }

public slots:
    void OnStartImageDownload(QStringList fileNameList) override;
    void OnRecvDownloadRes(QString strFilePath, bool bEnable, QDateTime dtTimeStamp, QByteArray data) override;

private:
    // Ends the wait for the current file: it will not be answered.
    void OnLinkLost();

    CMDataAccessVemra* m_pDataAccess;
    std::atomic<bool> m_bLinkLost{false};
    QMetaObject::Connection m_ConnLinkLost;
    // The path whose answer is awaited; empty while none is. The answer
    // taken for it waits in m_baAnswer for the job's thread to save it.
    QMutex m_answerMutex;
    QString m_strAwaited;
    QByteArray m_baAnswer;
    QDateTime m_dtAnswer;
    CMTcpConnectionApl* m_pTcpConnection;
    std::atomic<unsigned int> m_uWaitMsec;
};
