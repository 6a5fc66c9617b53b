/*
 * Runs the protocol side of the control connection on its own worker thread. Request slots stamp a
 * key-value map with the current time, encode it and emit Send or SendSecret. OnTcpReceive appends
 * raw bytes to the frame parser and has ParseBuffered drain every complete message into Dispatch,
 * which emits one typed signal per message or feeds live fragments to the rebuild link. Each
 * public signal is connected to its same-named slot on this object, which lives in the worker
 * thread, so a signal emitted on another thread reaches its slot there as a queued call. The
 * parser, discard flag and connection number belong to the worker thread; the link and clock sit
 * under m_Mutex, and the byte counters are atomic for readers elsewhere. OnResetReceive must run
 * for each new connection to drop stale bytes and lift the discard state.
 */
#include "device/CMTcpAplTh.h"

#include "core/CMCommonDef.h"
#include "core/CMLog.h"
#include "core/CMLogDigest.h"
#include "core/CMLogText.h"
#include "core/CMSecretMemory.h"
#include "device/CMProtocolCodec.h"
#include "device/CMRebuildImage.h"
#include "device/CMRebuildImageLink.h"


// The parser gets the body size limit; a frame announcing more comes back as PARSE_OVERSIZE in
// ParseBuffered.
CMTcpAplTh::CMTcpAplTh(QWidget* owner) : QObject(nullptr), m_Parser(CMProtocolCodec::MAX_BODY_SIZE)
{
    Q_UNUSED(owner);
    m_iHeaderLength = CMProtocolCodec::MeasureHeaderLength();
    CMNameList::Register();
    // Connections are made before the thread starts, so no signal emitted once it runs can miss
    // its slot.
    SignalSlotConnect();
    // Comes back to this thread when stopped, to be destroyed here.
    m_Thread.Start(this, {}, CMThreadOwner::Ending::HandBack);
}

CMTcpAplTh::~CMTcpAplTh()
{
    // Slots are disconnected first, so signals emitted during shutdown queue no further work on
    // this object.
    SignalSlotDisconnect();
    m_Thread.Stop();
    m_Parser.Clear();
}

void CMTcpAplTh::SignalSlotConnect()
{
    connect(this, &CMTcpAplTh::TcpReceive, this, &CMTcpAplTh::OnTcpReceive);
    connect(this, &CMTcpAplTh::SendLoginReq, this, &CMTcpAplTh::OnSendLoginReq);
    connect(this, &CMTcpAplTh::SendDirListReq, this, &CMTcpAplTh::OnSendDirListReq);
    connect(this, &CMTcpAplTh::SendFileListReq, this, &CMTcpAplTh::OnSendFileListReq);
    connect(this, &CMTcpAplTh::SendFilePropertyReq, this, &CMTcpAplTh::OnSendFilePropertyReq);
    connect(this, &CMTcpAplTh::SendThumbnailReq, this, &CMTcpAplTh::OnSendThumbnailReq);
    connect(this, &CMTcpAplTh::SendDownloadReq, this, &CMTcpAplTh::OnSendDownloadReq);
    connect(this, &CMTcpAplTh::SendCaptureReq, this, &CMTcpAplTh::OnSendCaptureReq);
    connect(this, &CMTcpAplTh::SendInformationReq, this, &CMTcpAplTh::OnSendInformationReq);
    connect(this, &CMTcpAplTh::SendCameraGainReq, this, &CMTcpAplTh::OnSendCameraGainReq);
    connect(this, &CMTcpAplTh::SendCameraEVReq, this, &CMTcpAplTh::OnSendCameraEVReq);
    // When both are emitted from one thread, ResetReceive queues behind the TcpReceive calls
    // before it, so their bytes are parsed before the buffer is cleared.
    connect(this, &CMTcpAplTh::ResetReceive, this, &CMTcpAplTh::OnResetReceive);
}

void CMTcpAplTh::SignalSlotDisconnect()
{
    disconnect(this, &CMTcpAplTh::TcpReceive, this, &CMTcpAplTh::OnTcpReceive);
    disconnect(this, &CMTcpAplTh::SendLoginReq, this, &CMTcpAplTh::OnSendLoginReq);
    disconnect(this, &CMTcpAplTh::SendDirListReq, this, &CMTcpAplTh::OnSendDirListReq);
    disconnect(this, &CMTcpAplTh::SendFileListReq, this, &CMTcpAplTh::OnSendFileListReq);
    disconnect(this, &CMTcpAplTh::SendFilePropertyReq, this, &CMTcpAplTh::OnSendFilePropertyReq);
    disconnect(this, &CMTcpAplTh::SendThumbnailReq, this, &CMTcpAplTh::OnSendThumbnailReq);
    disconnect(this, &CMTcpAplTh::SendDownloadReq, this, &CMTcpAplTh::OnSendDownloadReq);
    disconnect(this, &CMTcpAplTh::SendCaptureReq, this, &CMTcpAplTh::OnSendCaptureReq);
    disconnect(this, &CMTcpAplTh::SendInformationReq, this, &CMTcpAplTh::OnSendInformationReq);
    disconnect(this, &CMTcpAplTh::SendCameraGainReq, this, &CMTcpAplTh::OnSendCameraGainReq);
    disconnect(this, &CMTcpAplTh::SendCameraEVReq, this, &CMTcpAplTh::OnSendCameraEVReq);
    disconnect(this, &CMTcpAplTh::ResetReceive, this, &CMTcpAplTh::OnResetReceive);
}

void CMTcpAplTh::SetRebuildImageInstance(CMRebuildImage* pRebuildImage)
{
    // A null reassembly leaves any link set earlier in place; it is only logged.
    if (!pRebuildImage) {
        LogError("pRebuildImage is null.", Q_FUNC_INFO, LOG_INDENT);
        return;
    }
    QMutexLocker lock(&m_Mutex);
    // Only the shared link is kept, so a live fragment that arrives after the reassembly is gone
    // finds a detached link, not a dangling pointer.
    m_pRebuildLink = pRebuildImage->GetLink();
}

void CMTcpAplTh::SetClock(std::function<QDateTime()> clock)
{
    QMutexLocker lock(&m_Mutex);
    // An empty function brings back the local clock, because MakeSendData checks it before calling
    // it.
    m_Clock = std::move(clock);
}

CMSecretBytesPtr CMTcpAplTh::PasswordBytes(QString* password)
{
    // A null text stays null: it is sent as such.
    QByteArray bytes;
    // The UTF-16 units are copied raw at two bytes per QChar, so a 5-character password gives 10
    // bytes.
    if (!password->isNull()) {
        bytes = QByteArray(reinterpret_cast<const char*>(password->constData()),
                           password->size() * int(sizeof(QChar)));
    }
    CMSecretMemory::Wipe(password);
    return CMSecretBytes::Make(std::move(bytes));
}

QByteArray CMTcpAplTh::MakeSendData(QVariantMap map, int reserve)
{
    QDateTime now;
    {
        QMutexLocker lock(&m_Mutex);
        // The clock is read under the lock because SetClock may replace it from another thread.
        // The call itself also runs inside the lock.
        now = m_Clock ? m_Clock() : QDateTime::currentDateTime();
    }
    // Every request carries this stamp. QMap insert overwrites any value the caller put under the
    // same key.
    map.insert(KEY_DATETIME, CMProtocolCodec::StampText(now));
    return CMProtocolCodec::EncodeBody(map, reserve);
}

void CMTcpAplTh::OnSendLoginReq(QString strUserID, CMSecretBytesPtr pPassword, bool bLiveSpeed)
{
    // Each copy of the password made here is overwritten before it is let
    // go; the body is written in place, in room made for all of it.
    QString password;
    if (pPassword && !pPassword->IsNull()) {
        // The size is in bytes, and dividing by sizeof(QChar) turns it back into characters: 10
        // bytes give 5 characters.
        password = QString(reinterpret_cast<const QChar*>(pPassword->Data()), pPassword->Size() / int(sizeof(QChar)));
    }
    // Room for the fixed fields plus two bytes per character. A user ID of 8 characters and a
    // password of 5 give 256 + 2 × 13 = 282 bytes reserved for EncodeBody.
    const int reserve = 256 + int(sizeof(QChar)) * (strUserID.size() + password.size());
    QByteArray body = MakeSendData({{KEY_KIND, KIND_LOGIN_REQ},
                                    {KEY_USER_ID, strUserID},
                                    {KEY_PASSWORD, password},
                                    {KEY_LIVE_SPEED, bLiveSpeed}},
                                   reserve);
    CMSecretMemory::Wipe(&password);
    emit SendSecret(CMSecretBytes::Make(std::move(body)));
}

void CMTcpAplTh::OnSendDirListReq(QString strPath)
{
    emit Send(MakeSendData({{KEY_KIND, KIND_DIR_LIST_REQ}, {KEY_PATH, strPath}}));
}

void CMTcpAplTh::OnSendFileListReq(QString strPath, QString strDTNow)
{
    // Dispatch hands the reply's KEY_UNIQUE_KEY back as the second argument of RecvFileListRes.
    emit Send(MakeSendData({{KEY_KIND, KIND_FILE_LIST_REQ}, {KEY_PATH, strPath}, {KEY_UNIQUE_KEY, strDTNow}}));
}

void CMTcpAplTh::OnSendFilePropertyReq(QString strFilePath)
{
    emit Send(MakeSendData({{KEY_KIND, KIND_FILE_PROPERTY_REQ}, {KEY_FILE_PATH, strFilePath}}));
}

void CMTcpAplTh::OnSendThumbnailReq(QString strFilePath)
{
    emit Send(MakeSendData({{KEY_KIND, KIND_THUMBNAIL_REQ}, {KEY_FILE_PATH, strFilePath}}));
}

void CMTcpAplTh::OnSendDownloadReq(QString strFilePath)
{
    emit Send(MakeSendData({{KEY_KIND, KIND_DOWNLOAD_REQ}, {KEY_FILE_PATH, strFilePath}}));
}

void CMTcpAplTh::OnSendCaptureReq(QString strType, bool bOverlay)
{
    emit Send(MakeSendData({{KEY_KIND, KIND_CAPTURE_REQ}, {KEY_TYPE, strType}, {KEY_OVERLAY, bOverlay}}));
}

void CMTcpAplTh::OnSendInformationReq(QString strRequest)
{
    emit Send(MakeSendData({{KEY_KIND, KIND_INFORMATION_REQ}, {KEY_REQUEST, strRequest}}));
}

void CMTcpAplTh::OnSendCameraGainReq(int iCameraGain)
{
    emit Send(MakeSendData({{KEY_KIND, KIND_CAMERA_GAIN_REQ}, {KEY_CAMERA_GAIN, iCameraGain}}));
}

void CMTcpAplTh::OnSendCameraEVReq(int iCameraEV)
{
    emit Send(MakeSendData({{KEY_KIND, KIND_CAMERA_EV_REQ}, {KEY_CAMERA_EV, iCameraEV}}));
}

void CMTcpAplTh::OnResetReceive(int iConnection)
{
    // Drops any partial frame left by the old connection, together with its announced size.
    m_Parser.Clear();
    m_iPendingBodySize.store(0);
    // Later ReceiveOverflow signals carry this number, and clearing m_bDiscard lets bytes through
    // again after an oversize.
    m_iConnection = iConnection;
    m_bDiscard = false;
}

namespace
{
// " (n more not logged)" when lines were held back.
QString Held(int suppressed)
{
    // A count of 3 gives " (3 more not logged)"; zero or less gives an empty string.
    return suppressed > 0 ? QStringLiteral(" (%1 more not logged)").arg(suppressed) : QString();
}
}

void CMTcpAplTh::OnTcpReceive(QByteArray RcvData)
{
    if (m_bDiscard) {
        // The stream broke the size limit; wait for the next connection.
        return;
    }
    m_Parser.Append(RcvData);
    // Releases this slot's share of the bytes before a possibly long parse.
    RcvData.clear();
    ParseBuffered();
    // The counters are published only after parsing, so readers on other threads see values that
    // match what the parser holds. After an oversize, the pending size reads 0.
    m_iBodyBytes.store(m_Parser.BodyBytesReceived());
    m_iPendingBodySize.store(m_bDiscard ? 0 : m_Parser.PendingBodySize());
}

void CMTcpAplTh::ParseBuffered()
{
    // Runs until the parser needs more bytes or the size limit is broken. Each error case only
    // logs, then asks the parser for the next result.
    for (;;) {
        QVariantMap map;
        int suppressed = 0;
        switch (m_Parser.Next(map)) {
        case CMFrameParser::PARSE_NEED_MORE:
            return;
        case CMFrameParser::PARSE_UPPER_ID_ERROR:
            // The throttle decides whether this warning is written and reports how many were held
            // back, which Held appends to the line.
            if (m_UpperIdLog.Allow(&suppressed)) {
                LogWarn(QStringLiteral("UpperID error !!") + Held(suppressed), "void CMTcpAplTh::OnTcpReceive(QByteArray)",
                        LOG_INDENT);
            }
            break;
        case CMFrameParser::PARSE_SIZE_ERROR:
            if (m_SizeLog.Allow(&suppressed)) {
                LogWarn(QStringLiteral("Size error !!") + Held(suppressed), "void CMTcpAplTh::OnTcpReceive(QByteArray)",
                        LOG_INDENT);
            }
            break;
        case CMFrameParser::PARSE_LOWER_ID_ERROR:
            if (m_LowerIdLog.Allow(&suppressed)) {
                LogWarn(QStringLiteral("LowerID error !!") + Held(suppressed), "void CMTcpAplTh::OnTcpReceive(QByteArray)",
                        LOG_INDENT);
            }
            break;
        case CMFrameParser::PARSE_DATA_ERROR:
            if (m_DataErrorLog.Allow(&suppressed)) {
                LogWarn(QStringLiteral("Receive data error !!") + Held(suppressed),
                        "void CMTcpAplTh::OnTcpReceive(QByteArray)", LOG_INDENT);
                // The parser's error text follows at debug level, escaped, under the same throttle
                // decision as the warning.
                LogDebug(CMLogText::Escape(m_Parser.LastError()), "void CMTcpAplTh::OnTcpReceive(QByteArray)",
                         LOG_INDENT);
            }
            break;
        case CMFrameParser::PARSE_OVERSIZE:
            // Not throttled: once m_bDiscard is set, OnTcpReceive ignores all bytes until
            // OnResetReceive, so this line appears at most once per connection.
            LogError(QStringLiteral("Body size %1 above the limit %2: buffer emptied, connection closed")
                         .arg(m_Parser.LastBodySize())
                         .arg(CMProtocolCodec::MAX_BODY_SIZE),
                     "void CMTcpAplTh::OnTcpReceive(QByteArray)", LOG_INDENT);
            m_bDiscard = true;
            // The connection number is sent because this object never touches the socket; whoever
            // holds it does the closing.
            emit ReceiveOverflow(m_iConnection);
            return;
        case CMFrameParser::PARSE_MESSAGE:
            // Dispatch runs inline, so the signals come out in stream order.
            Dispatch(map);
            break;
        }
    }
}

CMLogThrottle* CMTcpAplTh::ReceiveLog(const QString& kind)
{
    // Never destroyed: the thread may still parse while statics go.
    static const QStringList& known = *new QStringList{KIND_LOGIN_RES,    KIND_DIR_LIST_RES,    KIND_FILE_LIST_RES,
                                      KIND_FILE_PROPERTY_RES, KIND_THUMBNAIL_RES, KIND_DOWNLOAD_RES,
                                      KIND_CAPTURE_RES,  KIND_INFORMATION_RES, KIND_SHUTDOWN,
                                      KIND_LIVE};
    // Unknown kinds get no throttle of their own, so invented kinds cannot grow m_ReceiveLogs.
    // They share m_UnknownKindLog instead.
    if (!known.contains(kind)) {
        return nullptr;
    }
    auto it = m_ReceiveLogs.find(kind);
    if (it == m_ReceiveLogs.end()) {
        // Created on first use of a kind. With ten known kinds, the hash never holds more than ten
        // entries.
        it = m_ReceiveLogs.insert(kind, CMLogThrottle(1000, LOG_RECEIVE_LINES_PER_SEC));
    }
    // QHash insertion may move entries; Dispatch uses this pointer only before its next ReceiveLog
    // call.
    return &it.value();
}

void CMTcpAplTh::Dispatch(const QVariantMap& map)
{
    const QString kind = map.value(KEY_KIND).toString();
    const QString stamp = map.value(KEY_DATETIME).toString();
    // An unknown kind writes its two lines only when its warning is let through.
    CMLogThrottle* receiveLog = ReceiveLog(kind);
    int suppressed = 0;
    // One Allow decides both lines of an unknown kind: its Receive trace here and its warning at
    // the end.
    const bool logLines = receiveLog ? receiveLog->Allow(&suppressed) : m_UnknownKindLog.Allow(&suppressed);
    if (logLines) {
        const char* const signature = "void CMTcpAplTh::OnTcpReceive(QByteArray)";
        // Held is added here only for known kinds; for an unknown kind the held-back count goes on
        // its warning instead.
        const QString line = QStringLiteral("Receive %1 %2").arg(CMLogText::Escape(stamp), CMLogText::Escape(kind)) +
                             (receiveLog ? Held(suppressed) : QString());
        // Once lines were held back, the plain trace is used, so the held-back count is not lost
        // in the digest.
        if (kind == KIND_INFORMATION_RES && suppressed == 0) {
            // The camera poll's answers are summed up; their stamps differ.
            CMLogDigest::Trace(line, signature,
                               QStringLiteral("Receive %1 [%2]")
                                   .arg(kind, CMLogText::Escape(map.value(KEY_REQUEST).toString(), 64)));
        } else {
            LogTrace(line, signature, LOG_INDENT);
        }
    }

    if (kind == KIND_LOGIN_RES) {
        // Missing fields convert to defaults such as false, an empty string or 0, so a reply
        // without them still emits its signal.
        emit RecvLoginRes(map.value(KEY_AUTHENTICATION).toBool(), map.value(KEY_IP_ADDRESS).toString(),
                          map.value(KEY_PORT_NO).toInt(), map.value(KEY_CAMERA_NAME).toString());
    } else if (kind == KIND_DIR_LIST_RES) {
        emit RecvDirListRes(map.value(KEY_PATH).toString(), map.value(KEY_FOLDERS).toStringList());
    } else if (kind == KIND_FILE_LIST_RES) {
        // A large listing comes as names already (see DecodeBodyTaking).
        const QVariant files = map.value(KEY_FILES);
        emit RecvFileListRes(map.value(KEY_PATH).toString(), map.value(KEY_UNIQUE_KEY).toString(),
                             files.userType() == qMetaTypeId<CMNameList>() ? files.value<CMNameList>()
                                                                           : CMNameList(files.toStringList()));
    } else if (kind == KIND_FILE_PROPERTY_RES) {
        // The file time is read from KEY_DATETIME, the same key that MakeSendData stamps on
        // requests.
        emit RecvFilePropertyRes(map.value(KEY_FILE_PATH).toString(), map.value(KEY_DATETIME).toDateTime(),
                                 map.value(KEY_FILE_SIZE).toInt());
    } else if (kind == KIND_THUMBNAIL_RES) {
        emit RecvThumbnailJpgRes(map.value(KEY_FILE_PATH).toString(), map.value(KEY_ENABLED).toBool(),
                                 map.value(KEY_THUMBNAIL_JPG).toByteArray());
    } else if (kind == KIND_DOWNLOAD_RES) {
        emit RecvDownloadRes(map.value(KEY_FILE_PATH).toString(), map.value(KEY_ENABLED).toBool(),
                             map.value(KEY_TIME_STAMP).toDateTime(), map.value(KEY_FILE).toByteArray());
    } else if (kind == KIND_CAPTURE_RES) {
        emit RecvCaptureRes(map.value(KEY_TYPE).toString(), map.value(KEY_FILE).toByteArray());
    } else if (kind == KIND_INFORMATION_RES) {
        emit RecvInformationRes(map.value(KEY_REQUEST).toString(), map.value(KEY_INFORMATION).toString());
    } else if (kind == KIND_SHUTDOWN) {
        emit RecvShutdownEvent();
    } else if (kind == KIND_LIVE) {
        // The link is copied under the lock and fed outside it. The copy keeps the link alive
        // during Feed even if SetRebuildImageInstance replaces it meanwhile.
        QSharedPointer<CMRebuildImageLink> link;
        {
            QMutexLocker lock(&m_Mutex);
            link = m_pRebuildLink;
        }
        if (link) {
            // No deferred wake is given, so Feed emits the reassembly's Add itself when one is
            // needed. On a detached link the fragment is dropped.
            link->Feed(map);
        }
    } else if (logLines) {
        // An unknown kind emits nothing. Its warning is written only when the throttle allowed its
        // Receive line.
        LogWarn(QStringLiteral("Unknow message kind. (%1)").arg(CMLogText::Escape(kind)) + Held(suppressed),
                "void CMTcpAplTh::OnTcpReceive(QByteArray)", LOG_INDENT);
    }
}
