#include "platform/process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

extern char** environ;

namespace {

// The spawn's attributes and file actions, released at scope end.
class CSpawnSetup {
  public:
    CSpawnSetup() {
        posix_spawnattr_init(&m_attr);
        posix_spawn_file_actions_init(&m_actions);
    }
    ~CSpawnSetup() {
        posix_spawn_file_actions_destroy(&m_actions);
        posix_spawnattr_destroy(&m_attr);
    }
    CSpawnSetup(const CSpawnSetup&) = delete;
    CSpawnSetup& operator=(const CSpawnSetup&) = delete;

    // Default dispositions for every signal and an empty mask; extra flags
    // (POSIX_SPAWN_SETSID) beside them.
    void SetSignals(short nExtraFlags) {
        sigset_t all;
        sigfillset(&all);
        posix_spawnattr_setsigdefault(&m_attr, &all);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&m_attr, &none);
        posix_spawnattr_setflags(&m_attr, static_cast<short>(POSIX_SPAWN_SETSIGDEF |
                                                             POSIX_SPAWN_SETSIGMASK | nExtraFlags));
    }

    // Standard input from /dev/null; standard output and error to fdOut when
    // it is given; every other descriptor closed.
    void SetDescriptors(int fdOut) {
        posix_spawn_file_actions_addopen(&m_actions, 0, "/dev/null", O_RDONLY, 0);
        if (fdOut >= 0) {
            posix_spawn_file_actions_adddup2(&m_actions, fdOut, 1);
            posix_spawn_file_actions_adddup2(&m_actions, fdOut, 2);
        }
        posix_spawn_file_actions_addclosefrom_np(&m_actions, 3);
    }

    // errno's value, or 0 with *pPid set.
    int Spawn(const std::vector<std::string>& args, pid_t* pPid) {
        std::vector<char*> argv;
        argv.reserve(args.size() + 1);
        for (const std::string& str : args)
            argv.push_back(const_cast<char*>(str.c_str()));
        argv.push_back(nullptr);
        return posix_spawnp(pPid, argv[0], &m_actions, &m_attr, argv.data(), environ);
    }

  private:
    posix_spawnattr_t m_attr;
    posix_spawn_file_actions_t m_actions;
};

}  // namespace

int RunProgram(const std::vector<std::string>& args, std::string* pstrOutput) {
    pstrOutput->clear();
    if (args.empty()) return -1;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        *pstrOutput = std::strerror(errno);
        return -1;
    }
    pid_t pid = 0;
    int nError = 0;
    {
        CSpawnSetup setup;
        setup.SetSignals(0);
        setup.SetDescriptors(fds[1]);
        nError = setup.Spawn(args, &pid);
    }
    close(fds[1]);
    if (nError != 0) {
        close(fds[0]);
        *pstrOutput = std::strerror(nError);
        return -1;
    }
    char buf[4096];
    for (;;) {
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n > 0) {
            pstrOutput->append(buf, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    close(fds[0]);
    int nStatus = 0;
    while (waitpid(pid, &nStatus, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    if (WIFEXITED(nStatus)) return WEXITSTATUS(nStatus);
    return 128 + (WIFSIGNALED(nStatus) ? WTERMSIG(nStatus) : 0);
}

bool StartProgram(const std::vector<std::string>& args, std::string* pstrError) {
    if (args.empty()) return false;
    CSpawnSetup setup;
    setup.SetSignals(POSIX_SPAWN_SETSID);
    setup.SetDescriptors(-1);
    pid_t pid = 0;
    if (const int nError = setup.Spawn(args, &pid); nError != 0) {
        *pstrError = std::strerror(nError);
        return false;
    }
    return true;
}
