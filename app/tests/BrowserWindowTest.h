#pragma once

#include "app/CMMainFormWidget.h"
#include "device/CMTcpConnectionApl.h"
#include "imaging/CMDataAccessVemra.h"
#include "imaging/CMImageData.h"
#include "screens/browser/CMThumListView.h"
#include "screens/browser/ThumbViewWidget.h"
#include "screens/browser/ThumbnailWidget.h"
#include "screens/browser/tests/BrowserTestSupport.h"
#include "sim/CMSimStorage.h"
#include "sim/CMSimUnit.h"
#include "ui/CMMessageDialog.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// The main window of a whole-window test of the image browser or the single
// image: a temporary local folder, the simulated unit's storage and the
// finders of the browser's parts. A test class derives from it beside QObject.
class BrowserWindowTest
{
protected:
    std::unique_ptr<QTemporaryDir> m_Dir;
    std::unique_ptr<CMMainFormWidget> m_Window;
    std::unique_ptr<CMSimUnit> m_Unit;

    QString LocalFolder() const { return m_Dir->path() + QStringLiteral("/local"); }
    QString UnitFolder() const { return m_Dir->path() + QStringLiteral("/unit"); }
    static CMStatusManager* Status() { return BrowserTest::Status(); }
    ThumbViewWidget* Browser() const { return m_Window->ThumbView(); }
    ThumbnailWidget* Panel() const { return Browser()->findChild<ThumbnailWidget*>("m_pthumbnailWidget"); }
    CMThumListView* View() const { return Panel()->ListView(); }
    // The listing's records, shared by the browser and the single image.
    QList<QSharedPointer<CMImageData> >& List() const { return *Browser()->m_pImageList; }
    CMDataAccessVemra* UnitAccess() const { return static_cast<CMDataAccessVemra*>(Browser()->UnitAccess()); }

    QStringList ListNames() const
    {
        QStringList names;
        for (const auto& record : List()) {
            names << record->GetFileName();
        }
        return names;
    }

    // Whether every listed picture has its thumbnail (and one is listed).
    bool AllThumbnails() const
    {
        for (const auto& record : List()) {
            if (!record->IsThumbReceived()) {
                return false;
            }
        }
        return !List().isEmpty();
    }

    // The message box or question the window shows, if any.
    CMMessageDialog* ShownDialog() const
    {
        for (CMMessageDialog* dialog : m_Window->findChildren<CMMessageDialog*>()) {
            if (dialog->isVisible()) {
                return dialog;
            }
        }
        return nullptr;
    }

    // A new temporary folder: an empty local folder and unitImages sample
    // images in the unit's storage; the browser points at both.
    void MakeFolders(int unitImages)
    {
        m_Dir.reset(new QTemporaryDir());
        QVERIFY(QDir().mkpath(LocalFolder()));
        QVERIFY(CMSimStorage::GenerateSampleImages(UnitFolder(), unitImages));
        BrowserTest::SetBrowserFolders(LocalFolder());
    }

    // The main window of 1280 x 800, shown, on connection 1.
    void MakeWindow()
    {
        Status()->SetValue(STATUS_SELECT_CONNECT_NO, 0, false);
        m_Window.reset(new CMMainFormWidget(nullptr));
        m_Window->resize(1280, 800);
        m_Window->Initialize();
        m_Window->show();
    }

    // The same, with the browser raised over the other screens.
    void MakeWindowOnBrowser()
    {
        MakeWindow();
        Browser()->show();
        Browser()->raise();
    }

    // The simulated unit on address, serving the unit's storage, logged in.
    void ConnectUnit(const QString& address)
    {
        m_Unit = BrowserTest::StartUnit(address, UnitFolder());
        QVERIFY(m_Unit);
        QVERIFY(BrowserTest::LogIn(*m_Window->GetTcpConnection(), address));
    }

    // Lists the storage of the browser id (local folder or the unit's).
    void StartListing(int id)
    {
        Status()->SetValue(STATUS_SELECT_THUMBNAIL_WIDGET_ID, id, false);
        Browser()->StartGetFileList(id);
    }

    // The window, the unit and the folder go, in this order.
    void Release()
    {
        if (m_Window) {
            m_Window->GetTcpConnection()->TCPClose();
        }
        m_Window.reset();
        if (m_Unit) {
            m_Unit->Stop();
        }
        m_Unit.reset();
        m_Dir.reset();
    }
};
