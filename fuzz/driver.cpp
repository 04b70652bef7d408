// A plain runner for the fuzz targets where libFuzzer is not at hand (g++ builds, ctest): runs
// every corpus file given, then random inputs, half of them fresh bytes and half mutations of
// the corpus, until a number of runs or seconds is reached.
//
//   decoder_fuzz [-runs=N] [-seconds=S] [-seed=K] [-max_len=L] FILE|DIR...
//
// A broken promise aborts the process; the input that did it is written to crash-<target>
// first, so that it can be replayed by passing it as a corpus file.
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "fuzz.h"

namespace {

std::vector<std::uint8_t> current;  // the input being run, for the crash file
std::string crash_file = "crash-input";

void save_current(int sig) {
  if (std::FILE* f = std::fopen(crash_file.c_str(), "wb")) {
    std::fwrite(current.data(), 1, current.size(), f);
    std::fclose(f);
  }
  // The build directory of a CI run is thrown away: the input goes to the log as well, in hex,
  // so that a failure seen only there can be replayed.
  static constexpr char kHex[] = "0123456789abcdef";
  std::string line = "input (" + std::to_string(current.size()) + " bytes, hex): ";
  for (std::uint8_t b : current) {
    line.push_back(kHex[b >> 4]);
    line.push_back(kHex[b & 15]);
  }
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

void run(const std::vector<std::uint8_t>& input) {
  current = input;
  LLVMFuzzerTestOneInput(current.data(), current.size());
}

std::vector<std::uint8_t> read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Byte flips, inserts, deletions, repeats and splices, a few at a time.
std::vector<std::uint8_t> mutate(std::vector<std::uint8_t> s,
                                 const std::vector<std::vector<std::uint8_t>>& corpus,
                                 std::mt19937_64& rng, std::size_t max_len) {
  const int n = 1 + static_cast<int>(rng() % 8);
  for (int i = 0; i < n; ++i) {
    const std::size_t at = s.empty() ? 0 : rng() % (s.size() + 1);
    switch (rng() % 6) {
      case 0:
        if (at < s.size()) s[at] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
        break;
      case 1:
        s.insert(s.begin() + static_cast<long>(at), static_cast<std::uint8_t>(rng()));
        break;
      case 2:
        if (at < s.size()) s.erase(s.begin() + static_cast<long>(at));
        break;
      case 3: {  // repeat a piece
        if (s.empty()) break;
        const std::size_t from = rng() % s.size();
        const std::size_t len = 1 + rng() % std::min<std::size_t>(16, s.size() - from);
        std::vector<std::uint8_t> piece(s.begin() + static_cast<long>(from),
                                        s.begin() + static_cast<long>(from + len));
        s.insert(s.begin() + static_cast<long>(at), piece.begin(), piece.end());
        break;
      }
      case 4: {  // splice in a piece of another input
        const auto& other = corpus[rng() % corpus.size()];
        if (other.empty()) break;
        const std::size_t from = rng() % other.size();
        const std::size_t len = 1 + rng() % (other.size() - from);
        s.insert(s.begin() + static_cast<long>(at), other.begin() + static_cast<long>(from),
                 other.begin() + static_cast<long>(from + len));
        break;
      }
      default:
        if (at < s.size()) s[at] = static_cast<std::uint8_t>(rng());
    }
  }
  if (s.size() > max_len) s.resize(max_len);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  long runs = 10000;
  double seconds = 0;
  std::uint64_t seed = std::random_device{}();
  std::size_t max_len = 4096;
  std::vector<std::vector<std::uint8_t>> corpus;
  const std::string self = std::filesystem::path(argv[0]).filename().string();
  crash_file = "crash-" + self;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.rfind("-runs=", 0) == 0) {
      runs = std::atol(a.c_str() + 6);
    } else if (a.rfind("-seconds=", 0) == 0) {
      seconds = std::atof(a.c_str() + 9);
    } else if (a.rfind("-seed=", 0) == 0) {
      seed = std::strtoull(a.c_str() + 6, nullptr, 10);
    } else if (a.rfind("-max_len=", 0) == 0) {
      max_len = static_cast<std::size_t>(std::atol(a.c_str() + 9));
    } else if (std::filesystem::is_directory(a)) {
      for (const auto& e : std::filesystem::directory_iterator(a))
        if (e.is_regular_file()) corpus.push_back(read_file(e.path()));
    } else {
      corpus.push_back(read_file(a));
    }
  }
  std::signal(SIGABRT, save_current);
  std::signal(SIGSEGV, save_current);
  for (const auto& input : corpus) run(input);
  const std::size_t corpus_size = corpus.size();
  if (corpus.empty()) corpus.emplace_back();

  // Said before the first random input, so that a run that aborts still names its seed.
  std::printf("%s: seed %llu\n", self.c_str(), static_cast<unsigned long long>(seed));
  std::fflush(stdout);
  std::mt19937_64 rng(seed);
  const auto start = std::chrono::steady_clock::now();
  long done = 0;
  for (; seconds > 0 || done < runs; ++done) {
    if (seconds > 0 && (done & 63) == 0 &&
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() >= seconds)
      break;
    if (rng() % 2) {
      std::vector<std::uint8_t> fresh(rng() % (std::min<std::size_t>(max_len, 512) + 1));
      for (auto& b : fresh) b = static_cast<std::uint8_t>(rng());
      run(fresh);
    } else {
      run(mutate(corpus[rng() % corpus.size()], corpus, rng, max_len));
    }
  }
  std::printf("%s: %zu corpus inputs and %ld random inputs passed (seed %llu)\n", self.c_str(),
              corpus_size, done, static_cast<unsigned long long>(seed));
  return 0;
}
