// The shared asynchronous run time: a task pool for command tasks and jobs, and a separate
// blocking pool for decoding, copies and child processes.
#pragma once

#include <functional>

namespace zel::runtime {

// Runs `fn` as a task on the task pool: command tasks and job bodies, sized for blocking waits
// (twice the cores the process may use, at least 16 threads), not just the core count.
void spawn(std::function<void()> fn);
// Runs `fn` on the blocking pool: decoding, file copies, waiting on child processes (twice the
// cores, at least 8 threads). Both pools start their threads as work needs them.
void spawn_blocking(std::function<void()> fn);

// Work accounting: the one-shot host waits until every task and job it started has ended.
void task_started();
void task_finished();
// Blocks until no counted task is running.
void wait_idle();

}  // namespace zel::runtime
