/*
 * Probes whether the kernel stamps datagrams on arrival: a loopback UDP socket sends to itself and
 * reads the last datagram's stamp with SIOCGSTAMP.
 */
#include "testsupport/KxReceiveStamps.h"

#include "testsupport/KxAwait.h"

#include <QDateTime>
#include <QHostAddress>
#include <QNetworkDatagram>
#include <QTest>
#include <QThread>
#include <QUdpSocket>

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/time.h>

bool KxReceiveStampsOn()
{
    QUdpSocket probe;
    if (!probe.bind(QHostAddress(QHostAddress::LocalHost), 0)) {
        return false;
    }
    const int fd = int(probe.socketDescriptor());
    struct timeval stamp = {};
    ::ioctl(fd, SIOCGSTAMP, &stamp);
    // Repeated until KX_AWAIT_MSEC passes: a datagram sent, left 50 ms, then read carries a stamp
    // about 50 ms old, passing the 40 ms bound only when stamped on arrival.
    return QTest::qWaitFor(
        [&]() {
            probe.writeDatagram("x", 1, QHostAddress::LocalHost, probe.localPort());
            QThread::msleep(50);   // held in the buffer, not waited for
            while (probe.hasPendingDatagrams()) {
                probe.receiveDatagram();
            }
            if (::ioctl(fd, SIOCGSTAMP, &stamp) != 0) {
                return false;
            }
            const qint64 age =
                QDateTime::currentMSecsSinceEpoch() - (qint64(stamp.tv_sec) * 1000 + qint64(stamp.tv_usec) / 1000);
            return age >= 40;
        },
        KX_AWAIT_MSEC);
}
