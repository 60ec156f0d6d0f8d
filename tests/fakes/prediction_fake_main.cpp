// The prediction-service stand-in as a program, for browser tests: prints its base address as
// the first line on stdout and serves until stdin closes or a signal ends it.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <thread>

#include "tests/fakes/prediction_fake.hpp"

int main(int argc, char** argv) {
  uint16_t port = 0;
  std::optional<std::string> token;
  int processing_polls = 1;
  std::optional<std::string> llm_output;
  std::optional<std::string> whisperx_by_name;
  std::string fail_name;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--port" && i + 1 < argc)
      port = static_cast<uint16_t>(std::atoi(argv[++i]));
    else if (a == "--token" && i + 1 < argc)
      token = argv[++i];
    else if (a == "--processing-polls" && i + 1 < argc)
      processing_polls = std::atoi(argv[++i]);
    else if (a == "--llm-output" && i + 1 < argc)
      llm_output = argv[++i];
    else if (a == "--whisperx-by-name" && i + 1 < argc)
      whisperx_by_name = argv[++i];
    else if (a == "--fail-name" && i + 1 < argc)
      fail_name = argv[++i];
    else {
      std::cerr << "usage: " << argv[0]
                << " [--port N] [--token T] [--processing-polls N] [--llm-output JSON]"
                   " [--whisperx-by-name {NAME-PART: OUTPUT}] [--fail-name NAME-PART]\n";
      return 2;
    }
  }
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);  // the server threads inherit the mask

  zel::fakes::PredictionFake fake(port);
  fake.require_token(token);
  fake.set_processing_polls(processing_polls);
  if (llm_output) {
    // The output of every finished language-model prediction, as the JSON the service would send.
    auto parsed = nlohmann::json::parse(*llm_output, nullptr, false);
    if (parsed.is_discarded()) {
      std::cerr << "--llm-output is not JSON\n";
      return 2;
    }
    fake.set_llm_output(parsed);
  }
  if (whisperx_by_name) {
    // Speech-recognition outputs chosen by a part of the uploaded file's name.
    auto parsed = nlohmann::json::parse(*whisperx_by_name, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
      std::cerr << "--whisperx-by-name is not a JSON object\n";
      return 2;
    }
    for (const auto& [part, output] : parsed.items()) fake.set_whisperx_output_for(part, output);
  }
  if (!fail_name.empty()) fake.set_failing_file(fail_name);
  std::cout << fake.base_url() << std::endl;

  // Ends on SIGTERM/SIGINT, or, when stdin is a pipe, when the parent closes it.
  struct stat st {};
  if (::fstat(0, &st) == 0 && S_ISFIFO(st.st_mode)) {
    std::thread stdin_watch([] {
      char c;
      while (::read(0, &c, 1) > 0) {
      }
      ::kill(::getpid(), SIGTERM);
    });
    stdin_watch.detach();
  }
  int sig = 0;
  sigwait(&set, &sig);
  return 0;
}
