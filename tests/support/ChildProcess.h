#pragma once
// Runs a program as a child process with standard input from /dev/null and standard output and
// error captured in files of a folder; waits for it and returns its exit status and output.
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace testsupport {

struct ProcessOutcome {
    int status = -1; // exit status, or 128 + signal
    std::string out;
    std::string err;
};

inline std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Starts a program whose standard output and error go to files in the folder; -1 when it cannot
// be started. finishProcess waits for it.
inline pid_t startProcess(std::vector<std::string> args, const std::string& folder) {
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string out = folder + "/stdout", err = folder + "/stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = 0;
    const bool started = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    return started ? pid : -1;
}

inline ProcessOutcome finishProcess(pid_t pid, const std::string& folder) {
    ProcessOutcome result;
    if (pid > 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    result.out = readFile(folder + "/stdout");
    result.err = readFile(folder + "/stderr");
    return result;
}

inline ProcessOutcome runProcess(std::vector<std::string> args, const std::string& folder) {
    return finishProcess(startProcess(std::move(args), folder), folder);
}

} // namespace testsupport
