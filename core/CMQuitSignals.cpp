#include "core/CMQuitSignals.h"

#include "core/CMLog.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
const int SIGNALS[] = {SIGTERM, SIGINT, SIGHUP};
// Written by the handler, read in the GUI thread: one process-wide pair.
int s_Pair[2] = {-1, -1};
}

CMQuitSignals::CMQuitSignals(QObject* parent)
    : QObject(parent)
{
    if (s_Pair[0] >= 0 || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, s_Pair) != 0) {
        LogWarn("Signals keep their default action: no socket pair", "CMQuitSignals::CMQuitSignals(QObject*)",
                LOG_INDENT);
        return;
    }
    m_pNotifier = new QSocketNotifier(s_Pair[1], QSocketNotifier::Read, this);
    connect(m_pNotifier, &QSocketNotifier::activated, this, &CMQuitSignals::OnReadable);
    struct sigaction action = {};
    action.sa_handler = &CMQuitSignals::Handle;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int number : SIGNALS) {
        ::sigaction(number, &action, nullptr);
    }
}

CMQuitSignals::~CMQuitSignals()
{
    if (m_pNotifier == nullptr) {
        return;
    }
    Restore();
    delete m_pNotifier;
    m_pNotifier = nullptr;
    ::close(s_Pair[0]);
    ::close(s_Pair[1]);
    s_Pair[0] = s_Pair[1] = -1;
}

void CMQuitSignals::Restore()
{
    if (m_pNotifier == nullptr) {
        return;
    }
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int number : SIGNALS) {
        ::sigaction(number, &action, nullptr);
    }
}

// Only async-signal-safe calls here; a full pair drops the byte, which is
// fine as one request to close is enough.
void CMQuitSignals::Handle(int signalNumber)
{
    const int savedErrno = errno;
    const char byte = char(signalNumber);
    const ssize_t written = ::write(s_Pair[0], &byte, 1);
    Q_UNUSED(written);
    errno = savedErrno;
}

void CMQuitSignals::OnReadable()
{
    char bytes[16];
    const ssize_t count = ::read(s_Pair[1], bytes, sizeof(bytes));
    for (ssize_t i = 0; i < count; ++i) {
        emit QuitRequested(int(bytes[i]));
    }
}
