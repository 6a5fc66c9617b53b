/*
 * Prepare checks that the SCHEME color file exists, then writes a qt5ct configuration using it
 * with the Fusion style into XDG_CONFIG_HOME. It then sets QT_QPA_PLATFORMTHEME so that a Qt
 * application created afterwards in this process uses that theme. It returns false with a message
 * when the scheme is missing or the file cannot be written.
 */
#include "testsupport/KxDarkDesktop.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

bool KxDarkDesktop::Prepare(QString* error)
{
    if (!QFileInfo::exists(QString::fromLatin1(SCHEME))) {
        *error = QStringLiteral("qt5ct is not installed (no %1)").arg(QString::fromLatin1(SCHEME));
        return false;
    }
    const QString folder = qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/qt5ct");
    QFile config(folder + QStringLiteral("/qt5ct.conf"));
    if (!QDir().mkpath(folder) || !config.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        *error = QStringLiteral("cannot write %1").arg(config.fileName());
        return false;
    }
    config.write(QByteArray("[Appearance]\ncolor_scheme_path=") + SCHEME +
                 "\ncustom_palette=true\nstyle=Fusion\nstandard_dialogs=default\n");
    config.close();
    qputenv("QT_QPA_PLATFORMTHEME", "qt5ct");
    return true;
}
