// The job manager: the guarded job map with pruning, the FIFO permits, the job shell and
// the context operations, each followed by the progress event.
#include "jobs/job_manager.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <unordered_map>

#include <spdlog/spdlog.h>

#include "jobs/runtime.hpp"
#include "model/json/json.hpp"
#include "model/random.hpp"

namespace zel::jobs {

namespace {
// Runs job bodies on a task pool under a limited number of permits and keeps a record of each job
// that others can list, wait on and cancel. Submitting stores a token and a pending record, sends
// an event and asks for a permit; the body then writes to its record through a context, and its
// outcome is stored before the permit passes on. One mutex guards records and tokens, another the
// permits and their queue. Events are sent from copies, with neither mutex held. A cancelled job
// keeps that status when its body ends.
constexpr std::size_t kKeptFinishedJobs = 80;
constexpr std::string_view kProgressEvent = "zel:job:progress";
}  // namespace

// The switch has no default case, so a compiler can warn about a kind that was added without a
// name. A value without a case falls through to "peaks".
std::string_view job_kind_name(JobKind k) {
  switch (k) {
    case JobKind::AudioPrep:
      return "audioPrep";
    case JobKind::Peaks:
      return "peaks";
    case JobKind::ChannelSplit:
      return "channelSplit";
    case JobKind::Ffprobe:
      return "ffprobe";
    case JobKind::LibraryCopy:
      return "libraryCopy";
    case JobKind::RecipeStep:
      return "recipeStep";
    case JobKind::WhisperxPrediction:
      return "whisperxPrediction";
  }
  return "peaks";
}

std::string_view job_status_name(JobStatus s) {
  switch (s) {
    case JobStatus::Pending:
      return "pending";
    case JobStatus::Running:
      return "running";
    case JobStatus::Done:
      return "done";
    case JobStatus::Failed:
      return "failed";
    case JobStatus::Cancelled:
      return "cancelled";
  }
  return "pending";
}

bool is_finished(JobStatus s) { return s == JobStatus::Done || s == JobStatus::Failed || s == JobStatus::Cancelled; }

std::string write_value(const Value& v) { return json::write(v); }

std::string float_text(float f) {
  std::string s;
  json::append_f32(s, f);
  return s;
}

std::string job_record_to_json(const JobRecord& r) {
  json::Writer w;
  // A time that is not set yet is written as null, so the key is present in every state of the
  // job.
  auto opt = [&](const std::optional<int64_t>& t) { t ? w.i64(*t) : w.null(); };
  w.begin_object();
  w.key("id");
  w.value(Value(r.id));
  w.key("transcriptId");
  w.value(Value(r.transcript_id));
  w.key("kind");
  w.string(job_kind_name(r.kind));
  w.key("status");
  w.string(job_status_name(r.status));
  w.key("pct");
  w.f32(r.pct);  // not finite: null
  w.key("payload");
  w.value(r.payload);
  w.key("queuedAt");
  w.i64(r.queued_at);
  w.key("startedAt");
  opt(r.started_at);
  w.key("endedAt");
  opt(r.ended_at);
  w.end_object();
  return w.take();
}

// The merge is one level deep: {"stage":"a"} with {"error":"b"} keeps both keys, and a key in both
// takes the patch's value. A null patch changes nothing; if either side is no object, the patch
// replaces the target.
void merge_job_payload(Value& target, const Value& patch) {
  if (patch.is_null()) return;
  if (target.is_object() && patch.is_object()) {
    for (auto it = patch.begin(); it != patch.end(); ++it) target[it.key()] = it.value();
    return;
  }
  target = patch;
}

// Wall-clock time, not a steady clock: if the system time is changed, a job's end can lie before
// its start.
int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// ---------------------------------------------------------------------------------------------

struct JobManager::Impl {
  // A concurrency of 0 is raised to 1, as without any permit no job would ever start.
  explicit Impl(EventSink& e, std::size_t concurrency)
      : events(e), free_permits(std::max<std::size_t>(concurrency, 1)) {}

  // Held by reference, so the sink must outlive this state, which running jobs keep alive through
  // their shared pointer.
  EventSink& events;
  // Guards `jobs` and `tokens`. It is not recursive and is not held while an event is sent, so a
  // sink may call back into the manager.
  mutable std::mutex mu;
  // Told of every change of a job's status, for the waits on a transcript's jobs.
  mutable std::condition_variable changed;
  std::unordered_map<std::string, JobRecord> jobs;
  std::unordered_map<std::string, std::shared_ptr<CancelToken>> tokens;

  // Permits: granted in request order; a waiting job occupies a queue slot, not a thread.
  std::mutex permit_mu;
  // While anyone is waiting this is 0: a released permit goes to the queue first and is counted
  // here only when the queue is empty.
  std::size_t free_permits;
  struct Waiter {
    // Kept beside the callable so that close() can fail the job without running it.
    std::string id;
    std::function<void()> run;
  };
  std::deque<Waiter> waiters;
  bool closed = false;

  // Runs `then` once a permit is held; false when the permits are closed.
  bool acquire(const std::string& id, std::function<void()> then) {
    std::lock_guard<std::mutex> lk(permit_mu);
    if (closed) return false;
    if (free_permits > 0) {
      --free_permits;
      runtime::spawn(std::move(then));
    } else {
      waiters.push_back(Waiter{id, std::move(then)});
    }
    return true;
  }

  // With 2 permits and 3 jobs, the third waits. When the first ends, the count stays 0 and the
  // third starts on that permit; the count rises only when later jobs end with nobody waiting.
  void release() {
    std::function<void()> next;
    {
      std::lock_guard<std::mutex> lk(permit_mu);
      if (!waiters.empty()) {
        next = std::move(waiters.front().run);
        waiters.pop_front();
      } else {
        ++free_permits;
      }
    }
    if (next) runtime::spawn(std::move(next));  // the permit passes to the next in line
  }

  // Normally finds the token made at submission, so a cancel that came just before the body starts
  // is still seen. A new one is made only if there is none.
  std::shared_ptr<CancelToken> token_of(const std::string& id) {
    std::lock_guard<std::mutex> lk(mu);
    auto it = tokens.find(id);
    if (it != tokens.end()) return it->second;
    auto t = std::make_shared<CancelToken>();
    tokens[id] = t;
    return t;
  }

  // Copies the record under the lock, then serialises and sends it unlocked. An unknown id sends
  // nothing.
  void emit(const std::string& id) const {
    std::optional<JobRecord> copy;
    {
      std::lock_guard<std::mutex> lk(mu);
      auto it = jobs.find(id);
      if (it != jobs.end()) copy = it->second;
    }
    if (copy) emit_record(*copy);
  }

  void emit_record(const JobRecord& r) const {
    try {
      events.emit(kProgressEvent, job_record_to_json(r));
    } catch (...) {
      // A failure to send is dropped.
    }
  }

  // `f` runs with `mu` held, so it must not call anything that locks it again, such as emit or
  // get_job. For an unknown id `f` is skipped.
  template <class F>
  void with_job(const std::string& id, F&& f) {
    {
      std::lock_guard<std::mutex> lk(mu);
      auto it = jobs.find(id);
      if (it != jobs.end()) f(it->second);
    }
    changed.notify_all();
  }
};

// The state is shared with contexts and queued callables, so a body still running can use it after
// this manager object is gone.
JobManager::JobManager(EventSink& events, std::size_t concurrency)
    : impl_(std::make_shared<Impl>(events, concurrency)) {}

// Prunes before inserting, and only among finished jobs of the same transcript: with 83 of them
// the 3 that ended first go, along with their tokens, and 80 stay. Pending and running jobs are
// never dropped. A record with the same id is overwritten.
void JobManager::insert_job(JobRecord record) {
  std::lock_guard<std::mutex> lk(impl_->mu);
  std::vector<std::pair<int64_t, std::string>> finished;
  for (const auto& [id, r] : impl_->jobs) {
    if (r.transcript_id == record.transcript_id && is_finished(r.status))
      finished.emplace_back(r.ended_at.value_or(r.queued_at), id);
  }
  if (finished.size() > kKeptFinishedJobs) {
    std::stable_sort(finished.begin(), finished.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::size_t i = 0; i < finished.size() - kKeptFinishedJobs; ++i) {
      impl_->jobs.erase(finished[i].second);
      impl_->tokens.erase(finished[i].second);
    }
  }
  std::string id = record.id;
  impl_->jobs[id] = std::move(record);
}

std::optional<JobRecord> JobManager::get_job(const std::string& id) const {
  std::lock_guard<std::mutex> lk(impl_->mu);
  auto it = impl_->jobs.find(id);
  if (it == impl_->jobs.end()) return std::nullopt;
  return it->second;
}

// The order is that of a hash map, so callers must not read submission order into it.
std::vector<JobRecord> JobManager::list_jobs_for_transcript(const std::string& transcript_id) const {
  std::lock_guard<std::mutex> lk(impl_->mu);
  std::vector<JobRecord> out;
  for (const auto& [id, r] : impl_->jobs)
    if (r.transcript_id == transcript_id) out.push_back(r);
  return out;
}

Status JobManager::cancel_job(const std::string& id) {
  auto found = get_job(id);
  if (!found) return err("job not found: " + id);
  if (found->status == JobStatus::Done || found->status == JobStatus::Failed) return err("job already finished");
  int64_t now = now_ms();
  // Taken out under the lock but cancelled after it, so that killing the children does not hold up
  // access to the records.
  std::shared_ptr<CancelToken> token;
  {
    std::lock_guard<std::mutex> lk(impl_->mu);
    auto it = impl_->jobs.find(id);
    if (it != impl_->jobs.end()) {
      it->second.status = JobStatus::Cancelled;
      it->second.ended_at = now;
    }
    auto t = impl_->tokens.find(id);
    if (t != impl_->tokens.end()) token = t->second;
  }
  impl_->changed.notify_all();
  // Child processes of the job stop with it; its body then ends with their failure.
  if (token) token->cancel();
  impl_->emit(id);
  return {};
}

void JobManager::emit_job_progress(const std::string& id) const { impl_->emit(id); }

bool JobManager::is_job_cancelled(const std::string& id) const {
  std::lock_guard<std::mutex> lk(impl_->mu);
  auto it = impl_->jobs.find(id);
  return it != impl_->jobs.end() && it->second.status == JobStatus::Cancelled;
}

void JobManager::mark_job_running(const std::string& id, int64_t started_at) {
  impl_->with_job(id, [&](JobRecord& r) {
    // A cancel can arrive between the check for it and this call; the cancelled status must not
    // turn back into running.
    if (r.status == JobStatus::Cancelled) return;
    r.status = JobStatus::Running;
    r.started_at = started_at;
  });
}

// The result is merged into the payload, so logs and stage written by the body survive an object
// or null result; any other value replaces them.
void JobManager::finish_job_done(const std::string& id, const Value& result, int64_t ended_at) {
  impl_->with_job(id, [&](JobRecord& r) {
    if (r.status == JobStatus::Cancelled) return;
    r.status = JobStatus::Done;
    r.pct = 100.0f;
    merge_job_payload(r.payload, result);
    r.ended_at = ended_at;
  });
}

void JobManager::finish_job_failed(const std::string& id, int64_t ended_at, const std::string& message) {
  impl_->with_job(id, [&](JobRecord& r) {
    if (r.status == JobStatus::Cancelled) return;
    r.status = JobStatus::Failed;
    r.ended_at = ended_at;
    merge_job_payload(r.payload, Value{{"error", message}});
  });
}

// Replaces the whole payload, unlike finish_job_failed, which merges the error into it. Used here
// for jobs whose body will not run because the permits are closed.
void JobManager::fail_job(const std::string& id, const std::string& message) {
  int64_t now = now_ms();
  impl_->with_job(id, [&](JobRecord& r) {
    r.status = JobStatus::Failed;
    r.ended_at = now;
    r.payload = Value{{"error", message}};
  });
  impl_->emit(id);
}

// True as soon as no job of that kind is unfinished, which includes there being none at all; false
// when the limit passes first. Failed and cancelled jobs count as finished, so true says nothing
// about success.
bool JobManager::wait_for_jobs(const std::string& transcript_id, JobKind kind,
                               std::chrono::milliseconds limit) const {
  std::unique_lock<std::mutex> lk(impl_->mu);
  return impl_->changed.wait_for(lk, limit, [&] {
    for (const auto& [id, r] : impl_->jobs)
      if (r.transcript_id == transcript_id && r.kind == kind && !is_finished(r.status)) return false;
    return true;
  });
}

// Only waiting jobs are failed; those holding a permit run on. The queue is swapped out under the
// lock and handled after it. Each waiting job was counted as a task at submission, so its count is
// given back here.
void JobManager::close() {
  std::deque<Impl::Waiter> waiting;
  {
    std::lock_guard<std::mutex> lk(impl_->permit_mu);
    impl_->closed = true;
    waiting.swap(impl_->waiters);
  }
  for (auto& w : waiting) {
    fail_job(w.id, "semaphore closed");
    runtime::task_finished();
  }
}

std::string JobManager::spawn_job(std::string transcript_id, JobKind kind, JobBody body) {
  return spawn_job_with_id("job_" + new_uuid(), std::move(transcript_id), kind, Value::object(), std::move(body));
}

std::string JobManager::spawn_job_with_id(std::string id, std::string transcript_id, JobKind kind,
                                          Value initial_payload, JobBody body) {
  JobRecord r;
  r.id = id;
  r.transcript_id = std::move(transcript_id);
  r.kind = kind;
  r.status = JobStatus::Pending;
  r.pct = 0.0f;
  r.payload = std::move(initial_payload);
  r.queued_at = now_ms();
  // The record itself is moved into the map, so the first event is sent from this copy and shows
  // the job as pending.
  JobRecord copy = r;
  {
    // A resubmitted id gets a fresh token: the old job's cancellation is not inherited.
    std::lock_guard<std::mutex> lk(impl_->mu);
    impl_->tokens[id] = std::make_shared<CancelToken>();
  }
  insert_job(std::move(r));
  impl_->emit_record(copy);
  auto impl = impl_;
  // Counted as running work from submission on, so waiting for idle also waits for queued jobs.
  runtime::task_started();
  // The permit is asked for here, so permits go out in submission order; the body itself
  // always runs on the task pool.
  run_job(impl, id, std::move(body));
  return id;
}

// Each way out must call task_finished once, to match the task_started at submission; a missed
// call would leave waits for idle hanging.
void JobManager::run_job(std::shared_ptr<Impl> impl, std::string id, JobBody body) {
  JobManager m(impl);
  if (m.is_job_cancelled(id)) {
    runtime::task_finished();
    return;
  }
  bool queued = impl->acquire(id, [impl, id, body = std::move(body)]() mutable {
    JobManager m(impl);
    // A job cancelled while queued stays in the queue until its turn. It then hands its permit
    // straight on, without running the body.
    if (m.is_job_cancelled(id)) {
      impl->release();
      runtime::task_finished();
      return;
    }
    m.mark_job_running(id, now_ms());
    m.emit_job_progress(id);
    auto token = impl->token_of(id);
    JobContext ctx(id, impl, token);
    Result<Value> outcome = err("job body ended without an outcome");
    {
      // The scope ends before the outcome is recorded, so the pool thread does not keep this job's
      // token as its current one.
      CancelScope scope(token);
      // An exception becomes a failed outcome; if it escaped, the permit and the task count below
      // would not be given back.
      try {
        outcome = body(ctx);
      } catch (const std::exception& e) {
        outcome = err(std::string("job body panicked: ") + e.what());
      } catch (...) {
        outcome = err("job body panicked");
      }
    }
    int64_t ended = now_ms();
    if (outcome) {
      m.finish_job_done(id, outcome.value(), ended);
    } else {
      m.finish_job_failed(id, ended, outcome.error());
    }
    // The outcome is recorded before the permit passes on, so no more jobs than permits ever show
    // as running.
    impl->release();
    m.emit_job_progress(id);
    {
      std::lock_guard<std::mutex> lk(impl->mu);
      impl->tokens.erase(id);
    }
    runtime::task_finished();
  });
  // With closed permits the callable above never runs, so the job is failed and its task count
  // returned here.
  if (!queued) {
    m.fail_job(id, "semaphore closed");
    runtime::task_finished();
  }
}

// ---------------------------------------------------------------------------------------------

JobManager JobContext::manager() const { return JobManager(std::static_pointer_cast<JobManager::Impl>(mgr_)); }

// The first line creates the "logs" array. If the payload is no object, or "logs" is no array, the
// line is dropped, though the event is still sent.
void JobContext::log(std::string line) {
  auto impl = std::static_pointer_cast<JobManager::Impl>(mgr_);
  impl->with_job(id_, [&](JobRecord& r) {
    if (!r.payload.is_object()) return;
    if (!r.payload.contains("logs")) r.payload["logs"] = Value::array();
    auto& logs = r.payload["logs"];
    if (logs.is_array()) logs.push_back(std::move(line));
  });
  impl->emit(id_);
}

void JobContext::set_progress(std::string stage, float pct) {
  auto impl = std::static_pointer_cast<JobManager::Impl>(mgr_);
  impl->with_job(id_, [&](JobRecord& r) {
    // 250 becomes 100 and -5 becomes 0. NaN is kept as it is and is written as null in the event.
    r.pct = std::isnan(pct) ? pct : std::clamp(pct, 0.0f, 100.0f);
    if (r.payload.is_object()) {
      r.payload["stage"] = std::move(stage);
    } else {
      r.payload = Value{{"stage", std::move(stage)}};
    }
  });
  impl->emit(id_);
}

void JobContext::set_result(Value v) {
  auto impl = std::static_pointer_cast<JobManager::Impl>(mgr_);
  impl->with_job(id_, [&](JobRecord& r) {
    if (r.payload.is_object()) r.payload["result"] = std::move(v);
  });
  impl->emit(id_);
}

// Only writes the text into the payload; the status stays as it is, and the job counts as failed
// only if its body returns an error or throws.
void JobContext::set_error(std::string message) {
  auto impl = std::static_pointer_cast<JobManager::Impl>(mgr_);
  impl->with_job(id_, [&](JobRecord& r) {
    if (r.payload.is_object()) r.payload["error"] = std::move(message);
  });
  impl->emit(id_);
}

// ---------------------------------------------------------------------------------------------

std::string jobs_status_json(const JobManager& m, const std::string& transcript_id) {
  std::string out = "[";
  // Puts a comma before each record except the first; a transcript without jobs gives "[]".
  bool first = true;
  for (const auto& r : m.list_jobs_for_transcript(transcript_id)) {
    if (!first) out += ",";
    first = false;
    out += job_record_to_json(r);
  }
  out += "]";
  return out;
}

}  // namespace zel::jobs
