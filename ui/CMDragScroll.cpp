/*
 * Lets a scroll area be scrolled vertically by dragging anywhere on its contents. Attach creates a
 * filter that the area owns. The filter watches the viewport and every widget below it and records
 * the press position and the scroll value at the press. Once the pointer has moved past the drag
 * threshold, it turns moves into scrolling and consumes them.
 */
#include "ui/CMDragScroll.h"

#include <QAbstractButton>
#include <QChildEvent>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>

#include <cstdlib>

CMDragScroll* CMDragScroll::Attach(QScrollArea* area)
{
    return area != nullptr ? new CMDragScroll(area) : nullptr;
}

CMDragScroll::CMDragScroll(QScrollArea* area)
    : QObject(area)
    , m_pArea(area)
{
    Watch(area->viewport());
}

void CMDragScroll::Watch(QWidget* widget)
{
    widget->installEventFilter(this);
    // findChildren is recursive, so all the contents already in place when the area is attached
    // are watched.
    for (QWidget* child : widget->findChildren<QWidget*>()) {
        child->installEventFilter(this);
    }
}

bool CMDragScroll::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::ChildAdded: {
        // Contents set or added later are watched too.
        QObject* child = static_cast<QChildEvent*>(event)->child();
        if (child->isWidgetType()) {
            Watch(static_cast<QWidget*>(child));
        }
        return false;
    }
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton) {
            m_Pressed = qobject_cast<QWidget*>(watched);
            // Global coordinates keep the press and the later moves comparable even when they
            // arrive at different watched widgets.
            m_iPressY = mouse->globalPos().y();
            m_iPressValue = m_pArea->verticalScrollBar()->value();
            m_bDragging = false;
        }
        return false;
    }
    case QEvent::MouseMove: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (m_iPressValue == CMTouchListHelper::NO_PRESS || !(mouse->buttons() & Qt::LeftButton)) {
            return false;
        }
        const int y = mouse->globalPos().y();
        if (!m_bDragging) {
            // Moves within the threshold go on to the widget, so a small jitter during a tap still
            // reaches it as a plain press.
            if (std::abs(static_cast<long long>(y) - m_iPressY) <= CMTouchListHelper::DRAG_THRESHOLD) {
                return false;
            }
            m_bDragging = true;
            // Let go of the button under the finger: its release clicks nothing.
            if (auto* button = qobject_cast<QAbstractButton*>(m_Pressed.data())) {
                button->setDown(false);
            }
        }
        CMTouchListHelper::DragScroll(m_pArea->verticalScrollBar(), m_iPressY, m_iPressValue, QPoint(0, y));
        // Returning true keeps each move from the widget under the finger while dragging.
        return true;
    }
    case QEvent::MouseButtonRelease: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton) {
            return false;
        }
        const bool dragged = m_bDragging;
        m_bDragging = false;
        // Setting the press value back to NO_PRESS makes moves without a new press stop at the
        // first check of the move case.
        m_iPressY = CMTouchListHelper::NO_PRESS;
        m_iPressValue = CMTouchListHelper::NO_PRESS;
        m_Pressed.clear();
        // A button takes its release to end its press; others never see a
        // release that ended a drag.
        return dragged && qobject_cast<QAbstractButton*>(watched) == nullptr;
    }
    default:
        return false;
    }
}
