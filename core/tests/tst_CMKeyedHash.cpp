#include "core/CMKeyedHash.h"
#include "core/CMKeyedText.h"
#include "testsupport/KxTestMain.h"

#include <QSet>

// SipHash-1-3 against known values, and the keyed hash of text that the
// containers of outside names use.
class TestCMKeyedHash : public QObject
{
    Q_OBJECT

private slots:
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
        QCOMPARE(CMKeyedHash::SipHash13(data.constData(), size_t(data.size()), k0, k1), expected);
    }

    // A text's hash is that of its UTF-16 units: equal texts hash alike
    // however they were made, and the seed changes it.
    void textHashesItsUnits()
    {
        const QString text = QString::fromUtf8("/tmp/images/\xE6\xBC\xA2.jpg");
        const QString copy = QString(text.constData(), text.size());
        QCOMPARE(CMKeyedHash::OfText(text), CMKeyedHash::OfBytes(text.utf16(), size_t(text.size()) * 2));
        QCOMPARE(qHash(CMKeyedText(copy), 7u), qHash(CMKeyedText(text), 7u));
        QVERIFY(CMKeyedHash::OfText(text, 1) != CMKeyedHash::OfText(text, 2));
        QVERIFY(CMKeyedHash::OfText(QStringLiteral("Aa")) != CMKeyedHash::OfText(QStringLiteral("BB")));
        QSet<CMKeyedText> set{QStringLiteral("Aa"), QStringLiteral("BB"), copy};
        QVERIFY(set.contains(text));
        QVERIFY(!set.contains(QStringLiteral("AaBB")));
        QCOMPARE(set.size(), 3);
    }
};

KX_TEST_GUILESS_MAIN(TestCMKeyedHash)
#include "tst_CMKeyedHash.moc"
