// A print spooler of the tests' own: a CUPS scheduler started in the foreground on a scratch
// directory (its configuration, spool, cache, state and logs there), listening on a free port
// of 127.0.0.1 and a socket in that directory, never the system's. It is ended by its process
// id. Programs the tests run reach it through CUPS_SERVER.
//
// Queues: a cups-pdf queue (its output directory in the scratch directory, by a configuration
// file named after the queue that the backend reads) and raw queues on socket:// devices whose
// bytes a listener of the test collects.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pm::test {

// What a program said and how it ended.
struct Ran {
  int status = -1;  // exit status; -1 when it did not exit by itself
  std::string out;  // its standard output and errors
};

// Runs argv (no shell) with `env` added to ours, in `dir` when given; given up after 60 s.
Ran run(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
        const std::string& dir = "");

// A TCP listener on 127.0.0.1 collecting what each connection sends, as a raw printer does.
class RawPrinter {
 public:
  RawPrinter();
  ~RawPrinter();
  RawPrinter(const RawPrinter&) = delete;
  RawPrinter& operator=(const RawPrinter&) = delete;
  int port() const { return port_; }
  // The jobs received so far: one string per connection that has ended.
  std::vector<std::string> jobs();

 private:
  void serve();
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<std::string> jobs_;
  std::thread thread_;
};

class Cups {
 public:
  // Starts the scheduler; throws (failing the test) when it cannot.
  Cups();
  ~Cups();  // ends the scheduler and removes what it made
  Cups(const Cups&) = delete;
  Cups& operator=(const Cups&) = delete;

  // "127.0.0.1:PORT": the value of CUPS_SERVER for the programs that use it.
  const std::string& server() const { return server_; }
  std::vector<std::string> env() const { return {"CUPS_SERVER=" + server_}; }
  const std::string& dir() const { return dir_; }
  // Runs one of the spooler's programs against this scheduler; throws when it fails.
  std::string admin(const std::vector<std::string>& argv) const;

  // Adds a cups-pdf queue; returns the directory its PDF files go to.
  std::string add_pdf_queue(const std::string& name);
  void add_raw_queue(const std::string& name, int port);
  // Waits (up to 30 s) until every job of `queue` has ended; the number of completed jobs.
  int wait_until_idle(const std::string& queue) const;

 private:
  std::string dir_;
  std::string server_;
  pid_t pid_ = -1;
  std::vector<std::string> pdf_configs_;  // the backend's files named after our queues
};

}  // namespace pm::test
