#include "ui/CMMsgDialogWidgetBase.h"

#include "core/CMStatusKeyDef.h"
#include "core/CMStatusManager.h"
#include "ui/CMScale.h"

CMMsgDialogWidgetBase::CMMsgDialogWidgetBase(QWidget* parent)
    : CMBaseWidget(parent)
{
}

CMMsgDialogWidgetBase::~CMMsgDialogWidgetBase()
{
    if (m_ShadowEffect) {
        delete m_ShadowEffect.data();
        m_ShadowEffect = nullptr;
    }
}

void CMMsgDialogWidgetBase::SetDialogVisible(bool visible)
{
    CMStatusManager::GetInstance()->SetValue(STATUS_SHOW_MESSAGE_DIALOG, visible, false);
    if (!visible) {
        close();
        return;
    }
    const QWidget* sizeFrom = parentWidget() != nullptr ? parentWidget() : this;
    const QSize size = sizeFrom->size();
    setMinimumSize(size);
    setMaximumSize(size);
    SetBackgroundColor(this, QPalette::Window, QColor::fromRgbF(0, 0, 0, 0.7));
    setAutoFillBackground(true);
    show();
}

void CMMsgDialogWidgetBase::SetShadowEffect()
{
    if (!m_ShadowWidget) {
        return;
    }
    m_ShadowEffect = new QGraphicsDropShadowEffect(this);
    CMScale::SetShadowEffect(m_ShadowWidget, m_ShadowEffect, QColor(0, 0, 0, 56), 12, 0, 15);
}
