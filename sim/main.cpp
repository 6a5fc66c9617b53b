/*
 * Starts a simulated unit from command-line options. It picks a headless platform, builds the
 * application, turns the options into a CMSimUnitConfig with most numbers clamped, and prepares
 * storage from a given folder or from generated samples in a temporary folder. It then listens and
 * logs connections and received kinds until a quit signal ends the loop. The quit handler exists
 * before storage is generated, and the unit is declared after the temporary folder, so the unit is
 * destroyed before the folder is removed.
 */
#include "core/CMCommonDef.h"
#include "core/CMQuitSignals.h"
#include "sim/CMSimUnit.h"

#include <QCommandLineParser>
#include <QDir>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTextStream>

#include <cstdio>
#include <cstring>
#include <memory>

namespace
{
// Options answered before any use of the platform: they need no display.
bool OnlyAsksForText(int argc, char** argv)
{
    // This runs before any application object exists and needs exact matches, so "--help=x" does
    // not count.
    for (int i = 1; i < argc; ++i) {
        for (const char* option : {"-h", "--help", "-?", "--help-all", "-v", "--version"}) {
            if (std::strcmp(argv[i], option) == 0) {
                return true;
            }
        }
    }
    return false;
}
}

// Simulated KX-M9 unit for running the viewer without a unit.
int main(int argc, char** argv)
{
    // It draws its sample images but shows no window: no display needed.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
        // The platform is chosen when the application object is built, so this must come first. A
        // value the caller set is kept.
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    std::unique_ptr<QCoreApplication> app;
    if (OnlyAsksForText(argc, argv)) {
        // Help and version output needs no platform plugin, so a plain core application suffices.
        app = std::make_unique<QCoreApplication>(argc, argv);
    } else {
        app = std::make_unique<QGuiApplication>(argc, argv);
    }
    QCoreApplication::setApplicationName(QStringLiteral("KXM9SimUnit"));
    // Before the storage is made: a signal at any time ends the loop and the
    // generated storage is removed on the way out of main.
    CMQuitSignals quitSignals;
    // Quitting ends exec; main then returns and its destructors stop the unit and remove the
    // generated storage.
    QObject::connect(&quitSignals, &CMQuitSignals::QuitRequested, app.get(), &QCoreApplication::quit);

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Simulated KX-M9 unit. Listens for the viewer's control connection on 127.0.0.1, "
                       "TCP port 12103 (--address, --port), and sends live frames (10 fps, 640 x 480) as UDP "
                       "datagrams to the port it announces in the log-in, 12104 (--udp-port). The user ID and "
                       "password come from KXM9_SIM_USER and KXM9_SIM_PASSWORD (empty when unset). Without "
                       "--images it generates its storage in the temporary folder (TMPDIR) and removes it when "
                       "it ends. Runs until SIGINT (Ctrl+C), SIGTERM or SIGHUP; needs no display."));
    parser.addHelpOption();
    const QCommandLineOption address({"a", "address"}, "Address to listen on (default 127.0.0.1).", "address",
                                     "127.0.0.1");
    const QCommandLineOption port("port", "Control port (default 12103).", "port", "12103");
    const QCommandLineOption user({"u", "user"}, "User ID (default: $KXM9_SIM_USER).", "user");
    const QCommandLineOption password({"p", "password"}, "Password (default: $KXM9_SIM_PASSWORD, else empty).",
                                      "password");
    const QCommandLineOption camera("camera-name", "Camera name; empty: camera inactive.", "name", "KX-CAM");
    const QCommandLineOption udpPort("udp-port", "UDP port announced for live datagrams (default 12104).", "port",
                                     "12104");
    const QCommandLineOption images({"i", "images"}, "Folder served as internal storage (default: generated).",
                                    "dir");
    const QCommandLineOption external("external", "Folder served as external storage.", "dir");
    const QCommandLineOption fps("fps", "Live frames per second (0: none; default 10).", "fps", "10");
    const QCommandLineOption width("width", "Live frame width (default 640).", "px", "640");
    const QCommandLineOption height("height", "Live frame height (default 480).", "px", "480");
    const QCommandLineOption fragment("fragment", "Data bytes per live fragment.", "bytes", "8192");
    const QCommandLineOption loss("loss", "Datagram loss probability.", "p", "0");
    const QCommandLineOption duplicate("duplicate", "Datagram duplication probability.", "p", "0");
    const QCommandLineOption reorder("reorder", "Datagram reordering probability.", "p", "0");
    const QCommandLineOption corrupt("corrupt", "Datagram corruption probability.", "p", "0");
    const QCommandLineOption heartbeat("heartbeat", "HeartBeat interval in ms (0: none).", "ms", "1000");
    const QCommandLineOption overTcp("live-over-tcp", "Send live frames on the control connection.");
    const QCommandLineOption seed("seed", "Seed of the impairments.", "n", "1");
    const QCommandLineOption downloadDelay("download-delay", "Delay of each DownloadRes in ms.", "ms", "0");
    const QString fillBound = QString::number(CMSimUnit::MAX_FILL_BYTES);
    const QString lengthBound = QString::number(CMSimUnit::MAX_NAME_LENGTH);
    const QCommandLineOption captureBytes("capture-bytes",
                                          "Pad each captured file to this many bytes (at most " + fillBound +
                                              ": the answer stays under the protocol's 256 MiB).",
                                          "bytes", "0");
    const QCommandLineOption infoAsCamera("information-as-camera",
                                          "Hostile: every InformationRes says it answers \"Camera\".");
    const QCommandLineOption folderTree("folder-tree",
                                        "Hostile: folders from a generated tree, W folders in each (at most 100000), "
                                        "D levels deep (at most 64), names of L characters (at most " +
                                            lengthBound + "); W is cut so that an answer stays under 256 MiB.",
                                        "WxDxL");
    parser.addOptions({address, port, user, password, camera, udpPort, images, external, fps, width, height,
                       fragment, loss, duplicate, reorder, corrupt, heartbeat, overTcp, seed, downloadDelay});
    parser.addOptions({infoAsCamera, folderTree, captureBytes});
    // Hostile listings and thumbnail answers.
    const QCommandLineOption listNames("list-names",
                                       "FileListRes lists N generated names (cut so that the answer stays under "
                                       "256 MiB).",
                                       "n");
    const QCommandLineOption nameLength("name-length",
                                        "Length of each generated name (5 to " + lengthBound +
                                            ": far beyond any name the viewer takes).",
                                        "chars", "12");
    const QCommandLineOption dirUnanswered("dir-list-unanswered",
                                           "DirListReq for a path ending in this gets no answer (repeatable).",
                                           "suffix");
    const QCommandLineOption listPath("list-path", "FileListRes names this folder, whatever was asked.", "path");
    const QCommandLineOption thumbDelay("thumbnail-delay", "Delay of each ThumbnailRes in ms.", "ms", "0");
    const QCommandLineOption thumbRepeat("thumbnail-repeat", "Each ThumbnailRes sent again this much later.", "ms");
    const QCommandLineOption thumbUnanswered("thumbnail-unanswered",
                                             "ThumbnailReq for a path ending in this gets no answer (repeatable).",
                                             "suffix");
    parser.addOptions({listNames, nameLength, listPath, thumbDelay, thumbRepeat, thumbUnanswered});
    parser.addOption(dirUnanswered);
    // process prints help or version and exits, and also exits on unknown options.
    parser.process(*app);

    CMSimUnitConfig config;
    config.address = QHostAddress(parser.value(address));
    // A value that is not a number gives 0, for which QTcpServer::listen picks a free port.
    config.iPort = static_cast<quint16>(parser.value(port).toUInt());
    config.strUserID = parser.isSet(user) ? parser.value(user) : qEnvironmentVariable("KXM9_SIM_USER");
    config.strPassword = parser.isSet(password) ? parser.value(password) : qEnvironmentVariable("KXM9_SIM_PASSWORD");
    config.strCameraName = parser.value(camera);
    // A name of only spaces also marks the camera inactive.
    config.bCameraActive = !config.strCameraName.trimmed().isEmpty();
    config.iUdpPort = static_cast<quint16>(parser.value(udpPort).toUInt());
    config.live.dFps = parser.value(fps).toDouble();
    // Frame sizes are held between 16 and 8192 pixels, and fragments between 64 and 60000 bytes.
    config.live.iWidth = qBound(16, parser.value(width).toInt(), 8192);
    config.live.iHeight = qBound(16, parser.value(height).toInt(), 8192);
    config.live.iFragmentSize = qBound(64, parser.value(fragment).toInt(), 60000);
    config.live.dLoss = parser.value(loss).toDouble();
    config.live.dDuplicate = parser.value(duplicate).toDouble();
    config.live.dReorder = parser.value(reorder).toDouble();
    config.live.dCorrupt = parser.value(corrupt).toDouble();
    config.live.iHeartbeatMsec = parser.value(heartbeat).toInt();
    config.live.bOverTcp = parser.isSet(overTcp);
    config.live.iSeed = parser.value(seed).toUInt();
    config.iDownloadDelayMsec = qBound(0, parser.value(downloadDelay).toInt(), 60000);
    config.iCaptureBytes = qBound(0, parser.value(captureBytes).toInt(), int(CMSimUnit::MAX_FILL_BYTES));
    // A length below 12 still gives 12-character names, because GeneratedNames never shortens its
    // prefix and ".jpg".
    config.iListNameLength = qBound(5, parser.value(nameLength).toInt(), CMSimUnit::MAX_NAME_LENGTH);
    if (parser.isSet(listNames)) {
        // The count is cut to what one answer's body can hold at that length.
        config.iListNames =
            qBound(0, parser.value(listNames).toInt(), CMSimUnit::MaxNamesInBody(config.iListNameLength));
    }
    config.strListPath = parser.value(listPath);
    config.iThumbnailDelayMsec = qBound(0, parser.value(thumbDelay).toInt(), 600000);
    if (parser.isSet(thumbRepeat)) {
        // Without the option, iThumbnailRepeatMsec stays at the config's -1, which sends no
        // repeat.
        config.iThumbnailRepeatMsec = qBound(0, parser.value(thumbRepeat).toInt(), 600000);
    }
    config.lstThumbnailsUnanswered = parser.values(thumbUnanswered);
    config.lstDirListsUnanswered = parser.values(dirUnanswered);
    config.bInformationAsCamera = parser.isSet(infoAsCamera);
    if (parser.isSet(folderTree)) {
        // "100x3" gives width 100, depth 3 and the default length 8. A missing width or depth
        // becomes 0, and a depth of 0 lists no folders.
        const QStringList tree = parser.value(folderTree).split(QLatin1Char('x'));
        config.iTreeWidth = qBound(0, tree.value(0).toInt(), 100000);
        config.iTreeDepth = qBound(0, tree.value(1).toInt(), 64);
        config.iTreeNameLength = qBound(1, tree.value(2, QStringLiteral("8")).toInt(), CMSimUnit::MAX_NAME_LENGTH);
        // The width is cut again once the name length is known, so one answer stays within
        // MAX_FILL_BYTES.
        config.iTreeWidth = qMin(config.iTreeWidth, CMSimUnit::MaxNamesInBody(config.iTreeNameLength));
    }

    QTextStream out(stdout);
    // A null address means the text did not parse as an address.
    if (config.address.isNull()) {
        out << "Invalid address: " << parser.value(address) << Qt::endl;
        return 1;
    }
    // Created in every case but used only without --images; its folder is removed when main
    // returns.
    QTemporaryDir generated;
    if (parser.isSet(images)) {
        config.strInternalDir = parser.value(images);
    } else {
        config.strInternalDir = generated.path() + QStringLiteral("/Internal");
        // A failure is reported, but the unit still starts with whatever was written.
        if (!CMSimStorage::GenerateSampleImages(config.strInternalDir, 12)) {
            out << "Could not generate sample images" << Qt::endl;
        }
    }
    // An empty value leaves external storage unset, so every "External/..." path is refused.
    config.strExternalDir = parser.value(external);

    CMSimUnit unit(config);
    if (!unit.Start()) {
        out << "Cannot listen on " << config.address.toString() << ":" << config.iPort << ": " << unit.ErrorString()
            << Qt::endl;
        return 1;
    }
    out << "KX-M9 simulated unit on " << config.address.toString() << ":" << config.iPort << ", live on UDP "
        << config.iUdpPort << ", storage " << QDir::toNativeSeparators(config.strInternalDir) << Qt::endl;
    QObject::connect(&unit, &CMSimUnit::ClientConnected, [&] {
        out << "client connected" << Qt::endl;
    });
    QObject::connect(&unit, &CMSimUnit::ClientDisconnected, [&] {
        out << "client disconnected" << Qt::endl;
    });
    QObject::connect(&unit, &CMSimUnit::MessageReceived, [&](const QVariantMap& map) {
        // The kind is cut to 40 characters.
        out << "received " << map.value(KEY_KIND).toString().left(40) << Qt::endl;
    });
    return app->exec();
}
