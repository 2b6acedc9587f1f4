/*
 * Loads a spectrometer driver library and opens the device and the file handle through the
 * function tables it fills. The station file supplies the library name, then the driver table is
 * bound, the device is opened and searched for, and the file table comes last. Without a station
 * file the device steps are left out and the library name already held is used. Failures leave
 * bBind as registered errors thrown as a number, while a false result means the operator declined
 * to start without a spectrometer. The library, tables and handles are members that vRelease gives
 * back together.
 */
#include "Spectrometer/SpecDrvBinding.h"

#include "platform/MessageHook.h"
#include "services/IniFileHandle.h"
#include "services/TLanguage.h"
#include "services/lxexception.h"

#include <exception>
#include <filesystem>
#include <system_error>
#include <unistd.h>

namespace {

constexpr const char* kUnit = "Spektrometer";
constexpr unsigned long kPathSize = 260;

// The station file, open for the duration of the binding.
class OpenIniFile {
public:
    // Frees the station file on each way out of bBind, exceptions included. A handle of 0 means it
    // was never opened.
    ~OpenIniFile() {
        if (handle)
            ulIniFile_DeleteHandle(&handle);
    }
    int handle = 0;
};

const char* languageCode() {
    return TLanguage::isEnglisch() ? "ENU" : "DEU";
}

// Checks just the slots this code calls. Reserved slots may be null without making the library
// unusable.
bool complete(const LXSPECDRV_FUNC& table) {
    return table.CreateHandle && table.DeleteHandle && table.GetErrorText && table.InitFromIniFile &&
           table.SetLanguage && table.SearchDevices;
}

bool complete(const LXSPECFILE_FUNC& table) {
    return table.CreateHandle && table.DeleteHandle && table.GetErrorText && table.SetLanguage;
}

// Where the station file was looked for and why it could not be read.
std::string sUnreadableStationFile(const std::string& iniPath, const std::string& givenPath) {
    namespace fs = std::filesystem;
    // With an error code these calls report trouble through it instead of throwing a filesystem
    // error, which would replace the error being described.
    std::error_code ec;
    // Normalizing works on the text of the path alone, so /opt/lum/../st.ini is reported as
    // /opt/st.ini.
    const fs::path resolved = fs::absolute(fs::path(iniPath), ec).lexically_normal();
    const fs::file_status status = fs::status(resolved, ec);
    // Stays in place for a file that exists and may be read but still could not be opened as an
    // ini file. Folders are tested before the permission, since a folder can pass the access
    // check.
    const char* reason = "cannot be read";
    if (!fs::exists(status))
        reason = "not found";
    else if (fs::is_directory(status))
        reason = "is a folder";
    else if (::access(resolved.c_str(), R_OK) != 0)
        reason = "no read permission";
    const std::string given = givenPath.empty() ? iniPath : givenPath;
    return "Station file '" + given + "' (-u=), resolved to '" + resolved.string() + "': " + reason;
}

} // namespace

std::string TSpecDrvBinding::withLibrary(const char* text) const {
    return std::string(text) + " (library '" + libraryName_ + "')";
}

void TSpecDrvBinding::vThrowTableError(LxSpecErrorTextFunc getErrorText, int line, const std::string& step) {
    // Starts out empty, so a library that writes nothing yields an empty message rather than
    // random bytes.
    char text[kLxSpecErrorTextSize] = "";
    getErrorText(text, kLxSpecErrorTextSize);
    // Ends the text even if the library fills all 1024 bytes.
    text[kLxSpecErrorTextSize - 1] = '\0';
    // The driver's text is passed as an argument, so a percent sign in it is not taken for a
    // format. The line number comes from the caller and points to the step that failed, not to
    // this helper.
    lx::error(lx::kErrGeneral, kUnit, line, "%s", text);
    throw lx::trace(kUnit, line, "%s", step.c_str());
}

// One catch for the whole binding. Unlike the operation guard it adds only a trace line to an
// error that is already registered, whatever was thrown.
bool TSpecDrvBinding::bBind(const std::string& iniPath, const std::string& givenPath) {
    // Declared outside the try block, so the station file stays open while the handlers below run
    // and is closed afterwards.
    OpenIniFile ini;
    try {
        return bBindSteps(iniPath, givenPath, ini.handle);
    } catch (unsigned long) {
        throw lx::trace(kUnit, __LINE__, nullptr);
    } catch (const std::exception& e) {
        if (lx::getErrorCode() != 0)
            throw lx::trace(kUnit, __LINE__, "%s", e.what());
        throw lx::error(lx::kErrGeneral, kUnit, __LINE__, "%s", e.what());
    } catch (...) {
        if (lx::getErrorCode() != 0)
            throw lx::trace(kUnit, __LINE__, "Unknown error");
        throw lx::error(lx::kErrGeneral, kUnit, __LINE__, "Unknown error");
    }
}

bool TSpecDrvBinding::bBindSteps(const std::string& iniPath, const std::string& givenPath, int& iniHandle) {
    if (!iniPath.empty()) {
        if (ulIniFile_CreateHandleA(kIniFileReadExisting, 0, iniPath.c_str(), &iniHandle) != kIniFileOk) {
            lx::error(0, kUnit, __LINE__, "Error reading ini file (%s)", iniPath.c_str());
            throw lx::trace(kUnit, __LINE__, "%s", sUnreadableStationFile(iniPath, givenPath).c_str());
        }
        char library[kPathSize] = "";
        ulIniFile_ReadStringA(iniHandle, "Driver", "Library", "", library, kPathSize, nullptr, 0);
        if (!*library)
            throw lx::error(lx::kErrConfig, kUnit, __LINE__,
                            "Library file name missing in initialization file '%s'", iniPath.c_str());
        // Replaced only after a name has been read, so a station file without one leaves the
        // previous name in place.
        libraryName_ = library;
        std::error_code ignored;
        // For /data/st/a.ini this is /data/st, which is handed to the library loader along with
        // the name. If the absolute path cannot be formed, the folder is empty.
        stationFolder_ = std::filesystem::absolute(iniPath, ignored).parent_path().string();
    }

    // Must come first, because it loads the library that the later steps take their functions
    // from.
    vBindDriverTable();
    if (iniHandle) {
        // Preset to true, since vOpenSpectrometer changes it only when no device was found.
        bool start = true;
        vOpenSpectrometer(iniHandle, start);
        if (!start)
            return false;
    }
    vBindFileTable();
    return true;
}

void TSpecDrvBinding::vBindDriverTable() {
    if (!library_.open(libraryName_, stationFolder_)) {
        lx::error(lx::kErrConfig, kUnit, __LINE__, "Error loading library '%s' (Errorcode 0x%08lx)",
                  libraryName_.c_str(), library_.lastError());
        throw lx::trace(kUnit, __LINE__, "%s", library_.lastErrorText().c_str());
    }
    const auto init = library_.function<LxSpecDrvInitFunc>("ulSpecDrv_Init");
    if (!init)
        throw lx::error(0, kUnit, __LINE__, "Library '%s': Function '%s' missing (Errorcode 0x%08lx)",
                        libraryName_.c_str(), "ulSpecDrv_Init()", library_.lastError());
    // A table with an empty slot that is called below is as unusable as a refused one.
    if (init(&driverTable_, kLxSpecDrvFuncSize) != 0 || !complete(driverTable_)) {
        // Clears whatever the library has written, so that vRelease finds no DeleteHandle and does
        // not call into a rejected table.
        driverTable_ = LXSPECDRV_FUNC{};
        throw lx::error(lx::kErrLibraryVersion, kUnit, __LINE__,
                        "Dll '%s' cannot initialised: incompatible or wrong DLL version",
                        libraryName_.c_str());
    }
}

void TSpecDrvBinding::vOpenSpectrometer(int iniHandle, bool& start) {
    // The handle is created, configured from the station file and then used for the search; each
    // step needs the one before.
    if (driverTable_.CreateHandle(&spectrometer_) != 0)
        vThrowTableError(driverTable_.GetErrorText, __LINE__,
                         withLibrary("Error creating spectrometer-handle"));
    if (driverTable_.InitFromIniFile(spectrometer_, iniHandle) != 0)
        vThrowTableError(driverTable_.GetErrorText, __LINE__,
                         withLibrary("Error initializing spectrometer-device"));
    int count = 0;
    if (driverTable_.SearchDevices(spectrometer_, &count) != 0)
        vThrowTableError(driverTable_.GetErrorText, __LINE__,
                         withLibrary("Error searching spectrometer-devices"));

    if (count <= 0) {
        static const TLanguage::TLanguageString caption("Fehler", "Error");
        static const TLanguage::TLanguageString text(
            "Es wurde kein Spektrometer gefunden!\r\nMit der Anwendung können keine Messungen durchgeführt "
            "werden.\r\nSoll die Anwendung trotzdem gestartet werden?",
            "It was not a spectrometer found\r\nNo measurements can be conducted.\r\nContinue with the start "
            "of the application?");
        const auto answer = plat::showMessage(caption(), text(), plat::MessageButtons::OkCancel);
        // The handle is not kept when no device was found, whichever answer was given, and the
        // language call below is skipped.
        if (spectrometer_)
            driverTable_.DeleteHandle(&spectrometer_);
        // Only Cancel stops the start. With a count of 0 and the answer Ok, start is true and
        // bBindSteps goes on to the file table.
        start = answer != plat::MessageAnswer::Cancel;
        return;
    }
    if (driverTable_.SetLanguage(spectrometer_, languageCode()) != 0)
        vThrowTableError(driverTable_.GetErrorText, __LINE__, "Error on call LXSPECDRV_FUNC::SetLanguage()");
}

void TSpecDrvBinding::vBindFileTable() {
    // Taken from the same library as the driver table, so vBindDriverTable must have succeeded
    // before.
    const auto init = library_.function<LxSpecFileInitFunc>("ulSpecFile_Init");
    if (!init)
        throw lx::error(0, kUnit, __LINE__, "Library '%s': Function '%s' missing (Errorcode 0x%08lx)",
                        libraryName_.c_str(), "ulSpecFile_Init()", library_.lastError());
    if (init(&fileTable_, kLxSpecFileFuncSize) != 0 || !complete(fileTable_)) {
        fileTable_ = LXSPECFILE_FUNC{};
        throw lx::error(lx::kErrLibraryVersion, kUnit, __LINE__,
                        "Dll '%s' cannot initialised: Incompatible or wrong DLL version",
                        libraryName_.c_str());
    }
    if (fileTable_.CreateHandle(&file_) != 0)
        vThrowTableError(fileTable_.GetErrorText, __LINE__,
                         withLibrary("Error creating spectrometer-handle"));
    if (fileTable_.SetLanguage(file_, languageCode()) != 0)
        vThrowTableError(fileTable_.GetErrorText, __LINE__, "Error on call LXSPECFILE_FUNC::SetLanguage()");
}

void TSpecDrvBinding::vRelease() {
    // Each handle is checked separately, so this also works after a binding that stopped halfway.
    if (file_ && fileTable_.DeleteHandle)
        fileTable_.DeleteHandle(&file_);
    if (spectrometer_ && driverTable_.DeleteHandle)
        driverTable_.DeleteHandle(&spectrometer_);
    file_ = nullptr;
    spectrometer_ = nullptr;
    // The tables point into the library's code and must not outlive it. The handles are deleted
    // earlier for the same reason, as DeleteHandle needs the library loaded. Clearing everything
    // makes a second call skip both deletions.
    driverTable_ = LXSPECDRV_FUNC{};
    fileTable_ = LXSPECFILE_FUNC{};
    library_.close();
}
