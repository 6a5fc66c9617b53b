#include "core/CMLog.h"
#include "core/CMLogLayout.h"
#include "testsupport/KxAwait.h"
#include "testsupport/KxTestMain.h"

#include <QDateTime>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <ctime>

// Each line of the log carries its local time and the offset from UTC, so
// that the hour the clock goes through twice when summer time ends can be
// told apart.
class TestCMLogLayout : public QObject
{
    Q_OBJECT

private:
    static void SetZone(const QByteArray& zone)
    {
        qputenv("TZ", zone);
        tzset();
    }

    static std::int64_t Usec(const char* utc)
    {
        return QDateTime::fromString(QLatin1String(utc), Qt::ISODateWithMs).toMSecsSinceEpoch() * 1000;
    }

private slots:
    void cleanup() { SetZone(QByteArray()); }

    void stamp_data()
    {
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QString>("utc");
        QTest::addColumn<QString>("stamp");
        // The hour from 02:00 to 03:00 comes twice on 25 October 2026.
        QTest::newRow("summer time, last minute") << QByteArray("Europe/Berlin") << "2026-10-25T00:59:59.999Z"
                                                  << "2026-10-25 02:59:59.999+02:00";
        QTest::newRow("summer time, 02:30") << QByteArray("Europe/Berlin") << "2026-10-25T00:30:00.000Z"
                                            << "2026-10-25 02:30:00.000+02:00";
        QTest::newRow("winter time, 02:30 again") << QByteArray("Europe/Berlin") << "2026-10-25T01:30:00.000Z"
                                                  << "2026-10-25 02:30:00.000+01:00";
        // The hour from 02:00 to 03:00 never comes on 29 March 2026.
        QTest::newRow("spring, before") << QByteArray("Europe/Berlin") << "2026-03-29T00:59:59.001Z"
                                        << "2026-03-29 01:59:59.001+01:00";
        QTest::newRow("spring, after") << QByteArray("Europe/Berlin") << "2026-03-29T01:00:00.000Z"
                                       << "2026-03-29 03:00:00.000+02:00";
        QTest::newRow("half hour behind") << QByteArray("America/St_Johns") << "2026-07-01T12:00:00.500Z"
                                          << "2026-07-01 09:30:00.500-02:30";
        QTest::newRow("UTC") << QByteArray("UTC") << "2026-12-31T23:59:59.123Z" << "2026-12-31 23:59:59.123+00:00";
        QTest::newRow("before 1970") << QByteArray("UTC") << "1969-12-31T23:59:59.750Z"
                                     << "1969-12-31 23:59:59.750+00:00";
    }

    void stamp()
    {
        QFETCH(QByteArray, zone);
        QFETCH(QString, utc);
        QFETCH(QString, stamp);
        SetZone(zone);
        QCOMPARE(CMLogLayout::Stamp(Usec(qPrintable(utc))), stamp);
    }

    // The real log under a fake clock that passes the end of summer time:
    // the stamps go from 02:59 back to 02:00 local time, and with their
    // offsets they still follow each other.
    void stampsAcrossTheClockChange()
    {
        const QString faketime = QStandardPaths::findExecutable(QStringLiteral("faketime"));
        if (faketime.isEmpty()) {
            QSKIP("faketime is not installed (scripts/setup-deps.sh installs it)");
        }
        const QString writer = qEnvironmentVariable("KX_LOG_LINES_WRITER");
        QVERIFY2(!writer.isEmpty(), "KX_LOG_LINES_WRITER names the program that writes lines");
        // Time enough for a slow start before the change, and lines until
        // 2 s after it.
        const qint64 change =
            QDateTime::fromString(QStringLiteral("2026-10-25T01:00:00Z"), Qt::ISODate).toSecsSinceEpoch();
        const qint64 start = change - 15;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TZ"), QStringLiteral("Europe/Berlin"));
        // The fake clock's library is loaded before the sanitizers' runtime.
        env.insert(QStringLiteral("ASAN_OPTIONS"),
                   env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":verify_asan_link_order=0"));
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(faketime, {QStringLiteral("@%1").arg(start), writer, QString::number(change + 2)});
        QVERIFY2(process.waitForFinished(KX_AWAIT_MSEC), "the line writer did not end within minutes");
        QCOMPARE(process.exitCode(), 0);
        const QStringList lines =
            QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QVERIFY2(lines.size() >= 2, qPrintable(lines.join(QLatin1Char('\n'))));
        const QRegularExpression stampAt(
            QStringLiteral("^(\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}[+-]\\d\\d:\\d\\d) "));
        QStringList summer;
        QStringList winter;
        QDateTime last;
        for (const QString& line : lines) {
            const QRegularExpressionMatch match = stampAt.match(line);
            QVERIFY2(match.hasMatch(), qPrintable(line));
            const QString stamp = match.captured(1);
            QString iso = stamp;
            iso[10] = QLatin1Char('T');
            const QDateTime when = QDateTime::fromString(iso, Qt::ISODateWithMs);
            QVERIFY2(when.isValid(), qPrintable(stamp));
            QVERIFY2(!last.isValid() || last <= when, qPrintable(line));
            last = when;
            // Local 02:xx comes first with summer time's offset, then again
            // with winter time's.
            if (stamp.startsWith(QLatin1String("2026-10-25 02:")) && stamp.endsWith(QLatin1String("+02:00"))) {
                QVERIFY2(winter.isEmpty(), qPrintable(line));
                summer << stamp;
            } else if (stamp.startsWith(QLatin1String("2026-10-25 02:")) &&
                       stamp.endsWith(QLatin1String("+01:00"))) {
                winter << stamp;
            } else {
                QFAIL(qPrintable(QStringLiteral("a stamp outside the change: %1").arg(line)));
            }
        }
        QVERIFY2(!summer.isEmpty() && !winter.isEmpty(), qPrintable(lines.join(QLatin1Char('\n'))));
    }
};

KX_TEST_GUILESS_MAIN(TestCMLogLayout)
#include "tst_CMLogLayout.moc"
