#pragma once

#include "platform/CMTouchKeyboard.h"

// A platform without a touch keyboard program (Linux): nothing starts, no
// window is ever found, commands do nothing.
class CMTouchKeyboardNone : public CMTouchKeyboard
{
public:
    bool IsAvailable() const override;
    bool Launch(const QString& programPath) override;
    WindowHandle FindTopLevelWindow(const QString& className) override;
    void SendSysCommand(WindowHandle window, EN_SYS_COMMAND command) override;
    bool IsWindowEnabled(WindowHandle window) override;
    bool IsWindowVisible(WindowHandle window) override;
    void Sleep(int msec) override;
};
