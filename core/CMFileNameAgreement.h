#pragma once

#include <QList>
#include <QString>

class CMStatusManager;

// Composes saved-file names: a 6-letter identifier from the PC's network
// hardware address, 2 counter letters and an 8-digit counter.
class CMFileNameAgreement
{
public:
    static constexpr int NUM_COUNTER_MAX = 99999999;

    CMFileNameAgreement();
    CMFileNameAgreement(const QString& identifier, const QString& counter, int number);
    explicit CMFileNameAgreement(const QString& fileName);
    virtual ~CMFileNameAgreement();

    // From the identifier and counters that status holds; a new identifier
    // goes back to it.
    bool Initialize(CMStatusManager* status);
    QString MakeFileName() const;
    QString NextFileName();
    bool SetValue(const QString& identifier, const QString& counter, int number);
    bool SetInitFileName(const QString& fileName);
    static bool GetHardwareIdentifier(QString& text);

    // Letters for one hardware address text; sets *zeroParts to the number
    // of parts that read as 0.
    static QString LettersFromHardwareAddress(const QString& address, int* zeroParts);
    // The identifier from the first usable address of the list, or empty.
    static QString IdentifierFromAddresses(const QStringList& addresses);

    QString m_Identifier;
    QString m_AlphCounter;
    int m_NumCounter = 0;
    QList<quint8> m_AlphValues;
};
