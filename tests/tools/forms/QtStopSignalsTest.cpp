// A stop signal in a Qt program stops the moving axes on the GUI thread and ends the event loop
// with the signal's status.
#include "tools/common/QtStopSignals.h"
#include "Drovan/core/GonioMotorControl.h"
#include "services/LxIniFile.h"
#include "tools/common/StopSignals.h"

#include <QApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>

namespace {

TEST(QtStopSignals, TheFirstSignalStopsTheMovingAxesAndEndsTheEventLoop) {
    lx::installQtStopSignals();
    static int argc = 1;
    static char name[] = "qt_stop_signal_tests";
    static char* argv[] = {name, nullptr};
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication application(argc, argv);

    LxStdIniFile ini(std::string(LX_SOURCE_DIR) + "/examples/sim-station/motors.ini");
    TGonioMotorControl set;
    set.openMotoren(ini);
    set.SetInitOk();
    lx::setQtStopSet([&set] { return &set; });
    TMotor* theta = set.GetMotor(0);
    ASSERT_EQ(theta->MoveTo(80), 0);
    ASSERT_TRUE(theta->IsMotorOn());

    QTimer::singleShot(200, [] { kill(getpid(), SIGTERM); });
    QTimer::singleShot(20000, [] { QCoreApplication::exit(-1); }); // the test's own deadline
    EXPECT_EQ(QApplication::exec(), 128 + SIGTERM);
    EXPECT_EQ(lx::StopSignals::taken(), SIGTERM);
    EXPECT_FALSE(theta->IsMotorOn()) << "stopped before the event loop ended";
    EXPECT_LT(theta->GetPosition(), 79.0) << "short of its target";
    lx::setQtStopSet({});
    lx::StopSignals::reset();
}

} // namespace
