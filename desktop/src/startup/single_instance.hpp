#pragma once
// One process per data folder: two processes writing one folder lose each other's saves, so the
// first to start holds an exclusive lock on a file in it for its whole life, and a later start on
// the same folder asks it to bring its window forward instead of starting.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "qjv/common.hpp"

namespace qjv {

inline constexpr char kInstanceLockFile[] = ".instance.lock";
inline constexpr char kInstanceSocketFile[] = ".instance.sock";

// What a second start says: when the running window came forward, and when it could not be
// reached.
inline constexpr char kPresentedText[] = "文卡速錄已經開啟，已切換到開啟中的視窗。";
inline constexpr char kAlreadyOpenText[] =
    "文卡速錄已經開啟：同一個資料夾一次只能由一個視窗使用，請切換到已開啟的視窗。";

inline constexpr std::chrono::milliseconds kNoWait{0};
// How long the process a restart starts waits for the old one to end and let the lock go.
inline constexpr std::chrono::seconds kRestartLockWait{15};
// How long a start waits for a holder that did not answer: one being killed or closed lets go
// within this; one still holding on after it is hung.
inline constexpr std::chrono::seconds kEndingHolderWait{10};

class InstanceLock {
 public:
  enum class Refusal { HeldByAnother, Failed };
  struct Error {
    Refusal refusal;
    std::string detail;  // the system's text, for Failed
  };

  // Takes the lock on `data_dir` (creating the folder, owner-only, when missing), waiting up to
  // `wait` for another holder to let go.
  static Result<InstanceLock, Error> claim(const std::filesystem::path& data_dir,
                                           std::chrono::milliseconds wait = {});

  InstanceLock(InstanceLock&&) noexcept;
  InstanceLock& operator=(InstanceLock&&) noexcept;
  ~InstanceLock();

  // Answers later starts on the same folder: each one that connects runs `present` (on a thread
  // of its own) and is told so. False when the folder's socket cannot be set up.
  bool listen(std::function<void()> present);

 private:
  struct Impl;
  explicit InstanceLock(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Asks the process that holds `data_dir` to bring its window forward; true when it answered.
bool ask_running_instance_to_present(const std::filesystem::path& data_dir);

}  // namespace qjv
