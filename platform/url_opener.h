#pragma once

#include <QString>
#include <QtGlobal>

class QWidget;

namespace platform {

// Opens an address with the desktop's default handler (the web browser for http).
class UrlOpener {
public:
    UrlOpener() = default;
    virtual ~UrlOpener() = default;
    Q_DISABLE_COPY_MOVE(UrlOpener)

    // The outcome is not reported. `owner` is the window on whose behalf the address is opened.
    virtual void open(QWidget* owner, const QString& address) = 0;
};

class DesktopUrlOpener final : public UrlOpener {
public:
    void open(QWidget* owner, const QString& address) override;
};

} // namespace platform
