/*
 * Gives scripts a handle to one motor set: the variable stores a raw owning pointer, handlers that
 * work on the set fetch it through setOf, and create and destroy go through deleteSet. Axes are
 * lent out as plain pointers together with the set's current build token, so reloading or deleting
 * ends that token before the axes go. An attached mechanics form borrows the axes too and has to
 * let go of them first. A script calls create before the methods that need a set, and readIni to
 * load the axes.
 */
#include "Drovan/script/TIGonioMotorControl.h"

#include "Drovan/core/GonioMotorControl.h"
#include "Drovan/script/MechanikFormHooks.h"
#include "Drovan/script/ScriptArguments.h"
#include "Drovan/script/ScriptSetBuilds.h"
#include "services/CfgParameter.h"
#include "services/LxIniFile.h"
#include "services/TIVariable.h"
#include "services/TLanguage.h"
#include "services/TStatistikBasicVector.h"
#include "services/lxexception.h"

namespace {

constexpr const char* kUnit = "TIGonioMotorControl";

TGonioMotorControl* heldSet(TIVariable* variable) {
    return static_cast<TGonioMotorControl*>(*static_cast<void**>(variable->getContent()));
}

// args[0] is the variable the method was called on, args[1] takes the result, and the script's own
// parameters start at args[2].
TGonioMotorControl& set(TIVariable** args) {
    return TIGonioMotorControl::setOf(args[0]);
}

// The attached mechanics form lets go of the set's axes before they are deleted.
void releaseFormAxes(TGonioMotorControl& s) {
    const auto& hooks = lx::script::mechanikFormHooks();
    if (TMechanikForm* form = s.pGetMechanikForm(); form && hooks.setMotors)
        hooks.setMotors(form, 0, nullptr);
}

// Takes the set apart in order of dependency: the form drops the axes, is detached, hidden and
// destroyed, then the build ends and the set is deleted. A variable without a set is left empty,
// so a second destroy has no effect.
void deleteSet(TIVariable* variable) {
    TGonioMotorControl* s = heldSet(variable);
    // Cleared before the teardown, so an exception from a hook leaves the variable empty and not
    // pointing at a half-dismantled set.
    variable->setContent(static_cast<void*>(nullptr));
    if (!s)
        return;
    releaseFormAxes(*s);
    const auto& hooks = lx::script::mechanikFormHooks();
    if (TMechanikForm* form = s->pGetMechanikForm()) {
        s->vSetMechanikForm(nullptr);
        if (hooks.hide)
            hooks.hide(form);
        if (hooks.destroy)
            hooks.destroy(form);
    }
    // Must come before the delete: MOTOR variables and result items hold raw pointers into the
    // axes, and the expired token is their only sign that these are gone.
    lx::script::vEndSetBuilds(s);
    delete s;
}

// The INT is checked before the old set goes, so a refused argument leaves the present set in
// place. A valid call on a variable that already holds a set replaces it.
void create(TIVariable** args) {
    lx::script::iIntArgument(args, 2, "create", kUnit, __LINE__); // not used, but an INT all the same
    deleteSet(args[0]);
    auto* s = new TGonioMotorControl;
    lx::script::vRenewSetBuild(s);
    args[0]->setContent(static_cast<void*>(s));
}

void destroy(TIVariable** args) {
    deleteSet(args[0]);
}

// Reloads the axes inside the same set and keeps its form. An exception from the file check leaves
// the old axes in use; one from openMotoren comes after the form was emptied and the older
// references expired.
void readIni(TIVariable** args) {
    TGonioMotorControl& s = set(args);
    const char* file = *static_cast<const char**>(args[2]->getContent());
    lx::checkConfigFile(file, kUnit, __LINE__);
    releaseFormAxes(s);
    lx::script::vRenewSetBuild(&s); // references into the old axes expire with them
    LxStdIniFile ini(file);
    s.openMotoren(ini);
    const auto& hooks = lx::script::mechanikFormHooks();
    if (TMechanikForm* form = s.pGetMechanikForm(); form && hooks.setMotors)
        hooks.setMotors(form, s.iGetNumber(), s.GetMotoren());
}

void writeIni(TIVariable**) {}

// The check covers all five hooks, which is why those below are called without a null test of
// their own. The form is made on the first call and reused later, while the axes are passed to it
// anew each time.
void showDlg(TIVariable** args) {
    TGonioMotorControl& s = set(args);
    if (!lx::script::bHaveMechanikForms()) {
        static const TLanguage::TLanguageString text(
            "Das Mechanik-Formular ist in diesem Programm nicht verfügbar.",
            "The mechanics form is not available in this program.");
        throw lx::error(lx::kErrGeneral, kUnit, __LINE__, "%s", text());
    }
    const auto& hooks = lx::script::mechanikFormHooks();
    if (!s.pGetMechanikForm())
        s.vSetMechanikForm(hooks.create());
    hooks.setMotors(s.pGetMechanikForm(), s.iGetNumber(), s.GetMotoren());
    hooks.show(s.pGetMechanikForm());
}

void hideDlg(TIVariable** args) {
    TGonioMotorControl& s = set(args);
    const auto& hooks = lx::script::mechanikFormHooks();
    if (TMechanikForm* form = s.pGetMechanikForm(); form && hooks.hide)
        hooks.hide(form);
}

void getNumberMotor(TIVariable** args) {
    args[1]->setContent(static_cast<long>(set(args).iGetNumber()));
}

// A null from GetMotor is not refused here: it is stored, and the MOTOR variable throws on its
// first use in TIMotor::motorOf.
void getMotor(TIVariable** args) {
    TGonioMotorControl& s = set(args);
    TMotor* motor = s.GetMotor(lx::script::iIntArgument(args, 2, "getMotor", kUnit, __LINE__));
    args[1]->setContent(static_cast<void*>(motor));
    // The set keeps ownership of the axis; this token lets motorOf notice that a later readIni,
    // create or destroy has made the pointer stale.
    args[1]->vSetContentLifetime(lx::script::currentSetBuild(&s));
}

// Ties the motor items of a statistics vector to the last position of the axis they name by
// number. The links go stale with the build, so a script has to call this again after readIni.
void setMotorReference(TIVariable** args) {
    TGonioMotorControl& s = set(args);
    auto* vector = static_cast<TStatistikBasicVector*>(*static_cast<void**>(args[2]->getContent()));
    if (!vector)
        throw lx::error(lx::kErrConfig, kUnit, __LINE__, "setMotorReference(): no statistics vector");
    for (int e = 0; e < vector->iGetCount(); ++e)
        for (auto& row : vector->GetAt(e)->GetResults())
            for (auto& item : row) {
                auto* cut = dynamic_cast<TResultCutMotor*>(item.get());
                if (!cut)
                    continue;
                TMotor* motor = s.GetMotor(cut->iGetMotorNumber());
                // An axis that failed to build has no position to follow: the item reads none.
                cut->vSetReference(motor ? motor->pdGetLastPosition() : nullptr);
                cut->vSetReferenceLifetime(lx::script::currentSetBuild(&s));
            }
}

constexpr const char* kIniHelp = "Read / Write of Photometer IniFile";
constexpr const char* kDialogHelp = "Show/Hide the Dialog for control and investigation purpose";
constexpr const char* kMotorHelp =
    "Get the reference of a motor for use in MOTOR.\r\nUse:\r\nMOTOR Motor\r\nMotor = "
    "gonioMotorControl.getMotor( 0)\r\n";

// The null row ends the table, because pGetMethodTable hands out a bare pointer without a length.
const TIUserBasicMethod kMethods[] = {
    {"VOID create(INT)", create, "GonioMotorControl Variable()"},
    {"VOID destroy()", destroy,
     "Explizites Löschen der Variablen mit: \"destroy(Variable)\"\r\nImplizites Löschen am nächsten "
     "Blockende.\r\n"},
    {"VOID readIni(LITERAL)", readIni, kIniHelp},
    {"VOID writeIni(LITERAL,LITERAL)", writeIni, kIniHelp},
    {"VOID showDlg()", showDlg, kDialogHelp},
    {"VOID hideDlg()", hideDlg, kDialogHelp},
    {"INT getNumberMotor()", getNumberMotor, nullptr},
    {"MOTOR getMotor( INT)", getMotor, kMotorHelp},
    {"VOID setMotorReference(STATISTICVECTOR)", setMotorReference, kMotorHelp},
    {nullptr, nullptr, nullptr},
};

} // namespace

TIGonioMotorControl::~TIGonioMotorControl() = default;
const char* TIGonioMotorControl::cpGetClassName() {
    return "GONIOMOTORCONTROL";
}
const TIUserBasicMethod* TIGonioMotorControl::pGetMethodTable() {
    return kMethods;
}
const char* TIGonioMotorControl::cpGetClassHelp() {
    return "Help for Class TIGonioMotorControl";
}
void TIGonioMotorControl::vNothing() {}

// A null variable and one that holds no set end in the same error. The reference stays good until
// create or destroy runs on the variable; readIni keeps the set and replaces only its axes.
TGonioMotorControl& TIGonioMotorControl::setOf(TIVariable* variable) {
    TGonioMotorControl* s = variable ? heldSet(variable) : nullptr;
    if (!s) {
        static const TLanguage::TLanguageString text(
            "Motorsteuerung wurde nicht erzeugt. (siehe GONIOMOTORCONTROL create).",
            "Motor set not created. (see GONIOMOTORCONTROL create).");
        throw lx::error(lx::kErrConfig, kUnit, __LINE__, "%s", text());
    }
    return *s;
}
