/*
 * Checks ScrambleString against fixed expected bytes and that secret buffers are overwritten.
 * RecordWipe, installed through CMSecretMemory::SetWipeWatch, copies into s_Wiped the bytes it is
 * called with, and workingBytesAreWiped searches them for the scrambled result.
 * wipeOverwritesTheWholeBuffer reads a buffer's memory through KxMemoryScan before and after
 * CMSecretMemory::Wipe. The remaining cases check that printable Latin-1 characters keep their
 * place and that UnscrambleString undoes ScrambleString.
 */
#include "core/CMLog.h"
#include "core/CMScramble.h"
#include "core/CMSecretMemory.h"
#include "testsupport/KxMemoryScan.h"
#include "testsupport/KxTestMain.h"

namespace
{
QList<QByteArray> s_Wiped;  // the test's thread only

void RecordWipe(const char* data, std::size_t size)
{
    // A copy, so the bytes can still be searched once the buffer they came from is gone.
    s_Wiped.append(QByteArray(data, int(size)));
}
}

// The log-in's scrambled texts.
class TestCMScramble : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { EnsureLogInitialized(); }

    void scramble_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("empty") << QString() << QByteArray();
        // Each expected byte stands for one output character of the same code.
        QTest::newRow("ascii") << "User1" << QByteArray("\x42\x64\x72\x65\x26");
        QTest::newRow("Z and dash")
            << "secretZ-unit" << QByteArray("\x64\x72\x74\x65\x72\x63\x4D\x3A\x62\x79\x7E\x63");
        QTest::newRow("leading Z") << "Z" << QByteArray("\x4D");
        QTest::newRow("space and tilde") << " ~" << QByteArray("\x37\x69");
        QTest::newRow("latin1") << QString::fromLatin1("\xe4\xff\xa0") << QByteArray("\xF3\xE8\xB7");
        // A character above U+00FF still gives exactly one output character.
        QTest::newRow("above U+00FF") << QString::fromUtf8("a\u20acb") << QByteArray("\x76\x1F\x75");
        // One code point outside the BMP is two UTF-16 units in a QString and gives two output
        // characters.
        QTest::newRow("outside the BMP") << QString::fromUtf8("\U0001F600") << QByteArray("\x1F\x1F");
        QTest::newRow("control character cuts the text")
            << QString("ab") + QChar(ushort(0x17)) + "cd" << QByteArray("\x76\x75");
    }

    void scramble()
    {
        QFETCH(QString, input);
        QFETCH(QByteArray, expected);
        // fromLatin1 turns each expected byte into the character of the same code, 0 to 255.
        QCOMPARE(ScrambleString(input), QString::fromLatin1(expected));
    }

    // The scrambled bytes made on the way are overwritten, not just freed.
    void workingBytesAreWiped()
    {
        s_Wiped.clear();
        // Set only around this one call, so no other wipe is recorded.
        CMSecretMemory::SetWipeWatch(&RecordWipe);
        const QString scrambled = ScrambleString(QStringLiteral("s3cret-pass"));
        CMSecretMemory::SetWipeWatch(nullptr);
        // As Latin-1 bytes, the scrambled text is what a working buffer held; one recorded wipe
        // must equal it.
        const QByteArray expected = scrambled.toLatin1();
        QVERIFY2(s_Wiped.contains(expected),
                 qPrintable(QStringLiteral("%1 buffers wiped, none holding the scrambled bytes").arg(s_Wiped.size())));
    }

    // A wiped buffer is overwritten to its end before it is let go: its
    // bytes, read back from the freed block, hold nothing of the text.
    void wipeOverwritesTheWholeBuffer_data()
    {
        QTest::addColumn<bool>("text");  // a QString, else a QByteArray
        QTest::newRow("text") << true;
        QTest::newRow("bytes") << false;
    }
    void wipeOverwritesTheWholeBuffer()
    {
        QFETCH(bool, text);
        // Every byte of the buffer non-zero, also the high bytes of the
        // characters (U+0101 and up).
        QString secretText;
        QByteArray secretBytes;
        for (int i = 0; i < 64; ++i) {
            // U+0101 + 3*i runs up to U+01BE for i = 63, so each QChar has high byte 0x01 and a
            // low byte from 0x01 to 0xBE, none zero.
            secretText.append(QChar(ushort(0x0101 + i * 3)));
            secretBytes.append(char(0x41 + i % 26));
        }
        const void* data = text ? static_cast<const void*>(secretText.constData())
                                : static_cast<const void*>(secretBytes.constData());
        // Capacity rather than size, so spare room past the text is covered too; a QChar is two
        // bytes.
        const int size = text ? secretText.capacity() * int(sizeof(QChar)) : secretBytes.capacity();
        const QByteArray before = KxMemoryScan::ReadAt(data, size);
        QCOMPARE(before.size(), size);
        if (text) {
            CMSecretMemory::Wipe(&secretText);
            QVERIFY(secretText.isEmpty());
        } else {
            CMSecretMemory::Wipe(&secretBytes);
            QVERIFY(secretBytes.isEmpty());
        }
        // Read back from the same address after Wipe has emptied the object and let its block go.
        const QByteArray after = KxMemoryScan::ReadAt(data, size);
        QCOMPARE(after.size(), size);
        // The allocator may write its own bookkeeping into a freed block:
        // what counts is that no byte of the text is left in its place.
        int left = 0;
        int lastLeft = -1;
        for (int i = 0; i < size; ++i) {
            // A byte that was zero before cannot show whether it was overwritten, so only non-zero
            // bytes left unchanged count.
            if (before.at(i) != 0 && after.at(i) == before.at(i)) {
                ++left;
                lastLeft = i;
            }
        }
        QVERIFY2(left == 0, qPrintable(QStringLiteral("%1 of %2 bytes of the wiped buffer left as they were, "
                                                      "the last at %3: it was not overwritten to its end")
                                           .arg(left)
                                           .arg(size)
                                           .arg(lastLeft)));
    }

    void typedCharacterNeitherCutsNorLooksReplaced()
    {
        // The one-character output for U+20AC shows what a replaced character looks like.
        const QString replaced = ScrambleString(QString::fromUtf8("\u20ac"));
        QCOMPARE(replaced.size(), 1);
        for (ushort code = 0x20; code <= 0xFF; ++code) {
            // Skips 0x7F to 0x9F, DEL and the C1 control codes.
            if (code >= 0x7F && code < 0xA0) {
                continue;
            }
            const QString typed = QString("a") + QChar(code) + "b";
            const QString out = ScrambleString(typed);
            QVERIFY2(out.size() == 3, qPrintable(QString::number(code, 16)));
            QVERIFY2(out.at(1) != replaced.at(0), qPrintable(QString::number(code, 16)));
        }
    }

    void scrambleIsItsOwnInverse()
    {
        const QString text = QString::fromLatin1("Pass\xfcword Z 123");
        QCOMPARE(UnscrambleString(ScrambleString(text)), text);
        // Two different characters above U+00FF scramble alike, and both differ from a plain "e".
        QCOMPARE(ScrambleString(QString::fromUtf8("x\u20ac")), ScrambleString(QString::fromUtf8("x\u2603")));
        QVERIFY(ScrambleString(QString::fromUtf8("x\u20ac")) != ScrambleString("xe"));
    }
};

KX_TEST_GUILESS_MAIN(TestCMScramble)
#include "tst_CMScramble.moc"
