/*
 * Turns SIGTERM, SIGINT and SIGHUP into an event-loop quit through a process-wide socket pair. The
 * constructor opens the pair and watches one end with a QSocketNotifier before installing
 * OnSignal. OnSignal writes the signal number as a byte, and OnActivated later reads it, emits
 * SignalReceived and quits the application. The destructor restores the default handlers before
 * closing the pair.
 */
#include "sim/CMSimSignalQuit.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
// Index 0 is written by the handler and index 1 is read by the notifier; -1 means the pair is not
// open.
int g_SignalFds[2] = {-1, -1};
const int QUIT_SIGNALS[] = {SIGTERM, SIGINT, SIGHUP};

void OnSignal(int signalNumber)
{
    // The handler does only a write and preserves errno, so the interrupted code sees no change.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    if (::write(g_SignalFds[0], &byte, 1) < 0) {
        // The pipe is full: a quit is already on its way.
    }
    errno = saved;
}
}

CMSimSignalQuit::CMSimSignalQuit(QObject* parent)
    : QObject(parent)
{
    // A second instance while the pair is open, or a failed socketpair, leaves the notifier null,
    // so IsInstalled reports false.
    if (g_SignalFds[0] >= 0 || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_SignalFds) != 0) {
        return;
    }
    ::fcntl(g_SignalFds[0], F_SETFL, ::fcntl(g_SignalFds[0], F_GETFL) | O_NONBLOCK);
    m_pNotifier = new QSocketNotifier(g_SignalFds[1], QSocketNotifier::Read, this);
    connect(m_pNotifier, &QSocketNotifier::activated, this, &CMSimSignalQuit::OnActivated);
    struct sigaction action = {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART resumes system calls that the signal interrupts instead of failing them with
    // EINTR.
    action.sa_flags = SA_RESTART;
    for (const int number : QUIT_SIGNALS) {
        ::sigaction(number, &action, nullptr);
    }
}

CMSimSignalQuit::~CMSimSignalQuit()
{
    if (m_pNotifier == nullptr) {
        return;
    }
    struct sigaction action = {};
    // Default handlers are restored before the pair is closed, so no later signal writes to a
    // closed descriptor.
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (const int number : QUIT_SIGNALS) {
        ::sigaction(number, &action, nullptr);
    }
    delete m_pNotifier;
    m_pNotifier = nullptr;
    ::close(g_SignalFds[0]);
    ::close(g_SignalFds[1]);
    g_SignalFds[0] = g_SignalFds[1] = -1;
}

void CMSimSignalQuit::OnActivated()
{
    unsigned char byte = 0;
    if (::read(g_SignalFds[1], &byte, 1) == 1) {
        emit SignalReceived(byte);
    }
    // Quits even if the read fails, because the notifier firing already means a signal arrived.
    QCoreApplication::quit();
}
