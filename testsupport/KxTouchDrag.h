#pragma once

#include <QCoreApplication>
#include <QPoint>
#include <QTest>
#include <QTouchDevice>
#include <QWidget>

// One finger pressed at `from` (in window's coordinates), moved straight to
// `to` in `steps` steps (none: a tap), then lifted; as a touch screen
// delivers it.
inline void KxTouchDrag(QWidget* window, const QPoint& from, const QPoint& to, int steps = 10)
{
    static QTouchDevice* const touch = QTest::createTouchDevice();
    QTest::touchEvent(window, touch).press(0, from, window);
    for (int i = 1; i <= steps; ++i) {
        QTest::touchEvent(window, touch).move(0, from + (to - from) * i / steps, window);
    }
    QTest::touchEvent(window, touch).release(0, to, window);
    QCoreApplication::processEvents();
}
