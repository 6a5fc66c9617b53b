/*
 * Turns mouse presses and moves into signals carrying the position in label coordinates, rounded
 * to whole pixels. QLabel's own handlers are not called, so the label does no selection or link
 * handling of its own for these events.
 */
#include "ui/CMLabel.h"

#include <QMouseEvent>

CMLabel::CMLabel(QWidget* parent, Qt::WindowFlags f)
    : QLabel(parent, f)
{
}

CMLabel::CMLabel(const QString& text, QWidget* parent, Qt::WindowFlags f)
    : QLabel(text, parent, f)
{
}

void CMLabel::mousePressEvent(QMouseEvent* event)
{
    const QPoint pos = event->localPos().toPoint();
    emit mousePressSignal(pos.x(), pos.y());
}

void CMLabel::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint pos = event->localPos().toPoint();
    emit mouseMoveSignal(pos.x(), pos.y());
}
