#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/thread_pool.hpp>
#include <cstddef>

namespace qel {

// Three pools: workers run task commands; blocking work (resolve, connect, login,
// process start) runs on its own pool so it never holds a worker; and every call
// into the credential store runs on one thread of its own, so that a keyring
// that hangs (or an unlock prompt left open) holds neither the window's thread
// nor a worker. That one thread also keeps the store's calls in the order the
// page made them. (Settling what an unanswered save or delete may have changed
// is the store's own affair: see credentials/settling_password_store.hpp.)
//
// Whoever owns what the pools' jobs use (the command table, its store) stops
// the runtime before that goes: a job under way (a store call that waits for a
// hung keyring) is finished, jobs not yet started are dropped.
class TaskRuntime {
 public:
  explicit TaskRuntime(std::size_t worker_threads = 2, std::size_t blocking_threads = 8);
  ~TaskRuntime();
  TaskRuntime(const TaskRuntime&) = delete;
  TaskRuntime& operator=(const TaskRuntime&) = delete;

  // Stops every pool and waits for the jobs under way; nothing runs afterwards.
  // The destructor does the same; calling it again does nothing more.
  void stop() noexcept;

  asio::any_io_executor workers() { return workers_.get_executor(); }
  asio::any_io_executor blocking() { return blocking_.get_executor(); }
  asio::any_io_executor credentials() { return credentials_.get_executor(); }

 private:
  asio::thread_pool workers_;
  asio::thread_pool blocking_;
  asio::thread_pool credentials_;
};

}  // namespace qel
