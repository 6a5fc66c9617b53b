/*
 * Builds file names from an identifier, two counter letters and an eight-digit number, and steps
 * them on. Initialize keeps a usable stored identifier or makes one from the first usable network
 * hardware address and sets it in status, then loads the counters. NextFileName advances the
 * number and, past NUM_COUNTER_MAX, the letters. SetValue checks the values, so a bad identifier
 * leaves the current one in place and a bad counter falls back to AA.
 */
#include "core/CMFileNameAgreement.h"

#include "core/CMLog.h"
#include "core/CMLogText.h"
#include "core/CMStatusKeyDef.h"
#include "core/CMStatusManager.h"

#include <QNetworkInterface>
#include <QStringList>

namespace
{
const QString TEMPLATE_NAME = QStringLiteral("XXXXXXAA00000000");
const QString TEMPLATE_IDENTIFIER = QStringLiteral("XXXXXX");
const QString TEMPLATE_ALPH = QStringLiteral("AA");
const QString TEMPLATE_NUM = QStringLiteral("00000000");

// The longest identifier a hardware address gives (20 parts) with room.
const int MAX_IDENTIFIER_LENGTH = 32;

bool IsAsciiLetterOrDigit(QChar c, bool digits)
{
    const ushort u = c.unicode();
    return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (digits && u >= '0' && u <= '9');
}

// What a stored identifier may be: it becomes the start of a file name.
bool IsUsableIdentifier(const QString& text)
{
    // Letters and digits only, 1 to 32 characters, so a text with a path separator or a space is
    // refused.
    if (text.isEmpty() || text.size() > MAX_IDENTIFIER_LENGTH) {
        return false;
    }
    for (const QChar c : text) {
        if (!IsAsciiLetterOrDigit(c, true)) {
            return false;
        }
    }
    return true;
}

bool IsUsableCounter(const QString& text)
{
    // Exactly as long as the template's two letters, and letters only.
    if (text.size() != TEMPLATE_ALPH.size()) {
        return false;
    }
    for (const QChar c : text) {
        if (!IsAsciiLetterOrDigit(c, false)) {
            return false;
        }
    }
    return true;
}

QStringList HardwareAddresses()
{
    QStringList addresses;
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface& iface : interfaces) {
        addresses.append(iface.hardwareAddress());
    }
    return addresses;
}
}

CMFileNameAgreement::CMFileNameAgreement() = default;

CMFileNameAgreement::CMFileNameAgreement(const QString& identifier, const QString& counter, int number)
{
    SetValue(identifier, counter, number);
}

CMFileNameAgreement::CMFileNameAgreement(const QString& fileName)
{
    SetInitFileName(fileName);
}

CMFileNameAgreement::~CMFileNameAgreement() = default;

QString CMFileNameAgreement::LettersFromHardwareAddress(const QString& address, int* zeroParts)
{
    QString letters;
    int zeros = 0;
    const QStringList parts = address.split(QLatin1Char(':'));
    for (const QString& part : parts) {
        bool ok = false;
        const uint value = part.toUpper().toUInt(&ok, 16);
        if (ok) {
            // Each part's value modulo 26 picks a letter: "00:1A:2B:3C:4D:5E" gives values 0, 26,
            // 43, 60, 77 and 94, so "AARIZQ" with one zero part.
            letters.append(QChar(QLatin1Char('A').unicode() + static_cast<ushort>(value % 26)));
            if (value == 0) {
                ++zeros;
            }
        } else {
            // A part that does not read as hex, such as an empty one, becomes Z, so there is
            // always one letter per part.
            letters.append(QLatin1Char('Z'));
        }
    }
    if (zeroParts != nullptr) {
        *zeroParts = zeros;
    }
    return letters;
}

QString CMFileNameAgreement::IdentifierFromAddresses(const QStringList& addresses)
{
    for (const QString& address : addresses) {
        if (address.isEmpty()) {
            continue;
        }
        int zeros = 0;
        const QString letters = LettersFromHardwareAddress(address, &zeros);
        // An address with six or more zero parts, such as an all-zero one, is passed over; the
        // first other non-empty address gives the identifier.
        if (zeros < TEMPLATE_IDENTIFIER.size()) {
            return letters;
        }
    }
    return QString();
}

bool CMFileNameAgreement::Initialize(CMStatusManager* status)
{
    const QString stored = status->GetValue(STATUS_FILENAME_APP_IDENTIFIER).toString();
    if (!stored.isEmpty() && !IsUsableIdentifier(stored)) {
        LogWarn(QStringLiteral("File name identifier refused [%1], a new one is made").arg(CMLogText::Escape(stored)),
                "bool CMFileNameAgreement::Initialize()", LOG_INDENT);
    }
    // An empty or refused stored identifier is replaced; when no address serves, nothing is stored
    // and SetValue below keeps the identifier this object already had.
    if (!IsUsableIdentifier(stored)) {
        const QString identifier = IdentifierFromAddresses(HardwareAddresses());
        if (identifier.isEmpty()) {
            LogError("Not Found Network Interface.", "bool CMFileNameAgreement::Initialize()", LOG_INDENT);
        } else {
            status->SetValue(STATUS_FILENAME_APP_IDENTIFIER, identifier, false);
        }
    }
    SetValue(status->GetValue(STATUS_FILENAME_APP_IDENTIFIER).toString(),
             status->GetValue(STATUS_FILENAME_APP_ALPH_COUNTER).toString(),
             status->GetValue(STATUS_FILENAME_APP_NUM_COUNTER).toInt());
    // True whether or not an identifier was found.
    return true;
}

QString CMFileNameAgreement::MakeFileName() const
{
    // Example: "AARIZQ", "AA" and 42 give "AARIZQAA00000042".
    return m_Identifier + m_AlphCounter + QStringLiteral("%1").arg(m_NumCounter, TEMPLATE_NUM.size(), 10, QLatin1Char('0'));
}

QString CMFileNameAgreement::NextFileName()
{
    // Widened before adding so the test cannot overflow an int.
    if (static_cast<qint64>(m_NumCounter) + 1 > NUM_COUNTER_MAX) {
        m_NumCounter = 0;
        // The letters carry from the last one: "AZ" after 99999999 becomes "BA" with number 0, and
        // "ZZ" wraps to "AA".
        for (int i = m_AlphValues.size() - 1; i >= 0; --i) {
            m_AlphValues[i] = static_cast<quint8>(m_AlphValues.at(i) + 1);
            if (m_AlphValues.at(i) <= 25) {
                break;
            }
            m_AlphValues[i] = 0;
        }
        QString counter;
        for (const quint8 value : qAsConst(m_AlphValues)) {
            counter.append(QChar(QLatin1Char('A').unicode() + value));
        }
        m_AlphCounter = counter;
    } else {
        ++m_NumCounter;
    }
    return MakeFileName();
}

bool CMFileNameAgreement::SetValue(const QString& identifier, const QString& counter, int number)
{
    // The letter values start from 0 (A A) each time, so a refused counter leaves them matching
    // "AA".
    m_AlphValues.clear();
    for (int i = 0; i < TEMPLATE_ALPH.size(); ++i) {
        m_AlphValues.append(0);
    }
    bool result = false;
    if (IsUsableIdentifier(identifier)) {
        m_Identifier = identifier;
        result = true;
    }
    if (IsUsableCounter(counter)) {
        m_AlphCounter = counter;
        const QByteArray bytes = counter.toUtf8();
        for (int i = 0; i < m_AlphValues.size() && i < bytes.size(); ++i) {
            // Each letter's distance from 'A' is its value, as "BC" gives 1 and 2.
            m_AlphValues[i] = static_cast<quint8>(static_cast<quint8>(bytes.at(i)) - 'A');
        }
    } else {
        m_AlphCounter = TEMPLATE_ALPH;
    }
    // A negative number becomes 0.
    m_NumCounter = qMax(0, number);
    return result;
}

bool CMFileNameAgreement::SetInitFileName(const QString& fileName)
{
    static const char* const signature = "bool CMFileNameAgreement::SetInitFileName(const QString&)";
    LogTrace(QStringLiteral("SetInitFileName fileName  %1").arg(CMLogText::Escape(fileName)), signature, LOG_INDENT);
    const int idLen = TEMPLATE_IDENTIFIER.size();
    const int alphLen = TEMPLATE_ALPH.size();
    // Only a 16-character name is split: six for the identifier, two letters, then eight digits,
    // where a non-numeric tail reads as 0; other lengths are logged and change nothing.
    if (fileName.size() == idLen + alphLen + TEMPLATE_NUM.size()) {
        return SetValue(fileName.left(idLen), fileName.mid(idLen, alphLen), fileName.mid(idLen + alphLen).toInt());
    }
    LogError(QStringLiteral("fileName Error %1").arg(CMLogText::Escape(fileName)), signature, LOG_INDENT);
    return false;
}

bool CMFileNameAgreement::GetHardwareIdentifier(QString& text)
{
    const QStringList addresses = HardwareAddresses();
    for (const QString& address : addresses) {
        if (!address.isEmpty()) {
            // Only the first non-empty address is used, appended to whatever text already holds
            // and with no zero check; the result is true in every case.
            text.append(LettersFromHardwareAddress(address, nullptr));
            break;
        }
    }
    return true;
}
