// The client as the commands use it: its tokens come from the user's stored settings.
#include "cloud/replicate.hpp"
#include "db/user_settings.hpp"

namespace zel::cloud {

Result<TokenSettings> read_stored_tokens() {
  ZEL_TRY(settings, db::get_user_settings());
  return TokenSettings{settings.replicateToken, settings.hfToken};
}

ReplicateClient default_client() {
  ReplicateClient c;
  c.base_url = replicate_base_url();
  c.settings = read_stored_tokens;
  return c;
}

}  // namespace zel::cloud
