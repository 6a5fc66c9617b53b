// The control link at the body bound: a "DownloadRes" carrying a file of
// 256 MiB less 64 KiB, written whole by a sender thread on loopback, read by
// the control connection until its answer signal, against a bare blocking
// read of the same bytes into one buffer (the wire's own speed on this
// machine), in the same run.
#include "core/CMCommonDef.h"
#include "device/CMProtocolCodec.h"
#include "device/CMTcpConnectionApl.h"
#include "testsupport/KxAwait.h"
#include "testsupport/KxTestEnvironment.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTextStream>

#include <algorithm>
#include <cstdlib>
#include <arpa/inet.h>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

const char* const ADDRESS = "127.0.0.205";
constexpr int FILE_BYTES = 256 * 1024 * 1024 - 64 * 1024;
constexpr double TARGET_MB_PER_SEC = 300;

QTextStream& Out()
{
    static QTextStream out(stdout);
    return out;
}

// One frame written out by hand: header, then a map of "Kind", "FilePath",
// "Enabled" and "File" (largest key first, as the unit writes them).
QByteArray Text(const QString& text)
{
    QByteArray out(4 + 2 * text.size(), Qt::Uninitialized);
    const quint32 bytes = htonl(static_cast<quint32>(2 * text.size()));
    memcpy(out.data(), &bytes, 4);
    for (int i = 0; i < text.size(); ++i) {
        out[4 + 2 * i] = static_cast<char>(text.at(i).unicode() >> 8);
        out[5 + 2 * i] = static_cast<char>(text.at(i).unicode() & 0xFF);
    }
    return out;
}

QByteArray U32(quint32 value)
{
    const quint32 big = htonl(value);
    return QByteArray(reinterpret_cast<const char*>(&big), 4);
}

QByteArray MakeFrame()
{
    QByteArray body = U32(4);
    body += Text(QStringLiteral("Kind")) + U32(10) + Text(KIND_DOWNLOAD_RES);
    body += Text(QStringLiteral("FilePath")) + U32(10) + Text(QStringLiteral("Internal/IMG_0001.tif"));
    body += Text(QStringLiteral("File")) + U32(12) + U32(FILE_BYTES);
    const int fileAt = body.size();
    body += Text(QStringLiteral("Enabled")) + U32(1) + QByteArray(1, '\1');
    QByteArray frame = Text(QStringLiteral("KX-M9")) + U32(static_cast<quint32>(body.size() + FILE_BYTES)) +
                       Text(QStringLiteral("kx-m9"));
    const int headerAndStart = frame.size() + fileAt;
    frame.reserve(frame.size() + body.size() + FILE_BYTES);
    frame += body.left(fileAt);
    frame += QByteArray(FILE_BYTES, Qt::Uninitialized);
    for (int i = 0; i < FILE_BYTES; i += 4096) {
        frame[headerAndStart + i] = static_cast<char>(i >> 12);
    }
    frame += body.mid(fileAt);
    return frame;
}

// Accepts one client at a time and writes the frame to it each time go() is
// called, from a thread of its own.
class Sender
{
public:
    explicit Sender(const QByteArray& frame) : m_Frame(frame) {}
    ~Sender()
    {
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_bQuit = true;
        }
        m_Changed.notify_all();
        if (m_Listener >= 0) {
            ::shutdown(m_Listener, SHUT_RDWR);
        }
        if (m_Thread.joinable()) {
            m_Thread.join();
        }
        if (m_Listener >= 0) {
            ::close(m_Listener);
        }
    }

    quint16 Listen()
    {
        m_Listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        inet_pton(AF_INET, ADDRESS, &address.sin_addr);
        socklen_t length = sizeof(address);
        if (::bind(m_Listener, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(m_Listener, 4) != 0 ||
            ::getsockname(m_Listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            return 0;
        }
        m_Thread = std::thread([this] { Run(); });
        return ntohs(address.sin_port);
    }

    // The client accepted gets the frame.
    void Go()
    {
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            ++m_iGo;
        }
        m_Changed.notify_all();
    }

    // A client of its own for the floor: sockets in this process, read whole.
    static int Connect(quint16 port)
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        inet_pton(AF_INET, ADDRESS, &address.sin_addr);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

private:
    void Run()
    {
        int client = -1;
        int sent = 0;
        for (;;) {
            if (client < 0) {
                client = ::accept(m_Listener, nullptr, nullptr);
                if (client < 0) {
                    return;
                }
            }
            {
                std::unique_lock<std::mutex> lock(m_Mutex);
                m_Changed.wait(lock, [&] { return m_bQuit || m_iGo > sent; });
                if (m_bQuit) {
                    ::close(client);
                    return;
                }
            }
            ++sent;
            qint64 at = 0;
            while (at < m_Frame.size()) {
                const ssize_t n = ::send(client, m_Frame.constData() + at, static_cast<size_t>(m_Frame.size() - at),
                                         MSG_NOSIGNAL);
                if (n <= 0) {
                    break;
                }
                at += n;
            }
            // One frame a client: wait until the reader closes.
            char byte = 0;
            while (::recv(client, &byte, 1, 0) > 0) {
            }
            ::close(client);
            client = -1;
        }
    }

    const QByteArray& m_Frame;
    int m_Listener = -1;
    std::thread m_Thread;
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    bool m_bQuit = false;
    int m_iGo = 0;
};

// The wire alone: blocking reads into one buffer of the frame's size, either
// one in use already or one the system hands out now (as a reader must that
// keeps nothing between bodies).
double BareRead(Sender& sender, quint16 port, qint64 bytes, char* buffer)
{
    const int fd = Sender::Connect(port);
    if (fd < 0) {
        return -1;
    }
    QElapsedTimer timer;
    timer.start();
    char* target = buffer ? buffer : static_cast<char*>(::malloc(static_cast<size_t>(bytes)));
    sender.Go();
    qint64 at = 0;
    while (at < bytes) {
        const ssize_t n = ::recv(fd, target + at, static_cast<size_t>(bytes - at), 0);
        if (n <= 0) {
            break;
        }
        at += n;
    }
    const double seconds = timer.nsecsElapsed() / 1e9;
    if (!buffer) {
        ::free(target);
    }
    ::close(fd);
    return at == bytes ? bytes / seconds / 1e6 : -1;
}

// The control connection: from the go to its download answer signal.
double LinkRead(Sender& sender, CMTcpConnectionApl& link, quint16 port, qint64 bytes)
{
    link.TCPConnect(QString::fromLatin1(ADDRESS), port);
    if (!KxLoopUntil([&] { return link.IsConnected(); }, KX_AWAIT_MSEC)) {
        return -1;
    }
    int fileBytes = -1;
    const QMetaObject::Connection answer =
        QObject::connect(&link, &CMTcpConnectionApl::RecvDownloadRes,
                         [&fileBytes](QString, bool, QDateTime, QByteArray file) { fileBytes = file.size(); });
    QElapsedTimer timer;
    timer.start();
    sender.Go();
    KxLoopUntil([&] { return fileBytes >= 0; }, KX_AWAIT_MSEC);
    const double seconds = timer.nsecsElapsed() / 1e9;
    QObject::disconnect(answer);
    link.TCPClose();
    return fileBytes == FILE_BYTES ? bytes / seconds / 1e6 : -1;
}

void Quiet(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type == QtCriticalMsg || type == QtFatalMsg) {
        fprintf(stderr, "%s\n", qPrintable(message));
    }
}

} // namespace

int main(int argc, char** argv)
{
    KxTestEnvironment::Setup();
    qInstallMessageHandler(Quiet);
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? qMax(1, atoi(argv[1])) : 7;
    const QByteArray frame = MakeFrame();
    Sender sender(frame);
    const quint16 port = sender.Listen();
    if (port == 0) {
        Out() << "cannot listen on " << ADDRESS << Qt::endl;
        return 2;
    }
    QByteArray buffer(frame.size(), '\0');
    CMTcpConnectionApl link(nullptr);
    // Alternating runs, so that load on the machine hits all alike.
    QList<double> bare;
    QList<double> fresh;
    QList<double> linked;
    for (int run = 0; run < runs; ++run) {
        bare << BareRead(sender, port, frame.size(), buffer.data());
        fresh << BareRead(sender, port, frame.size(), nullptr);
        linked << LinkRead(sender, link, port, frame.size());
    }
    const auto best = [](QList<double> values) { return *std::max_element(values.begin(), values.end()); };
    const auto median = [](QList<double> values) {
        std::sort(values.begin(), values.end());
        return values.at(values.size() / 2);
    };
    const double rate = best(linked);
    const bool pass = rate >= TARGET_MB_PER_SEC;
    Out() << QString::asprintf("body of %d bytes on loopback, best (median) of %d runs: bare blocking read into a "
                               "buffer in use %.0f (%.0f) MB/s, into a new buffer %.0f (%.0f) MB/s; control link to "
                               "its answer %.0f (%.0f) MB/s (%.2f of the bare read into a new buffer; target >= "
                               "%.0f MB/s): %s",
                               FILE_BYTES, runs, best(bare), median(bare), best(fresh), median(fresh), rate,
                               median(linked), rate / best(fresh), TARGET_MB_PER_SEC, pass ? "PASS" : "FAIL")
          << Qt::endl;
    Out() << "runs (MB/s), bare:";
    for (double value : bare) {
        Out() << QString::asprintf(" %.0f", value);
    }
    Out() << "; new buffer:";
    for (double value : fresh) {
        Out() << QString::asprintf(" %.0f", value);
    }
    Out() << "; link:";
    for (double value : linked) {
        Out() << QString::asprintf(" %.0f", value);
    }
    Out() << Qt::endl;
    return pass ? 0 : 1;
}
