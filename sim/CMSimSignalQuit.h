#pragma once

#include <QObject>

class QSocketNotifier;

// Ends the event loop on SIGTERM, SIGINT and SIGHUP, so that the program
// returns from main and its temporary storage is removed. The handler only
// writes a byte to a socket pair; the quit happens in the event loop.
class CMSimSignalQuit : public QObject
{
    Q_OBJECT
public:
    explicit CMSimSignalQuit(QObject* parent = nullptr);
    ~CMSimSignalQuit() override;

    bool IsInstalled() const { return m_pNotifier != nullptr; }

signals:
    void SignalReceived(int signalNumber);

private:
    void OnActivated();

    QSocketNotifier* m_pNotifier = nullptr;
};
