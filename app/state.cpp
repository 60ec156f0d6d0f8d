// Managed state of the running application.
#include "app/state.hpp"

#include "app/media_services.hpp"

namespace zel::app {

// Gives callers a usable services reference even when the state or its media pointer is null, and
// empties the pending paths under their lock.
const MediaServices& media_of(const AppState* app) {
  static const MediaServices none;
  return app != nullptr && app->media != nullptr ? *app->media : none;
}

std::vector<std::string> PendingOpenZelPaths::take() {
  std::lock_guard<std::mutex> lk(mu_);
  std::vector<std::string> out = std::move(paths_);
  paths_.clear();
  return out;
}

}  // namespace zel::app
