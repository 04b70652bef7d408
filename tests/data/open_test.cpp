// OPEN and BUILD on record files in every state, on every store: missing, damaged keys,
// contradicting the declaration, read-only, and after a killed writer.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "base/fixed.h"
#include "contract.h"
#include "data/mok.h"

namespace pm::data::testing {

TEST_P(OpenTest, MissingFileIsNotCreated) {
  Mok m(backend->store());
  m.OPEN();
  EXPECT_EQ(m.ERRORCODE(), E_NOT_FOUND);
  EXPECT_EQ(m.ERROR(), "FILE NOT FOUND");
  EXPECT_FALSE(m.is_open());
  EXPECT_FALSE(backend->exists());
}

TEST_P(OpenTest, DeclarationContradictionsAreFatal) {
  struct Case {
    const char* name;
    Damage change;
    int code;
  } cases[] = {
      {"other columns", Damage::EXTRA_COLUMN, E_INVALID_RECORD_DECL},
      {"no records table", Damage::NO_RECORDS_TABLE, E_INVALID_RECORD_DECL},
      {"index on another column", Damage::KEY_ON_OTHER_COLUMN, E_INVALID_KEY_DECL},
  };
  for (const Case& c : cases) {
    backend->remove();
    make(2);
    backend->damage(c.change, Key::BY_CLASS);
    const std::string before = backend->snapshot();
    Mok m(backend->store());
    try {
      m.OPEN();
      ADD_FAILURE() << c.name << ": no FatalError, code " << m.ERRORCODE();
    } catch (const FatalError& e) {
      EXPECT_EQ(e.operation, "OPEN") << c.name;
      EXPECT_EQ(e.code, c.code) << c.name;
    }
    EXPECT_FALSE(m.is_open());
    EXPECT_EQ(backend->snapshot(), before) << c.name;
  }
}

TEST_P(OpenTest, MissingKeyDataIsRebuilt) {
  make(30);
  backend->damage(Damage::KEY_MISSING, Key::BY_CLASS);
  backend->damage(Damage::COUNTERS_MISSING, Key::BY_CLASS);
  backend->damage(Damage::KEY_VALUES_WRONG, Key::BY_VENDOR);
  Mok m(backend->store());
  m.OPEN();
  EXPECT_EQ(m.ERRORCODE(), E_REBUILD);
  EXPECT_EQ(m.ERROR(), "KEY FILE MUST BE REBUILT");
  EXPECT_TRUE(m.is_open());
  EXPECT_EQ(m.RECORDS(), 30u);  // counted while the counter is missing
  EXPECT_FALSE(m.verify().empty());
  m.BUILD();
  EXPECT_EQ(m.ERRORCODE(), 0);
  expect_every_key_complete(m);
  m.close();
  m.OPEN();
  EXPECT_EQ(m.ERRORCODE(), 0);
  EXPECT_EQ(m.RECORDS(), 30u);
}

// Counters that are missing or cannot be right (a last position below a position held would
// give that position out again) are counted at OPEN, refuse every change until BUILD, and are
// named by the check; BUILD makes them from the records, so the next record comes after every
// position held.
TEST_P(OpenTest, CountersThatCannotBeRightAreRebuilt) {
  const struct {
    const char* name;
    Damage damage;
    const char* reported;
  } cases[] = {
      {"missing", Damage::COUNTERS_MISSING, "the counters are missing"},
      {"last position below the highest", Damage::LAST_POS_BELOW,
       "highest record position 6 is above the last position given out (5)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    backend->remove();
    make(6);
    {
      // Five records at positions 2 to 6: a count that fits the damaged last position.
      Mok first(backend->store());
      first.OPEN();
      first.GET(1);
      first.DELETE();
      ASSERT_EQ(first.ERRORCODE(), 0);
    }
    backend->damage(c.damage, Key::BY_PRODUCT);
    Mok m(backend->store());
    m.OPEN();
    EXPECT_EQ(m.ERRORCODE(), E_REBUILD);
    EXPECT_EQ(m.RECORDS(), 5u);
    EXPECT_EQ(m.verify(), std::vector<std::string>{c.reported});
    m.rec = rec({"PRODUCT=NEW"});
    m.ADD();
    EXPECT_EQ(m.ERRORCODE(), E_REBUILD);
    m.BUILD();
    ASSERT_EQ(m.ERRORCODE(), 0);
    m.ADD();
    EXPECT_EQ(m.ERRORCODE(), 0);
    EXPECT_EQ(m.POINTER(), 7u);
    EXPECT_EQ(m.RECORDS(), 6u);
    EXPECT_EQ(m.verify(), std::vector<std::string>{});
  }
}

// A record or memo out of its shape stops a read with its own code, 60 for the memo and 47 for
// the record, however the read comes: stepping through an order (with or without memos: a
// store may hand a record out with its entry) or by position.
TEST_P(OpenTest, MalformedRecordsAndMemosStopTheRead) {
  const struct {
    Damage damage;
    int code;
  } cases[] = {{Damage::MEMO_TOO_LONG, E_INVALID_MEMO},
               {Damage::RECORD_TOO_SHORT, E_INVALID_RECORD_DECL}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    backend->remove();
    make(3);
    backend->damage(c.damage, Key::BY_PRODUCT);
    for (const bool records_only : {false, true}) {
      SCOPED_TRACE(records_only ? "records only" : "with memos");
      Mok m(backend->store());
      m.OPEN();
      ASSERT_EQ(m.ERRORCODE(), 0) << m.ERROR();
      std::optional<Mok::RecordsOnly> only;
      if (records_only) only.emplace(m);
      m.SET(Key::BY_PRODUCT);
      int code = 0;
      std::string op;
      try {
        while (!m.IS_EOF()) m.NEXT();
      } catch (const FatalError& e) {
        code = e.code;
        op = e.operation;
      }
      EXPECT_EQ(code, c.code);
      EXPECT_EQ(op, "NEXT");
      try {
        m.GET(2);
        ADD_FAILURE() << "GET read a malformed record";
      } catch (const FatalError& e) {
        EXPECT_EQ(e.code, c.code);
      }
    }
  }
}

TEST_P(OpenTest, BuildOpensTheFileWhenNeeded) {
  make(3);
  backend->damage(Damage::KEY_MISSING, Key::BY_ZIP);
  Mok m(backend->store());
  m.BUILD();
  EXPECT_TRUE(m.is_open());
  expect_every_key_complete(m);
  auto elsewhere = GetParam().make();  // a place without a record file
  Mok missing(elsewhere->store());
  EXPECT_THROW(missing.BUILD(), FatalError);
}

TEST_P(OpenTest, ReadOnlyFileIsReadAndNeverChanged) {
  make(2);
  backend->set_read_only(true);
  const std::string before = backend->snapshot();
  {
    Mok m(backend->store());
    m.OPEN();
    EXPECT_EQ(m.ERRORCODE(), E_READ_ONLY);
    EXPECT_EQ(m.RECORDS(), 2u);
    m.SET(Key::BY_PRODUCT);
    m.NEXT();
    EXPECT_EQ(m.ERRORCODE(), 0);
    m.ADD();  // refused, nothing written
    EXPECT_EQ(m.ERRORCODE(), E_READ_ONLY);
    m.PUT();
    EXPECT_EQ(m.ERRORCODE(), E_READ_ONLY);
    EXPECT_THROW(m.BUILD(), FatalError);
    // Checked in full all the same, writing nothing.
    EXPECT_EQ(m.verify(), std::vector<std::string>{});
  }
  backend->set_read_only(false);
  EXPECT_EQ(backend->snapshot(), before);
}

TEST_P(OpenTest, ChangesSurviveAKilledProcess) {
  make(1);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    Mok m(backend->store());
    m.OPEN();
    m.rec = rec({"PRODUCT=ADDED"});
    m.ADD();
    m.GET(1);
    m.DELETE();
    const char ok = m.ERRORCODE() == 0 ? 'y' : 'n';
    if (write(ready[1], &ok, 1) != 1) _exit(1);
    // Killed here, with the file still open.
    pause();
    _exit(0);
  }
  close(ready[1]);
  char ok = 0;
  const auto got = read(ready[0], &ok, 1);
  close(ready[0]);
  kill(pid, SIGKILL);
  ASSERT_EQ(got, 1);
  EXPECT_EQ(ok, 'y');
  int status = 0;
  waitpid(pid, &status, 0);

  Mok m(backend->store());
  m.OPEN();
  ASSERT_EQ(m.ERRORCODE(), 0);
  EXPECT_EQ(m.RECORDS(), 1u);
  m.SET(Key::BY_PRODUCT);
  m.NEXT();
  EXPECT_EQ(rtrim(field_text(m.rec, Field::PRODUCT)), "ADDED");
  EXPECT_EQ(m.verify(), std::vector<std::string>{});
  // The find index holds the change, and nothing of the record deleted.
  const std::uint32_t added = m.POINTER();
  m.CLEAR(-1);
  EXPECT_EQ(m.FIND(Key::BY_PRODUCT, 0, "added"), added);
  EXPECT_EQ(m.FIND(Key::BY_PRODUCT, 0, "P0"), 0u);
}

}  // namespace pm::data::testing
