/*
 * XORs each Latin-1 character with SCRAMBLE_CONSTANT and maps wider characters to the replacement
 * byte, so unscrambling is the same call.
 */
#include "core/CMScramble.h"

#include "core/CMSecretMemory.h"

#include <QByteArray>

QString ScrambleString(const QString& text)
{
    QByteArray bytes;
    bytes.reserve(text.size());
    for (const QChar ch : text) {
        const ushort unit = ch.unicode();
        if (unit > 0xFF) {
            bytes.append(static_cast<char>(SCRAMBLE_REPLACEMENT));
        } else {
            bytes.append(static_cast<char>((unit & 0xFF) ^ SCRAMBLE_CONSTANT));
        }
    }
    if (bytes.isEmpty()) {
        return QString();
    }
    // A zero byte, which comes from a character equal to the constant, ends the text at that
    // point.
    const int zero = bytes.indexOf('\0');
    if (zero >= 0) {
        bytes.truncate(zero);
    }
    QString scrambled = QString::fromLatin1(bytes);
    // The intermediate byte copy is wiped, so only the returned string keeps the result.
    CMSecretMemory::Wipe(&bytes);
    return scrambled;
}

QString UnscrambleString(const QString& text)
{
    return ScrambleString(text);
}
