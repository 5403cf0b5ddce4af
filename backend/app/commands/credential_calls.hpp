#pragma once

#include <asio/co_spawn.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <exception>
#include <memory>
#include <tuple>
#include <utility>

#include "app/task_runtime.hpp"
#include "credentials/password_store.hpp"

namespace qel::commands {

// How long a credential-store call may take, counted from the request: a
// keyring that has not answered by then (a stopped or hung daemon, an unlock
// prompt left open) gives the command its store error.
inline constexpr std::chrono::seconds kCredentialCallBound{10};

// A save or delete the store left unanswered is settled in the background (see
// credentials/settling_password_store.hpp), each attempt within this bound; at
// the program's end, what is left gets one attempt, all of it within the exit
// bound, so that closing never waits long for a keyring that does not answer.
inline constexpr std::chrono::seconds kCredentialWriteBackBound{2};
inline constexpr std::chrono::seconds kCredentialExitBound{2};

inline credentials::Deadline credential_deadline() {
  return std::chrono::steady_clock::now() + kCredentialCallBound;
}

namespace detail {

// asio hands a spawned coroutine's value back only if it can default-construct
// one, hence the pointer.
template <class Call>
auto run_call(Call call) -> asio::awaitable<std::unique_ptr<decltype(call())>> {
  co_return std::make_unique<decltype(call())>(call());
}

}  // namespace detail

// Runs call() on the runtime's credential thread and resumes the awaiting task
// with its value; the task holds no thread meanwhile. `failed` makes the value
// when the call could not run (it threw, or the runtime is stopping).
// Pass `call` as a named variable: GCC 12 destroys a temporary of a co_await
// expression twice, and a call may hold a password.
template <class Call, class Failed>
auto on_credential_thread(TaskRuntime& runtime, Call call, Failed failed)
    -> asio::awaitable<decltype(call())> {
  using Value = decltype(call());
  // A coroutine function, not a lambda: a lambda coroutine's captures live in the
  // lambda object, not in the coroutine's frame.
  auto job = detail::run_call(std::move(call));
  std::tuple<std::exception_ptr, std::unique_ptr<Value>> outcome = co_await asio::co_spawn(
      runtime.credentials(), std::move(job), asio::experimental::as_tuple(asio::use_awaitable));
  std::unique_ptr<Value> value = std::move(std::get<1>(outcome));
  if (std::get<0>(outcome) || !value) value = std::make_unique<Value>(failed());
  co_return std::move(*value);
}

}  // namespace qel::commands
