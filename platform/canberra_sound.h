#pragma once

#include "platform/sound.h"

#include <QObject>
#include <QString>
#include <chrono>
#include <memory>

struct ca_context;

namespace platform {

// Plays "sound.wav" beside the executable through the desktop sound service; when that file cannot
// be played, the theme's default alert sound is played instead. Requests made within one event
// loop pass are merged into one playback, since each request would cut off the one before anyway.
class CanberraSound final : public QObject, public AlertSound {
    Q_OBJECT

public:
    // `soundFile` is looked up afresh at every play; empty means "sound.wav" beside the executable.
    explicit CanberraSound(QString soundFile = {});
    ~CanberraSound() override;
    Q_DISABLE_COPY_MOVE(CanberraSound)

    void PlayAlertSound() override;

private:
    void playNow();

    struct ContextDeleter {
        void operator()(ca_context* context) const;
    };
    std::unique_ptr<ca_context, ContextDeleter> context_;
    QString soundFile_;
    bool pending_ = false;
    // Without a sound device every request probes the audio back ends again, which is costly (and
    // noisy); after a request that could play nothing at all, the next attempt waits a while.
    std::chrono::steady_clock::time_point silentUntil_{};
};

} // namespace platform
