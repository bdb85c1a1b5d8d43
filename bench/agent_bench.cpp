// The built-in agent against OpenSSH's ssh-agent holding the same keys, one
// connection per request as ssh, git and ssh-keygen -Y connect (each key is
// approved once beforehand, so no window is involved). Every benchmark runs
// both agents in one run, alternating rounds, and reports the median and 99th
// percentile of one connect + request + close in microseconds for each, their
// ratios and the load average read during the run. Targets: signing (Ed25519,
// ECDSA P-256, RSA 3072 with rsa-sha2-512) ours <= 1.3 x ssh-agent, listing
// <= 1.5 x, median and p99, with 3 and with 50 keys stored; the same bounds
// for the Locked_* cases, served from the locked-state key cache.
// Burst: 1,000 connections, 100 at a time, each listing identities and
// signing; "failed" must be 0.
//
// Our agent runs in the headless driver (build/app/torvanel-cmd, beside this
// program's folder) over a temporary vault.

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <thread>

#include <benchmark/benchmark.h>

#include "figures.hpp"

#include <zq/ssh/agent.hpp>
#include <zq/ssh/key.hpp>
#include <zq/ssh/wire.hpp>

#include "../tests/support/cmd_driver.hpp"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

int sh(const std::string& cmd) { return std::system(cmd.c_str()); }

struct Setup {
  fs::path dir;
  std::vector<std::pair<std::string, zq::ssh::PublicKey>> keys;  // (name, key)
  fs::path ours, theirs;
  std::unique_ptr<zq::test::CmdDriver> driver;
  pid_t ssh_agent = -1;

  Setup() {
    dir = fs::temp_directory_path() / ("zq-agent-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir / "home");
    ::setenv("HOME", (dir / "home").c_str(), 1);
    ::unsetenv("XDG_RUNTIME_DIR");
    ours = dir / "agent.sock";
    theirs = dir / "ssh-agent.sock";
    const fs::path exe = fs::read_symlink("/proc/self/exe");
    driver = std::make_unique<zq::test::CmdDriver>(exe.parent_path().parent_path() / "app" / "torvanel-cmd", dir, std::nullopt,
                                                   std::vector<std::string>{"--cheap-kdf", "--ssh-agent", "--confirm", "remember"});
    driver->call("create_vault", {{"password", "bench password"}, {"email", nullptr}, {"withRecoveryCode", false}});
    for (auto [name, type] : {std::pair{"ed25519", "-t ed25519"}, {"ecdsa", "-t ecdsa -b 256"}, {"rsa", "-t rsa -b 3072"}}) {
      const std::string file = (dir / name).string();
      sh("ssh-keygen -q " + std::string(type) + " -N '' -C " + name + " -f '" + file + "' </dev/null >/dev/null");
      driver->call("ssh_import", {{"path", file}, {"name", name}});
      std::ifstream in(file + ".pub");
      std::string line;
      std::getline(in, line);
      keys.emplace_back(name, zq::ssh::parse_public_line(line)->key);
    }
    for (int i = 0; i < 2000 && !fs::exists(ours); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ssh_agent = ::fork();
    if (ssh_agent == 0) {
      ::execlp("ssh-agent", "ssh-agent", "-D", "-a", theirs.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    for (int i = 0; i < 2000 && !fs::exists(theirs); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    for (const auto& [name, key] : keys)
      sh("SSH_AUTH_SOCK='" + theirs.string() + "' ssh-add -q '" + (dir / name).string() + "' 2>/dev/null");
  }
  ~Setup() {
    // ssh-agent first: it inherited our end of the driver's input.
    if (ssh_agent > 0) {
      ::kill(ssh_agent, SIGTERM);
      ::waitpid(ssh_agent, nullptr, 0);
    }
    driver.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

Setup& setup() {
  static Setup s;
  return s;
}

// One request on a fresh connection; the reply's type, or 0 on any failure.
std::uint8_t request(const fs::path& sock, const Bytes& message) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, sock.c_str(), sizeof a.sun_path - 1);
  std::uint8_t type = 0;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    Bytes framed(4 + message.size());
    for (int i = 0; i < 4; ++i) framed[i] = std::uint8_t(message.size() >> (24 - 8 * i));
    std::copy(message.begin(), message.end(), framed.begin() + 4);
    std::uint8_t head[5];
    if (::send(fd, framed.data(), framed.size(), MSG_NOSIGNAL) == ssize_t(framed.size()) &&
        ::recv(fd, head, 5, MSG_WAITALL) == 5) {
      type = head[4];
      const std::uint32_t n = (std::uint32_t(head[0]) << 24) | (std::uint32_t(head[1]) << 16) | (std::uint32_t(head[2]) << 8) | head[3];
      Bytes rest(n - 1);
      if (n > 1 && ::recv(fd, rest.data(), rest.size(), MSG_WAITALL) != ssize_t(rest.size())) type = 0;
    }
  }
  ::close(fd);
  return type;
}

Bytes sign_message(const zq::ssh::PublicKey& key) {
  zq::ssh::wire::Writer w;
  w.byte(zq::ssh::agent::kSignRequest);
  w.string(std::span<const std::uint8_t>(key.blob()));
  w.string(std::string_view("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"));
  w.u32(key.kind() == zq::ssh::KeyKind::Rsa ? zq::ssh::kRsaSha2_512 : 0);
  return Bytes(w.bytes().data(), w.bytes().data() + w.bytes().size());
}

Bytes list_message() { return Bytes{zq::ssh::agent::kRequestIdentities}; }

double at(const std::vector<double>& sorted, double q) {
  return sorted[std::min(sorted.size() - 1, static_cast<std::size_t>(double(sorted.size()) * q))];
}

using zq::bench::load1;

// Both agents in alternating rounds of `per_round` requests each (the one
// that goes first alternates too), so a change of the machine's load falls on
// both alike.
void Compare(benchmark::State& state, const Bytes& msg, std::uint8_t want, int rounds, int per_round) {
  Setup& s = setup();
  (void)request(s.ours, msg);  // approves the key for this client once
  (void)request(s.theirs, msg);
  std::vector<double> ours, theirs, loads;
  std::size_t failed = 0;
  auto measure = [&](const fs::path& sock, std::vector<double>& into) {
    for (int i = 0; i < per_round; ++i) {
      const auto t0 = std::chrono::steady_clock::now();
      if (request(sock, msg) != want) ++failed;
      into.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    }
  };
  for (auto _ : state) {
    for (int r = 0; r < rounds; ++r) {
      if (r % 2 == 0) {
        measure(s.ours, ours);
        measure(s.theirs, theirs);
      } else {
        measure(s.theirs, theirs);
        measure(s.ours, ours);
      }
      if (r % 10 == 0) loads.push_back(load1());
      // Reads the driver's event lines (a usage line per signature), so its
      // output never fills up and stalls our agent.
      s.driver->call("ssh_confirm_pending");
    }
  }
  std::sort(ours.begin(), ours.end());
  std::sort(theirs.begin(), theirs.end());
  std::sort(loads.begin(), loads.end());
  state.counters["ours_med_us"] = at(ours, 0.5);
  state.counters["agent_med_us"] = at(theirs, 0.5);
  state.counters["med_x"] = at(ours, 0.5) / at(theirs, 0.5);
  state.counters["ours_p99_us"] = at(ours, 0.99);
  state.counters["agent_p99_us"] = at(theirs, 0.99);
  state.counters["p99_x"] = at(ours, 0.99) / at(theirs, 0.99);
  state.counters["load1"] = at(loads, 0.5);
  state.counters["failed"] = double(failed);
}

void Sign(benchmark::State& state, std::size_t key_index) {
  const int rounds = setup().keys.at(key_index).second.kind() == zq::ssh::KeyKind::Rsa ? 60 : 150;
  Compare(state, sign_message(setup().keys.at(key_index).second), zq::ssh::agent::kSignResponse, rounds, 10);
}

void List(benchmark::State& state) { Compare(state, list_message(), zq::ssh::agent::kIdentitiesAnswer, 300, 10); }

// Brings both agents from 3 to 50 stored keys, once.
void with_50_keys() {
  static bool done = [] {
    Setup& s = setup();
    for (int i = 0; s.keys.size() < 50; ++i) {
      const std::string name = "extra" + std::to_string(i);
      const std::string file = (s.dir / name).string();
      sh("ssh-keygen -q -t ed25519 -N '' -C " + name + " -f '" + file + "' </dev/null >/dev/null");
      s.driver->call("ssh_import", {{"path", file}, {"name", name}});
      sh("SSH_AUTH_SOCK='" + s.theirs.string() + "' ssh-add -q '" + file + "' 2>/dev/null");
      std::ifstream in(file + ".pub");
      std::string line;
      std::getline(in, line);
      s.keys.emplace_back(name, zq::ssh::parse_public_line(line)->key);
    }
    return true;
  }();
  (void)done;
}

void Burst(benchmark::State& state) {
  Setup& s = setup();
  std::vector<Bytes> signs;
  for (const auto& [name, key] : s.keys) signs.push_back(sign_message(key));
  const Bytes list = {zq::ssh::agent::kRequestIdentities};
  s.driver->call("ssh_confirm_pending");
  std::atomic<int> failed{0};
  for (auto _ : state) {
    // The driver's output is read meanwhile (a usage line per signature).
    std::atomic<bool> done{false};
    std::thread reader([&] {
      while (!done) {
        s.driver->call("ssh_confirm_pending");
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    });
    std::vector<std::thread> group;
    for (int t = 0; t < 100; ++t)
      group.emplace_back([&, t] {
        for (int i = 0; i < 10; ++i) {
          // One connection: identities, then a signature.
          const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
          sockaddr_un a{};
          a.sun_family = AF_UNIX;
          std::strncpy(a.sun_path, s.ours.c_str(), sizeof a.sun_path - 1);
          bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
          for (const Bytes* m : {&list, static_cast<const Bytes*>(&signs[(t + i) % signs.size()])}) {
            if (!ok) break;
            Bytes framed(4 + m->size());
            for (int k = 0; k < 4; ++k) framed[k] = std::uint8_t(m->size() >> (24 - 8 * k));
            std::copy(m->begin(), m->end(), framed.begin() + 4);
            std::uint8_t head[5];
            ok = ::send(fd, framed.data(), framed.size(), MSG_NOSIGNAL) == ssize_t(framed.size()) &&
                 ::recv(fd, head, 5, MSG_WAITALL) == 5;
            if (!ok) break;
            const std::uint32_t n = (std::uint32_t(head[0]) << 24) | (std::uint32_t(head[1]) << 16) | (std::uint32_t(head[2]) << 8) | head[3];
            Bytes rest(n - 1);
            if (n > 1) ok = ::recv(fd, rest.data(), rest.size(), MSG_WAITALL) == ssize_t(rest.size());
            ok = ok && (head[4] == zq::ssh::agent::kIdentitiesAnswer || head[4] == zq::ssh::agent::kSignResponse);
          }
          ::close(fd);
          if (!ok) ++failed;
        }
      });
    for (auto& th : group) th.join();
    done = true;
    reader.join();
  }
  state.counters["failed"] = failed.load();
}

// Turns the locked-state cache on, waits for its file and locks the vault,
// once; the benchmarks after it sign from the cache.
void lock_with_cache() {
  static bool done = [] {
    Setup& s = setup();
    s.driver->call("ssh_agent_persist", {{"enabled", true}});
    const fs::path cache = s.dir / "agent-cache.bin";
    for (int i = 0; i < 2000 && !fs::exists(cache); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    s.driver->call("lock");
    return fs::exists(cache);
  }();
  if (!done) std::abort();
}

void Sign3_Ed25519(benchmark::State& s) { Sign(s, 0); }
void Sign3_EcdsaP256(benchmark::State& s) { Sign(s, 1); }
void Sign3_Rsa3072(benchmark::State& s) { Sign(s, 2); }
void List3(benchmark::State& s) { List(s); }
void List50(benchmark::State& s) {
  with_50_keys();
  List(s);
}
void Sign50_Ed25519(benchmark::State& s) {
  with_50_keys();
  Sign(s, 0);
}
void Sign50_EcdsaP256(benchmark::State& s) {
  with_50_keys();
  Sign(s, 1);
}
void Sign50_Rsa3072(benchmark::State& s) {
  with_50_keys();
  Sign(s, 2);
}

BENCHMARK(Sign3_Ed25519)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(Sign3_EcdsaP256)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(Sign3_Rsa3072)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(List3)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(List50)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(Sign50_Ed25519)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(Sign50_EcdsaP256)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(Sign50_Rsa3072)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(Burst)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// With the vault locked and 50 keys stored.
void Locked_List(benchmark::State& s) {
  with_50_keys();
  lock_with_cache();
  List(s);
}
void Locked_Ed25519(benchmark::State& s) {
  with_50_keys();
  lock_with_cache();
  Sign(s, 0);
}
void Locked_EcdsaP256(benchmark::State& s) {
  with_50_keys();
  lock_with_cache();
  Sign(s, 1);
}
void Locked_Rsa3072(benchmark::State& s) {
  with_50_keys();
  lock_with_cache();
  Sign(s, 2);
}
BENCHMARK(Locked_List)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(Locked_Ed25519)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(Locked_EcdsaP256)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(Locked_Rsa3072)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
