/*
 * Builds the default key text for a driver or an axis, with the caller's changes handed on to
 * keyLines, and returns the simulator's received frames in portions, each call going on where the
 * last one stopped.
 */
#include "tests/Drovan/isc/IscTestSupport.h"

namespace isctest {

std::string driverKeys(int id, const std::map<std::string, std::string>& changes) {
    // The id becomes part of the key prefix: id 2 gives "MOTORDRIVER2-".
    return keyLines("MOTORDRIVER" + std::to_string(id) + "-",
                    {{"COMMNUMBER", "1"}, {"TRANSLATION", "200"}, {"CurrentHold", "2"}, {"CurrentRun", "8"}},
                    changes);
}

std::string axisKeys(int id, const std::map<std::string, std::string>& changes) {
    return keyLines("MOTOR" + std::to_string(id) + "-",
                    {{"NAME", "theta"},
                     {"Dimension", "deg"},
                     {"Device", "1"},
                     {"MINSPEED", "1"},
                     {"MAXSPEED", "10"},
                     {"NORMSPEED", "5"},
                     {"MINACCELERATION", "10"},
                     {"MAXACCELERATION", "50"},
                     {"NORMACCELERATION", "50"},
                     {"MINPOSITION", "-100"},
                     {"MAXPOSITION", "100"},
                     {"NORMPOSITION", "0"},
                     {"INITDIRECTION", "-1"},
                     {"TOLERANZ", "0.01"}},
                    changes);
}

std::vector<std::string> TSimLine::frames() {
    // One copy serves both the loop and the new mark, so a frame arriving meanwhile is left for
    // the next call.
    const auto all = sim().receivedFrames();
    std::vector<std::string> texts;
    for (std::size_t i = seen_; i < all.size(); ++i) {
        const std::string& frame = all[i].frame;
        // Cuts just the last character: "I12x" becomes "I12".
        texts.push_back(frame.empty() ? frame : frame.substr(0, frame.size() - 1));
    }
    // With 3 frames seen and 5 now held, indices 3 and 4 were returned and the next call starts at
    // 5.
    seen_ = all.size();
    return texts;
}

} // namespace isctest
