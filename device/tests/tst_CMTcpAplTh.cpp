/*
 * Drives CMTcpAplTh, which turns request signals into encoded message bodies and splits received
 * TCP bytes into framed messages, each given to the signal for its kind. Frames are built with
 * CMProtocolCodec or byte by byte by the helpers here, then fed through TcpReceive in whole, split
 * or garbled chunks. KxQueuedSpy records what comes back, and Flush waits until the worker has
 * handled everything queued before it. Each test gets a new worker with a fixed clock, so date
 * fields and log lines are known in advance. ResetReceive starts a new connection's stream, and
 * live frames reach a CMRebuildImage once one is set.
 */
#include "core/CMCommonDef.h"
#include "device/CMProtocolCodec.h"
#include "device/CMRebuildImage.h"
#include "device/CMTcpAplTh.h"
#include "testsupport/KxAwait.h"
#include "testsupport/KxLogSince.h"
#include "testsupport/KxTestMain.h"
#include "testsupport/KxPicture.h"
#include "testsupport/KxQueuedSpy.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QDataStream>
#include <QImage>
#include <QSignalSpy>
#include <QtEndian>

namespace {

// Matches the clock set in init, since every request's datetime entry and each receive log line
// carries it.
const QString STAMP = QStringLiteral("2025/04/01 09:30:15.250");

QByteArray U32(quint32 value)
{
    QByteArray out(4, '\0');
    qToBigEndian(value, out.data());
    return out;
}

// Hand-written layouts, independent of QDataStream.
QByteArray Text(const QString& text)
{
    // The length prefix counts bytes, two per UTF-16 unit, and each unit follows high byte first:
    // "u1" becomes length 4, then four bytes.
    QByteArray out = U32(static_cast<quint32>(text.size() * 2));
    for (const QChar ch : text) {
        out.append(static_cast<char>(ch.unicode() >> 8));
        out.append(static_cast<char>(ch.unicode() & 0xFF));
    }
    return out;
}
// An entry is the key text, a four-byte type tag, then the value in that tag's layout: text after
// 10, one byte after 1, four big-endian bytes after 2.
QByteArray TextEntry(const QString& key, const QString& value) { return Text(key) + U32(10) + Text(value); }
QByteArray BoolEntry(const QString& key, bool value) { return Text(key) + U32(1) + QByteArray(1, value ? 1 : 0); }
// A negative value is written as its two's-complement bits, so -2 goes out as FF FF FF FE.
QByteArray IntEntry(const QString& key, qint32 value) { return Text(key) + U32(2) + U32(static_cast<quint32>(value)); }
QByteArray Body(const QList<QByteArray>& entries)
{
    // The entry count comes first, then the entries exactly as listed, so each expected body pins
    // the order the request must use.
    QByteArray out = U32(static_cast<quint32>(entries.size()));
    for (const QByteArray& e : entries) {
        out += e;
    }
    return out;
}

// A frame header written out by hand.
QByteArray Header(quint32 bodySize)
{
    // Marker text, body size, marker text: 14 + 4 + 14 = 32 bytes, the length
    // headerLengthIsMeasured expects.
    return Text(QStringLiteral("KX-M9")) + U32(bodySize) + Text(QStringLiteral("kx-m9"));
}

QByteArray Frame(const QVariantMap& map)
{
    // The codec's own encoding, for tests about receiving rather than about the layout.
    return CMProtocolCodec::EncodeFrame(CMProtocolCodec::EncodeBody(map));
}

QVariantMap Message(const QString& kind)
{
    // Kind and datetime make two entries, so this is never the one-entry map the worker refuses.
    QVariantMap map;
    map.insert(KEY_KIND, kind);
    map.insert(KEY_DATETIME, STAMP);
    return map;
}

// Runs everything queued to the worker's thread before now, then delivers
// what it queued back to this thread (the spies' calls).
void Flush(QObject* worker)
{
    // A blocking call returns only after the worker's thread has run it and everything queued
    // before it; the worker must live on another thread, because a blocking queued call within one
    // thread deadlocks.
    QMetaObject::invokeMethod(worker, []() {}, Qt::BlockingQueuedConnection);
    // Then the signals the worker queued to this thread are delivered to the spies.
    QCoreApplication::sendPostedEvents();
}

} // namespace

class TestCMTcpAplTh : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void headerLengthIsMeasured();
    void requestBodies_data();
    void requestBodies();
    void responsesReachTheirSignals();
    void responsesKeepStreamOrder();
    void fieldsConvertFromOtherValueTypes();
    void strayBytesDoNotDelayTheFrame();
    void unknownKindThenLogin();
    void emptyChunkChangesNothing();
    void resetDropsBytesOfEarlierConnection();
    void oversizeIsReportedAndStreamIgnoredUntilReset();
    void liveGoesToReassembly();
    void liveAfterReassemblyIsGoneIsDropped();
    void nullReassemblyIsRefused();
    void lyingHeaderDoesNotHoldTheStream_data();
    void lyingHeaderDoesNotHoldTheStream();
    void bodyStillArrivingIsCounted();
    void floodLinesAreThrottled_data();
    void floodLinesAreThrottled();

private:
    // Made in init and deleted in cleanup, so no test sees another test's buffered bytes or
    // reassembly.
    CMTcpAplTh* m_pTh = nullptr;
};

void TestCMTcpAplTh::init()
{
    m_pTh = new CMTcpAplTh(nullptr);
    // A fixed clock, so the datetime written into requests and log lines equals STAMP.
    m_pTh->SetClock([] { return QDateTime(QDate(2025, 4, 1), QTime(9, 30, 15, 250)); });
}

void TestCMTcpAplTh::cleanup()
{
    delete m_pTh;
    m_pTh = nullptr;
    // Signals that a test's threads queued for its lambdas, and that it
    // returned before taking, would reach the locals of the next one.
    QCoreApplication::removePostedEvents(this, QEvent::MetaCall);
}

void TestCMTcpAplTh::headerLengthIsMeasured()
{
    QCOMPARE(m_pTh->HeaderLength(), 32);
}

void TestCMTcpAplTh::requestBodies_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("expected");
    const QByteArray kind = Text(KEY_KIND);
    const QByteArray dt = TextEntry(KEY_DATETIME, STAMP);
    // The login body carries the password, so it is checked on SendSecret rather than Send.
    QTest::newRow("LoginReq") << KIND_LOGIN_REQ
                              << Body({TextEntry(KEY_USER_ID, "u1"), TextEntry(KEY_PASSWORD, "p1"),
                                       BoolEntry(KEY_LIVE_SPEED, true), TextEntry(KEY_KIND, KIND_LOGIN_REQ), dt});
    QTest::newRow("DirListReq") << KIND_DIR_LIST_REQ
                                << Body({TextEntry(KEY_PATH, STORAGE_INTERNAL), TextEntry(KEY_KIND, KIND_DIR_LIST_REQ),
                                         dt});
    QTest::newRow("FileListReq") << KIND_FILE_LIST_REQ
                                 << Body({TextEntry(KEY_UNIQUE_KEY, "key"), TextEntry(KEY_PATH, "Internal/A"),
                                          TextEntry(KEY_KIND, KIND_FILE_LIST_REQ), dt});
    QTest::newRow("FilePropertyReq") << KIND_FILE_PROPERTY_REQ
                                     << Body({TextEntry(KEY_KIND, KIND_FILE_PROPERTY_REQ),
                                              TextEntry(KEY_FILE_PATH, "Internal/a.jpg"), dt});
    QTest::newRow("ThumbnailReq") << KIND_THUMBNAIL_REQ
                                  << Body({TextEntry(KEY_KIND, KIND_THUMBNAIL_REQ),
                                           TextEntry(KEY_FILE_PATH, "Internal/a.jpg"), dt});
    QTest::newRow("DownloadReq") << KIND_DOWNLOAD_REQ
                                 << Body({TextEntry(KEY_KIND, KIND_DOWNLOAD_REQ),
                                          TextEntry(KEY_FILE_PATH, "Internal/a.jpg"), dt});
    QTest::newRow("CaptureReq") << KIND_CAPTURE_REQ
                                << Body({TextEntry(KEY_TYPE, FORMAT_TIFF), BoolEntry(KEY_OVERLAY, false),
                                         TextEntry(KEY_KIND, KIND_CAPTURE_REQ), dt});
    QTest::newRow("InformationReq") << KIND_INFORMATION_REQ
                                    << Body({TextEntry(KEY_REQUEST, VERSION_CAMERA_STATE),
                                             TextEntry(KEY_KIND, KIND_INFORMATION_REQ), dt});
    // Gain and EV entries come after the datetime, unlike in the other kinds.
    QTest::newRow("CameraGainReq") << KIND_CAMERA_GAIN_REQ
                                   << Body({TextEntry(KEY_KIND, KIND_CAMERA_GAIN_REQ), dt,
                                            IntEntry(KEY_CAMERA_GAIN, 150)});
    QTest::newRow("CameraEVReq") << KIND_CAMERA_EV_REQ
                                 << Body({TextEntry(KEY_KIND, KIND_CAMERA_EV_REQ), dt, IntEntry(KEY_CAMERA_EV, -2)});
}

void TestCMTcpAplTh::requestBodies()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, expected);
    KxQueuedSpy sent(m_pTh, &CMTcpAplTh::Send);
    KxQueuedSpy secret(m_pTh, &CMTcpAplTh::SendSecret);
    // The password goes in through PasswordBytes; the expected body still shows it as the text
    // "p1".
    QString password = QStringLiteral("p1");
    // Exactly one of these emits matches the row's kind.
    if (kind == KIND_LOGIN_REQ) emit m_pTh->SendLoginReq("u1", CMTcpAplTh::PasswordBytes(&password), true);
    if (kind == KIND_DIR_LIST_REQ) emit m_pTh->SendDirListReq(STORAGE_INTERNAL);
    if (kind == KIND_FILE_LIST_REQ) emit m_pTh->SendFileListReq("Internal/A", "key");
    if (kind == KIND_FILE_PROPERTY_REQ) emit m_pTh->SendFilePropertyReq("Internal/a.jpg");
    if (kind == KIND_THUMBNAIL_REQ) emit m_pTh->SendThumbnailReq("Internal/a.jpg");
    if (kind == KIND_DOWNLOAD_REQ) emit m_pTh->SendDownloadReq("Internal/a.jpg");
    if (kind == KIND_CAPTURE_REQ) emit m_pTh->SendCaptureReq(FORMAT_TIFF, false);
    if (kind == KIND_INFORMATION_REQ) emit m_pTh->SendInformationReq(VERSION_CAMERA_STATE);
    if (kind == KIND_CAMERA_GAIN_REQ) emit m_pTh->SendCameraGainReq(150);
    if (kind == KIND_CAMERA_EV_REQ) emit m_pTh->SendCameraEVReq(-2);
    if (kind == KIND_LOGIN_REQ) {
        // The password's body goes its own way, to be overwritten once sent.
        QTRY_VERIFY_WITH_TIMEOUT(secret.count() > 0, KX_AWAIT_MSEC);
        QCOMPARE(secret.count(), 1);
        QCOMPARE(sent.count(), 0);
        // The body travels as a CMSecretBytesPtr and is read back through Data and Size.
        const auto body = secret.at(0).at(0).value<CMSecretBytesPtr>();
        QVERIFY(body);
        // Written as hex with spaces, so a mismatch shows which byte differs.
        QCOMPARE(QByteArray(body->Data(), body->Size()).toHex(' '), expected.toHex(' '));
        return;
    }
    QTRY_VERIFY_WITH_TIMEOUT(sent.count() > 0, KX_AWAIT_MSEC);
    QCOMPARE(sent.count(), 1);
    // Send carries the body alone: expected holds no header.
    QCOMPARE(sent.at(0).at(0).toByteArray().toHex(' '), expected.toHex(' '));
}

void TestCMTcpAplTh::responsesReachTheirSignals()
{
    KxQueuedSpy login(m_pTh, &CMTcpAplTh::RecvLoginRes);
    KxQueuedSpy dir(m_pTh, &CMTcpAplTh::RecvDirListRes);
    KxQueuedSpy files(m_pTh, &CMTcpAplTh::RecvFileListRes);
    KxQueuedSpy property(m_pTh, &CMTcpAplTh::RecvFilePropertyRes);
    KxQueuedSpy thumb(m_pTh, &CMTcpAplTh::RecvThumbnailJpgRes);
    KxQueuedSpy download(m_pTh, &CMTcpAplTh::RecvDownloadRes);
    KxQueuedSpy capture(m_pTh, &CMTcpAplTh::RecvCaptureRes);
    KxQueuedSpy info(m_pTh, &CMTcpAplTh::RecvInformationRes);
    KxQueuedSpy shutdown(m_pTh, &CMTcpAplTh::RecvShutdownEvent);

    QByteArray stream;
    QVariantMap m = Message(KIND_LOGIN_RES);
    m.insert(KEY_AUTHENTICATION, true);
    m.insert(KEY_IP_ADDRESS, "10.0.0.5");
    m.insert(KEY_CAMERA_NAME, "CAM");   // no "PortNo": port 0
    stream += Frame(m);
    m = Message(KIND_DIR_LIST_RES);
    m.insert(KEY_PATH, "Internal");
    m.insert(KEY_FOLDERS, QStringList{"A", "B"});
    stream += Frame(m);
    m = Message(KIND_FILE_LIST_RES);
    m.insert(KEY_PATH, "Internal/A");
    m.insert(KEY_UNIQUE_KEY, "2025/04/01 09:30:15.000");
    m.insert(KEY_FILES, QStringList{"x.jpg"});
    stream += Frame(m);
    const QDateTime fileTime(QDate(2024, 1, 2), QTime(3, 4, 5));
    m = Message(KIND_FILE_PROPERTY_RES);
    m.insert(KEY_FILE_PATH, "Internal/x.jpg");
    m.insert(KEY_DATETIME, fileTime);
    m.insert(KEY_FILE_SIZE, 1234);
    stream += Frame(m);
    m = Message(KIND_THUMBNAIL_RES);
    m.insert(KEY_FILE_PATH, "Internal/x.jpg");
    m.insert(KEY_ENABLED, true);
    m.insert(KEY_THUMBNAIL_JPG, QByteArray("thumb"));
    stream += Frame(m);
    m = Message(KIND_DOWNLOAD_RES);
    m.insert(KEY_FILE_PATH, "Internal/x.jpg");
    m.insert(KEY_ENABLED, true);
    m.insert(KEY_TIME_STAMP, fileTime);
    m.insert(KEY_FILE, QByteArray("file"));
    stream += Frame(m);
    m = Message(KIND_CAPTURE_RES);
    m.insert(KEY_TYPE, FORMAT_JPEG);
    m.insert(KEY_FILE, QByteArray("jpeg"));
    stream += Frame(m);
    m = Message(KIND_INFORMATION_RES);
    m.insert(KEY_REQUEST, VERSION_CAMERA);
    m.insert(QStringLiteral("Information"), "wrong key");
    stream += Frame(m);
    m = Message(KIND_INFORMATION_RES);
    m.insert(KEY_REQUEST, VERSION_UNIT);
    m.insert(KEY_INFORMATION, 7);   // converted to text
    stream += Frame(m);
    stream += Frame(Message(KIND_SHUTDOWN));

    // All ten frames arrive in one chunk.
    emit m_pTh->TcpReceive(stream);
    // Shutdown is the last frame and frames come out in stream order, so once it shows, every
    // earlier signal has been counted.
    QTRY_COMPARE_WITH_TIMEOUT(shutdown.count(), 1, KX_AWAIT_MSEC);

    QCOMPARE(login.count(), 1);
    QCOMPARE(login.at(0), (QVariantList{true, "10.0.0.5", 0, "CAM"}));
    QCOMPARE(dir.at(0), (QVariantList{"Internal", QStringList{"A", "B"}}));
    QCOMPARE(files.at(0), (QVariantList{"Internal/A", "2025/04/01 09:30:15.000", QStringList{"x.jpg"}}));
    QCOMPARE(property.at(0), (QVariantList{"Internal/x.jpg", fileTime, 1234}));
    QCOMPARE(thumb.at(0), (QVariantList{"Internal/x.jpg", true, QByteArray("thumb")}));
    QCOMPARE(download.at(0), (QVariantList{"Internal/x.jpg", true, fileTime, QByteArray("file")}));
    QCOMPARE(capture.at(0), (QVariantList{FORMAT_JPEG, QByteArray("jpeg")}));
    // Both information frames are delivered, the wrongly keyed one first.
    QCOMPARE(info.count(), 2);
    // Information under the wrong key gives empty text, not a dropped message.
    QCOMPARE(info.at(0), (QVariantList{VERSION_CAMERA, QString()}));
    QCOMPARE(info.at(1), (QVariantList{VERSION_UNIT, "7"}));
}

void TestCMTcpAplTh::fieldsConvertFromOtherValueTypes()
{
    KxQueuedSpy login(m_pTh, &CMTcpAplTh::RecvLoginRes);
    KxQueuedSpy property(m_pTh, &CMTcpAplTh::RecvFilePropertyRes);
    KxQueuedSpy thumb(m_pTh, &CMTcpAplTh::RecvThumbnailJpgRes);
    // Written by Qt's own data stream, as another unit might.
    QVariantMap m = Message(KIND_LOGIN_RES);
    // Each value has another type than the signal's: an int64 1 must read as true, bytes as text,
    // an unsigned as the port and a QChar as one-letter text.
    m.insert(KEY_AUTHENTICATION, Q_INT64_C(1));
    m.insert(KEY_IP_ADDRESS, QByteArray("10.0.0.5"));
    m.insert(KEY_PORT_NO, 12104u);
    m.insert(KEY_CAMERA_NAME, QVariant::fromValue(QChar('C')));
    // An entry the worker does not read, holding a nested map and a float, must be stepped over
    // without breaking the map.
    m.insert(QStringLiteral("Extra"), QVariantList{QVariantMap{{"a", QVariant()}}, 1.5f});
    QByteArray body;
    QDataStream out(&body, QIODevice::WriteOnly);
    // The body is Qt's own QVariantMap stream in the Qt 4.0 format, framed by the codec.
    out.setVersion(QDataStream::Qt_4_0);
    out << m;
    QByteArray stream = CMProtocolCodec::EncodeFrame(body);
    m = Message(KIND_FILE_PROPERTY_RES);
    m.insert(KEY_FILE_PATH, QStringLiteral("Internal/x.jpg"));
    // A ushort 65000 must arrive as the int 65000.
    m.insert(KEY_FILE_SIZE, QVariant::fromValue(static_cast<ushort>(65000)));
    stream += Frame(m);
    m = Message(KIND_THUMBNAIL_RES);
    // The text "true" reads as the bool and the text "t" as bytes; with no file path, the path
    // comes out as empty text.
    m.insert(KEY_ENABLED, QStringLiteral("true"));
    m.insert(KEY_THUMBNAIL_JPG, QStringLiteral("t"));
    stream += Frame(m);
    emit m_pTh->TcpReceive(stream);
    // The thumbnail frame is last, so waiting for it covers the others.
    QTRY_COMPARE_WITH_TIMEOUT(thumb.count(), 1, KX_AWAIT_MSEC);
    QCOMPARE(login.count(), 1);
    QCOMPARE(login.at(0), (QVariantList{true, "10.0.0.5", 12104, "C"}));
    QCOMPARE(property.at(0).at(2), QVariant(65000));
    QCOMPARE(thumb.at(0), (QVariantList{QString(), true, QByteArray("t")}));
}

void TestCMTcpAplTh::responsesKeepStreamOrder()
{
    QList<QString> order;
    // The lambdas capture order by reference; cleanup removes any call still queued for them.
    connect(m_pTh, &CMTcpAplTh::RecvCaptureRes, this, [&](QString type, QByteArray) { order << type; });
    connect(m_pTh, &CMTcpAplTh::RecvInformationRes, this, [&](QString req, QString) { order << req; });
    QByteArray stream;
    for (int i = 0; i < 20; ++i) {
        // Even i gives an information frame with request i and odd i a capture frame with type i,
        // so order reads 0 to 19 only if no frame overtakes another.
        QVariantMap m = Message(i % 2 ? KIND_CAPTURE_RES : KIND_INFORMATION_RES);
        m.insert(i % 2 ? KEY_TYPE : KEY_REQUEST, QString::number(i));
        stream += Frame(m);
    }
    // Cut at odd places.
    for (int i = 0; i < stream.size(); i += 97) {
        // 97-byte chunks cut headers and bodies at places unrelated to frame bounds.
        emit m_pTh->TcpReceive(stream.mid(i, 97));
    }
    QTRY_COMPARE_WITH_TIMEOUT(order.size(), 20, KX_AWAIT_MSEC);
    for (int i = 0; i < 20; ++i) {
        QCOMPARE(order.at(i), QString::number(i));
    }
}

void TestCMTcpAplTh::strayBytesDoNotDelayTheFrame()
{
    KxQueuedSpy login(m_pTh, &CMTcpAplTh::RecvLoginRes);
    // Three stray bytes come before the header; the login must still be found in this same chunk.
    emit m_pTh->TcpReceive(QByteArray("\x01\x02\x03", 3) + Frame(Message(KIND_LOGIN_RES)));
    QTRY_VERIFY_WITH_TIMEOUT(login.count() > 0, KX_AWAIT_MSEC);
    QCOMPARE(login.count(), 1);
}

void TestCMTcpAplTh::unknownKindThenLogin()
{
    KxQueuedSpy login(m_pTh, &CMTcpAplTh::RecvLoginRes);
    KxQueuedSpy shutdown(m_pTh, &CMTcpAplTh::RecvShutdownEvent);
    QVariantMap single;
    single.insert(KEY_KIND, KIND_SHUTDOWN);
    // The white balance event and the heartbeat have no spy here; the one-entry shutdown sits
    // between them and the login.
    emit m_pTh->TcpReceive(Frame(Message(KIND_WHITE_BALANCE_EVENT)) + Frame(Message(KIND_HEART_BEAT)) + Frame(single) +
                           Frame(Message(KIND_LOGIN_RES)));
    // Frames keep order, so by the time the login shows, the shutdown before it has been handled.
    QTRY_VERIFY_WITH_TIMEOUT(login.count() > 0, KX_AWAIT_MSEC);
    QCOMPARE(shutdown.count(), 0);   // a one-entry map is refused
}

void TestCMTcpAplTh::emptyChunkChangesNothing()
{
    KxQueuedSpy login(m_pTh, &CMTcpAplTh::RecvLoginRes);
    const QByteArray frame = Frame(Message(KIND_LOGIN_RES));
    // 40 bytes hold the 32-byte header and 8 bytes of body, so the empty chunk lands mid-body.
    emit m_pTh->TcpReceive(frame.left(40));
    emit m_pTh->TcpReceive(QByteArray());
    emit m_pTh->TcpReceive(frame.mid(40));
    QTRY_VERIFY_WITH_TIMEOUT(login.count() > 0, KX_AWAIT_MSEC);
    QCOMPARE(login.count(), 1);
}

void TestCMTcpAplTh::resetDropsBytesOfEarlierConnection()
{
    KxQueuedSpy capture(m_pTh, &CMTcpAplTh::RecvCaptureRes);
    KxQueuedSpy login(m_pTh, &CMTcpAplTh::RecvLoginRes);
    QVariantMap m = Message(KIND_CAPTURE_RES);
    m.insert(KEY_FILE, QByteArray(5000, 'c'));
    // A frame cut off by a disconnection...
    emit m_pTh->TcpReceive(Frame(m).left(1000));
    // Starts a new receive numbered 2; the partial capture frame is dropped.
    emit m_pTh->ResetReceive(2);
    // ...does not swallow the first frame of the next connection.
    emit m_pTh->TcpReceive(Frame(Message(KIND_LOGIN_RES)));
    QTRY_VERIFY_WITH_TIMEOUT(login.count() > 0, KX_AWAIT_MSEC);
    // The 1000 cut-off bytes never complete a capture.
    QCOMPARE(capture.count(), 0);
}

void TestCMTcpAplTh::oversizeIsReportedAndStreamIgnoredUntilReset()
{
    KxQueuedSpy overflow(m_pTh, &CMTcpAplTh::ReceiveOverflow);
    KxQueuedSpy login(m_pTh, &CMTcpAplTh::RecvLoginRes);
    // ReceiveOverflow later reports this number, 5.
    emit m_pTh->ResetReceive(5);
    // A header announcing one byte more than the codec's limit.
    emit m_pTh->TcpReceive(CMProtocolCodec::EncodeHeader(CMProtocolCodec::MAX_BODY_SIZE + 1) + QByteArray(64, 'x'));
    QTRY_VERIFY_WITH_TIMEOUT(overflow.count() > 0, KX_AWAIT_MSEC);
    QCOMPARE(overflow.at(0).at(0).toInt(), 5);
    // Bytes still arriving on that connection are ignored.
    emit m_pTh->TcpReceive(Frame(Message(KIND_LOGIN_RES)));
    // Without the flush, a zero count could just mean the login had not been handled yet.
    Flush(m_pTh);
    QCOMPARE(login.count(), 0);
    // A new receive lifts the block.
    emit m_pTh->ResetReceive(6);
    emit m_pTh->TcpReceive(Frame(Message(KIND_LOGIN_RES)));
    QTRY_VERIFY_WITH_TIMEOUT(login.count() > 0, KX_AWAIT_MSEC);
    // The oversize is reported once only.
    QCOMPARE(overflow.count(), 1);
}

void TestCMTcpAplTh::liveGoesToReassembly()
{
    CMRebuildImage rebuild(nullptr);
    KxQueuedSpy images(&rebuild, &CMRebuildImage::NewImage);
    // Before a reassembly is set, "Live" is dropped.
    QVariantMap live = Message(KIND_LIVE);
    const QByteArray jpeg = KxPicture::Jpeg(32, 16, Qt::red);
    // Count 1 and number 1 make a single-part image, whole from start position 0.
    live.insert(KEY_COUNT, 1);
    live.insert(KEY_NUMBER, 1);
    live.insert(KEY_TOTAL_SIZE, jpeg.size());
    live.insert(KEY_START_POS, 0);
    live.insert(KEY_DATA_SIZE, jpeg.size());
    live.insert(KEY_DATA, jpeg);
    // The gain travels with the frame and comes out as NewImage's second argument.
    live.insert(KEY_CAMERA_GAIN, 140);
    emit m_pTh->TcpReceive(Frame(live));
    // Flushed first, so the zero count shows a drop rather than a delay.
    Flush(m_pTh);
    QCOMPARE(images.count(), 0);

    m_pTh->SetRebuildImageInstance(&rebuild);
    emit m_pTh->TcpReceive(Frame(live));
    QTRY_VERIFY_WITH_TIMEOUT(images.count() > 0, KX_AWAIT_MSEC);
    QCOMPARE(images.at(0).at(1).toInt(), 140);
    QImage image;
    rebuild.GetImage(image);
    // The reassembled bytes decode to the 32x16 picture that was sent.
    QCOMPARE(image.size(), QSize(32, 16));
}

void TestCMTcpAplTh::liveAfterReassemblyIsGoneIsDropped()
{
    auto* rebuild = new CMRebuildImage(nullptr);
    m_pTh->SetRebuildImageInstance(rebuild);
    QVariantMap live = Message(KIND_LIVE);
    // Part 1 of 2, holding five of ten bytes, so no image ever completes.
    live.insert(KEY_COUNT, 2);
    live.insert(KEY_NUMBER, 1);
    live.insert(KEY_TOTAL_SIZE, 10);
    live.insert(KEY_DATA_SIZE, 5);
    live.insert(KEY_DATA, QByteArray("abcde"));
    QByteArray many;
    for (int i = 0; i < 200; ++i) {
        many += Frame(live);
    }
    // Deleted while the message thread may still be feeding it.
    emit m_pTh->TcpReceive(many);
    delete rebuild;
    // More live frames after the deletion must be dropped.
    emit m_pTh->TcpReceive(many);
    KxQueuedSpy login(m_pTh, &CMTcpAplTh::RecvLoginRes);
    emit m_pTh->TcpReceive(Frame(Message(KIND_LOGIN_RES)));
    // The login arriving shows that the worker still runs after both batches.
    QTRY_VERIFY_WITH_TIMEOUT(login.count() > 0, KX_AWAIT_MSEC);
}

void TestCMTcpAplTh::nullReassemblyIsRefused()
{
    CMRebuildImage rebuild(nullptr);
    m_pTh->SetRebuildImageInstance(&rebuild);
    m_pTh->SetRebuildImageInstance(nullptr);   // refused; the earlier one stays
    // The spy sits on the first reassembly, which must still receive.
    KxQueuedSpy images(&rebuild, &CMRebuildImage::NewImage);
    const QByteArray jpeg = KxPicture::Jpeg(8, 8, Qt::blue);
    QVariantMap live = Message(KIND_LIVE);
    live.insert(KEY_COUNT, 1);
    live.insert(KEY_NUMBER, 1);
    live.insert(KEY_TOTAL_SIZE, jpeg.size());
    live.insert(KEY_DATA_SIZE, jpeg.size());
    // There is no start position entry here, and the image must still arrive.
    live.insert(KEY_DATA, jpeg);
    emit m_pTh->TcpReceive(Frame(live));
    QTRY_VERIFY_WITH_TIMEOUT(images.count() > 0, KX_AWAIT_MSEC);
}

void TestCMTcpAplTh::lyingHeaderDoesNotHoldTheStream_data()
{
    QTest::addColumn<QByteArray>("start");
    // Each row gives bytes that follow a huge header and cannot begin a valid body.
    QTest::newRow("ten zero bytes") << QByteArray(10, '\0');
    QTest::newRow("ten digits") << QByteArray("0123456789");
    // One entry is claimed, but its key length, read from the 'x' bytes, runs far past the data.
    QTest::newRow("one entry") << U32(1) + QByteArray(6, 'x');
    // Twenty million entries cannot fit in the few bytes that follow.
    QTest::newRow("entries beyond the body") << U32(20000000) + QByteArray(6, 'x');
    // Six entries with a seven-byte first key: an odd byte count, which UTF-16 text cannot have.
    QTest::newRow("odd first key") << U32(6) + U32(7) + QByteArray(2, 'x');
}

// A header announcing 100 MiB, followed by a few bytes that cannot start a
// keyed map, must not swallow the answers behind it.
void TestCMTcpAplTh::lyingHeaderDoesNotHoldTheStream()
{
    QFETCH(QByteArray, start);
    KxQueuedSpy login(m_pTh, &CMTcpAplTh::RecvLoginRes);
    // Header(100u << 20) promises a body that the bytes sent never fill.
    emit m_pTh->TcpReceive(Header(100u << 20) + start);
    const QByteArray answer = Body({TextEntry(KEY_KIND, KIND_LOGIN_RES), TextEntry(KEY_DATETIME, STAMP)});
    // The real answer comes in a separate chunk, after the bad start.
    emit m_pTh->TcpReceive(Header(static_cast<quint32>(answer.size())) + answer);
    QTRY_VERIFY_WITH_TIMEOUT(login.count() > 0, KX_AWAIT_MSEC);
    // The announced size of the lying header no longer counts as pending.
    QCOMPARE(m_pTh->PendingBodySize(), 0);
}

// What the link's watchdog reads: the bytes of a body still arriving count
// as they come, and the announced size stays known until it is complete.
void TestCMTcpAplTh::bodyStillArrivingIsCounted()
{
    KxQueuedSpy capture(m_pTh, &CMTcpAplTh::RecvCaptureRes);
    QVariantMap m = Message(KIND_CAPTURE_RES);
    m.insert(KEY_FILE, QByteArray(5000, 'c'));
    const QByteArray frame = Frame(m);
    // The frame minus its 32-byte header.
    const qint64 body = frame.size() - 32;
    const qint64 before = m_pTh->BodyBytesReceived();
    emit m_pTh->TcpReceive(frame.left(1000));
    // After the first 1000 bytes, 968 count as body: the header is not counted.
    QTRY_COMPARE_WITH_TIMEOUT(m_pTh->BodyBytesReceived() - before, qint64(1000 - 32), KX_AWAIT_MSEC);
    // The announced size is known as soon as the header is in.
    QCOMPARE(m_pTh->PendingBodySize(), body);
    emit m_pTh->TcpReceive(frame.mid(1000, 3000));
    // 4000 bytes sent, 3968 of them body.
    QTRY_COMPARE_WITH_TIMEOUT(m_pTh->BodyBytesReceived() - before, qint64(4000 - 32), KX_AWAIT_MSEC);
    emit m_pTh->TcpReceive(frame.mid(4000));
    QTRY_VERIFY_WITH_TIMEOUT(capture.count() > 0, KX_AWAIT_MSEC);
    QCOMPARE(m_pTh->BodyBytesReceived() - before, body);
    // Back to zero once the body is complete.
    QCOMPARE(m_pTh->PendingBodySize(), 0);
}

void TestCMTcpAplTh::floodLinesAreThrottled_data()
{
    QTest::addColumn<QByteArray>("chunk");
    QTest::addColumn<QByteArray>("line");
    // How many matching lines the log may hold per second of test time.
    QTest::addColumn<int>("perSecond");
    QVariantMap single;
    single.insert(KEY_KIND, KIND_SHUTDOWN);
    // The unknown kind's own error line.
    QTest::newRow("unknown kind") << Frame(Message(QStringLiteral("Flood"))) << QByteArray("Unknow message kind. (Flood)")
                                  << 1;
    QTest::newRow("unknown kind, its receive line") << Frame(Message(QStringLiteral("Flood")))
                                                    << QByteArray("Receive 2025/04/01 09:30:15.250 Flood") << 1;
    // A frame whose map has one entry.
    QTest::newRow("one-entry map") << Frame(single) << QByteArray("Receive data error !!") << 1;
    // Bytes with no header at all.
    QTest::newRow("stray bytes") << QByteArray(40, 'z') << QByteArray("UpperID error !!") << 1;
    // A header announcing a zero-byte body.
    QTest::newRow("size below one") << Header(0) + QByteArray(8, 'z') << QByteArray("Size error !!") << 1;
    // Known kinds get their own, larger, allowance.
    QTest::newRow("known kind") << Frame(Message(KIND_SHUTDOWN)) << QByteArray("Receive 2025/04/01 09:30:15.250 Shutdown")
                                << CMTcpAplTh::LOG_RECEIVE_LINES_PER_SEC;
}

// A flood of bad or unknown messages must not roll the log away: each kind
// of line is written at most a few times a second.
void TestCMTcpAplTh::floodLinesAreThrottled()
{
    QFETCH(QByteArray, chunk);
    QFETCH(QByteArray, line);
    QFETCH(int, perSecond);
    KxQueuedSpy login(m_pTh, &CMTcpAplTh::RecvLoginRes);
    // Only what the log gains after this offset is counted.
    const qint64 offset = QFile(LogFilePath()).size();
    QElapsedTimer clock;
    clock.start();
    const int chunks = 4000;
    for (int i = 0; i < chunks; ++i) {
        emit m_pTh->TcpReceive(chunk);
    }
    // The login is sent last and frames keep order, so its arrival means every chunk has been
    // read.
    emit m_pTh->TcpReceive(Frame(Message(KIND_LOGIN_RES)));
    QTRY_VERIFY_WITH_TIMEOUT(login.count() > 0, KX_AWAIT_MSEC);
    // Rounded up to whole seconds: 2300 ms becomes 3, which allows up to three times perSecond
    // lines.
    const qint64 seconds = clock.elapsed() / 1000 + 1;
    const QByteArray log = KxLogSince(offset);
    const int written = log.count(line);
    QVERIFY2(written >= 1, line.constData());
    QVERIFY2(written <= seconds * perSecond, qPrintable(QStringLiteral("%1 lines in %2 s").arg(written).arg(seconds)));
    // Fewer lines than chunks, so some lines were actually held back.
    QVERIFY(written < chunks);
}

KX_TEST_GUILESS_MAIN(TestCMTcpAplTh)
#include "tst_CMTcpAplTh.moc"
