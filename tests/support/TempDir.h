#pragma once
// A temporary folder for key files, removed with the object. Failing to make the folder or to
// write a file throws std::runtime_error.
#include "services/CfgParameter.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace testsupport {

class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "lxcoreXXXXXX").string();
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("cannot make a temporary folder from " + pattern);
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    std::string write(const std::string& name, const std::string& content) const {
        const std::string target = file(name);
        std::ofstream out(target);
        out << content;
        out.close();
        if (!out)
            throw std::runtime_error("cannot write " + target);
        lx::clearCfgCache();
        return target;
    }

private:
    std::string path_;
};

} // namespace testsupport
