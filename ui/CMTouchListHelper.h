#pragma once

#include <QIcon>
#include <QList>
#include <QString>

class QListWidget;
class QPoint;
class QScrollBar;

// Shared row and touch handling of the finger-driven list widgets: drag to
// scroll, a tap told from a drag by distance, and row selection helpers.
class CMTouchListHelper
{
public:
    static constexpr int NO_PRESS = -99999;
    static constexpr int DRAG_THRESHOLD = 10;
    static constexpr int TAP_THRESHOLD = 20;

    // Scrolls by the vertical distance from the press once it passes the drag threshold.
    static void DragScroll(QScrollBar* bar, int pressY, int pressScrollValue, const QPoint& pos);
    // True when the release is close enough to the press to count as a tap.
    static bool IsTap(int pressX, int pressY, const QPoint& pos);
    // Toggles the row in multi-selection, otherwise makes it current; returns
    // true when the row was made current (a click to report).
    static bool TapRow(QListWidget* list, int row);

    static void SetItem(QListWidget* list, int row, const QIcon& icon, const QString& text);
    static void ClearSelection(QListWidget* list);
    static void SelectRows(QListWidget* list, const QList<int>& rows);
    static QList<int> SelectedRows(const QListWidget* list);
};
