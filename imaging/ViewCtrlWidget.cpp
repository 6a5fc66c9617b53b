/*
 * Shows one picture from a shared list of image items in a zoomable ViewWidget inside a frame,
 * with scroll bars, a zoom badge and previous/next stepping. CreateDataAccess hands in the list
 * and the TCP connection and starts two data-access workers on their own threads; CurrentKey picks
 * which one is used. Stepping shows the thumbnails of the current item and its neighbours at once,
 * then asks the worker for the full image. OnGetNormalImage accepts that image only for the item
 * still shown. Zoom and offset changes drive ChangedScrollPos, and scroll bar moves map back into
 * an offset.
 */
#include "imaging/ViewCtrlWidget.h"

#include "core/CMCommonDef.h"
#include "core/CMThreadOwner.h"
#include "core/CMLog.h"
#include "core/CMLogText.h"
#include "core/CMResourceDef.h"
#include "core/CMStatusKeyDef.h"
#include "core/CMStatusManager.h"
#include "device/CMTcpConnectionApl.h"
#include "imaging/CMDataAccessApl.h"
#include "imaging/CMDataAccessVemra.h"
#include "imaging/CMImageData.h"
#include "imaging/CMImageIO.h"
#include "imaging/ViewWidget.h"
#include "ui/CMScale.h"

#include <QDebug>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollBar>
#include <QThread>
#include <QVBoxLayout>

#include <cmath>

namespace
{
const QString FRAME_STYLE = QStringLiteral("QFrame{ border-style: solid;border-color: rgba(244, 244, 244,1.0);}");
// The four placeholders take the left, top, right and bottom border widths in pixels; updateLayout
// fills them.
const QString ZOOM_STYLE = QStringLiteral(
    "QLabel{background-color: rgba(65, 65, 65,0.7);border-style: solid;border-color: rgba(65, 65, 65,0.0);"
    "border-left-width: %1 ;border-top-width: %2 ;border-right-width: %3 ;border-bottom-width: %4 ;}");
// Every %1 becomes the corner radius and %2 the handle border, both set in updateLayout. The
// add-line and sub-line parts have zero width, so the bars show no arrow buttons.
const QString SCROLL_STYLE =
    QStringLiteral("QScrollBar{border:0px; background:rgba(80,80,80,1.0); margin:0px 0px 0 0px; ") +
    QStringLiteral("border-radius:%1px;}") +
    QStringLiteral("QScrollBar::handle{border-radius:%1px; border:%2px solid rgba(80,80,80,1.0);"
                   "background:rgba(244,244,244,1.0);}") +
    QStringLiteral("QScrollBar::add-line{border:0px; width:0px;}") +
    QStringLiteral("QScrollBar::sub-line{border:0px; width:0px;}") +
    QStringLiteral("QScrollBar::add-page,QScrollBar::sub-page{background:none;}");

// Pairs a zoom factor with its badge image. SetZoomIcon compares factors exactly, so only these
// nine values change the badge.
struct ZoomIcon
{
    double factor;
    const QString* icon;
};

const ZoomIcon ZOOM_ICONS[] = {
    {1.0, &IMG_MAIN_ZOOM_1X}, {1.4, &IMG_MAIN_ZOOM_1_4X}, {2.0, &IMG_MAIN_ZOOM_2X},
    {2.8, &IMG_MAIN_ZOOM_2_8X}, {4.0, &IMG_MAIN_ZOOM}, {6.0, &IMG_MAIN_ZOOM_6X},
    {8.0, &IMG_MAIN_ZOOM_8X}, {10.0, &IMG_MAIN_ZOOM_10X}, {16.0, &IMG_MAIN_ZOOM_16X},
};

// Rounds halves upward: 2.5 gives 3 and -2.5 gives -2.
int RoundHalfUp(double value)
{
    return static_cast<int>(std::floor(value + 0.5));
}
}

// The image size starts at -1 by -1, which ChangedScrollPos takes as no image, so it hides both
// bars.
ViewCtrlWidget::ViewCtrlWidget(QWidget* parent)
    : CMBaseWidget(parent)
    , m_bShowLeftRightButton(true)
    , m_pFrame(nullptr)
    , m_pFrameLayout(nullptr)
    , m_pViewWidget(nullptr)
    , m_pVScrollBar(nullptr)
    , m_pHScrollBar(nullptr)
    , lblIconZoom(nullptr)
    , m_pFileList(nullptr)
    , m_nCurrentIndex(0)
    , m_dImageWidth(-1.0)
    , m_dImageHeight(-1.0)
    , m_bHasImage(false)
    , m_bLeftVisible(false)
    , m_bRightVisible(false)
    , m_bActiveView(false)
    , m_bLiveLayout(true)
    , m_bFlag(false)
    , m_pTcpConnection(nullptr)
{
    m_pFrame = new QFrame(this);
    m_pFrameLayout = new QVBoxLayout(m_pFrame);
    m_pViewWidget = new ViewWidget(m_pFrame);
    m_pVScrollBar = new QScrollBar(Qt::Vertical, this);
    m_pHScrollBar = new QScrollBar(Qt::Horizontal, this);
    CMScale::SetFixedWidthDp(m_pVScrollBar, 14);
    CMScale::SetFixedHeightDp(m_pHScrollBar, 14);
    // The bars have empty ranges until an image is zoomed in. The view stays disabled until
    // showImage is given an image.
    m_pVScrollBar->setRange(0, 0);
    m_pHScrollBar->setRange(0, 0);
    m_pViewWidget->setEnabled(false);
    lblIconZoom = new QLabel(this);
    lblIconZoom->setObjectName(QStringLiteral("lblIconZoom"));

    // These signals of this widget reach the view's slots of the same name, so callers can drive
    // the view through this widget.
    connect(this, &ViewCtrlWidget::getCurrentImage, m_pViewWidget, &ViewWidget::getCurrentImage);
    connect(this, &ViewCtrlWidget::setScaleFactor, m_pViewWidget, &ViewWidget::setScaleFactor);
    connect(this, &ViewCtrlWidget::getOffsetPosition, m_pViewWidget, &ViewWidget::getOffsetPosition);
    connect(this, &ViewCtrlWidget::getScaleFactor, m_pViewWidget, &ViewWidget::getScaleFactor);
    connect(m_pViewWidget, &ViewWidget::changedScaleFactor, this, &ViewCtrlWidget::changedScaleFactor);
    // Offset changes made in the view are passed on as updatedOffsetPosition and also realign the
    // scroll bars.
    connect(m_pViewWidget, &ViewWidget::changedOffsetPosition, this,
            [this](QPointF point) { changedOffsetPosition(point, true); });
    connect(m_pViewWidget, &ViewWidget::goPrevImage, this, &ViewCtrlWidget::clickedPrevImage);
    connect(m_pViewWidget, &ViewWidget::goNextImage, this, &ViewCtrlWidget::clickedNextImage);
    ConnectScrollBars();

    SetBackgroundColor(this, QPalette::Window, QColor(0, 0, 0, 255));
    setAutoFillBackground(true);
}

ViewCtrlWidget::~ViewCtrlWidget()
{
    // m_ConnDownload is set only once CreateDataAccess has a connection and has created the
    // workers.
    if (m_pTcpConnection != nullptr && m_ConnDownload) {
        disconnect(m_ConnDownload);
    }
    // The workers' image signals are cut first, so none reaches this widget while it is being
    // taken apart.
    for (CMDataAccessBase* access : qAsConst(m_DataAccessMap)) {
        disconnect(access, &CMDataAccessBase::GetNormalImageEvent, this, &ViewCtrlWidget::OnGetNormalImage);
    }
    // Each worker is released from a wait for an answer, stopped and deleted
    // in its own thread; then the thread ends.
    qDeleteAll(m_ThreadMap);
    m_DataAccessMap.clear();
    m_ThreadMap.clear();
    delete lblIconZoom;
    lblIconZoom = nullptr;
}

void ViewCtrlWidget::ConnectScrollBars()
{
    // Both bars feed one slot that reads both values, so a move of either bar sets the whole
    // offset.
    connect(m_pVScrollBar, &QScrollBar::valueChanged, this, &ViewCtrlWidget::valueChangedOffsetSlider);
    connect(m_pHScrollBar, &QScrollBar::valueChanged, this, &ViewCtrlWidget::valueChangedOffsetSlider);
}

void ViewCtrlWidget::DisconnectScrollBars()
{
    disconnect(m_pVScrollBar, &QScrollBar::valueChanged, this, &ViewCtrlWidget::valueChangedOffsetSlider);
    disconnect(m_pHScrollBar, &QScrollBar::valueChanged, this, &ViewCtrlWidget::valueChangedOffsetSlider);
}

void ViewCtrlWidget::retranslateUi() {}

void ViewCtrlWidget::showEvent(QShowEvent* e)
{
    Q_UNUSED(e)
}

void ViewCtrlWidget::updateLayout()
{
    // A grid from an earlier call is deleted first, because a widget takes a new layout only when
    // it has none.
    if (qobject_cast<QGridLayout*>(layout()) != nullptr) {
        delete layout();
    }
    QGridLayout* grid = new QGridLayout();
    grid->setSpacing(CMScale::DpToPxX(0));

    CMScale::SetStyleSheetBorderSize(m_pFrame, 2, 2, 2, 2);
    m_pFrame->setFrameShape(QFrame::StyledPanel);
    m_pFrame->setFrameShadow(QFrame::Plain);
    m_pFrame->setLineWidth(0);

    m_pFrameLayout->setSpacing(0);
    m_pFrameLayout->setContentsMargins(0, 0, 0, 0);
    // The view is added only once, however often the layout is rebuilt.
    if (m_pFrameLayout->indexOf(m_pViewWidget) < 0) {
        m_pFrameLayout->addWidget(m_pViewWidget);
    }
    // The frame style is appended to the frame's current style sheet rather than replacing it.
    m_pFrame->setStyleSheet(m_pFrame->styleSheet() + FRAME_STYLE);
    // In the live layout the frame has no top margin; otherwise all four sides get 2 dp.
    if (m_bLiveLayout) {
        CMScale::SetStyleSheetMarginSize(m_pFrame, 2, 0, 2, 2);
    } else {
        CMScale::SetStyleSheetMarginSize(m_pFrame, 2, 2, 2, 2);
    }

    grid->setContentsMargins(0, 0, 0, 0);
    grid->addWidget(m_pFrame, 0, 0);
    grid->addWidget(m_pVScrollBar, 0, 1);
    grid->addWidget(m_pHScrollBar, 1, 0);
    // The bars stay hidden until a zoom above 1 shows them through changedScaleFactor and
    // ChangedScrollPos.
    m_pVScrollBar->hide();
    m_pHScrollBar->hide();

    const QString scrollStyle =
        QString(SCROLL_STYLE).replace(QLatin1String("%1"), QString::number(CMScale::DpToPxX(7)))
            .replace(QLatin1String("%2"), QString::number(CMScale::DpToPxX(2)));
    m_pVScrollBar->setStyleSheet(scrollStyle);
    m_pHScrollBar->setStyleSheet(scrollStyle);

    CMScale::SetFixedSizeDp(lblIconZoom, 80, 44);
    const QString zoomStyle = ZOOM_STYLE.arg(CMScale::DpToPxX(16))
                                  .arg(CMScale::DpToPxY(10))
                                  .arg(CMScale::DpToPxX(16))
                                  .arg(CMScale::DpToPxY(10));
    lblIconZoom->setStyleSheet(zoomStyle);
    LogDebug(QStringLiteral("stylelblIconZoom  ") + zoomStyle, "virtual void ViewCtrlWidget::updateLayout()",
             QStringLiteral("   "));

    // The badge starts at 1x and stays hidden until showImage has an image.
    SetZoomIcon(1.0);
    lblIconZoom->hide();
    setLayout(grid);
}

void ViewCtrlWidget::SetZoomIcon(double factor)
{
    // A factor not in the table leaves the badge as it was.
    for (const ZoomIcon& entry : ZOOM_ICONS) {
        if (entry.factor == factor) {
            CMScale::SetScaledImage(lblIconZoom, *entry.icon, 48, 24, 2.0, Qt::IgnoreAspectRatio);
            return;
        }
    }
}

// Centres the badge horizontally, with its bottom 24 dp above this widget's bottom. For a widget
// 400 wide and a badge 80 wide, x is (400 - 80) / 2 = 160.
void ViewCtrlWidget::MoveZoomLabel()
{
    lblIconZoom->setWindowOpacity(1.0);
    lblIconZoom->move((width() - lblIconZoom->width()) / 2,
                      height() - lblIconZoom->height() - CMScale::DpToPxY(24));
}

// The list is only read here, never deleted by this widget. The four fields are stored on every
// call, even without a connection or when the workers already exist.
void ViewCtrlWidget::CreateDataAccess(QList<QSharedPointer<CMImageData> >* list, CMTcpConnectionApl* connection,
                                      bool flag, bool liveLayout)
{
    m_pFileList = list;
    m_pTcpConnection = connection;
    m_bFlag = flag;
    m_bLiveLayout = liveLayout;
    // Without a connection no worker is made, so RequestNormalImage and OnGetNormalImage find no
    // access and do nothing.
    if (connection == nullptr) {
        return;
    }
    if (!m_DataAccessMap.isEmpty()) {
        // Made once: a second call keeps the running objects.
        LogError("Data access already created.", Q_FUNC_INFO, LOG_INDENT);
        return;
    }
    // Key 0 is the unit storage and key 1 the local storage, as the thread names say. CurrentKey
    // chooses between them.
    m_DataAccessMap.insert(0, new CMDataAccessVemra(nullptr, connection));
    m_DataAccessMap.insert(1, new CMDataAccessApl(nullptr, connection));
    m_ThreadMap.insert(0, new CMThreadOwner(QStringLiteral("single image unit storage")));
    m_ThreadMap.insert(1, new CMThreadOwner(QStringLiteral("single image local storage")));
    for (int key : {0, 1}) {
        CMDataAccessBase* access = m_DataAccessMap.value(key);
        connect(access, &CMDataAccessBase::GetNormalImageEvent, this, &ViewCtrlWidget::OnGetNormalImage);
        // Each worker is handed to its own thread owner together with StopDataAccess as the way to
        // stop it.
        m_ThreadMap.value(key)->Start(access, [access]() { access->StopDataAccess(); });
    }
    // Only the key-0 worker receives download answers from the connection. The stored handle lets
    // the destructor cut this one link.
    m_ConnDownload = connect(connection, &CMTcpConnectionApl::RecvDownloadRes, m_DataAccessMap.value(0),
                             &CMDataAccessBase::OnRecvDownloadRes);
}

// Returns -1 when there is no list or it is empty. Otherwise it returns the index, which
// updateViewImage keeps inside the list.
int ViewCtrlWidget::GetCurrentIndex()
{
    if (m_pFileList == nullptr || m_pFileList->isEmpty()) {
        return -1;
    }
    return m_nCurrentIndex;
}

// Out-of-range indices are ignored. The picture is rebuilt from the item's thumbnail, unlike in
// FollowCurrent.
void ViewCtrlWidget::SetCurrentIndex(int index)
{
    if (m_pFileList == nullptr || index < 0 || index >= m_pFileList->size()) {
        return;
    }
    m_nCurrentIndex = index;
    updateViewImage();
}

void ViewCtrlWidget::FollowCurrent(int index)
{
    if (m_pFileList == nullptr || index < 0 || index >= m_pFileList->size()) {
        return;
    }
    m_nCurrentIndex = index;
    // The view's present picture is kept for the new index, so a full image already shown is not
    // replaced by a thumbnail. A null picture falls back to the thumbnail.
    QImage shown = m_pViewWidget->getCurrentImage();
    updateViewImage(shown.isNull() ? nullptr : &shown);
}

bool ViewCtrlWidget::GetScaledImageSize(QSizeF* size, double scale)
{
    if (m_pViewWidget == nullptr) {
        return false;
    }
    return m_pViewWidget->GetScaledImageSize(size, scale);
}

// Only a factor of exactly 1.0 counts as the default scale.
bool ViewCtrlWidget::IsDefaultScale()
{
    return m_pViewWidget->getScaleFactor() == 1.0;
}

void ViewCtrlWidget::setActiveView(bool active)
{
    m_bActiveView = active;
    update();
}

// Realigns the scroll bars to the new offset. Unlike an offset change coming from the view, no
// updatedOffsetPosition is sent.
void ViewCtrlWidget::setOffsetPosition(QPointF point)
{
    m_pViewWidget->setOffsetPosition(point);
    ChangedScrollPos();
}

void ViewCtrlWidget::reset()
{
    m_pViewWidget->resetScaleFactor();
}

void ViewCtrlWidget::updateFileInfoList()
{
    updateViewImage();
}

void ViewCtrlWidget::OnChangeThumbToNormalImage(QImage* image)
{
    updateViewImage(image);
}

void ViewCtrlWidget::OnSendDownloadReq(QString strFilePath)
{
    if (m_pTcpConnection != nullptr) {
        m_pTcpConnection->SendDownloadReq(strFilePath);
    }
}

// Shows the current item with the thumbnails of its neighbours and emits its file name. The
// current item shows the given picture, or its thumbnail when none is given. An empty list resets
// the index to 0 and clears the view.
void ViewCtrlWidget::updateViewImage(QImage* imag)
{
    if (m_pFileList == nullptr) {
        return;
    }
    if (m_pFileList->isEmpty()) {
        m_nCurrentIndex = 0;
        updateImageData(nullptr, nullptr, nullptr);
        return;
    }
    // The list may have shrunk since the index was set.
    const int size = m_pFileList->size();
    // For example, index 7 in a list of 5 becomes 4.
    m_nCurrentIndex = qBound(0, m_nCurrentIndex, size - 1);
    // Never a null picture (one that does not decode is "No Thumbnail"), so
    // that a neighbour keeps its step button and can be reached.
    const auto thumbnail = [this](int row) { return CMImageIO::GetImage(m_pFileList->at(row).data()); };
    CMImageData* item = m_pFileList->at(m_nCurrentIndex).data();
    QImage shown = imag != nullptr ? *imag : thumbnail(m_nCurrentIndex);
    // An item without data reports an empty file name.
    emit ChangeFileEvent(item != nullptr ? item->GetFileName() : QString());
    QImage prev;
    QImage next;
    // The first item has no previous neighbour and the last has no next one. Their pictures stay
    // null and are passed as null pointers, which hides that step button.
    if (m_nCurrentIndex > 0) {
        prev = thumbnail(m_nCurrentIndex - 1);
    }
    if (m_nCurrentIndex < size - 1) {
        next = thumbnail(m_nCurrentIndex + 1);
    }
    updateImageData(&shown, prev.isNull() ? nullptr : &prev, next.isNull() ? nullptr : &next);
}

// Returns whether a non-null picture is shown. With no neighbours the frame size goes to the view;
// otherwise the three pictures do.
bool ViewCtrlWidget::showImage(QImage* image, QImage* prev, QImage* next, const QSize& frameSize)
{
    m_bHasImage = image != nullptr && !image->isNull();
    lblIconZoom->setVisible(m_bHasImage);
    if (prev == nullptr && next == nullptr) {
        m_pViewWidget->updateImage(image, frameSize);
    } else {
        m_pViewWidget->updateImage(image, prev, next);
    }
    // The stored size is the frame size when one is given, else the picture's own size, else -1 by
    // -1 when there is no picture.
    const QSize size = image == nullptr ? QSize(-1, -1) : frameSize.isEmpty() ? image->size() : frameSize;
    m_dImageWidth = size.width();
    m_dImageHeight = size.height();
    // Only a null pointer disables the view. A null picture still enables it while m_bHasImage
    // stays false.
    m_pViewWidget->setEnabled(image != nullptr);
    if (!m_bHasImage) {
        m_pVScrollBar->hide();
        m_pHScrollBar->hide();
    }
    return m_bHasImage;
}

// Neighbour form: a failed show resets the zoom. Each step button shows only if its neighbour
// exists and m_bShowLeftRightButton is set, and ChangeVisibleEvent reports both.
void ViewCtrlWidget::updateImageData(QImage* image, QImage* prev, QImage* next)
{
    if (!showImage(image, prev, next, QSize())) {
        m_pViewWidget->resetScaleFactor();
    }
    m_bLeftVisible = prev != nullptr && m_bShowLeftRightButton;
    m_bRightVisible = next != nullptr && m_bShowLeftRightButton;
    emit ChangeVisibleEvent(m_bLeftVisible, m_bRightVisible);
}

void ViewCtrlWidget::updateImageData(QImage* image)
{
    updateImageData(image, QSize());
}

// Single-picture form: both step buttons count as hidden and no ChangeVisibleEvent is sent. The
// scroll bars show only while the view is zoomed.
void ViewCtrlWidget::updateImageData(QImage* image, const QSize& frameSize)
{
    if (showImage(image, nullptr, nullptr, frameSize)) {
        const bool zoomed = m_pViewWidget->getScaleFactor() != 1.0;
        m_pVScrollBar->setVisible(zoomed);
        m_pHScrollBar->setVisible(zoomed);
    }
    m_bLeftVisible = false;
    m_bRightVisible = false;
}

void ViewCtrlWidget::clickedPrevImage()
{
    static const char* const signature = "void ViewCtrlWidget::clickedPrevImage()";
    LogInfo("[OP]", signature, QStringLiteral("   "));
    // Does nothing on the first item or an empty list. A move still running in the view also skips
    // the step.
    if (m_pFileList == nullptr || m_nCurrentIndex <= 0 || m_pFileList->isEmpty()) {
        return;
    }
    if (m_pViewWidget->isMoving()) {
        qDebug() << "clickedPrevImage Skip";
        LogTrace(" Move Skip!!", signature, QStringLiteral("   "));
        return;
    }
    // qMin covers a list that shrank below the index: with index 9 in a list of 4, the step lands
    // on 3.
    m_nCurrentIndex = qMin(m_nCurrentIndex - 1, m_pFileList->size() - 1);
    // The thumbnails show at once. The full image is asked for next and arrives later in
    // OnGetNormalImage.
    updateViewImage();
    RequestNormalImage();
    emit changedDisplayImageEvent(m_nCurrentIndex);
}

void ViewCtrlWidget::clickedNextImage()
{
    static const char* const signature = "void ViewCtrlWidget::clickedNextImage()";
    LogInfo("[OP]", signature, QStringLiteral("   "));
    // Does nothing on the last item: in a list of 5, the last step that works starts from index 3.
    if (m_pFileList == nullptr || m_nCurrentIndex < 0 || m_nCurrentIndex >= m_pFileList->size() - 1) {
        return;
    }
    if (m_pViewWidget->isMoving()) {
        qDebug() << "clickedNextImage Skip";
        LogTrace(" Move Skip!!", signature, QStringLiteral("   "));
        return;
    }
    ++m_nCurrentIndex;
    updateViewImage();
    RequestNormalImage();
    emit changedDisplayImageEvent(m_nCurrentIndex);
}

void ViewCtrlWidget::clickedThumbnail() {}

int ViewCtrlWidget::CurrentKey() const
{
    // Returns 1 when the APL thumbnail widget is selected, else 0. The key chooses which worker is
    // asked and whose answer is read.
    return CMStatusManager::GetInstance()->GetValue(STATUS_SELECT_THUMBNAIL_WIDGET_ID).toInt() == WIDGET_THUMBNAIL_APL
               ? 1
               : 0;
}

void ViewCtrlWidget::RequestNormalImage()
{
    if (m_nCurrentIndex < 0 || m_pFileList == nullptr || m_nCurrentIndex >= m_pFileList->size()) {
        return;
    }
    CMDataAccessBase* access = m_DataAccessMap.value(CurrentKey(), nullptr);
    const QSharedPointer<CMImageData>& item = m_pFileList->at(m_nCurrentIndex);
    if (access == nullptr || item.isNull()) {
        return;
    }
    // Emitting the worker's own signal hands it the display name. OnGetNormalImage later compares
    // this name with the key that comes back with the image.
    emit access->start_GetNormalImageEvent(item->GetDisplayName());
}

void ViewCtrlWidget::OnGetNormalImage()
{
    // The worker of the current selection is read for its latest image and the key it belongs to.
    CMDataAccessBase* access = m_DataAccessMap.value(CurrentKey(), nullptr);
    if (access == nullptr) {
        return;
    }
    LogTrace("Get Image ", "void ViewCtrlWidget::OnGetNormalImage()", QStringLiteral("   "));
    if (m_pFileList == nullptr || m_nCurrentIndex < 0 || m_nCurrentIndex >= m_pFileList->size()) {
        return;
    }
    const QSharedPointer<CMImageData>& item = m_pFileList->at(m_nCurrentIndex);
    QImage image;
    QString key;
    // Returns quietly when the item is gone or the worker has no image to give.
    if (item.isNull() || !access->GetImage(image, key)) {
        return;
    }
    // Only the full image of the item shown may replace its picture; one
    // loaded for another item (the operator stepped on meanwhile) is dropped.
    if (key != item->GetDisplayName()) {
        LogTrace(QStringLiteral("Full image of another file dropped: %1").arg(CMLogText::Escape(key)),
                 "void ViewCtrlWidget::OnGetNormalImage()", QStringLiteral("   "));
        return;
    }
    if (image.isNull()) {
        // Refused or failed: the item keeps its own thumbnail picture, and
        // nothing of an earlier file stays on screen.
        LogWarn(QStringLiteral("No full image of %1").arg(CMLogText::Escape(key)),
                "void ViewCtrlWidget::OnGetNormalImage()", QStringLiteral("   "));
        updateViewImage();
        return;
    }
    updateViewImage(&image);
}

// At 1x or below, the bars are hidden and the step buttons get back their last state. When zoomed
// in, the bars show only with an image and both step buttons are hidden.
void ViewCtrlWidget::changedScaleFactor(double factor)
{
    if (factor <= 1.0) {
        m_pVScrollBar->hide();
        m_pHScrollBar->hide();
        emit ChangeVisibleEvent(m_bLeftVisible, m_bRightVisible);
    } else {
        m_pVScrollBar->setVisible(m_bHasImage);
        m_pHScrollBar->setVisible(m_bHasImage);
        if (m_bHasImage) {
            ChangedScrollPos();
        }
        emit ChangeVisibleEvent(false, false);
    }
    emit ChangedScaleFactorEvent(factor);
    SetZoomIcon(factor);
}

void ViewCtrlWidget::ChangedScrollPos()
{
    // The slot stays disconnected while the bars are set, so their new values do not feed back as
    // a new offset.
    DisconnectScrollBars();
    // The bars count in view pixels. An offset of (0,0) means centred: a bar's value is half its
    // maximum minus the offset.
    const double W = m_pViewWidget->width();
    const double H = m_pViewWidget->height();
    const double iw = m_dImageWidth;
    const double ih = m_dImageHeight;
    const double z = m_pViewWidget->getScaleFactor();
    const QPointF offset = m_pViewWidget->getOffsetPosition();

    const auto hide = [](QScrollBar* bar) {
        bar->setRange(0, 0);
        bar->hide();
    };
    const auto show = [](QScrollBar* bar, double maximum, double value, double page) {
        bar->setMaximum(RoundHalfUp(maximum));
        bar->setValue(RoundHalfUp(value));
        bar->setPageStep(RoundHalfUp(page));
        bar->show();
    };

    if (iw <= 0 || ih <= 0 || W <= 0 || H <= 0 || z <= 0) {
        // No image or no area: nothing to scroll.
        hide(m_pHScrollBar);
        hide(m_pVScrollBar);
    } else if (H / ih >= W / iw) {
        if (z > 1) {
            const double maximum = W - W / z;
            show(m_pHScrollBar, maximum, maximum / 2 - offset.x(), W / z);
        } else {
            hide(m_pHScrollBar);
        }
        // r is the fitted image's height over the view's height. The vertical bar appears only
        // once z*r passes 1.01, that is, once the zoomed image is more than 1% taller than the
        // view.
        const double r = (W * ih / iw) / H;
        if (z * r > 1.01 && z > 1) {
            const double maximum = r * H - H / z;
            show(m_pVScrollBar, maximum, maximum / 2 - offset.y(), H / z);
        } else {
            hide(m_pVScrollBar);
        }
    } else {
        // The mirror case: the image is fitted to the view's height, and r is the fitted width
        // over the view's width.
        const double r = (H * iw / ih) / W;
        if (z * r > 1.01 && z > 1) {
            const double maximum = r * W - W / z;
            show(m_pHScrollBar, maximum, maximum / 2 - offset.x(), W / z);
        } else {
            hide(m_pHScrollBar);
        }
        if (z > 1) {
            const double maximum = H - H / z;
            show(m_pVScrollBar, maximum, maximum / 2 - offset.y(), H / z);
        } else {
            hide(m_pVScrollBar);
        }
    }
    ConnectScrollBars();
}

// The inverse of ChangedScrollPos: the offset is half the maximum, in integers, minus the value.
// With a maximum of 400 and a value of 150, offset x is 50.
void ViewCtrlWidget::valueChangedOffsetSlider(int value)
{
    Q_UNUSED(value)
    m_pViewWidget->setOffsetPosition(QPointF(m_pHScrollBar->maximum() / 2 - m_pHScrollBar->value(),
                                             m_pVScrollBar->maximum() / 2 - m_pVScrollBar->value()));
}

void ViewCtrlWidget::changedOffsetPosition(QPointF point, bool signal)
{
    // Only offsets coming from the view are re-emitted; the bars are realigned either way.
    if (signal) {
        emit updatedOffsetPosition(point);
    }
    ChangedScrollPos();
}

void ViewCtrlWidget::paintEvent(QPaintEvent* e)
{
    Q_UNUSED(e)
    if (isEnabled() && m_bActiveView) {
        QPainter painter(this);
        const QPen pen = painter.pen();
        const QBrush brush = painter.brush();
        painter.setPen(QPen(Qt::blue));
        painter.setBrush(QBrush(QColor(0, 0, 255, 63)));
        painter.drawRect(0, 0, width() - 1, height() - 1);
        painter.setPen(pen);
        painter.setBrush(brush);
    }
    // The badge is re-placed on every paint, so it follows changes in size.
    MoveZoomLabel();
}
