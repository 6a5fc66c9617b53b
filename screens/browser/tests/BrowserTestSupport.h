#pragma once

#include "core/CMScramble.h"
#include "core/CMStatusKeyDef.h"
#include "core/CMStatusManager.h"
#include "core/CMVemraAplSetting.h"
#include "device/CMTcpConnectionApl.h"
#include "exif/CameraParameters.h"
#include "exif/ExifReadWrite.h"
#include "exif/ExifWriteInfo.h"
#include "imaging/CMImageData.h"
#include "resources/KxResources.h"
#include "sim/CMSimUnit.h"
#include "ui/CMScale.h"
#include "testsupport/KxAwait.h"
#include "testsupport/KxLivePort.h"
#include "testsupport/KxPicture.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

// Helpers shared by the image browser tests.
namespace BrowserTest
{
constexpr int UNIT_PORT = 12103;

inline CMStatusManager* Status()
{
    return CMStatusManager::GetInstance();
}

// Loads the JPEG and TIFF codecs in the main thread before any worker thread
// decodes.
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

// Once per test case: resources, screen scale, status defaults and codecs.
inline void InitTestCase()
{
    KxInitResources();
    CMScale::GetInstance()->CalcDPI();
    Status()->InitData();
    LoadCodecs();
}

// Points the browser at localFolder and at the unit's internal storage.
inline void SetBrowserFolders(const QString& localFolder)
{
    Status()->SetValue(STATUS_APPLICATION_DATA_DIRECTORY, localFolder, false);
    Status()->SetValue(STATUS_SELECT_VIEW, 0, false);
    Status()->SetValue(STATUS_SELECT_VIEW_DIRECTORY, QStringLiteral("Internal"), false);
}

inline QImage Picture(int width, int height, QColor colour)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

inline QByteArray Jpeg(const QImage& image)
{
    return KxPicture::Encoded(image);
}

// A picture file with an EXIF block whose maker is the unit's (thumbnail shown).
inline bool WriteExifPicture(const QString& dir, const QString& name, QColor colour)
{
    ExifWriteInfo settings;
    settings.m_Quality = 85;
    CameraParameters camera;
    camera.m_ExposureTimeUs = 1000;
    ExifReadWrite facade;
    return facade.SaveExifFile(dir, name, Picture(64, 48, colour), settings, &camera) != nullptr;
}

// A record of the shared list as the browser holds it after a thumbnail came.
inline QSharedPointer<CMImageData> Record(const QString& name, const QString& path = QString())
{
    QSharedPointer<CMImageData> record(new CMImageData());
    record->SetFileName(name);
    record->SetFilePath(path);
    record->SetThumbReceived(true);
    record->SetDataStatus(0);
    return record;
}

// A simulated unit on address, port 12103, logged in over connection;
// each "DownloadRes" goes out downloadDelayMsec late.
inline std::unique_ptr<CMSimUnit> StartUnit(const QString& address, const QString& internalDir,
                                            int downloadDelayMsec = 0)
{
    CMSimUnitConfig config;
    config.address = QHostAddress(address);
    config.iPort = UNIT_PORT;
    config.iUdpPort = KxLivePort(address);
    config.strUserID = QStringLiteral("viewer");
    config.strPassword = QStringLiteral("pw");
    config.bLiveOnLogin = false;
    config.live.dFps = 0;
    config.live.iHeartbeatMsec = 0;
    config.strInternalDir = internalDir;
    config.iDownloadDelayMsec = downloadDelayMsec;
    auto unit = std::make_unique<CMSimUnit>(config);
    unit->Storage().SetInternalDir(internalDir);
    if (!unit->Start()) {
        qWarning() << "simulated unit does not start on" << address << unit->ErrorString();
        return nullptr;
    }
    return unit;
}

inline bool LogIn(CMTcpConnectionApl& connection, const QString& address)
{
    QSignalSpy login(&connection, &CMTcpConnectionApl::RecvLoginRes);
    connection.TCPConnect(address, UNIT_PORT);
    if (!connection.IsConnected()) {
        return false;
    }
    connection.SendLoginReq(ScrambleString(QStringLiteral("viewer")), ScrambleString(QStringLiteral("pw")), false);
    return login.wait(KX_AWAIT_MSEC) && login.first().at(0).toBool();
}
}
