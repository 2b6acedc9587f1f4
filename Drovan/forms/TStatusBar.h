#pragma once
// The status line of the forms: one simple panel with a text.
#include <QStatusBar>

#include <string>

class QLabel;

class TStatusBar : public QStatusBar {
public:
    explicit TStatusBar(QWidget* parent = nullptr);

    void vSetSimpleText(const std::string& text);
    std::string sGetSimpleText() const;

private:
    QLabel* text_;
};
