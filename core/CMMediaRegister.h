#pragma once

#include <QObject>
#include <QString>

// Hook called with the path of each image file the program writes or
// deletes, for a platform media index. Does nothing here.
class CMMediaRegister : public QObject
{
    Q_OBJECT
public:
    static CMMediaRegister* GetInstance();
    explicit CMMediaRegister(QObject* parent = nullptr);

    void RegisterMedia(QString path);
};
