#include "screens/browser/ImageViewWidget.h"

#include "core/CMCommonDef.h"
#include "core/CMLog.h"
#include "imaging/CMImageData.h"
#include "screens/StandInPage.h"
#include "ui/CMMainFormWidget.h"

#include <QLabel>
#include <QVBoxLayout>

ImageViewWidget::ImageViewWidget(QWidget* parent, QList<QSharedPointer<CMImageData> >* imageList)
    : CMBaseWidget(parent)
    , m_pImageList(imageList)
{
    m_pTcpSocket = CMMainFormWidget::ConnectionOf(parent);
    m_pLabel = BuildStandInPage(this, DEF_COLOR_BACKGROUND);
}

ImageViewWidget::~ImageViewWidget() = default;

void ImageViewWidget::Refresh(int thumbnailWidgetID)
{
    m_iThumbnailWidgetID = thumbnailWidgetID;
}

void ImageViewWidget::SetDisplayFile(int index)
{
    if (index < 0) {
        return;
    }
    m_iCurrentIndex = (m_pImageList != nullptr && index < m_pImageList->size()) ? index : -1;
}

int ImageViewWidget::GetCurrentIndex() const
{
    if (m_pImageList == nullptr || m_pImageList->isEmpty()) {
        return -1;
    }
    return m_iCurrentIndex;
}

void ImageViewWidget::OnUpdateThumb(int fileNo)
{
    const int count = m_pImageList != nullptr ? m_pImageList->size() : 0;
    LogInfo(QStringLiteral("File Count = %1  fileNo = %2").arg(count).arg(fileNo), Q_FUNC_INFO, LOG_INDENT);
    if (fileNo >= 0 && fileNo < count) {
        SetDisplayFile(fileNo);
        emit changedDisplayImageEvent(fileNo);
    } else {
        emit changedFormEvent(WIDGET_IMAGE_TO_THUMBNAIL);
    }
}
