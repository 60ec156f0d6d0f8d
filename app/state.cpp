// Managed state of the running application.
#include "app/state.hpp"

namespace zel::app {

std::vector<std::string> PendingOpenZelPaths::take() {
  std::lock_guard<std::mutex> lk(mu_);
  std::vector<std::string> out = std::move(paths_);
  paths_.clear();
  return out;
}

}  // namespace zel::app
