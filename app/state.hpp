// AppState: the managed state of the running application that command bodies reach.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "model/events.hpp"

namespace zel::jobs {
class JobManager;
}

namespace zel::app {

// Package paths handed over on the command line, taken once by the page.
class PendingOpenZelPaths {
 public:
  explicit PendingOpenZelPaths(std::vector<std::string> paths = {}) : paths_(std::move(paths)) {}
  // Returns the list and empties it; every later call returns an empty list.
  std::vector<std::string> take();

 private:
  std::mutex mu_;
  std::vector<std::string> paths_;
};

struct MediaServices;

struct AppState {
  EventSink* events = nullptr;           // never null once a host runs
  jobs::JobManager* jobs = nullptr;      // set by the set-up step
  PendingOpenZelPaths* pending = nullptr;
  const MediaServices* media = nullptr;  // set by the set-up step
};

}  // namespace zel::app
