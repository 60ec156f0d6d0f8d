// Path admission for the page's file-system calls: resolved first, then compared by components.
#include "platform/scoped_fs.hpp"

#include <system_error>

namespace zel::platform {
namespace fs = std::filesystem;

namespace {
bool inside(const fs::path& p, const fs::path& root) {
  auto pi = p.begin();
  for (auto ri = root.begin(); ri != root.end(); ++ri, ++pi) {
    if (ri->empty()) continue;  // trailing separator of the root
    if (pi == p.end() || *pi != *ri) return false;
  }
  return true;
}
}  // namespace

Result<fs::path> admit_path(std::string_view path, const std::vector<fs::path>& roots) {
  auto forbidden = [&] { return err("forbidden path: " + std::string(path)); };
  if (path.empty() || path.find('\0') != std::string_view::npos) return forbidden();
  std::error_code ec;
  // weakly_canonical resolves every link of the part that exists; the rest has no links to follow.
  fs::path resolved = fs::weakly_canonical(fs::absolute(fs::path(path), ec), ec);
  if (ec) return forbidden();
  for (const auto& root : roots) {
    fs::path r = fs::weakly_canonical(root, ec);
    if (ec) continue;
    if (inside(resolved, r)) return resolved;
  }
  return forbidden();
}

}  // namespace zel::platform
