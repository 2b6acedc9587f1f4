/*
 * Shows the status text in a single label that stretches across the bar; text goes in and comes
 * back as UTF-8.
 */
#include "Drovan/forms/TStatusBar.h"

#include <QLabel>

TStatusBar::TStatusBar(QWidget* parent) : QStatusBar(parent), text_(new QLabel(this)) {
    text_->setObjectName("SimpleText");
    addWidget(text_, 1);
    setSizeGripEnabled(false);
}

void TStatusBar::vSetSimpleText(const std::string& text) {
    text_->setText(QString::fromUtf8(text.c_str()));
}

std::string TStatusBar::sGetSimpleText() const {
    return text_->text().toStdString();
}
