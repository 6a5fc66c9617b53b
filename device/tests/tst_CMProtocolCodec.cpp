/*
 * Checks CMProtocolCodec and CMFrameParser. The codec frames a message as a fixed-length header
 * stating the body size, followed by a body holding a QVariantMap in Qt's data-stream layout. The
 * parser cuts such frames out of a byte stream fed by Append and hands them out one per call to
 * Next. Codec tests pin exact bytes, compare reading and writing against QDataStream for many
 * value types, and check the limits on nesting, entries and counts, including that a refused body
 * leaves the map empty. Parser tests feed frames whole, split or among stray bytes, and check each
 * result code, what stays buffered, and how large bodies and file listings are taken.
 * CMLogText::Escape is checked last.
 */
#include "core/CMCommonDef.h"
#include "device/CMFrameParser.h"
#include "device/CMNameList.h"
#include "core/CMLogText.h"
#include "device/CMProtocolCodec.h"
#include "testsupport/KxTestMain.h"

#include <QDataStream>
#include <QtEndian>

namespace {

QByteArray Hex(const char* text)
{
    // Spaces are dropped, so bytes can be written in readable groups.
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

QByteArray Utf16Be(const QString& text)
{
    QByteArray out;
    // Each UTF-16 unit becomes two bytes, high byte first. A character outside the basic plane
    // arrives as two surrogate units, since iterating a QString walks its units.
    for (const QChar ch : text) {
        out.append(static_cast<char>(ch.unicode() >> 8));
        out.append(static_cast<char>(ch.unicode() & 0xFF));
    }
    return out;
}

QByteArray U32(quint32 value)
{
    QByteArray out(4, '\0');
    // Four bytes, most significant first, as used for the protocol's counts, lengths and type ids.
    qToBigEndian(value, out.data());
    return out;
}

QByteArray Frame(const QVariantMap& map)
{
    // EncodeBody writes the map, and EncodeFrame puts the header in front of it.
    return CMProtocolCodec::EncodeFrame(CMProtocolCodec::EncodeBody(map));
}

// Hands the frame over in 64 KiB pieces, as a socket does; true when the
// parser asked for more before each piece.
bool AppendInPieces(CMFrameParser& parser, const QByteArray& frame)
{
    QVariantMap map;
    for (int i = 0; i < frame.size(); i += 65536) {
        // Next is called before each piece and must answer NEED_MORE, so a frame that surfaced
        // before all its bytes arrived fails the check. After the loop the whole frame is inside
        // the parser but not yet read out.
        if (parser.Next(map) != CMFrameParser::PARSE_NEED_MORE) {
            return false;
        }
        parser.Append(frame.mid(i, 65536));
    }
    return true;
}

// Qt's own data-stream writer and reader, version 7.
QByteArray QtWrite(const QVariantMap& map)
{
    QByteArray out;
    QDataStream stream(&out, QIODevice::WriteOnly);
    // Reading and writing use the same version, so bytes from one side can be compared with the
    // other.
    stream.setVersion(QDataStream::Qt_4_0);
    stream << map;
    return out;
}

QVariantMap QtRead(const QByteArray& bytes, bool& ok)
{
    QVariantMap map;
    QDataStream stream(bytes);
    stream.setVersion(QDataStream::Qt_4_0);
    stream >> map;
    // ok is false if the stream ran short or met corrupt data.
    ok = stream.status() == QDataStream::Ok;
    return map;
}

// A body of one entry "v" holding the given type id and value bytes.
QByteArray OneValue(quint32 type, const QByteArray& value)
{
    // Count 1, key length 2 (one UTF-16 unit), the key, then the type id and the raw value bytes
    // as given.
    return U32(1) + U32(2) + Utf16Be("v") + U32(type) + value;
}

QVariant Nested(int levels, const QVariant& inner)
{
    QVariant value = inner;
    for (int i = 0; i < levels; ++i) {
        // Even steps wrap in a list and odd steps in a map with key "k". Nested(4, 7) is map{k:
        // list[map{k: list[7]}]}.
        value = (i % 2) ? QVariant(QVariantMap{{QStringLiteral("k"), value}}) : QVariant(QVariantList{value});
    }
    return value;
}

QVariantMap Message(const QString& kind)
{
    QVariantMap map;
    // Every test message carries both a kind and a date-time text; the parser refuses a map
    // holding only the kind.
    map.insert(KEY_KIND, kind);
    map.insert(KEY_DATETIME, QStringLiteral("2025/04/01 09:30:15.250"));
    return map;
}

} // namespace

class TestCMProtocolCodec : public QObject
{
    Q_OBJECT
private slots:
    void workedExampleIsByteExact();
    void headerIsMeasured();
    void writerOrdersKeysLargestFirst();
    void roundTripOfEveryValueType();
    void readsWhatQtWrites_data();
    void readsWhatQtWrites();
    void nestingAndEntryLimits();
    void decodeRefuses_data();
    void decodeRefuses();
    void hugeListCountIsRefusedWithoutAllocating();
    void decodeHeader_data();
    void decodeHeader();
    void parserTwoFramesInOneChunk();
    void parserSplitFrame();
    void parserSkipsStrayBytesInOneCall();
    void parserKeepsTailThatMayStartHeader();
    void parserDropsShortMapAndGoesOn();
    void parserRefusesOversizedBody();
    void parserLargeBodyInChunks();
    void largeBodyHandedOverWhole_data();
    void largeBodyHandedOverWhole();
    void largeBodyIsMovedFewTimes();
    void largeListingTakenAsNames_data();
    void largeListingTakenAsNames();
    void sharedFrameIsNeverRewritten();
    void logTextIsEscapedAndCut_data();
    void logTextIsEscapedAndCut();
};

void TestCMProtocolCodec::workedExampleIsByteExact()
{
    // The expected frame is built by hand, piece by piece: the header, then the body's entry count
    // and each entry as key length, UTF-16 key, type id and value. It is compared as spaced hex,
    // so a failure shows where the bytes part.
    QVariantMap map = Message(KIND_INFORMATION_REQ);
    map.insert(KEY_REQUEST, VERSION_CAMERA_STATE);
    const QByteArray frame = Frame(map);

    QByteArray expected;
    expected += Hex("00 00 00 0a 00 4b 00 58 00 2d 00 4d 00 39");
    expected += Hex("00 00 00 a4");
    expected += Hex("00 00 00 0a 00 6b 00 78 00 2d 00 6d 00 39");
    expected += Hex("00 00 00 03");
    expected += Hex("00 00 00 0e 00 52 00 65 00 71 00 75 00 65 00 73 00 74");
    expected += Hex("00 00 00 0a");
    expected += Hex("00 00 00 0c 00 43 00 61 00 6d 00 65 00 72 00 61");
    expected += Hex("00 00 00 08 00 4b 00 69 00 6e 00 64");
    expected += Hex("00 00 00 0a");
    expected += Hex("00 00 00 1c") + Utf16Be(QStringLiteral("InformationReq"));
    expected += Hex("00 00 00 10 00 44 00 61 00 74 00 65 00 74 00 69 00 6d 00 65");
    expected += Hex("00 00 00 0a");
    expected += Hex("00 00 00 2e") + Utf16Be(QStringLiteral("2025/04/01 09:30:15.250"));
    // 196 bytes: a 32-byte header and a 164-byte body.
    QCOMPARE(frame.size(), 196);
    QCOMPARE(frame.toHex(' '), expected.toHex(' '));
}

void TestCMProtocolCodec::headerIsMeasured()
{
    // HEADER_LENGTH must agree with what EncodeHeader actually produces.
    QCOMPARE(CMProtocolCodec::MeasureHeaderLength(), CMProtocolCodec::HEADER_LENGTH);
    QCOMPARE(CMProtocolCodec::EncodeHeader(100).left(6), Hex("00 00 00 0a 00 4b"));
    // The body size sits at bytes 14 to 17, big-endian, so 100 appears as 00 00 00 64.
    QCOMPARE(CMProtocolCodec::EncodeHeader(100).mid(14, 4), Hex("00 00 00 64"));
}

void TestCMProtocolCodec::writerOrdersKeysLargestFirst()
{
    QVariantMap login = Message(KIND_LOGIN_REQ);
    login.insert(KEY_USER_ID, QStringLiteral("u"));
    login.insert(KEY_PASSWORD, QStringLiteral("p"));
    login.insert(KEY_LIVE_SPEED, true);
    const QByteArray body = CMProtocolCodec::EncodeBody(login);
    const QStringList order{KEY_USER_ID, KEY_PASSWORD, KEY_LIVE_SPEED, KEY_KIND, KEY_DATETIME};
    // last starts at -1, so a key missing from the body (index -1) fails as surely as one out of
    // order.
    int last = -1;
    for (const QString& key : order) {
        // Each key is searched with its length prefix, so a key text that happens to appear inside
        // a value is not matched.
        const int at = body.indexOf(U32(key.size() * 2) + Utf16Be(key));
        QVERIFY2(at > last, qPrintable(key));
        last = at;
    }
    // A bool is type 1 and one byte.
    QVERIFY(body.contains(Utf16Be(KEY_LIVE_SPEED) + Hex("00 00 00 01 01")));

    QVariantMap gain = Message(KIND_CAMERA_GAIN_REQ);
    gain.insert(KEY_CAMERA_GAIN, -3);
    const QByteArray gainBody = CMProtocolCodec::EncodeBody(gain);
    const auto key = [](const QString& k) { return U32(k.size() * 2) + Utf16Be(k); };
    QVERIFY(gainBody.indexOf(key(KEY_KIND)) < gainBody.indexOf(key(KEY_DATETIME)));
    QVERIFY(gainBody.indexOf(key(KEY_DATETIME)) < gainBody.indexOf(key(KEY_CAMERA_GAIN)));
    // -3 is written as type 2 with four bytes of two's complement; being the last entry, it ends
    // the body.
    QVERIFY(gainBody.endsWith(Hex("00 00 00 02 ff ff ff fd")));
}

void TestCMProtocolCodec::roundTripOfEveryValueType()
{
    QVariantMap map = Message(KIND_DOWNLOAD_RES);
    map.insert(QStringLiteral("b"), true);
    map.insert(QStringLiteral("i"), -123456);
    map.insert(QStringLiteral("s"), QStringLiteral("Ünïcode €"));
    map.insert(QStringLiteral("e"), QString(QLatin1String("")));
    map.insert(QStringLiteral("n"), QString());
    // The text list holds a null item between two non-empty ones, so null items must survive
    // inside lists too.
    map.insert(QStringLiteral("l"), QStringList{QStringLiteral("a"), QString(), QStringLiteral("ccc")});
    map.insert(QStringLiteral("y"), QByteArray("\x00\x01\xff", 3));
    map.insert(QStringLiteral("ye"), QByteArray(""));
    map.insert(QStringLiteral("yn"), QByteArray());
    map.insert(QStringLiteral("t"), QDateTime(QDate(2025, 4, 1), QTime(9, 30, 15, 250)));
    // A local and a UTC date-time, so the time spec is carried as well as the instant.
    map.insert(QStringLiteral("u"), QDateTime(QDate(2024, 12, 31), QTime(23, 59, 59, 999), Qt::UTC));

    QVariantMap decoded;
    QVERIFY(CMProtocolCodec::DecodeBody(CMProtocolCodec::EncodeBody(map), decoded));
    QCOMPARE(decoded, map);
    // Null and empty compare equal as QVariants, so their nullness is checked one by one.
    QVERIFY(decoded.value(QStringLiteral("n")).toString().isNull());
    QVERIFY(!decoded.value(QStringLiteral("e")).toString().isNull());
    QVERIFY(decoded.value(QStringLiteral("yn")).toByteArray().isNull());
    QVERIFY(!decoded.value(QStringLiteral("ye")).toByteArray().isNull());

    // The same bytes as Qt's own reader yields.
    QVariantMap qt;
    // A fresh body for the stream, because QDataStream over a QByteArray pointer takes a non-const
    // array.
    QByteArray body = CMProtocolCodec::EncodeBody(map);
    QDataStream stream(&body, QIODevice::ReadOnly);
    stream.setVersion(QDataStream::Qt_4_0);
    stream >> qt;
    QCOMPARE(decoded, qt);
}

void TestCMProtocolCodec::readsWhatQtWrites_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::newRow("invalid") << QVariant();
    QTest::newRow("bool") << QVariant(true);
    QTest::newRow("int") << QVariant(-2);
    QTest::newRow("uint") << QVariant(12104u);
    QTest::newRow("uint top") << QVariant(0xFFFFFFFFu);
    QTest::newRow("qlonglong") << QVariant(Q_INT64_C(-5000000000));
    QTest::newRow("qulonglong") << QVariant(Q_UINT64_C(18000000000000000000));
    QTest::newRow("double") << QVariant(-1.25e-300);
    QTest::newRow("float") << QVariant::fromValue(2.5f);
    QTest::newRow("short") << QVariant::fromValue(static_cast<short>(-3));
    QTest::newRow("ushort") << QVariant::fromValue(static_cast<ushort>(65000));
    QTest::newRow("char") << QVariant::fromValue('a');
    QTest::newRow("signed char") << QVariant::fromValue(static_cast<signed char>(-4));
    QTest::newRow("uchar") << QVariant::fromValue(static_cast<uchar>(200));
    QTest::newRow("QChar") << QVariant(QChar(0x20AC));
    QTest::newRow("text") << QVariant(QStringLiteral("Ünïcode €"));
    QTest::newRow("null text") << QVariant(QString());
    QTest::newRow("text list") << QVariant(QStringList{QStringLiteral("a"), QString(), QStringLiteral("")});
    QTest::newRow("bytes") << QVariant(QByteArray("\x00\xff", 2));
    QTest::newRow("null bytes") << QVariant(QByteArray());
    QTest::newRow("date") << QVariant(QDate(2025, 4, 1));
    QTest::newRow("null date") << QVariant(QDate());
    QTest::newRow("time") << QVariant(QTime(9, 30, 15, 250));
    QTest::newRow("null time") << QVariant(QTime());
    QTest::newRow("date time") << QVariant(QDateTime(QDate(2025, 4, 1), QTime(9, 30, 15, 250)));
    QTest::newRow("utc date time") << QVariant(QDateTime(QDate(2024, 12, 31), QTime(23, 59, 59, 999), Qt::UTC));
    QTest::newRow("empty list") << QVariant(QVariantList());
    QTest::newRow("empty map") << QVariant(QVariantMap());
    QTest::newRow("mixed list") << QVariant(QVariantList{1u, QStringLiteral("x"), QVariant(), QVariantMap{{"n", 2.0}}});
    QTest::newRow("four levels") << Nested(4, QVariant(7));
    QTest::newRow("nan") << QVariant(qQNaN());
}

void TestCMProtocolCodec::readsWhatQtWrites()
{
    QFETCH(QVariant, value);
    QVariantMap written = Message(KIND_LOGIN_RES);
    written.insert(QStringLiteral("v"), value);
    // The body here is written by Qt, with kind, date-time and the value under "v".
    const QByteArray body = QtWrite(written);

    QVariantMap ours;
    QString error;
    QVERIFY2(CMProtocolCodec::DecodeBody(body, ours, &error), qPrintable(error));
    bool qtOk = false;
    const QVariantMap qt = QtRead(body, qtOk);
    QVERIFY(qtOk);
    // Written out again by Qt, both readings give the same bytes (NaN included).
    QCOMPARE(QtWrite(ours).toHex(' '), QtWrite(qt).toHex(' '));
    // Qt rewriting our reading must also give back the very body it was read from, so no value is
    // lost or changed in type.
    QCOMPARE(QtWrite(ours).toHex(' '), body.toHex(' '));
    // The type must be kept exactly, so that, for instance, a short read back as an int fails
    // here.
    QCOMPARE(ours.value(QStringLiteral("v")).userType(), value.userType());
    // Nullness must match Qt's reading, which matters for the null text, null date and null time
    // rows.
    QCOMPARE(ours.value(QStringLiteral("v")).isNull(), qt.value(QStringLiteral("v")).isNull());
}

void TestCMProtocolCodec::nestingAndEntryLimits()
{
    QVariantMap map;
    QString error;
    // Five levels below the body are one too many.
    QVERIFY(CMProtocolCodec::DecodeBody(QtWrite({{"v", Nested(CMProtocolCodec::MAX_NESTING, 1)}}), map));
    QVERIFY(!CMProtocolCodec::DecodeBody(QtWrite({{"v", Nested(CMProtocolCodec::MAX_NESTING + 1, 1)}}), map, &error));
    QVERIFY2(error.contains(QStringLiteral("nesting")), qPrintable(error));

    // Entries count across levels: two lists that each fit, but not together.
    const int half = CMProtocolCodec::MAX_TOTAL_ENTRIES / 2;
    QByteArray bools;
    for (int i = 0; i < half; ++i) {
        // Each item is a bool: type 1 followed by one byte, five bytes in all.
        bools += Hex("00 00 00 01 01");
    }
    // A list, type 9, with half the permitted entries.
    const QByteArray list = U32(9) + U32(half) + bools;
    const QByteArray fits = U32(1) + U32(2) + Utf16Be("a") + list;
    QVERIFY(CMProtocolCodec::DecodeBody(fits, map));
    // Two entries, "a" and "b", each holding the list, so the items alone reach twice half the
    // limit and the entries add more. Each list fits on its own, but the total is refused, and the
    // map is left empty.
    const QByteArray tooMany = U32(2) + U32(2) + Utf16Be("a") + list + U32(2) + Utf16Be("b") + list;
    QVERIFY(!CMProtocolCodec::DecodeBody(tooMany, map, &error));
    QVERIFY2(error.contains(QStringLiteral("entries")), qPrintable(error));
    QVERIFY(map.isEmpty());

    // The items of a text list count as entries too.
    // Each a null text: length 0xffffffff.
    const QByteArray nullTexts(4 * (CMProtocolCodec::MAX_TOTAL_ENTRIES + 1), '\xff');
    // Type 11 with one item more than the limit, every item a null text. The refusal comes from
    // the item count, not from short data.
    const QByteArray texts = U32(11) + U32(CMProtocolCodec::MAX_TOTAL_ENTRIES + 1) + nullTexts;
    QVERIFY(!CMProtocolCodec::DecodeBody(U32(1) + U32(2) + Utf16Be("a") + texts, map, &error));
    QVERIFY2(error.contains(QStringLiteral("entries")), qPrintable(error));
}

void TestCMProtocolCodec::decodeRefuses_data()
{
    QTest::addColumn<QByteArray>("body");
    // good is a valid body, cut or altered in some of the rows.
    const QByteArray good = CMProtocolCodec::EncodeBody(Message(KIND_LOGIN_RES));
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("truncated count") << Hex("00 00");
    QTest::newRow("truncated entry") << good.left(good.size() - 3);
    QTest::newRow("count beyond data") << (Hex("00 00 00 05") + good.mid(4));
    // The key length runs far past the few bytes that follow.
    QTest::newRow("key length beyond data") << Hex("00 00 00 01 7f ff ff fe 00 41 00 00 00 01 01");
    // A key length of 3 cannot be whole UTF-16 units.
    QTest::newRow("odd key length") << Hex("00 00 00 01 00 00 00 03 00 41 00 00 00 00 01 01");
    // The rows named url, user type and long are refused by type id, even though value bytes
    // follow.
    QTest::newRow("url") << OneValue(17, U32(0xFFFFFFFF));
    QTest::newRow("user type") << OneValue(127, U32(4) + "int" + QByteArray(1, '\0') + U32(1));
    QTest::newRow("long") << OneValue(129, QByteArray(8, '\0'));
    QTest::newRow("truncated double") << OneValue(6, QByteArray(7, '\0'));
    QTest::newRow("truncated short") << OneValue(130, QByteArray(1, '\0'));
    QTest::newRow("invalid without text") << OneValue(0, Hex("ff ff"));
    QTest::newRow("list count beyond data") << OneValue(9, U32(3) + U32(1) + "\x01");
    QTest::newRow("inner map count beyond data") << OneValue(8, U32(2) + U32(0) + U32(1) + "\x01");
    // The first item is a valid bool and the second an url, so one bad item fails the whole list.
    QTest::newRow("bad item in list") << OneValue(9, U32(2) + U32(1) + "\x01" + U32(17) + U32(0xFFFFFFFF));
    QTest::newRow("bytes beyond data") << (Hex("00 00 00 01") + U32(2) + Utf16Be("m") + U32(12) + U32(1000) + "ab");
    QTest::newRow("truncated date") << (Hex("00 00 00 01") + U32(2) + Utf16Be("m") + U32(16) + U32(2460000));
    QTest::newRow("truncated bool") << (Hex("00 00 00 01") + U32(2) + Utf16Be("m") + U32(1));
}

void TestCMProtocolCodec::decodeRefuses()
{
    QFETCH(QByteArray, body);
    QVariantMap map;
    // The stale entry shows that a refusal clears the output map rather than leaving old entries
    // in it.
    map.insert(QStringLiteral("stale"), 1);
    QString error;
    QVERIFY(!CMProtocolCodec::DecodeBody(body, map, &error));
    QVERIFY(map.isEmpty());
    QVERIFY(!error.isEmpty());
}

void TestCMProtocolCodec::hugeListCountIsRefusedWithoutAllocating()
{
    // 18 bytes that ask Qt's reader for a list of a billion texts.
    const QByteArray body = Hex("00 00 00 01") + U32(2) + Utf16Be("l") + U32(11) + U32(0x3FFFFFFF);
    // 4 count + 4 key length + 2 key + 4 type + 4 list count = 18. Not one byte is left for any
    // item, so the count alone is refused, with "count" in the message.
    QCOMPARE(body.size(), 18);
    QVariantMap map;
    QString error;
    QVERIFY(!CMProtocolCodec::DecodeBody(body, map, &error));
    QVERIFY(error.contains(QStringLiteral("count")));
}

void TestCMProtocolCodec::decodeHeader_data()
{
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("size");
    QTest::newRow("ok") << CMProtocolCodec::EncodeHeader(164) << int(CMProtocolCodec::HEADER_OK) << 164;
    // bodySize starts at -1, so each row shows what DecodeHeader stored. Zero and negative sizes
    // come back as read, with SIZE_ERROR.
    QTest::newRow("size 0") << CMProtocolCodec::EncodeHeader(0) << int(CMProtocolCodec::HEADER_SIZE_ERROR) << 0;
    QTest::newRow("size negative") << CMProtocolCodec::EncodeHeader(-5) << int(CMProtocolCodec::HEADER_SIZE_ERROR)
                                   << -5;
    QByteArray upper = CMProtocolCodec::EncodeHeader(10);
    upper[5] = 'k';
    // A changed byte 5 fails before the size is stored, leaving 0.
    QTest::newRow("upper") << upper << int(CMProtocolCodec::HEADER_UPPER_ID_ERROR) << 0;
    QByteArray lower = CMProtocolCodec::EncodeHeader(10);
    lower[23] = 'K';
    // A changed byte 23 fails after the size is stored (10), so the lower id lies past the size
    // field.
    QTest::newRow("lower") << lower << int(CMProtocolCodec::HEADER_LOWER_ID_ERROR) << 10;
}

void TestCMProtocolCodec::decodeHeader()
{
    QFETCH(QByteArray, header);
    QFETCH(int, result);
    QFETCH(int, size);
    qint32 bodySize = -1;
    QCOMPARE(int(CMProtocolCodec::DecodeHeader(header.constData(), bodySize)), result);
    QCOMPARE(bodySize, size);
}

void TestCMProtocolCodec::parserTwoFramesInOneChunk()
{
    CMFrameParser parser(CMProtocolCodec::MAX_BODY_SIZE);
    // Two frames given in one Append come out in order from two Next calls, after which nothing is
    // buffered.
    parser.Append(Frame(Message(KIND_LOGIN_RES)) + Frame(Message(KIND_SHUTDOWN)));
    QVariantMap map;
    QCOMPARE(parser.Next(map), CMFrameParser::PARSE_MESSAGE);
    QCOMPARE(map.value(KEY_KIND).toString(), KIND_LOGIN_RES);
    QCOMPARE(parser.Next(map), CMFrameParser::PARSE_MESSAGE);
    QCOMPARE(map.value(KEY_KIND).toString(), KIND_SHUTDOWN);
    QCOMPARE(parser.Next(map), CMFrameParser::PARSE_NEED_MORE);
    QCOMPARE(parser.BufferedSize(), 0);
}

void TestCMProtocolCodec::parserSplitFrame()
{
    QVariantMap message = Message(KIND_CAPTURE_RES);
    message.insert(KEY_FILE, QByteArray(100, 'x'));
    const QByteArray frame = Frame(message);
    CMFrameParser parser(CMProtocolCodec::MAX_BODY_SIZE);
    QVariantMap map;
    // Exactly a header: nothing yet.
    parser.Append(frame.left(32));
    QCOMPARE(parser.Next(map), CMFrameParser::PARSE_NEED_MORE);
    // Seven bytes at a time up to, but not including, the last byte; each step must still need
    // more.
    for (int i = 32; i < frame.size() - 1; i += 7) {
        parser.Append(frame.mid(i, qMin(7, frame.size() - 1 - i)));
        QCOMPARE(parser.Next(map), CMFrameParser::PARSE_NEED_MORE);
    }
    parser.Append(frame.right(1));
    QCOMPARE(parser.Next(map), CMFrameParser::PARSE_MESSAGE);
    // The whole message comes back, including the 100-byte file.
    QCOMPARE(map, message);
}

void TestCMProtocolCodec::parserSkipsStrayBytesInOneCall()
{
    CMFrameParser parser(CMProtocolCodec::MAX_BODY_SIZE);
    // Stray bytes, then a false start (a header with size 0), then a frame.
    parser.Append(QByteArray("abc") + CMProtocolCodec::EncodeHeader(0) + Frame(Message(KIND_LOGIN_RES)));
    QVariantMap map;
    // The three stray bytes give one UPPER_ID_ERROR for the run, not one per byte. The header with
    // size 0 then gives SIZE_ERROR, and the real frame follows.
    QCOMPARE(parser.Next(map), CMFrameParser::PARSE_UPPER_ID_ERROR);
    QCOMPARE(parser.Next(map), CMFrameParser::PARSE_SIZE_ERROR);
    QCOMPARE(parser.Next(map), CMFrameParser::PARSE_MESSAGE);
    QCOMPARE(map.value(KEY_KIND).toString(), KIND_LOGIN_RES);
    QCOMPARE(parser.Next(map), CMFrameParser::PARSE_NEED_MORE);
}

void TestCMProtocolCodec::parserKeepsTailThatMayStartHeader()
{
    const QByteArray frame = Frame(Message(KIND_LOGIN_RES));
    CMFrameParser parser(CMProtocolCodec::MAX_BODY_SIZE);
    // 100 bytes of noise ending in the first 10 bytes of a frame.
    parser.Append(QByteArray(90, 'z') + frame.left(10));
    QVariantMap map;
    QCOMPARE(parser.Next(map), CMFrameParser::PARSE_UPPER_ID_ERROR);
    QCOMPARE(parser.Next(map), CMFrameParser::PARSE_NEED_MORE);
    // After one error for the noise, at most 13 bytes stay buffered. The frame's 10 leading bytes
    // are kept, so the next Append completes it.
    QVERIFY(parser.BufferedSize() <= 13);
    parser.Append(frame.mid(10));
    QCOMPARE(parser.Next(map), CMFrameParser::PARSE_MESSAGE);
}

void TestCMProtocolCodec::parserDropsShortMapAndGoesOn()
{
    QVariantMap single;
    single.insert(KEY_KIND, KIND_LOGIN_RES);
    // A body that claims seven entries but holds one byte, framed with a correct header.
    QByteArray broken = CMProtocolCodec::EncodeFrame(Hex("00 00 00 07 00"));
    CMFrameParser parser(CMProtocolCodec::MAX_BODY_SIZE);
    parser.Append(Frame(single) + broken + Frame(Message(KIND_LOGIN_RES)));
    QVariantMap map;
    // The first frame, a map with only a kind, is a DATA_ERROR too. The parser goes on to the
    // broken body and then to the good message.
    QCOMPARE(parser.Next(map), CMFrameParser::PARSE_DATA_ERROR);
    QCOMPARE(parser.Next(map), CMFrameParser::PARSE_DATA_ERROR);
    QCOMPARE(parser.Next(map), CMFrameParser::PARSE_MESSAGE);
    QCOMPARE(map.size(), 2);
}

void TestCMProtocolCodec::parserRefusesOversizedBody()
{
    CMFrameParser parser(1000);
    parser.Append(CMProtocolCodec::EncodeHeader(1001) + QByteArray(50, 'q'));
    QVariantMap map;
    // The header states 1001, over the limit of 1000, so Next gives OVERSIZE and LastBodySize
    // reports the stated size. The whole buffer is dropped, including the 50 bytes after the
    // header.
    QCOMPARE(parser.Next(map), CMFrameParser::PARSE_OVERSIZE);
    QCOMPARE(parser.LastBodySize(), 1001);
    QCOMPARE(parser.BufferedSize(), 0);
    // The limit itself passes.
    QVariantMap message = Message(KIND_DOWNLOAD_RES);
    QByteArray body = CMProtocolCodec::EncodeBody(message);
    // A limit equal to the body size is accepted.
    CMFrameParser exact(body.size());
    exact.Append(CMProtocolCodec::EncodeFrame(body));
    QCOMPARE(exact.Next(map), CMFrameParser::PARSE_MESSAGE);
}

void TestCMProtocolCodec::parserLargeBodyInChunks()
{
    QVariantMap message = Message(KIND_DOWNLOAD_RES);
    // The size is not a multiple of 64 KiB, so the last piece is short. Bytes are i * 31
    // truncated, so a misplaced piece changes the content.
    QByteArray file(3 * 1024 * 1024 + 17, '\0');
    for (int i = 0; i < file.size(); ++i) {
        file[i] = static_cast<char>(i * 31);
    }
    message.insert(KEY_FILE, file);
    const QByteArray frame = Frame(message);
    CMFrameParser parser(CMProtocolCodec::MAX_BODY_SIZE);
    QVERIFY(AppendInPieces(parser, frame));
    QVariantMap map;
    QCOMPARE(parser.Next(map), CMFrameParser::PARSE_MESSAGE);
    QCOMPARE(map.value(KEY_FILE).toByteArray(), file);
}

// Large bodies as Qt writes them, among other frames, whole or in pieces:
// every value read back as written, whichever byte array keeps the buffer.
void TestCMProtocolCodec::largeBodyHandedOverWhole_data()
{
    QTest::addColumn<QVariantMap>("message");
    QTest::addColumn<bool>("inPieces");
    QByteArray big(3 * 1024 * 1024 + 5, Qt::Uninitialized);
    for (int i = 0; i < big.size(); ++i) {
        // i * 13 alone repeats every 256 bytes; the i >> 12 term makes blocks 4096 bytes apart
        // differ too.
        big[i] = static_cast<char>(i * 13 + (i >> 12));
    }
    QVariantMap one = Message(KIND_DOWNLOAD_RES);
    one.insert(KEY_FILE_PATH, QStringLiteral("Internal/big.tif"));
    one.insert(KEY_ENABLED, true);
    one.insert(KEY_FILE, big);
    QTest::newRow("one file, in pieces") << one << true;
    QTest::newRow("one file, whole") << one << false;
    QVariantMap two = Message(KIND_DOWNLOAD_RES);
    two.insert(QStringLiteral("A"), big.left(big.size() / 3));
    two.insert(KEY_FILE, big);
    // Three arrays; the last starts 7 bytes into the data.
    two.insert(QStringLiteral("Z"), big.mid(7, 2 * 1024 * 1024));
    QTest::newRow("three arrays, in pieces") << two << true;
    QVariantMap nested = Message(KIND_DOWNLOAD_RES);
    nested.insert(KEY_FILE, QVariantMap{{QStringLiteral("inner"), big}});
    QTest::newRow("array inside a map") << nested << true;
    QVariantMap half = Message(KIND_CAPTURE_RES);
    half.insert(KEY_FILE, big.left(2 * 1024 * 1024));
    // 1 Mi characters take 2 MiB as UTF-16, as much as the array, so the array is less than half
    // the body.
    half.insert(KEY_TYPE, QString(1024 * 1024, QLatin1Char('t')));
    QTest::newRow("array of less than half the body") << half << false;
}

void TestCMProtocolCodec::largeBodyHandedOverWhole()
{
    QFETCH(QVariantMap, message);
    QFETCH(bool, inPieces);
    const QVariantMap before = Message(KIND_INFORMATION_RES);
    QVariantMap after = Message(KIND_THUMBNAIL_RES);
    after.insert(KEY_THUMBNAIL_JPG, QByteArray("after"));
    // The large frame sits between two small ones, so the parser must end it exactly at its
    // boundary.
    const QByteArray stream = Frame(before) + Frame(message) + Frame(after);
    // Each frame as Qt's own reader reads it.
    bool ok = false;
    // expected is Qt's own reading of the body, first checked against the message itself.
    const QVariantMap expected = QtRead(CMProtocolCodec::EncodeBody(message), ok);
    QVERIFY(ok);
    QCOMPARE(expected, message);
    CMFrameParser parser(CMProtocolCodec::MAX_BODY_SIZE);
    QList<QVariantMap> got;
    QVariantMap map;
    // Either pieces of 64 KiB or the whole stream in one Append.
    const int piece = inPieces ? 65536 : stream.size();
    for (int i = 0; i < stream.size(); i += piece) {
        parser.Append(stream.mid(i, piece));
        CMFrameParser::EN_PARSE_RESULT result;
        // After each piece, Next is drained until it needs more, and every result must be a
        // message.
        while ((result = parser.Next(map)) != CMFrameParser::PARSE_NEED_MORE) {
            QCOMPARE(result, CMFrameParser::PARSE_MESSAGE);
            got.append(map);
        }
    }
    QCOMPARE(got.size(), 3);
    QCOMPARE(got.at(0), before);
    QVERIFY(got.at(1) == expected);
    QCOMPARE(got.at(2), after);
    // Nothing is left buffered once the last frame is out.
    QCOMPARE(parser.BufferedSize(), qint64(0));
}

// A body of 16 MiB arriving in 64 KiB pieces: one buffer of the frame's
// size, once, not grown with each piece (which moves everything received).
void TestCMProtocolCodec::largeBodyIsMovedFewTimes()
{
    QVariantMap message = Message(KIND_DOWNLOAD_RES);
    // 16 MiB of one byte value.
    message.insert(KEY_FILE, QByteArray(16 * 1024 * 1024, 'x'));
    const QByteArray frame = Frame(message);
    CMFrameParser parser(CMProtocolCodec::MAX_BODY_SIZE);
    QVERIFY(AppendInPieces(parser, frame));
    QVariantMap map;
    QCOMPARE(parser.Next(map), CMFrameParser::PARSE_MESSAGE);
    QCOMPARE(map.value(KEY_FILE).toByteArray().size(), 16 * 1024 * 1024);
    QCOMPARE(parser.Reservations(), 1);
}

// A large listing as Qt writes it: its names are rewritten in the frame's
// own buffer, about half the text's bytes, and read back as Qt's own reader
// reads them: no string is made per name.
void TestCMProtocolCodec::largeListingTakenAsNames_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<bool>("inPieces");
    QStringList ascii;
    for (int i = 0; i < 6000; ++i) {
        // 8 digits, 243 letters and ".jpg": 255 characters per name.
        ascii << QStringLiteral("%1").arg(i, 8, 10, QLatin1Char('0')) + QString(243, QLatin1Char('n')) + ".jpg";
    }
    QTest::newRow("ASCII names of 255, in pieces") << ascii << true;
    QTest::newRow("ASCII names of 255, whole") << ascii << false;
    QStringList mixed = ascii;
    // 0xD800 is a high surrogate; here it stands alone, with no low surrogate after it.
    const QChar lone(ushort(0xD800));
    mixed[1] = QStringLiteral("caf\u00e9 na\u00efve.jpg");                     // UTF-8 as long as the text
    mixed[2] = QString(200, QChar(0x6F22)) + ".tif";                          // UTF-8 longer: units kept
    mixed[3] = QStringLiteral("x") + lone + QStringLiteral("y.jpg");          // no UTF-8 form
    mixed[4] = QString();                                                      // empty
    mixed[5] = QString::fromUtf8("\xF0\x9F\x98\x80 pair.jpg");                 // a surrogate pair
    mixed[6] = QString(QChar(0)) + QStringLiteral("zero.jpg");                 // U+0000 first
    mixed[7] = QString(QLatin1Char('?'));
    QTest::newRow("mixed names, in pieces") << mixed << true;
    // 4 Mi - 4 characters plus ".jpg" is 4 Mi characters, 8 MiB as UTF-16 for each name.
    const QString huge = QString(4 * 1024 * 1024 - 4, QLatin1Char('x')) + QStringLiteral(".jpg");
    QTest::newRow("three names of 4 Mi characters") << QStringList{huge, huge, huge} << true;
}

void TestCMProtocolCodec::largeListingTakenAsNames()
{
    QFETCH(QStringList, names);
    QFETCH(bool, inPieces);
    QVariantMap message = Message(KIND_FILE_LIST_RES);
    message.insert(KEY_PATH, QStringLiteral("Internal"));
    message.insert(KEY_UNIQUE_KEY, QStringLiteral("2025/04/01 09:30:15.250"));
    message.insert(KEY_FILES, names);
    const QByteArray body = QtWrite(message);
    // Each listing must be at least TAKE_MIN_BYTES long, so that every row goes through this path.
    QVERIFY(body.size() >= CMProtocolCodec::TAKE_MIN_BYTES);
    bool ok = false;
    const QStringList expected = QtRead(body, ok).value(KEY_FILES).toStringList();
    QVERIFY(ok);
    QCOMPARE(expected.size(), names.size());
    const QVariantMap after = Message(KIND_INFORMATION_RES);
    // The listing frame is followed by a small one, so its end must be found exactly.
    const QByteArray stream = CMProtocolCodec::EncodeFrame(body) + Frame(after);

    CMFrameParser parser(CMProtocolCodec::MAX_BODY_SIZE);
    QList<QVariantMap> got;
    QVariantMap map;
    const int piece = inPieces ? 65536 : stream.size();
    for (int i = 0; i < stream.size(); i += piece) {
        // Each piece a buffer of its own, as the socket's are.
        parser.Append(QByteArray(stream.constData() + i, qMin(piece, stream.size() - i)));
        CMFrameParser::EN_PARSE_RESULT result;
        while ((result = parser.Next(map)) != CMFrameParser::PARSE_NEED_MORE) {
            QCOMPARE(result, CMFrameParser::PARSE_MESSAGE);
            got.append(map);
        }
    }
    QCOMPARE(got.size(), 2);
    QCOMPARE(got.at(1), after);
    const QVariant files = got.at(0).value(KEY_FILES);
    // The listing must come back as a CMNameList, not a QStringList; on failure, the type name
    // shows what came instead.
    QVERIFY2(files.userType() == qMetaTypeId<CMNameList>(), files.typeName());
    const CMNameList list = files.value<CMNameList>();
    QCOMPARE(list.size(), expected.size());
    for (int i = 0; i < expected.size(); ++i) {
        QCOMPARE(list.at(i), expected.at(i));
    }
    // Converting the list to a QStringList must give Qt's reading as well.
    QCOMPARE(files.toStringList(), expected);
    QCOMPARE(got.at(0).value(KEY_PATH).toString(), QStringLiteral("Internal"));
    // The text took two bytes a unit and four for its length; the names
    // take at most two a unit (one for ASCII) and four for their end.
    qint64 units = 0;
    bool ascii = true;
    for (const QString& name : expected) {
        units += name.size();
        for (const QChar ch : name) {
            ascii = ascii && ch.unicode() < 0x80;
        }
    }
    // For 6000 ASCII names of 255: 1,530,000 units + 24,000 = 1,554,000 bytes at most, against 514
    // bytes a name, or 3,084,000 in all, as text.
    const qint64 most = (ascii ? units : 2 * units) + 4 * qint64(expected.size());
    QVERIFY2(list.ByteSize() <= most, qPrintable(QStringLiteral("%1 bytes for %2 units").arg(list.ByteSize()).arg(units)));
    QCOMPARE(parser.BufferedSize(), qint64(0));
}

// A frame whose buffer another holder shares is only read: its bytes stay
// as they were, and the listing comes as text.
void TestCMProtocolCodec::sharedFrameIsNeverRewritten()
{
    QStringList names;
    for (int i = 0; i < 5000; ++i) {
        // 5000 names of 208 characters: "IMG_", 200 digits and ".jpg".
        names << QStringLiteral("IMG_%1.jpg").arg(i, 200, 10, QLatin1Char('0'));
    }
    QVariantMap message = Message(KIND_FILE_LIST_RES);
    message.insert(KEY_FILES, names);
    QByteArray frame = CMProtocolCodec::EncodeFrame(QtWrite(message));
    // held shares the frame's buffer through Qt's implicit sharing, while copy is a separate copy
    // to compare against.
    const QByteArray held = frame;
    const QByteArray copy(held.constData(), held.size());
    QVariantMap map;
    // DecodeBodyTaking gets the frame, the body's offset within it and the body's length.
    QVERIFY(CMProtocolCodec::DecodeBodyTaking(frame, CMProtocolCodec::HEADER_LENGTH,
                                              held.size() - CMProtocolCodec::HEADER_LENGTH, map));
    // With the buffer shared, its bytes are unchanged, and the listing comes back as a plain
    // string list.
    QCOMPARE(held, copy);
    QCOMPARE(map.value(KEY_FILES).toStringList(), names);
}

void TestCMProtocolCodec::logTextIsEscapedAndCut_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("logged");
    QTest::newRow("plain") << QStringLiteral("LoginRes") << QStringLiteral("LoginRes");
    // CR and LF become the text \r and \n, so what follows them stays on the same log line.
    QTest::newRow("line breaks") << QStringLiteral("a\r\nINFO  fake") << QStringLiteral("a\\r\\nINFO  fake");
    // Other control bytes, DEL included, become \x and two lowercase hex digits.
    QTest::newRow("controls") << QString::fromLatin1("x\x01\x1b[31m\x7f") << QStringLiteral("x\\x01\\x1b[31m\\x7f");
    QTest::newRow("line separator") << QString(QChar(0x2028)) << QStringLiteral("\\u2028");
    // 500 characters are cut to MAX_LENGTH and followed by "...".
    QTest::newRow("long") << QString(500, QLatin1Char('k')) << QString(CMLogText::MAX_LENGTH, QLatin1Char('k')) + "...";
}

void TestCMProtocolCodec::logTextIsEscapedAndCut()
{
    QFETCH(QString, text);
    QFETCH(QString, logged);
    // Escape is compared as a whole string, so both the escaping and the cut must match exactly.
    QCOMPARE(CMLogText::Escape(text), logged);
}

KX_TEST_GUILESS_MAIN(TestCMProtocolCodec)
#include "tst_CMProtocolCodec.moc"
