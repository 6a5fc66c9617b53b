#include "ui/CMMsgDialogWidgetBase.h"

#include "core/CMStatusKeyDef.h"
#include "core/CMStatusManager.h"
#include "ui/CMAccessibleNames.h"
#include "ui/CMOverlayGuard.h"
#include "ui/CMScale.h"
#include "ui/CMTapGuard.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>

CMMsgDialogWidgetBase::CMMsgDialogWidgetBase(QWidget* parent)
    : CMBaseWidget(parent)
{
    CMOverlayGuard::Instance()->Watch(this);
    CMTapGuard::Instance();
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
    CMAccessibleNames::Apply(this);
    show();
    // The tap that opened the overlay must not press what lies under it now.
    CMTapGuard::Instance()->ScreenShown(this);
}

void CMMsgDialogWidgetBase::SetShadowEffect()
{
    if (!m_ShadowWidget) {
        return;
    }
    m_ShadowEffect = new QGraphicsDropShadowEffect(this);
    CMScale::SetShadowEffect(m_ShadowWidget, m_ShadowEffect, QColor(0, 0, 0, 56), 12, 0, 15);
}

QAbstractButton* CMMsgDialogWidgetBase::DefaultButton() const
{
    return nullptr;
}

QAbstractButton* CMMsgDialogWidgetBase::CancelButton() const
{
    return nullptr;
}

bool CMMsgDialogWidgetBase::IsUsable(const QWidget* widget)
{
    return widget != nullptr && widget->isVisible() && widget->isEnabled();
}

QList<QWidget*> CMMsgDialogWidgetBase::TabChain() const
{
    QList<QWidget*> chain;
    for (QWidget* w = nextInFocusChain(); w != nullptr && w != this; w = w->nextInFocusChain()) {
        if (isAncestorOf(w) && IsUsable(w) && (w->focusPolicy() & Qt::TabFocus) != 0 && w->focusProxy() == nullptr) {
            chain.append(w);
        }
    }
    return chain;
}

bool CMMsgDialogWidgetBase::focusNextPrevChild(bool next)
{
    // Tab never leaves the overlay: it goes round its own controls.
    const QList<QWidget*> chain = TabChain();
    if (chain.isEmpty()) {
        setFocus(Qt::OtherFocusReason);
        return true;
    }
    const int at = chain.indexOf(QApplication::focusWidget());
    int to = 0;
    if (at < 0) {
        to = next ? 0 : chain.size() - 1;
    } else {
        to = (at + (next ? 1 : chain.size() - 1)) % chain.size();
    }
    chain.at(to)->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

void CMMsgDialogWidgetBase::focusInEvent(QFocusEvent* event)
{
    CMBaseWidget::focusInEvent(event);
    // The overlay itself is given the focus on opening: it goes on to the
    // default button, else to the first control.
    QWidget* target = DefaultButton();
    if (!IsUsable(target) || (target->focusPolicy() & Qt::TabFocus) == 0) {
        const QList<QWidget*> chain = TabChain();
        target = chain.isEmpty() ? nullptr : chain.first();
    }
    if (target != nullptr) {
        target->setFocus(event->reason());
    }
}

void CMMsgDialogWidgetBase::keyPressEvent(QKeyEvent* event)
{
    // No key goes on to the screens behind, handled here or not.
    event->accept();
    if (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) {
        return;
    }
    QAbstractButton* button = nullptr;
    switch (event->key()) {
    case Qt::Key_Escape:
        button = CancelButton();
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter: {
        // Without a default answer (a download under way) Enter presses
        // nothing, whatever button has the focus: Space and Esc still do.
        if (!IsUsable(DefaultButton())) {
            break;
        }
        auto* focused = qobject_cast<QAbstractButton*>(QApplication::focusWidget());
        button = focused != nullptr && isAncestorOf(focused) ? focused : DefaultButton();
        break;
    }
    default:
        break;
    }
    if (IsUsable(button) && !event->isAutoRepeat()) {
        button->click();
    }
}

void CMMsgDialogWidgetBase::keyReleaseEvent(QKeyEvent* event)
{
    event->accept();
}
