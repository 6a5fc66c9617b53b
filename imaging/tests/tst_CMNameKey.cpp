#include "imaging/CMNameKey.h"
#include "testsupport/KxTestMain.h"

#include <QSet>

namespace
{
// The UTF-16 units of text as they lie in memory, after the 0 byte of the
// form UTF-8 cannot carry.
QByteArray WideForm(const QString& text)
{
    return QByteArray(1, '\0') +
           QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * int(sizeof(QChar)));
}
}  // namespace

// The 8-bit key: its bytes, its way back to text, and that different texts
// never share a key.
class TestCMNameKey : public QObject
{
    Q_OBJECT

private slots:
    void forms_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("empty") << QString() << QByteArray();
        QTest::newRow("ASCII") << "?IMG_0001.JPG" << QByteArray("?IMG_0001.JPG");
        QTest::newRow("two-byte") << QString::fromUtf8("?\xC3\xA9.jpg") << QByteArray("?\xC3\xA9.jpg");
        QTest::newRow("three-byte") << QString::fromUtf8("?\xE6\xBC\xA2") << QByteArray("?\xE6\xBC\xA2");
        QTest::newRow("surrogate pair") << (QString("?") + QChar(0xD83D) + QChar(0xDCF7))
                                        << QByteArray("?\xF0\x9F\x93\xB7");
        QTest::newRow("U+FEFF after ?") << (QString("?") + QChar(0xFEFF) + "x") << QByteArray("?\xEF\xBB\xBFx");
        QTest::newRow("U+0000 inside") << (QString("?a") + QChar(0) + "b") << QByteArray("?a\0b", 4);
        const QString nulFirst = QString(QChar(0)) + "b";
        QTest::newRow("U+0000 first") << nulFirst << WideForm(nulFirst);
        const QString nulFirstWide = QString(QChar(0)) + QChar(0xE9);
        QTest::newRow("U+0000 first, then beyond ASCII") << nulFirstWide << WideForm(nulFirstWide);
        const QString highAlone = QString("?a") + QChar(0xD800);
        QTest::newRow("lone high surrogate") << highAlone << WideForm(highAlone);
        const QString lowAlone = QString("?") + QChar(0xDC00) + "b";
        QTest::newRow("lone low surrogate") << lowAlone << WideForm(lowAlone);
        const QString swapped = QString("?") + QChar(0xDCF7) + QChar(0xD83D);
        QTest::newRow("pair in the wrong order") << swapped << WideForm(swapped);
        // Qt reads a leading EF BB BF as a byte order mark and drops it.
        const QString bomFirst = QString(QChar(0xFEFF)) + "x";
        QTest::newRow("U+FEFF first") << bomFirst << WideForm(bomFirst);
    }

    void forms()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, bytes);
        const CMNameKey key(text);
        QCOMPARE(key.Bytes(), bytes);
        QCOMPARE(key.Bytes().capacity(), key.Bytes().size());
        QCOMPARE(key.ToString(), text);
        QCOMPARE(key.isEmpty(), text.isEmpty());
        QCOMPARE(key.Name(), text.startsWith('?') ? text.mid(1) : text);
        QVERIFY(key == CMNameKey(QString(text.constData(), text.size())));
    }

    // Texts that a lossy conversion would merge stay apart.
    void differentTextsDifferentKeys()
    {
        const QList<QString> texts{
            QString("?a") + QChar(0xD800),   QString("?a") + QChar(0xDC00), QString("?a?"),
            QString("?a") + QChar(0xFFFD),   QString("?a"),                 QString("?a") + QChar(0),
            QString(QChar(0)) + "?a",        QString("a"),                  QString::fromUtf8("?\xC3\xA9"),
            QString("?e") + QChar(0x0301),   QString(QChar(0xFEFF)) + "?a", QString("?") + QChar(0xFEFF) + "a",
        };
        QSet<CMNameKey> keys;
        for (const QString& text : texts) {
            const CMNameKey key(text);
            QVERIFY2(!keys.contains(key), qPrintable(text));
            keys.insert(key);
            QCOMPARE(key.ToString(), text);
        }
        QCOMPARE(keys.size(), texts.size());
    }

    void ofName()
    {
        const QString name = QString::fromUtf8("\xE6\xBC\xA2.jpg");
        const CMNameKey key = CMNameKey::OfName(name);
        QCOMPARE(key.Bytes(), QByteArray("?\xE6\xBC\xA2.jpg"));
        QCOMPARE(key.Name(), name);
        QCOMPARE(CMNameKey::OfName(QStringLiteral("?x.jpg")).ToString(), QStringLiteral("??x.jpg"));
        QCOMPARE(CMNameKey::OfName(QStringLiteral("?x.jpg")).Name(), QStringLiteral("?x.jpg"));
    }

    // Values from CPython 3.11, whose hash of bytes is SipHash-1-3:
    //   PYTHONHASHSEED=s python3 -c "print(hex(hash(b'a') & (2**64-1)))"
    // Seed 0 is the zero key; seed 1 the key below (CPython's lcg_urandom(1)).
    void sipHashVectors_data()
    {
        QTest::addColumn<quint64>("k0");
        QTest::addColumn<quint64>("k1");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<quint64>("expected");
        const quint64 k0 = 0xaed66ce184be2329ULL;
        const quint64 k1 = 0xebe9bbf1f1499052ULL;
        QTest::newRow("one byte") << quint64(0) << quint64(0) << QByteArray("a") << quint64(0x407448d2b89b1813ULL);
        QTest::newRow("seven") << quint64(0) << quint64(0) << QByteArray("abcdefg") << quint64(0x6db12aae9070f506ULL);
        QTest::newRow("eight") << quint64(0) << quint64(0) << QByteArray("abcdefgh") << quint64(0x3f7b849c0b8e35eaULL);
        QTest::newRow("seventeen") << quint64(0) << quint64(0) << QByteArray("0123456789abcdef0")
                                   << quint64(0xf738bb4f30801228ULL);
        QTest::newRow("bytes 0-14") << quint64(0) << quint64(0)
                                    << QByteArray("\x00\x01\x02\x03\x04\x05\x06\x07\x08\t\n\x0b\x0c\r\x0e", 15)
                                    << quint64(0xf30eb725bb91c9eaULL);
        QTest::newRow("keyed, one byte") << k0 << k1 << QByteArray("a") << quint64(0xd6300bc9f7cc0e73ULL);
        QTest::newRow("keyed, eight") << k0 << k1 << QByteArray("abcdefgh") << quint64(0xfd3011ff3947e7f4ULL);
        QTest::newRow("keyed, seventeen") << k0 << k1 << QByteArray("0123456789abcdef0")
                                          << quint64(0x12306657717e613bULL);
    }

    void sipHashVectors()
    {
        QFETCH(quint64, k0);
        QFETCH(quint64, k1);
        QFETCH(QByteArray, data);
        QFETCH(quint64, expected);
        QCOMPARE(CMNameKey::SipHash13(data.constData(), size_t(data.size()), k0, k1), expected);
    }
};

KX_TEST_MAIN(TestCMNameKey)
#include "tst_CMNameKey.moc"
