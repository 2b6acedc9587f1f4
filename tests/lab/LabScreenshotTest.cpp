// Lumivor on the virtual laboratory, written to <build>/screenshots/lab/lumivor.png.
#include "Spectrometer/MotorSetPanel.h"
#include "Spectrometer/TSpectrometerForm.h"
#include "tests/Spectrometer/LauncherTestSupport.h"
#include "tools/lab/Laboratory.h"

#include <QApplication>
#include <QImage>
#include <QTableWidget>
#include <filesystem>
#include <thread>

namespace {

using LabLumivor = LauncherFixture;

TEST_F(LabLumivor, ScreenshotOnTheLaboratory) {
    lab::Laboratory laboratory;
    laboratory.apply();
    const std::string station = LX_SOURCE_DIR "/examples/virtual-lab/station.ini";
    const std::string png = LX_SCREENSHOT_DIR "/lumivor.png";
    // QImage::save does not create folders, so the target folder has to exist before the form is
    // grabbed.
    std::filesystem::create_directories(LX_SCREENSHOT_DIR);
    run({"-e", "-u=" + station}, [&](TSpectrometerForm& form) {
        // The panel shows the positions of the sample goniometer's six axes.
        for (int i = 0; i < 20; ++i) {
            // 20 rounds of 25 ms give the form about half a second. Events must be processed in
            // between, or the widgets could neither update nor paint.
            QApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        const auto* table = form.pGetMotorSetPanel()->findChild<QTableWidget*>("MotorSetPositions");
        // A failed ASSERT leaves only this lambda, so the checks after run() are still made.
        ASSERT_NE(table, nullptr);
        EXPECT_EQ(table->rowCount(), 6);
        const QImage image = form.grab().toImage();
        EXPECT_GE(image.width(), 400);
        EXPECT_TRUE(image.save(QString::fromStdString(png)));
    });
    EXPECT_TRUE(form_.shown);
    EXPECT_EQ(form_.motorSetFile, LX_SOURCE_DIR "/examples/virtual-lab/motors.ini");
    // file_size throws if the picture was never written, which fails the test as well.
    EXPECT_GT(std::filesystem::file_size(png), 0u);
}

} // namespace
