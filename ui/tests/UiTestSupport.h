#pragma once

#include "core/CMLog.h"
#include "ui/CMScale.h"

#include <QApplication>
#include <QFile>
#include <QMouseEvent>
#include <QStringList>
#include <QWidget>

// Helpers shared by the widget-toolkit tests.
namespace UiTest
{
// Gives CMScale the metrics of one screen of w x h pixels.
inline void ApplyScreen(int w, int h, double physicalDpi, double logicalDpi = 96.0)
{
    CMScale::ScreenMetrics m;
    m.geometry = QRect(0, 0, w, h);
    m.logicalDpi = logicalDpi;
    m.logicalDpiX = logicalDpi;
    m.logicalDpiY = logicalDpi;
    m.physicalDpi = physicalDpi;
    m.physicalDpiX = physicalDpi;
    m.physicalDpiY = physicalDpi;
    m.physicalSize = QSizeF(w * 25.4 / physicalDpi, h * 25.4 / physicalDpi);
    CMScale::GetInstance()->CalcDPI({m});
}

// The design screen: 1024 x 768 at 96 dpi, where X(v) == v for v >= 2.
inline void ApplyDesignScreen()
{
    ApplyScreen(1024, 768, 96.0, 96.0);
}

inline QStringList ReadLog()
{
    QFile file(LogFilePath());
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Number of log lines that hold text.
inline int CountLog(const QString& text)
{
    return ReadLog().filter(text).size();
}

// Sends a synthetic mouse event with the left button (or the given one) to w.
inline void SendMouse(QWidget* w, QEvent::Type type, const QPoint& pos, Qt::MouseButton button = Qt::LeftButton)
{
    const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::MouseButtons(Qt::NoButton)
                                                                        : Qt::MouseButtons(button);
    const Qt::MouseButton which = type == QEvent::MouseMove ? Qt::NoButton : button;
    QMouseEvent event(type, QPointF(pos), QPointF(w->mapToGlobal(pos)), which, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &event);
}

inline void Press(QWidget* w, const QPoint& pos, Qt::MouseButton button = Qt::LeftButton)
{
    SendMouse(w, QEvent::MouseButtonPress, pos, button);
}

inline void Move(QWidget* w, const QPoint& pos)
{
    SendMouse(w, QEvent::MouseMove, pos);
}

inline void Release(QWidget* w, const QPoint& pos, Qt::MouseButton button = Qt::LeftButton)
{
    SendMouse(w, QEvent::MouseButtonRelease, pos, button);
}
} // namespace UiTest
