#pragma once

#include <QString>

class QWidget;

// The names of the program's controls for screen readers and their tooltips.
// Most controls show an icon only; the forms name them by object name, and
// this table gives each a name and a tooltip, where it has none yet.
class CMAccessibleNames
{
public:
    // Names root and every control below it that the table knows.
    static void Apply(QWidget* root);
    // The name for an object name ("txtIP2": "Connection 2 IP address"), or empty.
    static QString NameOf(const QString& objectName);
};
