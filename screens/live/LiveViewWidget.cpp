/*
 * Shows the unit's live frames in a view control and keeps a picture source told of the view. Each
 * zoom, pan, resize, screen change or new frame calls PublishView, which gives the source the box
 * a whole frame fills and, only at base zoom with no offset, the view size to fit frames to. When
 * the source remakes its last picture for such a change, ShowRemade draws it in place.
 */
#include "screens/live/LiveViewWidget.h"

#include "core/CMLog.h"
#include "device/CMRebuildImage.h"
#include "imaging/ViewCtrlWidget.h"
#include "imaging/ViewWidget.h"
#include "ui/CMScale.h"

#include <QEvent>
#include <QGridLayout>
#include <QImage>

#include <cmath>

LiveViewWidget::LiveViewWidget(QWidget* parent)
    : CMBaseWidget(parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    LogTrace("LiveViewWidget", "LiveViewWidget::LiveViewWidget(QWidget*)", LOG_INDENT);
    m_pViewCtrl = new ViewCtrlWidget(this);
    m_pViewCtrl->CreateDataAccess(nullptr, nullptr, false, true);
    m_pViewCtrl->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_pViewCtrl->m_bShowLeftRightButton = false;
    updateLayout();
    // Two connections to one signal: this one forwards it as the pane's own signal and is kept to
    // be cut in the destructor, the next one republishes the view.
    m_ConnScale = connect(m_pViewCtrl, &ViewCtrlWidget::ChangedScaleFactorEvent, this,
                          &LiveViewWidget::ChangedScaleFactorEvent);
    // Zoomed or moved, frames come for the new view.
    connect(m_pViewCtrl, &ViewCtrlWidget::ChangedScaleFactorEvent, this, &LiveViewWidget::PublishView);
    m_ConnOffset = connect(m_pViewCtrl->GetViewWidget(), &ViewWidget::changedOffsetPosition, this,
                           &LiveViewWidget::PublishView);
    // Resized, or moved to another screen.
    m_pViewCtrl->GetViewWidget()->installEventFilter(this);
    SetBackgroundColor(this, QPalette::Window, QColor(0, 0, 0, 255));
    setAutoFillBackground(true);
}

LiveViewWidget::~LiveViewWidget()
{
    disconnect(m_ConnScale);
    disconnect(m_ConnOffset);
    // Cuts the remade-picture connection and drops the source before the view control is deleted.
    SetPictureSource(nullptr);
    // Nothing of the view reaches this pane while it is taken down.
    m_pViewCtrl->GetViewWidget()->removeEventFilter(this);
    disconnect(m_pViewCtrl, nullptr, this, nullptr);
    delete m_pViewCtrl;
    m_pViewCtrl = nullptr;
}

void LiveViewWidget::updateLayout()
{
    // A widget takes a new layout only when it has none, so the old one goes first; the view
    // control stays this widget's child and joins the new grid.
    delete layout();
    auto* grid = new QGridLayout;
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    grid->addWidget(m_pViewCtrl, 0, 0);
    setLayout(grid);
    m_pViewCtrl->updateLayout();
}

void LiveViewWidget::retranslateUi() {}

void LiveViewWidget::UpdateImage(QImage* image, const QSize& frameSize)
{
    if (m_pViewCtrl != nullptr) {
        m_pViewCtrl->updateImageData(image, frameSize);
        PublishView();
    }
}

void LiveViewWidget::SetPictureSource(CMRebuildImage* source)
{
    if (m_pSource == source) {
        return;
    }
    // The old source's connection is cut even when the new one is null; a new source is told the
    // present view at once.
    disconnect(m_ConnRemade);
    m_pSource = source;
    if (source != nullptr) {
        m_ConnRemade = connect(source, &CMRebuildImage::PictureRemade, this, &LiveViewWidget::ShowRemade);
        PublishView();
    }
}

void LiveViewWidget::ShowRemade()
{
    // Only replaces a picture already shown: nothing is drawn into an empty pane, and a null
    // remade picture leaves the current one.
    if (m_pSource == nullptr || !HasImage()) {
        return;
    }
    QImage image;
    QSize frameSize;
    m_pSource->GetImage(image, frameSize);
    if (!image.isNull()) {
        m_pViewCtrl->updateImageData(&image, frameSize);
    }
}

void LiveViewWidget::PublishView()
{
    if (m_pSource == nullptr || m_pViewCtrl == nullptr) {
        return;
    }
    ViewWidget* view = m_pViewCtrl->GetViewWidget();
    m_pSource->SetDrawBox(DrawBox());
    // Zoomed in or moved, the view draws a part of the frame, and moves it
    // with every drag: the frame comes as decoded, and the view scales it.
    const bool fitted = view->getScaleFactor() == 1.0 && view->getOffsetPosition().isNull();
    // An empty size tells the source there is no view to fit to.
    m_pSource->SetFitView(fitted ? view->size() : QSize(), view->devicePixelRatioF());
}

bool LiveViewWidget::eventFilter(QObject* watched, QEvent* event)
{
    // Only a resize or screen change of the view widget itself, and only while a source is set;
    // the event is passed on, not consumed.
    if (m_pSource != nullptr && (event->type() == QEvent::Resize || event->type() == QEvent::ScreenChangeInternal) &&
        m_pViewCtrl != nullptr && watched == m_pViewCtrl->GetViewWidget()) {
        PublishView();
    }
    return CMBaseWidget::eventFilter(watched, event);
}

QSize LiveViewWidget::DrawBox() const
{
    if (m_pViewCtrl == nullptr) {
        return QSize();
    }
    ViewWidget* view = m_pViewCtrl->GetViewWidget();
    // Rounded up so the box never falls short of the device pixels: an 801 by 600 view at zoom 1.0
    // and ratio 1.25 gives 1002 by 750.
    const double scale = view->getScaleFactor() * view->devicePixelRatioF();
    return QSize(int(std::ceil(view->width() * scale)), int(std::ceil(view->height() * scale)));
}

bool LiveViewWidget::HasImage()
{
    if (m_pViewCtrl == nullptr) {
        return false;
    }
    return !m_pViewCtrl->getCurrentImage().isNull();
}

qreal LiveViewWidget::GetScaleFactor()
{
    // Without a view control: 0.0.
    return m_pViewCtrl != nullptr ? m_pViewCtrl->getScaleFactor() : 0.0;
}

bool LiveViewWidget::GetScaledImageSize(QSizeF* size, double scale)
{
    return m_pViewCtrl != nullptr ? m_pViewCtrl->GetScaledImageSize(size, scale) : false;
}
