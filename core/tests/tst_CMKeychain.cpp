#include "core/CMLog.h"
#include "core/CMSecretStore.h"
#include "core/CMStatusKeyDef.h"
#include "core/CMStatusManager.h"
#include "core/CMVemraAplSetting.h"
#include "testsupport/KxTestMain.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>

#include <memory>

// Passwords in the platform's secret store, with a real Secret Service
// (gnome-keyring in a private session bus, started by the test wrapper).
class TestCMKeychain : public QObject
{
    Q_OBJECT

private:
    static QString IniPath()
    {
        return QStandardPaths::writableLocation(QStandardPaths::DataLocation) + "/Setting/KXM9Viewer.ini";
    }
    static QString IniValue(const QString& key) { return QSettings(IniPath(), QSettings::IniFormat).value(key).toString(); }
    static QString ReadLog()
    {
        QFile f(LogFilePath());
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(qEnvironmentVariableIsSet("KX_SECRET_STORE_EXPECTED"), "run through testsupport/with-keyring.sh");
        CMSecretStore store("KXM9Viewer");
        QVERIFY2(store.IsAvailable(), "the Secret Service did not answer");
    }

    void passwordGoesToSecretStore()
    {
        const QString secret = QStringLiteral("Kx!pw-one");
        {
            std::unique_ptr<CMStatusManager> status(new CMStatusManager());
            status->InitData();
            status->SetValue(STATUS_CONNECTION1_PASSWORD, secret, false);
            status->SaveData();
            QVERIFY(!status->AplSetting()->SecretsInIniFile());
        }
        QVERIFY(QSettings(IniPath(), QSettings::IniFormat).contains("ConnectSetting/Connection1Password"));
        QCOMPARE(IniValue("ConnectSetting/Connection1Password"), QString());
        QString stored;
        QVERIFY(CMSecretStore("KXM9Viewer").Read(STATUS_CONNECTION1_PASSWORD, &stored));
        QCOMPARE(stored, secret);

        std::unique_ptr<CMStatusManager> again(new CMStatusManager());
        again->InitData();
        QCOMPARE(again->GetValue(STATUS_CONNECTION1_PASSWORD).toString(), secret);
        QVERIFY(!ReadLog().contains(secret));
        QVERIFY(!ReadLog().contains("No secret store answers"));
    }

    void plainPasswordInOldFileIsMoved()
    {
        const QString secret = QStringLiteral("old-plain9");
        QDir().mkpath(QFileInfo(IniPath()).absolutePath());
        {
            QSettings ini(IniPath(), QSettings::IniFormat);
            ini.setValue("ConnectSetting/Connection3Password", secret);
        }
        {
            std::unique_ptr<CMStatusManager> status(new CMStatusManager());
            status->InitData();
            QCOMPARE(status->GetValue(STATUS_CONNECTION3_PASSWORD).toString(), secret);
            status->SaveData();
        }
        QCOMPARE(IniValue("ConnectSetting/Connection3Password"), QString());
        QString stored;
        QVERIFY(CMSecretStore("KXM9Viewer").Read(STATUS_CONNECTION3_PASSWORD, &stored));
        QCOMPARE(stored, secret);
    }

    void emptyPasswordRemovesEntry()
    {
        CMSecretStore store("KXM9Viewer");
        QVERIFY(store.Write(STATUS_CONNECTION2_PASSWORD, "temp"));
        QVERIFY(store.Write(STATUS_CONNECTION2_PASSWORD, QString()));
        QString stored = "x";
        QVERIFY(store.Read(STATUS_CONNECTION2_PASSWORD, &stored));
        QCOMPARE(stored, QString());
    }
};

KX_TEST_GUILESS_MAIN(TestCMKeychain)
#include "tst_CMKeychain.moc"
