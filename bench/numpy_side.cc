// Starting the numpy side and talking to it: one request line, one answer
// line, over two pipes.
#include "numpy_side.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

extern char **environ;

namespace bench {

// Twin("add", {{"n", "1000"}}) gives "add", a tab, then "n=1000". Tabs separate the fields and a
// newline ends a request, so neither may occur in a name or value.
std::string Twin(const std::string &name,
                 const std::vector<std::pair<std::string, std::string>> &params) {
    std::string s = name;
    for (const auto &kv : params) s += "\t" + kv.first + "=" + kv.second;
    return s;
}

// When the first n characters match, entry has at least n of them and entry[n] can be read. The
// '=' test keeps a longer variable name with the same prefix from matching.
static bool Named(const char *entry, const char *name) {
    size_t n = std::strlen(name);
    return std::strncmp(entry, name, n) == 0 && entry[n] == '=';
}

bool NumpySide::Start(const std::string &python, const std::string &script, bool oneThread,
                      std::string &why) {
    Stop();
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e) {
        if (Named(*e, "OPENBLAS_CORETYPE") || Named(*e, "OPENBLAS_L2_SIZE") ||
            Named(*e, "OPENBLAS_NUM_THREADS"))
            continue;
        env.push_back(*e);
    }
    if (oneThread) env.push_back("OPENBLAS_NUM_THREADS=1");
    std::vector<char *> envp;
    // envp points into the strings of env, so env must not change from here until the spawn.
    for (std::string &s : env) envp.push_back(&s[0]);
    envp.push_back(nullptr);

    // Close-on-exec, so a second numpy side does not hold the first one's
    // pipes open (the first would never see the end of its input).
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0) {
        why = std::strerror(errno);
        return false;
    }
    if (pipe2(out, O_CLOEXEC) != 0) {
        why = std::strerror(errno);
        close(in[0]);
        close(in[1]);
        return false;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The duplicates on descriptors 0 and 1 do not carry close-on-exec, so they survive into
    // python while the original pipe ends close.
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    std::string exe = python, arg = script;
    char *argv[] = {&exe[0], &arg[0], nullptr};
    pid_t pid;
    int rc = posix_spawnp(&pid, exe.c_str(), &fa, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&fa);
    // The parent must give up the child's ends: with its own copy of out[1] open, a read would
    // never see end of file after python exits.
    close(in[0]);
    close(out[1]);
    if (rc != 0) {
        why = "cannot start " + python + ": " + std::strerror(rc);
        close(in[1]);
        close(out[0]);
        return false;
    }
    // The pid is stored before the first read so that Stop can reap the child on the failure paths
    // below.
    pid_ = pid;
    to_ = fdopen(in[1], "w");
    from_ = fdopen(out[0], "r");
    python_ = python;
    std::string line;
    if (!to_ || !from_ || !ReadLine(line)) {
        why = python + " gave no answer";
        Stop();
        return false;
    }
    if (line.compare(0, 6, "ready ") != 0) {
        why = python + ": " + (line.compare(0, 7, "absent ") == 0 ? line.substr(7) : line);
        Stop();
        return false;
    }
    version_ = line.substr(6);
    return true;
}

bool NumpySide::ReadLine(std::string &line) {
    line.clear();
    char buf[512];
    while (std::fgets(buf, sizeof buf, from_)) {
        line += buf;
        if (!line.empty() && line.back() == '\n') {
            line.pop_back();
            return true;
        }
    }
    // A last line without a newline still counts as an answer; false means that nothing was read.
    return !line.empty();
}

bool NumpySide::Time(const std::string &twin, int reps, int inner, double &sec,
                     std::string &why) {
    if (!Running()) {
        why = "numpy side not running";
        return false;
    }
    size_t tab = twin.find('\t');
    // The counts go between name and parameters: "add\tn=1000" with 7 repetitions of 1 call is
    // sent as "add\t7\t1\tn=1000". The parameters keep their leading tab.
    std::string name = twin.substr(0, tab), params = tab == std::string::npos ? "" : twin.substr(tab);
    std::fprintf(to_, "%s\t%d\t%d%s\n", name.c_str(), reps, inner, params.c_str());
    std::string line;
    if (std::fflush(to_) != 0 || !ReadLine(line)) {
        why = "numpy side ended";
        Stop();
        return false;
    }
    if (line.compare(0, 3, "ok ") == 0) {
        char *end = nullptr;
        sec = std::strtod(line.c_str() + 3, &end);
        // The whole rest of the line must be a number above zero, so a ratio can be formed by
        // dividing by it.
        if (end && *end == '\0' && sec > 0) return true;
    }
    why = line.compare(0, 6, "error ") == 0 ? line.substr(6) : "unreadable answer: " + line;
    return false;
}

void NumpySide::Forget() {
    if (!Running()) return;
    std::string line;
    // The answer is read and dropped; left in the pipe, it would be taken for the reply to the
    // next request.
    if (std::fputs("forget\n", to_) < 0 || std::fflush(to_) != 0 || !ReadLine(line)) Stop();
}

void NumpySide::Stop() {
    // Closing comes before waitpid: python ends on end of input, so waiting first would block both
    // sides.
    if (to_) std::fclose(to_);   // end of input: the script returns
    if (from_) std::fclose(from_);
    to_ = from_ = nullptr;
    if (pid_ > 0) {
        int status;
        waitpid(pid_, &status, 0);
    }
    pid_ = -1;
}

}  // namespace bench
