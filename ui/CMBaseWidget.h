#pragma once

#include <QColor>
#include <QPalette>
#include <QPoint>
#include <QString>
#include <QVariant>
#include <QWidget>

// Base of every screen and panel: follows the status store for its whole life
// and hands each notified change to OnStatusChanged.
class CMBaseWidget : public QWidget
{
    Q_OBJECT
public:
    explicit CMBaseWidget(QWidget* parent = nullptr);
    ~CMBaseWidget() override;

    // Applies the dp-based sizes, margins, fonts and style sheets.
    virtual void updateLayout();
    // Sets the display texts.
    virtual void retranslateUi();
    virtual void ReservedHook();
    // Receives every notified status change, unfiltered.
    virtual void OnStatusChanged(const QString& key, const QVariant& value);

    // The role's brush becomes a solid brush of colour in all colour groups.
    static void SetBackgroundColor(QWidget* widget, QPalette::ColorRole role, const QColor& colour);
    // Places widget inside its parent by alignment flags; returns the point.
    static QPoint AlignWidget(QWidget* widget, int alignment, int x, int y);

protected slots:
    void OnChangeStatus(QString id, QVariant value);
};
