#pragma once

#include "core/CMErrorInfo.h"

#include <QLabel>
#include <QPoint>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QVariant>

// Error popup of a screen: shows the first raised operator message of the
// screen's error groups, centred over a base widget; hidden when none is raised.
// It keeps its message on one line where that fits across the base, else it
// wraps the message to the base's width, and follows the base's resizes.
class CMPopupMessage : public QLabel
{
    Q_OBJECT
public:
    explicit CMPopupMessage(int widgetID, QWidget* parent = nullptr, Qt::WindowFlags f = Qt::WindowFlags());
    CMPopupMessage(int widgetID, const QString& text, QWidget* parent = nullptr,
                   Qt::WindowFlags f = Qt::WindowFlags());
    ~CMPopupMessage() override;

    void SetWidgetID(int id);
    void SetBaseWidget(QWidget* widget);
    void SetOffset(int x, int y);
    void UpdateVisible();
    void Clear();
    QPoint GetParentPos(QWidget* widget);

public slots:
    void OnChangeStatus(QString id, QVariant value);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Initialize(int widgetID);
    void SignalSlotConnect();
    void SignalSlotDisconnect();
    void InitStyle();
    void UpdatePosition();
    // Margins and size: one line, or wrapped to the base's width less its edges.
    void ApplyMargins();
    QWidget* Base() const;
    void WatchBase();

    int m_WidgetID;
    CMErrorInfo m_ErrorInfo;
    QPointer<QWidget> m_BaseWidget;
    QPointer<QWidget> m_WatchedBase;
    // The one-line size of m_MeasuredText.
    QString m_MeasuredText;
    QSize m_OneLineSize;
    int m_OffsetX;
    int m_OffsetY;
};
