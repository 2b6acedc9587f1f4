#pragma once
// Binding of the spectrometer driver library named in the station file: loads it, fills both
// function tables, creates the spectrometer and file handles and sets the driver's language.
// Releases the handles (file handle first) and then the library.
#include "Spectrometer/LxSpecDrvFunc.h"
#include "platform/Loader.h"

#include <string>

class TSpecDrvBinding {
public:
    static constexpr const char* kDefaultLibrary = "LxSpecDrvJeti-BC.dll";

    TSpecDrvBinding() = default;
    ~TSpecDrvBinding() { vRelease(); }
    TSpecDrvBinding(const TSpecDrvBinding&) = delete;
    TSpecDrvBinding& operator=(const TSpecDrvBinding&) = delete;

    // True to start the measuring form, false when the operator chose not to start without a
    // spectrometer. An empty path opens no file: the default library is bound without a
    // spectrometer handle. Failures are registered and thrown as unsigned long.
    // givenPath is the station file as the command line names it, for the report of a file that
    // cannot be read.
    bool bBind(const std::string& iniPath, const std::string& givenPath = {});
    // Deletes the file handle, then the spectrometer handle, then unloads the library.
    void vRelease();

    void* pGetSpectrometerHandle() const { return spectrometer_; }
    void* pGetFileHandle() const { return file_; }
    const LXSPECDRV_FUNC& driverTable() const { return driverTable_; }
    const LXSPECFILE_FUNC& fileTable() const { return fileTable_; }
    const std::string& sGetLibraryName() const { return libraryName_; }

private:
    bool bBindSteps(const std::string& iniPath, const std::string& givenPath, int& iniHandle);
    void vBindDriverTable();
    void vOpenSpectrometer(int iniHandle, bool& start);
    void vBindFileTable();
    [[noreturn]] void vThrowTableError(LxSpecErrorTextFunc getErrorText, int line, const std::string& step);
    std::string withLibrary(const char* text) const;

    plat::Library library_;
    std::string libraryName_ = kDefaultLibrary;
    std::string stationFolder_; // a relative library path counts from here
    LXSPECDRV_FUNC driverTable_{};
    LXSPECFILE_FUNC fileTable_{};
    void* spectrometer_ = nullptr;
    void* file_ = nullptr;
};
