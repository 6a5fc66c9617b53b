#pragma once

#include <QWidget>

namespace Ui
{
class CMEULA;
}

// Consent page: the agreement text in a finger-scrolled area and the two
// answer buttons; an answer is kept in the page and closes it.
class CMEULA : public QWidget
{
    Q_OBJECT
public:
    explicit CMEULA(QWidget* parent = nullptr);
    ~CMEULA() override;

private slots:
    void on_btnNo_clicked();
    void on_btnYes_clicked();
    void OnMousePress(int iX, int iY);
    void OnMouseMove(int iX, int iY);

private:
    friend class TestCMEULA;

    bool m_Agree;
    int m_PressY;
    int m_PressValue;
    Ui::CMEULA* ui;
};
