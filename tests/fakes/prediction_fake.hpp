// A loopback stand-in for the cloud prediction service: file uploads, speech-recognition and
// language-model predictions that move through their states, scripted failures, and a record
// of every request with its exact bytes.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace zel::fakes {

struct RecordedRequest {
  std::string method;
  std::string target;                                        // path and query as sent
  std::vector<std::pair<std::string, std::string>> headers;  // in the order sent
  std::string body;
  std::string raw;  // the whole request: request line, headers, blank line and body

  // The first header of that name (case-insensitive), or nullopt.
  std::optional<std::string> header(std::string_view name) const;
};

struct ScriptedReply {
  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  bool drop = false;  // close the connection after reading the request, without answering

  static ScriptedReply answer(int status, std::string body) {
    return ScriptedReply{status, std::move(body), {}, false};
  }
  static ScriptedReply dropped() { return ScriptedReply{0, {}, {}, true}; }
};

class PredictionFake {
 public:
  // Listens on 127.0.0.1; port 0 picks a free port.
  explicit PredictionFake(uint16_t port = 0);
  ~PredictionFake();
  PredictionFake(const PredictionFake&) = delete;
  PredictionFake& operator=(const PredictionFake&) = delete;

  uint16_t port() const { return port_; }
  std::string base_url() const;  // "http://127.0.0.1:{port}"

  // When set, requests whose Authorization is not "Token {token}" answer 401.
  void require_token(std::optional<std::string> token);
  // The next request whose method matches and whose path starts with `path_prefix` gets this
  // reply instead of the simulated one (scripts are used once, in the order given).
  void script(std::string method, std::string path_prefix, ScriptedReply reply);
  // How many reads of a prediction answer "processing" before it ends (default 1). A negative
  // number keeps every prediction processing for ever.
  void set_processing_polls(int n);
  // How predictions end: "succeeded" (default), "failed" or "canceled", with the error text.
  void set_outcome(std::string status, nlohmann::json error = nullptr);
  // Output of finished speech-recognition predictions (default: a two-word WhisperX answer).
  void set_whisperx_output(nlohmann::json output);
  // Output of finished speech-recognition predictions whose uploaded audio's file name contains
  // `name_part` (the first match in the order given wins over the output above).
  void set_whisperx_output_for(std::string name_part, nlohmann::json output);
  // Speech-recognition predictions whose uploaded audio's file name contains `name_part` end
  // "failed" with this error; an empty `name_part` turns that off.
  void set_failing_file(std::string name_part, nlohmann::json error = "simulated failure");
  // Output of finished language-model predictions (default: ["Hello", " there", "."]).
  void set_llm_output(nlohmann::json output);
  // Whether x-request-id is sent (default true); when given, this exact value is sent.
  void set_request_id(std::optional<std::string> value, bool send = true);

  std::vector<RecordedRequest> requests() const;
  // Bytes of the file uploaded under this address's id, if any.
  std::optional<std::string> uploaded_file(const std::string& get_url) const;
  static nlohmann::json default_whisperx_output();

 private:
  struct Prediction {
    nlohmann::json record;
    int reads = 0;
    bool llm = false;
    std::string file_name;  // of the uploaded audio, when the prediction names one of ours
  };
  void accept_loop();
  void serve(int fd);
  ScriptedReply answer(const RecordedRequest& req);
  ScriptedReply simulate(const RecordedRequest& req);
  nlohmann::json advance(Prediction& p);
  std::string now_text();

  int listen_fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;

  mutable std::mutex mu_;
  std::vector<std::thread> workers_;
  std::vector<int> open_fds_;
  std::vector<RecordedRequest> requests_;
  std::deque<std::pair<std::pair<std::string, std::string>, ScriptedReply>> scripts_;
  std::map<std::string, Prediction> predictions_;
  std::map<std::string, std::string> files_;
  std::map<std::string, std::string> file_names_;
  std::vector<std::pair<std::string, nlohmann::json>> whisperx_by_name_;
  std::string failing_name_;
  nlohmann::json failing_error_ = nullptr;
  std::optional<std::string> token_;
  int processing_polls_ = 1;
  std::string outcome_ = "succeeded";
  nlohmann::json outcome_error_ = nullptr;
  nlohmann::json whisperx_output_;
  nlohmann::json llm_output_;
  bool send_request_id_ = true;
  std::optional<std::string> request_id_;
  uint64_t counter_ = 0;    // request ids
  uint64_t resources_ = 0;  // file and prediction ids
};

}  // namespace zel::fakes
