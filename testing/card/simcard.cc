/*
 * Runs one scripted card per object by forking cardsim with its script, log and ready marker kept
 * in a private temporary directory, and checks presence through the PC/SC daemon. A test
 * constructs the card, polls wait_present until cardsim creates the ready file, then reads log()
 * for the APDUs received. remove(), which the destructor also calls, stops cardsim and, in
 * "readers" mode, waits until the daemon reports the reader empty. exclusive_hold opens its own
 * context and exclusive connection, and its destructor releases them.
 */
#include "testing/card/simcard.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include <gtest/gtest.h>

#include "testing/card/reader_presence.h"
#include "testing/wait.h"

namespace simcard {
namespace {

// How long the daemon may take to notice that a card went away.
constexpr std::chrono::seconds kRemovalDeadline{15};
// How long cardsim may take to end after it was asked to.
constexpr int kStopDeadlineMs = 5000;

}  // namespace

// A fresh user-scope context is opened and released on each call, so every poll is its own query;
// a context that cannot be opened counts as no card.
bool card_in_reader(int index) {
  SCARDCONTEXT ctx;
  if (SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &ctx) != SCARD_S_SUCCESS)
    return false;
  bool present = daemon_sees_card(ctx, index);
  SCardReleaseContext(ctx);
  return present;
}

bool require_harness(const std::string& mode) {
  const char* env = std::getenv("KAVROST_TEST_PCSCD");
  if (env && mode == env) return true;
  ADD_FAILURE() << "this test needs the with-pcscd harness in mode '" << mode << "' (now: '"
                << (env ? env : "none") << "')";
  return false;
}

card::card(const options& opt) : reader_(opt.reader) {
  // The script is written before the fork, so it is on disk when cardsim starts.
  kit_test::write_file(dir_ / "script", opt.script);
  std::vector<std::string> args{kit_test::bin("cardsim"),
                                "--script",
                                dir_ / "script",
                                "--reader",
                                std::to_string(opt.reader),
                                "--log",
                                dir_ / "log",
                                "--ready",
                                dir_ / "ready"};
  // A zero or negative value leaves the flag out, so cardsim runs without that behavior.
  if (opt.drop_at > 0) {
    args.push_back("--drop-at");
    args.push_back(std::to_string(opt.drop_at));
  }
  if (opt.insert_after_ms > 0) {
    args.push_back("--insert-after");
    args.push_back(std::to_string(opt.insert_after_ms));
  }
  // The pointers point into the strings of args, which stay alive until execv; the child works on
  // its copy made at fork.
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_ = fork();
  if (pid_ == 0) {
    execv(argv[0], argv.data());
    // Status 127 makes a failed exec look like a cardsim that ended, which wait_present then
    // reports as false.
    _exit(127);
  }
  if (pid_ < 0) ADD_FAILURE() << "cannot start cardsim";
}

card::~card() {
  remove();
}

bool card::wait_present(int timeout_ms) {
  bool ended = false;
  const bool ready = kit_test::wait_until(
      [&] {
        // The ready file is checked before the exit, so a cardsim that signalled readiness counts
        // as present.
        if (kit_test::exists(dir_ / "ready")) return true;
        ended = pid_ < 0 || waitpid(pid_, nullptr, WNOHANG) == pid_;
        return ended;
      },
      std::chrono::milliseconds(timeout_ms));
  // A reaped process must not be signalled or waited for again, so remove() skips it.
  if (ended) pid_ = -1;
  return ready && !ended;
}

std::vector<std::string> card::log() const {
  std::vector<std::string> lines;
  std::ifstream in(dir_ / "log");
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool card::wait_exit(int timeout_ms) {
  return kit_test::wait_until(
      [&] {
        if (pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == pid_) pid_ = -1;
        return pid_ <= 0;
      },
      std::chrono::milliseconds(timeout_ms));
}

void card::remove() {
  // The flag stops a second stop-and-watch when the destructor follows an explicit remove().
  if (removed_) return;
  removed_ = true;
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    // SIGTERM gets five seconds; after that SIGKILL and a blocking waitpid reap the process.
    if (!wait_exit(kStopDeadlineMs)) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }
  const char* mode = std::getenv("KAVROST_TEST_PCSCD");
  // Only the "readers" mode has a daemon that saw the card, so only then is its removal awaited.
  if (!mode || std::strcmp(mode, "readers") != 0) return;
  if (!kit_test::wait_until([&] { return !card_in_reader(reader_); }, kRemovalDeadline)) {
    ADD_FAILURE() << "the daemon still reports the removed card in reader " << reader_;
  }
}

exclusive_hold::exclusive_hold(int reader) {
  SCARDCONTEXT ctx;
  if (SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &ctx) != SCARD_S_SUCCESS) return;
  ctx_ = ctx;
  // The context is recorded apart from the connection, so the destructor releases it even when the
  // connect fails.
  have_ctx_ = true;
  std::string name = reader_name(ctx, reader);
  SCARDHANDLE handle;
  DWORD protocol;
  if (!name.empty() &&
      SCardConnect(ctx, name.c_str(), SCARD_SHARE_EXCLUSIVE, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1,
                   &handle, &protocol) == SCARD_S_SUCCESS) {
    handle_ = handle;
    held_ = true;
  }
}

exclusive_hold::~exclusive_hold() {
  if (held_) SCardDisconnect(handle_, SCARD_LEAVE_CARD);
  if (have_ctx_) SCardReleaseContext(ctx_);
}

}  // namespace simcard
