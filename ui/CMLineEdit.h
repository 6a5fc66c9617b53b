#pragma once

#include <QLineEdit>
#include <QString>

// A line edit that reports every gain and loss of focus as a signal.
class CMLineEdit : public QLineEdit
{
    Q_OBJECT
public:
    explicit CMLineEdit(QWidget* parent = nullptr);
    explicit CMLineEdit(const QString& text, QWidget* parent = nullptr);

signals:
    void OnFocusInEvent();
    void OnFocusOutEvent();

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
};
