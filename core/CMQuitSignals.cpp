/*
 * Turns SIGTERM, SIGINT and SIGHUP into a Qt signal. The constructor makes a process-wide
 * nonblocking socket pair and installs Handle for the three signals. Handle writes a fixed-size
 * Request into one end, and a QSocketNotifier on the other end calls OnReadable in the owner's
 * thread, which emits QuitRequested with Origin's wording. Because the pair is shared, only one
 * instance installs at a time; the destructor restores default actions, closes the pair and resets
 * it for a later instance.
 */
#include "core/CMQuitSignals.h"

#include "core/CMLog.h"
#include "core/CMLogText.h"

#include <QFile>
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

// One request as the handler writes it (a write this small is never split).
struct Request
{
    qint32 number;
    qint32 sender;  // 0 when the system sent it
};
}

CMQuitSignals::CMQuitSignals(QObject* parent)
    : QObject(parent)
{
    // A pair that is still open means another instance holds it, so this one installs nothing and
    // IsInstalled stays false.
    if (s_Pair[0] >= 0 || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, s_Pair) != 0) {
        LogWarn("Signals keep their default action: no socket pair", "CMQuitSignals::CMQuitSignals(QObject*)",
                LOG_INDENT);
        return;
    }
    m_pNotifier = new QSocketNotifier(s_Pair[1], QSocketNotifier::Read, this);
    connect(m_pNotifier, &QSocketNotifier::activated, this, &CMQuitSignals::OnReadable);
    struct sigaction action = {};
    action.sa_sigaction = &CMQuitSignals::Handle;
    sigemptyset(&action.sa_mask);
    // SA_SIGINFO makes the kernel pass the siginfo_t that Handle needs for the sender; SA_RESTART
    // keeps interrupted system calls from failing with EINTR.
    action.sa_flags = SA_RESTART | SA_SIGINFO;
    for (int number : SIGNALS) {
        ::sigaction(number, &action, nullptr);
    }
}

CMQuitSignals::~CMQuitSignals()
{
    if (m_pNotifier == nullptr) {
        return;
    }
    // The default actions go back before the pair closes, so no handler can write to a closed or
    // reused descriptor.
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
    RestoreDefaults();
}

void CMQuitSignals::RestoreDefaults()
{
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int number : SIGNALS) {
        ::sigaction(number, &action, nullptr);
    }
}

// Only async-signal-safe calls here; a full pair drops the byte, which is
// fine as one request to close is enough.
void CMQuitSignals::Handle(int signalNumber, siginfo_t* info, void* context)
{
    Q_UNUSED(context);
    // write may change errno, and restoring it leaves the interrupted code's errno as it was.
    const int savedErrno = errno;
    Request request{signalNumber, 0};
    // Only signals sent by a process carry a sender pid worth reporting; signals raised by the
    // kernel keep sender 0.
    if (info != nullptr && (info->si_code == SI_USER || info->si_code == SI_TKILL || info->si_code == SI_QUEUE)) {
        request.sender = qint32(info->si_pid);
    }
    const ssize_t written = ::write(s_Pair[0], &request, sizeof request);
    Q_UNUSED(written);
    errno = savedErrno;
}

void CMQuitSignals::OnReadable()
{
    Request requests[8];
    const ssize_t count = ::read(s_Pair[1], requests, sizeof(requests));
    // count divided by the size of a Request gives the number of whole requests: 16 bytes gives
    // two, and a failed read (-1) gives zero, so nothing is emitted.
    for (ssize_t i = 0; i + 1 <= count / ssize_t(sizeof(Request)); ++i) {
        emit QuitRequested(requests[i].number, Origin(requests[i].number, requests[i].sender, ::getpid()));
    }
}

QString CMQuitSignals::Origin(int signalNumber, qint64 senderPid, qint64 ownPid)
{
    if (senderPid <= 0) {
        return QString();
    }
    if (senderPid == ownPid) {
        if (signalNumber == SIGTERM) {
            return QStringLiteral("raised inside the program: its session bus (D-Bus) closed, as when the desktop "
                                  "session ends");
        }
        return QStringLiteral("raised inside the program");
    }
    // If the process is already gone, the open fails and the name stays empty, which gives "sent
    // by process N".
    QFile comm(QStringLiteral("/proc/%1/comm").arg(senderPid));
    QString name;
    if (comm.open(QIODevice::ReadOnly)) {
        name = CMLogText::Escape(QString::fromLocal8Bit(comm.read(64)).trimmed(), 64);
    }
    return name.isEmpty() ? QStringLiteral("sent by process %1").arg(senderPid)
                          : QStringLiteral("sent by process %1 (%2)").arg(senderPid).arg(name);
}
