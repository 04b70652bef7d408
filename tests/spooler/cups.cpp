#include "spooler/cups.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace pm::test {
namespace {

namespace fs = std::filesystem;

using Clock = std::chrono::steady_clock;

// A TCP port of 127.0.0.1 that nothing listens on just now.
int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    throw std::runtime_error("no free port on 127.0.0.1");
  ::close(fd);
  return ntohs(a.sin_port);
}

}  // namespace

Ran run(const std::vector<std::string>& argv, const std::vector<std::string>& env,
        const std::string& dir) {
  std::vector<std::string> vars;
  for (char** e = environ; *e; ++e) {
    const std::string_view v(*e);
    // The test says which queue; the caller's defaults do not.
    if (v.starts_with("PRINTER=") || v.starts_with("LPDEST=") ||
        v.starts_with("PROMAVEN_PRINTER=") || v.starts_with("PROMAVEN_LABELS=") ||
        v.starts_with("PROMAVEN_OFFSET="))
      continue;
    vars.emplace_back(v);
  }
  vars.insert(vars.end(), env.begin(), env.end());
  std::vector<char*> args, envp;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (std::string& v : vars) envp.push_back(v.data());
  envp.push_back(nullptr);
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::dup2(out[1], 2);
    if (!dir.empty() && ::chdir(dir.c_str()) != 0) ::_exit(126);
    ::execvpe(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  ::close(out[1]);
  Ran ran;
  const auto give_up = Clock::now() + std::chrono::seconds(60);
  char buf[4096];
  for (;;) {
    pollfd p{out[0], POLLIN, 0};
    if (Clock::now() > give_up || ::poll(&p, 1, 1000) < 0) {
      ::kill(pid, SIGKILL);
      break;
    }
    if (!p.revents) continue;
    const ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    ran.out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFEXITED(status)) ran.status = WEXITSTATUS(status);
  return ran;
}

// ---- the raw printer -------------------------------------------------------------------------

RawPrinter::RawPrinter() {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(fd_, 8) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    throw std::runtime_error("the raw printer cannot listen");
  port_ = ntohs(a.sin_port);
  thread_ = std::thread([this] { serve(); });
}

RawPrinter::~RawPrinter() {
  stop_ = true;
  thread_.join();
  ::close(fd_);
}

std::vector<std::string> RawPrinter::jobs() {
  std::lock_guard lock(mutex_);
  return jobs_;
}

void RawPrinter::serve() {
  while (!stop_) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    std::string job;
    char buf[65536];
    for (;;) {
      pollfd q{c, POLLIN, 0};
      if (::poll(&q, 1, 50) == 0) {
        if (stop_) break;
        continue;
      }
      const ssize_t n = ::read(c, buf, sizeof buf);
      if (n <= 0) break;
      job.append(buf, static_cast<std::size_t>(n));
    }
    ::close(c);
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
}

// ---- the scheduler ---------------------------------------------------------------------------

Cups::Cups() {
  char tmpl[] = "/tmp/pm-cups-XXXXXX";
  if (!::mkdtemp(tmpl)) throw std::runtime_error("cannot make a scratch directory");
  dir_ = tmpl;
  // The filters run as the scheduler's own user: they read the configuration and the spool.
  fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  for (const char* d : {"conf", "conf/ppd", "spool", "cache", "state", "log", "pdf"})
    fs::create_directories(dir_ + "/" + d);
  // The backend runs as the job's user and writes its PDF files here.
  fs::permissions(dir_ + "/pdf", fs::perms::all);
  const int port = free_port();
  server_ = "127.0.0.1:" + std::to_string(port);
  std::ofstream(dir_ + "/conf/cupsd.conf")
      << "Listen " << server_ << "\n"
      << "Listen " << dir_ << "/cups.sock\n"
      << "LogLevel warn\nBrowsing Off\nWebInterface No\nErrorPolicy abort-job\n"
      << "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
      << "<Location /admin>\n  Order allow,deny\n  Allow all\n</Location>\n"
      << "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n";
  std::ofstream(dir_ + "/conf/cups-files.conf")
      << "ServerRoot " << dir_ << "/conf\nRequestRoot " << dir_ << "/spool\n"
      << "CacheDir " << dir_ << "/cache\nStateDir " << dir_ << "/state\n"
      << "TempDir " << dir_ << "/spool\nErrorLog " << dir_ << "/log/error_log\n"
      << "AccessLog " << dir_ << "/log/access_log\nPageLog " << dir_ << "/log/page_log\n"
      << "LogFileGroup root\nSystemGroup root\nSandboxing Relaxed\nFileDevice Yes\n";
  for (const char* f : {"raw.types", "raw.convs"}) {
    std::error_code ignored;
    fs::copy_file(std::string("/etc/cups/") + f, dir_ + "/conf/" + f, ignored);
  }
  const std::string conf = dir_ + "/conf/cupsd.conf", files = dir_ + "/conf/cups-files.conf";
  pid_ = ::fork();
  if (pid_ == 0) {
    const int log = ::open((dir_ + "/log/cupsd.out").c_str(), O_WRONLY | O_CREAT, 0644);
    ::dup2(log, 1);
    ::dup2(log, 2);
    ::execlp("cupsd", "cupsd", "-f", "-c", conf.c_str(), "-s", files.c_str(),
             static_cast<char*>(nullptr));
    ::_exit(127);
  }
  const auto give_up = Clock::now() + std::chrono::seconds(15);
  while (run({"lpstat", "-r"}, env()).out.find("scheduler is running") == std::string::npos) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_ || Clock::now() > give_up) {
      pid_ = -1;
      std::ifstream log(dir_ + "/log/cupsd.out");
      std::stringstream said;
      said << log.rdbuf();
      throw std::runtime_error("the test's cupsd did not start: " + said.str());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

Cups::~Cups() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    const auto give_up = Clock::now() + std::chrono::seconds(5);
    while (::waitpid(pid_, &status, WNOHANG) != pid_) {
      if (Clock::now() > give_up) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  std::error_code ignored;
  for (const std::string& f : pdf_configs_) fs::remove(f, ignored);
  fs::remove_all(dir_, ignored);
}

std::string Cups::admin(const std::vector<std::string>& argv) const {
  const Ran r = run(argv, env());
  if (r.status != 0) {
    std::string line;
    for (const std::string& a : argv) line += a + " ";
    throw std::runtime_error(line + "failed: " + r.out);
  }
  return r.out;
}

std::string Cups::add_pdf_queue(const std::string& name) {
  // cups-pdf reads the file named after the queue of its device URI, beside its own.
  const std::string config = "/etc/cups/cups-pdf-" + name + ".conf";
  std::ofstream(config) << "Out " << dir_ << "/pdf\nLabel 2\nTitlePref 1\nLog " << dir_
                        << "/log\nSpool " << dir_ << "/cups-pdf-spool\n";
  pdf_configs_.push_back(config);
  // So that the text stays text for pdftotext: poppler's pdftops (ghostscript's draws the
  // glyphs as outlines) and PDF 1.4 (1.2 turns TrueType into outlines).
  admin({"lpadmin", "-p", name, "-E", "-v", "cups-pdf:/" + name, "-P",
         "/usr/share/ppd/cups-pdf/CUPS-PDF_opt.ppd", "-o", "PDFVer=1.4", "-o",
         "pdftops-renderer-default=pdftops"});
  return dir_ + "/pdf";
}

void Cups::add_raw_queue(const std::string& name, int port) {
  admin({"lpadmin", "-p", name, "-E", "-v", "socket://127.0.0.1:" + std::to_string(port), "-m",
         "raw"});
}

int Cups::wait_until_idle(const std::string& queue) const {
  const auto give_up = Clock::now() + std::chrono::seconds(30);
  while (!run({"lpstat", "-o", queue}, env()).out.empty() && Clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const std::string done = run({"lpstat", "-W", "completed", "-o", queue}, env()).out;
  int n = 0;
  for (char c : done) n += c == '\n';
  return n;
}

}  // namespace pm::test
