#pragma once

#include <QString>
#include <QtGlobal>

#include <memory>

// The operating system's on-screen keyboard program and its window: start
// the program, find its top-level window by class, send it a system command
// and read its state. Window handles are opaque; 0 means no window.
class CMTouchKeyboard
{
public:
    using WindowHandle = quintptr;

    enum EN_SYS_COMMAND
    {
        SYS_COMMAND_MAXIMIZE,
        SYS_COMMAND_CLOSE,
    };

    virtual ~CMTouchKeyboard();

    // False when the platform has no such keyboard at all.
    virtual bool IsAvailable() const = 0;
    // Starts the keyboard program; true when it was started.
    virtual bool Launch(const QString& programPath) = 0;
    // The top-level window of that class, or 0.
    virtual WindowHandle FindTopLevelWindow(const QString& className) = 0;
    virtual void SendSysCommand(WindowHandle window, EN_SYS_COMMAND command) = 0;
    // False for no window.
    virtual bool IsWindowEnabled(WindowHandle window) = 0;
    virtual bool IsWindowVisible(WindowHandle window) = 0;
    // Blocks the calling thread.
    virtual void Sleep(int msec) = 0;

    // The implementation of the platform the program runs on.
    static std::unique_ptr<CMTouchKeyboard> CreatePlatformKeyboard();
};
