#pragma once

namespace platform {
class AlertSound;
class MessageBoxes;
class UrlOpener;
} // namespace platform

// The desktop services the main window uses, replaced by recording fakes in tests.
struct DesktopSeams {
    platform::MessageBoxes& messageBoxes;
    platform::UrlOpener& urlOpener;
    platform::AlertSound& alertSound;
};
