/*
 * Decides from argv, before any application object exists, whether the program runs, prints help
 * or its version, or refuses to start. Handle turns argv into a QStringList, takes the program's
 * base name for messages and calls Parse. Parse registers -h and -v along with every option the Qt
 * application object accepts, so those pass without error. Help and version go to stdout with exit
 * code 0. A refusal goes to stderr with the usage line and EXIT_USAGE, and -1 tells the caller to
 * go on and start the program.
 */
#include "app/CMCommandLine.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QFileInfo>

#include <cstdio>

namespace
{
// Options the application object takes itself (QGuiApplication, QApplication
// and the X11 platform), with a value and without.
const char* const QT_VALUE_OPTIONS[] = {"platform", "platformpluginpath", "platformtheme", "plugin",
                                        "qwindowgeometry", "qwindowicon", "qwindowtitle", "style",
                                        "stylesheet", "session", "display", "geometry", "name", "title",
                                        "qmljsdebugger", "fn", "font", "bg", "background", "fg",
                                        "foreground", "btn", "button", "visual", "ncols", "im",
                                        "inputstyle"};
// These options take no value, so registered this way the parser never takes the word after one as
// its value.
const char* const QT_FLAG_OPTIONS[] = {"reverse", "widgetcount", "nograb", "dograb", "sync", "testability", "cmap"};

void Print(FILE* stream, const QString& text)
{
    // The text goes out in the locale's 8-bit encoding, the same one argv is read in. fwrite
    // passes it byte for byte, so a '%' in it is never read as a format.
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    // Flushed at once, so the text does not wait in a buffer behind the returned exit code.
    std::fflush(stream);
}
}

CMCommandLine::EN_ACTION CMCommandLine::Parse(const QStringList& arguments, QString* errorText)
{
    QCommandLineParser parser;
    // With ParseAsLongOptions, -platform and -style are read as whole words, as Qt's own options
    // are spelled, and not as a cluster of one-letter flags.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help(QStringList{"h", "help"});
    const QCommandLineOption version(QStringList{"v", "version"});
    parser.addOption(help);
    parser.addOption(version);
    for (const char* name : QT_VALUE_OPTIONS) {
        // Each of these takes the next argument as its value, so "-style fusion" leaves no
        // positional "fusion" to be refused below.
        parser.addOption(QCommandLineOption(QString::fromLatin1(name), QString(), QStringLiteral("value")));
    }
    for (const char* name : QT_FLAG_OPTIONS) {
        parser.addOption(QCommandLineOption(QString::fromLatin1(name)));
    }
    // An unknown option, or a value option given without its value, fails here, and errorText gets
    // the parser's own message.
    if (!parser.parse(arguments)) {
        if (errorText != nullptr) {
            *errorText = parser.errorText();
        }
        return ACTION_REFUSE;
    }
    // Help is tested first, so "-h -v" prints the help only.
    if (parser.isSet(help)) {
        return ACTION_HELP;
    }
    if (parser.isSet(version)) {
        return ACTION_VERSION;
    }
    // The program opens no file named on its command line: a name there is
    // refused, not silently dropped.
    const QStringList names = parser.positionalArguments();
    // parse() takes the first argument as the program name, so names holds only what follows it.
    // Only the first extra name is reported.
    if (!names.isEmpty()) {
        if (errorText != nullptr) {
            *errorText = QStringLiteral("Unexpected argument '%1': the program opens no file").arg(names.first());
        }
        return ACTION_REFUSE;
    }
    return ACTION_RUN;
}

QString CMCommandLine::UsageLine(const QString& program)
{
    return QStringLiteral("Usage: %1 [-h|--help] [-v|--version] [Qt options]\n").arg(program);
}

QString CMCommandLine::HelpText(const QString& program)
{
    return UsageLine(program) +
           QStringLiteral("Viewer and remote control of the KX-M9 camera control unit.\n"
                          "\n"
                          "Options:\n"
                          "  -h, --help     Show this help and exit.\n"
                          "  -v, --version  Show the version and exit.\n"
                          "\n"
                          "Qt's own options (-platform, -style, -display, ...) are passed on.\n"
                          "Settings: ~/.local/share/KXM9Viewer/Setting/KXM9Viewer.ini\n"
                          "Log:      ~/.local/share/KXM9Viewer/Log/KXM9Viewer.log\n");
}

QString CMCommandLine::VersionText(const QString& program)
{
    // KX_VERSION has to expand to a string literal for QStringLiteral to accept it.
    return QStringLiteral("%1 %2\n").arg(program, QStringLiteral(KX_VERSION));
}

int CMCommandLine::Handle(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        arguments.append(QString::fromLocal8Bit(argv[i]));
    }
    // An empty argv falls back to a fixed name. Otherwise the path is cut to its file name, so
    // "/usr/bin/x" prints as "x".
    const QString program = arguments.isEmpty() ? QStringLiteral("KXM9Viewer") : QFileInfo(arguments.first()).fileName();
    QString error;
    switch (Parse(arguments, &error)) {
    case ACTION_HELP:
        Print(stdout, HelpText(program));
        return 0;
    case ACTION_VERSION:
        Print(stdout, VersionText(program));
        return 0;
    case ACTION_REFUSE:
        Print(stderr, QStringLiteral("%1: %2\n").arg(program, error) + UsageLine(program));
        return EXIT_USAGE;
    case ACTION_RUN:
        break;
    }
    // Reached only for ACTION_RUN. -1 is neither 0 nor EXIT_USAGE, so the caller can tell "run"
    // from every exit.
    return -1;
}
