// Background jobs: records, the manager with its permits, the job shell and the job context.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "jobs/cancel.hpp"
#include "model/events.hpp"
#include "model/result.hpp"

namespace zel::jobs {

using Value = nlohmann::json;

enum class JobKind { AudioPrep, Peaks, ChannelSplit, Ffprobe, LibraryCopy, RecipeStep, WhisperxPrediction };
enum class JobStatus { Pending, Running, Done, Failed, Cancelled };

std::string_view job_kind_name(JobKind k);
std::string_view job_status_name(JobStatus s);
bool is_finished(JobStatus s);

struct JobRecord {
  std::string id;
  std::string transcript_id;
  JobKind kind = JobKind::Peaks;
  JobStatus status = JobStatus::Pending;
  float pct = 0.0f;
  Value payload = Value::object();
  int64_t queued_at = 0;
  std::optional<int64_t> started_at;
  std::optional<int64_t> ended_at;
};

// Compact JSON form with the nine keys in declared order.
std::string job_record_to_json(const JobRecord& r);
// Compact JSON of a free-form value: keys in ascending byte order, invalid UTF-8 replaced.
std::string write_value(const Value& v);
// Shortest text that reads back as the same float, always with a fraction or an exponent.
std::string float_text(float f);

// Sets each top-level key of an object patch in an object target; a null patch changes
// nothing; anything else replaces the target.
void merge_job_payload(Value& target, const Value& patch);
int64_t now_ms();

class JobManager;

// What a running body reports through. Every operation sends the progress event.
class JobContext {
 public:
  const std::string& id() const { return id_; }
  void log(std::string line);
  void set_progress(std::string stage, float pct);
  void set_result(Value v);
  void set_error(std::string message);
  JobManager manager() const;
  const std::shared_ptr<CancelToken>& cancel_token() const { return token_; }

 private:
  friend class JobManager;
  JobContext(std::string id, std::shared_ptr<void> mgr, std::shared_ptr<CancelToken> token)
      : id_(std::move(id)), mgr_(std::move(mgr)), token_(std::move(token)) {}
  std::string id_;
  std::shared_ptr<void> mgr_;
  std::shared_ptr<CancelToken> token_;
};

// A body ends with a result (merged into the payload) or an error text. It runs on a task
// thread and may block; child processes it starts are killed when the job is cancelled.
using JobBody = std::function<Result<Value>(JobContext&)>;

// A handle of one shared manager; copies refer to the same manager.
class JobManager {
 public:
  JobManager(EventSink& events, std::size_t concurrency);

  void insert_job(JobRecord record);
  std::optional<JobRecord> get_job(const std::string& id) const;
  std::vector<JobRecord> list_jobs_for_transcript(const std::string& transcript_id) const;
  Status cancel_job(const std::string& id);
  void emit_job_progress(const std::string& id) const;
  bool is_job_cancelled(const std::string& id) const;
  void mark_job_running(const std::string& id, int64_t started_at);
  void finish_job_done(const std::string& id, const Value& result, int64_t ended_at);
  void finish_job_failed(const std::string& id, int64_t ended_at, const std::string& message);
  void fail_job(const std::string& id, const std::string& message);
  // Waits until no job of `kind` for the transcript is pending or running, at most `limit`;
  // true when none is left.
  bool wait_for_jobs(const std::string& transcript_id, JobKind kind, std::chrono::milliseconds limit) const;

  std::string spawn_job(std::string transcript_id, JobKind kind, JobBody body);
  std::string spawn_job_with_id(std::string id, std::string transcript_id, JobKind kind, Value initial_payload,
                                JobBody body);
  // Refuses every later permit request (pending jobs then fail with "semaphore closed").
  void close();

  struct Impl;

 private:
  friend class JobContext;
  explicit JobManager(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  static void run_job(std::shared_ptr<Impl> impl, std::string id, JobBody body);
  std::shared_ptr<Impl> impl_;
};

// jobs_status: a JSON array of the transcript's records in their JSON form.
std::string jobs_status_json(const JobManager& m, const std::string& transcript_id);

}  // namespace zel::jobs
