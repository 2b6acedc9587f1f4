#include "services/LxTime.h"

namespace lx {
namespace {

class RealTickSource : public TickSource {
public:
    double seconds() override { return plat::steadySeconds(); }
    double days() override { return plat::localDateTimeDays(); }
    void sleep(int ms) override { plat::sleepMs(ms); }
};

RealTickSource realSource;
std::atomic<TickSource*> currentSource{&realSource};

} // namespace

void setTickSource(TickSource* source) {
    currentSource = source ? source : &realSource;
}

TickSource& tickSource() {
    return *currentSource.load();
}

unsigned long timeGetTime() {
    // The small offset keeps whole milliseconds of a clock counted in microseconds from reading
    // one short through rounding of the binary fraction.
    return static_cast<unsigned long>(tickSource().seconds() * 1000.0 + 1e-6);
}

} // namespace lx

void SleepMS(int ms) {
    lx::tickSource().sleep(ms);
}

double TExactDateTime::CurrentDateTime() {
    return lx::tickSource().days();
}

double TExactDateTime::dGetStartPerfCounter() {
    return lx::tickSource().seconds();
}
