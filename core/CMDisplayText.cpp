/*
 * Cuts outside text to a label's length and turns control characters and line or paragraph
 * separators into blanks.
 */
#include "core/CMDisplayText.h"

QString CMDisplayText::Plain(QString text)
{
    for (QChar& c : text) {
        if (c.category() == QChar::Other_Control || c.category() == QChar::Separator_Line ||
            c.category() == QChar::Separator_Paragraph) {
            c = QLatin1Char(' ');
        }
    }
    return text;
}

QString CMDisplayText::Head(const QString& text, int maxLength)
{
    return Plain(text.left(qMax(0, maxLength)));
}

QString CMDisplayText::Tail(const QString& text, int maxLength)
{
    if (text.size() <= maxLength) {
        return Plain(text);
    }
    // Only longer text gets the mark: Tail("abcdef", 3) gives "...def".
    return QStringLiteral("...") + Plain(text.right(qMax(0, maxLength)));
}
