#pragma once
// Who is asking the agent: the process chain of a connecting client (the
// process, its parent, …) read from /proc, and the labels derived from it
// for the confirmation window, the unlock banner, the usage history and the
// remembered approvals.
//
// On Linux the "application" of a chain is the process that the desktop
// launched: the client's environment names it (GIO_LAUNCHED_DESKTOP_FILE_PID)
// together with its desktop file, whose Name= gives the label. Without it
// the commands come from the first four processes of the chain.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zq::ssh::peer {

struct Proc {
  std::string name;                 // last segment of the executable path, else the short command name
  std::optional<std::string> path;  // the executable path
  std::uint32_t pid = 0;
  friend bool operator==(const Proc&, const Proc&) = default;
};

// The executable a process runs, read from the kernel at one moment: its
// path and the file's device and inode. Remembered approvals are keyed by
// it, so a copy or a rename of a program never passes for the program the
// user allowed, and one program never stands for its launcher.
struct Exe {
  std::string path;  // lossy UTF-8; a deleted file reads "<path> (deleted)"
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
  friend bool operator==(const Exe&, const Exe&) = default;
  // One text for the three, for keys of sets and maps.
  std::string key() const;
};

// /proc/<pid>/exe of a process; none when it cannot be read (gone, or not
// ours to look at).
std::optional<Exe> exe_of(std::uint32_t pid);

// The process that the desktop launched, as the client's environment names it.
struct Launcher {
  std::uint32_t pid = 0;
  std::optional<std::string> name;  // Name= of its desktop file
  friend bool operator==(const Launcher&, const Launcher&) = default;
};

inline constexpr std::size_t kMaxChain = 12;
inline constexpr const char* kUnknown = "未知程序";

struct Client {
  std::vector<Proc> procs;  // the connecting process first; at most 12, no pid twice, never 0 or 1
  std::optional<Launcher> launcher;

  bool includes_pid(std::uint32_t pid) const;
  std::optional<std::size_t> app_index() const;
  std::optional<std::string> app() const;
  // The commands below the application, nearest to it first, shells left out.
  std::vector<std::string> commands() const;
  std::string origin() const;    // short label: "app · first command"
  std::string describe() const;  // long label: "app · cmd → cmd"
};

namespace imp {

struct Entry {
  Proc proc;
  std::uint32_t parent = 0;
};

// The process table. The Linux one reads /proc; tests give their own.
class Table {
 public:
  virtual ~Table() = default;
  virtual std::optional<Entry> get(std::int64_t pid) const = 0;
  // The launcher named in the environment of `pid`, if any.
  virtual std::optional<Launcher> launcher(std::uint32_t pid) const {
    (void)pid;
    return std::nullopt;
  }
};

class ProcTable : public Table {
 public:
  std::optional<Entry> get(std::int64_t pid) const override;
  std::optional<Launcher> launcher(std::uint32_t pid) const override;
};

// The name and parent pid in the text of /proc/<pid>/stat: the name lies
// between the first "(" and the last ")", the parent pid is the second field
// after it.
std::optional<std::pair<std::string, std::uint32_t>> parse_stat(std::string_view stat);

// The value of Name= in the [Desktop Entry] group of a desktop file.
std::optional<std::string> desktop_name(std::string_view text);

}  // namespace imp

Client chain(std::uint32_t pid, const imp::Table& table);
Client chain(std::uint32_t pid);  // the live process table

}  // namespace zq::ssh::peer
