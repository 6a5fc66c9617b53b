/*
 * Touch keyboard for platforms that have none: availability and window queries answer false or 0,
 * launching fails and commands are ignored. Only Sleep does real work.
 */
#include "platform/CMTouchKeyboardNone.h"

#include <QThread>

bool CMTouchKeyboardNone::IsAvailable() const
{
    return false;
}

bool CMTouchKeyboardNone::Launch(const QString& programPath)
{
    Q_UNUSED(programPath);
    return false;
}

CMTouchKeyboard::WindowHandle CMTouchKeyboardNone::FindTopLevelWindow(const QString& className)
{
    Q_UNUSED(className);
    return 0;
}

void CMTouchKeyboardNone::SendSysCommand(WindowHandle window, EN_SYS_COMMAND command)
{
    Q_UNUSED(window);
    Q_UNUSED(command);
}

bool CMTouchKeyboardNone::IsWindowEnabled(WindowHandle window)
{
    Q_UNUSED(window);
    return false;
}

bool CMTouchKeyboardNone::IsWindowVisible(WindowHandle window)
{
    Q_UNUSED(window);
    return false;
}

void CMTouchKeyboardNone::Sleep(int msec)
{
    // A wait of zero or less returns at once without calling msleep.
    if (msec > 0) {
        QThread::msleep(static_cast<unsigned long>(msec));
    }
}
