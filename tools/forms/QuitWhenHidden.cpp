#include "tools/forms/QuitWhenHidden.h"

#include <QEvent>
#include <QTimer>

#include <algorithm>

formsprogram::QuitWhenHidden::QuitWhenHidden(std::vector<QWidget*> forms, std::function<void()> quit)
    : forms_(std::move(forms)), quit_(std::move(quit)) {
    for (QWidget* form : forms_)
        form->installEventFilter(this);
}

bool formsprogram::QuitWhenHidden::eventFilter(QObject* watched, QEvent* event) {
    // A spontaneous hide is the window system's minimising: the form stays open. The forms are
    // looked at once the event has been dealt with, when a close has hidden its form.
    const bool hidden = event->type() == QEvent::Hide && !event->spontaneous();
    if ((hidden || event->type() == QEvent::Close) && !checkPending_ && !quitting_) {
        checkPending_ = true;
        QTimer::singleShot(0, this, [this] { vCheck(); });
    }
    return QObject::eventFilter(watched, event);
}

void formsprogram::QuitWhenHidden::vCheck() {
    checkPending_ = false;
    if (quitting_ ||
        std::any_of(forms_.begin(), forms_.end(), [](QWidget* form) { return !form->isHidden(); }))
        return;
    quitting_ = true;
    quit_();
}
