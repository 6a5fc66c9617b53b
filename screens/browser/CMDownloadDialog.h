#pragma once

#include "core/CMThreadOwner.h"
#include "ui/CMMsgDialogWidgetBase.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QSharedPointer>
#include <QStringList>

class CMImageData;
class CMImageDownload;
class CMTcpConnectionApl;
class QThread;
namespace Ui
{
class CMDownloadDialog;
}

// Overlay that copies images from the unit into the local image folder with
// a download job in a worker thread, showing the progress and the result.
class CMDownloadDialog : public CMMsgDialogWidgetBase
{
    Q_OBJECT
public:
    enum EN_RESULT
    {
        RESULT_RUNNING = 0,
        RESULT_COMPLETED = 1,
        RESULT_FAILED = 2,
        RESULT_TIMEOUT = 3,
        RESULT_STOPPED = 4,
        RESULT_NOT_IMAGE = 5,
        RESULT_FOLDER_REFUSED = 8,
        RESULT_DISK_FULL = 9,
        RESULT_LINK_LOST = 10,
        RESULT_CLOSE = 6,
        RESULT_IDLE = 7,
    };

    // Longest file name taken for the message (control characters escaped);
    // the label then elides it in the middle to its width.
    static constexpr int MAX_SHOWN_NAME_LENGTH = 4096;

    CMDownloadDialog(CMTcpConnectionApl* connection, QList<QSharedPointer<CMImageData> >* images, QWidget* parent);
    explicit CMDownloadDialog(QWidget* parent);
    ~CMDownloadDialog() override;

    int ShowDialog(int leftDp);
    void updateLayout() override;
    void CloseDialog();
    bool eventFilter(QObject* watched, QEvent* event) override;

    // Esc presses the action button (stop, then close); Enter only closes
    // the result, never stops a running download.
    QAbstractButton* DefaultButton() const override;
    QAbstractButton* CancelButton() const override;

    int ResultCode() const { return m_iResult; }
    const QStringList& Names() const { return m_lstNames; }
    CMImageDownload* Job() const { return m_pDownload; }

signals:
    // ResultCode changed: the download started or came to its end.
    void ResultChanged(int result);

public slots:
    void on_m_btnAction_clicked();
    void OnDownloadProcess(int count, QString fileName);
    void OnResultDownload(int result, QString fileName);
    void OnRecvDownloadRes(QString strFilePath, bool bEnable, QDateTime dtTimeStamp, QByteArray baFile);
    void OnSendDownloadReq(QString strFilePath);

private:
    friend class TestImageViewWidget;

    void SignalSlotConnect();
    void SignalSlotDisconnect();
    void ConnectRecvDownloadRes();
    void DisconnectRecvDownloadRes();
    void UpdateProgress(int count, QString fileName);
    // Two lines of result need a taller label.
    void ApplyResultLayout(bool twoLines);
    // A name from the unit as the dialog shows it: without '?', control
    // characters visible as escapes.
    static QString Shown(const QString& name);
    // text holds the name as "%1" on one of its lines; that line is fitted
    // to the label's width by eliding the name in the middle.
    void SetMessage(const QString& text, const QString& name);
    void FitMessage();

    CMTcpConnectionApl* m_pTcpConnection = nullptr;
    Ui::CMDownloadDialog* m_pUi;
    QList<QSharedPointer<CMImageData> >* m_pImageList = nullptr;
    QStringList m_lstNames;
    int m_iResult = RESULT_IDLE;
    bool m_bCloseRequest = false;
    bool m_bRecvConnected = false;
    CMThreadOwner m_Thread{QStringLiteral("download")};
    CMImageDownload* m_pDownload = nullptr;
    int m_iLeftDp = 0;
    // The number of the file under way (from 1); those before it are saved.
    int m_iShownCount = 0;
    QString m_strMessage;      // the message with "%1" for the name
    QString m_strMessageName;  // the whole name it shows
    QList<QMetaObject::Connection> m_JobConnections;
    QMetaObject::Connection m_ConnRecv;
};
