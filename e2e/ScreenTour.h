#pragma once

#include "e2e/TourReport.h"

#include <QImage>
#include <QList>
#include <QPair>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// A state the program reaches in a second or two; minutes only on a loaded
// machine. Only what never comes runs into it.
constexpr int STATE_WAIT_MSEC = 180000;

// Starts the program against the simulated unit on the X server of DISPLAY,
// drives it through its screens with real input events (xdotool) and keeps
// one picture per state (ImageMagick's import) in the output folder, with a
// contact sheet of all of them. The program reports its visible widgets to a
// file (KX_WIDGET_REPORT); each state waits for its own widgets and checks
// them again once the picture is taken.
class ScreenTour
{
public:
    ScreenTour(const QString& program, const QString& simulator, const QString& outputDir);
    ~ScreenTour();

    // Runs the whole tour; the number of failed states (0: all passed).
    int Run();

private:
    bool Prepare();
    bool StartUnit();
    bool StartProgram();
    void Tour();
    bool Finish();

    // Input.
    bool Tool(const QString& program, const QStringList& args, int timeoutMsec = STATE_WAIT_MSEC);
    bool ClickAt(int x, int y, int button = 1);
    bool Click(const QString& name, const QString& within = QString());
    bool ClickInside(const QString& name, int dx, int dy);
    bool Wheel(const QString& name, bool up, int times);
    bool Type(const QString& text);

    // Waits until the report satisfies expected; false after timeoutMsec.
    bool WaitFor(const QStringList& expected, int timeoutMsec = STATE_WAIT_MSEC);
    TourReport Report() const;
    void Pause(int msec);
    // Takes the picture of a state once its widgets are shown.
    bool Shot(const QString& name, const QStringList& expected, int settleMsec = 500);
    void Fail(const QString& state, const QString& why);

    QString m_Program;
    QString m_Simulator;
    QString m_OutputDir;
    QTemporaryDir m_Home;
    QString m_ReportPath;
    QProcess m_Unit;
    QProcess m_App;
    int m_iFailures = 0;
    QStringList m_Failed;
    QList<QPair<QString, QImage>> m_Shots;
};
