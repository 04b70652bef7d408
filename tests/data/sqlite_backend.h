// The SQLite file as a backend of the contract suite, and the helpers the SQLite-only tests
// share with it.
#pragma once

#include <memory>
#include <string>

#include "contract.h"
#include "scratch.h"

namespace pm::data::testing {

// Runs SQL on a database file with a connection of its own; throws when it fails.
void run_sql(const std::string& path, const std::string& statements);
// The first value of the first row `query` gives, as text.
std::string run_sql_value(const std::string& path, const std::string& query);
// The bytes of a file ("" when it cannot be read).
std::string slurp(const std::string& path);

class SqliteBackend : public Backend {
 public:
  std::string path() const { return dir.file("MOK.DAT"); }

  std::unique_ptr<Store> store() override;
  bool exists() override;
  std::string snapshot() override;
  void remove() override;
  void damage(Damage d, Key key) override;
  void set_read_only(bool read_only) override;

  ScratchDir dir;
};

}  // namespace pm::data::testing
