// Client of the cloud prediction service: file upload, speech-recognition predictions and
// language-model runs polled to completion.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "model/prediction.hpp"
#include "model/result.hpp"

namespace zel::cloud {

inline constexpr std::string_view kReplicateBaseUrl = "https://api.replicate.com";
inline constexpr std::string_view kBaseUrlEnv = "ZEL_REPLICATE_BASE_URL";
inline constexpr std::string_view kDefaultLlmModel = "meta/meta-llama-3-70b-instruct";

// The two tokens of the user's settings that this client reads.
struct TokenSettings {
  std::optional<std::string> replicate_token;
  std::optional<std::string> hf_token;
};
using SettingsReader = std::function<Result<TokenSettings>()>;

// Time as the language-model poll sees it; tests replace both to run without waiting.
struct PollClock {
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::chrono::milliseconds)> sleep;
  static PollClock real();
};

struct ReplicateClient {
  std::string base_url;     // without a trailing slash
  SettingsReader settings;  // read at the start of every call
  PollClock clock = PollClock::real();
};

// The service address: the constant, or ZEL_REPLICATE_BASE_URL when that names an https address
// or a loopback host (so a token never travels in the clear to another machine).
std::string replicate_base_url();
bool base_url_allowed(std::string_view url);

// One path segment with everything but unreserved characters percent-encoded; "." and ".." are
// encoded too, so a segment never moves the request to another path.
std::string encode_path_segment(std::string_view s);

Result<std::string> upload_file_to_replicate(const ReplicateClient& c, const std::string& file_path);

struct CreatePredictionArgs {
  std::string audioUrl;
  std::optional<std::string> webhookUrl;
  std::string modelVersion;
  std::string apiToken;
  std::string hfToken;
  std::string prompt;
  std::optional<std::string> caseMetadata;  // accepted and not used
};

Result<ReplicatePrediction> create_replicate_prediction(const ReplicateClient& c, const CreatePredictionArgs& a);
Result<ReplicatePrediction> get_replicate_prediction(const ReplicateClient& c, const std::string& prediction_id);

struct LlmArgs {
  std::string systemPrompt;
  std::string userText;
  std::optional<std::string> modelVersion;
};

inline constexpr std::chrono::seconds kLlmDeadline{300};
inline constexpr std::chrono::seconds kLlmPollInterval{1};

Result<LlmRunResult> run_replicate_llm(const ReplicateClient& c, const LlmArgs& a);

}  // namespace zel::cloud

namespace zel::cloud {

// The two tokens as the user's stored settings hold them.
Result<TokenSettings> read_stored_tokens();
// The client every command uses: the service address and the stored settings.
ReplicateClient default_client();

}  // namespace zel::cloud
