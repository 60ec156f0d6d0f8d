// Job manager: permits, cancellation, pruning, events, the JSON form and the prep view.
#include "jobs/job_manager.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <thread>

#include "jobs/runtime.hpp"
#include "tests/fixtures/test_env.hpp"

namespace zel::jobs {
namespace {

using zel::testing::RecordingSink;

// Evaluates the predicate up to 1000 times with 10 ms pauses, about ten seconds in all, so a
// condition that never comes true gives false instead of hanging the test.
template <class Pred>
bool wait_until(Pred p) {
  for (int i = 0; i < 1000; ++i) {
    if (p()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // One last check, because the condition may have come true during the final pause.
  return p();
}

// Holds bodies until opened.
class Gate {
 public:
  // The predicate form covers both spurious wake-ups and a gate opened before anyone waits: with
  // open_ already true this returns without blocking.
  void wait() {
    std::unique_lock<std::mutex> lk(mu_);
    cv_.wait(lk, [&] { return open_; });
  }
  // A gate never closes again, so opening it twice is harmless. Cleanup code relies on that when
  // it reopens gates the test has already opened.
  void open() {
    std::lock_guard<std::mutex> lk(mu_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

// Needs an id the manager still holds, since the optional is dereferenced without a check. Tests
// that expect a record to be gone call get_job instead.
JobStatus status_of(const JobManager& m, const std::string& id) { return m.get_job(id)->status; }

TEST(JobManager, FifthJobWaitsForAPermitAndRunsWhenOneEnds) {
  RecordingSink sink;
  JobManager m(sink, 4);
  Gate gates[5];
  // A failed ASSERT returns from the test at once, which would leave bodies blocked on their
  // gates. This destructor opens them on every way out, and being declared after the gates it runs
  // before they are destroyed.
  struct OpenAll {
    Gate* g;
    ~OpenAll() {
      for (int i = 0; i < 5; ++i) g[i].open();
    }
  } open_all{gates};
  std::vector<std::string> ids;
  for (int i = 0; i < 5; ++i) {
    // The index is captured by value because the loop variable moves on while the bodies are still
    // waiting; each body must keep its own gate and its own result number.
    ids.push_back(m.spawn_job("t", JobKind::Peaks, [&gates, i](JobContext&) -> Result<Value> {
      gates[i].wait();
      return Value{{"n", i}};
    }));
  }
  // Counts on permits going out in submission order: if the fifth job got one early, one of the
  // first four would stay pending and the count would stop at 3.
  ASSERT_TRUE(wait_until([&] {
    int running = 0;
    for (int i = 0; i < 4; ++i) running += status_of(m, ids[i]) == JobStatus::Running;
    return running == 4;
  }));
  auto fifth = m.get_job(ids[4]);
  EXPECT_EQ(fifth->status, JobStatus::Pending);
  EXPECT_FALSE(fifth->started_at.has_value());

  // Opening a gate from the middle shows that the end of any running job frees a permit, not just
  // that of the oldest.
  gates[2].open();
  ASSERT_TRUE(wait_until([&] { return status_of(m, ids[4]) == JobStatus::Running; }));
  // Checked without waiting, so a job's outcome has to be recorded before its permit passes to the
  // next job.
  EXPECT_EQ(status_of(m, ids[2]), JobStatus::Done);
  for (auto& g : gates) g.open();
  runtime::wait_idle();
  for (const auto& id : ids) {
    auto r = m.get_job(id);
    EXPECT_EQ(r->status, JobStatus::Done);
    // No body here reports progress, so the 100 comes from finishing alone.
    EXPECT_EQ(r->pct, 100.0f);
    EXPECT_TRUE(r->ended_at.has_value());
  }
  EXPECT_EQ(m.get_job(ids[3])->payload, (Value{{"n", 3}}));
}

// With literally zero permits no job could ever start, so a concurrency of 0 has to behave like 1.
TEST(JobManager, ConcurrencyZeroStillRunsOneJobAtATime) {
  RecordingSink sink;
  JobManager m(sink, 0);
  std::atomic<int> running{0}, most{0};
  for (int i = 0; i < 4; ++i) {
    m.spawn_job("", JobKind::Ffprobe, [&](JobContext&) -> Result<Value> {
      int now = ++running;
      most = std::max(most.load(), now);
      // Keeps the body inside its counted section long enough for a second job to overlap and
      // raise the maximum to 2, if the permits allowed it.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      --running;
      return Value(nullptr);
    });
  }
  runtime::wait_idle();
  EXPECT_EQ(most.load(), 1);
}

TEST(JobManager, CancelWhilePendingNeverRunsTheBodyAndSendsNothingMore) {
  RecordingSink sink;
  JobManager m(sink, 1);
  Gate gate;
  std::atomic<bool> second_ran{false};
  auto first = m.spawn_job("t", JobKind::Peaks, [&](JobContext&) -> Result<Value> {
    gate.wait();
    return Value::object();
  });
  ASSERT_TRUE(wait_until([&] { return status_of(m, first) == JobStatus::Running; }));
  auto second = m.spawn_job("t", JobKind::Peaks, [&](JobContext&) -> Result<Value> {
    second_ran = true;
    return Value::object();
  });
  ASSERT_TRUE(m.cancel_job(second).ok());
  // Taken while the second job still waits for the only permit. Opening the gate afterwards gives
  // it the chance to start, so an unchanged count shows that it passed its turn without an
  // announcement.
  std::size_t events_after_cancel = sink.payloads_with(second).size();
  gate.open();
  runtime::wait_idle();
  EXPECT_FALSE(second_ran.load());
  auto r = m.get_job(second);
  EXPECT_EQ(r->status, JobStatus::Cancelled);
  EXPECT_FALSE(r->started_at.has_value());
  EXPECT_TRUE(r->ended_at.has_value());
  EXPECT_EQ(sink.payloads_with(second).size(), events_after_cancel);
  EXPECT_EQ(events_after_cancel, 2u);  // pending, cancelled
}

TEST(JobManager, CancelWhileRunningKeepsReportsButDropsTheOutcome) {
  RecordingSink sink;
  JobManager m(sink, 4);
  // The gates work in opposite directions: the body opens the first to say it is running, and the
  // test opens the second to let it go on. This puts the cancel between the body's start and its
  // report.
  Gate started, go;
  auto id = m.spawn_job("t", JobKind::ChannelSplit, [&](JobContext& ctx) -> Result<Value> {
    started.open();
    go.wait();
    // Reports made after the cancel still reach the record: the stage and the 50 percent are both
    // found there later.
    ctx.set_progress("after", 50);
    return Value{{"result", 1}};
  });
  started.wait();
  ASSERT_TRUE(m.cancel_job(id).ok());
  go.open();
  runtime::wait_idle();
  auto r = m.get_job(id);
  EXPECT_EQ(r->status, JobStatus::Cancelled);
  // Normal completion would have set 100 and merged the returned object. The 50 here and the
  // missing "result" key below show that neither happened.
  EXPECT_EQ(r->pct, 50.0f);
  EXPECT_EQ(r->payload, (Value{{"stage", "after"}}));
  // Cancelling again moves the end time and announces it once more.
  std::size_t before = sink.payloads_with(id).size();
  ASSERT_TRUE(m.cancel_job(id).ok());
  EXPECT_EQ(sink.payloads_with(id).size(), before + 1);
}

// Done and failed jobs refuse a cancel and keep their status, whereas an already cancelled one
// accepts it again, as the previous test shows.
TEST(JobManager, CancelRefusals) {
  RecordingSink sink;
  JobManager m(sink, 4);
  auto done = m.spawn_job("t", JobKind::Peaks, [](JobContext&) -> Result<Value> { return Value::object(); });
  auto failed = m.spawn_job("t", JobKind::Peaks, [](JobContext&) -> Result<Value> { return err("bad"); });
  runtime::wait_idle();
  EXPECT_EQ(m.cancel_job("nope").error(), "job not found: nope");
  EXPECT_EQ(m.cancel_job(done).error(), "job already finished");
  EXPECT_EQ(m.cancel_job(failed).error(), "job already finished");
  EXPECT_EQ(status_of(m, done), JobStatus::Done);
  EXPECT_EQ(m.get_job(failed)->payload, (Value{{"error", "bad"}}));
}

TEST(JobManager, AThrowingBodyFailsItsJobAndGivesItsPermitBack) {
  RecordingSink sink;
  JobManager m(sink, 1);
  // With one permit, the next job can run only if the exception is caught and the permit released.
  // The exception text ends up in the payload behind a fixed prefix.
  auto bad = m.spawn_job("t", JobKind::Peaks, [](JobContext&) -> Result<Value> { throw std::runtime_error("boom"); });
  auto next = m.spawn_job("t", JobKind::Peaks, [](JobContext&) -> Result<Value> { return Value{{"ok", true}}; });
  runtime::wait_idle();
  auto r = m.get_job(bad);
  EXPECT_EQ(r->status, JobStatus::Failed);
  EXPECT_EQ(r->payload, (Value{{"error", "job body panicked: boom"}}));
  EXPECT_EQ(status_of(m, next), JobStatus::Done);
}

TEST(JobManager, EveryChangeSendsTheRecord) {
  RecordingSink sink;
  JobManager m(sink, 4);
  auto id =
      m.spawn_job_with_id("prep_x", "t", JobKind::AudioPrep,
                          Value{{"logs", Value::array()}, {"stage", "queued"}, {"result", nullptr}, {"error", nullptr}},
                          [](JobContext& ctx) -> Result<Value> {
                            ctx.set_progress("converting", 150);
                            ctx.log("one");
                            ctx.set_error("warn");
                            ctx.set_result(Value{{"file_path", "/x"}});
                            return Value::object();
                          });
  runtime::wait_idle();
  auto ev = sink.payloads_with("\"prep_x\"");
  ASSERT_EQ(ev.size(), 7u);  // pending, running, 4 reports, done
  for (const auto& e : sink.events()) EXPECT_EQ(e.first, "zel:job:progress");
  // The record's own keys keep their declared order while the payload's are sorted: the initial
  // value lists logs first, but the text starts with error. The queue time comes from the clock,
  // so it is read back from the record.
  EXPECT_EQ(ev[0],
            "{\"id\":\"prep_x\",\"transcriptId\":\"t\",\"kind\":\"audioPrep\",\"status\":\"pending\",\"pct\":0.0,"
            "\"payload\":{\"error\":null,\"logs\":[],\"result\":null,\"stage\":\"queued\"},\"queuedAt\":" +
                std::to_string(m.get_job(id)->queued_at) + ",\"startedAt\":null,\"endedAt\":null}");
  EXPECT_NE(ev[2].find("\"pct\":100.0"), std::string::npos);  // clamped
  auto r = m.get_job(id);
  EXPECT_EQ(r->status, JobStatus::Done);  // set_error alone does not fail a job
  EXPECT_EQ(r->payload["error"], "warn");
  EXPECT_EQ(r->payload["logs"], Value::array({"one"}));
}

TEST(JobManager, ContextOperationsOnOddPayloads) {
  RecordingSink sink;
  JobManager m(sink, 4);
  // The payload starts as the array [1], which cannot hold named keys. By the end it has given way
  // to an object with the stage and the log line, and the null result leaves that object alone.
  auto id = m.spawn_job_with_id("a", "t", JobKind::Peaks, Value::array({1}), [](JobContext& ctx) -> Result<Value> {
    ctx.set_result(Value(5));  // dropped: not an object
    ctx.set_progress("s", -5);
    ctx.log("first");
    return Value(nullptr);
  });
  auto id2 =
      m.spawn_job_with_id("b", "t", JobKind::Peaks, Value{{"logs", "text"}}, [](JobContext& ctx) -> Result<Value> {
        ctx.log("dropped");
        return Value::array({9});
      });
  runtime::wait_idle();
  auto r = m.get_job(id);
  EXPECT_EQ(r->payload, (Value{{"logs", {"first"}}, {"stage", "s"}}));
  EXPECT_EQ(r->pct, 100.0f);
  EXPECT_EQ(m.get_job(id2)->payload, Value::array({9}));
  // Pending, running, the log call and done: a report that changes nothing still sends its event.
  EXPECT_EQ(sink.payloads_with("\"b\"").size(), 4u);
}

TEST(JobManager, PruningKeepsTheNewestEightyFinishedJobsOfOneTranscript) {
  RecordingSink sink;
  JobManager m(sink, 4);
  // An end of 0 stands for no end time. Every record gets queue time 1, which sorts before all the
  // end times used here.
  auto finished = [](std::string id, std::string tid, int64_t end, JobStatus st) {
    JobRecord r;
    r.id = std::move(id);
    r.transcript_id = std::move(tid);
    r.status = st;
    r.queued_at = 1;
    if (end) r.ended_at = end;
    return r;
  };
  // End times run from 1000 to 1080. Pruning looks at what is stored before the new record goes
  // in, so the 81st insert finds just 80 finished jobs and drops none.
  for (int i = 0; i < 81; ++i) m.insert_job(finished("t" + std::to_string(i), "T", 1000 + i, JobStatus::Done));
  for (int i = 0; i < 90; ++i) m.insert_job(finished("o" + std::to_string(i), "O", 10 + i, JobStatus::Failed));
  m.insert_job(finished("run", "T", 0, JobStatus::Running));
  m.insert_job(finished("none", "T", 0, JobStatus::Cancelled));  // no end time: keyed by queuedAt 1
  // Storing "run" found 81 finished and dropped t0; storing "new" finds 81 again ("none" among
  // them) and drops the oldest key, which is "none"'s queue time.
  EXPECT_FALSE(m.get_job("t0"));
  EXPECT_TRUE(m.get_job("none"));
  m.insert_job(finished("new", "T", 0, JobStatus::Pending));
  EXPECT_FALSE(m.get_job("none"));
  EXPECT_TRUE(m.get_job("t1"));
  EXPECT_TRUE(m.get_job("run"));
  // The 80 finished jobs t1 to t80 plus "run" and "new": unfinished jobs do not count towards the
  // eighty.
  EXPECT_EQ(m.list_jobs_for_transcript("T").size(), 82u);
  // From the 82nd insert on, each one first cuts the finished jobs back to 80 and then adds its
  // own, so 90 inserts settle at 81.
  EXPECT_EQ(m.list_jobs_for_transcript("O").size(), 81u);  // pruned only at its own submissions
  EXPECT_TRUE(m.list_jobs_for_transcript("missing").empty());
}

TEST(JobPayload, MergeRules) {
  struct Case {
    Value target, patch, want;
  };
  // The second case shows that the merge is shallow: the object under "a" is replaced whole, so
  // "x" disappears, while "b" stays because the patch does not name it.
  const Case cases[] = {
      {Value{{"a", 1}}, Value(nullptr), Value{{"a", 1}}},
      {Value{{"a", {{"x", 1}}}, {"b", 2}}, Value{{"a", {{"y", 2}}}}, Value{{"a", {{"y", 2}}}, {"b", 2}}},
      {Value{{"a", 1}}, Value::array({1, 2}), Value::array({1, 2})},
      {Value("text"), Value{{"k", true}}, Value{{"k", true}}},
      {Value{{"a", 1}}, Value(3), Value(3)},
  };
  for (const auto& c : cases) {
    // The merge changes its target in place, so it works on a copy of the constant case.
    Value t = c.target;
    merge_job_payload(t, c.patch);
    EXPECT_EQ(t, c.want) << c.patch.dump();
  }
}

TEST(JobRecordJson, NumbersAndIds) {
  JobRecord r;
  r.id = "job_1";
  r.pct = 37.5f;
  r.queued_at = 5;
  r.started_at = 6;
  EXPECT_EQ(job_record_to_json(r),
            "{\"id\":\"job_1\",\"transcriptId\":\"\",\"kind\":\"peaks\",\"status\":\"pending\",\"pct\":37.5,"
            "\"payload\":{},\"queuedAt\":5,\"startedAt\":6,\"endedAt\":null}");
  // JSON has no notation for NaN, so the number is written as null.
  r.pct = std::numeric_limits<float>::quiet_NaN();
  EXPECT_NE(job_record_to_json(r).find("\"pct\":null"), std::string::npos);
  // Widening 0.1f to double before printing would give 0.10000000149011612, so the text has to be
  // formed from the float itself.
  EXPECT_EQ(float_text(0.1f), "0.1");
  EXPECT_EQ(float_text(100.0f), "100.0");

  RecordingSink sink;
  JobManager m(sink, 1);
  auto a = m.spawn_job("", JobKind::Peaks, [](JobContext&) -> Result<Value> { return Value(nullptr); });
  auto b = m.spawn_job("", JobKind::Peaks, [](JobContext&) -> Result<Value> { return Value(nullptr); });
  runtime::wait_idle();
  EXPECT_NE(a, b);
  for (const auto& id : {a, b}) {
    // The "job_" prefix takes 4 characters and a UUID in text form 36. The UUID's version digit
    // follows 8 + 1 + 4 + 1 characters, at offset 14, and is 4 for a random one.
    ASSERT_EQ(id.size(), 40u);
    EXPECT_EQ(id.substr(0, 4), "job_");
    EXPECT_EQ(id[4 + 14], '4');
  }
}

TEST(JobManager, ClosedPermitsFailWaitingJobs) {
  RecordingSink sink;
  JobManager m(sink, 1);
  Gate gate;
  auto first = m.spawn_job("t", JobKind::Peaks, [&](JobContext&) -> Result<Value> {
    gate.wait();
    return Value::object();
  });
  ASSERT_TRUE(wait_until([&] { return status_of(m, first) == JobStatus::Running; }));
  auto second = m.spawn_job("t", JobKind::Peaks, [](JobContext&) -> Result<Value> { return Value::object(); });
  ASSERT_TRUE(wait_until([&] { return m.get_job(second).has_value(); }));
  // Closing has to come before the gate opens; otherwise the first job's end could hand its permit
  // to the second, which would then finish normally.
  m.close();
  gate.open();
  runtime::wait_idle();
  auto r = m.get_job(second);
  EXPECT_EQ(r->status, JobStatus::Failed);
  EXPECT_EQ(r->payload, (Value{{"error", "semaphore closed"}}));
}

// The wait on a transcript's jobs of one kind: it ends when the last such job ends (pending ones
// included), not for other kinds or transcripts, and gives up after its limit.
TEST(JobManager, WaitForJobsEndsWithTheTranscriptsJobsOfThatKind) {
  using std::chrono::milliseconds;
  RecordingSink sink;
  JobManager m(sink, 1);
  Gate probe, peaks, other;
  struct OpenAll {
    Gate* g[3];
    ~OpenAll() {
      for (Gate* x : g) x->open();
    }
  } open_all{{&probe, &peaks, &other}};
  auto gated = [](Gate& g) {
    return [&g](JobContext&) -> Result<Value> {
      g.wait();
      return Value::object();
    };
  };
  EXPECT_TRUE(m.wait_for_jobs("t", JobKind::Ffprobe, milliseconds(0)));  // none at all
  auto first = m.spawn_job("t", JobKind::Ffprobe, gated(probe));
  ASSERT_TRUE(wait_until([&] { return status_of(m, first) == JobStatus::Running; }));
  // The first probe holds the only permit, so this one stays pending, and the wait has to count it
  // as unfinished too.
  auto queued = m.spawn_job("t", JobKind::Ffprobe, [](JobContext&) -> Result<Value> { return Value::object(); });
  // Also queued behind the single permit. The test relies on submission order here: if this job
  // ran before the queued probe, it would block on its gate and the long wait below would time
  // out.
  m.spawn_job("t", JobKind::Peaks, gated(peaks));
  m.spawn_job("u", JobKind::Ffprobe, gated(other));
  EXPECT_FALSE(m.wait_for_jobs("t", JobKind::Ffprobe, milliseconds(50)));

  // The delay lets the main thread enter its wait first, so the wait has to notice jobs ending
  // while it is under way.
  std::thread opener([&] {
    std::this_thread::sleep_for(milliseconds(100));
    probe.open();
  });
  const auto began = std::chrono::steady_clock::now();
  // An EXPECT rather than an ASSERT, because returning before the join would destroy a joinable
  // thread and terminate the program.
  EXPECT_TRUE(m.wait_for_jobs("t", JobKind::Ffprobe, milliseconds(20'000)));
  opener.join();
  // Finishing in under half of the 20 second limit shows that the end of the jobs, not the
  // timeout, ended the wait.
  EXPECT_LT(std::chrono::steady_clock::now() - began, milliseconds(10'000));
  // Both of its probes are over, the one that waited for a permit included; the others are not.
  EXPECT_EQ(status_of(m, first), JobStatus::Done);
  EXPECT_EQ(status_of(m, queued), JobStatus::Done);
  // A zero limit just reports the present state: these two jobs are still held back, one by its
  // kind's gate and the other behind it for the permit.
  EXPECT_FALSE(m.wait_for_jobs("t", JobKind::Peaks, milliseconds(0)));
  EXPECT_FALSE(m.wait_for_jobs("u", JobKind::Ffprobe, milliseconds(0)));
  peaks.open();
  other.open();
  runtime::wait_idle();
  EXPECT_TRUE(m.wait_for_jobs("u", JobKind::Ffprobe, milliseconds(0)));
}

}  // namespace
}  // namespace zel::jobs
