// Child processes of the audio tools: started with clone(CLONE_VM | CLONE_VFORK) and exec with an
// error pipe, poll on both output pipes, and a registry of live children for cancellation and
// program exit.
#include "audio/tool_runner.hpp"
#include "model/io_error.hpp"
#include "model/text.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>

#include "jobs/cancel.hpp"
#include "model/media_formats.hpp"

extern char** environ;

namespace zel::audio {
namespace {

namespace fs = std::filesystem;

std::mutex& live_mu() {
  static auto* mu = new std::mutex;
  return *mu;
}
std::set<pid_t>& live() {
  static auto* s = new std::set<pid_t>;
  return *s;
}

void register_at_exit() {
  static std::once_flag once;
  std::call_once(once, [] { std::atexit(kill_all_children); });
}

std::optional<std::string> find_on_path(const std::string& name) {
  const char* env = ::getenv("PATH");
  std::string path = env ? env : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string dir = path.substr(start, end - start);
    if (dir.empty()) dir = ".";
    fs::path candidate = fs::absolute(fs::path(dir) / name);
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
      return candidate.string();
    start = end + 1;
  }
  return std::nullopt;
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// What the child of a start needs, all of it prepared before the start.
struct ChildStart {
  const char* exe;
  char* const* argv;
  int devnull, out, err, errpipe;
  pid_t parent;
};

// The child of a start. It shares the parent's memory until its execve (the parent's thread waits
// meanwhile), so it runs on a stack of its own, writes nothing of the parent's but the calling
// thread's errno (read only when no child started), and makes only system calls; the sanitizers'
// bookkeeping of stack frames stays out of it for the same reason.
__attribute__((noinline, no_sanitize("address", "undefined"))) int start_child(void* arg) {
  const auto* s = static_cast<const ChildStart*>(arg);
  // A handler of the parent's would run in the parent's memory: until the exec resets them, the
  // signals the parent catches take their default action (they are all blocked so far).
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction sa {};
    if (::sigaction(sig, nullptr, &sa) != 0 || sa.sa_handler == SIG_DFL || sa.sa_handler == SIG_IGN) continue;
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    ::sigaction(sig, &dfl, nullptr);
  }
  ::setpgid(0, 0);
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != s->parent) ::_exit(127);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // What a tool writes (extracted audio, chunks, renders) is the program's private data.
  ::umask(077);
  if (s->devnull >= 0) ::dup2(s->devnull, 0);
  ::dup2(s->out, 1);
  ::dup2(s->err, 2);
  ::execve(s->exe, s->argv, environ);
  int e = errno;
  ssize_t ignored = ::write(s->errpipe, &e, sizeof e);
  (void)ignored;
  ::_exit(127);
}

// Starts the child: unlike fork, the parent's page tables are not copied (nor its pages made
// copy-on-write for every thread), which costs a large process more than the tool's own start.
pid_t start_process(const ChildStart& start) {
  constexpr size_t kStack = 64 * 1024;
  // One stack per thread, kept for the thread's life: a child uses it only until its exec.
  struct ChildStack {
    unsigned char* base = nullptr;
    ~ChildStack() {
      if (base) ::munmap(base, kStack);
    }
  };
  static thread_local ChildStack stack;
  if (!stack.base) {
    void* m = ::mmap(nullptr, kStack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (m == MAP_FAILED) return -1;
    stack.base = static_cast<unsigned char*>(m);
  }
  sigset_t all, old;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  const pid_t pid = ::clone(start_child, stack.base + kStack, CLONE_VM | CLONE_VFORK | SIGCHLD,
                            const_cast<ChildStart*>(&start));
  const int e = errno;
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = e;
  return pid;
}

}  // namespace

std::string exit_debug(const std::optional<int>& code) {
  return log_optional(code, [](int c) { return std::to_string(c); });
}

void kill_all_children() {
  std::lock_guard<std::mutex> lk(live_mu());
  for (pid_t pid : live()) ::kill(-pid, SIGKILL);
}

Result<std::string> tool_path(const std::string& path) {
  if (path.find('\0') != std::string::npos) return err("Path contains a NUL character");
  if (path.empty()) return path;
  fs::path p(path);
  if (p.is_absolute()) return path;
  std::error_code ec;
  fs::path abs = fs::absolute(p, ec);
  if (ec) return err("Failed to resolve path: " + os_error_text(ec));
  return abs.string();
}

std::vector<std::string> input_args(const std::string& arg) {
  return {"-protocol_whitelist", kMediaProtocols, "-format_whitelist", kMediaContainers, "-i", arg};
}

std::vector<std::string> with_input(std::vector<std::string> head, const std::string& arg,
                                    const std::vector<std::string>& tail) {
  auto input = input_args(arg);
  head.insert(head.end(), input.begin(), input.end());
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

Result<ToolOutcome> run_tool(const std::string& program, const std::vector<std::string>& args, RunMode mode) {
  auto exe = find_on_path(program);
  if (!exe) return err(os_error_text(ENOENT) + ": " + program + " is not on the search path");
  for (const auto& a : args)
    if (a.find('\0') != std::string::npos) return err("Argument contains a NUL character");

  auto token = jobs::current_cancel_token();
  if (token && token->cancelled()) return err("Cancelled");

  // Everything the child needs is prepared before the start: the child only makes system calls.
  std::vector<std::string> argv_store;
  argv_store.push_back(program);
  argv_store.insert(argv_store.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : argv_store) argv.push_back(s.data());
  argv.push_back(nullptr);

  int errpipe[2], outpipe[2], errout[2];
  if (::pipe2(errpipe, O_CLOEXEC) != 0) return err(os_error_text(errno));
  if (::pipe2(outpipe, O_CLOEXEC) != 0) {
    int e = errno;
    ::close(errpipe[0]);
    ::close(errpipe[1]);
    return err(os_error_text(e));
  }
  if (::pipe2(errout, O_CLOEXEC) != 0) {
    int e = errno;
    for (int fd : {errpipe[0], errpipe[1], outpipe[0], outpipe[1]}) ::close(fd);
    return err(os_error_text(e));
  }
  int devnull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  pid_t parent = ::getpid();
  register_at_exit();

  pid_t pid;
  {
    // Held across the start so that a kill of all children never misses one being born.
    std::lock_guard<std::mutex> lk(live_mu());
    pid = start_process(ChildStart{exe->c_str(), argv.data(), devnull, outpipe[1], errout[1], errpipe[1], parent});
    if (pid > 0) {
      ::setpgid(pid, pid);
      live().insert(pid);
    }
  }
  int start_errno = errno;
  close_fd(errpipe[1]);
  close_fd(outpipe[1]);
  close_fd(errout[1]);
  close_fd(devnull);
  if (pid < 0) {
    close_fd(errpipe[0]);
    close_fd(outpipe[0]);
    close_fd(errout[0]);
    return err(os_error_text(start_errno));
  }

  bool refused = token && !token->add_child(pid);
  if (refused) ::kill(-pid, SIGKILL);

  ToolOutcome outcome;
  int exec_errno = 0;
  {
    ssize_t n;
    do {
      n = ::read(errpipe[0], &exec_errno, sizeof exec_errno);
    } while (n < 0 && errno == EINTR);
    if (n != static_cast<ssize_t>(sizeof exec_errno)) exec_errno = 0;
    close_fd(errpipe[0]);
  }

  // Both pipes are read together so that neither fills up and stalls the child.
  pollfd fds[2] = {{outpipe[0], POLLIN, 0}, {errout[0], POLLIN, 0}};
  std::string* sinks[2] = {&outcome.out, &outcome.err};
  int open_count = 2;
  char buf[65536];
  while (open_count > 0) {
    int r = ::poll(fds, 2, -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        if (mode == RunMode::Captured) sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  for (auto& f : fds)
    if (f.fd >= 0) ::close(f.fd);

  // Waited for without reaping first, so the pid cannot be reused while it is still listed.
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
  if (token) token->remove_child(pid);
  {
    std::lock_guard<std::mutex> lk(live_mu());
    live().erase(pid);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (exec_errno != 0) return err(os_error_text(exec_errno));
  if (refused) return err("Cancelled");
  if (WIFEXITED(status)) outcome.exit_code = WEXITSTATUS(status);
  return outcome;
}

}  // namespace zel::audio
