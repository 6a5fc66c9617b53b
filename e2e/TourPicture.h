#pragma once

#include <QImage>
#include <QList>
#include <QPair>
#include <QRect>
#include <QString>

// Checks on the tour's screenshots and the contact sheet of all of them.
class TourPicture
{
public:
    // Blank: one colour covers nearly all of the picture, or it has hardly
    // any colours. why gets the reason.
    static bool IsBlank(const QImage& image, QString* why = nullptr);

    // The part of the picture inside rect holds more than one colour.
    static bool ShowsSomething(const QImage& image, const QRect& rect);

    // All pictures scaled down on one page, in rows of columns, each with
    // its name underneath.
    static QImage ContactSheet(const QList<QPair<QString, QImage>>& shots, int columns = 4);
};
