#include "imaging/CMLocalFileList.h"
#include "testsupport/KxTestMain.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>

// The local folder's listing order against QDir's own sort by time. Runs in
// a time zone with daylight-saving time (set by the test's environment).
class TestCMLocalFileList : public QObject
{
    Q_OBJECT

private:
    // "name|seconds|nanoseconds" makes a file with that modification time
    // (seconds since 1970 UTC); "name/" makes a folder.
    static bool MakeFolder(const QString& dir, const QStringList& specs)
    {
        for (const QString& spec : specs) {
            if (spec.endsWith(QLatin1Char('/'))) {
                if (!QDir().mkpath(dir + QLatin1Char('/') + spec)) {
                    return false;
                }
                continue;
            }
            const QStringList parts = spec.split(QLatin1Char('|'));
            const QString path = dir + QLatin1Char('/') + parts.at(0);
            QFile file(path);
            if (!file.open(QIODevice::WriteOnly) || file.write("x") != 1) {
                return false;
            }
            file.close();
            struct timespec times[2];
            times[0].tv_sec = times[1].tv_sec = parts.at(1).toLongLong();
            times[0].tv_nsec = times[1].tv_nsec = parts.value(2, QStringLiteral("0")).toLong();
            if (::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) != 0) {
                return false;
            }
        }
        return true;
    }

    static QStringList QtOrder(const QString& dir)
    {
        return QDir(dir).entryList(CMLocalFileList::NameFilters(), CMLocalFileList::Filters(), QDir::Time);
    }

private slots:
    void initTestCase()
    {
        // Without the zone the daylight-saving rows would prove nothing.
        QCOMPARE(QDateTime::fromSecsSinceEpoch(1698539400, Qt::LocalTime).offsetFromUtc(), 7200);
    }

    void sameOrderAsQDir_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QStringList>("expected");

        // 2024-03-10 12:00:00 UTC
        QTest::newRow("distinct times, mixed extensions")
            << QStringList{"a.jpg|1710072000",  "B.JPG|1710072040", "c.tif|1710072020", "D.TIF|1710072030",
                           "e.jpeg|1710072090", "f.tiff|1710072090", "g.png|1710072090", ".h.jpg|1710072090",
                           "i.jpg/",            "j.Jpg|1710071990", "k.jpg.bak|1710072090"}
            << QStringList{"B.JPG", "D.TIF", "c.tif", "a.jpg", "j.Jpg"};
        QTest::newRow("equal times")
            << QStringList{"b.jpg|1710072000", "B.jpg|1710072000", "a.TIF|1710072000", "_x.jpg|1710072000",
                           "10.jpg|1710072000", "9.jpg|1710072000", "\u00c4.jpg|1710072000", "Z.tif|1710072000"}
            << QStringList{"10.jpg", "9.jpg", "B.jpg", "Z.tif", "_x.jpg", "a.TIF", "b.jpg", "\u00c4.jpg"};
        QTest::newRow("within one millisecond")
            << QStringList{"m1.jpg|1710072000|500100000", "m2.jpg|1710072000|500900000",
                           "m0.jpg|1710072000|500999999", "n.jpg|1710072000|501000000",
                           "o.tif|1710072000|499999999"}
            << QStringList{"n.jpg", "m0.jpg", "m1.jpg", "m2.jpg", "o.tif"};
        QTest::newRow("mixed: ties among distinct times, future, before 1970")
            << QStringList{"p.jpg|1710072000", "Q.jpg|1710072000", "r.tif|1710072005", "s.jpg|4102444800",
                           "t.jpg|-86400",     "u.TIF|1",          "v.jpg|1710071995", "w.jpg|1710072005",
                           "x.jpg|-1"}
            << QStringList{"s.jpg", "r.tif", "w.jpg", "Q.jpg", "p.jpg", "v.jpg", "u.TIF", "x.jpg", "t.jpg"};
        // Clocks went back from 03:00 to 02:00 local time at 01:00 UTC on
        // 2023-10-29. QDir compares local clock readings, so a file from the
        // first 02:30 lists before one from the second 02:10, and 02:10
        // before and after the change count as equal.
        QTest::newRow("daylight-saving change")
            << QStringList{"first0230.jpg|1698539400", "second0210.jpg|1698541800", "second0240.jpg|1698543600",
                           "first0210.jpg|1698538200", "before.jpg|1698535000"}
            << QStringList{"second0240.jpg", "first0230.jpg", "first0210.jpg", "second0210.jpg", "before.jpg"};
    }

    // Qt takes a time of exactly 0 for no time at all and compares such a
    // file equal in time to every other, which orders nothing. They come
    // last, by name; the others keep QDir's order. Enough files for more
    // than an insertion sort.
    void timeZeroComesLast()
    {
        QTemporaryDir dir;
        QTemporaryDir timedOnly;
        QVERIFY(dir.isValid() && timedOnly.isValid());
        QStringList files;
        QStringList timed;
        QStringList zero;
        for (int i = 0; i < 60; ++i) {
            const int n = (i * 23) % 60;
            const QString name = QStringLiteral("f%1.jpg").arg(n);
            if (n % 7 == 3) {
                files << name + QStringLiteral("|0");
                zero << name;
            } else {
                files << name + QStringLiteral("|%1").arg(1710072000 + n * 3 % 50);
                timed << files.last();
            }
        }
        QVERIFY(MakeFolder(dir.path(), files));
        QVERIFY(MakeFolder(timedOnly.path(), timed));
        zero.sort();
        QCOMPARE(CMLocalFileList::List(dir.path(), 100000), QtOrder(timedOnly.path()) + zero);
        QCOMPARE(CMLocalFileList::List(dir.path(), 3), QtOrder(timedOnly.path()).mid(0, 3));
    }

    void sameOrderAsQDir()
    {
        QFETCH(QStringList, files);
        QFETCH(QStringList, expected);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(MakeFolder(dir.path(), files));
        QCOMPARE(QtOrder(dir.path()), expected);
        int total = -1;
        QCOMPARE(CMLocalFileList::List(dir.path(), 100000, &total), expected);
        QCOMPARE(total, expected.size());
        // The platform's shortcut yields Qt's own clock reading for each file.
        for (const QFileInfo& info : QDir(dir.path()).entryInfoList(CMLocalFileList::NameFilters(), QDir::Files)) {
            const CMLocalFileList::Entry viaQt = CMLocalFileList::EntryOf(info);
            const CMLocalFileList::Entry fast = CMLocalFileList::EntryOf(info.filePath(), info);
            QCOMPARE(fast.name, viaQt.name);
            QCOMPARE(fast.timed, viaQt.timed);
            QCOMPARE(fast.sortTime, viaQt.sortTime);
        }
    }

    void keepsTheNewestWhenCut_data()
    {
        QTest::addColumn<int>("maxCount");
        QTest::newRow("none") << 0;
        QTest::newRow("one") << 1;
        QTest::newRow("three, trimmed several times") << 3;
        QTest::newRow("all but one") << 39;
        QTest::newRow("exactly all") << 40;
    }

    void keepsTheNewestWhenCut()
    {
        QFETCH(int, maxCount);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QStringList files;
        for (int i = 0; i < 40; ++i) {
            // Pairs of equal times, written in no particular order.
            const int n = (i * 17) % 40;
            files << QStringLiteral("f%1.jpg|%2").arg(n).arg(1710072000 + n / 2);
        }
        QVERIFY(MakeFolder(dir.path(), files));
        const QStringList all = QtOrder(dir.path());
        QCOMPARE(all.size(), 40);
        QCOMPARE(all.mid(0, 3), (QStringList{"f38.jpg", "f39.jpg", "f36.jpg"}));
        int total = -1;
        QCOMPARE(CMLocalFileList::List(dir.path(), maxCount, &total), all.mid(0, maxCount));
        QCOMPARE(total, 40);
    }

    void missingFolderListsNothing()
    {
        QTemporaryDir dir;
        int total = -1;
        QVERIFY(CMLocalFileList::List(dir.path() + QStringLiteral("/missing"), 100000, &total).isEmpty());
        QCOMPARE(total, 0);
    }
};

KX_TEST_GUILESS_MAIN(TestCMLocalFileList)
#include "tst_CMLocalFileList.moc"
