/*
 * Shows one picture of the shared image list in the embedded ViewCtrlWidget and turns the viewer's
 * signals and the action bar's clicks into screen actions. Refresh resets the viewer and then
 * picks the buttons by the source screen: from the local grid Delete, the star and possibly
 * Bluetooth show, from any other only Download. Each file change rewrites the title and reads the
 * favourite mark of the key, "?" followed by the file name. Delete, the star and the
 * stored-favourite signal use that same key. Connections are kept in a list so they can be cut
 * before the form goes.
 */
#include "screens/browser/ImageViewWidget.h"

#include "core/CMCommonDef.h"
#include "core/CMDisplayText.h"
#include "core/CMLog.h"
#include "core/CMStatusKeyDef.h"
#include "core/CMStatusManager.h"
#include "imaging/CMImageData.h"
#include "imaging/ViewCtrlWidget.h"
#include "screens/browser/CMDownloadDialog.h"
#include "screens/browser/CMThumbnailGeneralButtons.h"
#include "ui/CMScale.h"
#include "ui_ImageViewWidget.h"

namespace
{
// A file name is at most 255 bytes; the title shows no more.
const int MAX_TITLE_LENGTH = 255;
const QString IMAGE_BACK = QStringLiteral(":/Img/(Arrow)Back_48x48_4x.png");
const QString IMAGE_LEFT = QStringLiteral(":/Img/(Arrow)Left_White_48x48_4x.png");
const QString IMAGE_RIGHT = QStringLiteral(":/Img/(Arrow)Right_White_48x48_4x.png");
}

ImageViewWidget::ImageViewWidget(QWidget* parent, CMTcpConnectionApl* connection,
                                 QList<QSharedPointer<CMImageData> >* imageList)
    : CMBaseWidget(parent)
    , m_pUi(new Ui::ImageViewWidget)
    , m_pImageList(imageList)
    , m_pViewCtrl(nullptr)
    , m_pButtons(nullptr)
    , m_pTitle(nullptr)
    , m_pDownloadDialog(nullptr)
    , m_pTcpConnection(connection)
    , m_nSourceWidgetID(EN_WIDGET_ID_MAX)
{
    LogTrace("ImageViewWidget::ImageViewWidget(QWidget*, QList<QSharedPointer<CMImageData> >*)",
             "ImageViewWidget::ImageViewWidget(QWidget*, QList<QSharedPointer<CMImageData> >*)", LOG_INDENT);
    // The form is built first; the three member pointers below point into it.
    m_pUi->setupUi(this);
    m_pViewCtrl = m_pUi->m_ViewCtrlWidget;
    m_pButtons = m_pUi->m_CMThumbnailGeneralButtons;
    m_pTitle = m_pUi->m_lblTitle;

    // The viewer reads the very list the thumbnail grid fills, so every index here is a row of
    // that list.
    m_pViewCtrl->CreateDataAccess(imageList, m_pTcpConnection, false, false);
    m_pViewCtrl->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);

    updateLayout();
    ConnectSignals();

    SetBackgroundColor(this, QPalette::Window, QColor(30, 30, 30, 255));
    setAutoFillBackground(true);
}

ImageViewWidget::~ImageViewWidget()
{
    // Cut first, so no signal reaches this object while the dialog and the form are deleted.
    DisconnectSignals();
    // m_pDownloadDialog is a QPointer. If its owner already deleted the dialog, it reads null and
    // this delete does nothing.
    delete m_pDownloadDialog;
    m_pDownloadDialog = nullptr;
    delete m_pUi;
}

void ImageViewWidget::ConnectSignals()
{
    // The arrow buttons reach the viewer's slots by name through invokeMethod, so a renamed slot
    // is missed only at run time. The viewer as context ends these connections when it goes.
    m_Connections << connect(m_pViewCtrl, &ViewCtrlWidget::thumbButtonEvent, this, &ImageViewWidget::ClickedbtnBack)
                  << connect(m_pViewCtrl, &ViewCtrlWidget::ChangeFileEvent, this, &ImageViewWidget::OnChangeFile)
                  << connect(m_pUi->m_btnBack, &QPushButton::clicked, this, &ImageViewWidget::ClickedbtnBack)
                  << connect(m_pUi->m_btnLeft, &QPushButton::clicked, m_pViewCtrl,
                             [this]() { QMetaObject::invokeMethod(m_pViewCtrl, "clickedPrevImage"); })
                  << connect(m_pUi->m_btnRight, &QPushButton::clicked, m_pViewCtrl,
                             [this]() { QMetaObject::invokeMethod(m_pViewCtrl, "clickedNextImage"); })
                  << connect(m_pButtons, &CMThumbnailGeneralButtons::DeleteThumbEvent, this,
                             &ImageViewWidget::OnDeleteThumb)
                  // A mark the settings file could not keep goes off again.
                  << connect(CMStatusManager::GetInstance(), &CMStatusManager::FavoriteStored, this,
                             [this](const QString& name, bool flag) {
                                 // Only the shown picture's key counts, in the same "?" plus name
                                 // form that OnMyFavorite stores. A result for any other name is
                                 // ignored.
                                 if (name == QStringLiteral("?") + m_strCurrentFileName) {
                                     m_pButtons->SetFavoriteState(flag);
                                 }
                             })
                  << connect(m_pButtons, &CMThumbnailGeneralButtons::SendBluetoothEvent, this,
                             &ImageViewWidget::OnSendBluetooth)
                  << connect(m_pButtons, &CMThumbnailGeneralButtons::ImageDownloadEvent, this,
                             &ImageViewWidget::OnImageDownload)
                  << connect(m_pButtons, &CMThumbnailGeneralButtons::MyFavoriteEvent, this,
                             &ImageViewWidget::OnMyFavorite)
                  << connect(m_pViewCtrl, &ViewCtrlWidget::ChangedScaleFactorEvent, this,
                             &ImageViewWidget::OnChangedScaleFactor)
                  << connect(m_pViewCtrl, &ViewCtrlWidget::ChangeVisibleEvent, this,
                             &ImageViewWidget::OnChangeVisible)
                  << connect(m_pViewCtrl, &ViewCtrlWidget::changedDisplayImageEvent, this,
                             &ImageViewWidget::changedDisplayImageEvent);
}

void ImageViewWidget::DisconnectSignals()
{
    for (const QMetaObject::Connection& connection : qAsConst(m_Connections)) {
        disconnect(connection);
    }
    m_Connections.clear();
}

void ImageViewWidget::updateLayout()
{
    // Everything is enabled here, but SetButtonEnabled still greys Download before the status
    // manager is initialized and hides Bluetooth.
    m_pButtons->SetButtonEnabled(CMThumbnailGeneralButtons::BUTTON_ALL, true);
    CMScale::SetFixedHeightDp(m_pButtons, 48);
    CMScale::ChangeSpacerSizeDp(m_pUi->horizontalSpacer, 18);
    CMScale::SetFontSize(m_pTitle, 20, false);
    m_pTitle->setStyleSheet(QStringLiteral("background-color: Transparent;"));
    QPalette pal = m_pTitle->palette();
    pal.setColor(QPalette::WindowText, QColor(244, 244, 244));
    m_pTitle->setPalette(pal);
    CMScale::ChangeSpacerSizeDp(m_pUi->horizontalSpacer_2, 78);
    CMScale::SetButtonStyleMarginLR(m_pUi->m_btnBack, 60, 48, false);
    CMScale::SetButtonIcon(m_pUi->m_btnBack, IMAGE_BACK, true);
    CMScale::SetFixedWidthDp(m_pUi->m_LeftWidget, 96);
    CMScale::SetFixedWidthDp(m_pUi->m_RightWidget, 96);
    CMScale::SetButtonStyleMargin(m_pUi->m_btnLeft, 60, 48, false);
    CMScale::SetButtonStyleMargin(m_pUi->m_btnRight, 60, 48, false);
    CMScale::SetButtonIcon(m_pUi->m_btnLeft, IMAGE_LEFT, true);
    CMScale::SetButtonIcon(m_pUi->m_btnRight, IMAGE_RIGHT, true);
    // Both separator lines are styled, then hidden.
    for (QFrame* line : {m_pUi->m_line_1, m_pUi->m_line_2}) {
        line->setLineWidth(0);
        line->setStyleSheet(QStringLiteral("background-color: rgb(100, 100, 100);"));
        CMScale::SetFixedHeightDp(line, 2);
        line->hide();
    }
    // The viewer lays itself out after the frame around it is sized.
    m_pViewCtrl->updateLayout();
}

void ImageViewWidget::Refresh(int thumbnailWidgetID)
{
    // The viewer is reset before the source id is taken; the source id then chooses the buttons.
    m_pViewCtrl->reset();
    SetSourceWidgetID(thumbnailWidgetID);
}

void ImageViewWidget::SetSourceWidgetID(int id)
{
    m_nSourceWidgetID = id;
    // All are hidden first, then only the source's are shown. For example, from
    // WIDGET_THUMBNAIL_APL with Bluetooth off, Delete and the star show; from any other source
    // only Download shows.
    m_pButtons->SetButtonVisible(CMThumbnailGeneralButtons::BUTTON_ALL, false);
    if (id == WIDGET_THUMBNAIL_APL) {
        m_pButtons->SetButtonVisible(CMThumbnailGeneralButtons::BUTTON_DELETE, true);
        m_pButtons->SetButtonVisible(CMThumbnailGeneralButtons::BUTTON_BLUETOOTH,
                                     CMStatusManager::GetInstance()->GetValue(STATUS_BLUETOOTH_ENABLE).toBool());
        m_pButtons->SetButtonVisible(CMThumbnailGeneralButtons::BUTTON_DOWNLOAD, false);
        m_pButtons->SetButtonVisible(CMThumbnailGeneralButtons::BUTTON_FAVORITE, true);
    } else {
        m_pButtons->SetButtonVisible(CMThumbnailGeneralButtons::BUTTON_DOWNLOAD, true);
    }
}

void ImageViewWidget::SetDisplayFile(int index)
{
    // A negative index, meaning no row, leaves the current picture as it is.
    if (index < 0) {
        return;
    }
    m_pViewCtrl->SetCurrentIndex(index);
    // The full-size picture of the new index is asked for after the index is set.
    m_pViewCtrl->RequestNormalImage();
}

void ImageViewWidget::FollowShownPicture(int row)
{
    m_pViewCtrl->FollowCurrent(row);
}

int ImageViewWidget::GetCurrentIndex() const
{
    return m_pViewCtrl->GetCurrentIndex();
}

void ImageViewWidget::UpdateFileInfoList()
{
    m_pViewCtrl->updateFileInfoList();
}

bool ImageViewWidget::HasImage() const
{
    // False until the viewer holds a decoded picture, and false without a viewer.
    return m_pViewCtrl != nullptr && !m_pViewCtrl->getCurrentImage().isNull();
}

void ImageViewWidget::CloseDownloadDialog()
{
    // Only the sources other than the local grid show Download, so only they can have a dialog
    // open.
    if (m_nSourceWidgetID != WIDGET_THUMBNAIL_APL && m_pDownloadDialog != nullptr) {
        m_pDownloadDialog->CloseDialog();
    }
}

void ImageViewWidget::ClickedbtnBack()
{
    LogInfo("[OP]", "void ImageViewWidget::ClickedbtnBack()", LOG_INDENT);
    emit changedFormEvent(WIDGET_IMAGE_TO_THUMBNAIL);
}

void ImageViewWidget::OnChangeFile(const QString& fileName)
{
    m_strCurrentFileName = fileName;
    // Cleared first. The name shows only in debug mode or when the unit's grid is the source, cut
    // to MAX_TITLE_LENGTH by CMDisplayText::Head.
    m_pTitle->setText(QString());
    if (CMStatusManager::GetInstance()->IsDebugMode() || m_nSourceWidgetID == WIDGET_THUMBNAIL_VEMRA) {
        m_pTitle->setText(CMDisplayText::Head(fileName, MAX_TITLE_LENGTH));
    }
    // The star and Delete follow the stored mark of each new file.
    const bool favorite = CMStatusManager::GetInstance()->IsFavorite(QStringLiteral("?") + fileName);
    m_pButtons->SetFavoriteState(favorite);
}

void ImageViewWidget::OnDeleteThumb()
{
    LogInfo("[OP]", "void ImageViewWidget::OnDeleteThumb()", LOG_INDENT);
    // The current row and the key go out together. The listener's confirmation later deletes by
    // the key.
    emit DeleteThumbFileEvent(this, m_pViewCtrl->GetCurrentIndex(), QStringLiteral("?") + m_strCurrentFileName);
}

void ImageViewWidget::OnUpdateThumb(int fileNo)
{
    // A null list counts as empty.
    const int count = m_pImageList != nullptr ? m_pImageList->size() : 0;
    LogTrace(QStringLiteral("File Count = %1  fileNo = %2").arg(count).arg(fileNo), Q_FUNC_INFO, LOG_INDENT);
    // No picture is left, so the screen goes back to the grid.
    if (count <= 0) {
        ClickedbtnBack();
        return;
    }
    // The index is clamped into the list. For example, after the last of 5 pictures is deleted,
    // fileNo 5 shows row 4.
    m_pViewCtrl->SetCurrentIndex(qBound(0, fileNo, count - 1));
    m_pViewCtrl->RequestNormalImage();
}

void ImageViewWidget::OnMyFavorite(bool on)
{
    CMStatusManager* status = CMStatusManager::GetInstance();
    const QString key = QStringLiteral("?") + m_strCurrentFileName;
    // After SetFavorite, IsFavorite is read back with the same key.
    status->SetFavorite(key, on);
    // The star and Delete show what is stored: a name the favourites cannot
    // hold stays off.
    m_pButtons->SetFavoriteState(status->IsFavorite(key));
}

void ImageViewWidget::OnImageDownload()
{
    LogInfo("[OP]", "void ImageViewWidget::OnImageDownload()", LOG_INDENT);
    const int index = m_pViewCtrl->GetCurrentIndex();
    const int count = m_pImageList != nullptr ? m_pImageList->size() : 0;
    // Only a valid current index into a non-empty list downloads.
    if (!(count > 0 && index >= 0 && index < count)) {
        return;
    }
    LogInfo("excute download", "void ImageViewWidget::OnImageDownload()", LOG_INDENT);
    // A one-picture list holding the shared record of the current row.
    QList<QSharedPointer<CMImageData> > files{m_pImageList->at(index)};
    // An earlier dialog is deleted before the new one is made.
    delete m_pDownloadDialog;
    m_pDownloadDialog = nullptr;
    // The dialog's parent is this widget's parent when there is one, else this screen.
    QWidget* owner = parentWidget() != nullptr ? parentWidget() : this;
    m_pDownloadDialog = new CMDownloadDialog(m_pTcpConnection, &files, owner);
    m_pDownloadDialog->ShowDialog(80);
}

void ImageViewWidget::OnSendBluetooth()
{
    // Only logged; nothing is sent from this screen.
    LogInfo("[OP]", "void ImageViewWidget::OnSendBluetooth()", LOG_INDENT);
}

void ImageViewWidget::OnChangedScaleFactor(double factor)
{
    LogTrace(QStringLiteral("change facor [%1]").arg(factor, 0, 'g', 6), Q_FUNC_INFO, LOG_INDENT);
    // Zoomed past 1.0, the side arrows hide. With the local grid as source, Delete and the star
    // hide too. For example, factor 2.0 hides them and 1.0 shows them.
    const bool visible = factor <= 1.0;
    m_pUi->m_LeftWidget->setVisible(visible);
    m_pUi->m_RightWidget->setVisible(visible);
    if (m_nSourceWidgetID == WIDGET_THUMBNAIL_APL) {
        m_pButtons->SetButtonVisible(CMThumbnailGeneralButtons::BUTTON_DELETE, visible);
        m_pButtons->SetButtonVisible(CMThumbnailGeneralButtons::BUTTON_FAVORITE, visible);
    }
}

void ImageViewWidget::OnChangeVisible(bool btnLeft, bool btnRight)
{
    // The viewer decides which arrows apply, for example at the first or last picture.
    m_pUi->m_btnLeft->setVisible(btnLeft);
    m_pUi->m_btnRight->setVisible(btnRight);
}

CMDownloadDialog* ImageViewWidget::DownloadDialog() const
{
    // Null once the dialog has been deleted anywhere, because of the QPointer.
    return m_pDownloadDialog.data();
}
