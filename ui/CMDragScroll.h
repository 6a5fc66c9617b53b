#pragma once

#include "ui/CMTouchListHelper.h"

#include <QObject>
#include <QPointer>

class QScrollArea;
class QWidget;

// Drag to scroll for a scroll area without scroll bars, as the grids do:
// a finger (or the mouse) pressed anywhere on its contents and moved past
// the drag threshold scrolls the area with it. The drag then belongs to
// the area: the widget pressed sees no more moves and no release, so a
// drag over a field neither selects its text nor opens it, and a button
// under the finger is let go without a click. A press that stays within
// the threshold reaches its widget as before.
class CMDragScroll : public QObject
{
    Q_OBJECT
public:
    // Watches the area's contents as they are now; owned by the area.
    static CMDragScroll* Attach(QScrollArea* area);

    // True from the move that starts a drag until its release.
    bool IsDragging() const { return m_bDragging; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit CMDragScroll(QScrollArea* area);
    void Watch(QWidget* widget);

    QScrollArea* m_pArea;
    QPointer<QWidget> m_Pressed;
    int m_iPressY = CMTouchListHelper::NO_PRESS;  // global: the contents move under the finger
    int m_iPressValue = CMTouchListHelper::NO_PRESS;
    bool m_bDragging = false;
};
