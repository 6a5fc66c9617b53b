#include "core/CMLog.h"
#include "core/CMVemraAplSetting.h"
#include "imaging/CMDataAccessVemra.h"
#include "imaging/tests/ImagingTestSupport.h"
#include "testsupport/KxAwait.h"
#include "testsupport/KxLogSince.h"
#include "testsupport/KxTestMain.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <unistd.h>

#include <algorithm>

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

    // Entries of the folder (hidden ones too) as QDir lists them.
    QStringList Listed() const
    {
        return QDir(Pictures()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                          QDir::Name);
    }

    // Names of the folder that share identifier, letters and number with
    // another one, in any case and extension; empty when none do.
    QString SameNumbers() const
    {
        static const QRegularExpression numbered(QStringLiteral("^([A-Za-z]*[0-9]{8})\\..+$"));
        QMap<QString, QStringList> byNumber;
        for (const QString& name : Listed()) {
            const QRegularExpressionMatch match = numbered.match(name);
            if (match.hasMatch()) {
                byNumber[match.captured(1).toUpper()].append(name);
            }
        }
        QStringList shared;
        for (const QStringList& names : qAsConst(byNumber)) {
            if (names.size() > 1) {
                shared.append(names.join(QLatin1Char('=')));
            }
        }
        return shared.join(QLatin1Char(' '));
    }

    // "ID" in a planted name stands for the identifier, "id" for it in small letters.
    static QString Spelled(QString name, const QString& identifier)
    {
        if (name.startsWith(QLatin1String("ID"))) {
            name.replace(0, 2, identifier);
        } else if (name.startsWith(QLatin1String("id"))) {
            name.replace(0, 2, identifier.toLower());
        }
        return name;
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

    void numberFreeInEveryCaseAndExtension_data()
    {
        QTest::addColumn<QString>("planted");   // ';' between names
        QTest::addColumn<QString>("letters");   // the counter before the save
        QTest::addColumn<int>("number");
        QTest::addColumn<QString>("kind");      // capture, tiff or download
        QTest::addColumn<QString>("expected");  // the new file's name
        QTest::addColumn<QString>("line");      // what the one log line says
        QTest::newRow("capture after a download of its number")
            << "IDAA00000000.JPG" << "AA" << 0 << "capture" << "IDAA00000001.Jpg" << "taken";
        QTest::newRow("capture after a download in small letters")
            << "idaa00000000.jpg" << "AA" << 0 << "capture" << "IDAA00000001.Jpg" << "taken";
        QTest::newRow("download after a capture of its number")
            << "IDAA00000000.Jpg" << "AA" << 0 << "download" << "IDAA00000001.JPG" << "taken";
        QTest::newRow("TIFF after a JPEG of its number")
            << "IDAA00000000.Jpg" << "AA" << 0 << "tiff" << "IDAA00000001.Tif" << "taken";
        QTest::newRow("ten hand-made files, AA to AE full at the top")
            << "IDAA00000000.Jpg;IDAA99999999.Jpg;IDAB00000000.Jpg;IDAB99999999.Jpg;IDAC00000000.Jpg;"
               "IDAC99999999.Jpg;IDAD00000000.Jpg;IDAD99999999.Jpg;IDAE00000000.Jpg;IDAE99999999.Jpg"
            << "AA" << 0 << "capture" << "IDAA00000001.Jpg" << "taken";
        QTest::newRow("first save after a restart: past every extension")
            << "IDAA00000000.Jpg;IDAA00000004.tif;IDAA00000009.JPG;idaa00000007.jpeg" << "AA" << 0 << "capture"
            << "IDAA00000010.Jpg" << "taken";
        QTest::newRow("first save after a restart: a free number below the pictures")
            << "IDAA00000000.Jpg;IDAA00000001.Jpg;IDAA00000008.TIF" << "AA" << 3 << "capture" << "IDAA00000009.Jpg"
            << "below";
        QTest::newRow("full at the top, the next letters empty")
            << "IDAA99999999.tif" << "AA" << 99999999 << "capture" << "IDAB00000000.Jpg" << "taken";
        QTest::newRow("full at the top, past the next letters' pictures")
            << "IDAA00000000.Jpg;IDAA99999999.Jpg;IDAB00000005.jpg" << "AA" << 0 << "capture" << "IDAB00000006.Jpg"
            << "taken";
        QTest::newRow("past the pictures already: no line")
            << "IDAA00000000.JPG;IDAA00000001.tif" << "AA" << 2 << "capture" << "IDAA00000002.Jpg" << "";
    }

    // A save takes a number that no file of its series holds, in any case
    // and any extension: copied to a disk that ignores case, no picture
    // replaces another. The folder is read by QDir, not by our own listing.
    void numberFreeInEveryCaseAndExtension()
    {
        QFETCH(QString, planted);
        QFETCH(QString, letters);
        QFETCH(int, number);
        QFETCH(QString, kind);
        QFETCH(QString, expected);
        QFETCH(QString, line);
        SetCounter(letters, number);
        const QString identifier = Series().chopped(2);
        QStringList names;
        for (const QString& name : planted.split(QLatin1Char(';'))) {
            names.append(Spelled(name, identifier));
            Plant(names.last(), "planted " + names.last().toUtf8());
        }
        const qint64 offset = QFileInfo(LogFilePath()).size();
        const QByteArray bytes = kind == QLatin1String("tiff") ? ImagingTest::Encode(ImagingTest::Picture(8, 8, Qt::red), "TIFF")
                                                               : Jpeg();
        const CMDataAccessVemra::EN_SAVE_RESULT result =
            kind == QLatin1String("tiff") ? CMDataAccessVemra::SaveNewFile(QStringLiteral("Tif"), bytes)
                                          : Save(kind == QLatin1String("download"), bytes);
        QCOMPARE(result, CMDataAccessVemra::SAVE_DONE);
        const QString shared = SameNumbers();
        QVERIFY2(shared.isEmpty(), qPrintable("one number under two names: " + shared));

        const QString added = Spelled(expected, identifier);
        QStringList wanted = names;
        wanted.append(added);
        std::sort(wanted.begin(), wanted.end());
        QVERIFY2(Listed() == wanted, qPrintable(QStringLiteral("not saved as %1, the folder holds: %2")
                                                    .arg(added, Listed().join(QLatin1Char(' ')))));
        const QMap<QString, QByteArray> contents = Contents();
        QVERIFY2(contents.value(added) == bytes, "the new file does not hold the saved bytes");
        for (const QString& name : qAsConst(names)) {
            QVERIFY2(contents.value(name) == "planted " + name.toUtf8(), qPrintable(name + " was changed"));
        }
        QVERIFY(FlushLog(KX_AWAIT_MSEC));
        const QByteArray log = KxLogSince(offset);
        if (line.isEmpty()) {
            QVERIFY2(!log.contains("File name"), log.constData());
        } else {
            QCOMPARE(Lines(log, "File name"), 1);
            const QString named = QStringLiteral("File name %1%2.").arg(identifier + letters).arg(number, 8, 10, QLatin1Char('0'));
            QVERIFY2(Lines(log, qPrintable(named)) == 1 &&
                         log.contains(line.toUtf8()),
                     log.constData());
        }
    }

    // The counter starts again between runs (the settings file set aside or
    // deleted) while captures and downloads of every kind keep coming: no
    // two pictures ever share a number, within a run or across a restart.
    void resetBetweenRuns()
    {
        SetCounter(QString(), 0);
        const QByteArray tiff = ImagingTest::Encode(ImagingTest::Picture(8, 8, Qt::red), "TIFF");
        for (int run = 0; run < 3; ++run) {
            // A new run: its counter from the start, and no look at the folder yet.
            SetCounter(QString(), 0);
            CMDataAccessVemra::ForgetFolderLookForTest();
            QCOMPARE(Save(true, Jpeg()), CMDataAccessVemra::SAVE_DONE);
            QCOMPARE(Save(false, Jpeg()), CMDataAccessVemra::SAVE_DONE);
            QCOMPARE(CMDataAccessVemra::SaveNewFile(QStringLiteral("Tif"), tiff), CMDataAccessVemra::SAVE_DONE);
            // Within the run, the counter set back too: files of this run
            // hold its numbers, in other extensions.
            SetCounter(QString(), 0);
            QCOMPARE(CMDataAccessVemra::SaveNewFile(QStringLiteral("Tif"), tiff), CMDataAccessVemra::SAVE_DONE);
            QCOMPARE(Listed().size(), 4 * (run + 1));
            const QString shared = SameNumbers();
            QVERIFY2(shared.isEmpty(), qPrintable(QStringLiteral("run %1: one number under two names: %2").arg(run).arg(shared)));
        }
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
