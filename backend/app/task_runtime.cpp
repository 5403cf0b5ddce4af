#include "app/task_runtime.hpp"

namespace qel {

TaskRuntime::TaskRuntime(std::size_t worker_threads, std::size_t blocking_threads)
    : workers_(worker_threads), blocking_(blocking_threads) {}

TaskRuntime::~TaskRuntime() {
  workers_.stop();
  blocking_.stop();
  workers_.join();
  blocking_.join();
}

}  // namespace qel
