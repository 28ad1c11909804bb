/*
 * Plays the alert through a libcanberra context made once at construction. PlayAlertSound only
 * schedules playNow for the next event loop pass. playNow cancels the previous playback, tries the
 * sound file, then the theme's event sound, and backs off when both fail.
 */
#include "platform/canberra_sound.h"

#include <QCoreApplication>
#include <QDir>
#include <QTimer>

#include <canberra.h>

using namespace std::chrono_literals;

namespace platform {
namespace {
constexpr uint32_t kAlertSoundId = 1;
constexpr std::chrono::seconds kRetryDelay{30};
} // namespace

void CanberraSound::ContextDeleter::operator()(ca_context* context) const { ca_context_destroy(context); }

CanberraSound::CanberraSound(QString soundFile)
    : soundFile_(std::move(soundFile))
{
    ca_context* context = nullptr;
    // Without a context, context_ stays empty and every later play returns at once.
    if (ca_context_create(&context) == CA_SUCCESS) {
        context_.reset(context);
        ca_context_change_props(context, CA_PROP_APPLICATION_NAME, "Kestrava", CA_PROP_APPLICATION_ID,
                                "org.kestrava.Kestrava", nullptr);
    }
}

CanberraSound::~CanberraSound() = default;

void CanberraSound::PlayAlertSound()
{
    if (pending_)
        return;
    pending_ = true;
    // With this as the context object, the queued call is dropped if the object is destroyed
    // first.
    QTimer::singleShot(0ms, this, [this] { playNow(); });
}

void CanberraSound::playNow()
{
    // Cleared first so that a request made after this pass schedules a new play.
    pending_ = false;
    if (!context_)
        return;
    const auto now = std::chrono::steady_clock::now();
    if (now < silentUntil_)
        return;
    const auto file = soundFile_.isEmpty() ? QCoreApplication::applicationDirPath() + QDir::separator() +
                                                 QStringLiteral("sound.wav")
                                           : soundFile_;
    // Stopping the sound with the same id is what lets the new request cut off the earlier one.
    ca_context_cancel(context_.get(), kAlertSoundId);
    const auto path = file.toLocal8Bit();
    if (ca_context_play(context_.get(), kAlertSoundId, CA_PROP_MEDIA_FILENAME, path.constData(),
                        CA_PROP_MEDIA_ROLE, "event", nullptr) != CA_SUCCESS) {
        if (ca_context_play(context_.get(), kAlertSoundId, CA_PROP_EVENT_ID, "message-new-instant",
                            CA_PROP_MEDIA_ROLE, "event", nullptr) != CA_SUCCESS)
            silentUntil_ = now + kRetryDelay;
    }
}

} // namespace platform
