// The file server on its own, as start-up launches it, for profiling beside nginx: serves until killed.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>

#include "audio/server/file_server.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: file_server_host DATA-FOLDER (the port from ZEL_FILE_SERVER_PORT)\n");
    return 2;
  }
  // The program's logger without ZEL_DEBUG: nothing written, nothing formatted.
  auto quiet = std::make_shared<spdlog::logger>("app_lib", std::make_shared<spdlog::sinks::null_sink_mt>());
  quiet->set_level(std::getenv("ZEL_BENCH_LOG_INFO") ? spdlog::level::info : spdlog::level::off);
  spdlog::set_default_logger(std::move(quiet));
  zel::file_server::start(zel::file_server::Options{"http://127.0.0.1", argv[1], {}, {}});
  if (zel::file_server::port() == 0) return 1;
  std::printf("%u %s\n", zel::file_server::port(), zel::file_server::token().c_str());
  std::fflush(stdout);
  for (;;) ::pause();
}
