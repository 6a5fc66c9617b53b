#pragma once

class CMTcpConnectionApl;
class QWidget;

// The widget that owns the control connection (the main window). Screens
// find it among their ancestors, so they need not know the main window.
class CMConnectionOwner
{
public:
    virtual ~CMConnectionOwner() = default;

    virtual CMTcpConnectionApl* GetTcpConnection() const = 0;
    // Asks the owner to log in again with the current settings.
    virtual void RequestReConnect() = 0;

    // The nearest owner among widget and its ancestors, or null.
    static CMConnectionOwner* OwnerOf(const QWidget* widget);
    // The control connection of that owner, or null.
    static CMTcpConnectionApl* ConnectionOf(const QWidget* widget);
};
