/*
 * Line edit that emits a signal after each focus-in and focus-out. The signal comes once QLineEdit
 * has handled the event, so receivers see the field's updated state.
 */
#include "ui/CMLineEdit.h"

CMLineEdit::CMLineEdit(QWidget* parent)
    : QLineEdit(parent)
{
}

CMLineEdit::CMLineEdit(const QString& text, QWidget* parent)
    : QLineEdit(text, parent)
{
}

void CMLineEdit::focusInEvent(QFocusEvent* event)
{
    QLineEdit::focusInEvent(event);
    emit OnFocusInEvent();
}

void CMLineEdit::focusOutEvent(QFocusEvent* event)
{
    QLineEdit::focusOutEvent(event);
    emit OnFocusOutEvent();
}
