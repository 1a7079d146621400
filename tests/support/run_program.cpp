/*
 * Starts programs as child processes with an adjusted environment and reports how they ended. One
 * path feeds standard input and gathers both outputs through pipes under a deadline; the other
 * sends output to files, waits for a condition and then interrupts the child with SIGINT. Both
 * build their argument and environment arrays with the same helpers and reap the child before
 * returning its exit status.
 */
#include "support/run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace vemira::test {
namespace {

std::vector<std::string> MergedEnvironment(const std::vector<std::pair<std::string, std::string>>& extra) {
    std::vector<std::string> merged;
    for (char** entry = environ; *entry; ++entry) {
        const std::string variable = *entry;
        bool replaced = false;
        // The "=" is part of the match, so replacing PATH drops PATH=/bin but keeps PATHS=1.
        // Inherited entries are left out because a name listed twice could still give the child
        // its old value.
        for (const auto& [name, value] : extra)
            if (variable.rfind(name + "=", 0) == 0) replaced = true;
        if (!replaced) merged.push_back(variable);
    }
    for (const auto& [name, value] : extra) merged.push_back(name + "=" + value);
    return merged;
}

// The pointers borrow from the strings, so texts must outlive them and stay unchanged until the
// spawn; the closing null marks the end of the array.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (auto& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

ProgramResult RunProgram(const std::string& path, const std::vector<std::string>& args,
                         const std::vector<std::pair<std::string, std::string>>& environment,
                         const std::string& input, int timeoutSeconds) {
    int inPipe[2], outPipe[2], errPipe[2];
    // Close-on-exec keeps the child from inheriting the raw pipe ends. If it held the write end of
    // its own input, it would not see end of file there. The copies made by dup2 on 0, 1 and 2 do
    // stay open.
    if (pipe2(inPipe, O_CLOEXEC) != 0 || pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);

    std::vector<std::string> argv = {path};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> envp = MergedEnvironment(environment);
    auto argvPointers = Pointers(argv);
    auto envPointers = Pointers(envp);

    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, path.c_str(), &actions, nullptr, argvPointers.data(), envPointers.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop the child's ends: while it held a write end of an output pipe, reading
    // that pipe would not reach end of file and the loop below would run on to the deadline.
    close(inPipe[0]);
    close(outPipe[1]);
    close(errPipe[1]);
    if (spawned != 0) {
        close(inPipe[1]);
        close(outPipe[0]);
        close(errPipe[0]);
        throw std::runtime_error("cannot start " + path + ": " + std::strerror(spawned));
    }

    ProgramResult result;
    size_t written = 0;
    int inFd = inPipe[1];
    // With nothing to send, the child sees end of input at once.
    if (input.empty()) {
        close(inFd);
        inFd = -1;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    bool outOpen = true, errOpen = true;
    while (outOpen || errOpen) {
        pollfd fds[3] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}, {inFd, POLLOUT, 0}};
        // Worked out afresh each round, so the timeout covers the whole run and not each wait. At
        // zero the child is killed, and the result keeps the output read so far with exit status
        // -1.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            kill(pid, SIGKILL);
            break;
        }
        // Once the input is closed, the count of 2 leaves its entry, which is last in the array,
        // out of the poll.
        if (poll(fds, inFd >= 0 ? 3 : 2, static_cast<int>(left.count())) < 0) break;
        char buffer[65536];
        for (int i = 0; i < 2; ++i) {
            // A hang-up can arrive without readable data; the read then returns 0, which marks
            // that output as finished.
            if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) (i == 0 ? result.out : result.err).append(buffer, static_cast<size_t>(n));
            else (i == 0 ? outOpen : errOpen) = false;
        }
        if (inFd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
            const ssize_t n = write(inFd, input.data() + written, input.size() - written);
            if (n > 0) written += static_cast<size_t>(n);
            // Closing after the last byte is what tells the child its input is complete; a failed
            // write ends the feeding too.
            if (n <= 0 || written == input.size()) {
                close(inFd);
                inFd = -1;
            }
        }
    }
    if (inFd >= 0) close(inFd);
    close(outPipe[0]);
    close(errPipe[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal has no exit code and gives -1.
    result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

int RunAndInterrupt(const std::string& path, const std::vector<std::string>& args,
                    const std::vector<std::pair<std::string, std::string>>& environment, const std::string& out,
                    const std::string& err, std::chrono::milliseconds interruptAfter) {
    // Fixed before the child is started, so the time taken to start it counts towards
    // interruptAfter.
    const auto due = std::chrono::steady_clock::now() + interruptAfter;
    return RunAndInterruptWhen(path, args, environment, out, err,
                               [due] { return std::chrono::steady_clock::now() >= due; });
}

int RunAndInterruptWhen(const std::string& path, const std::vector<std::string>& args,
                        const std::vector<std::pair<std::string, std::string>>& environment, const std::string& out,
                        const std::string& err, const std::function<bool()>& ready, int interrupts,
                        std::chrono::milliseconds between) {
    std::vector<std::string> variables = MergedEnvironment(environment);
    std::vector<std::string> all = {path};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> envp = Pointers(variables);
    std::vector<char*> argv = Pointers(all);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t child = 0;
    const int spawned = posix_spawn(&child, path.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    // A condition that does not come true within a minute stops the wait, and the interrupts are
    // sent all the same.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!ready() && std::chrono::steady_clock::now() < giveUp) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    for (int i = 0; i < interrupts; ++i) {
        // The pause falls between interrupts only: three interrupts mean two pauses. With zero
        // interrupts the call just waits for the child to end.
        if (i > 0) std::this_thread::sleep_for(between);
        kill(child, SIGINT);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace vemira::test
