#pragma once

#include <QMutex>
#include <QString>
#include <QStringList>
#include <QWaitCondition>

#include <functional>

// Holds a worker's calls for chosen paths until the test releases them, the
// way a stalled disk would. Install Hook() where the code under test offers a
// per-path hook; release before the hook goes (the destructor does too).
class KxPathGate
{
public:
    using Pick = std::function<bool(const QString& path)>;
    using Action = std::function<void(const QString& path)>;

    // Holds the paths that `holds` picks, every path when it is empty.
    // `first` runs for each path before it is held.
    explicit KxPathGate(Pick holds = {}, Action first = {});
    ~KxPathGate();

    // Runs in the worker's thread.
    void Pass(const QString& path);
    Action Hook();
    void Release();
    // File names of the paths that reached the gate, in order.
    QStringList Started() const;

private:
    Pick m_Holds;
    Action m_First;
    mutable QMutex m_Mutex;
    QWaitCondition m_Released;
    bool m_bHeld = true;
    QStringList m_Started;
};
