/*
 * Encode joins PREFIX, the percent-encoded address, a line break and the password. Decode splits
 * at the first line break, which the encoding keeps out of the address, so a password may itself
 * hold line breaks.
 */
#include "core/CMBoundSecret.h"

#include <QUrl>

const QString CMBoundSecret::PREFIX = QStringLiteral("kxm9viewer-address:");

QString CMBoundSecret::Encode(const QString& address, const QString& password)
{
    return PREFIX + QString::fromLatin1(QUrl::toPercentEncoding(address)) + QLatin1Char('\n') + password;
}

bool CMBoundSecret::Decode(const QString& stored, QString* address, QString* password)
{
    const int end = stored.indexOf(QLatin1Char('\n'));
    // Without the prefix or a line break, the whole text comes back as the password with an empty
    // address.
    if (!stored.startsWith(PREFIX) || end < 0) {
        address->clear();
        *password = stored;
        return false;
    }
    *address = QUrl::fromPercentEncoding(stored.mid(PREFIX.size(), end - PREFIX.size()).toLatin1());
    *password = stored.mid(end + 1);
    return true;
}
