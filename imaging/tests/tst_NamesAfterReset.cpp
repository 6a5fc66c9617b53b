#include "core/CMLog.h"
#include "core/CMVemraAplSetting.h"
#include "imaging/CMDataAccessVemra.h"
#include "imaging/tests/ImagingTestSupport.h"
#include "testsupport/KxLogSince.h"
#include "testsupport/KxTestMain.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <unistd.h>

// The name counter starts again (a settings file renamed as unreadable, or
// deleted) while the pictures folder still holds the pictures named by it:
// a capture or download is still saved, under a free name, and no picture
// there is touched.
class TestNamesAfterReset : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_Dir;

    QString Pictures() const { return m_Dir.path() + QStringLiteral("/pictures"); }
    static CMVemraAplSetting* Setting() { return ImagingTest::Status()->AplSetting(); }

    static QByteArray Jpeg() { return ImagingTest::Encode(ImagingTest::Picture(8, 8, Qt::green)); }

    // The counter as a settings file without one leaves it (or with the
    // letters and number given).
    static void SetCounter(const QString& letters, int number)
    {
        ImagingTest::Status()->SetValue(STATUS_FILENAME_APP_ALPH_COUNTER, letters, false);
        ImagingTest::Status()->SetValue(STATUS_FILENAME_APP_NUM_COUNTER, number, false);
        Setting()->InitFileName();
    }

    // The generated name without its number: identifier and letters.
    static QString Series()
    {
        const QString name = Setting()->GetFileName(false);
        return name.left(name.size() - CMDataAccessVemra::NAME_DIGITS);
    }

    static QString Name(const QString& series, int number, const QString& extension)
    {
        return QStringLiteral("%1%2.%3").arg(series).arg(number, 8, 10, QLatin1Char('0')).arg(extension);
    }

    // Every entry of the folder with what it holds (a link: its target).
    QMap<QString, QByteArray> Contents() const
    {
        QMap<QString, QByteArray> contents;
        const QFileInfoList entries = QDir(Pictures()).entryInfoList(
            QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
        for (const QFileInfo& entry : entries) {
            if (entry.isSymLink()) {
                contents.insert(entry.fileName(), "-> " + QFile::encodeName(entry.symLinkTarget()));
                continue;
            }
            QFile file(entry.filePath());
            contents.insert(entry.fileName(), file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("?"));
        }
        return contents;
    }

    void Plant(const QString& name, const QByteArray& bytes)
    {
        QFile file(Pictures() + QLatin1Char('/') + name);
        QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::NewOnly), qPrintable(name));
        QCOMPARE(file.write(bytes), qint64(bytes.size()));
    }

    static CMDataAccessVemra::EN_SAVE_RESULT Save(bool download, const QByteArray& bytes)
    {
        if (!download) {
            return CMDataAccessVemra::SaveNewFile(QStringLiteral("Jpg"), bytes);
        }
        CMDataAccessVemra access(nullptr, nullptr);
        CMDataAccessVemra::EN_SAVE_RESULT result = CMDataAccessVemra::SAVE_FAILED;
        access.SaveDownloadFile(QStringLiteral("Internal/IMG_0001.JPG"), true, QDateTime(), bytes, &result);
        return result;
    }

    static int Lines(const QByteArray& log, const char* text)
    {
        int lines = 0;
        for (const QByteArray& line : log.split('\n')) {
            lines += line.contains(text) ? 1 : 0;
        }
        return lines;
    }

private slots:
    void initTestCase()
    {
        EnsureLogInitialized();
        ImagingTest::LoadCodecs();
        QVERIFY(m_Dir.isValid());
        ImagingTest::Status()->InitData();
        QVERIFY(Setting() != nullptr);
    }

    void init()
    {
        QDir(Pictures()).removeRecursively();
        QVERIFY(QDir().mkpath(Pictures()));
        QVERIFY(QFile::setPermissions(Pictures(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                      QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                                      QFile::ExeOther));
        ImagingTest::Status()->SetValue(STATUS_APPLICATION_DATA_DIRECTORY, Pictures(), false);
        CMDataAccessVemra::SetListedHookForTest(nullptr);
    }

    void cleanup() { CMDataAccessVemra::SetListedHookForTest(nullptr); }

    void counterStartedAgain_data()
    {
        QTest::addColumn<bool>("download");
        QTest::addColumn<int>("pictures");     // from the counter's start, each its own bytes
        QTest::addColumn<QString>("others");   // more names planted, ';' between them
        QTest::addColumn<QString>("expected");  // the new picture's letters and number
        QTest::newRow("capture, 2500 pictures") << false << 2500 << QString() << "AA00002500";
        QTest::newRow("download, 2500 pictures") << true << 2500 << QString() << "AA00002500";
        QTest::newRow("one picture") << false << 1 << QString() << "AA00000001";
        QTest::newRow("gaps: past the highest, not into a gap")
            << false << 3 << "AA00000040.Jpg;AA00000007.Jpg" << "AA00000041";
        QTest::newRow("the highest is a TIFF") << false << 2 << "AA00000300.Tif" << "AA00000301";
        QTest::newRow("other letters, other identifier, other shapes not counted")
            << false << 2
            << "AB00009000.Jpg;!ZZZZZZAA00007000.Jpg;AA00006000;AA0000500.Jpg;AA000000400.Jpg;AA00000009x.Jpg"
            << "AA00000002";
        QTest::newRow("a folder and a link among them") << false << 2 << "AA00000020.Jpg/;AA00000030.Jpg@"
                                                        << "AA00000031";
    }

    // One save after the counter started again: one listing, one log line,
    // the new picture past the highest of its series, the others as they
    // were. The counter stays past them: the next save does not search.
    void counterStartedAgain()
    {
        QFETCH(bool, download);
        QFETCH(int, pictures);
        QFETCH(QString, others);
        QFETCH(QString, expected);
        SetCounter(QString(), 0);
        const QString series = Series();
        const QString identifier = series.left(series.size() - 2);
        QVERIFY2(Setting()->GetFileName(false).endsWith(QLatin1String("AA00000000")),
                 qPrintable(Setting()->GetFileName(false)));
        // Earlier pictures of the same kind (a download keeps the unit's
        // extension, here "JPG").
        const QString kind = download ? QStringLiteral("JPG") : QStringLiteral("Jpg");
        for (int i = 0; i < pictures; ++i) {
            Plant(Name(series, i, kind), "picture " + QByteArray::number(i));
        }
        for (QString other : others.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            // '!' stands for another identifier, a trailing '/' for a folder and '@' for a link.
            other.replace(QLatin1Char('!'), QString());
            const QString name = other.startsWith(QLatin1String("ZZZZZZ")) ? other : identifier + other;
            const QString path = Pictures() + QLatin1Char('/') + name;
            if (name.endsWith(QLatin1Char('/'))) {
                QVERIFY(QDir().mkdir(path));
            } else if (name.endsWith(QLatin1Char('@'))) {
                QVERIFY(QFile::link(m_Dir.path() + QStringLiteral("/nowhere"), path.chopped(1)));
            } else {
                Plant(name, "other");
            }
        }
        const QMap<QString, QByteArray> before = Contents();
        const qint64 offset = QFileInfo(LogFilePath()).size();

        const QByteArray bytes = Jpeg();
        QCOMPARE(Save(download, bytes), CMDataAccessVemra::SAVE_DONE);

        QMap<QString, QByteArray> after = Contents();
        const QString added = identifier + expected + (download ? QStringLiteral(".JPG") : QStringLiteral(".Jpg"));
        QVERIFY2(after.contains(added), qPrintable(QStringList(after.keys()).join(QLatin1Char(' ')).right(300)));
        QCOMPARE(after.take(added), bytes);
        QCOMPARE(after.size(), before.size());
        QVERIFY(after == before);
        const QByteArray log = KxLogSince(offset);
        QVERIFY2(log.count('\n') <= 2, log.left(2000).constData());
        QCOMPARE(Lines(log, "taken"), 1);
        QVERIFY2(log.contains(QFile::encodeName(identifier + expected)), log.constData());

        // The counter was kept past them.
        const qint64 second = QFileInfo(LogFilePath()).size();
        QCOMPARE(Save(false, bytes), CMDataAccessVemra::SAVE_DONE);
        const QString next = Name(series, expected.rightRef(8).toInt() + 1, QStringLiteral("Jpg"));
        QVERIFY2(QFileInfo::exists(Pictures() + QLatin1Char('/') + next), qPrintable(next));
        QCOMPARE(Lines(KxLogSince(second), "taken"), 0);
    }

    // At the last number of its letters, the counter carries on to the next
    // letters.
    void takenAtTheLastNumber()
    {
        SetCounter(QStringLiteral("AA"), 99999990);
        const QString series = Series();
        for (int number = 99999990; number <= 99999999; ++number) {
            Plant(Name(series, number, QStringLiteral("Jpg")), "old");
        }
        QCOMPARE(Save(false, Jpeg()), CMDataAccessVemra::SAVE_DONE);
        const QString carried = series.chopped(2) + QStringLiteral("AB00000000.Jpg");
        QCOMPARE(Contents().value(carried), Jpeg());
        QCOMPARE(Contents().size(), 11);
    }

    void nameMadeAfterListing_data()
    {
        QTest::addColumn<bool>("asLink");
        QTest::newRow("file made") << false;
        QTest::newRow("dangling link made") << true;
    }

    // A name taken between the listing and the link is skipped too: the
    // newcomer stays as it is and the picture goes past it.
    void nameMadeAfterListing()
    {
        QFETCH(bool, asLink);
        SetCounter(QString(), 0);
        const QString series = Series();
        for (int i = 0; i < 5; ++i) {
            Plant(Name(series, i, QStringLiteral("Jpg")), "picture");
        }
        const QString raced = Pictures() + QLatin1Char('/') + Name(series, 5, QStringLiteral("Jpg"));
        const QString target = m_Dir.path() + QStringLiteral("/raced");
        int listings = 0;
        CMDataAccessVemra::SetListedHookForTest([&]() {
            if (++listings == 1) {
                if (asLink) {
                    QFile::link(target, raced);
                } else {
                    QFile file(raced);
                    file.open(QIODevice::WriteOnly);
                    file.write("newcomer");
                }
            }
        });
        QCOMPARE(Save(false, Jpeg()), CMDataAccessVemra::SAVE_DONE);
        QCOMPARE(listings, 2);
        const QMap<QString, QByteArray> after = Contents();
        QCOMPARE(after.value(Name(series, 6, QStringLiteral("Jpg"))), Jpeg());
        if (asLink) {
            QVERIFY(QFileInfo(raced).isSymLink());
            QVERIFY(!QFileInfo::exists(target));
        } else {
            QCOMPARE(after.value(Name(series, 5, QStringLiteral("Jpg"))), QByteArray("newcomer"));
        }
        QCOMPARE(after.size(), 7);
    }

    // A name that is taken again after every listing ends the save after a
    // few listings, with a log line; no temporary file is left.
    void takenAfterEveryListing()
    {
        SetCounter(QString(), 0);
        const QString series = Series();
        Plant(Name(series, 0, QStringLiteral("Jpg")), "picture");
        // Each listing is followed at once by a name past everything listed.
        int listings = 0;
        CMDataAccessVemra::SetListedHookForTest([&]() {
            ++listings;
            QFile file(Pictures() + QLatin1Char('/') + Name(series, listings, QStringLiteral("Jpg")));
            file.open(QIODevice::WriteOnly);
        });
        const qint64 offset = QFileInfo(LogFilePath()).size();
        QCOMPARE(Save(false, Jpeg()), CMDataAccessVemra::SAVE_FAILED);
        CMDataAccessVemra::SetListedHookForTest(nullptr);
        QCOMPARE(listings, CMDataAccessVemra::MAX_NAME_LISTINGS);
        const QByteArray log = KxLogSince(offset);
        QVERIFY2(log.contains("No free file name"), log.constData());
        for (const QString& name : Contents().keys()) {
            QVERIFY2(!name.startsWith(QLatin1Char('.')), qPrintable(name));
        }
    }
};

KX_TEST_MAIN(TestNamesAfterReset)
#include "tst_NamesAfterReset.moc"
