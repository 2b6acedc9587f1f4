#pragma once
// Child processes of a test: a program with standard input from /dev/null and standard output and
// error captured in files of a folder, a program with standard input and output on pipes, or a
// forked copy of the test process that runs a piece of the test. Settings ("NAME=value") are
// added to the inherited environment and replace inherited entries of the same name.
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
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

// The inherited environment with the settings in place of entries of the same name.
inline std::vector<std::string> environmentWith(const std::vector<std::string>& settings) {
    std::vector<std::string> entries(settings);
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        const auto equals = entry.find('=');
        const std::string name = equals == std::string::npos ? entry : entry.substr(0, equals + 1);
        bool replaced = false;
        for (const std::string& s : settings)
            replaced = replaced || s.compare(0, name.size(), name) == 0;
        if (!replaced)
            entries.push_back(entry);
    }
    return entries;
}

namespace detail {

// Spawns the program with the file actions; -1 when it cannot be started.
inline pid_t spawn(std::vector<std::string> args, const std::vector<std::string>& settings,
                   const posix_spawn_file_actions_t& actions) {
    std::vector<char*> argv, envp;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment = environmentWith(settings);
    for (auto& e : environment)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    return posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0 ? pid : -1;
}

} // namespace detail

// Waits for a child; its exit status, 128 + signal when a signal ended it, -1 when it cannot be
// waited for.
inline int waitProcess(pid_t pid) {
    int status = 0;
    if (pid <= 0 || waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Runs body (returning the exit status) in a forked copy of this process, which ends with it;
// -1 when the fork fails. waitProcess waits for it.
template <typename Body> pid_t forkProcess(Body&& body) {
    const pid_t pid = fork();
    if (pid == 0)
        _exit(body());
    return pid;
}

// Starts a program whose standard output and error go to files in the folder; -1 when it cannot
// be started. finishProcess waits for it.
inline pid_t startProcess(std::vector<std::string> args, const std::string& folder,
                          const std::vector<std::string>& settings = {}) {
    const std::string out = folder + "/stdout", err = folder + "/stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    const pid_t pid = detail::spawn(std::move(args), settings, actions);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

inline ProcessOutcome finishProcess(pid_t pid, const std::string& folder) {
    ProcessOutcome result;
    if (pid > 0)
        result.status = waitProcess(pid);
    result.out = readFile(folder + "/stdout");
    result.err = readFile(folder + "/stderr");
    return result;
}

inline ProcessOutcome runProcess(std::vector<std::string> args, const std::string& folder,
                                 const std::vector<std::string>& settings = {}) {
    return finishProcess(startProcess(std::move(args), folder, settings), folder);
}

// A program with its standard input and output on pipes; its standard error is the test's. The
// object closes its input and waits for it.
class PipedProcess {
public:
    PipedProcess(std::vector<std::string> args, const std::vector<std::string>& settings = {}) {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0)
            return;
        if (pipe2(out, O_CLOEXEC) != 0) {
            close(in[0]);
            close(in[1]);
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        pid_ = detail::spawn(std::move(args), settings, actions);
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        input_ = in[1];
        output_ = fdopen(out[0], "r");
    }
    ~PipedProcess() {
        closeInput();
        wait();
        if (output_)
            fclose(output_);
    }
    PipedProcess(const PipedProcess&) = delete;
    PipedProcess& operator=(const PipedProcess&) = delete;

    // The next line of its output without the line end; empty at its end.
    std::string readLine() {
        char line[256];
        if (!output_ || !fgets(line, sizeof line, output_))
            return {};
        std::string text(line);
        if (!text.empty() && text.back() == '\n')
            text.pop_back();
        return text;
    }
    void send(const std::string& text) {
        if (input_ >= 0 && write(input_, text.data(), text.size()) < 0)
            closeInput();
    }
    void closeInput() {
        if (input_ >= 0)
            close(input_);
        input_ = -1;
    }
    // Its exit status as waitProcess gives it; the same on every call.
    int wait() {
        if (pid_ > 0) {
            status_ = waitProcess(pid_);
            pid_ = -1;
        }
        return status_;
    }

private:
    pid_t pid_ = -1;
    int input_ = -1;
    FILE* output_ = nullptr;
    int status_ = -1;
};

} // namespace testsupport
