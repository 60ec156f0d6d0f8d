// Runs the companion fake on its own for browser tests: prints its address, serves until killed.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "tests/fakes/companion_fake.hpp"

int main(int argc, char** argv) {
  uint16_t port = 0;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--port") == 0) port = uint16_t(std::atoi(argv[i + 1]));
  zel::test::CompanionFake fake(port);
  if (fake.port() == 0) {
    std::fprintf(stderr, "could not listen\n");
    return 1;
  }
  fake.serve_defaults();
  fake.require_key("qk_fake_key");
  std::printf("%s\n", fake.base_url().c_str());
  std::fflush(stdout);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigprocmask(SIG_BLOCK, &set, nullptr);
  int sig = 0;
  sigwait(&set, &sig);
  return 0;
}
