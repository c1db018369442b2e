// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/childprocess.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>

// Runs one program and passes its output back line by line. RunChild sets up two pipes, spawns the
// program with a merged environment, then polls so that input is written and output read in the
// same loop, with LineSplitter cutting the bytes into lines. After the loop it reaps the child,
// and only then puts the thread's signal mask back. The line callback runs on the calling thread
// inside that loop, so the time it takes counts against the limit.
extern char** environ;

namespace quillet {

namespace {

// Owns both ends and closes whatever is left on every return path. Take hands an end to the caller
// and leaves -1 behind, so that it is not closed twice.
struct Pipe {
    int fd[2] = {-1, -1};
    // Close-on-exec keeps these descriptors out of spawned programs. A child holding a copy of its
    // own input's write end would never see that input end.
    bool Open() { return ::pipe2(fd, O_CLOEXEC) == 0; }
    ~Pipe()
    {
        for (int f : fd)
            if (f >= 0)
                ::close(f);
    }
    int Take(int end) { return std::exchange(fd[end], -1); }
};

// The caller's environment with `extra` set over it.
std::vector<std::string> MergedEnvironment(const std::vector<std::pair<std::string, std::string>>& extra)
{
    std::map<std::string, std::string> values;
    // The map sorts by name, so the original order is kept separately.
    std::vector<std::string> order;
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string text = *entry;
        const auto eq = text.find('=');
        const std::string name = text.substr(0, eq);
        // The first entry counts when the caller's environment repeats a name; a later duplicate
        // is dropped.
        if (values.emplace(name, text).second)
            order.push_back(name);
    }
    for (const auto& [name, value] : extra) {
        if (!values.contains(name))
            order.push_back(name);
        values[name] = name + "=" + value;
    }
    std::vector<std::string> merged;
    for (const std::string& name : order)
        merged.push_back(values[name]);
    return merged;
}

// Splits what arrived into lines, keeping at most `limit` bytes of each.
class LineSplitter {
public:
    LineSplitter(const std::function<void(const std::string&)>& line, std::size_t limit)
        : m_line(line)
        , m_limit(limit)
    {
    }
    void Add(const char* data, std::size_t size)
    {
        for (std::size_t i = 0; i < size; ++i) {
            if (data[i] == '\n') {
                Flush();
                continue;
            }
            // Bytes beyond the limit are dropped until the next line end: with a limit of 4,
            // "abcdef" arrives as "abcd".
            if (m_text.size() < m_limit)
                m_text += data[i];
        }
    }
    void Flush()
    {
        if (m_line)
            m_line(m_text);
        m_text.clear();
    }
    void End()
    {
        // Text is left only when the output did not finish with a line end; without the test,
        // output that did would yield an extra empty line.
        if (!m_text.empty())
            Flush();
    }

private:
    // Held by reference, so the function must outlive the splitter.
    const std::function<void(const std::string&)>& m_line;
    std::size_t m_limit;
    std::string m_text;
};

} // namespace

ChildResult RunChild(const ChildRequest& request, const std::function<void(const std::string&)>& line,
                     std::size_t maxLineBytes)
{
    ChildResult result;
    if (request.argv.empty()) {
        result.startError = EINVAL;
        return result;
    }
    Pipe input, output;
    if (!input.Open() || !output.Open()) {
        result.startError = errno;
        return result;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input.fd[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output.fd[1], STDOUT_FILENO);
    // Standard error shares the output pipe, so both streams arrive in the order they were
    // written.
    posix_spawn_file_actions_adddup2(&actions, output.fd[1], STDERR_FILENO);
    if (!request.directory.empty())
        posix_spawn_file_actions_addchdir_np(&actions, request.directory.c_str());

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigfillset(&defaults);
    // The child would otherwise inherit this thread's mask, including the SIGPIPE block set below.
    // Signals ignored here would stay ignored across exec too, hence the reset to defaults.
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // Group 0 makes the child leader of a new group whose id is its pid; the kill(-pid) calls
    // below depend on that.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    std::vector<char*> argv;
    for (const std::string& arg : request.argv)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    // envp and argv only borrow pointers, so the strings behind them must live until the spawn
    // call returns.
    const std::vector<std::string> environment = MergedEnvironment(request.environment);
    std::vector<char*> envp;
    for (const std::string& entry : environment)
        envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);

    // A reader that went away must not end this process: SIGPIPE stays blocked on this thread, and
    // a write then fails with EPIPE.
    sigset_t pipeSignal, previous;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);

    pid_t pid = -1;
    // The error comes back as the return value, not through errno.
    const int spawned = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) {
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        result.startError = spawned;
        return result;
    }
    result.started = true;
    ::close(input.Take(0));
    ::close(output.Take(1));
    // The child's ends are closed here by now. While this process held the output's write end,
    // read could not report the end of output.
    int writeEnd = input.Take(1);
    int readEnd = output.Take(0);
    ::fcntl(writeEnd, F_SETFL, O_NONBLOCK);
    // With nothing to send, closing at once lets a program that reads standard input see its end
    // instead of waiting for the time limit.
    if (request.input.empty()) {
        ::close(writeEnd);
        writeEnd = -1;
    }

    LineSplitter lines(line, maxLineBytes);
    std::size_t written = 0;
    const auto deadline = std::chrono::steady_clock::now() + request.timeout;
    while (readEnd >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.timedOut = true;
            break;
        }
        pollfd fds[2] = {{readEnd, POLLIN, 0}, {writeEnd, POLLOUT, 0}};
        // Waits for the time left but at most a second, which also keeps the value within int:
        // 2500 ms left waits up to 1000, 300 ms left up to 300.
        const int n = ::poll(fds, writeEnd >= 0 ? 2 : 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
        if (n < 0 && errno != EINTR)
            break;
        if (n <= 0)
            continue;
        // Any event leads to a read, since a hang-up arrives without POLLIN once the pipe is
        // drained, and read then returns 0.
        if (fds[0].revents) {
            char buffer[4096];
            const ssize_t got = ::read(readEnd, buffer, sizeof buffer);
            if (got > 0)
                lines.Add(buffer, static_cast<std::size_t>(got));
            else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                ::close(readEnd);
                readEnd = -1;
            }
        }
        if (writeEnd >= 0 && fds[1].revents) {
            // The pipe is non-blocking, so a large input goes out in pieces and `written` marks
            // where the next one starts. A blocking write could stall while the child itself waits
            // for its output to be read.
            const ssize_t put = ::write(writeEnd, request.input.data() + written, request.input.size() - written);
            if (put > 0)
                written += static_cast<std::size_t>(put);
            // A failed write, such as EPIPE from a child that stopped reading, gives up the rest
            // of the input but not the output.
            if ((put < 0 && errno != EINTR && errno != EAGAIN) || written == request.input.size()) {
                ::close(writeEnd);
                writeEnd = -1;
            }
        }
    }
    lines.End();
    // Must come before the wait below: a child still reading its input needs to see it end before
    // it can exit.
    if (writeEnd >= 0)
        ::close(writeEnd);
    if (readEnd >= 0)
        ::close(readEnd);

    int status = 0;
    if (result.timedOut) {
        ::kill(-pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    } else {
        // Output closed: the program has ended or handed its output on. Wait out the rest of the
        // time limit for it to end.
        for (;;) {
            const pid_t done = ::waitpid(pid, &status, WNOHANG);
            if (done == pid || (done < 0 && errno != EINTR))
                break;
            if (std::chrono::steady_clock::now() >= deadline) {
                result.timedOut = true;
                ::kill(-pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                break;
            }
            ::usleep(10000);
        }
    }
    // A SIGPIPE raised by a write above waits on this thread; taken here, it is never delivered.
    const timespec now = {0, 0};
    while (::sigtimedwait(&pipeSignal, nullptr, &now) > 0) {
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    // After a time-out the status would only show the SIGKILL sent here, so exitStatus and signal
    // keep their initial values.
    if (!result.timedOut) {
        if (WIFEXITED(status))
            result.exitStatus = WEXITSTATUS(status);
        else if (WIFSIGNALED(status))
            result.signal = WTERMSIG(status);
    }
    return result;
}

} // namespace quillet
