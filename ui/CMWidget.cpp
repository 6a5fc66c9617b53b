/*
 * Runs the base handler first, then emits a signal without arguments for each press and release.
 */
#include "ui/CMWidget.h"

CMWidget::CMWidget(QWidget* parent)
    : QWidget(parent)
{
}

void CMWidget::mousePressEvent(QMouseEvent* event)
{
    QWidget::mousePressEvent(event);
    emit OnMousePressEvent();
}

void CMWidget::mouseReleaseEvent(QMouseEvent* event)
{
    QWidget::mouseReleaseEvent(event);
    emit OnMouseReleaseEvent();
}
