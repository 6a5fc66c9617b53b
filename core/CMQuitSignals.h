#pragma once

#include <QObject>
#include <QString>

#include <csignal>

class QSocketNotifier;

// SIGTERM, SIGINT and SIGHUP as a request to close: the handler only writes
// the signal's number and its sender into a socket pair, whose other end is
// read in the thread that made this object, which then emits QuitRequested
// with the origin in words.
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

    // Gives the signals their default action back, from any thread.
    static void RestoreDefaults();
    // Who sent the signal, in words: the program itself (GLib raises
    // SIGTERM when the session bus closes under it), another process (its
    // id and name), or the system (empty).
    static QString Origin(int signalNumber, qint64 senderPid, qint64 ownPid);

signals:
    void QuitRequested(int signalNumber, const QString& origin);

private:
    static void Handle(int signalNumber, siginfo_t* info, void* context);
    void OnReadable();

    QSocketNotifier* m_pNotifier = nullptr;
};
