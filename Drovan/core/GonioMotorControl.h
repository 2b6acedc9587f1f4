#pragma once
// The motor set of the goniometer: up to six axes built from a sectioned initialisation file, each
// of a class chosen by name and configured from its own axis file. Multi-axis operations are
// serialised by a busy flag.
#include "Drovan/core/Mechanic.h"
#include "services/LxIniFile.h"

#include <atomic>
#include <string>
#include <vector>

class TMechanikForm;

class TGonioMotorControl {
public:
    static constexpr int kMaxMotors = 6;

    TGonioMotorControl();
    ~TGonioMotorControl();
    TGonioMotorControl(const TGonioMotorControl&) = delete;
    TGonioMotorControl& operator=(const TGonioMotorControl&) = delete;

    void openMotoren(LxIniFile& ini);
    void freeMotoren();
    void Init();
    void SetInitOk();
    bool bIsMotorOn();
    bool bCheckMotorInit();
    // May return null for an axis whose creation failed.
    TMotor* GetMotor(int i);
    // One position per axis in index order, all read after one time stamp (days). An axis that
    // was not created reads NaN.
    void vGetAllPositionsAndTime(double* positions, double& time);
    void vMoveAllPositions(const double* positions);
    // The busy flag: vLock waits until it is free and takes it; vUnlock gives it back.
    void vLock();
    void vUnlock();
    int iGetNumber() const { return iNumber; }
    TMotor** GetMotoren() { return pMotoren; }
    // The attached mechanics form (not owned); the core knows it only by its address.
    TMechanikForm* pGetMechanikForm() const { return pMechanikForm; }
    void vSetMechanikForm(TMechanikForm* form) { pMechanikForm = form; }
    // Counts the changes of the axis objects: it grows before freeMotoren deletes them and again
    // when openMotoren has built the new ones, so a form that holds axis pointers sees that they
    // are gone before it touches them.
    unsigned long ulGetRebuildCount() const { return ulRebuildCount.load(); }

    // Axis files always lie beside the set's file: the set's drive and directory followed by the
    // name and extension of the configured value.
    // What openMotoren did with the positions kept by axes with KEEPPOSITION, one line per axis.
    const std::vector<std::string>& keptPositionNotes() const { return keptPositionNotes_; }
    // At a clean end: every axis with KEEPPOSITION writes its state file; one line per axis.
    std::vector<std::string> keepPositions();

    static std::string sAxisFileBeside(const std::string& setFile, const std::string& configured);

private:
    class Busy;

    int iNumber = 0;
    TMotor* pMotoren[kMaxMotors] = {};
    std::string sClass[kMaxMotors];
    std::string sIniFile[kMaxMotors];
    int iDevice[kMaxMotors] = {};
    TMechanikForm* pMechanikForm = nullptr;
    std::atomic<bool> bLock{false};
    std::atomic<unsigned long> ulRebuildCount{0};
    std::vector<std::string> keptPositionNotes_;
};
