#pragma once

#include <QList>
#include <QObject>
#include <QPointer>

class QWidget;

// Makes the overlays of a window modal for every input. While an overlay is
// shown, keys, shortcuts, presses, touches and wheel turns meant for anything
// else in its window go nowhere, the keyboard focus stays inside it, and a
// sibling raised over it (a screen brought forward) is put back under it. The
// overlay shown last holds the input; when it closes, the one before it does,
// and the focus returns to where it was before the first one opened.
class CMOverlayGuard : public QObject
{
    Q_OBJECT
public:
    static CMOverlayGuard* Instance();

    // Follows the overlay's showing and hiding from now on.
    void Watch(QWidget* overlay);
    // The overlay that holds the input of window, or null.
    QWidget* TopOverlay(const QWidget* window) const;
    int OpenCount() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Entry
    {
        QPointer<QWidget> overlay;
        QPointer<QWidget> focusBefore;
    };

    explicit CMOverlayGuard(QObject* parent);
    void Open(QWidget* overlay);
    void Close(QWidget* overlay);
    void Prune();
    void UpdateInstalled();
    bool IsWatched(const QObject* object) const;
    // Raises the open overlays of parent over their siblings, oldest first.
    void RaiseOverlays(const QWidget* parent);
    static bool IsInput(int type);
    static QWidget* TargetWidget(QObject* watched);

    QList<Entry> m_Open;
    QList<QPointer<QWidget> > m_Watched;
    bool m_bInstalled = false;
    bool m_bRaising = false;
};
