#include "screens/browser/ThumbViewWidget.h"

#include "core/CMCommonDef.h"
#include "core/CMLog.h"
#include "imaging/CMImageData.h"
#include "screens/StandInPage.h"
#include "ui/CMMainFormWidget.h"

#include <QFile>
#include <QLabel>
#include <QVBoxLayout>

ThumbViewWidget::ThumbViewWidget(QWidget* parent, QList<QSharedPointer<CMImageData> >* imageList)
    : CMBaseWidget(parent)
    , m_pImageList(imageList)
{
    m_pTcpSocket = CMMainFormWidget::ConnectionOf(parent);
    m_pLabel = BuildStandInPage(this, DEF_COLOR_BACKGROUND);
}

ThumbViewWidget::~ThumbViewWidget() = default;

void ThumbViewWidget::StopTimer()
{
}

void ThumbViewWidget::StopGetFileList()
{
    LogTrace(Q_FUNC_INFO, Q_FUNC_INFO, LOG_INDENT);
}

void ThumbViewWidget::StopAll()
{
    StopTimer();
    StopGetFileList();
}

void ThumbViewWidget::StartGetFileList(int widgetID)
{
    m_iWidgetID = widgetID;
    m_pLabel->setText(widgetID == WIDGET_THUMBNAIL_VEMRA ? QStringLiteral("KX-M9 storage")
                                                         : QStringLiteral("Local folder"));
}

void ThumbViewWidget::setActivedFile(int index)
{
    if (index >= 0) {
        m_iActiveIndex = index;
    }
}

int ThumbViewWidget::getActivedFile() const
{
    return m_iActiveIndex;
}

void ThumbViewWidget::OnStartReadThumbnail()
{
}

void ThumbViewWidget::ClearSelection()
{
}

void ThumbViewWidget::ReadThumbnail(int startReadIndex)
{
    const int count = m_pImageList != nullptr ? m_pImageList->size() : 0;
    LogTrace(QStringLiteral(" QListWidget List Max Count: %1").arg(count), Q_FUNC_INFO, LOG_INDENT);
    if (startReadIndex >= 0 && startReadIndex < count) {
        LogTrace("Get Thumb Image ", Q_FUNC_INFO, LOG_INDENT);
    }
}

void ThumbViewWidget::ConfirmDelete(QWidget* parent, int no, QString fileName)
{
    Q_UNUSED(parent);
    m_iDeleteNo = no;
    m_DeleteFileName = fileName;
    if (m_pMessageDialog == nullptr) {
        m_pMessageDialog = new CMMessageDialog(window());
        connect(m_pMessageDialog, &CMMessageDialog::OnButtonClickedEvent, this, &ThumbViewWidget::OnMsgBoxBtnClicked);
    }
    m_pMessageDialog->ShowMessage(2, QStringLiteral("Do you want to delete ?"), QStringLiteral("Delete"), 80,
                                  BUTTON_TYPE_OK | BUTTON_TYPE_CANCEL);
}

void ThumbViewWidget::OnMsgBoxBtnClicked(int ID, CMMessageDialog::EN_BUTTON_TYPE enbtn)
{
    if (ID != 2) {
        return;
    }
    if (enbtn != CMMessageDialog::EN_BUTTON_OK) {
        LogInfo("[OP] cancel ", Q_FUNC_INFO, LOG_INDENT);
        return;
    }
    const bool result = !m_DeleteFileName.isEmpty() && QFile::remove(m_DeleteFileName);
    emit CompleteDeleteFileEvent(result, m_iDeleteNo, m_DeleteFileName);
}
