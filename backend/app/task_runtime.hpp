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
// page made them. (Writing back what an unanswered save or delete may have
// changed is the store's own affair: see credentials/undoing_password_store.hpp.)
class TaskRuntime {
 public:
  explicit TaskRuntime(std::size_t worker_threads = 2, std::size_t blocking_threads = 8);
  ~TaskRuntime();
  TaskRuntime(const TaskRuntime&) = delete;
  TaskRuntime& operator=(const TaskRuntime&) = delete;

  asio::any_io_executor workers() { return workers_.get_executor(); }
  asio::any_io_executor blocking() { return blocking_.get_executor(); }
  asio::any_io_executor credentials() { return credentials_.get_executor(); }

 private:
  asio::thread_pool workers_;
  asio::thread_pool blocking_;
  asio::thread_pool credentials_;
};

}  // namespace qel
