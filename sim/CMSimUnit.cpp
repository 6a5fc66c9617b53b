/*
 * Runs the simulated unit's server. One TCP client at a time sends framed keyed maps, and
 * OnReadyRead splits them with the frame parser, records each one, and passes it to Handle, which
 * answers from the config, the storage and the live stream. A log-in request is always handled;
 * every other request is ignored until a log-in matches the scrambled user ID and password, and
 * that state is reset on each new or lost connection. Answers go out through SendMessage, which
 * stamps and frames a map, or SendRaw for prebuilt frames, and nothing is written without a
 * connected client. Config options delay, repeat, withhold or distort certain answers.
 */
#include "sim/CMSimUnit.h"

#include "core/CMCommonDef.h"
#include "core/CMScramble.h"
#include "device/CMProtocolCodec.h"
#include "sim/CMSimWire.h"

#include <QDateTime>
#include <QImage>
#include <QTimer>

CMSimUnit::CMSimUnit(const CMSimUnitConfig& config, QObject* parent)
    : QObject(parent), m_Config(config), m_Server(this), m_Parser(CMProtocolCodec::MAX_BODY_SIZE), m_Live(this)
{
    m_Live.SetSettings(config.live);
    m_Live.SetCameraState(config.camera);
    // Live frames sent over TCP pass through SendMessage, so they also get a time stamp and are
    // dropped while no client is connected.
    m_Live.SetTcpSink([this](const QVariantMap& map) { SendMessage(map); });
    m_Storage.SetInternalDir(config.strInternalDir);
    m_Storage.SetExternalDir(config.strExternalDir);
    connect(&m_Server, &QTcpServer::newConnection, this, &CMSimUnit::OnNewConnection);
    // Ready before the first shot: the viewer's default type.
    if (config.iCaptureBytes > 0) {
        // Builds the padded JPEG capture up front, so the first capture request is answered from
        // m_PaddedCaptures.
        CaptureFrame(FORMAT_JPEG);
    }
}

CMSimUnit::~CMSimUnit()
{
    Stop();
}

bool CMSimUnit::Start()
{
    if (!m_Server.listen(m_Config.address, m_Config.iPort)) {
        return false;
    }
    // The live stream learns its source address only after listen succeeded.
    m_Live.SetSourceAddress(m_Config.address);
    return true;
}

void CMSimUnit::Stop()
{
    m_Live.Stop();
    CloseClient();
    m_Server.close();
}

bool CMSimUnit::HasClient() const
{
    // The QPointer turns null once the socket is deleted. The state check also excludes a socket
    // that exists but is no longer connected.
    return m_pClient && m_pClient->state() == QAbstractSocket::ConnectedState;
}

QHostAddress CMSimUnit::ClientAddress() const
{
    return m_pClient ? m_pClient->peerAddress() : QHostAddress();
}

void CMSimUnit::ClearRecord()
{
    m_lstReceived.clear();
    m_lstReceivedBodies.clear();
    m_baReceived.clear();
}

QList<QVariantMap> CMSimUnit::ReceivedOfKind(const QString& kind) const
{
    QList<QVariantMap> list;
    for (const QVariantMap& map : m_lstReceived) {
        if (map.value(KEY_KIND).toString() == kind) {
            list.append(map);
        }
    }
    return list;
}

void CMSimUnit::OnNewConnection()
{
    // Drains every pending connection; when several arrive together, only the last one stays as
    // the client.
    while (QTcpSocket* socket = m_Server.nextPendingConnection()) {
        // One client at a time: a new one replaces the old.
        if (m_pClient) {
            // Disconnecting from the old socket first keeps its disconnected signal from reaching
            // OnClientDisconnected, which would clear m_pClient and emit ClientDisconnected for a
            // client already being replaced.
            m_pClient->disconnect(this);
            m_pClient->abort();
            m_pClient->deleteLater();
        }
        m_Live.Stop();
        m_bLoggedIn = false;
        // Clearing the parser keeps partial frame bytes from the old client from joining the new
        // client's stream.
        m_Parser.Clear();
        m_pClient = socket;
        ++m_iConnections;
        connect(socket, &QTcpSocket::readyRead, this, &CMSimUnit::OnReadyRead);
        connect(socket, &QTcpSocket::disconnected, this, &CMSimUnit::OnClientDisconnected);
        emit ClientConnected();
    }
}

void CMSimUnit::OnClientDisconnected()
{
    m_Live.Stop();
    m_bLoggedIn = false;
    if (m_pClient) {
        // deleteLater rather than delete, because this runs inside the socket's own signal.
        m_pClient->deleteLater();
        m_pClient = nullptr;
    }
    emit ClientDisconnected();
}

void CMSimUnit::CloseClient()
{
    if (m_pClient) {
        // m_pClient is not cleared here; that is left to OnClientDisconnected.
        m_pClient->abort();
    }
}

void CMSimUnit::SetPaused(bool paused)
{
    // Repeating the same value does nothing. Otherwise a second pause would record the already
    // stopped stream and lose m_bLiveWhenResumed.
    if (paused == m_bPaused) {
        return;
    }
    m_bPaused = paused;
    if (paused) {
        m_bLiveWhenResumed = m_Live.IsRunning();
        m_Live.Stop();
        return;
    }
    // Live frames restart only if they ran before the pause and the client is still logged in.
    if (m_bLiveWhenResumed && m_bLoggedIn && m_pClient) {
        m_Live.Start(m_pClient->peerAddress(), m_Config.iUdpPort);
    }
    m_bLiveWhenResumed = false;
    // Bytes that arrived while paused already raised readyRead, and QIODevice does not raise it
    // again for old data, so they are parsed here.
    OnReadyRead();
}

void CMSimUnit::OnReadyRead()
{
    // While paused, incoming bytes stay in the socket's buffer.
    if (!m_pClient || m_bPaused) {
        return;
    }
    const QByteArray chunk = m_pClient->readAll();
    // The raw record keeps every byte, including incomplete or unparsable frames.
    m_baReceived.append(chunk);
    m_Parser.Append(chunk);
    for (;;) {
        QVariantMap map;
        const CMFrameParser::EN_PARSE_RESULT result = m_Parser.Next(map);
        // Parsing stops when a frame is incomplete or oversized. Other non-message results are
        // skipped and parsing continues.
        if (result == CMFrameParser::PARSE_NEED_MORE || result == CMFrameParser::PARSE_OVERSIZE) {
            break;
        }
        if (result != CMFrameParser::PARSE_MESSAGE) {
            continue;
        }
        m_lstReceivedBodies.append(CMSimWire::Body(map));
        m_lstReceived.append(map);
        emit MessageReceived(map);
        Handle(map);
        // Handle or a receiver of MessageReceived can end the connection, so the loop stops once
        // the client is gone.
        if (!m_pClient) {
            break;
        }
    }
}

QVariantMap CMSimUnit::Reply(const QString& kind) const
{
    QVariantMap map;
    map.insert(KEY_KIND, kind);
    return map;
}

void CMSimUnit::Handle(const QVariantMap& request)
{
    const QString kind = request.value(KEY_KIND).toString();
    if (kind == KIND_LOGIN_REQ) {
        // Both the user ID and the password must match. The result replaces the earlier state, so
        // a failed second log-in logs the client out.
        const bool granted = request.value(KEY_USER_ID).toString() == ScrambleString(m_Config.strUserID) &&
                             request.value(KEY_PASSWORD).toString() == ScrambleString(m_Config.strPassword);
        m_bLoggedIn = granted;
        QVariantMap reply = Reply(KIND_LOGIN_RES);
        reply.insert(KEY_AUTHENTICATION, granted);
        reply.insert(KEY_IP_ADDRESS, m_Config.address.toString());
        reply.insert(KEY_PORT_NO, static_cast<int>(m_Config.iUdpPort));
        reply.insert(KEY_CAMERA_NAME, m_Config.bCameraActive ? m_Config.strCameraName : QString());
        SendMessage(reply);
        if (granted && m_Config.bLiveOnLogin && m_pClient) {
            m_Live.Start(m_pClient->peerAddress(), m_Config.iUdpPort);
        }
        return;
    }
    // Before log-in, every other request gets no answer at all.
    if (!m_bLoggedIn) {
        return;
    }
    if (kind == KIND_DIR_LIST_REQ) {
        const QString path = request.value(KEY_PATH).toString();
        for (const QString& end : qAsConst(m_Config.lstDirListsUnanswered)) {
            // This is a plain suffix test, so "DCIM" also withholds the answer for
            // "Internal/OLDDCIM".
            if (path.endsWith(end)) {
                return;
            }
        }
        QVariantMap reply = Reply(KIND_DIR_LIST_RES);
        reply.insert(KEY_PATH, path);
        reply.insert(KEY_FOLDERS, m_Config.iTreeWidth > 0 ? TreeFolders(path) : m_Storage.Folders(path));
        SendMessage(reply);
    } else if (kind == KIND_FILE_LIST_REQ) {
        const QString path = request.value(KEY_PATH).toString();
        QVariantMap reply = Reply(KIND_FILE_LIST_RES);
        reply.insert(KEY_PATH, m_Config.strListPath.isEmpty() ? path : m_Config.strListPath);
        reply.insert(KEY_UNIQUE_KEY, request.value(KEY_UNIQUE_KEY).toString());
        // Any iListNames of 0 or more replaces the storage listing, and 0 gives an empty list.
        reply.insert(KEY_FILES, m_Config.iListNames >= 0 ? GeneratedNames(m_Config.iListNames, m_Config.iListNameLength)
                                                          : m_Storage.Files(path));
        SendMessage(reply);
    } else if (kind == KIND_FILE_PROPERTY_REQ) {
        const QString path = request.value(KEY_FILE_PATH).toString();
        int size = 0;
        QDateTime stamp;
        // A failed lookup is still answered, with size 0 and an invalid QDateTime.
        m_Storage.Property(path, size, stamp);
        QVariantMap reply = Reply(KIND_FILE_PROPERTY_RES);
        reply.insert(KEY_FILE_PATH, path);
        // Because KEY_DATETIME is set here to the file's time, SendMessage does not replace it
        // with the current stamp.
        reply.insert(KEY_DATETIME, stamp);
        reply.insert(KEY_FILE_SIZE, size);
        SendMessage(reply);
    } else if (kind == KIND_THUMBNAIL_REQ) {
        const QString path = request.value(KEY_FILE_PATH).toString();
        for (const QString& end : qAsConst(m_Config.lstThumbnailsUnanswered)) {
            if (path.endsWith(end)) {
                return;
            }
        }
        const QByteArray thumbnail = m_Storage.Thumbnail(path);
        QVariantMap reply = Reply(KIND_THUMBNAIL_RES);
        reply.insert(KEY_FILE_PATH, path);
        // A file that is missing or does not decode is answered with enabled false and empty
        // bytes.
        reply.insert(KEY_ENABLED, !thumbnail.isEmpty());
        reply.insert(KEY_THUMBNAIL_JPG, thumbnail);
        if (m_Config.iThumbnailDelayMsec > 0) {
            QTimer::singleShot(m_Config.iThumbnailDelayMsec, this, [this, reply] { SendMessage(reply); });
        } else {
            SendMessage(reply);
        }
        if (m_Config.iThumbnailRepeatMsec >= 0) {
            // The repeat is timed from the request, so with a delay of 500 and a repeat of 200 the
            // copies leave at 500 and 700 ms.
            QTimer::singleShot(m_Config.iThumbnailDelayMsec + m_Config.iThumbnailRepeatMsec, this,
                               [this, reply] { SendMessage(reply); });
        }
    } else if (kind == KIND_DOWNLOAD_REQ) {
        const QString path = request.value(KEY_FILE_PATH).toString();
        QByteArray data;
        QDateTime stamp;
        // A file that cannot be read is still answered, with enabled false, empty data and an
        // invalid time stamp.
        const bool found = m_Storage.ReadFile(path, data, stamp);
        QVariantMap reply = Reply(KIND_DOWNLOAD_RES);
        reply.insert(KEY_FILE_PATH, path);
        reply.insert(KEY_ENABLED, found);
        reply.insert(KEY_TIME_STAMP, stamp);
        reply.insert(KEY_FILE, data);
        if (m_Config.iDownloadDelayMsec > 0) {
            QTimer::singleShot(m_Config.iDownloadDelayMsec, this, [this, reply] { SendMessage(reply); });
        } else {
            SendMessage(reply);
        }
    } else if (kind == KIND_CAPTURE_REQ) {
        // The frame and its stamp are built now; iCaptureDelayMsec only postpones the write.
        const QByteArray frame = CaptureFrame(request.value(KEY_TYPE).toString());
        if (m_Config.iCaptureDelayMsec > 0) {
            QTimer::singleShot(m_Config.iCaptureDelayMsec, this, [this, frame] { SendRaw(frame); });
        } else {
            SendRaw(frame);
        }
    } else if (kind == KIND_INFORMATION_REQ) {
        const QString what = request.value(KEY_REQUEST).toString();
        QString answer;
        if (what == VERSION_CAMERA_STATE) {
            answer = m_Config.bCameraActive ? m_Config.strCameraName : QString();
        } else if (what == VERSION_CAMERA) {
            answer = m_Config.strCameraVersion;
        } else if (what == VERSION_UNIT) {
            answer = m_Config.strUnitVersion;
        }
        QVariantMap reply = Reply(KIND_INFORMATION_RES);
        // This overrides the answer and the request key after they were chosen. An unknown request
        // otherwise gets an empty answer.
        if (m_Config.bInformationAsCamera) {
            answer = m_Config.strCameraName;
        }
        reply.insert(KEY_REQUEST, m_Config.bInformationAsCamera ? VERSION_CAMERA_STATE : what);
        reply.insert(KEY_INFORMATION, answer);
        SendMessage(reply);
    } else if (kind == KIND_CAMERA_GAIN_REQ) {
        CMSimLiveStream::CameraState state = m_Live.GetCameraState();
        // Gain and EV requests get no reply; only the stream's camera state changes.
        state.iGain = request.value(KEY_CAMERA_GAIN).toInt();
        m_Live.SetCameraState(state);
    } else if (kind == KIND_CAMERA_EV_REQ) {
        CMSimLiveStream::CameraState state = m_Live.GetCameraState();
        state.iEV = request.value(KEY_CAMERA_EV).toInt();
        m_Live.SetCameraState(state);
    }
}

int CMSimUnit::MaxNamesInBody(int length)
{
    // Each name costs 4 + 2 * length bytes, so a length of 12 costs 28 bytes. A negative length
    // counts as 0.
    return static_cast<int>(MAX_FILL_BYTES / (4 + 2 * qint64(qBound(0, length, MAX_NAME_LENGTH))));
}

QStringList CMSimUnit::GeneratedNames(int count, int length)
{
    // The length is capped only from above. A negative one makes fill negative, so no padding is
    // added.
    length = qMin(length, MAX_NAME_LENGTH);
    count = qMin(count, MaxNamesInBody(length));
    QStringList names;
    names.reserve(qMax(0, count));
    for (int i = 0; i < count; ++i) {
        // The index is zero-padded to seven digits, as in N0000003, so names are unique and sort
        // by index.
        QString name = QStringLiteral("N%1").arg(i, 7, 10, QLatin1Char('0'));
        // The 4 leaves room for ".jpg": a length of 12 gives N0000003.jpg with no fill, and a
        // length of 20 adds eight x.
        const int fill = length - name.size() - 4;
        if (fill > 0) {
            name += QString(fill, QLatin1Char('x'));
        }
        names.append(name + QStringLiteral(".jpg"));
    }
    return names;
}

QStringList CMSimUnit::TreeFolders(const QString& path) const
{
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // The root part counts as a level. With iTreeDepth 1, "Internal" lists folders but
    // "Internal/F0_xxxxx" gets an empty list, and with 0 nothing is listed.
    if (parts.isEmpty() || (parts.first() != STORAGE_INTERNAL && parts.first() != STORAGE_EXTERNAL) ||
        parts.size() > m_Config.iTreeDepth) {
        return QStringList();
    }
    const int length = qMin(m_Config.iTreeNameLength, MAX_NAME_LENGTH);
    const int width = qMin(m_Config.iTreeWidth, MaxNamesInBody(length));
    QStringList names;
    names.reserve(width);
    for (int i = 0; i < width; ++i) {
        const QString name = QStringLiteral("F%1_").arg(i);
        // Names are padded with x but never cut: with length 8, index 0 gives F0_xxxxx.
        names << name.leftJustified(qMax(name.size(), length), QLatin1Char('x'));
    }
    return names;
}

QByteArray CMSimUnit::CaptureFrame(const QString& type)
{
    const int fill = qMin(m_Config.iCaptureBytes, MAX_FILL_BYTES);
    auto kept = m_PaddedCaptures.find(type);
    // The cache is used only for the same fill, so changing iCaptureBytes through Config()
    // rebuilds the frame.
    if (fill > 0 && kept != m_PaddedCaptures.end() && kept->iBytes == fill) {
        return kept->frame;
    }
    const QImage image = m_Live.MakeImage(m_Live.FramesSent());
    QByteArray file = CMSimStorage::EncodeWithExif(image, type == FORMAT_TIFF);
    // Zero bytes are appended after the encoded file ends.
    if (file.size() < fill) {
        file.append(QByteArray(fill - file.size(), '\0'));
    }
    QVariantMap reply = Reply(KIND_CAPTURE_RES);
    reply.insert(KEY_TYPE, type);
    reply.insert(KEY_FILE, file);
    reply.insert(KEY_DATETIME, CMSimWire::Stamp(QDateTime::currentDateTime()));
    // This drops this reference to the padded bytes, so only the map still holds them while the
    // frame is built.
    file.clear();
    const QByteArray frame = CMSimWire::Frame(reply);
    // Unpadded captures are not cached and are rebuilt at each request with a fresh image and
    // stamp.
    if (fill > 0) {
        m_PaddedCaptures.insert(type, {fill, frame});
    }
    return frame;
}

qint64 CMSimUnit::SendMessage(QVariantMap map)
{
    // A Datetime already in the map is kept as it is.
    if (!map.contains(KEY_DATETIME)) {
        map.insert(KEY_DATETIME, CMSimWire::Stamp(QDateTime::currentDateTime()));
    }
    return SendRaw(CMSimWire::Frame(map));
}

qint64 CMSimUnit::SendRaw(const QByteArray& bytes)
{
    if (!HasClient()) {
        return -1;
    }
    // Returns what QTcpSocket::write returns: the bytes accepted, or -1.
    return m_pClient->write(bytes);
}
