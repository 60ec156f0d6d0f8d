// A module's side of the program's log: the module's own default logger hands every record it
// takes to the program's function, which writes it with the program's logger (its format, its
// level, its files). Included by the source of a module's entry, which exports
//   extern "C" void zel_module_log_to(zel::ModuleLogFn fn) { zel::log_through_program(fn); }
#pragma once

#include <memory>
#include <mutex>

#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include "model/modules.hpp"

namespace zel {

class ProgramLogSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit ProgramLogSink(ModuleLogFn fn) : fn_(fn) {}

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    fn_(static_cast<int>(msg.level), msg.payload.data(), msg.payload.size());
  }
  void flush_() override {}

 private:
  ModuleLogFn fn_;
};

inline void log_through_program(ModuleLogFn fn) {
  // The program's logger writes at most information records; the module's stops the rest before
  // they are formatted.
  auto logger = std::make_shared<spdlog::logger>("app_lib", std::make_shared<ProgramLogSink>(fn));
  logger->set_level(spdlog::level::info);
  spdlog::set_default_logger(std::move(logger));
}

}  // namespace zel
