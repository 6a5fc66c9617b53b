/*
 * Runs an image download from the unit and shows its progress and result in one overlay box. The
 * full constructor collects the display names of the non-null records, creates a download job,
 * connects the job's progress and result signals, and starts the job under m_Thread. ShowDialog
 * then sets the result to running and hands the names to the job. Progress reports update the
 * count label, the bar and the elided message. The result report turns the cancel button into OK,
 * shrinks the box and writes the outcome. While m_bRecvConnected holds, download responses from
 * the TCP connection are forwarded to the job. The parent-only constructor creates no job, so
 * ShowDialog on such a dialog returns -1.
 */
#include "screens/browser/CMDownloadDialog.h"

#include "core/CMLog.h"
#include "core/CMLogText.h"
#include "core/CMResourceDef.h"
#include "device/CMTcpConnectionApl.h"
#include "imaging/CMImageData.h"
#include "imaging/CMImageDownload.h"
#include "imaging/CMImageIO.h"
#include "ui/CMScale.h"
#include "ui_CMDownloadDialog.h"

#include <QDebug>
#include <QEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QThread>

namespace
{
void ApplyFonts(Ui::CMDownloadDialog* ui)
{
    CMScale::SetFontSize(ui->m_lblTitle, 20, false);
    CMScale::SetFontSize(ui->m_btnAction, 20, false);
    CMScale::SetFontSize(ui->m_lblMessage, 20, false);
    CMScale::SetFontSize(ui->m_lblFileCount, 20, false);
}

// A label of `lines` lines in a font taller than its dp height grows to
// hold them; returns the pixels added.
int GrowToLines(QLabel* label, int lines)
{
    // For example, with a line spacing of 24 px, a font height of 22 px and 2 lines, 46 px are
    // needed; a minimum height of 40 px gives 6 px added, and the label is fixed at 46.
    const QFontMetrics metrics(label->font());
    const int needed = metrics.lineSpacing() * (lines - 1) + metrics.height();
    // minimumHeight is the height set before the call; qMax keeps a label that already fits from
    // shrinking.
    const int added = qMax(0, needed - label->minimumHeight());
    if (added > 0) {
        label->setFixedHeight(label->minimumHeight() + added);
    }
    return added;
}

// heights[i] goes to verticalSpacer_(i+1), in that order; the invalidate makes the layout take up
// the new heights.
void SetVerticalSpacers(Ui::CMDownloadDialog* ui, const int (&heights)[6])
{
    QSpacerItem* spacers[6] = {ui->verticalSpacer_1, ui->verticalSpacer_2, ui->verticalSpacer_3,
                               ui->verticalSpacer_4, ui->verticalSpacer_5, ui->verticalSpacer_6};
    for (int i = 0; i < 6; ++i) {
        CMScale::ChangeSpacerHeightDp(spacers[i], heights[i]);
    }
    ui->verticalLayout->invalidate();
}
}

CMDownloadDialog::CMDownloadDialog(CMTcpConnectionApl* connection, QList<QSharedPointer<CMImageData> >* images,
                                   QWidget* parent)
    : CMMsgDialogWidgetBase(parent)
    , m_pUi(new Ui::CMDownloadDialog)
    , m_pImageList(images)
{
    m_pUi->setupUi(this);
    m_ShadowWidget = m_pUi->widget;
    // Lets eventFilter refit the elided name whenever the label is resized.
    m_pUi->m_lblMessage->installEventFilter(this);
    hide();
    m_pTcpConnection = connection;

    // The job gets no Qt parent; it is given to m_Thread below.
    m_pDownload = new CMImageDownload(nullptr, m_pTcpConnection);

    // A null list is allowed: then there are no names and the progress range is 0 to 0.
    if (images != nullptr) {
        for (const QSharedPointer<CMImageData>& record : qAsConst(*images)) {
            // Null records are skipped, so m_lstNames, and the [n/total] count built from it, can
            // be shorter than the list.
            if (!record.isNull()) {
                m_lstNames.append(record->GetDisplayName());
            }
        }
    }
    m_pUi->m_progressBar->setRange(0, m_lstNames.size());

    SignalSlotConnect();
    m_pDownload->SetOwner(this);
    CMImageDownload* job = m_pDownload;
    // The job pointer is captured by value because SignalSlotDisconnect sets m_pDownload to
    // nullptr while the stop callback may still be needed.
    m_Thread.Start(job, [job]() { job->OnStopImageDownload(); });
}

// No connection and no job exist here, so ShowDialog always returns -1; the layout is applied at
// once, whereas the other constructor lays out in ShowDialog.
CMDownloadDialog::CMDownloadDialog(QWidget* parent)
    : CMMsgDialogWidgetBase(parent)
    , m_pUi(new Ui::CMDownloadDialog)
{
    m_pUi->setupUi(this);
    m_ShadowWidget = m_pUi->widget;
    m_pUi->m_lblMessage->installEventFilter(this);
    hide();
    updateLayout();
}

CMDownloadDialog::~CMDownloadDialog()
{
    // A transfer still running is stopped first so that its thread can end.
    if (m_iResult == RESULT_RUNNING && m_pDownload != nullptr) {
        m_pDownload->OnStopImageDownload();
    }
    // Stops the thread and cuts the signals while m_pUi still exists, since the slots write to it.
    SignalSlotDisconnect();
    delete m_pUi;
    m_lstNames.clear();
}

void CMDownloadDialog::SignalSlotConnect()
{
    // The handles are kept so that SignalSlotDisconnect cuts only these connections.
    m_JobConnections << connect(m_pDownload, &CMDataTransferBase::DownloadProcessEvent, this,
                                &CMDownloadDialog::OnDownloadProcess)
                     << connect(m_pDownload, &CMDataTransferBase::ResultDownloadEvent, this,
                                &CMDownloadDialog::OnResultDownload);
    ConnectRecvDownloadRes();
}

void CMDownloadDialog::SignalSlotDisconnect()
{
    // The job's work already queued runs; then it is deleted in its thread.
    m_Thread.Stop();
    m_pDownload = nullptr;
    for (const QMetaObject::Connection& connection : qAsConst(m_JobConnections)) {
        disconnect(connection);
    }
    m_JobConnections.clear();
    if (m_bRecvConnected) {
        DisconnectRecvDownloadRes();
    }
}

void CMDownloadDialog::ConnectRecvDownloadRes()
{
    // The flag is set even without a connection, so OnRecvDownloadRes and the disconnect logic
    // follow one state.
    m_bRecvConnected = true;
    if (m_pTcpConnection != nullptr) {
        m_ConnRecv = connect(m_pTcpConnection, &CMTcpConnectionApl::RecvDownloadRes, this,
                             &CMDownloadDialog::OnRecvDownloadRes);
    }
}

void CMDownloadDialog::DisconnectRecvDownloadRes()
{
    m_bRecvConnected = false;
    disconnect(m_ConnRecv);
}

int CMDownloadDialog::ShowDialog(int leftDp)
{
    // A failure returns -1 before any state changes; 0 means the download was started.
    if (m_pTcpConnection == nullptr || m_pDownload == nullptr) {
        return -1;
    }
    if (!m_pTcpConnection->IsConnected()) {
        qDebug() << "TCP not Open";
        LogTrace("TCP not Open", Q_FUNC_INFO, LOG_INDENT);
        return -1;
    }
    // Clears a close request from an earlier run, which would otherwise make the first result hide
    // the dialog.
    m_bCloseRequest = false;
    m_iResult = RESULT_RUNNING;
    emit ResultChanged(m_iResult);
    m_iLeftDp = leftDp;
    // The layout is redone with the new left offset before the box is shown.
    updateLayout();
    SetDialogVisible(true);
    emit m_pDownload->start_StartImageDownloadEvent(m_lstNames);
    return 0;
}

void CMDownloadDialog::updateLayout()
{
    // Names from the unit are never taken for rich text.
    m_pUi->m_lblMessage->setTextFormat(Qt::PlainText);
    CMScale::ChangeSpacerSizeDp(m_pUi->spacerLeft, m_iLeftDp);
    ApplyFonts(m_pUi);
    CMScale::SetFixedSizeDp(m_pUi->widget, 425, 249);
    CMScale::SetFixedSizeDp(m_pUi->m_lblTitle, 377, 27);
    CMScale::SetFixedHeightDp(m_pUi->m_line1, 1);
    CMScale::SetFixedSizeDp(m_pUi->m_lblMessage, 377, 60);
    CMScale::SetFixedSizeDp(m_pUi->m_lblFileCount, 377, 24);
    CMScale::SetFixedHeightDp(m_pUi->m_progressBar, 16);
    // The box grows by the same pixels its labels grew, so the spacing around them is kept.
    const int added = GrowToLines(m_pUi->m_lblMessage, 2) + GrowToLines(m_pUi->m_lblFileCount, 1);
    m_pUi->widget->setFixedHeight(m_pUi->widget->minimumHeight() + added);
    for (QSpacerItem* spacer : {m_pUi->spacerTitleLeft, m_pUi->spacerTitleRight, m_pUi->spacerMessageLeft,
                                m_pUi->spacerMessageRight, m_pUi->spacerProgressLeft, m_pUi->spacerProgressRight}) {
        CMScale::ChangeSpacerSizeDp(spacer, 24);
    }
    SetVerticalSpacers(m_pUi, {12, 11, 12, 12, 16, 2});
    QString boxStyle = QStringLiteral("QWidget {  background-color: rgb(244 , 244 , 244);  border-radius:[RadiusDP]px;}");
    // The corner radius is 2 dp converted to pixels and put into the style sheet text.
    boxStyle.replace(QLatin1String("[RadiusDP]"), QString::number(CMScale::DpToPxX(2)));
    m_pUi->widget->setStyleSheet(boxStyle);
    CMScale::SetButtonStyleMarginWH(m_pUi->m_btnAction, 68, 56, 68, 36, false);
    CMScale::SetIconSizeDp(m_pUi->m_btnAction, 68, 36);
    // Clears the OK icon that OnResultDownload may have set before the cancel images are put back.
    m_pUi->m_btnAction->setIcon(QIcon());
    CMScale::SetButtonIconNormal(m_pUi->m_btnAction, IMG_POPUP_CANCEL, IMG_POPUP_CANCEL, true);
    CMScale::SetButtonIconDisabled(m_pUi->m_btnAction, IMG_POPUP_CANCEL_BLACK, IMG_POPUP_CANCEL_BLACK, true);
    m_pUi->m_btnAction->setText(QString());
    m_pUi->m_btnAction->setAccessibleName(QStringLiteral("Cancel"));
    m_pUi->m_btnAction->setToolTip(QStringLiteral("Cancel"));
    m_pUi->horizontalLayout->invalidate();
    SetShadowEffect();
}

QString CMDownloadDialog::Shown(const QString& name)
{
    // The name is escaped and cut to MAX_SHOWN_NAME_LENGTH before it is stored; the elision
    // happens later, in FitMessage.
    return CMLogText::Escape(CMImageIO::NameOfKey(name), MAX_SHOWN_NAME_LENGTH);
}

void CMDownloadDialog::SetMessage(const QString& text, const QString& name)
{
    m_strMessage = text;
    m_strMessageName = name;
    FitMessage();
}

void CMDownloadDialog::FitMessage()
{
    QLabel* label = m_pUi->m_lblMessage;
    QStringList lines = m_strMessage.split(QLatin1Char('\n'));
    const QFontMetrics metrics(label->font());
    for (QString& line : lines) {
        // Only the first "%1" of each line is filled, and lines without it are left as they are.
        const int at = line.indexOf(QLatin1String("%1"));
        if (at < 0) {
            continue;
        }
        QString around = line;
        around.remove(at, 2);
        // For "Timeout occurred.[%1]", the room is the label's inner width minus the width of
        // "Timeout occurred.[]"; on the line "%1" alone, the room is the whole width. qMax keeps a
        // negative room at 0.
        const int room = label->contentsRect().width() - metrics.horizontalAdvance(around);
        line.replace(at, 2, metrics.elidedText(m_strMessageName, Qt::ElideMiddle, qMax(0, room)));
    }
    label->setText(lines.join(QLatin1Char('\n')));
}

bool CMDownloadDialog::eventFilter(QObject* watched, QEvent* event)
{
    // The inner width feeds the elision, so a resize has to refit the text.
    if (watched == m_pUi->m_lblMessage && event->type() == QEvent::Resize) {
        FitMessage();
    }
    return CMMsgDialogWidgetBase::eventFilter(watched, event);
}

void CMDownloadDialog::UpdateProgress(int count, QString fileName)
{
    // Kept so the result can report how many files were saved before this one.
    m_iShownCount = count;
    // For example, file 3 of 10 names shows "[3/10]".
    m_pUi->m_lblFileCount->setText(QStringLiteral("[%1/%2]").arg(count).arg(m_lstNames.size()));
    SetMessage(QStringLiteral("Downloading...\n%1"), Shown(fileName));
    m_pUi->m_progressBar->setValue(count);
    update();
    m_pUi->widget->update();
    // repaint paints at once instead of waiting for the event loop, so each file shows while
    // reports keep arriving.
    repaint();
}

void CMDownloadDialog::OnDownloadProcess(int count, QString fileName)
{
    UpdateProgress(count, fileName);
}

void CMDownloadDialog::ApplyResultLayout(bool twoLines)
{
    m_pUi->m_progressBar->hide();
    m_pUi->m_progressBar->setEnabled(false);
    m_pUi->m_lblFileCount->clear();
    m_pUi->m_lblFileCount->hide();
    // Two lines of result leave room for a third, where a long name wraps.
    CMScale::SetFixedSizeDp(m_pUi->widget, 425, twoLines ? 269 : 216);
    CMScale::SetFixedSizeDp(m_pUi->m_lblTitle, 377, 27);
    CMScale::SetFixedSizeDp(m_pUi->m_lblMessage, 377, twoLines ? 80 : 27);
    CMScale::SetFixedHeightDp(m_pUi->m_line1, 1);
    const int added = GrowToLines(m_pUi->m_lblMessage, twoLines ? 2 : 1);
    m_pUi->widget->setFixedHeight(m_pUi->widget->minimumHeight() + added);
    // The hidden rows keep their horizontal spacers; without height they
    // take no room from the button.
    for (QSpacerItem* spacer : {m_pUi->spacerCountLeft, m_pUi->spacerCountRight, m_pUi->spacerProgressLeft,
                                m_pUi->spacerProgressRight}) {
        spacer->changeSize(spacer->sizeHint().width(), 0, spacer->sizePolicy().horizontalPolicy(),
                           QSizePolicy::Fixed);
    }
    SetVerticalSpacers(m_pUi, {12, 11, 46, 36, 0, 0});
}

void CMDownloadDialog::OnResultDownload(int result, QString fileName)
{
    m_pUi->m_btnAction->setIcon(QIcon());
    CMScale::SetButtonIconNormal(m_pUi->m_btnAction, IMG_POPUP_OK, IMG_POPUP_OK, true);
    CMScale::SetButtonIconDisabled(m_pUi->m_btnAction, IMG_POPUP_OK_BLACK, IMG_POPUP_OK_BLACK, true);
    m_pUi->m_btnAction->setAccessibleName(QStringLiteral("OK"));
    m_pUi->m_btnAction->setToolTip(QStringLiteral("OK"));
    // After a result, no more unit responses are passed to the job.
    if (m_bRecvConnected) {
        DisconnectRecvDownloadRes();
    }
    // Only these two results add the saved-count line, and only they get the taller layout.
    const bool twoLines = !m_bCloseRequest && (result == RESULT_LINK_LOST || result == RESULT_DISK_FULL);
    ApplyResultLayout(twoLines);
    // The log keeps the whole name the screen elides.
    const QString name = Shown(fileName);
    LogInfo(QStringLiteral("result = %1 FileName = %2").arg(result).arg(name), Q_FUNC_INFO, LOG_INDENT);
    // The files before the one under way were saved whole.
    const QString savedLine = QStringLiteral("\n%1 of %2 images saved.")
                                  .arg(qMax(0, m_iShownCount - 1))
                                  .arg(m_lstNames.size());
    // A close request wins over any result: the dialog hides without showing a message.
    if (m_bCloseRequest) {
        LogInfo("Abort!!", Q_FUNC_INFO, LOG_INDENT);
        m_iResult = RESULT_CLOSE;
        emit ResultChanged(m_iResult);
        SignalSlotDisconnect();
        SetDialogVisible(false);
        return;
    }
    m_iResult = result;
    emit ResultChanged(m_iResult);
    switch (result) {
    case RESULT_COMPLETED: SetMessage(QStringLiteral("Completed Download."), name); break;
    case RESULT_TIMEOUT: SetMessage(QStringLiteral("Timeout occurred.[%1]"), name); break;
    case RESULT_STOPPED: SetMessage(QStringLiteral("Stop the download."), name); break;
    case RESULT_NOT_IMAGE: SetMessage(QStringLiteral("Not an image.[%1]"), name); break;
    case RESULT_FOLDER_REFUSED: SetMessage(QStringLiteral("Pictures folder not safe, not saved."), name); break;
    case RESULT_DISK_FULL: SetMessage(QStringLiteral("Disk full, not saved.[%1]") + savedLine, name); break;
    case RESULT_LINK_LOST: SetMessage(QStringLiteral("Link to KX-M9 lost.[%1]") + savedLine, name); break;
    // Reached from the action button once a result is shown: the connections are cut and the
    // dialog hides.
    case RESULT_CLOSE:
        SignalSlotDisconnect();
        SetDialogVisible(false);
        return;
    default: SetMessage(QStringLiteral("Failed to download.[%1]"), name); break;
    }
    update();
    m_pUi->widget->update();
    repaint();
}

void CMDownloadDialog::OnRecvDownloadRes(QString strFilePath, bool bEnable, QDateTime dtTimeStamp, QByteArray baFile)
{
    if (m_pDownload != nullptr && m_bRecvConnected) {
        m_pDownload->OnRecvDownloadRes(strFilePath, bEnable, dtTimeStamp, baFile);
    }
}

void CMDownloadDialog::OnSendDownloadReq(QString strFilePath)
{
    if (m_pTcpConnection != nullptr) {
        m_pTcpConnection->SendDownloadReq(strFilePath);
    }
}

void CMDownloadDialog::on_m_btnAction_clicked()
{
    LogInfo("[OP]", Q_FUNC_INFO, LOG_INDENT);
    // While running, the button only asks the job to stop; m_iResult stays running until
    // OnResultDownload is called.
    if (m_iResult == RESULT_RUNNING) {
        if (m_pDownload != nullptr) {
            m_pDownload->OnStopImageDownload();
        }
    } else {
        OnResultDownload(RESULT_CLOSE, QString());
    }
}

QAbstractButton* CMDownloadDialog::DefaultButton() const
{
    // While running, Enter has no button, so it cannot stop the download.
    return m_iResult == RESULT_RUNNING ? nullptr : m_pUi->m_btnAction;
}

QAbstractButton* CMDownloadDialog::CancelButton() const
{
    return m_pUi->m_btnAction;
}

void CMDownloadDialog::CloseDialog()
{
    // Running: stop the job; its result then takes the close branch. Otherwise:
    // OnResultDownload(RESULT_CLOSE) hides the dialog at once.
    m_bCloseRequest = true;
    on_m_btnAction_clicked();
}
