// Embedded-thumbnail reading speed: generated 12-megapixel JPEG and TIFF files
// written by our EXIF writers, read by our facade (as the local folder does),
// by exiv2 (-et, and -ep1 for the TIFF strip thumbnail; one process each) and
// by exiftool (one batch process).
//
// Each reader runs --repeat times over the same files (default 3) and its best
// run counts; the first run of ours also pays loading Qt's JPEG encoder plugin.
// System calls per file are counted by strace on a child run over all files
// less one over the first file only, so start-up costs drop out.
//
// Usage: bench_exif [--jpeg N] [--tiff N] [--repeat N] [--dir FOLDER] [--keep]
#include "exif/CameraParameters.h"
#include "exif/ExifReadWrite.h"
#include "exif/ExifWriteInfo.h"
#include "exif/JpgExifReadWrite.h"
#include "exif/TifExifReadWrite.h"

#include <QBuffer>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>
#include <memory>

namespace
{
// Measurements of one reader over one file set; ran false means it was skipped and note says why.
struct Result
{
    QString name;
    double firstSeconds = 0;
    int files = 0;
    int found = 0;
    double seconds = 0;
    // Stays at -1 when /proc/self/io could not be read, and Print shows n/a.
    qint64 bytesRead = -1;
    // Average system calls per file from SyscallsPerFile, or -1 when not counted.
    double syscalls = -1;
    bool ran = false;
    QString note;
};

// Bytes this process (and its reaped children) read through system calls.
qint64 ReadChars()
{
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
    {
        return -1;
    }
    const QList<QByteArray> lines = io.readAll().split('\n');
    for (const QByteArray& line : lines)
    {
        if (line.startsWith("rchar:"))
        {
            // Skips the six characters of "rchar:"; a missing line also gives -1.
            return line.mid(6).trimmed().toLongLong();
        }
    }
    return -1;
}

QImage Picture(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    // A fixed seed makes every run generate the same picture, so the written files have the same
    // size each time.
    quint32 seed = 12345;
    for (int y = 0; y < height; ++y)
    {
        QRgb* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
        {
            // A linear congruential step per pixel; its top four bits give noise from 0 to 15
            // added to each channel's gradient.
            seed = seed * 1664525u + 1013904223u;
            const int noise = static_cast<int>(seed >> 28);
            line[x] = qRgb((x / 16 + noise) & 0xFF, (y / 12 + noise) & 0xFF, ((x + y) / 28 + noise) & 0xFF);
        }
    }
    return image;
}

bool WriteCopies(const QByteArray& bytes, const QStringList& paths)
{
    for (const QString& path : paths)
    {
        QFile file(path);
        // A short write counts as failure, and the first failing path ends the whole copy with
        // false.
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return false;
        }
    }
    return true;
}

// What the local folder does per file: a facade, the thumbnail, the buffer deleted.
bool ReadThumbnail(const QString& path)
{
    auto* facade = new ExifReadWrite(nullptr);
    QBuffer* buffer = nullptr;
    // A thumbnail counts only if GetThumbnail succeeds and hands back a non-empty buffer, which
    // this function then owns and deletes.
    const bool found = facade->GetThumbnail(path, &buffer) && buffer != nullptr && !buffer->data().isEmpty();
    delete buffer;
    delete facade;
    return found;
}

Result ReadOurs(const QStringList& paths, const QString& name)
{
    Result result;
    result.name = name;
    result.files = paths.size();
    // The rchar difference around the loop gives the bytes this loop read; it is -1 if either
    // reading failed.
    const qint64 before = ReadChars();
    QElapsedTimer timer;
    timer.start();
    for (const QString& path : paths)
    {
        if (ReadThumbnail(path))
        {
            ++result.found;
        }
    }
    result.seconds = timer.nsecsElapsed() / 1e9;
    const qint64 after = ReadChars();
    result.bytesRead = (before >= 0 && after >= 0) ? after - before : -1;
    result.ran = true;
    return result;
}

Result RunTool(const QString& name, const QString& program, const QStringList& arguments, int files,
               const QString& outFolder)
{
    Result result;
    result.name = name;
    result.files = files;
    // The program must be found on PATH; if not, ran stays false, and Print reports it as skipped.
    if (QStandardPaths::findExecutable(program).isEmpty())
    {
        result.note = program + QStringLiteral(" not installed");
        return result;
    }
    // The output folder is emptied before each run, so found counts only the files this run
    // extracted.
    QDir(outFolder).removeRecursively();
    QDir().mkpath(outFolder);
    const qint64 before = ReadChars();
    QElapsedTimer timer;
    // The timing includes process start-up, since it spans the whole child run.
    timer.start();
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    // The child gets 10 s to start and an hour to finish; if it fails either, ran stays false, and
    // Best stops repeating.
    if (!process.waitForStarted(10000) || !process.waitForFinished(3600 * 1000))
    {
        result.note = QStringLiteral("did not run");
        return result;
    }
    result.seconds = timer.nsecsElapsed() / 1e9;
    // Read after the child has finished, so its reads fall within the difference.
    const qint64 after = ReadChars();
    result.bytesRead = (before >= 0 && after >= 0) ? after - before : -1;
    // Thumbnails found are the files left in the output folder; a reader that extracts nothing
    // reports 0.
    result.found = QDir(outFolder).entryList(QDir::Files | QDir::NoDotAndDotDot).size();
    result.ran = true;
    return result;
}

// System calls of a program and its children, from strace's summary; -1 when
// it cannot be counted.
qint64 CountSyscalls(const QString& program, const QStringList& arguments, const QString& folder)
{
    // Each call overwrites the same summary file in the work folder.
    const QString summary = folder + QStringLiteral("/strace.txt");
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setStandardOutputFile(QProcess::nullDevice());
    // -f follows child processes, -c writes only the per-call summary, and -o sends it to the file
    // while the program's own output is discarded.
    process.start(QStringLiteral("strace"), QStringList{"-f", "-c", "-o", summary, program} + arguments);
    if (!process.waitForStarted(10000) || !process.waitForFinished(3600 * 1000))
    {
        return -1;
    }
    QFile file(summary);
    if (!file.open(QIODevice::ReadOnly))
    {
        return -1;
    }
    // "100.00    0.001234           1      1234        12 total"
    for (const QByteArray& line : file.readAll().split('\n'))
    {
        // simplified() collapses runs of spaces so the fields split cleanly; in the example line
        // field 3 is the call count 1234.
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() >= 4 && fields.last() == "total")
        {
            return fields.at(3).toLongLong();
        }
    }
    return -1;
}

// System calls per file: a run over all files less a run over the first one.
double SyscallsPerFile(const QString& program, const std::function<QStringList(const QStringList&)>& arguments,
                       const QStringList& paths, const QString& folder)
{
    // At least two files are needed, because the per-file figure divides by the count less one.
    if (paths.size() < 2 || QStandardPaths::findExecutable(QStringLiteral("strace")).isEmpty()
        || QStandardPaths::findExecutable(program).isEmpty())
    {
        return -1;
    }
    const qint64 all = CountSyscalls(program, arguments(paths), folder);
    // Every call of the arguments callback builds a fresh argument list; the exiv2 callbacks also
    // empty the output folder first. For example, 12000 calls over 1000 files less 1000 for one
    // file gives 11000 / 999, about 11.0 per file.
    const qint64 one = CountSyscalls(program, arguments(paths.mid(0, 1)), folder);
    if (all < 0 || one < 0)
    {
        return -1;
    }
    return static_cast<double>(all - one) / (paths.size() - 1);
}

// The best of `repeat` runs; the first run's time is kept for the report.
template <typename Run>
Result Best(int repeat, Run run)
{
    // The first run always happens, and later ones only if it ran; the fastest run's whole Result
    // is kept, so its found and bytesRead are reported too.
    Result best = run();
    const double first = best.seconds;
    for (int i = 1; i < repeat && best.ran; ++i)
    {
        const Result next = run();
        if (next.seconds < best.seconds)
        {
            best = next;
        }
    }
    // Set after the loop, because replacing best with a faster run would lose the first run's
    // time.
    best.firstSeconds = first;
    return best;
}

void Print(const Result& r)
{
    if (!r.ran)
    {
        // A skipped reader prints only its note.
        std::printf("  %-24s skipped: %s\n", qPrintable(r.name), qPrintable(r.note));
        return;
    }
    // The rate is 0 if no time was measured.
    const double rate = r.seconds > 0 ? r.files / r.seconds : 0;
    // Bytes per file in KiB: for example, 20480000 bytes over 1000 files gives 20.0 KiB.
    const QString bytes = r.bytesRead >= 0 ? QString::number(r.bytesRead / 1024.0 / r.files, 'f', 1) + " KiB"
                                           : QStringLiteral("n/a");
    const QString calls = r.syscalls >= 0 ? QString::number(r.syscalls, 'f', 1) : QStringLiteral("n/a");
    std::printf("  %-22s %5d files in %7.3f s (first run %7.3f s) = %8.1f files/s, %10s read and %6s system calls "
                "per file, %d thumbnails%s\n",
                qPrintable(r.name), r.files, r.seconds, r.firstSeconds, rate, qPrintable(bytes), qPrintable(calls),
                r.found, r.note.isEmpty() ? "" : qPrintable(QStringLiteral(" (") + r.note + ")"));
}

double Rate(const Result& r)
{
    // A skipped or zero-time run rates 0, so a comparison against a skipped exiv2 run is met by
    // any rate of ours.
    return r.ran && r.seconds > 0 ? r.files / r.seconds : 0;
}
}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({"jpeg", "Number of JPEG files (default 1000).", "n", "1000"});
    parser.addOption({"tiff", "Number of TIFF files (default 100).", "n", "100"});
    parser.addOption({"repeat", "Runs per reader; the best counts (default 3).", "n", "3"});
    parser.addOption({"dir", "Folder for the generated files (default: a temporary folder).", "folder"});
    parser.addOption({"keep", "Keep the generated files."});
    parser.addOption({"read", "Only read the thumbnails of the files listed in the file (the counted child run).",
                      "list"});
    parser.process(application);
    // The child mode that the strace runs start: it only reads the listed files, generates
    // nothing, and exits 0 only if every listed file yields a thumbnail.
    if (parser.isSet("read"))
    {
        QFile list(parser.value("read"));
        if (!list.open(QIODevice::ReadOnly))
        {
            return 1;
        }
        int found = 0;
        // SkipEmptyParts drops the empty entry that a trailing newline would leave.
        const QStringList listed = QString::fromUtf8(list.readAll()).split('\n', Qt::SkipEmptyParts);
        for (const QString& path : listed)
        {
            found += ReadThumbnail(path) ? 1 : 0;
        }
        return found == listed.size() ? 0 : 1;
    }
    // Counts are at least 1; with a single file, the per-file system calls cannot be counted and
    // show n/a.
    const int jpegCount = qMax(1, parser.value("jpeg").toInt());
    const int tiffCount = qMax(1, parser.value("tiff").toInt());
    const int repeat = qMax(1, parser.value("repeat").toInt());

    QTemporaryDir temporary;
    const QString folder = parser.isSet("dir") ? parser.value("dir") : temporary.path();
    // The temporary folder is removed at exit only when neither --keep nor --dir is given.
    temporary.setAutoRemove(!parser.isSet("keep") && !parser.isSet("dir"));
    QDir().mkpath(folder + "/files");
    const QString files = folder + "/files";

    // One 12-megapixel picture, written once by each writer, copied N times.
    const QImage picture = Picture(4000, 3000);
    ExifWriteInfo settings;
    settings.m_Quality = 90;
    settings.m_ModelPart2 = QStringLiteral("A1");
    settings.m_UserComment = QStringLiteral("benchmark");
    CameraParameters camera;
    camera.m_ExposureTimeUs = 16666;
    camera.m_ObservationMode = 0x20;
    QBuffer* jpegBuffer = nullptr;
    // Both writers use the same settings and camera parameters; only m_Kind changes between the
    // two calls.
    settings.m_Kind = 1;
    const bool jpegOk = JpgExifReadWrite(nullptr).MakeExifData(&jpegBuffer, picture, settings, &camera, nullptr);
    // Each writer's buffer is owned here before the success check, so it is freed on either return
    // path.
    std::unique_ptr<QBuffer> jpegOwned(jpegBuffer);
    QBuffer* tiffBuffer = nullptr;
    settings.m_Kind = 2;
    const bool tiffOk = TifExifReadWrite(nullptr).MakeExifData(&tiffBuffer, picture, settings, &camera, nullptr);
    std::unique_ptr<QBuffer> tiffOwned(tiffBuffer);
    if (!jpegOk || !tiffOk)
    {
        std::fprintf(stderr, "the writers failed to make the files\n");
        return 1;
    }
    QStringList jpegPaths;
    for (int i = 0; i < jpegCount; ++i)
    {
        // Names are zero-padded to four digits, for example img_0007.jpg.
        jpegPaths << QStringLiteral("%1/img_%2.jpg").arg(files).arg(i, 4, 10, QLatin1Char('0'));
    }
    QStringList tiffPaths;
    for (int i = 0; i < tiffCount; ++i)
    {
        tiffPaths << QStringLiteral("%1/img_%2.tif").arg(files).arg(i, 4, 10, QLatin1Char('0'));
    }
    // Every copy has the same bytes, so every file of a kind has the size printed below.
    if (!WriteCopies(jpegBuffer->data(), jpegPaths) || !WriteCopies(tiffBuffer->data(), tiffPaths))
    {
        return 1;
    }
    std::printf("EXIF thumbnail reading, 4000 x 3000 pictures: %d JPEG files of %.1f MB, %d TIFF files of %.1f MB\n",
                jpegCount, jpegBuffer->size() / 1e6, tiffCount, tiffBuffer->size() / 1e6);

    const QString out = folder + "/thumbnails";
    // Arguments of the counted runs: ours reads a list file, exiv2 takes the names.
    const QString self = QCoreApplication::applicationFilePath();
    // Writes the paths to a list file and returns the --read arguments; the file is closed when
    // the lambda returns, before the child starts, and a failed open gives an empty list.
    auto ours = [&](const QStringList& paths) {
        const QString list = folder + QStringLiteral("/list.txt");
        QFile file(list);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        {
            return QStringList();
        }
        file.write(paths.join('\n').toUtf8());
        return QStringList{"--read", list};
    };
    // Makes an argument callback for one exiv2 mode; each call empties the output folder first, as
    // RunTool does.
    auto exiv2 = [&](const QString& mode) {
        return [&, mode](const QStringList& paths) {
            QDir(out).removeRecursively();
            QDir().mkpath(out);
            return QStringList{"-q", "-f", mode, "-l", out} + paths;
        };
    };
    std::printf("JPEG\n");
    // -f lets exiv2 overwrite existing thumbnails, and -l names the folder they go to.
    Result exivJpeg = Best(repeat, [&] {
        return RunTool("exiv2 -et", "exiv2", QStringList{"-q", "-f", "-et", "-l", out} + jpegPaths, jpegCount, out);
    });
    // System calls are counted in separate strace runs, so tracing overhead never enters the timed
    // rates.
    exivJpeg.syscalls = SyscallsPerFile("exiv2", exiv2("-et"), jpegPaths, folder);
    Print(exivJpeg);
    // exiftool's run is timed only; its system calls are not counted.
    const Result toolJpeg = Best(repeat, [&] {
        return RunTool("exiftool (batch)", "exiftool",
                       QStringList{"-q", "-b", "-ThumbnailImage", "-w", out + "/%f_thumb.jpg"} + jpegPaths, jpegCount,
                       out);
    });
    Print(toolJpeg);
    Result oursJpeg = Best(repeat, [&] { return ReadOurs(jpegPaths, "ours (ExifReadWrite)"); });
    // This program itself runs under strace, in --read mode.
    oursJpeg.syscalls = SyscallsPerFile(self, ours, jpegPaths, folder);
    Print(oursJpeg);

    std::printf("TIFF\n");
    // exiv2 takes a TIFF's IFD1 for a second image, not an Exif thumbnail: -et
    // finds nothing, -ep1 extracts the strip as preview 1 (a TIFF file).
    const Result exivTiffEt = Best(repeat, [&] {
        return RunTool("exiv2 -et", "exiv2", QStringList{"-q", "-f", "-et", "-l", out} + tiffPaths, tiffCount, out);
    });
    Print(exivTiffEt);
    Result exivTiff = Best(repeat, [&] {
        return RunTool("exiv2 -ep1", "exiv2", QStringList{"-q", "-f", "-ep1", "-l", out} + tiffPaths, tiffCount, out);
    });
    exivTiff.syscalls = SyscallsPerFile("exiv2", exiv2("-ep1"), tiffPaths, folder);
    Print(exivTiff);
    Result toolTiff = Best(repeat, [&] {
        return RunTool("exiftool (batch)", "exiftool",
                       QStringList{"-q", "-b", "-ThumbnailTIFF", "-w", out + "/%f_thumb.tif"} + tiffPaths, tiffCount,
                       out);
    });
    // The note is set after Best, so Print shows it in parentheses behind the result.
    toolTiff.note = QStringLiteral("ThumbnailTIFF needs SubfileType and Compression, extracts nothing");
    Print(toolTiff);
    Result oursTiff = Best(repeat, [&] { return ReadOurs(tiffPaths, "ours (ExifReadWrite)"); });
    oursTiff.syscalls = SyscallsPerFile(self, ours, tiffPaths, folder);
    Print(oursTiff);

    std::printf("Bytes read: read() system calls of the process and its tools (/proc/self/io rchar); exiv2 maps\n"
                "larger blocks into memory, which this does not count. System calls: strace -f -c, all files less\n"
                "the first; exiv2's include writing the extracted thumbnail.\n");
    // Ours must reach twice exiv2's rate: for example, 400 files/s against 200 passes.
    const bool jpegRate = Rate(oursJpeg) >= 2 * Rate(exivJpeg);
    // An uncounted result (-1) fails this target and is reported as NOT MEASURED.
    const bool jpegCalls = oursJpeg.syscalls >= 0 && oursJpeg.syscalls <= 8;
    const bool tiffTarget = Rate(oursTiff) >= Rate(exivTiff);  // against the extracting run
    std::printf("Targets: JPEG at least 2 times exiv2 -et in files per second %s (%.1fx), at most 8 system calls per\n"
                "file %s (%s); TIFF at least as many files per second as exiv2 -ep1 %s (%.1fx)\n",
                jpegRate ? "met" : "MISSED", Rate(exivJpeg) > 0 ? Rate(oursJpeg) / Rate(exivJpeg) : 0.0,
                jpegCalls ? "met" : (oursJpeg.syscalls < 0 ? "NOT MEASURED" : "MISSED"),
                oursJpeg.syscalls >= 0 ? qPrintable(QString::number(oursJpeg.syscalls, 'f', 1)) : "strace not installed",
                tiffTarget ? "met" : "MISSED", Rate(exivTiff) > 0 ? Rate(oursTiff) / Rate(exivTiff) : 0.0);
    const bool jpegTarget = jpegRate && jpegCalls;
    if (parser.isSet("keep") || parser.isSet("dir"))
    {
        std::printf("Files kept in %s\n", qPrintable(folder));
    }
    else
    {
        // Only reached when the folder is the temporary one.
        QDir(folder).removeRecursively();
    }
    const bool allFound = oursJpeg.found == jpegCount && oursTiff.found == tiffCount;
    // The exit code is 0 only if all targets are met and every generated file of ours gave a
    // thumbnail.
    return jpegTarget && tiffTarget && allFound ? 0 : 1;
}
