/*
 * Linux implementations of the CMPlatform services, each chosen at compile time; other platforms
 * fall back to Qt or to stubs that report failure. The socket functions form one sequence:
 * StartTcpConnect returns a non-blocking descriptor, WaitSocketWritable polls it until the attempt
 * ends, TcpConnectError reads the outcome, and CloseSocket releases it. The caller owns the
 * descriptor throughout, and no state is kept between calls.
 */
#include "platform/CMPlatform.h"

#include <QFile>
#include <QFileDevice>

#if defined(Q_OS_LINUX)
#include <arpa/inet.h>
#include <cerrno>
#include <net/if.h>
#include <netinet/in.h>
#include <malloc.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>
#elif defined(Q_OS_WIN)
#include <QThread>
#else
#include <QThread>
#endif

namespace CMPlatform
{
quint64 CurrentThreadId()
{
#if defined(Q_OS_LINUX)
    // The kernel thread id from gettid; other platforms cast the QThread handle to a number.
    return static_cast<quint64>(::syscall(SYS_gettid));
#else
    return static_cast<quint64>(reinterpret_cast<quintptr>(QThread::currentThreadId()));
#endif
}

QString DefaultQpaPlatform()
{
#if defined(Q_OS_WIN)
    return QStringLiteral("windows:nomousefromtouch");
#else
    return QString();
#endif
}

bool CanSetCreationTime()
{
#if defined(Q_OS_WIN)
    return true;
#else
    return false;
#endif
}

bool SetFileTimes(const QString& path, const QDateTime& time)
{
    if (path.isEmpty() || !time.isValid()) {
        return false;
    }
    QFile file(path);
    // ExistingOnly stops open from creating the file, so a missing path returns false instead of
    // leaving an empty file behind.
    if (!file.exists() || !file.open(QIODevice::ReadWrite | QIODevice::ExistingOnly)) {
        return false;
    }
    bool ok = file.setFileTime(time, QFileDevice::FileAccessTime);
    // Each call comes before "&& ok", so every time is still attempted after an earlier one fails,
    // and ok stays true only if all of them succeed.
    ok = file.setFileTime(time, QFileDevice::FileModificationTime) && ok;
    if (CanSetCreationTime()) {
        ok = file.setFileTime(time, QFileDevice::FileBirthTime) && ok;
    }
    file.close();
    return ok;
}

bool FileModificationMsecs(const QString& path, qint64& msecs)
{
#if defined(Q_OS_LINUX)
    struct stat info;
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &info) != 0) {
        return false;
    }
    // Whole milliseconds, truncated: 5 s and 250999999 ns give 5250.
    msecs = static_cast<qint64>(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000;
    return true;
#else
    Q_UNUSED(path);
    Q_UNUSED(msecs);
    return false;
#endif
}

int LocalUtcOffsetSecs(qint64 utcSecs)
{
#if defined(Q_OS_LINUX)
    const time_t seconds = static_cast<time_t>(utcSecs);
    struct tm local;
    // On failure the offset is reported as 0, the same as UTC.
    if (::localtime_r(&seconds, &local) == nullptr) {
        return 0;
    }
    // tm_gmtoff is seconds east of UTC, which is already local minus UTC.
    return static_cast<int>(local.tm_gmtoff);
#else
    return QDateTime::fromSecsSinceEpoch(utcSecs, Qt::UTC).toLocalTime().offsetFromUtc();
#endif
}

qintptr StartTcpConnect(const QString& address, quint16 port)
{
#if defined(Q_OS_LINUX)
    // A link-local IPv6 address may name its interface after a "%".
    const int percent = address.indexOf(QLatin1Char('%'));
    // For "fe80::1%eth0" the text is "fe80::1" and the scope is "eth0"; without a "%" the scope
    // stays empty.
    const QByteArray text = (percent >= 0 ? address.left(percent) : address).toLatin1();
    const QByteArray scope = percent >= 0 ? address.mid(percent + 1).toLatin1() : QByteArray();
    // Zeroed so that fields the branches below leave unset, such as sin6_flowinfo, are 0.
    sockaddr_storage endpoint{};
    socklen_t length = 0;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&endpoint);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&endpoint);
    // IPv4 is tried first; text that parses as neither family, such as a host name, gives -1.
    if (::inet_pton(AF_INET, text.constData(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        length = sizeof(sockaddr_in);
    } else if (::inet_pton(AF_INET6, text.constData(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        if (!scope.isEmpty()) {
            bool numeric = false;
            // A numeric scope such as "3" is the interface index itself; otherwise the name is
            // looked up, and an unknown name gives index 0.
            const uint index = scope.toUInt(&numeric);
            v6->sin6_scope_id = numeric ? index : ::if_nametoindex(scope.constData());
        }
        length = sizeof(sockaddr_in6);
    } else {
        return -1;
    }
    const int fd = ::socket(endpoint.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    // EINPROGRESS means the non-blocking connect is under way, so the descriptor is returned for
    // the caller to wait on. Any other failure closes it, and errno is restored so the caller sees
    // the connect error rather than one from close.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&endpoint), length) != 0 && errno != EINPROGRESS) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
#else
    Q_UNUSED(address);
    Q_UNUSED(port);
    return -1;
#endif
}

int TcpConnectError(qintptr socket)
{
#if defined(Q_OS_LINUX)
    int error = 0;
    socklen_t length = sizeof(error);
    // SO_ERROR yields the error left by the finished attempt. If getsockopt itself fails, its
    // errno is returned, or -1 when errno is 0.
    if (::getsockopt(static_cast<int>(socket), SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
        return errno != 0 ? errno : -1;
    }
    if (error != 0) {
        return error;
    }
    // Writable without an error, yet possibly not connected (yet).
    sockaddr_storage peer{};
    socklen_t peerLength = sizeof(peer);
    // getpeername succeeds only on a connected socket, so a wakeup with no error and no connection
    // still reports a failure.
    if (::getpeername(static_cast<int>(socket), reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0) {
        return errno != 0 ? errno : -1;
    }
    return 0;
#else
    Q_UNUSED(socket);
    return -1;
#endif
}

void CloseSocket(qintptr socket)
{
#if defined(Q_OS_LINUX)
    // Negative values, such as -1 from a failed StartTcpConnect, are ignored.
    if (socket >= 0) {
        ::close(static_cast<int>(socket));
    }
#else
    Q_UNUSED(socket);
#endif
}

int WaitSocketWritable(qintptr socket, int msec)
{
#if defined(Q_OS_LINUX)
    if (socket < 0) {
        return -1;
    }
    pollfd entry{};
    entry.fd = static_cast<int>(socket);
    entry.events = POLLOUT;
    for (;;) {
        // A negative msec becomes 0, so the poll checks once and returns at once instead of
        // blocking without limit.
        const int ready = ::poll(&entry, 1, msec < 0 ? 0 : msec);
        if (ready >= 0) {
            return ready > 0 ? 1 : 0;
        }
        // An interrupting signal restarts the poll with the full timeout.
        if (errno != EINTR) {
            return -1;
        }
    }
#else
    Q_UNUSED(socket);
    Q_UNUSED(msec);
    return -1;
#endif
}

void ReleaseFreeMemory()
{
#if defined(Q_OS_LINUX) && defined(__GLIBC__)
    ::malloc_trim(0);
#endif
}
}
