/*
 * Stateless helpers for finger-driven QListWidget views. The caller keeps the press position and
 * the scroll value at the press, passes each move to DragScroll and the release to IsTap, and on a
 * tap hands the row to TapRow. The selection helpers read and write the selection by row number.
 */
#include "ui/CMTouchListHelper.h"

#include <QListWidget>
#include <QPoint>
#include <QScrollBar>

#include <cstdlib>

void CMTouchListHelper::DragScroll(QScrollBar* bar, int pressY, int pressScrollValue, const QPoint& pos)
{
    if (pressScrollValue == NO_PRESS) {
        return;
    }
    // Computed in long long so that extreme coordinates cannot overflow int. A finger moving up
    // gives a positive distance and scrolls forward: a press at y 300 with value 50 and the finger
    // at y 250 give 100, clamped to the bar's range.
    const long long distance = static_cast<long long>(pressY) - pos.y();
    if (std::llabs(distance) <= DRAG_THRESHOLD) {
        return;
    }
    const long long value = qBound<long long>(bar->minimum(), pressScrollValue + distance, bar->maximum());
    bar->setValue(static_cast<int>(value));
}

bool CMTouchListHelper::IsTap(int pressX, int pressY, const QPoint& pos)
{
    // Each axis is checked on its own, which makes a 41-pixel square. A press at (100,100) and a
    // release at (115,120) is a tap; a release at (100,121) is not.
    const long long dx = std::llabs(static_cast<long long>(pressX) - pos.x());
    const long long dy = std::llabs(static_cast<long long>(pressY) - pos.y());
    return dx <= TAP_THRESHOLD && dy <= TAP_THRESHOLD;
}

bool CMTouchListHelper::TapRow(QListWidget* list, int row)
{
    if (row < 0 || row >= list->count()) {
        // The rows changed since the press.
        return false;
    }
    // A toggle returns false, so multi-selection never reports a click.
    if (list->selectionMode() == QAbstractItemView::MultiSelection) {
        if (QListWidgetItem* it = list->item(row)) {
            it->setSelected(!it->isSelected());
        }
        return false;
    }
    list->setCurrentRow(row);
    return true;
}

void CMTouchListHelper::SetItem(QListWidget* list, int row, const QIcon& icon, const QString& text)
{
    if (row < 0 || row >= list->count()) {
        return;
    }
    QListWidgetItem* it = list->item(row);
    if (it == nullptr) {
        return;
    }
    it->setIcon(icon);
    if (!text.isEmpty()) {
        it->setText(text);
    }
}

void CMTouchListHelper::ClearSelection(QListWidget* list)
{
    const QList<QListWidgetItem*> selected = list->selectedItems();
    for (QListWidgetItem* it : selected) {
        it->setSelected(false);
    }
}

void CMTouchListHelper::SelectRows(QListWidget* list, const QList<int>& rows)
{
    ClearSelection(list);
    for (const int row : rows) {
        if (QListWidgetItem* it = list->item(row)) {
            it->setSelected(true);
        }
    }
}

QList<int> CMTouchListHelper::SelectedRows(const QListWidget* list)
{
    QList<int> rows;
    const QList<QListWidgetItem*> selected = list->selectedItems();
    for (QListWidgetItem* it : selected) {
        const int r = list->row(it);
        if (r != -1) {
            rows.append(r);
        }
    }
    return rows;
}
