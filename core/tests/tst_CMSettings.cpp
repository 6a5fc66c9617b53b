/*
 * Tests the settings store and status store by seeding the real ini file with QSettings or raw
 * bytes, starting a store, and comparing its values, the file and the log text. Seeding blocks are
 * closed before StartStore runs so their QSettings writes are on disk before the store is
 * initialised. A test sees data written without SaveData only because the store itself writes it.
 * The log is never cleared, so log checks search text left by earlier tests as well.
 */
#include "core/CMLog.h"
#include "core/CMStatusKeyDef.h"
#include "core/CMLogText.h"
#include "core/CMStatusManager.h"
#include "core/CMVemraAplSetting.h"
#include "testsupport/KxAwait.h"
#include "testsupport/KxTestMain.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>

#include <algorithm>
#include <memory>

// Settings file store and status store against a real ini file in a
// temporary home. Each test starts from an empty settings folder.
class TestCMSettings : public QObject
{
    Q_OBJECT

private:
    // The folder the tests expect to hold the ini file. It is built from the process's writable
    // DataLocation, so it moves with whatever location Qt reports for the test run.
    static QString SettingDir()
    {
        return QStandardPaths::writableLocation(QStandardPaths::DataLocation) + "/Setting";
    }
    // Every test seeds and reads this exact path. If the store wrote a different file name, the
    // seeded values would never be seen.
    static QString IniPath() { return SettingDir() + "/KXM9Viewer.ini"; }
    // Compared with both Applaction_Data_Directory and GetAplDir("Image"), so the image folder
    // lives under Pictures rather than under DataLocation.
    static QString ImageDir()
    {
        return QStandardPaths::writableLocation(QStandardPaths::PicturesLocation) + "/KXM9Viewer";
    }
    // Returns an empty string when the file cannot be opened, so a missing log makes the contains
    // checks fail instead of aborting the test.
    static QString ReadFile(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    static QString ReadLog() { return ReadFile(LogFilePath()); }

    // Seeded file values, favorites and pending secrets are expected to be visible once this
    // returns. Tests that only need an empty store build CMStatusManager without InitData.
    static std::unique_ptr<CMStatusManager> StartStore()
    {
        std::unique_ptr<CMStatusManager> store(new CMStatusManager());
        store->InitData();
        return store;
    }

private slots:
    // Runs before every test function and every data row. The log file is not removed, which is
    // why debugMode counts log lines before and after.
    void init()
    {
        QDir(SettingDir()).removeRecursively();
        QDir(ImageDir()).removeRecursively();
    }

    void firstStartCreatesFileWithEveryDefault()
    {
        auto store = StartStore();
        store->SaveData();
        QVERIFY(QDir(SettingDir()).exists());
        QVERIFY(QDir(ImageDir()).exists());

        QSettings ini(IniPath(), QSettings::IniFormat);
        const QStringList expectedKeys = store->AplSetting()->RegisteredKeys();
        QCOMPARE(expectedKeys.size(), 28);
        QStringList fileKeys = ini.allKeys();
        fileKeys.sort();
        QStringList withGroups;
        // Keys are matched by the "/key" suffix because the file stores them under groups. A key
        // written under two groups counts twice and fails.
        for (const QString& key : expectedKeys) {
            QVERIFY2(std::count_if(fileKeys.cbegin(), fileKeys.cend(),
                               [&key](const QString& k) { return k.endsWith("/" + key); }) == 1,
                 qPrintable(key));
        }
        QCOMPARE(fileKeys.size(), 28);

        // The three path keys hold the same absolute paths that the helpers derive, so they are
        // recomputed rather than kept from an older file.
        QCOMPARE(ini.value("Common/IniFile_Full_Path").toString(), IniPath());
        QCOMPARE(ini.value("Common/IniFile_Full_Directory").toString(), SettingDir());
        QCOMPARE(ini.value("Common/Applaction_Data_Directory").toString(), ImageDir());
        QCOMPARE(ini.value("RecordSetting/Select_Image_Format_Type").toString(), QString("Jpeg"));
        // Booleans and numbers are compared as text because QSettings returns untyped strings for
        // values read back from an ini file.
        QCOMPARE(ini.value("RecordSetting/Select_Overlay").toString(), QString("false"));
        QCOMPARE(ini.value("ConnectSetting/Select_Connect_No").toString(), QString("0"));
        QCOMPARE(ini.value("LiveSpeedSetting/LiveSpeed").toString(), QString("false"));
        QCOMPARE(ini.value("ConnectSetting/Connection2Name").toString(), QString("Connection 2"));
        QCOMPARE(ini.value("ConnectSetting/Connection3IPAddress").toString(), QString("127.0.0.3"));
        QCOMPARE(ini.value("ConnectSetting/Connection1UserID").toString(), QString("User1"));
        // Passwords for connections 1 to 3 must exist as keys even though their value is empty.
        for (int i = 1; i <= 3; ++i) {
            const QString key = QString("ConnectSetting/Connection%1Password").arg(i);
            QVERIFY(ini.contains(key));
            QCOMPARE(ini.value(key).toString(), QString());
        }
        QCOMPARE(ini.value("ViewFolderSetting/Select_View_Directory").toString(), QString("Internal"));
        QCOMPARE(ini.value("ThumbnailView/Thumbnail_M9_Display_Mode").toString(), QString("1"));
        // Runtime and event keys never reach the file.
        QVERIFY(!ini.contains("Common/CameraActive"));
        QVERIFY(fileKeys.filter("Event_").isEmpty());
        QVERIFY(!ini.childGroups().contains("MyFavoriteInfo"));
    }

    void pathKeysAreRewrittenAtStart()
    {
        QDir().mkpath(SettingDir());
        {
            QSettings ini(IniPath(), QSettings::IniFormat);
            ini.setValue("Common/Applaction_Data_Directory", "/elsewhere/KXM9Viewer");
            ini.setValue("Common/IniFile_Full_Path", "/elsewhere/x.ini");
        }
        auto store = StartStore();
        // The stale directory is replaced by the current one, and the old value is logged with the
        // "Before App Dir = " prefix.
        QCOMPARE(store->GetValue(STATUS_APPLICATION_DATA_DIRECTORY).toString(), ImageDir());
        QCOMPARE(store->GetValue(STATUS_INIFILE_FULL_PATH).toString(), IniPath());
        QVERIFY(ReadLog().contains("Before App Dir = /elsewhere/KXM9Viewer"));
    }

    void folderThatCannotBeMadeIsLogged()
    {
        // A file where the image folder should be.
        QDir().mkpath(QFileInfo(ImageDir()).absolutePath());
        // A plain file at the image folder's path makes folder creation fail. Its parent is
        // created first so the file itself can be written.
        QFile blocker(ImageDir());
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        {
            CMVemraAplSetting setting;
            // MakeAplDir returns false on failure rather than throwing. The error line in the log
            // holds the full path in brackets.
            QVERIFY(!setting.MakeAplDir());
        }
        QVERIFY(ReadLog().contains("ERROR - Folder creation failed [" + ImageDir() + "]"));
        // The blocker is a file, which the folder removal in init does not take away, so it is
        // deleted here to keep later tests from failing.
        QFile::remove(ImageDir());
    }

    // The saved files' names come from the store that reads and writes the
    // settings file, and their counters go back to it: no other store
    // (which would write the same file on its own) is made for them.
    void fileNameCountersStayInTheirStore()
    {
        QDir().mkpath(SettingDir());
        {
            QSettings ini(IniPath(), QSettings::IniFormat);
            ini.setValue("Common/FileName_App_Identifier", "QWERTY");
            ini.setValue("Common/FileName_App_Alph_Counter", "AB");
            ini.setValue("Common/FileName_App_Num_Counter", 41);
        }
        auto store = StartStore();
        // The name is the identifier, then the letter counter, then the number counter padded to
        // eight digits: QWERTY + AB + 00000041.
        QCOMPARE(store->AplSetting()->GetFileName(false), QStringLiteral("QWERTYAB00000041"));
        QCOMPARE(store->AplSetting()->GetNextFileName(false), QStringLiteral("QWERTYAB00000042"));
        QCOMPARE(store->GetValue(STATUS_FILENAME_APP_NUM_COUNTER).toInt(), 42);
        store->SaveData();
        QCOMPARE(QSettings(IniPath(), QSettings::IniFormat).value("Common/FileName_App_Num_Counter").toInt(),
                 42);
    }

    // An empty subfolder name gives the bare DataLocation, while "Image" maps to the Pictures
    // folder, not a subfolder of DataLocation.
    void aplDirPaths()
    {
        CMVemraAplSetting setting;
        QCOMPARE(setting.GetAplDir(QString()), QStandardPaths::writableLocation(QStandardPaths::DataLocation));
        QCOMPARE(setting.GetAplDir("Image"), ImageDir());
        // Joining the location and the folder must not produce a doubled separator.
        QVERIFY(!setting.GetAplDir("Image").contains("//"));
    }

    void registryReads()
    {
        CMVemraAplSetting setting;
        // An explicit default wins over the registered one for a key the file lacks.
        QCOMPARE(setting.GetValue(STATUS_CONNECTION1_NAME, "explicit").toString(), QString("explicit"));
        // The sentinel selects the registered default; the first read stored the explicit one.
        QCOMPARE(setting.GetValue(STATUS_CONNECTION2_NAME, CMVemraAplSetting::NO_DEFAULT_VALUE).toString(),
                 QString("Connection 2"));
        // An integer default is not mistaken for the sentinel.
        QCOMPARE(setting.GetValue(STATUS_SELECT_VIEW, 0).toInt(), 0);
        // An unregistered key: invalid, and the file is not touched.
        QVERIFY(!setting.GetValue("NotAKey", CMVemraAplSetting::NO_DEFAULT_VALUE).isValid());
        // SetValue reports false for a key that was never registered.
        QVERIFY(!setting.SetValue("NotAKey", 1));
        setting.AddKey("Common", STATUS_CONNECTION1_NAME, "ignored");
        // Sync flushes pending writes so the separate QSettings below reads what the setting
        // object wrote.
        setting.Sync();
        QSettings ini(IniPath(), QSettings::IniFormat);
        QVERIFY(!ini.contains("NotAKey") && !ini.contains("/NotAKey") && !ini.contains("Common/NotAKey"));
        QCOMPARE(ini.value("ConnectSetting/Connection1Name").toString(), QString("explicit"));
        QVERIFY(!ini.contains("Common/Connection1Name"));
        // Resource texts: missing key reads "" and is added empty.
        QCOMPARE(setting.GetResourceText("Title"), QString());
        // An empty group writes the key at the top level, where it is read back without a group
        // prefix.
        setting.WriteIniValue(QString(), "TopLevel", 5);
        setting.Sync();
        QSettings again(IniPath(), QSettings::IniFormat);
        QVERIFY(again.contains("Resources_ENG/Title"));
        QCOMPARE(again.value("TopLevel").toInt(), 5);
    }

    // Each row writes the same value twice. For example, an unknown key with the notify flag is
    // inserted by the first write without a signal and notified by the second, giving 1.
    // SetValueNotify signals on both writes whether or not the key exists.
    void setValueNotification_data()
    {
        QTest::addColumn<bool>("known");
        QTest::addColumn<bool>("useNotifyCall");
        QTest::addColumn<bool>("notifyFlag");
        QTest::addColumn<int>("expectedSignals");
        // Two equal writes in a row.
        QTest::newRow("known, SetValue notify") << true << false << true << 2;
        QTest::newRow("known, SetValue silent") << true << false << false << 0;
        QTest::newRow("unknown, SetValue notify: first write inserts silently") << false << false << true << 1;
        QTest::newRow("known, SetValueNotify") << true << true << true << 2;
        QTest::newRow("unknown, SetValueNotify") << false << true << true << 2;
    }

    void setValueNotification()
    {
        QFETCH(bool, known);
        QFETCH(bool, useNotifyCall);
        QFETCH(bool, notifyFlag);
        QFETCH(int, expectedSignals);
        CMStatusManager store;
        if (known) {
            // Seeds the key silently before the spy exists, so only the two writes in the loop are
            // counted.
            store.SetValue("Key", 3, false);
        }
        QSignalSpy spy(&store, &CMStatusManager::ChangeStatusEvent);
        // The same value again still notifies.
        for (int i = 0; i < 2; ++i) {
            if (useNotifyCall) {
                store.SetValueNotify("Key", 3);
            } else {
                store.SetValue("Key", 3, notifyFlag);
            }
        }
        QCOMPARE(spy.count(), expectedSignals);
        if (spy.count() > 0) {
            // The signal carries the key as argument 0 and the value as argument 1.
            QCOMPARE(spy.first().at(0).toString(), QString("Key"));
            QCOMPARE(spy.first().at(1).toInt(), 3);
        }
        QCOMPARE(store.GetValue("Key").toInt(), 3);
    }

    void equalValueKeepsStoredType()
    {
        QDir().mkpath(SettingDir());
        {
            QSettings ini(IniPath(), QSettings::IniFormat);
            ini.setValue("ViewFolderSetting/Select_View", "0");
        }
        auto store = StartStore();
        // A value read from the file is held as a QString.
        QCOMPARE(store->GetValue(STATUS_SELECT_VIEW).userType(), int(QMetaType::QString));
        store->SetValue(STATUS_SELECT_VIEW, 0, false);
        QCOMPARE(store->GetValue(STATUS_SELECT_VIEW).userType(), int(QMetaType::QString));
        store->SetValue(STATUS_SELECT_VIEW, 1, false);
        QCOMPARE(store->GetValue(STATUS_SELECT_VIEW).toInt(), 1);
        store->AplSetting()->Sync();
        QCOMPARE(QSettings(IniPath(), QSettings::IniFormat).value("ViewFolderSetting/Select_View").toInt(), 1);
    }

    void unknownKeyReadLogs()
    {
        CMStatusManager store;
        // A store without InitData has no value for this key: the read returns an invalid QVariant
        // and logs a "Param Error" line naming the key.
        QVERIFY(!store.GetValue(STATUS_WINDOWS_SIZE).isValid());
        QVERIFY(ReadLog().contains("Param Error [Windows_Size]"));
    }

    // Favorites are written ten names per key. For example, 25 names become MyFavoriteInfo0 to
    // MyFavoriteInfo2 holding 10, 10 and 5 names, and zero names write no key at all.
    void favorites_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QList<int>>("namesPerKey");
        QTest::newRow("none") << 0 << QList<int>{};
        QTest::newRow("ten") << 10 << QList<int>{10};
        QTest::newRow("eleven") << 11 << QList<int>{10, 1};
        QTest::newRow("twenty-five") << 25 << QList<int>{10, 10, 5};
    }

    void favorites()
    {
        QFETCH(int, count);
        QFETCH(QList<int>, namesPerKey);
        {
            auto store = StartStore();
            for (int i = 0; i < count; ++i) {
                // Names are padded to three digits (IMG000, IMG001, ...), so they keep their order
                // when sorted.
                QVERIFY(store->SetFavorite(QString("IMG%1.Jpg").arg(i, 3, 10, QChar('0')), true));
            }
            // Added and removed before saving, so it must appear in no key and fail IsFavorite
            // after the restart.
            store->SetFavorite("dropped.Jpg", true);
            store->SetFavorite("dropped.Jpg", false);
            store->SaveData();
        }
        QSettings ini(IniPath(), QSettings::IniFormat);
        ini.beginGroup("MyFavoriteInfo");
        QStringList keys = ini.childKeys();
        keys.sort();
        QCOMPARE(keys.size(), namesPerKey.size());
        for (int i = 0; i < namesPerKey.size(); ++i) {
            const QString text = ini.value(QString("MyFavoriteInfo%1").arg(i)).toString();
            // Every name ends with a comma, so the comma count equals the number of names in that
            // key.
            QCOMPARE(text.count(','), namesPerKey.at(i));
            QVERIFY(text.endsWith(','));
        }
        ini.endGroup();
        auto again = StartStore();
        QCOMPARE(again->IsFavorite("IMG000.Jpg"), count > 0);
        QVERIFY(!again->IsFavorite("dropped.Jpg"));
        if (count > 0) {
            QVERIFY(again->IsFavorite(QString("IMG%1.Jpg").arg(count - 1, 3, 10, QChar('0'))));
        }
    }

    // Keys of local names Linux allows: each is stored, read back after a
    // restart as the same key, and no other key appears.
    void favoritesOfLegalLocalNames_data()
    {
        QTest::addColumn<QString>("key");
        QTest::newRow("backslash") << "?back\\slash.jpg";
        QTest::newRow("question mark") << "?q?.jpg";
        QTest::newRow("hash") << "?h#1.jpg";
        QTest::newRow("semicolon") << "?semi;colon.jpg";
        QTest::newRow("equals, quote") << "?a=\"b\".jpg";
        QTest::newRow("line feed") << "?line\nfeed.jpg";
        QTest::newRow("carriage return, tab") << "?cr\r\ttab.jpg";
        QTest::newRow("blanks") << "? two  blanks .jpg";
        QTest::newRow("NFD accent") << QString::fromUtf8("?e\xcc\x81" "clair.jpg");
        QTest::newRow("bracket") << "?[x].jpg";
    }

    void favoritesOfLegalLocalNames()
    {
        QFETCH(QString, key);
        {
            auto store = StartStore();
            QVERIFY(store->SetFavorite("?plain.jpg", true));
            QVERIFY(store->SetFavorite(key, true));
            QVERIFY(store->IsFavorite(key));
        }
        // Written without SaveData, as without a clean exit.
        auto again = StartStore();
        // Escape makes control characters in the key printable in the failure message.
        QVERIFY2(again->IsFavorite(key), qPrintable(CMLogText::Escape(key)));
        QVERIFY(again->IsFavorite("?plain.jpg"));
        // The composed form may match only when it is the same string as the key.
        QVERIFY(!again->IsFavorite(key.normalized(QString::NormalizationForm_C)) ||
                key == key.normalized(QString::NormalizationForm_C));
        QVERIFY(again->SetFavorite(key, false));
        // Written by the settings writer, without SaveData.
        again->AplSetting()->Sync();
        auto third = StartStore();
        QVERIFY(!third->IsFavorite(key));
        QVERIFY(third->IsFavorite("?plain.jpg"));
    }

    void favoritesWrittenOnChangeAndRefusedWithComma()
    {
        auto store = StartStore();
        QVERIFY(store->SetFavorite("a.Jpg", true));
        // On disk soon, without SaveData, so a crash loses nothing.
        QTRY_COMPARE_WITH_TIMEOUT(
            QSettings(IniPath(), QSettings::IniFormat).value("MyFavoriteInfo/MyFavoriteInfo0").toString(),
            QString("a.Jpg,"), KX_AWAIT_MSEC);
        // A comma is the separator in the stored text, so such a name is refused, logged and left
        // out.
        QVERIFY(!store->SetFavorite("b,c.Jpg", true));
        QVERIFY(!store->IsFavorite("b,c.Jpg"));
        QVERIFY(ReadLog().contains("b,c.Jpg"));
        // The refused name did not change what was written to disk.
        QCOMPARE(QSettings(IniPath(), QSettings::IniFormat).value("MyFavoriteInfo/MyFavoriteInfo0").toString(),
                 QString("a.Jpg,"));
    }

    void favoritesLoadDuplicatesOnce()
    {
        QDir().mkpath(SettingDir());
        {
            QSettings ini(IniPath(), QSettings::IniFormat);
            // An empty entry, a repeat within this key and a repeat in MyFavoriteInfo1 are seeded.
            ini.setValue("MyFavoriteInfo/MyFavoriteInfo0", "a.Jpg,,b.Jpg,a.Jpg,");
            ini.setValue("MyFavoriteInfo/MyFavoriteInfo1", "b.Jpg,");
        }
        auto store = StartStore();
        store->SaveData();
        // Empty entries and repeats are dropped on load. The two names left fit in one key, so
        // MyFavoriteInfo1 is removed when saving.
        QCOMPARE(QSettings(IniPath(), QSettings::IniFormat).value("MyFavoriteInfo/MyFavoriteInfo0").toString(),
                 QString("a.Jpg,b.Jpg,"));
        QVERIFY(!QSettings(IniPath(), QSettings::IniFormat).contains("MyFavoriteInfo/MyFavoriteInfo1"));
    }

    // Written by hand or by another writer: unquoted, the settings file
    // reads the entry as a list; quoted, as a text. Neither is lost.
    void favoritesWrittenByHandInBothForms()
    {
        QDir().mkpath(SettingDir());
        {
            QFile file(IniPath());
            QVERIFY(file.open(QIODevice::WriteOnly));
            // Unquoted text containing commas is parsed by QSettings as a string list. Quoted text
            // and a single name without a comma are parsed as strings.
            file.write("[MyFavoriteInfo]\n"
                       "MyFavoriteInfo0=a.Jpg,b.Jpg,\n"
                       "MyFavoriteInfo1=\"c.Jpg,d.Jpg,\"\n"
                       "MyFavoriteInfo2=e.Jpg\n");
        }
        const QStringList names{"a.Jpg", "b.Jpg", "c.Jpg", "d.Jpg", "e.Jpg"};
        {
            auto store = StartStore();
            for (const QString& name : names) {
                QVERIFY2(store->IsFavorite(name), qPrintable(name));
            }
            // Each held in its own size, not with the room the parse left.
            for (const CMKeyedText& name : store->Favorites()) {
                QCOMPARE(name.Text().capacity(), name.Text().size());
            }
            store->SaveData();
        }
        // All five names are rewritten into one key in their loaded order, since five fit in one
        // key of ten.
        QCOMPARE(QSettings(IniPath(), QSettings::IniFormat).value("MyFavoriteInfo/MyFavoriteInfo0").toString(),
                 QString("a.Jpg,b.Jpg,c.Jpg,d.Jpg,e.Jpg,"));
        auto again = StartStore();
        for (const QString& name : names) {
            QVERIFY2(again->IsFavorite(name), qPrintable(name));
        }
        // The empty piece after a trailing comma never becomes a favorite.
        QVERIFY(!again->IsFavorite(QString()));
    }

    // "true" in any case and "1" turn debug mode on. "false", "0" and an empty value leave it off.
    void debugMode_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("on");
        QTest::newRow("true") << "true" << true;
        QTest::newRow("TRUE") << "TRUE" << true;
        QTest::newRow("1") << "1" << true;
        QTest::newRow("false") << "false" << false;
        QTest::newRow("0") << "0" << false;
        QTest::newRow("empty") << "" << false;
    }

    void debugMode()
    {
        QFETCH(QString, text);
        QFETCH(bool, on);
        QDir().mkpath(SettingDir());
        {
            QSettings ini(IniPath(), QSettings::IniFormat);
            ini.setValue("Common/DebugMode", text);
        }
        // Lines are counted before the start because the log keeps text from earlier rows. Exactly
        // one new line is allowed when debug mode is on.
        const int before = ReadLog().count("Debug Mode!!!!!");
        auto store = StartStore();
        QCOMPARE(store->IsDebugMode(), on);
        QCOMPARE(ReadLog().count("Debug Mode!!!!!") - before, on ? 1 : 0);
    }

    // An empty password is either in the secret store or no password: the
    // file says which. A file from before the marker reads as before.
    void emptyPasswordInStoreOrNone_data()
    {
        // The PasswordInStore marker decides the case. Without a marker, or without the password
        // key at all, the store is asked.
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("asksStore");
        QTest::newRow("no password") << QByteArray("Connection1Password=\nConnection1PasswordInStore=false\n") << false;
        QTest::newRow("in the store") << QByteArray("Connection1Password=\nConnection1PasswordInStore=true\n") << true;
        QTest::newRow("file from before") << QByteArray("Connection1Password=\n") << true;
        QTest::newRow("no key in a file") << QByteArray("Connection2Password=\n") << true;
    }

    void emptyPasswordInStoreOrNone()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, asksStore);
        QVERIFY(QDir().mkpath(SettingDir()));
        QFile file(IniPath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[ConnectSetting]\n" + content);
        file.close();
        auto store = StartStore();
        QCOMPARE(store->IsSecretPending(STATUS_CONNECTION1_PASSWORD), asksStore);
        // The value reads as empty in every row, whether the store is still to be asked or there
        // is no password.
        QCOMPARE(store->GetValue(STATUS_CONNECTION1_PASSWORD).toString(), QString());
    }

    // Without a secret store (no session bus) passwords stay in the file,
    // which is made readable by its owner only, with one warning.
    void passwordsWithoutSecretStore()
    {
        // Set when a secret store is expected, in which case passwords would not stay in the file.
        if (qEnvironmentVariableIsSet("KX_SECRET_STORE_EXPECTED")) {
            QSKIP("a secret store is running");
        }
        const QString secret = QStringLiteral("s3cr3t-pw");
        {
            auto store = StartStore();
            store->SetValue(STATUS_CONNECTION2_PASSWORD, secret, false);
            store->SaveData();
        }
        QCOMPARE(QSettings(IniPath(), QSettings::IniFormat).value("ConnectSetting/Connection2Password").toString(),
                 secret);
        // Nobody but the owner may read them.
        const int groupOther = 0x0077;
        // The mask covers the read, write and execute bits for group and others in
        // QFileDevice::Permissions, for both the file and its folder.
        QCOMPARE(int(QFile::permissions(IniPath())) & groupOther, 0);
        QCOMPARE(int(QFile::permissions(SettingDir())) & groupOther, 0);
        QVERIFY(ReadLog().contains("No secret store answers"));
        // The warning is logged but the password text itself is not.
        QVERIFY(!ReadLog().contains(secret));
        auto again = StartStore();
        // After a restart the password is read back from the file.
        QCOMPARE(again->GetValue(STATUS_CONNECTION2_PASSWORD).toString(), secret);
    }
};

// The test class is declared in this .cpp, so its moc output is included after it.
KX_TEST_GUILESS_MAIN(TestCMSettings)
#include "tst_CMSettings.moc"
