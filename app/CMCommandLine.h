#pragma once

#include <QString>
#include <QStringList>

// The program's own options, answered before anything else is made: no
// window, folder, settings, log or connection. Qt's own options (-platform,
// -style, ...) are passed on to the application object.
class CMCommandLine
{
public:
    enum EN_ACTION
    {
        ACTION_RUN = 0,
        ACTION_HELP,
        ACTION_VERSION,
        ACTION_REFUSE,
    };
    static constexpr int EXIT_USAGE = 2;

    // What the arguments ask for; for a refusal, errorText says why. A
    // name that is no option (a picture's file name) is refused.
    static EN_ACTION Parse(const QStringList& arguments, QString* errorText = nullptr);
    // Answers --help and --version on stdout (exit code 0) and an unknown
    // option on stderr (EXIT_USAGE); returns -1 when the program is to run.
    static int Handle(int argc, char** argv);

    static QString HelpText(const QString& program);
    static QString VersionText(const QString& program);
    static QString UsageLine(const QString& program);
};
