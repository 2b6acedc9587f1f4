#pragma once
// Sectioned initialisation files: "[Section]" lines, then KEY=VALUE lines. Sections and keys are
// compared without regard to case; ';' and '#' start comment lines; lines that cannot be read
// are skipped and the rest of the file is read. A file beyond the bounds of lx::readTextLines
// is not read at all (sGetLoadProblem says why).
#include <string>
#include <utility>
#include <vector>

using TIniFilename = std::string;

class LxIniFile {
public:
    LxIniFile() = default;
    virtual ~LxIniFile() = default;

    const char* cpGetFileName() const { return fileName_.c_str(); }
    bool bIsLoaded() const { return loaded_; }
    // Why a file that opened could not be read (too large, a line too long, a read error); empty
    // when it was read or could not be opened at all.
    const std::string& sGetLoadProblem() const { return loadProblem_; }

    bool bReadString(const std::string& section, const std::string& key, std::string& value) const;
    void vWriteString(const std::string& section, const std::string& key, const std::string& value);
    std::vector<std::string> sectionNames() const;

    // Removes the subsections, the sections whose name contains a backslash ("Motor1\Preset").
    void vDeleteSubsections();
    // The whole file as text, and the size of that text including its terminating zero.
    void vWriteToString(char* buffer) const;
    unsigned uGetStringSize() const;
    std::string toString() const;
    bool bSave() const;

protected:
    bool bLoad(const std::string& fileName);

private:
    struct Section {
        std::string name;
        std::vector<std::pair<std::string, std::string>> entries;
    };
    Section* find(const std::string& section);
    const Section* find(const std::string& section) const;

    std::string fileName_;
    bool loaded_ = false;
    std::string loadProblem_;
    std::vector<Section> sections_;
};

class LxStdIniFile : public LxIniFile {
public:
    explicit LxStdIniFile(const TIniFilename& fileName) { bLoad(fileName); }
};

// Leave the output unchanged when the entry is missing (the caller presets the default).
// ReadIniInteger also leaves it, and returns false, for a value without a leading number or one
// beyond the range of int; a caller that must tell these apart reads the text.
bool ReadIniInteger(const LxIniFile& file, const std::string& section, const std::string& key, int& value);
bool ReadIniString(const LxIniFile& file, const std::string& section, const std::string& key,
                   std::string& value);
