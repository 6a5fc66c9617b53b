#include "core/CMCommonDef.h"
#include "core/CMLog.h"
#include "device/CMFrameAssembler.h"
#include "device/CMRebuildImage.h"
#include "device/CMRebuildImageLink.h"
#include "testsupport/KxAwait.h"
#include "testsupport/KxPicture.h"
#include "testsupport/KxTestMain.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

namespace
{
// One whole frame as a single "Live" fragment.
QVariantMap Frame(const QDateTime& stamp, const QByteArray& jpeg)
{
    QVariantMap map;
    map.insert(KEY_KIND, KIND_LIVE);
    map.insert(KEY_DATETIME, stamp.toString(QStringLiteral("yyyy/MM/dd hh:mm:ss.zzz")));
    map.insert(KEY_COUNT, 1);
    map.insert(KEY_NUMBER, 1);
    map.insert(KEY_TOTAL_SIZE, jpeg.size());
    map.insert(KEY_START_POS, 0);
    map.insert(KEY_DATA_SIZE, jpeg.size());
    map.insert(KEY_DATA, jpeg);
    return map;
}

QString Since(const QString& path, qint64 offset)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(qMin(offset, file.size()))) {
        return QString();
    }
    return QString::fromUtf8(file.readAll());
}
}

// A hostile unit sends, between its real frames at 10 a second, a whole
// frame stamped a day ahead twice a second. The real frames are all joined
// and shown; the forgery is named in the warnings log, which must still keep
// weeks: once when it starts, then at most once a minute, the rest counted
// in the live summary.
class TestLiveForgedAheadLog : public QObject
{
    Q_OBJECT

private slots:
    void forgedFramesDoNotFillTheWarningsLog()
    {
        CMRebuildImage rebuild(nullptr);
        rebuild.SetSummaryInterval(1000);
        EnsureLogInitialized();
        const QString warningsPath = LogWarningsFilePath();
        const qint64 warningsOffset = QFile(warningsPath).size();
        const qint64 offset = QFile(LogFilePath()).size();
        const QByteArray real = KxPicture::Jpeg(32, 24, Qt::blue);
        const QByteArray forged = KxPicture::Jpeg(32, 24, Qt::red);
        const QDateTime start = QDateTime::currentDateTime();
        const int playMsec = 6000;
        QElapsedTimer clock;
        clock.start();
        int sentReal = 0;
        int sentForged = 0;
        QTimer pace;
        pace.setInterval(100);
        connect(&pace, &QTimer::timeout, this, [&] {
            const qint64 at = clock.elapsed();
            if (at >= playMsec) {
                pace.stop();
                return;
            }
            // Stamped as sent, on the unit's clock, and received at once.
            rebuild.GetLink()->Feed(Frame(start.addMSecs(at), real), CMFrameAssembler::MonotonicMsec());
            ++sentReal;
            if (sentReal % 5 == 0) {
                rebuild.GetLink()->Feed(Frame(start.addDays(1).addMSecs(at), forged),
                                        CMFrameAssembler::MonotonicMsec());
                ++sentForged;
            }
        });
        pace.start();
        QTRY_VERIFY_WITH_TIMEOUT(!pace.isActive(), KX_AWAIT_MSEC);
        QTRY_COMPARE_WITH_TIMEOUT(rebuild.CompletedFrames(), sentReal, KX_AWAIT_MSEC);
        QImage shown;
        rebuild.GetImage(shown);
        QCOMPARE(shown.pixelColor(16, 12).blue() > 200, true);
        QVERIFY(FlushLog(KX_AWAIT_MSEC));

        const QString warnings = Since(warningsPath, warningsOffset);
        const int named = warnings.count(QStringLiteral("runs ahead of the stream"));
        const QString forgedDay = start.addDays(1).toString(QStringLiteral("yyyy/MM/dd"));
        QVERIFY2(named >= 1 && warnings.contains(QStringLiteral("WARN  - Frame %1").arg(forgedDay)),
                 qPrintable(QStringLiteral("the forgery is not named in the warnings log:\n") + warnings));
        // The first one, and one that the stream went on below; the next
        // only a minute later.
        const qint64 minutes = clock.elapsed() / CMRebuildImage::AHEAD_NAMED_MSEC;
        QVERIFY2(named <= 2 + minutes, qPrintable(QStringLiteral("%1 lines naming %2 forged frames in %3 ms fill "
                                                                  "the warnings log:\n%4")
                                                       .arg(named)
                                                       .arg(sentForged)
                                                       .arg(clock.elapsed())
                                                       .arg(warnings)));
        // The main log counts them all, in the summaries.
        int counted = 0;
        const QRegularExpression summary(QStringLiteral("Live: .* \\((?:.*, )?(\\d+) ahead of the stream"));
        auto it = summary.globalMatch(Since(LogFilePath(), offset));
        while (it.hasNext()) {
            counted += it.next().captured(1).toInt();
        }
        QVERIFY2(counted >= sentForged - 10 && counted <= sentForged,
                 qPrintable(QStringLiteral("%1 of %2 forged frames counted in the summaries")
                                .arg(counted)
                                .arg(sentForged)));
    }
};

KX_TEST_GUI_MAIN(TestLiveForgedAheadLog)
#include "tst_LiveForgedAheadLog.moc"
