/*
 * Escapes and cuts text for a single log line. The limit is counted against the escaped output and
 * checked only before each character, so one escape can end a few characters past maxLength: with
 * a limit of 5 and 4 characters written, a following 0x01 adds 4 more, giving 8.
 */
#include "core/CMLogText.h"

QString CMLogText::Escape(const QString& text, int maxLength)
{
    QString out;
    // A negative maxLength acts like 0: nothing is copied, and any non-empty text becomes just
    // "...".
    const int limit = qMax(0, maxLength);
    out.reserve(qMin(text.size(), limit) + 8);
    int taken = 0;
    for (; taken < text.size() && out.size() < limit; ++taken) {
        const QChar ch = text.at(taken);
        const ushort unit = ch.unicode();
        if (unit == '\n') {
            out += QLatin1String("\\n");
        } else if (unit == '\r') {
            out += QLatin1String("\\r");
        } else if (unit == '\t') {
            out += QLatin1String("\\t");
        } else if (unit == '\\') {
            out += QLatin1String("\\\\");
        } else if (unit < 0x20 || unit == 0x7F) {
            // Example: unit 0x1B becomes \x1b.
            out += QStringLiteral("\\x%1").arg(unit, 2, 16, QLatin1Char('0'));
        } else if (ch.category() == QChar::Other_Control || ch.category() == QChar::Other_Format
                   || ch.category() == QChar::Separator_Line || ch.category() == QChar::Separator_Paragraph
                   || ch.isSurrogate()) {
            out += QStringLiteral("\\u%1").arg(unit, 4, 16, QLatin1Char('0'));
        } else {
            out += ch;
        }
    }
    // taken falls short of the text's size only when the limit stopped the loop, so the dots mark
    // real truncation.
    if (taken < text.size()) {
        out += QLatin1String("...");
    }
    return out;
}

QString CMLogText::Escape(const QVariant& value, int maxLength)
{
    return Escape(value.toString(), maxLength);
}
