// One program of a concurrency test: adds, changes, deletes and reads records of a shared
// record file at random for a while, logging every change on stdout as it returns:
//   ? OP POS MARK        before a change is sent (OP: A add, P change, D delete)
//   A POS MARK           an add that returned: the new record's NOTE is MARK
//   P POS OLD MARK       a change of the record whose NOTE was OLD, now MARK
//   D POS OLD            a delete of the record whose NOTE was OLD
//   C                    a change or delete refused because another program got there first
//   E CODE TEXT          any other failure (the test fails on it)
// Usage: pg_worker CONNINFO ID MILLISECONDS SEED
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "base/fixed.h"
#include "data/mok.h"

using namespace pm::data;

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  const std::string id = argv[2];
  const auto until =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(std::atoi(argv[3]));
  std::mt19937 rng(static_cast<unsigned>(std::atoi(argv[4])));
  Mok m(Location{{}, argv[1]});
  m.OPEN();
  if (m.ERRORCODE() != 0) {
    std::printf("E %d %s\n", m.ERRORCODE(), std::string(m.ERROR()).c_str());
    return 1;
  }
  auto note = [&] { return std::string(pm::rtrim(field_text(m.rec, Field::NOTE))); };
  int seq = 0;
  while (std::chrono::steady_clock::now() < until) {
    const unsigned what = static_cast<unsigned>(rng() % 10);
    const std::string mark = "w" + id + "-" + std::to_string(++seq);
    const std::string letter(1, static_cast<char>('A' + rng() % 8));
    if (what < 4) {
      m.CLEAR();
      pm::assign(field(m.rec, Field::PRODUCT), letter + mark);
      pm::assign(field(m.rec, Field::NOTE), mark);
      std::printf("? A 0 %s\n", mark.c_str());
      std::fflush(stdout);
      m.ADD();
      if (m.ERRORCODE() != 0) {
        std::printf("E %d %s\n", m.ERRORCODE(), std::string(m.detail()).c_str());
        return 1;
      }
      std::printf("A %u %s\n", m.POINTER(), mark.c_str());
    } else {
      // Find a record near a random letter, as a browse would, then change or delete it.
      m.CLEAR();
      pm::assign(field(m.rec, Field::PRODUCT), letter);
      m.SET(Key::BY_PRODUCT, Key::BY_PRODUCT);
      m.NEXT();
      if (m.ERRORCODE() != 0) continue;
      if (what == 9) {
        for (int i = 0; i < 12 && m.ERRORCODE() == 0; ++i) m.NEXT();
        continue;
      }
      const std::string old = note();
      const std::uint32_t pos = m.POINTER();
      std::printf("? %c %u %s\n", what < 8 ? 'P' : 'D', pos, mark.c_str());
      std::fflush(stdout);
      if (what < 8) {
        pm::assign(field(m.rec, Field::NOTE), mark);
        m.PUT();
      } else {
        m.DELETE();
      }
      if (m.ERRORCODE() == E_NOT_AVAILABLE) {
        std::printf("C\n");
      } else if (m.ERRORCODE() != 0) {
        std::printf("E %d %s\n", m.ERRORCODE(), std::string(m.detail()).c_str());
        return 1;
      } else if (what < 8) {
        std::printf("P %u %s %s\n", pos, old.c_str(), mark.c_str());
      } else {
        std::printf("D %u %s\n", pos, old.c_str());
      }
    }
    std::fflush(stdout);
  }
  return 0;
}
