#include "e2e/ScreenTour.h"

#include <QGuiApplication>
#include <QTextStream>

// kx_screen_tour <program> <simulated unit> <output folder>
int main(int argc, char** argv)
{
    // The tour itself draws only into images.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 4) {
        QTextStream(stderr) << "usage: kx_screen_tour <program> <simulated unit> <output folder>" << Qt::endl;
        return 2;
    }
    ScreenTour tour(args.at(1), args.at(2), args.at(3));
    return tour.Run() == 0 ? 0 : 1;
}
