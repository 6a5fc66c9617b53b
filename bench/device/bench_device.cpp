// Speed of the device link: the live path against a bare decode, and the
// stream parser on a large download answer.
#include "core/CMCommonDef.h"
#include "device/CMFrameParser.h"
#include "device/CMProtocolCodec.h"
#include "device/CMRebuildImage.h"
#include "device/CMRebuildImageLink.h"
#include "sim/CMSimLiveStream.h"
#include "testsupport/KxTestEnvironment.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QTextStream>
#include <QTimer>

#include <cstdio>
#include <malloc.h>

namespace {

QTextStream& Out()
{
    static QTextStream out(stdout);
    return out;
}

QByteArray MakeFrame(int index, const QSize& size)
{
    QImage image(size, QImage::Format_RGB32);
    QRandomGenerator random(static_cast<quint32>(index + 1));
    for (int y = 0; y < image.height(); ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int v = (x + y + index * 9) & 0xFF;
            line[x] = qRgb(v, (x * 3) & 0xFF, (y + static_cast<int>(random.bounded(24u))) & 0xFF);
        }
    }
    QPainter painter(&image);
    const int scale = size.width() / 1920;
    painter.fillRect((100 + index * 20) * scale, 300 * scale, 400 * scale, 300 * scale,
                     QColor::fromHsv(index * 13 % 360, 200, 220));
    painter.end();
    return CMSimLiveStream::EncodeJpeg(image, 85);
}

double LivePath(const QList<QList<QByteArray>>& datagrams, int frames)
{
    // Read beforehand: the datagram receiver reads them in the GUI thread
    // while the reassembly decodes in its own.
    QList<QList<QVariantMap>> maps;
    for (const QList<QByteArray>& frame : datagrams) {
        maps.append(QList<QVariantMap>());
        for (const QByteArray& datagram : frame) {
            QVariantMap map;
            CMProtocolCodec::DecodeBody(datagram, map);
            maps.last().append(map);
        }
    }
    CMRebuildImage rebuild(nullptr);
    QSharedPointer<CMRebuildImageLink> link = rebuild.GetLink();
    // Each frame as the one before it is shown: frames that come faster than
    // they decode are skipped for the newest, which is not what is timed here.
    const auto feed = [&](int index) {
        for (const QVariantMap& map : maps.at(index)) {
            link->Feed(map);
        }
    };
    int shown = 0;
    QEventLoop loop;
    QObject::connect(&rebuild, &CMRebuildImage::NewImage, &loop, [&] {
        QImage image;
        rebuild.GetImage(image);
        if (++shown == frames) {
            loop.quit();
        } else {
            feed(shown);
        }
    });
    QElapsedTimer timer;
    timer.start();
    feed(0);
    QTimer::singleShot(120000, &loop, &QEventLoop::quit);
    loop.exec();
    const double seconds = timer.nsecsElapsed() / 1e9;
    if (shown != frames) {
        Out() << "live path showed " << shown << " of " << frames << " frames" << Qt::endl;
    }
    return frames / seconds;
}

double BareDecode(const QList<QByteArray>& jpegs)
{
    QElapsedTimer timer;
    timer.start();
    for (const QByteArray& jpeg : jpegs) {
        QImage image;
        image.loadFromData(jpeg, "JPG");
    }
    return jpegs.size() / (timer.nsecsElapsed() / 1e9);
}

double ParseDownload(int fileSize, int chunkSize)
{
    QVariantMap map;
    map.insert(KEY_KIND, KIND_DOWNLOAD_RES);
    map.insert(KEY_DATETIME, QStringLiteral("2025/04/01 09:30:15.250"));
    map.insert(KEY_FILE_PATH, QStringLiteral("Internal/IMG_0001.tif"));
    map.insert(KEY_ENABLED, true);
    map.insert(KEY_FILE, QByteArray(fileSize, 'k'));
    const QByteArray frame = CMProtocolCodec::EncodeFrame(CMProtocolCodec::EncodeBody(map));
    QList<QByteArray> chunks;
    for (int i = 0; i < frame.size(); i += chunkSize) {
        chunks.append(frame.mid(i, chunkSize));
    }
    // Bytes from the network are not in the cache: evict the chunks first.
    static QByteArray scratch(768 * 1024 * 1024, '\0');
    for (int i = 0; i < scratch.size(); i += 64) {
        scratch[i] = static_cast<char>(scratch.at(i) + 1);
    }
    CMFrameParser parser(CMProtocolCodec::MAX_BODY_SIZE);
    QElapsedTimer timer;
    timer.start();
    int messages = 0;
    for (const QByteArray& chunk : chunks) {
        parser.Append(chunk);
        QVariantMap message;
        while (parser.Next(message) == CMFrameParser::PARSE_MESSAGE) {
            ++messages;
        }
    }
    const double ms = timer.nsecsElapsed() / 1e6;
    if (messages != 1) {
        Out() << "parser yielded " << messages << " messages" << Qt::endl;
    }
    return ms;
}

// Frames of one size through fragmenting and reassembly against a bare
// decode; true when the target is met.
bool LiveCase(const QSize& size, int frames, int fragmentSize)
{
    Out() << "Preparing " << frames << " " << size.width() << "x" << size.height() << " JPEG frames..." << Qt::endl;
    QList<QByteArray> jpegs;
    QList<QList<QByteArray>> datagrams;
    qint64 bytes = 0;
    for (int i = 0; i < frames; ++i) {
        jpegs.append(MakeFrame(i, size));
        bytes += jpegs.last().size();
        const QString stamp = QStringLiteral("2025/04/01 09:30:%1.%2")
                                  .arg(10 + i / 1000, 2, 10, QLatin1Char('0'))
                                  .arg(i % 1000, 3, 10, QLatin1Char('0'));
        QList<QByteArray> frame;
        for (const QVariantMap& map : CMSimLiveStream::MakeFragments(jpegs.last(), stamp, fragmentSize, {})) {
            frame.append(CMProtocolCodec::EncodeBody(map));
        }
        datagrams.append(frame);
    }
    Out() << "average frame " << bytes / frames / 1024 << " KiB, " << datagrams.first().size()
          << " fragments of " << fragmentSize << " bytes" << Qt::endl;

    // Best of seven runs each, alternating, so that load on the machine
    // hits both alike; one run is too short to outlast the machine's noise.
    BareDecode(jpegs.mid(0, 2));   // warm up the decoder
    double bare = 0;
    double live = 0;
    for (int run = 0; run < 7; ++run) {
        bare = qMax(bare, BareDecode(jpegs));
        live = qMax(live, LivePath(datagrams, frames));
    }
    const double ratio = live / bare;
    Out() << QString::asprintf("live path %dx%d: bare decode %.1f fps, fragments -> reassembly -> NewImage %.1f fps, "
                               "ratio %.2f (target >= 0.90): %s",
                               size.width(), size.height(), bare, live, ratio, ratio >= 0.9 ? "PASS" : "FAIL")
          << Qt::endl;
    return ratio >= 0.9;
}

} // namespace

int main(int argc, char** argv)
{
    // Large blocks from the heap and kept after free, so that both sizes pay
    // the same for memory the kernel hands out: the parser is what is timed.
    mallopt(M_MMAP_THRESHOLD, 512 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 1024 * 1024 * 1024);
    KxTestEnvironment::Setup();
    QGuiApplication app(argc, argv);
    const int frames = argc > 1 ? qMax(4, atoi(argv[1])) : 40;
    const int fragmentSize = argc > 2 ? qMax(512, atoi(argv[2])) : 32768;

    bool livePass = true;
    for (const QSize& size : {QSize(1920, 1080), QSize(3840, 2160)}) {
        livePass = LiveCase(size, frames, fragmentSize) && livePass;
    }

    ParseDownload(1 << 20, 65536);   // warm up
    double small = 1e9;
    double large = 1e9;
    for (int run = 0; run < 5; ++run) {
        small = qMin(small, ParseDownload(8 << 20, 65536));
        large = qMin(large, ParseDownload(64 << 20, 65536));
    }
    const double growth = large / small;
    Out() << QString::asprintf("stream parsing: 8 MiB DownloadRes in 64 KiB chunks %.1f ms, 64 MiB %.1f ms, "
                               "ratio %.2f (target <= 10): %s",
                               small, large, growth, growth <= 10.0 ? "PASS" : "FAIL")
          << Qt::endl;
    return livePass && growth <= 10.0 ? 0 : 1;
}
