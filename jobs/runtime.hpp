// The shared asynchronous run time: a task pool for command tasks and jobs, and a separate
// blocking pool for decoding, copies and child processes.
#pragma once

#include <functional>

#include <boost/asio/thread_pool.hpp>

namespace zel::runtime {

// Pool for command tasks and job bodies. Sized for blocking waits, not just the core count.
boost::asio::thread_pool& tasks();
// Pool for blocking work (decoding, file copies, waiting on child processes).
boost::asio::thread_pool& blocking();

// Runs `fn` as a task on the task pool.
void spawn(std::function<void()> fn);
// Runs `fn` on the blocking pool.
void spawn_blocking(std::function<void()> fn);

// Work accounting: the one-shot host waits until every task and job it started has ended.
void task_started();
void task_finished();
// Blocks until no counted task is running.
void wait_idle();

}  // namespace zel::runtime
