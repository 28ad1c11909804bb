#pragma once

#include <QtGlobal>

class QString;

namespace platform {

// Plays the alert sound. A new request cuts off the sound still playing from an earlier one.
class AlertSound {
public:
    AlertSound() = default;
    virtual ~AlertSound() = default;
    Q_DISABLE_COPY_MOVE(AlertSound)

    // Starts the alert sound and returns at once; the outcome is not reported.
    virtual void PlayAlertSound() = 0;
};

} // namespace platform
