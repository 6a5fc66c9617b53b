#pragma once

#include <QTimer>

// A timer that carries an integer id and reports it when it fires.
class CMQTimer : public QTimer
{
    Q_OBJECT
public:
    explicit CMQTimer(QObject* parent = nullptr);
    CMQTimer(int id, QObject* parent);
    ~CMQTimer() override = default;

    void SignalSlotConnect();
    void SignalSlotDisconnect();
    void Initialize();
    int Id() const { return m_Id; }

signals:
    void TimeoutEvent();
    void TimeoutExEvent(int iNum);

public slots:
    void OnBaseTimeout();

private:
    int m_Id = 0;
    QMetaObject::Connection m_Connection;
};
