/*
 * Tests CMDecoderVersions, which reads package versions from a dpkg status file and builds a
 * one-line description of the decoder libraries and the running Qt. One test uses a hand-written
 * status file with installed, removed and unlisted packages, and another passes a missing path and
 * a directory. The last test is skipped where dpkg is absent; it compares the result with
 * dpkg-query and with the version libtiff reports itself.
 */
#include "core/CMDecoderVersions.h"
#include "testsupport/KxTestMain.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

// The start-up line that names the decoders' versions: read from a status
// file written here by hand, and against dpkg's own answer on this machine.
class TestCMDecoderVersions : public QObject
{
    Q_OBJECT

private slots:
    void readsInstalledVersionsOnly()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("status"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Only stanzas whose Status is "install ok installed" and whose package is in Packages()
        // should count. The indented " Version:" line belongs to a description and must not
        // replace the real field. The last stanza has no trailing newline.
        file.write("Package: libtiff6\n"
                   "Status: install ok installed\n"
                   "Architecture: amd64\n"
                   "Version: 4.5.0-6+deb12u5\n"
                   "Description: Tag Image File Format\n"
                   " Version: 9.9.9 in a description line\n"
                   "\n"
                   "Package: libjpeg62-turbo\n"
                   "Status: deinstall ok config-files\n"
                   "Version: 1:2.1.5-2\n"
                   "\n"
                   "Package: libtiff-tools\n"
                   "Status: install ok installed\n"
                   "Version: 4.5.0-6\n"
                   "\n"
                   "Package: libqt5gui5\n"
                   "Status: install ok installed\n"
                   "Version: 5.15.8+dfsg-11+deb12u3");
        file.close();
        // Returns a map from package name to version for the listed packages only.
        const QMap<QString, QString> versions = CMDecoderVersions::PackageVersions(path, CMDecoderVersions::Packages());
        QCOMPARE(versions.value(QStringLiteral("libtiff6")), QStringLiteral("4.5.0-6+deb12u5"));
        QCOMPARE(versions.value(QStringLiteral("libqt5gui5")), QStringLiteral("5.15.8+dfsg-11+deb12u3"));
        QVERIFY(!versions.contains(QStringLiteral("libjpeg62-turbo")));
        QVERIFY(!versions.contains(QStringLiteral("libtiff-tools")));
        // Describe names the Qt runtime version from qVersion() and says which listed packages are
        // not installed.
        const QString line = CMDecoderVersions::Describe(path);
        QVERIFY2(line.contains(QStringLiteral("Qt %1").arg(QString::fromLatin1(qVersion()))), qPrintable(line));
        QVERIFY2(line.contains(QStringLiteral("libjpeg62-turbo not installed")), qPrintable(line));
    }

    void missingOrOddStatusFile()
    {
        QVERIFY(CMDecoderVersions::PackageVersions(QStringLiteral("/nonexistent/status"), {"libtiff6"}).isEmpty());
        // A directory in place of the file also gives an empty map instead of an error.
        QVERIFY(CMDecoderVersions::PackageVersions(QStringLiteral("/tmp"), {"libtiff6"}).isEmpty());
    }

    // The versions in use, as dpkg and libtiff themselves tell them.
    void matchesThisMachine()
    {
        const QString dpkg = QStandardPaths::findExecutable(QStringLiteral("dpkg-query"));
        if (dpkg.isEmpty() || !QFile::exists(QStringLiteral("/var/lib/dpkg/status"))) {
            QSKIP("no dpkg here");
        }
        QProcess query;
        // -W with the ${Version} format prints only the version string, and nothing when the
        // package is not installed.
        query.start(dpkg, {QStringLiteral("-W"), QStringLiteral("-f=${Version}"), QStringLiteral("libtiff6")});
        QVERIFY(query.waitForFinished(-1));
        const QString installed = QString::fromUtf8(query.readAllStandardOutput()).trimmed();
        if (installed.isEmpty()) {
            QSKIP("libtiff6 is not installed");
        }
        // With no argument, Describe reads the system's own status file.
        const QString line = CMDecoderVersions::Describe();
        QVERIFY2(line.contains(QStringLiteral("libtiff6 ") + installed), qPrintable(line));
        const QString tiff = CMDecoderVersions::LibTiffVersion();
        QVERIFY(!tiff.isEmpty());
        // The library's own version must be a prefix of the package version, as 4.5.0 is of
        // 4.5.0-6+deb12u5.
        QVERIFY2(installed.startsWith(tiff), qPrintable(tiff + QStringLiteral(" / ") + installed));
    }
};

KX_TEST_GUILESS_MAIN(TestCMDecoderVersions)
#include "tst_CMDecoderVersions.moc"
