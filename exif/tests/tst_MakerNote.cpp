/*
 * Exercises MakerNote's directory parser and its two builders through QtTest data-driven slots.
 * Helpers assemble raw directories byte by byte: Directory lays out a count field, a fixed
 * signature entry, twelve-byte entries and a trailing value area whose offsets count from the
 * directory's first byte. EntryOf pulls one entry back out of a built little-endian directory.
 * Parsing tests feed well-formed, big-endian and malformed directories and check which
 * ExifMetadata fields are filled and how many entries are counted. Building tests run MakeData and
 * MakeDataFromFileDataBase on the fixed Camera and Settings inputs, check exact bytes, then parse
 * or rebuild the result to confirm both directions agree.
 */
#include "exif/CameraParameters.h"
#include "exif/ExifMetadata.h"
#include "exif/ExifWriteInfo.h"
#include "exif/FileDataBase.h"
#include "exif/MakerNote.h"
#include "testsupport/KxTestMain.h"

#include <QTextCodec>
#include <QtTest>

#include <cmath>
#include <limits>
#include <memory>

// The unit's maker note: parsing (hostile input included) and both builders.
class TestMakerNote : public QObject
{
    Q_OBJECT

private:
    // One entry to be laid out by Directory; aggregate-initialised in the tests as {tag, type,
    // count, value[, raw]}.
    struct Item
    {
        quint16 tag;
        quint16 type;
        // Written exactly as given, independent of value.size(), so tests can make count and data
        // disagree on purpose.
        quint32 count;
        QByteArray value;  // inline field (<= 4 bytes) or out-of-line data
        bool raw = false;  // value is the 4-byte field itself
    };

    // Least significant byte first, e.g. 0x1234 gives 34 12; only the low 16 bits of v are used.
    static QByteArray Le16(quint32 v) { return QByteArray(1, char(v & 0xFF)) + char((v >> 8) & 0xFF); }
    // Most significant byte first, e.g. 0x1234 gives 12 34.
    static QByteArray Be16(quint32 v) { return QByteArray(1, char((v >> 8) & 0xFF)) + char(v & 0xFF); }
    // Four bytes in either order: byte i holds bits 8i..8i+7 when le, or sits at index 3 - i
    // otherwise, so N32(0x12345678, true) is 78 56 34 12 and with false is 12 34 56 78.
    static QByteArray N32(quint32 v, bool le)
    {
        QByteArray b(4, '\0');
        for (int i = 0; i < 4; ++i)
        {
            b[le ? i : 3 - i] = char((v >> (8 * i)) & 0xFF);
        }
        return b;
    }

    // A directory: LE count field and signature entry, then the items with
    // tags/types in `tagsLe` order and counts/offsets in `le` order.
    static QByteArray Directory(const QList<Item>& items, bool le = true, bool tagsLe = true)
    {
        // One more than the items because the signature entry is always written first and is
        // included in the count field.
        const int n = items.size() + 1;
        // Count and signature are little-endian whatever `le` says: tag 0, type 4, count 1, field
        // "KX" 01 00.
        QByteArray dir = Le16(n) + QByteArray::fromHex("0000040001000000") + "KX" + QByteArray::fromHex("0100");
        QByteArray values;
        // The value area starts right after the last entry; with two items n is 3 and the first
        // out-of-line value lands at 2 + 36 = 38.
        quint32 offset = 2 + 12 * n;
        for (const Item& item : items)
        {
            dir += tagsLe ? Le16(item.tag) + Le16(item.type) : Be16(item.tag) + Be16(item.type);
            dir += N32(item.count, le);
            // Inline fields are copied byte for byte, ignoring `le`; left(4) cuts longer raw
            // values and the append pads shorter ones with zeros to exactly four bytes.
            if (item.raw || item.value.size() <= 4)
            {
                QByteArray field = item.value.left(4);
                field.append(QByteArray(4 - field.size(), '\0'));
                dir += field;
            }
            else
            {
                // Each long value's offset is the area start plus everything appended before it,
                // so values follow one another in item order without gaps.
                dir += N32(offset + values.size(), le);
                values += item.value;
            }
        }
        return dir + values;
    }

    static QByteArray Sjis(const QString& text)
    {
        // Dereferences the codec unchecked; initTestCase verifies it exists before any test uses
        // it.
        return QTextCodec::codecForName("Shift-JIS")->fromUnicode(text);
    }

    // Fixed camera input for the build tests; several values reappear verbatim in expected
    // entries, e.g. 16666 under 0x000C, -3 as FD000000 under 0x000D and 0x1234 as 34 12 under
    // 0x000E.
    static CameraParameters Camera()
    {
        CameraParameters camera;
        camera.m_ExposureTimeUs = 16666;
        camera.m_ExposureModeSetting = 2;
        camera.m_ExposureStep = -3;
        camera.m_MakerNote000F = 5;
        camera.m_ObservationMode = 0x21;
        camera.m_MakerNote000E = 0x1234;
        camera.m_MakerNote0013 = -2;
        camera.m_MakerNote0019 = 9;
        camera.m_MeteringIndex = 1;
        camera.m_MakerNote0015 = 15;
        camera.m_MakerNote0014 = 14;
        camera.m_MakerNote0011 = 11;
        camera.m_MakerNote0012 = 12;
        return camera;
    }

    // Fixed write settings; kind 1 with quality 90 makes 0x0028 hold 2, and the strings fill the
    // value area in the order builtLayoutWithCamera spells out.
    static ExifWriteInfo Settings()
    {
        ExifWriteInfo settings;
        settings.m_Kind = 1;
        settings.m_Quality = 90;
        settings.m_ModelPart2 = QStringLiteral("PART2");
        settings.m_MakerNote0001 = QStringLiteral("first");
        settings.m_MakerNote0002 = QStringLiteral("second");
        settings.m_MakerNote0007 = QStringLiteral("seventh");
        settings.m_MakerNote0065 = QStringLiteral("hundred");
        settings.m_MakerNote000A = 10;
        settings.m_MakerNote000B = -1;
        settings.m_MakerNote0006 = 6;
        settings.m_PrivateDivisor = 2.9f;
        settings.m_MakerNote0029 = 1.0f;
        settings.m_MakerNote002A = 0x2A;
        return settings;
    }

    // The entry with a tag in a built (little-endian) directory.
    static QByteArray EntryOf(const QByteArray& dir, quint16 tag)
    {
        // Reads the little-endian count field, so it suits only directories whose count and tags
        // are little-endian, which is what the builders produce.
        const int n = static_cast<quint8>(dir.at(0)) | (static_cast<quint8>(dir.at(1)) << 8);
        for (int i = 0; i < n; ++i)
        {
            const QByteArray entry = dir.mid(2 + 12 * i, 12);
            // Compares just the two tag bytes; tag 0x0000 finds the signature entry, and a tag
            // absent from the directory yields an empty array.
            if (entry.left(2) == Le16(tag))
            {
                return entry;
            }
        }
        return QByteArray();
    }

private slots:
    void initTestCase()
    {
        // Fails the run up front rather than crashing later in Sjis when the codec is unavailable.
        QVERIFY(QTextCodec::codecForName("Shift-JIS") != nullptr);
    }

    void rejectsMissingCountOrSignature_data()
    {
        QTest::addColumn<QByteArray>("directory");
        // Fourteen bytes: count field 1 plus the signature entry, the smallest directory Parse
        // accepts.
        const QByteArray good = Directory({});
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("one byte") << QByteArray(1, '\1');
        QTest::newRow("count 0") << QByteArray::fromHex("0000") + good.mid(2);
        // Eleven bytes keep the count but leave the signature entry one byte short of its twelve.
        QTest::newRow("shorter than an entry") << good.left(11);
        // Bytes 10 and 11 are the signature letters: 2 count bytes plus 8 bytes of tag, type and
        // count precede them.
        QTest::newRow("lower-case signature") << good.left(10) + "kx" + good.mid(12);
        // Type and count written most significant byte first; the signature must be little-endian
        // even though Parse is told little-endian here too.
        QTest::newRow("big-endian signature entry")
            << Le16(1) + QByteArray::fromHex("0000000400000001") + "KX" + QByteArray::fromHex("0100");
        // The first entry must carry tag 0x0000; tag 0x0001 with a valid signature is still
        // rejected.
        QTest::newRow("other tag first") << Le16(1) + QByteArray::fromHex("0100040001000000") + "KX"
                                                + QByteArray::fromHex("0100");
    }

    void rejectsMissingCountOrSignature()
    {
        QFETCH(QByteArray, directory);
        ExifMetadata block;
        block.m_FileName = QStringLiteral("keep.jpg");
        MakerNote parser;
        // A rejected directory must leave the block untouched: entry count still 0 and the
        // unrelated file name kept.
        QVERIFY(!parser.Parse(&block, directory, true));
        QCOMPARE(block.m_MakerNoteEntryCount, 0);
        QCOMPARE(block.m_FileName, QStringLiteral("keep.jpg"));
    }

    void signatureIgnoresItsLastTwoBytes()
    {
        QByteArray dir = Directory({});
        // Bytes 12 and 13 are the 01 00 after "KX"; overwriting both must still pass the signature
        // check.
        dir[12] = '\x7F';
        dir[13] = '\x7F';
        ExifMetadata block;
        QVERIFY(MakerNote().Parse(&block, dir, true));
        QCOMPARE(block.m_MakerNoteEntryCount, 0);
    }

    void readsTextsFromFieldOrValueArea()
    {
        // Five-entry directory: the first value fits the four-byte field, the others go to the
        // value area from offset 62.
        const QList<Item> items = {
            {0x0002, 2, 4, QByteArray("abc", 4)},
            {0x0003, 2, 5, QByteArray("abcd", 5)},
            {0x0065, 2, 1, QByteArray(1, '\0')},
            {0x0005, 7, 20, QByteArray::fromHex("554E49434F444500") + QByteArray("twelve bytes")},
        };
        ExifMetadata block;
        QVERIFY(MakerNote().Parse(&block, Directory(items), true));
        // A four-byte inline text keeps its terminating NUL in the stored field.
        QCOMPARE(block.m_MakerNote0002, QByteArray("abc", 4));
        QCOMPARE(block.m_MakerNote0003, QByteArray("abcd", 5));
        // A value consisting of a single NUL is stored as an empty array.
        QVERIFY(block.m_MakerNote0065.isEmpty());
        // Type-7 values start with an eight-byte prefix that the parser drops, so 20 bytes leave
        // the 12 text bytes.
        QCOMPARE(block.m_MakerNote0005, QByteArray("twelve bytes"));
        QCOMPARE(block.m_MakerNoteEntryCount, 4);
    }

    void kindFlags_data()
    {
        QTest::addColumn<quint32>("value");
        QTest::addColumn<bool>("flag0100");
        QTest::addColumn<bool>("movie");
        QTest::addColumn<bool>("dicom");
        QTest::addColumn<QString>("name");
        // Rows give the 32-bit value of tag 0x0028 and the expected outcome: high byte 0x06 sets
        // the movie flag and changes the extension to .avi, 0x03 and 0x05 set only the 0x0100
        // flag, 0x04 sets the DICOM flag with .dcm, and plain 1 to 4 change nothing.
        QTest::newRow("0x0600 movie wins") << 0x0600u << false << true << false << "IMG_0001.avi";
        QTest::newRow("0x0300 flag only") << 0x0300u << true << false << false << "IMG_0001.JPG";
        QTest::newRow("0x0500 flag only") << 0x0500u << true << false << false << "IMG_0001.JPG";
        QTest::newRow("0x0403 dicom") << 0x0403u << false << false << true << "IMG_0001.dcm";
        for (quint32 v = 1; v <= 4; ++v)
        {
            QTest::newRow(qPrintable(QStringLiteral("plain %1").arg(v)))
                << v << false << false << false << "IMG_0001.JPG";
        }
    }

    void kindFlags()
    {
        QFETCH(quint32, value);
        ExifMetadata block;
        block.m_FileName = QStringLiteral("IMG_0001.JPG");
        QVERIFY(MakerNote().Parse(&block, Directory({{0x0028, 3, 1, N32(value, true), true}}), true));
        QTEST(block.m_MakerNoteFlag0100, "flag0100");
        QTEST(block.m_HasMovie, "movie");
        QTEST(block.m_HasDicom, "dicom");
        QTEST(block.m_FileName, "name");
        QCOMPARE(block.m_MakerNote0028, N32(value, true));
        // Tag 0x0028 is stored but not included in the recognised-entry count.
        QCOMPARE(block.m_MakerNoteEntryCount, 0);
    }

    // Builds one entry per tag with the type the parser expects, grouped by type, plus an unknown
    // tag and a repeated tag with the wrong type.
    void countsAllRecognisedTags()
    {
        QList<Item> items;
        for (quint16 tag : {0x0004, 0x0006, 0x000A, 0x000B, 0x000F, 0x0010, 0x0016, 0x0017, 0x0018, 0x001A})
        {
            items.append({tag, 1, 1, QByteArray::fromHex("01000000"), true});
        }
        for (quint16 tag : {0x000E, 0x0011, 0x0012})
        {
            items.append({tag, 3, 1, QByteArray::fromHex("02000000"), true});
        }
        for (quint16 tag : {0x000D, 0x0013, 0x0014, 0x0015, 0x0019})
        {
            items.append({tag, 9, 1, QByteArray::fromHex("03000000"), true});
        }
        items.append({0x000C, 4, 1, QByteArray::fromHex("04000000"), true});
        items.append({0x0002, 2, 6, QByteArray("text2", 6)});
        items.append({0x0003, 2, 6, QByteArray("text3", 6)});
        items.append({0x0065, 2, 6, QByteArray("text6", 6)});
        items.append({0x0005, 7, 10, QByteArray::fromHex("554E49434F444500") + QByteArray("5", 2)});
        items.append({0x0007, 7, 10, QByteArray::fromHex("554E49434F444500") + QByteArray("7", 2)});
        items.append({0x0028, 3, 1, QByteArray::fromHex("01000000"), true});
        items.append({0x0099, 3, 1, QByteArray::fromHex("01000000"), true});  // unknown: skipped
        items.append({0x0004, 3, 1, QByteArray::fromHex("01000000"), true});  // wrong type: skipped
        ExifMetadata block;
        QVERIFY(MakerNote().Parse(&block, Directory(items), true));
        // 10 + 3 + 5 + 1 + 3 + 2 = 24 counted entries; 0x0028, the unknown 0x0099 and the type-3
        // 0x0004 are not counted.
        QCOMPARE(block.m_MakerNoteEntryCount, 24);
        QCOMPARE(block.m_MakerNote0007, QByteArray("7", 2));
        QCOMPARE(block.m_MakerNote000C, QByteArray::fromHex("04000000"));
    }

    void bigEndianEnclosingFile()
    {
        // Count field and signature stay little-endian; tags in either order,
        // counts and offsets big-endian.
        const QList<Item> items = {
            {0x0002, 2, 6, QByteArray("hello", 6)},
            {0x000E, 3, 1, QByteArray::fromHex("12340000"), true},
        };
        // Runs once with little-endian and once with big-endian tags and types; both must decode
        // to the same fields when Parse is told the file is big-endian.
        for (bool tagsLe : {true, false})
        {
            ExifMetadata block;
            QVERIFY(MakerNote().Parse(&block, Directory(items, false, tagsLe), false));
            QCOMPARE(block.m_MakerNote0002, QByteArray("hello", 6));
            // Inline fields come back as the raw four bytes, in the order they appear in the file.
            QCOMPARE(block.m_MakerNote000E, QByteArray::fromHex("12340000"));
            QCOMPARE(block.m_MakerNoteEntryCount, 2);
        }
    }

    void hostileEntries_data()
    {
        QTest::addColumn<QByteArray>("directory");
        QTest::addColumn<int>("recognised");
        QTest::addColumn<QByteArray>("text0002");
        QTest::addColumn<QByteArray>("text0005");
        // Count 2 plus the signature entry; each row appends one entry, so the data ends at byte
        // 26 unless extra bytes follow.
        const QByteArray head = Le16(2) + QByteArray::fromHex("0000040001000000") + "KX" + QByteArray::fromHex("0100");
        auto entry = [](quint16 tag, quint16 type, quint32 count, quint32 offset) {
            return Le16(tag) + Le16(type) + N32(count, true) + N32(offset, true);
        };
        // Rows give the directory, the expected recognised count and the expected 0x0002 and
        // 0x0005 texts; an entry with unusable data still counts once but leaves its text empty.
        QTest::newRow("offset outside") << head + entry(0x0002, 2, 10, 0xFFFFFF00) << 1 << QByteArray() << QByteArray();
        QTest::newRow("offset at end") << head + entry(0x0002, 2, 10, 26) << 1 << QByteArray() << QByteArray();
        // A count past the end is clamped to the bytes available, here the three bytes after the
        // entry.
        QTest::newRow("count beyond end clamps")
            << head + entry(0x0002, 2, 0xFFFFFFFF, 26) + "xyz" << 1 << QByteArray("xyz") << QByteArray();
        // A type-7 count below the eight-byte prefix yields no text even though sixteen bytes are
        // present.
        QTest::newRow("prefixed count below 8")
            << head + entry(0x0005, 7, 5, 26) + QByteArray(16, 'p') << 1 << QByteArray() << QByteArray();
        QTest::newRow("prefixed offset outside")
            << head + entry(0x0005, 7, 20, 0x7FFFFFFF) << 1 << QByteArray() << QByteArray();
        // After clamping and dropping the eight prefix bytes, only "ab" remains.
        QTest::newRow("prefixed huge count clamps")
            << head + entry(0x0005, 7, 0xFFFFFFFF, 26) + QByteArray(8, 'p') + "ab" << 1 << QByteArray()
            << QByteArray("ab");
        // Count field says 2 but only the signature entry is present: parsing still succeeds with
        // nothing recognised.
        QTest::newRow("count says 2, one entry present") << head << 0 << QByteArray() << QByteArray();
        // The count claims 65535 entries, but only the one present is read; with count 3 the text
        // is the whole four-byte inline field of zeros.
        QTest::newRow("count 0xFFFF") << QByteArray::fromHex("FFFF") + head.mid(2) + entry(0x0002, 2, 3, 0) << 1
                                      << QByteArray::fromHex("00000000") << QByteArray();
        // Seven bytes of a twelve-byte entry are ignored rather than read past the end.
        QTest::newRow("truncated entry") << head + entry(0x0002, 2, 3, 0).left(7) << 0 << QByteArray()
                                         << QByteArray();
    }

    void hostileEntries()
    {
        QFETCH(QByteArray, directory);
        ExifMetadata block;
        // Every hostile row still passes the header checks, so Parse must return true.
        QVERIFY(MakerNote().Parse(&block, directory, true));
        QTEST(block.m_MakerNoteEntryCount, "recognised");
        QTEST(block.m_MakerNote0002, "text0002");
        QTEST(block.m_MakerNote0005, "text0005");
    }

    void makeEntryPlacesLongValues()
    {
        MakerNote note;
        const QByteArray tagAndType = QByteArray::fromHex("02000200");
        // A two-byte value goes inline: tag and type, count 2 little-endian, then the value padded
        // to four bytes.
        QCOMPARE(note.MakeEntry(tagAndType, 2, QByteArray::fromHex("4100")),
                 QByteArray::fromHex("020002000200000041000000"));
        // Starts the long-value offset at 0, so the first nine-byte value is placed at 0 and the
        // second right after it at 9.
        note.MakeOffsetBytes(0);  // m_DataOffset is 0 on a fresh object
        const QByteArray first = note.MakeEntry(tagAndType, 9, QByteArray(9, 'x'));
        QCOMPARE(first.mid(8), QByteArray::fromHex("00000000"));
        const QByteArray second = note.MakeEntry(tagAndType, 9, QByteArray(9, 'y'));
        QCOMPARE(second.mid(8), QByteArray::fromHex("09000000"));
    }

    void conversions()
    {
        MakerNote note;
        // Tag and type are given little-endian: 0B000100 is tag 0x000B with type 1, and -1 still
        // fills four bytes; a type it does not convert, such as 5, yields an empty result.
        QCOMPARE(note.IntValueToBytes(QByteArray::fromHex("0B000100"), -1), QByteArray::fromHex("FFFFFFFF"));
        QVERIFY(note.IntValueToBytes(QByteArray::fromHex("0B000500"), 1).isEmpty());
        // Floats come back most significant byte first, 1.0f as 3F800000, but only for type 0x0B;
        // type 4 yields an empty result.
        QCOMPARE(note.FloatToBytes(QByteArray::fromHex("29000B00"), 1.0f), QByteArray::fromHex("3F800000"));
        QVERIFY(note.FloatToBytes(QByteArray::fromHex("29000400"), 1.0f).isEmpty());
        // Doubles likewise: 5.0 as 4014000000000000; rationals are numerator then denominator,
        // each four bytes little-endian.
        QCOMPARE(note.DoubleToBytes(QByteArray::fromHex("00000C00"), 5.0), QByteArray::fromHex("4014000000000000"));
        QCOMPARE(note.RationalToBytes(QByteArray::fromHex("00000A00"), -1, 6), QByteArray::fromHex("FFFFFFFF06000000"));
        // Type 2 appends a NUL terminator, three bytes for "ab"; type 3 writes the characters
        // alone.
        QCOMPARE(note.StringToBytes(QByteArray::fromHex("01000200"), QStringLiteral("ab")), QByteArray("ab", 3));
        QCOMPARE(note.StringToBytes(QByteArray::fromHex("01000300"), QStringLiteral("ab")), QByteArray("ab"));
        QCOMPARE(note.IntToBytes(0x1234, 2, false), QByteArray::fromHex("1234"));
        // An empty input returns -100 instead of a value.
        QCOMPARE(note.BytesToInt(QByteArray(), 4, true), -100);
    }

    void builtLayoutWithCamera()
    {
        CameraParameters camera = Camera();
        ExifMetadata block;
        const QByteArray dir = MakerNote().MakeData(&block, &camera, Settings());
        // 0x1E = 30 entries including the signature, so the value area starts at 2 + 30 * 12 =
        // 362.
        QCOMPARE(dir.left(2), QByteArray::fromHex("1E00"));
        // Values of 0x0001, 0x0002, 0x0003, 0x0005, 0x0007 and 0x0065, in this order.
        const QByteArray name = Sjis(QString::fromUtf8("HE染色(バイオ)")) + QByteArray(1, '\0');
        const QByteArray prefix = QByteArray::fromHex("554E49434F444500");
        const QByteArray values = QByteArray("first", 6) + QByteArray("second", 7) + QByteArray("PART2", 6) + prefix
            + name + prefix + QByteArray("seventh", 8) + QByteArray("hundred", 8);
        QCOMPARE(dir.size(), 2 + 360 + values.size());
        QCOMPARE(dir.mid(362), values);
        QCOMPARE(EntryOf(dir, 0x0000), QByteArray::fromHex("00000400010000004B580100"));
        // 0x0001 holds count 6 ("first" and NUL) at offset 0x16A = 362, the first byte of the
        // value area.
        QCOMPARE(EntryOf(dir, 0x0001).mid(4), QByteArray::fromHex("060000006A010000"));  // 362
        QCOMPARE(EntryOf(dir, 0x0004).mid(8), QByteArray::fromHex("21000000"));
        QCOMPARE(EntryOf(dir, 0x0005).mid(4, 4), N32(8 + name.size(), true));
        QCOMPARE(EntryOf(dir, 0x000B).mid(8), QByteArray::fromHex("FFFFFFFF"));
        QCOMPARE(EntryOf(dir, 0x000C).mid(8), N32(16666, true));
        // Exposure step -3 written as a single type-9 value, FD000000 little-endian.
        QCOMPARE(EntryOf(dir, 0x000D), QByteArray::fromHex("0D000900") + N32(1, true) + QByteArray::fromHex("FD000000"));
        QCOMPARE(EntryOf(dir, 0x000E).mid(8), QByteArray::fromHex("34120000"));
        // -2 is written as two bytes FE FF, and the rest of the field is zero.
        QCOMPARE(EntryOf(dir, 0x0013).mid(8), QByteArray::fromHex("FEFF0000"));
        QCOMPARE(EntryOf(dir, 0x001C).mid(8), QByteArray::fromHex("02000000"));
        QCOMPARE(EntryOf(dir, 0x0028).mid(8), QByteArray::fromHex("02000000"));
        QCOMPARE(EntryOf(dir, 0x0029).mid(8), QByteArray::fromHex("3F800000"));
        QCOMPARE(EntryOf(dir, 0x002A).mid(8), QByteArray::fromHex("2A000000"));
        // The block records 24 recognised entries out of 30 written, the same count parsing would
        // give.
        QCOMPARE(block.m_MakerNoteEntryCount, 24);
        QCOMPARE(block.m_MakerNote0005, name);
        QCOMPARE(block.m_MakerNote0028, QByteArray::fromHex("02000000"));
    }

    void builtWithoutCamera()
    {
        ExifWriteInfo settings = Settings();
        settings.m_MakerNote0001.clear();
        settings.m_MakerNote0065.clear();
        ExifMetadata block;
        const QByteArray dir = MakerNote().MakeData(&block, nullptr, settings);
        // Without camera data only 0x11 = 17 entries are written, so the value area starts at 2 +
        // 17 * 12 = 206.
        QCOMPARE(dir.left(2), QByteArray::fromHex("1100"));
        // A cleared string is written as count 1 with an all-zero inline field, so it takes no
        // value-area space.
        QCOMPARE(EntryOf(dir, 0x0001).mid(4), QByteArray::fromHex("0100000000000000"));
        QCOMPARE(EntryOf(dir, 0x0065).mid(4), QByteArray::fromHex("0100000000000000"));
        // 0x0002's value is therefore the first thing in the value area, at offset 0xCE = 206.
        QCOMPARE(EntryOf(dir, 0x0002).mid(8), QByteArray::fromHex("CE000000"));  // 206
        // Camera-derived tags such as 0x0004 and 0x0019 are omitted entirely rather than written
        // as zero.
        QVERIFY(EntryOf(dir, 0x0004).isEmpty());
        QVERIFY(EntryOf(dir, 0x0019).isEmpty());
        QCOMPARE(block.m_MakerNoteEntryCount, 11);
        QCOMPARE(block.m_MakerNote0065, QByteArray(4, '\0'));
    }

    void recordingKind_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("quality");
        QTest::addColumn<QByteArray>("written");
        QTest::addColumn<bool>("flag0100");
        QTest::addColumn<bool>("movie");
        QTest::addColumn<bool>("dicom");
        QTest::addColumn<QString>("name");
        // Rows give kind and quality, the expected four bytes under 0x0028 and the resulting block
        // flags and file name; at kind 1 the value tracks quality, e.g. 90 gives 2, 85 gives 3 and
        // -1 gives 1.
        QTest::newRow("jpeg 90") << 1 << 90 << QByteArray::fromHex("02000000") << false << false << false << "IMG.JPG";
        QTest::newRow("jpeg 85") << 1 << 85 << QByteArray::fromHex("03000000") << false << false << false << "IMG.JPG";
        QTest::newRow("jpeg -1") << 1 << -1 << QByteArray::fromHex("01000000") << false << false << false << "IMG.JPG";
        QTest::newRow("tiff") << 2 << 90 << QByteArray::fromHex("04000000") << false << false << false << "IMG.JPG";
        // Kind 0x0401 writes 03 04 00 00, low byte 3 although kind 1 at quality 90 writes 2, and
        // renames the file to .dcm.
        QTest::newRow("dicom") << 0x0401 << 90 << QByteArray::fromHex("03040000") << false << false << true
                               << "IMG.dcm";
        QTest::newRow("movie") << 0x0201 << 90 << QByteArray::fromHex("01020000") << false << true << false
                               << "IMG.avi";
        QTest::newRow("flag 0x100") << 0x0301 << 90 << QByteArray::fromHex("01030000") << true << false << false
                                    << "IMG.JPG";
    }

    void recordingKind()
    {
        QFETCH(int, kind);
        QFETCH(int, quality);
        ExifWriteInfo settings = Settings();
        settings.m_Kind = static_cast<qint16>(kind);
        settings.m_Quality = quality;
        ExifMetadata block;
        block.m_FileName = QStringLiteral("IMG.JPG");
        CameraParameters camera = Camera();
        const QByteArray dir = MakerNote().MakeData(&block, &camera, settings);
        // The builder sets flags and renames the file with the same rules kindFlags checks for
        // parsing.
        QTEST(EntryOf(dir, 0x0028).mid(8), "written");
        QTEST(block.m_MakerNoteFlag0100, "flag0100");
        QTEST(block.m_HasMovie, "movie");
        QTEST(block.m_HasDicom, "dicom");
        QTEST(block.m_FileName, "name");
    }

    void unknownObservationModeHasEmptyName()
    {
        CameraParameters camera = Camera();
        camera.m_ObservationMode = 0x05;
        // A null block is accepted; only the returned bytes are checked.
        const QByteArray dir = MakerNote().MakeData(nullptr, &camera, Settings());
        QCOMPARE(EntryOf(dir, 0x0004).mid(8), QByteArray::fromHex("05000000"));
        // Count 9 is the eight-byte prefix plus a lone NUL: an unknown observation mode has an
        // empty name.
        QCOMPARE(EntryOf(dir, 0x0005).mid(4, 4), N32(9, true));
    }

    void refusesDivisorThatIsNoInteger_data()
    {
        QTest::addColumn<float>("divisor");
        // Divisors that cannot be converted to an integer: both builders must return an empty
        // directory.
        QTest::newRow("nan") << std::numeric_limits<float>::quiet_NaN();
        QTest::newRow("infinite") << std::numeric_limits<float>::infinity();
        QTest::newRow("too large") << 1e20f;
        QTest::newRow("too small") << -1e20f;
    }

    void refusesDivisorThatIsNoInteger()
    {
        QFETCH(float, divisor);
        ExifWriteInfo settings = Settings();
        settings.m_PrivateDivisor = divisor;
        CameraParameters camera = Camera();
        QVERIFY(MakerNote().MakeData(nullptr, &camera, settings).isEmpty());
        ExifMetadata empty;
        FileDataBase source(QStringLiteral("/x"), empty, nullptr);
        ExifMetadata block;
        QVERIFY(MakerNote().MakeDataFromFileDataBase(&block, &source, settings).isEmpty());
    }

    void parsesWhatItBuilds()
    {
        CameraParameters camera = Camera();
        ExifMetadata written;
        // Round trip: whatever MakeData stores in the block must be exactly what Parse reads back
        // from its bytes.
        const QByteArray dir = MakerNote().MakeData(&written, &camera, Settings());
        ExifMetadata read;
        QVERIFY(MakerNote().Parse(&read, dir, true));
        QCOMPARE(read.m_MakerNoteEntryCount, written.m_MakerNoteEntryCount);
        QCOMPARE(read.m_MakerNoteEntryCount, 24);
        // Member pointers let one loop compare all 25 stored fields.
        const QList<QByteArray ExifMetadata::*> fields = {
            &ExifMetadata::m_MakerNote0002, &ExifMetadata::m_MakerNote0003, &ExifMetadata::m_MakerNote0004,
            &ExifMetadata::m_MakerNote0005, &ExifMetadata::m_MakerNote0006, &ExifMetadata::m_MakerNote0007,
            &ExifMetadata::m_MakerNote000A, &ExifMetadata::m_MakerNote000B, &ExifMetadata::m_MakerNote000C,
            &ExifMetadata::m_MakerNote000D, &ExifMetadata::m_MakerNote000E, &ExifMetadata::m_MakerNote000F,
            &ExifMetadata::m_MakerNote0010, &ExifMetadata::m_MakerNote0011, &ExifMetadata::m_MakerNote0012,
            &ExifMetadata::m_MakerNote0013, &ExifMetadata::m_MakerNote0014, &ExifMetadata::m_MakerNote0015,
            &ExifMetadata::m_MakerNote0016, &ExifMetadata::m_MakerNote0017, &ExifMetadata::m_MakerNote0018,
            &ExifMetadata::m_MakerNote0019, &ExifMetadata::m_MakerNote001A, &ExifMetadata::m_MakerNote0028,
            &ExifMetadata::m_MakerNote0065};
        for (auto field : fields)
        {
            QCOMPARE(read.*field, written.*field);
        }
    }

    void rebuildsFromRecord()
    {
        // A record holding what MakeData stored rebuilds the same directory.
        CameraParameters camera = Camera();
        ExifMetadata written;
        const QByteArray dir = MakerNote().MakeData(&written, &camera, Settings());
        // The record is given the block MakeData filled, so the rebuild draws on the same stored
        // values.
        FileDataBase source(QStringLiteral("/x"), written, nullptr);
        ExifMetadata block;
        const QByteArray rebuilt = MakerNote().MakeDataFromFileDataBase(&block, &source, Settings());
        // Byte-for-byte equal, including entry order and value offsets.
        QCOMPARE(rebuilt, dir);
        QCOMPARE(block.m_MakerNoteEntryCount, 24);
        QCOMPARE(block.m_MakerNote0005, written.m_MakerNote0005);
    }

    void rebuildsMissingValuesAsEmptyEntries()
    {
        // A record with an empty block still yields all 30 entries, each with a placeholder value.
        FileDataBase source(QStringLiteral("/x"), ExifMetadata(), nullptr);
        ExifWriteInfo settings = Settings();
        ExifMetadata block;
        const QByteArray dir = MakerNote().MakeDataFromFileDataBase(&block, &source, settings);
        QCOMPARE(dir.left(2), QByteArray::fromHex("1E00"));
        // A missing text becomes count 0 with a zero field.
        QCOMPARE(EntryOf(dir, 0x0002).mid(4), QByteArray::fromHex("0000000000000000"));
        QCOMPARE(EntryOf(dir, 0x0004).mid(4), QByteArray::fromHex("0100000000000000"));
        // A missing type-7 value keeps just the eight-byte prefix.
        QCOMPARE(EntryOf(dir, 0x0005).mid(4, 4), N32(8, true));
        QCOMPARE(EntryOf(dir, 0x0065).mid(4), QByteArray::fromHex("0100000000000000"));
        // Placeholders take no value-area space, so 0x0001's value still starts at 362 right after
        // the 30 entries.
        QCOMPARE(EntryOf(dir, 0x0001).mid(8), N32(362, true));
        QCOMPARE(block.m_MakerNoteEntryCount, 24);
    }
};

// Generates main for the test class; the moc include that follows is needed because the Q_OBJECT
// class is declared in this source file.
KX_TEST_GUILESS_MAIN(TestMakerNote)
#include "tst_MakerNote.moc"
