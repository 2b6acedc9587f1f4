// Stand-in spectrometer driver library: fills both function tables and behaves like a driver
// with a configurable number of devices. It reads its settings from the station file handed to
// InitFromIniFile, section [SpecDrvSim]:
//   Devices=<n>        devices reported by SearchDevices (default 1)
//   FailCall=<call>    one call that fails: Driver.CreateHandle, Driver.InitFromIniFile,
//                      Driver.SearchDevices, Driver.SetLanguage, File.CreateHandle, File.SetLanguage
//   FailText=<text>    the error text of that failure (default "Simulated failure of <call>")
// Calls made before the station file is handed over take FailCall and FailText from the
// environment (LX_SPECDRV_FAILCALL, LX_SPECDRV_FAILTEXT). With LX_SPECDRV_JOURNAL set, every
// call and the unloading of the library are appended to that file, one line each.
//
// Built with LX_SPECDRV_SIM_EXTRA_DRV_SLOTS or LX_SPECDRV_SIM_EXTRA_FILE_SLOTS it stands for a
// later library version with longer tables; with LX_SPECDRV_SIM_WITHOUT_FILE_TABLE it lacks
// ulSpecFile_Init; with LX_SPECDRV_SIM_WITHOUT_SEARCH it leaves the SearchDevices slot empty.
#include "Spectrometer/LxSpecDrvFunc.h"
#include "services/IniFileHandle.h"

#include <algorithm>
#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

#ifndef LX_SPECDRV_SIM_EXTRA_DRV_SLOTS
#define LX_SPECDRV_SIM_EXTRA_DRV_SLOTS 0
#endif
#ifndef LX_SPECDRV_SIM_EXTRA_FILE_SLOTS
#define LX_SPECDRV_SIM_EXTRA_FILE_SLOTS 0
#endif

namespace {

// The Init function accepts exactly this size. With two extra slots and 8-byte pointers it grows
// by 16 bytes, so a caller that passes the plain table size is turned away.
constexpr int kDrvTableSize =
    static_cast<int>(sizeof(LXSPECDRV_FUNC) + LX_SPECDRV_SIM_EXTRA_DRV_SLOTS * sizeof(void*));
constexpr unsigned long kOk = 0;
constexpr unsigned long kFailed = 1;
constexpr const char* kSection = "SpecDrvSim";

// The only names InitFromIniFile accepts for FailCall. A function that gains a failsHere check
// needs its name here as well, or a station file cannot select it.
const char* const kCallNames[] = {"Driver.CreateHandle", "Driver.InitFromIniFile", "Driver.SearchDevices",
                                  "Driver.SetLanguage",  "File.CreateHandle",      "File.SetLanguage"};

struct Spectrometer {
    std::string language = "DEU";
};
struct SpecFile {
    std::string language = "DEU";
};

// One instance serves both tables and every handle, so settings read through one spectrometer
// handle apply to the whole library. The table functions lock the mutex before they touch anything
// else here.
struct DriverState {
    std::mutex mutex;
    // Switches failsHere from the environment to failCall and failText. Nothing sets it back, not
    // even deleting the last handle.
    bool stationFileRead = false;
    int devices = 1;
    std::string failCall;
    std::string failText;
    std::string driverError;
    std::string fileError;
    // The live handles. Callers hold raw pointers, and looking them up here lets a stale or
    // foreign pointer be refused without dereferencing it.
    std::set<Spectrometer*> spectrometers;
    std::set<SpecFile*> files;
};

DriverState state;

void journal(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Opens and closes the file for each line, so earlier lines are already written if the process
// dies later. Without a path, or when the file cannot be opened, the call does nothing.
void journal(const char* fmt, ...) {
    const char* path = std::getenv("LX_SPECDRV_JOURNAL");
    if (!path || !*path)
        return;
    std::FILE* file = std::fopen(path, "a");
    if (!file)
        return;
    va_list args;
    va_start(args, fmt);
    std::vfprintf(file, fmt, args);
    va_end(args);
    std::fputc('\n', file);
    std::fclose(file);
}

struct UnloadJournal {
    ~UnloadJournal() {
        journal("unloaded (open handles: %zu)", state.spectrometers.size() + state.files.size());
    }
};
// Must stay defined after state: statics of one file are destroyed in reverse order, so this
// destructor still finds the handle sets alive when it counts them.
UnloadJournal unloadJournal;

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// True (with the error text stored) when the settings say this call fails.
bool failsHere(const char* call, std::string& error) {
    // An empty failCall equals no call name, so by default nothing fails. The environment is read
    // again on each call until a station file has been accepted.
    const std::string failCall = state.stationFileRead ? state.failCall : environment("LX_SPECDRV_FAILCALL");
    if (failCall != call)
        return false;
    const std::string text = state.stationFileRead ? state.failText : environment("LX_SPECDRV_FAILTEXT");
    error = text.empty() ? std::string("Simulated failure of ") + call : text;
    return true;
}

// Stores the text and returns the failure code, so a caller can report an error in one return
// statement. Successful calls do not clear the text; it stays until the next failure replaces it.
unsigned long fail(std::string& error, const std::string& text) {
    error = text;
    return kFailed;
}

// Cuts the text to fit and always terminates it when it succeeds: a size of 8 turns "Simulated
// failure" into "Simulat". The stored text is kept and can be fetched again.
unsigned long copyError(const std::string& error, char* buffer, int size) {
    if (!buffer || size <= 0)
        return kFailed;
    const size_t length = std::min(error.size(), static_cast<size_t>(size - 1));
    std::memcpy(buffer, error.data(), length);
    buffer[length] = '\0';
    return kOk;
}

bool validLanguage(const char* language) {
    return language && (std::strcmp(language, "DEU") == 0 || std::strcmp(language, "ENU") == 0);
}

// Hands back the text and, through result, the code of the read, so the caller decides whether a
// failed read matters.
std::string readSetting(int iniHandle, const char* key, const std::string& preset, unsigned long& result) {
    char value[256];
    result = ulIniFile_ReadStringA(iniHandle, kSection, key, preset.c_str(), value, sizeof value, nullptr, 0);
    return value;
}

// Driver table.

unsigned long drvCreateHandle(void** handle) {
    std::lock_guard lock(state.mutex);
    journal("Driver.CreateHandle");
    if (!handle)
        return fail(state.driverError, "CreateHandle: no place for the handle given");
    *handle = nullptr;
    // The caller's handle is already null here, so a simulated failure never leaves an old value
    // in it.
    if (failsHere("Driver.CreateHandle", state.driverError))
        return kFailed;
    auto* spectrometer = new Spectrometer;
    state.spectrometers.insert(spectrometer);
    *handle = spectrometer;
    return kOk;
}

unsigned long drvDeleteHandle(void** handle) {
    std::lock_guard lock(state.mutex);
    journal("Driver.DeleteHandle");
    // erase tests and removes in one step. It finds nothing for a null handle or for a second
    // deletion through a copied pointer, so the delete below runs once per object.
    if (!handle || !state.spectrometers.erase(static_cast<Spectrometer*>(*handle)))
        return fail(state.driverError, "DeleteHandle: unknown spectrometer handle");
    delete static_cast<Spectrometer*>(*handle);
    *handle = nullptr;
    return kOk;
}

unsigned long drvGetErrorText(char* buffer, int size) {
    std::lock_guard lock(state.mutex);
    return copyError(state.driverError, buffer, size);
}

unsigned long drvInitFromIniFile(void* handle, int iniHandle) {
    std::lock_guard lock(state.mutex);
    journal("Driver.InitFromIniFile");
    if (!state.spectrometers.contains(static_cast<Spectrometer*>(handle)))
        return fail(state.driverError, "InitFromIniFile: unknown spectrometer handle");

    unsigned long result = 0;
    // This first read also shows whether the file handle works at all; its code ends up in the
    // error text.
    const std::string devices = readSetting(iniHandle, "Devices", "1", result);
    if (result != kIniFileOk) {
        // snprintf, not std::to_string: its unique symbols would keep the library loaded when unloaded.
        char text[128];
        std::snprintf(text, sizeof text,
                      "InitFromIniFile: initialisation file handle %d cannot be read (code %lu)", iniHandle,
                      result);
        return fail(state.driverError, text);
    }
    // The environment values go in as presets, so a failure chosen there stays in force when the
    // station file does not name one.
    const std::string failCall =
        readSetting(iniHandle, "FailCall", environment("LX_SPECDRV_FAILCALL"), result);
    const std::string failText =
        readSetting(iniHandle, "FailText", environment("LX_SPECDRV_FAILTEXT"), result);

    int count = -1;
    const auto [end, error] = std::from_chars(devices.data(), devices.data() + devices.size(), count);
    // The whole text must be a number: "3" passes, "3x" stops before the end, an empty text is a
    // parse error and "-1" parses but is negative. "0" is allowed and simulates a station without
    // devices.
    if (error != std::errc() || end != devices.data() + devices.size() || count < 0)
        return fail(state.driverError, "[SpecDrvSim] Devices: '" + devices + "' is not a number of devices");
    // A misspelt name would match no call and the failure would silently never happen, so it is
    // refused here. Empty means no failure is wanted.
    if (!failCall.empty() &&
        std::find_if(std::begin(kCallNames), std::end(kCallNames),
                     [&](const char* name) { return failCall == name; }) == std::end(kCallNames))
        return fail(state.driverError, "[SpecDrvSim] FailCall: unknown call '" + failCall + "'");

    // Settings are stored only after all checks have passed, so a rejected station file leaves the
    // previous ones in force.
    state.devices = count;
    state.failCall = failCall;
    state.failText = failText;
    state.stationFileRead = true;
    // Checked after storing, so a station file can make the very call that reads it fail. The new
    // settings stay in force even then.
    if (failsHere("Driver.InitFromIniFile", state.driverError))
        return kFailed;
    return kOk;
}

unsigned long drvSetLanguage(void* handle, const char* language) {
    std::lock_guard lock(state.mutex);
    journal("Driver.SetLanguage %s", language ? language : "(null)");
    auto* spectrometer = static_cast<Spectrometer*>(handle);
    if (!state.spectrometers.contains(spectrometer))
        return fail(state.driverError, "SetLanguage: unknown spectrometer handle");
    if (!validLanguage(language))
        return fail(state.driverError,
                    std::string("SetLanguage: unsupported language '") + (language ? language : "") + "'");
    // Comes after the argument checks: a wrong handle or language reports its own error, not the
    // simulated one.
    if (failsHere("Driver.SetLanguage", state.driverError))
        return kFailed;
    spectrometer->language = language;
    return kOk;
}

// The build without the SearchDevices slot has no reference to this function, which would
// otherwise draw an unused-function warning.
[[maybe_unused]] unsigned long drvSearchDevices(void* handle, int* count) {
    std::lock_guard lock(state.mutex);
    journal("Driver.SearchDevices");
    if (!state.spectrometers.contains(static_cast<Spectrometer*>(handle)))
        return fail(state.driverError, "SearchDevices: unknown spectrometer handle");
    if (!count)
        return fail(state.driverError, "SearchDevices: no place for the count given");
    // On this failure the caller's count is left untouched.
    if (failsHere("Driver.SearchDevices", state.driverError))
        return kFailed;
    *count = state.devices;
    return kOk;
}

#ifndef LX_SPECDRV_SIM_WITHOUT_FILE_TABLE
// File table.

unsigned long fileCreateHandle(void** handle) {
    std::lock_guard lock(state.mutex);
    journal("File.CreateHandle");
    if (!handle)
        return fail(state.fileError, "CreateHandle: no place for the handle given");
    *handle = nullptr;
    // File handles have no InitFromIniFile of their own. This call follows the station file only
    // if a spectrometer handle has read it before, else the environment.
    if (failsHere("File.CreateHandle", state.fileError))
        return kFailed;
    auto* file = new SpecFile;
    state.files.insert(file);
    *handle = file;
    return kOk;
}

unsigned long fileDeleteHandle(void** handle) {
    std::lock_guard lock(state.mutex);
    journal("File.DeleteHandle");
    // The two kinds of handle live in separate sets, so a spectrometer handle passed here is
    // refused.
    if (!handle || !state.files.erase(static_cast<SpecFile*>(*handle)))
        return fail(state.fileError, "DeleteHandle: unknown file handle");
    delete static_cast<SpecFile*>(*handle);
    *handle = nullptr;
    return kOk;
}

unsigned long fileGetErrorText(char* buffer, int size) {
    std::lock_guard lock(state.mutex);
    // File calls keep their own error text, so a failure here does not overwrite the one the
    // driver table reports.
    return copyError(state.fileError, buffer, size);
}

unsigned long fileSetLanguage(void* handle, const char* language) {
    std::lock_guard lock(state.mutex);
    journal("File.SetLanguage %s", language ? language : "(null)");
    auto* file = static_cast<SpecFile*>(handle);
    if (!state.files.contains(file))
        return fail(state.fileError, "SetLanguage: unknown file handle");
    if (!validLanguage(language))
        return fail(state.fileError,
                    std::string("SetLanguage: unsupported language '") + (language ? language : "") + "'");
    if (failsHere("File.SetLanguage", state.fileError))
        return kFailed;
    file->language = language;
    return kOk;
}
#endif

} // namespace

extern "C" unsigned long ulSpecDrv_Init(LXSPECDRV_FUNC* table, int size) {
    // Written before the check, so the journal also shows the size of a refused request.
    journal("ulSpecDrv_Init %d", size);
    if (!table || size != kDrvTableSize)
        return kFailed;
    *table = LXSPECDRV_FUNC{};
    // The table was cleared just above, so a slot not assigned below reads as null; callers can
    // detect a missing SearchDevices that way.
    table->CreateHandle = drvCreateHandle;
    table->DeleteHandle = drvDeleteHandle;
    table->GetErrorText = drvGetErrorText;
    table->InitFromIniFile = drvInitFromIniFile;
    table->SetLanguage = drvSetLanguage;
#ifndef LX_SPECDRV_SIM_WITHOUT_SEARCH
    table->SearchDevices = drvSearchDevices;
#endif
    return kOk;
}

#ifndef LX_SPECDRV_SIM_WITHOUT_FILE_TABLE
constexpr int kFileTableSize =
    static_cast<int>(sizeof(LXSPECFILE_FUNC) + LX_SPECDRV_SIM_EXTRA_FILE_SLOTS * sizeof(void*));

extern "C" unsigned long ulSpecFile_Init(LXSPECFILE_FUNC* table, int size) {
    journal("ulSpecFile_Init %d", size);
    // A size mismatch returns before the table is written, so the caller's content stays as it
    // was.
    if (!table || size != kFileTableSize)
        return kFailed;
    *table = LXSPECFILE_FUNC{};
    table->CreateHandle = fileCreateHandle;
    table->DeleteHandle = fileDeleteHandle;
    table->GetErrorText = fileGetErrorText;
    table->SetLanguage = fileSetLanguage;
    return kOk;
}
#endif
