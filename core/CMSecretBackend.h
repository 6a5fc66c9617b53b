#pragma once

#include <QObject>
#include <QString>

// One secret store as the store's worker thread drives it. Each Start call
// answers later with exactly one signal, never from inside the call; a
// store that hangs may never answer, which the caller bounds by a time-out.
class CMSecretBackend : public QObject
{
    Q_OBJECT
public:
    enum EN_READ_RESULT
    {
        READ_FOUND = 0,
        READ_MISSING = 1,
        READ_FAILED = 2,
        // No store to ask at all (no session bus): a failure too.
        READ_NO_STORE = 3,
    };

    explicit CMSecretBackend(QObject* parent = nullptr);
    ~CMSecretBackend() override;

    virtual void StartRead(const QString& key) = 0;
    // An empty value removes the entry.
    virtual void StartWrite(const QString& key, const QString& value) = 0;

signals:
    void ReadDone(QString key, int result, QString value);
    void WriteDone(QString key, bool ok);
};
