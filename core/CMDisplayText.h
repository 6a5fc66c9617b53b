#pragma once

#include <QString>

// Outside text (from the unit, a file, the settings) made fit for one label:
// cut to a length a label can show, with line breaks and other control
// characters as blanks, before any widget measures it.
class CMDisplayText
{
public:
    // The first maxLength characters.
    static QString Head(const QString& text, int maxLength);
    // The last maxLength characters after "...", for paths whose end matters.
    static QString Tail(const QString& text, int maxLength);

private:
    static QString Plain(QString text);
};
