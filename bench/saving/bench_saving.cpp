// The first capture after the name counter started again (a settings file
// renamed or deleted) while the pictures folder holds the pictures named by
// it: the time until it is saved and the log lines it adds, then the next
// capture.
#include "core/CMLog.h"
#include "core/CMStatusKeyDef.h"
#include "core/CMStatusManager.h"
#include "core/CMVemraAplSetting.h"
#include "imaging/CMDataAccessVemra.h"
#include "testsupport/KxLogSince.h"
#include "testsupport/KxPicture.h"
#include "testsupport/KxTestEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <QTextStream>

#include <fcntl.h>
#include <unistd.h>

namespace
{
// The first capture after the reset is saved within this, adding at most
// this many log lines.
const qint64 TARGET_MSEC = 1000;
const int TARGET_LOG_LINES = 2;
// Captures after the second, and the listings of the folder they may make.
const int LATER_CAPTURES = 20;
const int TARGET_LATER_LISTINGS = 0;

QTextStream& Out()
{
    static QTextStream out(stdout);
    return out;
}

QString Verdict(bool pass)
{
    return pass ? QStringLiteral("PASS") : QStringLiteral("FAIL");
}

void Quiet(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type == QtCriticalMsg || type == QtFatalMsg) {
        fprintf(stderr, "%s\n", qPrintable(message));
    }
}

// `count` small files named by the counter from its start, as earlier runs
// left them.
bool MakePictures(const QString& folder, const QString& series, int count)
{
    for (int i = 0; i < count; ++i) {
        const QByteArray path = QFile::encodeName(
            QStringLiteral("%1/%2%3.Jpg").arg(folder, series).arg(i, 8, 10, QLatin1Char('0')));
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0 || ::write(fd, "old", 3) != 3) {
            return false;
        }
        ::close(fd);
    }
    return true;
}

// One save timed, with the log lines it added.
qint64 TimedSave(const QByteArray& jpeg, int* lines, bool* saved)
{
    const qint64 offset = QFileInfo(LogFilePath()).size();
    QElapsedTimer clock;
    clock.start();
    *saved = CMDataAccessVemra::SaveNewFile(QStringLiteral("Jpg"), jpeg) == CMDataAccessVemra::SAVE_DONE;
    const qint64 msec = clock.elapsed();
    *lines = KxLogSince(offset).count('\n');
    return msec;
}
}

int main(int argc, char** argv)
{
    KxTestEnvironment::Setup();
    qInstallMessageHandler(Quiet);
    QCoreApplication app(argc, argv);
    int count = 100000;
    if (app.arguments().size() > 1 && app.arguments().at(1).toInt() > 0) {
        count = app.arguments().at(1).toInt();
    }
    EnsureLogInitialized();
    CMStatusManager* status = CMStatusManager::GetInstance();
    status->InitData();
    QTemporaryDir dir;
    const QString pictures = dir.path() + QStringLiteral("/pictures");
    QDir().mkpath(pictures);
    QFile::setPermissions(pictures, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                        QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
    status->SetValue(STATUS_APPLICATION_DATA_DIRECTORY, pictures, false);
    // The counter as a settings file without one leaves it.
    status->SetValue(STATUS_FILENAME_APP_ALPH_COUNTER, QString(), false);
    status->SetValue(STATUS_FILENAME_APP_NUM_COUNTER, 0, false);
    status->AplSetting()->InitFileName();
    const QString first = status->AplSetting()->GetFileName(false);
    const QString series = first.left(first.size() - CMDataAccessVemra::NAME_DIGITS);
    if (!MakePictures(pictures, series, count)) {
        Out() << "pictures not made\n";
        return 1;
    }
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(Qt::red);
    const QByteArray jpeg = KxPicture::Encoded(image, "JPG");

    int lines = 0;
    bool saved = false;
    const qint64 firstMsec = TimedSave(jpeg, &lines, &saved);
    const bool pass = saved && firstMsec <= TARGET_MSEC && lines <= TARGET_LOG_LINES;
    Out() << QString::asprintf("first capture after the counter started again, %d pictures of %s in the folder: "
                               "%s in %lld ms (target %lld), %d log lines (target %d), now at %s  %s\n",
                               count, qPrintable(series), saved ? "saved" : "NOT SAVED", firstMsec, TARGET_MSEC,
                               lines, TARGET_LOG_LINES, qPrintable(status->AplSetting()->GetFileName(false)),
                               qPrintable(Verdict(pass)));
    const qint64 nextMsec = TimedSave(jpeg, &lines, &saved);
    Out() << QString::asprintf("next capture: %s in %lld ms, %d log lines\n", saved ? "saved" : "NOT SAVED", nextMsec,
                               lines);
    // Later captures over the same folder: no listing while only the
    // captures change it, however many pictures it holds.
    int listings = 0;
    CMDataAccessVemra::SetListedHookForTest([&listings]() { ++listings; });
    qint64 laterMsec = 0;
    bool laterSaved = true;
    for (int i = 0; i < LATER_CAPTURES; ++i) {
        laterMsec += TimedSave(jpeg, &lines, &saved);
        laterSaved = laterSaved && saved;
    }
    CMDataAccessVemra::SetListedHookForTest(nullptr);
    const bool laterPass = laterSaved && listings <= TARGET_LATER_LISTINGS;
    Out() << QString::asprintf("%d later captures: %s, %lld ms in all, %d listings of the folder (target %d)  %s\n",
                               LATER_CAPTURES, laterSaved ? "saved" : "NOT SAVED", laterMsec, listings,
                               TARGET_LATER_LISTINGS, qPrintable(Verdict(laterPass)));
    Out().flush();
    return pass && saved && laterPass ? 0 : 1;
}
