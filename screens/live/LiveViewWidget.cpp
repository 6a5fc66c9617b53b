#include "screens/live/LiveViewWidget.h"

#include "core/CMLog.h"
#include "imaging/ViewCtrlWidget.h"
#include "imaging/ViewWidget.h"
#include "ui/CMScale.h"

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
    m_ConnScale = connect(m_pViewCtrl, &ViewCtrlWidget::ChangedScaleFactorEvent, this,
                          &LiveViewWidget::ChangedScaleFactorEvent);
    SetBackgroundColor(this, QPalette::Window, QColor(0, 0, 0, 255));
    setAutoFillBackground(true);
}

LiveViewWidget::~LiveViewWidget()
{
    disconnect(m_ConnScale);
    delete m_pViewCtrl;
    m_pViewCtrl = nullptr;
}

void LiveViewWidget::updateLayout()
{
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
    }
}

QSize LiveViewWidget::DrawBox() const
{
    if (m_pViewCtrl == nullptr) {
        return QSize();
    }
    ViewWidget* view = m_pViewCtrl->GetViewWidget();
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
    return m_pViewCtrl != nullptr ? m_pViewCtrl->getScaleFactor() : 0.0;
}

bool LiveViewWidget::GetScaledImageSize(QSizeF* size, double scale)
{
    return m_pViewCtrl != nullptr ? m_pViewCtrl->GetScaledImageSize(size, scale) : false;
}
