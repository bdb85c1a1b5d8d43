#pragma once
// Runs a job on the blocking pool and awaits its value. For work that may
// wait without bound on something outside the process: the keychain (a
// Secret Service prompt, a hung daemon) and the biometric module (an open
// fingerprint dialog). An exception in the job reaches the awaiting task.
//
//   auto job = [&] { return keystore::has(account, keystore::kSecretKey); };
//   auto has = co_await blocking_call(app, job);

#include <optional>
#include <type_traits>

#include <boost/asio/awaitable.hpp>

#include <zq/app/app.hpp>
#include <zq/app/runtime.hpp>

namespace zq::app {

// The job is taken by lvalue reference and must outlive the await (a named
// local of the awaiting coroutine): g++ 12 mishandles class-type coroutine
// parameters and temporaries inside co_await expressions. Unlike a plain
// co_spawn, the value type needs no default constructor.
template <class F>
boost::asio::awaitable<std::invoke_result_t<F&>> blocking_call(App& app, F& job) {
  std::optional<std::invoke_result_t<F&>> out;
  co_await run_blocking(app.runtime(), [&job, &out] { out.emplace(job()); });
  co_return std::move(*out);
}

}  // namespace zq::app
