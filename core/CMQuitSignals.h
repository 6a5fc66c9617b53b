#pragma once

#include <QObject>

class QSocketNotifier;

// SIGTERM, SIGINT and SIGHUP as a request to close: the handler only writes
// the signal's number into a socket pair, whose other end is read in the
// thread that made this object, which then emits QuitRequested.
class CMQuitSignals : public QObject
{
    Q_OBJECT
public:
    explicit CMQuitSignals(QObject* parent = nullptr);
    // Gives the signals their default action back.
    ~CMQuitSignals() override;
    // The same, for when nothing reads the requests any more.
    void Restore();

    bool IsInstalled() const { return m_pNotifier != nullptr; }

signals:
    void QuitRequested(int signalNumber);

private:
    static void Handle(int signalNumber);
    void OnReadable();

    QSocketNotifier* m_pNotifier = nullptr;
};
