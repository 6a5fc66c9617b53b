#pragma once

#include "core/CMErrorInfo.h"

#include <QLabel>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QVariant>

// Error popup of a screen: shows the first raised operator message of the
// screen's error groups, centred over a base widget; hidden when none is raised.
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

private:
    void Initialize(int widgetID);
    void SignalSlotConnect();
    void SignalSlotDisconnect();
    void InitStyle();
    void UpdatePosition();
    void ApplyMargins();

    int m_WidgetID;
    CMErrorInfo m_ErrorInfo;
    QPointer<QWidget> m_BaseWidget;
    int m_OffsetX;
    int m_OffsetY;
};
