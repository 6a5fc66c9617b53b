#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

// The versions of the libraries that decode bytes from outside (pictures
// from the unit and the local folder), for a start-up log line: Qt, libtiff
// as the loaded library reports itself, and the Debian packages that carry
// the decoders with their security revisions.
class CMDecoderVersions
{
public:
    // The Debian packages whose versions are named.
    static QStringList Packages();
    // One line: "Qt 5.15.8, libtiff 4.5.0; packages: libtiff6 4.5.0-6+deb12u5, ...".
    static QString Describe(const QString& statusFile = QStringLiteral("/var/lib/dpkg/status"));
    // libtiff's own version ("4.5.0"), asked of the shared library the image
    // plugin loads; empty when it cannot be loaded.
    static QString LibTiffVersion();
    // Installed versions of `packages` read from a dpkg status file (at most
    // MAX_STATUS_BYTES read); packages not installed are left out.
    static QMap<QString, QString> PackageVersions(const QString& statusFile, const QStringList& packages);

    static constexpr qint64 MAX_STATUS_BYTES = 64 * 1024 * 1024;
};
