#include "core/CMEventLoopProbe.h"
#include "core/CMLog.h"
#include "core/CMSettingsWriter.h"
#include "core/CMStatusKeyDef.h"
#include "core/CMStatusManager.h"
#include "core/CMVemraAplSetting.h"
#include "testsupport/KxLogSince.h"
#include "testsupport/CollidingNamesSupport.h"
#include "testsupport/KxAwait.h"
#include "testsupport/KxHostileSettings.h"
#include "testsupport/KxTestMain.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>

#include <memory>
#include <sys/stat.h>
#include <time.h>

// Favourites at the page's bound: a star tap costs the GUI thread the same
// as with ten, the file is written off it once per batch, a file with more
// names than the bound is cut at read, and a write that fails leaves the
// mark as the file keeps it.
class TestFavoritesAtBound : public QObject
{
    Q_OBJECT

private:
    static QString SettingDir()
    {
        return QStandardPaths::writableLocation(QStandardPaths::DataLocation) + "/Setting";
    }
    static QString IniPath() { return SettingDir() + "/KXM9Viewer.ini"; }
    // What identifies the file on disk and its content.
    static QByteArray FileStamp()
    {
        struct stat st = {};
        if (::stat(QFile::encodeName(IniPath()).constData(), &st) != 0) {
            return QByteArray();
        }
        return QByteArray::number(qulonglong(st.st_ino)) + ' ' + QByteArray::number(qlonglong(st.st_size)) + ' ' +
               QByteArray::number(qlonglong(st.st_mtim.tv_sec)) + '.' +
               QByteArray::number(qlonglong(st.st_mtim.tv_nsec));
    }
    static std::unique_ptr<CMStatusManager> StartStore()
    {
        std::unique_ptr<CMStatusManager> store(new CMStatusManager());
        store->InitData();
        return store;
    }
    static int FavoriteKeysInFile()
    {
        QSettings ini(IniPath(), QSettings::IniFormat);
        ini.beginGroup(GROUP_MY_FAVORITE_INFO);
        return ini.childKeys().size();
    }

    // The calling thread's CPU time, in ns: the machine's load is not in it.
    static qint64 ThreadCpuNsec()
    {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
    }
    // The least CPU time of three starts of a store with these favourites.
    static qint64 StartWith(const QStringList& names)
    {
        QByteArray bytes("[MyFavoriteInfo]\n");
        for (int i = 0; i < names.size(); ++i) {
            if (i % 10 == 0) {
                bytes += "MyFavoriteInfo" + QByteArray::number(i / 10) + '=';
            }
            bytes += names.at(i).toUtf8() + ',';
            if (i % 10 == 9) {
                bytes += '\n';
            }
        }
        qint64 least = -1;
        for (int round = 0; round < 3; ++round) {
            QDir(SettingDir()).removeRecursively();
            QDir().mkpath(SettingDir());
            QFile file(IniPath());
            if (!file.open(QIODevice::WriteOnly) || file.write(bytes + '\n') != bytes.size() + 1) {
                return -1;
            }
            file.close();
            const qint64 start = ThreadCpuNsec();
            auto store = StartStore();
            const qint64 spent = ThreadCpuNsec() - start;
            if (store->FavoriteCount() != names.size()) {
                return -1;
            }
            least = least < 0 ? spent : qMin(least, spent);
        }
        return least;
    }

private slots:
    void init()
    {
        QDir(SettingDir()).removeRecursively();
    }

    void tapAtTheBoundCostsTheGuiThreadNoWrite()
    {
        const int nameLength = 255;
        QVERIFY(KxHostileSettings::AppendFavorites(IniPath(), CMStatusManager::MAX_FAVORITES + 10, nameLength));
        auto store = StartStore();
        QCOMPARE(store->FavoriteCount(), CMStatusManager::MAX_FAVORITES);
        QVERIFY(KxLogText().contains(QStringLiteral("Favorites: 10 names beyond the first %1 not read")
                                       .arg(CMStatusManager::MAX_FAVORITES)));
        CMSettingsWriter* writer = store->AplSetting()->Writer();
        QVERIFY(writer != nullptr);
        // One batch, however long the taps take on a loaded machine.
        writer->SetBatchMsec(KX_AWAIT_MSEC);
        QVERIFY(writer->Flush(KX_AWAIT_MSEC));
        const int writesBefore = writer->WritesDone();
        const QByteArray before = FileStamp();

        // Full: a new name is refused, a known one can go and come back.
        const QString known = KxHostileSettings::FavoriteName(5, nameLength);
        QVERIFY(!store->SetFavorite(QStringLiteral("?new.jpg"), true));
        QVERIFY(!store->IsFavorite(QStringLiteral("?new.jpg")));
        QVERIFY(store->SetFavorite(known, false));
        QVERIFY(store->SetFavorite(QStringLiteral("?new.jpg"), true));
        for (int i = 0; i < 20; ++i) {
            const QString name = KxHostileSettings::FavoriteName(100 + i, nameLength);
            QVERIFY(store->SetFavorite(name, false));
            QVERIFY(!store->IsFavorite(name));
        }
        // Nothing was written while the GUI thread tapped.
        QCOMPARE(FileStamp(), before);
        QCOMPARE(writer->WritesDone(), writesBefore);

        // The batch is written once, whole.
        QVERIFY(writer->Flush(KX_AWAIT_MSEC));
        QCOMPARE(writer->WritesDone(), writesBefore + 1);
        QSettings ini(IniPath(), QSettings::IniFormat);
        ini.beginGroup(GROUP_MY_FAVORITE_INFO);
        const QStringList keys = ini.childKeys();
        QCOMPARE(keys.size(), (CMStatusManager::MAX_FAVORITES - 20) / 10);
        QStringList names;
        for (const QString& key : keys) {
            // Written quoted: one text of ten names, each followed by ",".
            names << ini.value(key).toString().split(QLatin1Char(','), Qt::SkipEmptyParts);
        }
        QCOMPARE(names.size(), CMStatusManager::MAX_FAVORITES - 20);
        QVERIFY(names.contains(QStringLiteral("?new.jpg")));
        QVERIFY(!names.contains(known));
        QVERIFY(!names.contains(KxHostileSettings::FavoriteName(110, nameLength)));
        QVERIFY(names.contains(KxHostileSettings::FavoriteName(99, nameLength)));

        // Taps while the writer writes: the thread that taps goes on answering.
        writer->SetBatchMsec(0);
        const int writesThen = writer->WritesDone();
        CMEventLoopProbe probe;
        probe.Start();
        for (int i = 0; i < 5; ++i) {
            const QString name = KxHostileSettings::FavoriteName(200 + i, nameLength);
            QVERIFY(store->SetFavorite(name, false));
            QVERIFY(QTest::qWaitFor([&] { return writer->WritesDone() > writesThen + i; }, KX_AWAIT_MSEC));
        }
        probe.Stop();
        QVERIFY2(probe.LongestOwnStallMsec() < 1000, qPrintable(QString::number(probe.LongestOwnStallMsec())));
    }

    void exitWriteLands()
    {
        {
            auto store = StartStore();
            store->AplSetting()->Writer()->SetBatchMsec(KX_AWAIT_MSEC);
            QVERIFY(store->SetFavorite(QStringLiteral("?kept.jpg"), true));
            store->SaveData();
        }
        auto again = StartStore();
        QVERIFY(again->IsFavorite(QStringLiteral("?kept.jpg")));
        QCOMPARE(FavoriteKeysInFile(), 1);
    }

    // A full settings disk: the star lights at the tap, and goes off again
    // when the file cannot keep it; a mark the file holds stays.
    void failedWriteShowsWhatIsStored()
    {
        {
            auto store = StartStore();
            QVERIFY(store->SetFavorite(QStringLiteral("?stored.jpg"), true));
            store->SaveData();
        }
        auto store = StartStore();
        CMSettingsWriter* writer = store->AplSetting()->Writer();
        writer->SetFailWrites(true);
        QSignalSpy stored(store.get(), &CMStatusManager::FavoriteStored);
        QVERIFY(store->SetFavorite(QStringLiteral("?new.jpg"), true));
        QVERIFY(store->SetFavorite(QStringLiteral("?stored.jpg"), false));
        QVERIFY(store->IsFavorite(QStringLiteral("?new.jpg")));
        QTRY_COMPARE_WITH_TIMEOUT(stored.count(), 2, KX_AWAIT_MSEC);
        QVERIFY(!store->IsFavorite(QStringLiteral("?new.jpg")));
        QVERIFY(store->IsFavorite(QStringLiteral("?stored.jpg")));
        QVERIFY(KxLogText().contains("Favorite not stored, the settings file is not written: [?new.jpg]"));
        QVERIFY(KxLogText().contains("settings file not written"));
        // The disk has room again: a new tap is stored.
        writer->SetFailWrites(false);
        QVERIFY(store->SetFavorite(QStringLiteral("?later.jpg"), true));
        QVERIFY(writer->Flush(KX_AWAIT_MSEC));
        QSettings ini(IniPath(), QSettings::IniFormat);
        QCOMPARE(ini.value("MyFavoriteInfo/MyFavoriteInfo0").toString(), QStringLiteral("?later.jpg,?stored.jpg,"));
    }
    // Favourites chosen to share Qt's hash of text are read in about the
    // time plain names of the same length take, not a walk over the names
    // read before each.
    void collidingNamesReadAsQuickly()
    {
        const QString tooHigh = Colliding::CollidingCostTooHigh(5000, QStringLiteral("?"), StartWith);
        QVERIFY2(tooHigh.isEmpty(), qPrintable(tooHigh));
    }
};

KX_TEST_GUILESS_MAIN(TestFavoritesAtBound)
#include "tst_FavoritesAtBound.moc"
