// cardsim: a scripted card for the virtual reader driver of the test daemon.
//
// It connects to the driver's port on 127.0.0.1 (a card "inserted" in that reader) and answers
// what the driver sends: each message is a 2-byte big-endian length and its bytes; a 1-byte
// message is a control (0 power off, 1 power on, 2 reset, 4 send the ATR), anything longer is a
// command APDU, answered with a response APDU from the script. It exits with status 0 when the
// driver closes the connection or on SIGTERM/SIGINT ("card removed"), 1 on a usage or script
// error or when it cannot connect before its deadline.
//
// Usage:
//   cardsim --script FILE [--port PORT] [--reader N] [--log FILE] [--drop-at N]
//           [--ready FILE] [--insert-after MS] [--connect-timeout MS]
//   --script FILE   the card (format below).
//   --port PORT     the reader entry's port; default $KAVROST_TEST_VPCD_PORT.
//   --reader N      which reader of the entry to sit in: 0 (default) or 1; reader N listens
//                   on PORT+N.
//   --log FILE      every command APDU received, one line each in upper-case hex without
//                   blanks (e.g. "00CA018000"), appended and flushed as it arrives. Controls
//                   are not logged.
//   --drop-at N     when the N-th command APDU (counting from 1) arrives, log it, close the
//                   connection without an answer and exit: the card vanishes mid-run.
//   --ready FILE    create FILE once the daemon reports a card in its N-th reader (N as
//                   --reader, index in the daemon's reader list). Wait for this file before
//                   running a program that expects the card to be present.
//   --insert-after MS   stay out of the reader this long first (a card inserted later, e.g.
//                   while a program waits for one).
//   --connect-timeout MS   how long to retry connecting (default 10000).
//
// Script format (text; '#' starts a comment; blank lines are ignored; hex bytes may be written
// with or without blanks between them, in either case):
//   atr 3B D2 18 00 81 31 FE 58 C9 01 14      the answer-to-reset (required, 1..33 bytes)
//   00 CA 01 80 00 -> 41 42 00 90 00           a command and the answer to it
//   00 CA 01 80 00 -> 90 00                    the same command again: the answers of one
//                                              command are played in script order, the last
//                                              one repeating once they are used up
//   00 CA 01 81 00 -> 90                       a 1-byte answer (no valid response APDU) is
//                                              allowed; an empty one is not, since the driver
//                                              would wait for it forever (use --drop-at for a
//                                              card that stops answering)
//   unscripted -> 6A 82                        the answer to commands without a line of their
//                                              own (default 6D 00)
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "testing/card/reader_presence.h"
#include "testing/wait.h"

namespace {

using bytes = std::vector<unsigned char>;

// Controls are 0 power off, 1 power on, 2 reset and 4 send the ATR; only the last needs an answer.
constexpr unsigned char kCtrlGetAtr = 4;
constexpr std::size_t kMaxAtr = 33;

volatile sig_atomic_t g_stop = 0;

void on_signal(int) {
  g_stop = 1;
}

[[noreturn]] void die(const std::string& msg) {
  std::fprintf(stderr, "cardsim: %s\n", msg.c_str());
  std::exit(1);
}

struct answers {
  std::vector<bytes> list;
  std::size_t next = 0;
};

struct card_script {
  bytes atr;
  bytes unscripted{0x6D, 0x00};
  std::map<std::string, answers> table;  // by the command's bytes (key_of)
};

std::string key_of(const bytes& cmd) {
  return std::string(cmd.begin(), cmd.end());
}

bool parse_hex(const std::string& text, bytes& out) {
  out.clear();
  int high = -1;
  for (char ch : text) {
    if (ch == ' ' || ch == '\t' || ch == '\r') continue;
    int v;
    if (ch >= '0' && ch <= '9')
      v = ch - '0';
    else if (ch >= 'a' && ch <= 'f')
      v = ch - 'a' + 10;
    else if (ch >= 'A' && ch <= 'F')
      v = ch - 'A' + 10;
    else
      return false;
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<unsigned char>(high << 4 | v));
      high = -1;
    }
  }
  return high < 0;
}

std::string trim(const std::string& s) {
  std::size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

card_script load_script(const std::string& path) {
  std::ifstream in(path);
  if (!in) die("cannot read script " + path);
  card_script s;
  std::string line;
  for (int n = 1; std::getline(in, line); ++n) {
    line = trim(line.substr(0, line.find('#')));
    if (line.empty()) continue;
    std::string where = path + ":" + std::to_string(n) + ": ";
    if (line.compare(0, 4, "atr ") == 0) {
      if (!parse_hex(line.substr(4), s.atr) || s.atr.empty() || s.atr.size() > kMaxAtr)
        die(where + "bad ATR");
      continue;
    }
    std::size_t arrow = line.find("->");
    if (arrow == std::string::npos) die(where + "expected 'COMMAND -> ANSWER'");
    std::string left = trim(line.substr(0, arrow));
    bytes cmd, answer;
    if (!parse_hex(line.substr(arrow + 2), answer) || answer.empty()) die(where + "bad answer");
    if (left == "unscripted") {
      s.unscripted = answer;
      continue;
    }
    if (!parse_hex(left, cmd) || cmd.size() < 4) die(where + "bad command");
    s.table[key_of(cmd)].list.push_back(answer);
  }
  if (s.atr.empty()) die(path + ": no 'atr' line");
  return s;
}

bytes answer_for(card_script& s, const bytes& cmd) {
  auto it = s.table.find(key_of(cmd));
  if (it == s.table.end()) return s.unscripted;
  answers& a = it->second;
  const bytes& r = a.list[a.next];
  if (a.next + 1 < a.list.size()) ++a.next;
  return r;
}

std::string to_hex(const bytes& b) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : b) {
    out += kDigits[c >> 4];
    out += kDigits[c & 0x0F];
  }
  return out;
}

// Reads exactly n bytes; false at end of stream, on an error or when asked to stop.
bool read_full(int fd, unsigned char* buf, std::size_t n) {
  while (n > 0) {
    ssize_t got = read(fd, buf, n);
    if (got < 0 && errno == EINTR && !g_stop) continue;
    if (got <= 0) return false;
    buf += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

bool write_full(int fd, const unsigned char* buf, std::size_t n) {
  while (n > 0) {
    ssize_t put = write(fd, buf, n);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    buf += put;
    n -= static_cast<std::size_t>(put);
  }
  return true;
}

bool send_message(int fd, const bytes& body) {
  unsigned char head[2] = {static_cast<unsigned char>(body.size() >> 8),
                           static_cast<unsigned char>(body.size() & 0xFF)};
  return write_full(fd, head, 2) && write_full(fd, body.data(), body.size());
}

// One attempt to reach the reader's port: the socket, or -1 with the error in `err`.
int try_connect(int port, int& err) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) die(std::string("socket: ") + std::strerror(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
  err = errno;
  close(fd);
  return -1;
}

// The driver listens only once the daemon has loaded it: try until it does or time runs out.
int connect_with_deadline(int port, int timeout_ms) {
  int fd = -1;
  int err = 0;
  kit_test::wait_until(
      [&] {
        fd = try_connect(port, err);
        return fd >= 0 || g_stop;
      },
      std::chrono::milliseconds(timeout_ms));
  if (fd >= 0) return fd;
  if (g_stop) std::exit(0);
  die("cannot connect to port " + std::to_string(port) + ": " + std::strerror(err));
}

// Watches the daemon until it reports a card in reader `index`, then creates `path`.
class ready_marker {
 public:
  ready_marker(std::string path, int index) : path_(std::move(path)), index_(index) {}
  ~ready_marker() {
    if (have_ctx_) SCardReleaseContext(ctx_);
  }
  bool pending() const { return !path_.empty() && !done_; }
  void check() {
    if (!pending()) return;
    if (!have_ctx_) {
      if (SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &ctx_) != SCARD_S_SUCCESS)
        return;
      have_ctx_ = true;
    }
    if (!daemon_sees_card(ctx_, index_)) return;
    int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) die("cannot create " + path_ + ": " + std::strerror(errno));
    close(fd);
    done_ = true;
  }

 private:
  std::string path_;
  int index_;
  SCARDCONTEXT ctx_ = 0;
  bool have_ctx_ = false;
  bool done_ = false;
};

int number_arg(const char* opt, const char* value) {
  char* end = nullptr;
  long v = std::strtol(value, &end, 10);
  if (*value == '\0' || *end != '\0' || v < 0 || v > 65535)
    die(std::string("bad number for ") + opt + ": " + value);
  return static_cast<int>(v);
}

struct settings {
  std::string script_path, log_path, ready_path;
  int port = -1, reader = 0, drop_at = 0, insert_after = 0, connect_timeout = 10000;
};

settings parse_args(int argc, char** argv) {
  settings set;
  for (int i = 1; i < argc; ++i) {
    std::string opt = argv[i];
    if (i + 1 >= argc) die("missing value for " + opt);
    const char* value = argv[++i];
    if (opt == "--script")
      set.script_path = value;
    else if (opt == "--port")
      set.port = number_arg(argv[i - 1], value);
    else if (opt == "--reader")
      set.reader = number_arg(argv[i - 1], value);
    else if (opt == "--log")
      set.log_path = value;
    else if (opt == "--drop-at")
      set.drop_at = number_arg(argv[i - 1], value);
    else if (opt == "--ready")
      set.ready_path = value;
    else if (opt == "--insert-after")
      set.insert_after = number_arg(argv[i - 1], value);
    else if (opt == "--connect-timeout")
      set.connect_timeout = number_arg(argv[i - 1], value);
    else
      die("unknown option " + opt);
  }
  if (set.port < 0) {
    const char* env = std::getenv("KAVROST_TEST_VPCD_PORT");
    if (!env) die("no --port and no KAVROST_TEST_VPCD_PORT");
    set.port = number_arg("KAVROST_TEST_VPCD_PORT", env);
  }
  if (set.script_path.empty()) die("no --script");
  return set;
}

// Answers the driver's messages until it closes the connection, the card is dropped or a
// signal asks to stop.
void serve(int fd, card_script& script, int log_fd, int drop_at, ready_marker& ready) {
  int apdus = 0;
  while (!g_stop) {
    ready.check();
    pollfd p{fd, POLLIN, 0};
    int n = poll(&p, 1, ready.pending() ? 20 : -1);
    if (n < 0 && errno != EINTR) die(std::string("poll: ") + std::strerror(errno));
    if (n <= 0) continue;
    unsigned char head[2];
    if (!read_full(fd, head, 2)) return;
    bytes msg(static_cast<std::size_t>(head[0] << 8 | head[1]));
    if (!read_full(fd, msg.data(), msg.size())) return;
    if (msg.size() == 1) {
      // Power off, power on and reset change nothing in a scripted card.
      if (msg[0] == kCtrlGetAtr && !send_message(fd, script.atr)) return;
      continue;
    }
    if (msg.empty()) continue;
    ++apdus;
    if (log_fd >= 0) {
      std::string line = to_hex(msg) + "\n";
      write_full(log_fd, reinterpret_cast<const unsigned char*>(line.data()), line.size());
    }
    if (apdus == drop_at) return;
    if (!send_message(fd, answer_for(script, msg))) return;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const settings set = parse_args(argc, argv);
  card_script script = load_script(set.script_path);

  int log_fd = -1;
  if (!set.log_path.empty()) {
    log_fd = open(set.log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (log_fd < 0) die("cannot open log " + set.log_path + ": " + std::strerror(errno));
  }

  struct sigaction sa {};
  sa.sa_handler = on_signal;  // no SA_RESTART: a signal ends a blocking wait
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);

  if (set.insert_after > 0) {
    // The delay is the scenario itself (the card arrives late); a signal cuts it short.
    poll(nullptr, 0, set.insert_after);
    if (g_stop) return 0;
  }
  int fd = connect_with_deadline(set.port + set.reader, set.connect_timeout);
  ready_marker ready(set.ready_path, set.reader);
  serve(fd, script, log_fd, set.drop_at, ready);
  close(fd);
  if (log_fd >= 0) close(log_fd);
  return 0;
}
