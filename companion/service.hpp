// The companion commands that talk to the service or read the library for it.
#pragma once

#include <optional>
#include <string>

#include "model/companion.hpp"
#include "model/json/json.hpp"
#include "model/result.hpp"

namespace zel::companion {

Result<json::Value> quarn_get_status();
Result<json::Value> quarn_run_initial_sync();
Result<QuarnSyncDiagnostics> quarn_get_sync_diagnostics();

// Builds the batch of the whole library (after reading the key) and posts it.
Result<json::Value> push_sync_batch();
// The batch alone, from an open connection (exposed for tests).
Result<json::Value> build_sync_batch_from_database();

}  // namespace zel::companion
