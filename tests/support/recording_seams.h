#pragma once

// Stand-ins for the desktop seams (platform/), for tests: they record what was asked and answer as
// scripted.

#include "platform/message_boxes.h"
#include "platform/sound.h"
#include "platform/url_opener.h"

#include <QList>
#include <QString>

#include <functional>

namespace testsupport {

class CountingSound final : public platform::AlertSound {
public:
    void PlayAlertSound() override
    {
        ++plays;
        if (onPlay)
            onPlay();
    }
    int plays = 0;
    std::function<void()> onPlay; // called at each request, e.g. to look at the list at that moment
};

class RecordingUrlOpener final : public platform::UrlOpener {
public:
    void open(QWidget* /*owner*/, const QString& address) override { opened.append(address); }
    QList<QString> opened;
};

class ScriptedMessageBoxes final : public platform::MessageBoxes {
public:
    struct Shown {
        QWidget* owner;
        QString caption;
        QString text;
        bool question;
    };

    void inform(QWidget* owner, const QString& caption, const QString& text) override
    {
        shown.append({owner, caption, text, false});
    }
    bool askYesNo(QWidget* owner, const QString& caption, const QString& text) override
    {
        shown.append({owner, caption, text, true});
        return answers.isEmpty() ? defaultAnswer : answers.takeFirst();
    }

    QList<Shown> shown;
    QList<bool> answers;        // answers to the next questions, in order
    bool defaultAnswer = false; // the answer once `answers` is used up
};

} // namespace testsupport
