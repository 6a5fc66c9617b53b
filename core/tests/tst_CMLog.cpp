/*
 * Tests the process log from its first line on: set-up raced by two threads, the layout of a line
 * for each level, the thread id written, a hex dump, the roll-over at one megabyte, the warnings
 * file that outlives it, and the tests' reader of lines after an offset. The test functions share
 * one log file and run in the order declared. The first sets the log up, and later ones read the
 * end of the current file through ReadLog, so each checks only the last lines it wrote itself.
 */
#include "core/CMLog.h"
#include "platform/CMPlatform.h"
#include "testsupport/KxAwait.h"
#include "testsupport/KxLogSince.h"
#include "testsupport/KxTestMain.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>

class TestCMLog : public QObject
{
    Q_OBJECT

private:
    // Reads only the current file, not its rolled-over copy, and drops empty lines. A file that
    // cannot be opened gives an empty list.
    static QStringList ReadLog()
    {
        QFile file(LogFilePath());
        if (!file.open(QIODevice::ReadOnly)) {
            return {};
        }
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

private slots:
    // Must run first: two threads racing to write the first lines of the
    // process set the log up once, and both lines arrive.
    void firstLinesFromTwoThreads()
    {
        SetLogFileName(QStringLiteral("/KXM9Viewer.log"));
        QThread* a = QThread::create([] { LogInfo("from thread A", "void a()", LOG_INDENT); });
        QThread* b = QThread::create([] { LogInfo("from thread B", "void b()", LOG_INDENT); });
        a->start();
        b->start();
        QVERIFY(a->wait(10000));
        QVERIFY(b->wait(10000));
        delete a;
        delete b;

        const QString expectedDir = QStandardPaths::writableLocation(QStandardPaths::DataLocation) + "/Log";
        QCOMPARE(LogDirectoryPath(), expectedDir);
        QCOMPARE(LogFilePath(), expectedDir + "/KXM9Viewer.log");
        const QStringList lines = ReadLog();
        // Exactly two lines, since the file held nothing before and neither thread's line was
        // written twice.
        QCOMPARE(lines.size(), 2);
        QVERIFY(lines.filter("from thread A").size() == 1);
        QVERIFY(lines.filter("from thread B").size() == 1);
        // Set-up ran once: one appender, so no line is doubled.
        SetLogFileName(QStringLiteral("/Other.log"));
        LogInfo("after rename", "void c()", LOG_INDENT);
        // A name given after set-up is not taken, so the path stays the first one.
        QCOMPARE(LogFilePath(), expectedDir + "/KXM9Viewer.log");
        QCOMPARE(ReadLog().filter("after rename").size(), 1);
    }

    void lineFormat_data()
    {
        QTest::addColumn<int>("level");
        QTest::addColumn<QString>("name");
        QTest::newRow("trace") << int(LOG_LEVEL_TRACE) << "TRACE";
        QTest::newRow("debug") << int(LOG_LEVEL_DEBUG) << "DEBUG";
        // Level names are padded to five characters, so INFO and WARN carry a trailing space and
        // the columns line up.
        QTest::newRow("info") << int(LOG_LEVEL_INFO) << "INFO ";
        QTest::newRow("warn") << int(LOG_LEVEL_WARN) << "WARN ";
        QTest::newRow("error") << int(LOG_LEVEL_ERROR) << "ERROR";
        QTest::newRow("fatal") << int(LOG_LEVEL_FATAL) << "FATAL";
        // A level outside the known ones gives an empty name, and the rest of the line keeps its
        // layout.
        QTest::newRow("other") << 100 << "";
    }

    void lineFormat()
    {
        QFETCH(int, level);
        QFETCH(QString, name);
        const QString tid = QString::number(CMPlatform::CurrentThreadId(), 16);
        // FormatLogLine adds no time stamp. The line is the padded level name, the message, the
        // function in parentheses, a tab and the thread id in lower-case hex after 0x.
        QCOMPARE(FormatLogLine("AlreadyExists Application!!", "int qMain(int, char**)", level, LOG_INDENT),
                 QString("    %1 - AlreadyExists Application!! (int qMain(int, char**))\tTID=0x%2").arg(name, tid));
    }

    void writtenLines()
    {
        LogInfo("AlreadyExists Application!!", "int qMain(int, char**)", LOG_INDENT);
        // The %1 and %2 in the text are written as they stand, and a null function gives empty
        // parentheses.
        LogWarn(QString("percent %1 %2 stays"), nullptr, LOG_INDENT);
        // A null message leaves nothing between the level's dash and the function.
        LogError(static_cast<const char*>(nullptr), "void f()", LOG_INDENT);
        const QStringList lines = ReadLog();
        // The written line adds the local date, the time to milliseconds and the UTC offset,
        // followed by a space.
        const QRegularExpression info(
            "^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}[+-]\\d\\d:\\d\\d     INFO  - AlreadyExists Application!! "
            "\\(int qMain\\(int, char\\*\\*\\)\\)\\tTID=0x[0-9a-f]+$");
        QVERIFY2(lines.at(lines.size() - 3).contains(info), qPrintable(lines.at(lines.size() - 3)));
        QVERIFY(lines.at(lines.size() - 2).endsWith("    WARN  - percent %1 %2 stays ()\tTID=0x"
                                                    + QString::number(CMPlatform::CurrentThreadId(), 16)));
        QVERIFY(lines.last().contains("    ERROR -  (void f())\t"));
        // The OS thread id, not Qt's handle.
        QThread* t = QThread::create([] { LogInfo("tid check", "void t()", LOG_INDENT); });
        quint64 tid = 0;
        // With a direct connection the lambda runs in the new thread as it starts, so tid is that
        // thread's OS id, the one the log should write.
        QObject::connect(t, &QThread::started, t, [&tid] { tid = CMPlatform::CurrentThreadId(); }, Qt::DirectConnection);
        t->start();
        t->wait();
        delete t;
        QVERIFY(ReadLog().last().endsWith("TID=0x" + QString::number(tid, 16)));
    }

    void hexDump()
    {
        QByteArray data;
        for (int i = 0; i < 20; ++i) {
            data.append(char('A' + i));
        }
        // Byte 0x01 is not printable and shows as '.' in the text column.
        data[1] = '\x01';
        LogHexDump(data, "cap", LOG_INDENT);
        const QStringList lines = ReadLog();
        const QString first = lines.at(lines.size() - 2);
        const QString second = lines.last();
        // Sixteen bytes a line, as hex pairs, then two spaces, '|' and their printable text.
        QVERIFY2(first.endsWith("      cap - 41 01 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50  |A.CDEFGHIJKLMNOP"),
                 qPrintable(first));
        // The last four bytes are padded to the full width of 16 with 00 pairs and dots.
        QVERIFY2(second.endsWith("51 52 53 54 " + QString("00 ").repeated(12) + " |QRST" + QString(".").repeated(12)),
                 qPrintable(second));
    }

    // The per-frame lines roll the log over within minutes; the warnings
    // file keeps only WARN and above, so they stay.
    void warningsOutliveTheRollOver()
    {
        LogWarn("a warning to keep", "void warn()", LOG_INDENT);
        LogError("an error to keep", "void error()", LOG_INDENT);
        const QString line = QString("t").repeated(200);
        // In bursts the queue takes in full; a faster flood drops lines.
        for (int i = 0; i < 12000; ++i) {
            LogTrace(line, "void frame()", LOG_INDENT);
            if (i % 1000 == 999) {
                // Flushing every 1000 lines keeps the queue from dropping lines of the flood.
                QVERIFY(FlushLog(KX_AWAIT_MSEC));
            }
        }
        // 12000 lines of over 200 bytes, some 2.4 MB, rolled the file over past the warning.
        QVERIFY(!ReadLog().join('\n').contains("a warning to keep"));
        QFile file(LogWarningsFilePath());
        // The warnings file sits beside the log and is named after it with -warnings added.
        QCOMPARE(QFileInfo(file).fileName(), QStringLiteral("KXM9Viewer-warnings.log"));
        QCOMPARE(QFileInfo(file).path(), QFileInfo(LogFilePath()).path());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QStringList kept = QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
        QVERIFY(kept.size() >= 2);
        for (const QString& line : kept) {
            QVERIFY2(line.contains(" WARN  - ") || line.contains(" ERROR - "), qPrintable(line));
        }
        QVERIFY(kept.at(kept.size() - 2).contains(" WARN  - a warning to keep (void warn())"));
        QVERIFY(kept.last().contains(" ERROR - an error to keep (void error())"));
    }

    // The tests' log reader: lines logged after an offset are found also
    // when the log rolled over in between.
    void readerFollowsTheRollOver()
    {
        LogInfo("before the offset", "void mark()", LOG_INDENT);
        const qint64 offset = QFile(LogFilePath()).size();
        LogInfo("first after the offset", "void mark()", LOG_INDENT);
        const QString line = QString("r").repeated(200);
        // The file shrinking below the offset means it rolled over and began anew. The loop is
        // capped at 20000 lines.
        for (int i = 0; QFile(LogFilePath()).size() >= offset; ++i) {
            LogDebug(line, "void roll()", LOG_INDENT);
            if (i % 500 == 499) {
                QVERIFY(FlushLog(KX_AWAIT_MSEC));
            }
            QVERIFY2(i < 20000, "the log did not roll over");
        }
        LogInfo("last before the read", "void mark()", LOG_INDENT);
        const QByteArray since = KxLogSince(offset);
        QVERIFY(since.contains("first after the offset"));
        QVERIFY(since.contains("last before the read"));
    }

    void rollsOverAtOneMegabyte()
    {
        const QString line = QString("x").repeated(200);
        for (int i = 0; i < 6000; ++i) {
            LogDebug(line, "void roll()", LOG_INDENT);
            if (i % 1000 == 999) {
                QVERIFY(FlushLog(KX_AWAIT_MSEC));
            }
        }
        QVERIFY(QFile::exists(LogFilePath() + ".1"));
        // 6000 lines of over 200 bytes, some 1.2 MB, pass one megabyte, so the file rolled over
        // into .1 and the current one stays within the limit.
        QVERIFY(QFileInfo(LogFilePath()).size() <= 1024 * 1024);
    }
};

KX_TEST_GUILESS_MAIN(TestCMLog)
#include "tst_CMLog.moc"
