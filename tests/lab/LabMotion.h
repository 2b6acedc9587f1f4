#pragma once
// Pieces of the laboratory's in-process tests: the laboratory's two motor sets opened in this
// process on the simulators of a lab::Laboratory, and a move of one axis to its target with the
// outcome a program would report (reached, missed, refused, failed with its error, or hung).
#include "Drovan/DrovanPackage.h"
#include "Drovan/core/GonioMotorControl.h"
#include "Drovan/core/Mechanic.h"
#include "services/CfgParameter.h"
#include "services/LxIniFile.h"
#include "services/lxexception.h"
#include "tools/lab/Laboratory.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace labtest {

inline std::string setFile(const std::string& name) {
    return std::string(LX_SOURCE_DIR) + "/examples/virtual-lab/" + name;
}

inline std::string axisName(TMotor* axis) {
    std::string name;
    axis->vGetName(name);
    return name;
}

// The middle of an axis's range: a target every axis of the laboratory can reach.
inline double middle(TMotor* axis) {
    return 0.5 * (axis->GetMinToMove() + axis->GetMaxToMove());
}

struct Outcome {
    enum Kind { Reached, Missed, Refused, Failed, Hung } kind = Reached;
    double reading = 0;
    std::string text;
    std::chrono::milliseconds took{0};
};

inline const char* kindName(Outcome::Kind kind) {
    static const char* const names[] = {"reached", "missed", "refused", "failed", "hung"};
    return names[kind];
}

// Moves the axis to the target and waits for it as the programs do (a look every 20 ms), up to
// the deadline; a reading off by more than the tolerance is read again for up to a second (an
// IK 220 axis reads the scale file that the simulator writes on a thread of its own, which lags the
// controller's end by a few milliseconds, more on a busy machine).
inline Outcome moveAndWait(TMotor* axis, double target, std::chrono::milliseconds deadline) {
    Outcome outcome;
    const auto start = std::chrono::steady_clock::now();
    auto finish = [&](Outcome::Kind kind, std::string text) {
        outcome.kind = kind;
        outcome.text = std::move(text);
        outcome.took =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        return outcome;
    };
    try {
        if (const int result = axis->MoveTo(target); result != 0)
            return finish(Outcome::Refused, "MoveTo returned " + std::to_string(result));
        while (axis->IsMotorOn()) {
            if (std::chrono::steady_clock::now() - start > deadline) {
                axis->Stop();
                return finish(Outcome::Hung, "still moving after the deadline");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        for (int look = 0;; ++look) {
            outcome.reading = axis->GetPosition();
            if (std::fabs(outcome.reading - target) <= axis->GetToleranz() + 1e-9)
                return finish(Outcome::Reached, {});
            if (look == 50)
                return finish(Outcome::Missed, "ended at " + std::to_string(outcome.reading) + " for " +
                                                   std::to_string(target));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    } catch (unsigned long code) {
        char text[32];
        std::snprintf(text, sizeof text, "error 0x%08lx", code);
        return finish(Outcome::Failed, text);
    }
}

// The two motor sets of the laboratory, opened in this process on the laboratory's simulators.
class LabSets {
public:
    explicit LabSets(const lab::Laboratory& laboratory,
                     const std::vector<std::string>& names = {"motors.ini", "motors2.ini"},
                     bool apply = true) {
        if (apply)
            laboratory.apply();
        lx::clearCfgCache();
        for (const auto& name : names) {
            auto set = std::make_unique<TGonioMotorControl>();
            LxStdIniFile ini(setFile(name));
            set->openMotoren(ini);
            sets_.push_back(std::move(set));
        }
    }
    // Every axis of both sets, in set order.
    std::vector<TMotor*> axes() const {
        std::vector<TMotor*> all;
        for (const auto& set : sets_)
            for (int i = 0; i < set->iGetNumber(); ++i)
                all.push_back(set->GetMotor(i));
        return all;
    }
    TMotor* axis(const std::string& name) const {
        for (TMotor* axis : axes())
            if (axis && axisName(axis) == name)
                return axis;
        return nullptr;
    }
    // Reference runs of every axis, each set on a thread of its own; the names of the axes that failed.
    std::string init() {
        std::vector<std::string> failures(sets_.size());
        std::vector<std::thread> threads;
        for (std::size_t s = 0; s < sets_.size(); ++s) {
            threads.emplace_back([this, s, &failures] {
                auto& set = *sets_[s];
                for (int i = 0; i < set.iGetNumber(); ++i) {
                    TMotor* axis = set.GetMotor(i);
                    try {
                        if (!axis || axis->Init(0) != 0)
                            failures[s] += " " + (axis ? axisName(axis) : "axis " + std::to_string(i));
                    } catch (unsigned long) {
                        failures[s] += " " + axisName(axis) + " (error)";
                    }
                }
                for (int i = 0; i < set.iGetNumber(); ++i) {
                    try {
                        while (set.GetMotor(i) && set.GetMotor(i)->IsMotorOn())
                            std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    } catch (unsigned long) {
                        failures[s] += " " + axisName(set.GetMotor(i)) + " (error after init)";
                    }
                }
            });
        }
        for (auto& thread : threads)
            thread.join();
        std::string all;
        for (const auto& failure : failures)
            all += failure;
        return all;
    }

private:
    std::vector<std::unique_ptr<TGonioMotorControl>> sets_;
};

// Drovan's units for the test program.
class DrovanEnvironment {
public:
    DrovanEnvironment() { Drovan::Initialize(); }
    ~DrovanEnvironment() { Drovan::Finalize(); }
};

} // namespace labtest
