#pragma once

#include <QPointer>
#include <QWidget>

// Shows where the keyboard focus is: a ring around the focused control,
// drawn over the screens whatever their style sheets, in the focus colour
// with a white inner line, so that it is seen on the light panels and on the
// dark screens alike. It appears when the focus moves by keyboard and goes
// with the next mouse press or touch, as desktop programs do. One instance
// serves the whole application.
class CMFocusMark : public QWidget
{
    Q_OBJECT
public:
    // Width of the ring in dp, outside the control.
    static constexpr int RING_DP = 3;

    // The application's mark, made on first use.
    static CMFocusMark* Install();
    static CMFocusMark* Instance();
    ~CMFocusMark() override;

    // The control the mark is around, null when none is marked.
    QWidget* Target() const { return isVisible() ? m_pTarget.data() : nullptr; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    CMFocusMark();
    void OnFocusChanged(QWidget* old, QWidget* now);
    void Follow(QWidget* target);
    void Place();
    void Unwatch();

    QPointer<QWidget> m_pTarget;
    QList<QPointer<QWidget>> m_lstWatched;
    bool m_bKeyboard = false;
};
