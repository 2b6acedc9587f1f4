/*
 * Holds an initialisation file as a list of sections with their entries, both in file order and
 * searched from the front. bLoad fills the list, bReadString and vWriteString reach it through
 * find(), and toString turns it back into text for bSave, vWriteToString and uGetStringSize.
 * Comments and skipped lines are not stored, so a saved file no longer has them. vWriteString
 * changes memory only; bSave puts the result on disk.
 */
#include "services/LxIniFile.h"

#include "services/NumberText.h"
#include "services/TextFile.h"

#include <climits>
#include <cstring>
#include <fstream>

bool LxIniFile::bLoad(const std::string& fileName) {
    fileName_ = fileName;
    sections_.clear();
    std::vector<std::string> lines;
    loaded_ = lx::readTextLines(fileName, lines, &loadProblem_);
    Section* current = nullptr;
    for (const auto& raw : lines) {
        const std::string line = lx::trim(raw);
        if (line.empty() || line[0] == ';' || line[0] == '#')
            continue;
        if (line[0] == '[') {
            const auto close = line.find(']');
            if (close == std::string::npos)
                continue;
            // Text after the ']' is ignored: "[ Motor1 ] left" opens "Motor1".
            const std::string name = lx::trim(line.substr(1, close - 1));
            // A section name that occurs again continues the earlier section, so its entries are
            // merged.
            current = find(name);
            if (!current) {
                sections_.push_back(Section{name, {}});
                // push_back may move the sections, so current has to be taken anew after it.
                current = &sections_.back();
            }
            continue;
        }
        const auto eq = line.find('=');
        if (eq == std::string::npos || eq == 0)
            continue;
        // Entries ahead of the first header go into a section with an empty name.
        if (!current) {
            sections_.push_back(Section{"", {}});
            current = &sections_.back();
        }
        // Splits at the first '=', so "A=B=C" has the value "B=C". Repeated keys are all kept, and
        // bReadString finds the first.
        current->entries.emplace_back(lx::trim(line.substr(0, eq)), lx::trim(line.substr(eq + 1)));
    }
    return loaded_;
}

LxIniFile::Section* LxIniFile::find(const std::string& section) {
    for (auto& s : sections_)
        if (lx::equalsNoCase(s.name, section))
            return &s;
    return nullptr;
}

const LxIniFile::Section* LxIniFile::find(const std::string& section) const {
    // The cast is allowed because the other find() changes nothing.
    return const_cast<LxIniFile*>(this)->find(section);
}

bool LxIniFile::bReadString(const std::string& section, const std::string& key, std::string& value) const {
    const Section* s = find(section);
    if (!s)
        return false;
    for (const auto& [k, v] : s->entries)
        if (lx::equalsNoCase(k, key)) {
            value = v;
            return true;
        }
    return false;
}

void LxIniFile::vWriteString(const std::string& section, const std::string& key, const std::string& value) {
    Section* s = find(section);
    if (!s) {
        sections_.push_back(Section{section, {}});
        s = &sections_.back();
    }
    // Changes the first match, the same one bReadString returns, so a written value is read back
    // even when the key is repeated.
    for (auto& [k, v] : s->entries)
        if (lx::equalsNoCase(k, key)) {
            v = value;
            return;
        }
    s->entries.emplace_back(key, value);
}

std::vector<std::string> LxIniFile::sectionNames() const {
    std::vector<std::string> names;
    for (const auto& s : sections_)
        names.push_back(s.name);
    return names;
}

void LxIniFile::vDeleteSubsections() {
    std::erase_if(sections_, [](const Section& s) { return s.name.find('\\') != std::string::npos; });
}

std::string LxIniFile::toString() const {
    std::string text;
    for (const auto& s : sections_) {
        // The nameless section needs no header at the front. Further back it gets "[]", as its
        // entries would otherwise join the section before it when loaded again.
        if (!s.name.empty() || &s != &sections_.front())
            text += "[" + s.name + "]\n";
        for (const auto& [k, v] : s.entries)
            text += k + "=" + v + "\n";
    }
    return text;
}

// The buffer must have at least uGetStringSize() characters, asked for after the last change to
// the contents.
void LxIniFile::vWriteToString(char* buffer) const {
    const std::string text = toString();
    std::memcpy(buffer, text.c_str(), text.size() + 1);
}

unsigned LxIniFile::uGetStringSize() const {
    return static_cast<unsigned>(toString().size() + 1);
}

bool LxIniFile::bSave() const {
    // Opening with trunc empties an existing file before the new text is written.
    std::ofstream out(fileName_, std::ios::binary | std::ios::trunc);
    out << toString();
    return static_cast<bool>(out);
}

bool ReadIniInteger(const LxIniFile& file, const std::string& section, const std::string& key, int& value) {
    std::string text;
    if (!file.bReadString(section, key, text))
        return false;
    // Scanned as long so that the range of int can be tested before the cast.
    long number = 0;
    // A number beyond the range of int is no value for it: the preset stays.
    if (lx::scanLeadingLong(text, number) != lx::NumberFit::kFits || number < INT_MIN || number > INT_MAX)
        return false;
    value = static_cast<int>(number);
    return true;
}

bool ReadIniString(const LxIniFile& file, const std::string& section, const std::string& key,
                   std::string& value) {
    return file.bReadString(section, key, value);
}
