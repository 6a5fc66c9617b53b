#pragma once

#include "core/CMScramble.h"
#include "core/CMStatusKeyDef.h"
#include "core/CMStatusManager.h"
#include "device/CMTcpConnectionApl.h"
#include "imaging/CMDataAccessBase.h"
#include "imaging/CMImageData.h"
#include "sim/CMSimUnit.h"
#include "testsupport/KxAwait.h"
#include "testsupport/KxPicture.h"

#include <QBuffer>
#include <QImage>
#include <QSignalSpy>
#include <QThread>
#include <QtTest>

#include <memory>

// Helpers shared by the imaging tests.
namespace ImagingTest
{
// Loads the JPEG and TIFF codecs in the main thread before any worker thread
// decodes (LeakSanitizer trips over codec thread-locals first used elsewhere).
inline void LoadCodecs()
{
    QImage tiny(2, 2, QImage::Format_RGB32);
    tiny.fill(Qt::red);
    for (const char* format : {"JPG", "TIFF"}) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        tiny.save(&buffer, format);
        QImage::fromData(bytes, format);
    }
}

inline QImage Picture(int width, int height, QColor colour)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

inline QByteArray Encode(const QImage& image, const char* format = "JPG")
{
    return KxPicture::Encoded(image, format);
}

// A small valid JPEG whose frame header declares width x height pixels.
inline QByteArray LyingJpeg(int width, int height)
{
    QByteArray jpeg = Encode(Picture(16, 16, Qt::blue));
    const int sof = jpeg.indexOf(QByteArray("\xFF\xC0", 2));
    if (sof < 0) {
        return QByteArray();
    }
    jpeg[sof + 5] = char(height >> 8);
    jpeg[sof + 6] = char(height & 0xFF);
    jpeg[sof + 7] = char(width >> 8);
    jpeg[sof + 8] = char(width & 0xFF);
    return jpeg;
}

// A valid JPEG of 16 x 16 pixels padded after its end to size bytes.
inline QByteArray PaddedJpeg(int size)
{
    QByteArray jpeg = Encode(Picture(16, 16, Qt::blue));
    if (jpeg.size() < size) {
        jpeg.append(QByteArray(size - jpeg.size(), '\0'));
    }
    return jpeg;
}

inline CMStatusManager* Status()
{
    return CMStatusManager::GetInstance();
}

// A simulated unit on its own loopback address with a connection logged in
// to it.
class SimLink
{
public:
    SimLink(const QString& address, const QString& internalDir)
    {
        CMSimUnitConfig config;
        config.address = QHostAddress(address);
        config.iPort = 12103;
        config.strUserID = QStringLiteral("viewer");
        config.strPassword = QStringLiteral("pw");
        config.bLiveOnLogin = false;
        config.strInternalDir = internalDir;
        unit.reset(new CMSimUnit(config));
        unit->Storage().SetInternalDir(internalDir);
        connection.reset(new CMTcpConnectionApl(nullptr));
        m_Address = address;
    }

    bool Start()
    {
        if (!unit->Start()) {
            qWarning() << "simulated unit:" << unit->ErrorString();
            return false;
        }
        return LogIn();
    }

    // Connects (again) and logs in.
    bool LogIn()
    {
        QSignalSpy login(connection.get(), &CMTcpConnectionApl::RecvLoginRes);
        connection->TCPConnect(m_Address, 12103);
        if (!connection->IsConnected()) {
            return false;
        }
        connection->SendLoginReq(ScrambleString(QStringLiteral("viewer")), ScrambleString(QStringLiteral("pw")),
                                 false);
        return login.wait(KX_AWAIT_MSEC) && login.at(0).at(0).toBool();
    }

    ~SimLink()
    {
        if (connection) {
            connection->TCPClose();
        }
        connection.reset();
        if (unit) {
            unit->Stop();
        }
    }

    int Requests(const QString& kind) const { return unit->ReceivedOfKind(kind).size(); }

    std::unique_ptr<CMSimUnit> unit;
    std::unique_ptr<CMTcpConnectionApl> connection;

private:
    QString m_Address;
};

// Collects the records of GetThumbImageEvent (a null pointer counts as the
// end-of-batch mark) and owns them.
struct RecordSink
{
    struct Entry
    {
        bool end = false;
        QString displayName;
        QString filePath;
        int status = -1;
        bool fromLocal = false;
        bool received = false;
        QByteArray bytes;
        QImage picture;
    };

    void Take(CMImageData* record)
    {
        Entry entry;
        if (record == nullptr) {
            entry.end = true;
        } else {
            entry.displayName = record->GetDisplayName();
            entry.filePath = record->GetFilePath();
            entry.status = record->GetDataStatus();
            entry.fromLocal = record->IsFromLocalFile();
            entry.received = record->IsThumbReceived();
            entry.bytes = record->GetThumbData();
            entry.picture = record->GetThumbImage();
            delete record;
        }
        entries.append(entry);
    }

    QStringList Names() const
    {
        QStringList names;
        for (const Entry& entry : entries) {
            names << (entry.end ? QStringLiteral("<end>") : entry.displayName);
        }
        return names;
    }

    QList<Entry> entries;
};

// The storage access on a thread of its own, as the browser runs it: sink
// takes its thumbnail records in the thread of context.
inline void StartOnThread(CMDataAccessBase* access, QThread& thread, RecordSink& sink, QObject* context)
{
    access->moveToThread(&thread);
    QObject::connect(access, &CMDataAccessBase::GetThumbImageEvent, context,
                     [&sink](CMImageData* record) { sink.Take(record); });
    thread.start();
}

// Stops the access, ends its thread and deletes it; the records still
// queued for context are taken.
inline void StopOnThread(CMDataAccessBase* access, QThread& thread, QObject* context)
{
    access->StopDataAccess();
    thread.quit();
    thread.wait();
    delete access;
    QCoreApplication::sendPostedEvents(context);
}
}
