/*
 * Reports the image decoder versions as one text line. The libtiff version is asked of the library
 * itself through dlopen. The versions of a fixed list of packages are read from a status file made
 * of blank-line separated Package/Status/Version stanzas. Describe joins both with the Qt runtime
 * version, and anything absent shows as "not found" or "not installed" instead of failing.
 */
#include "core/CMDecoderVersions.h"

#include "core/CMRegularFile.h"

#include <QFile>
#include <QRegularExpression>

#include <dlfcn.h>

QStringList CMDecoderVersions::Packages()
{
    return {QStringLiteral("libtiff6"), QStringLiteral("libjpeg62-turbo"), QStringLiteral("libqt5gui5"),
            QStringLiteral("qt5-image-formats-plugins")};
}

QString CMDecoderVersions::LibTiffVersion()
{
    // The same soname the TIFF image plugin links, so the same file.
    void* library = ::dlopen("libtiff.so.6", RTLD_LAZY | RTLD_LOCAL);
    // Empty when the library cannot be loaded, lacks TIFFGetVersion, or its text has no "Version"
    // followed by a number.
    if (library == nullptr) {
        return QString();
    }
    QString version;
    using GetVersion = const char* (*)();
    if (auto get = reinterpret_cast<GetVersion>(::dlsym(library, "TIFFGetVersion"))) {
        // "LIBTIFF, Version 4.5.0\nCopyright ..."
        static const QRegularExpression number(QStringLiteral("Version ([0-9][0-9A-Za-z.+~-]{0,31})"));
        // The input is cut to 256 characters and the capture to 32, so an odd library text cannot
        // make the line long.
        const QRegularExpressionMatch match = number.match(QString::fromLatin1(get()).left(256));
        if (match.hasMatch()) {
            version = match.captured(1);
        }
    }
    ::dlclose(library);
    return version;
}

QMap<QString, QString> CMDecoderVersions::PackageVersions(const QString& statusFile, const QStringList& packages)
{
    QMap<QString, QString> versions;
    QFile file;
    if (!CMRegularFile::Open(file, statusFile)) {
        return versions;
    }
    QString package;
    bool installed = false;
    QString version;
    // Ends one stanza. It keeps the package only when installed, versioned and asked for, then
    // resets so no field carries into the next stanza.
    auto take = [&]() {
        if (installed && !version.isEmpty() && packages.contains(package)) {
            versions.insert(package, version);
        }
        package.clear();
        version.clear();
        installed = false;
    };
    qint64 read = 0;
    // Reading stops after MAX_STATUS_BYTES, or at the end of the file.
    while (read < MAX_STATUS_BYTES) {
        const QByteArray line = file.readLine(4096);
        if (line.isEmpty()) {
            break;
        }
        read += line.size();
        const QByteArray text = line.trimmed();
        if (text.isEmpty()) {
            take();
        } else if (line.startsWith("Package: ")) {
            package = QString::fromUtf8(text.mid(9));
        } else if (line.startsWith("Status: ")) {
            // "install ok installed" counts; "deinstall ok config-files" does not.
            installed = text.endsWith(" installed");
        } else if (line.startsWith("Version: ")) {
            version = QString::fromUtf8(text.mid(9)).left(64);
        }
    }
    // The last stanza need not end with a blank line.
    take();
    return versions;
}

QString CMDecoderVersions::Describe(const QString& statusFile)
{
    const QString tiff = LibTiffVersion();
    QString line = QStringLiteral("Decoders: Qt %1, libtiff %2")
                       .arg(QString::fromLatin1(qVersion()), tiff.isEmpty() ? QStringLiteral("not found") : tiff);
    const QMap<QString, QString> versions = PackageVersions(statusFile, Packages());
    QStringList parts;
    // Follows Packages() for a fixed order, e.g. "libtiff6 4.5.0".
    for (const QString& package : Packages()) {
        parts << package + QLatin1Char(' ') + versions.value(package, QStringLiteral("not installed"));
    }
    return line + QStringLiteral("; packages: ") + parts.join(QStringLiteral(", "));
}
