#pragma once

#include "fetch/download_client.h"
#include "notice/update_prompts.h"
#include "wire/site_addresses.h"

#include <QDialog>

#include <memory>

class QLabel;
class QPlainTextEdit;
class QStatusBar;
class QTimer;
class QToolButton;
class QFrame;

namespace platform {
class MessageBoxes;
class UrlOpener;
} // namespace platform

namespace notice {
class LinkLabel;
}

// The start-up notice dialog: the site's risk notice, the client's version, a link to the site's
// home page and the update check.
//
// How the main window uses it:
//   - create it once in its creation handler, before it shows itself, and keep it until the program
//     ends (closing the dialog only hides it):
//         form2 = new TForm2(site, messageBoxes, urlOpener);   // no parent: owned by the application
//         form2->exec();                                       // modal, returns when the user closes it
//   - one second after it was shown the dialog fetches the notice and the published version from the
//     download host and runs the start-up update check, even when it has been closed by then;
//   - versionText() is the client's version text (the text of Label3) for the caption and status bar;
//   - the tray menu's "检查新版" (N11Click) calls checkForUpdate(mainWindow): the manual check through
//     this dialog's download client, with message boxes owned by the main window.
// The dialog blocks the thread that runs it while a fetch is in progress; fetches are bounded in time.
class TForm2 final : public QDialog {
    Q_OBJECT
public:
    TForm2(const wire::SiteAddresses& site, platform::MessageBoxes& messageBoxes,
           platform::UrlOpener& urlOpener, QWidget* parent = nullptr, fetch::FetchLimits limits = {});
    ~TForm2() override;
    Q_DISABLE_COPY_MOVE(TForm2)

    // The client's version text, as Label3 shows it.
    QString versionText() const;
    // The client's version number read from Label3 when the dialog was created; 0 if it did not read.
    float currentVersion() const { return currentVersion_; }
    // The manual update check on behalf of `owner` (the tray menu passes the main window).
    void checkForUpdate(QWidget* owner);
    // The client through which the dialog and the tray's check fetch.

protected:
    void showEvent(QShowEvent* event) override;

private:
    void buildControls(const wire::SiteAddresses& site);
    void setMessage(const QString& text);
    void startupCheck(const QString& publishedText);

    void FormCreate();         // reads the client's version number from Label3
    void FormShow();           // every showing: starts Timer1
    void Timer1Timer();        // fetches the notice and the published version, then checks it
    void sSpeedButton1Click(); // closes the dialog
    void sSpeedButton2Click(); // the manual update check
    void Label1Click();        // opens the site's home page

    wire::SiteAddresses site_;
    platform::MessageBoxes& messageBoxes_;
    fetch::DownloadClient client_;
    notice::UpdatePrompts prompts_;
    float currentVersion_ = 0;

    QFrame* sPanel1 = nullptr;            // the frame around the notice
    QPlainTextEdit* sMemo1 = nullptr;     // the site's notice, read-only, filled from the download host
    QToolButton* sSpeedButton1 = nullptr; // "确定": closes the dialog
    QToolButton* sSpeedButton2 = nullptr; // "检查新版": the manual update check
    notice::LinkLabel* Label1 = nullptr;  // "官方网站：" with the home page, a link to it
    QLabel* Label2 = nullptr;             // "当前软件版本：", the caption of Label3
    QLabel* Label3 = nullptr;             // the client's version text
    QStatusBar* sStatusBar1 = nullptr;    // holds the two panels below
    QLabel* systemPanel = nullptr;        // status panel 0
    QLabel* messagePanel = nullptr;       // status panel 1: how the update check went
    QTimer* Timer1 = nullptr;             // fires a second after each showing: fetches and checks, then stops
};
