#pragma once
// Ends the forms program once the last of its forms is hidden: by "Dialog schließen", Escape or
// the window system's close. A form the window system only minimises counts as shown.
#include <QObject>
#include <QWidget>

#include <functional>
#include <vector>

namespace formsprogram {

class QuitWhenHidden : public QObject {
public:
    // quit runs once, from the event loop, when no form is shown any more.
    QuitWhenHidden(std::vector<QWidget*> forms, std::function<void()> quit);

    // Whether quit has been asked for.
    bool bQuitting() const { return quitting_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void vCheck();

    std::vector<QWidget*> forms_;
    std::function<void()> quit_;
    bool checkPending_ = false;
    bool quitting_ = false;
};

} // namespace formsprogram
