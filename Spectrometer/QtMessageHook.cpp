/*
 * Connects the platform layer's message and event hooks to Qt, so that code without Qt knowledge
 * can ask the operator something. A request is translated into Qt buttons, shown as a modal box,
 * and the pressed button is translated back into the platform's answer.
 */
#include "Spectrometer/QtMessageHook.h"

#include "platform/MessageHook.h"

#include <QApplication>
#include <QMessageBox>

namespace {

QMessageBox::StandardButtons buttonsOf(plat::MessageButtons buttons) {
    switch (buttons) {
    case plat::MessageButtons::OkCancel:
        return QMessageBox::Ok | QMessageBox::Cancel;
    case plat::MessageButtons::YesNo:
        return QMessageBox::Yes | QMessageBox::No;
    case plat::MessageButtons::Ok:
        // Leaves the switch for the common return below, which also serves a value outside the
        // enumeration.
        break;
    }
    return QMessageBox::Ok;
}

plat::MessageAnswer answerOf(int button, plat::MessageButtons buttons) {
    // Cancel has no case of its own: it reaches the default branch, where OkCancel yields Cancel.
    switch (button) {
    case QMessageBox::Ok:
        return plat::MessageAnswer::Ok;
    case QMessageBox::Yes:
        return plat::MessageAnswer::Yes;
    case QMessageBox::No:
        return plat::MessageAnswer::No;
    default:
        // Closing the box counts as the negative answer.
        return buttons == plat::MessageButtons::Ok      ? plat::MessageAnswer::Ok
               : buttons == plat::MessageButtons::YesNo ? plat::MessageAnswer::No
                                                        : plat::MessageAnswer::Cancel;
    }
}

plat::MessageAnswer showQtMessage(const std::string& caption, const std::string& text,
                                  plat::MessageButtons buttons) {
    QString body = QString::fromUtf8(text);
    // Callers may separate lines with a carriage return and line feed, as the question about a
    // missing spectrometer does.
    body.replace("\r\n", "\n");
    // Without an active window the parent is null and the box stands on its own.
    QMessageBox box(QMessageBox::Warning, QString::fromUtf8(caption), body, buttonsOf(buttons),
                    QApplication::activeWindow());
    return answerOf(box.exec(), buttons);
}

} // namespace

void installQtMessageHooks() {
    plat::setMessageHook(showQtMessage);
    plat::setPendingEventsHook([] { QCoreApplication::processEvents(); });
}
