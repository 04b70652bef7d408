// The browse engine (engine.h): one class runs the table, the bar and the locator of every view
// on ctx.MOK.
#include "browse/engine.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/case.h"
#include "base/fixed.h"
#include "browse/find.h"
#include "browse/views.h"
#include "context/context.h"
#include "context/live.h"
#include "data/record.h"
#include "data/shared.h"
#include "form/form.h"
#include "platform/keys.h"
#include "screen/page.h"
#include "screen/screen.h"

namespace pm::browse {

namespace {

class Browse {
 public:
  // REQUIRES: ctx.MOK is open.
  Browse(Context& ctx, const View& view) : ctx_(ctx), mok_(ctx.MOK), view_(view) {}

  // Opens the view's screen and runs the browse until the user leaves it with Esc or
  // Ctrl-Esc, or leaves the automatic add of an empty file without adding. ACTION is put back
  // to its value on entry at the top of every pass, so the caller finds it again.
  void run();

 private:
  // One record of the page: the view's entry fields (every key component and TOLL), each in a
  // slot as wide as the widest field, and the record position.
  struct Entry {
    std::array<std::array<char, ENTRY_SLOT>, MAX_ENTRY_FIELDS> fields{};
    std::uint32_t position = 0;
  };

  // ---- the loop ----
  void on_locate_field(keys::Code key);
  void on_bar(keys::Code key);
  void edit_locator(keys::Code key);
  void set_locator_field();
  void locate();
  void act(keys::Code key);
  bool take_typed_ahead(keys::Code key, int bar_row);
  void find();
  void show_news();

  // ---- page operations ----
  bool extend_down();
  bool extend_up();
  void position_after_last();
  void position_at_first();
  void display_page();
  void first_page();
  void last_page();
  void fill_forward();
  void fill_backward();
  void page_from_target();
  void refresh_from_first_row();
  void refresh_holding(const Entry& held);
  void page_around(std::uint32_t position, int r);
  bool load_highlighted();

  // ---- helpers ----
  Entry entry_from_buffer();
  void keys_to_buffer(const Entry& e);
  void position_on(const Entry& e);
  void write_row(int row, const Entry& e);
  void clear_table();
  int row() const { return ctx_.scr.row_index(ITEM_TABLE); }
  void set_row(int r) { ctx_.scr.set_row_index(ITEM_TABLE, r); }
  bool ok() const { return is_blank(mok_.ERROR()); }
  int slot_of(data::Field f) const;
  int row_of(std::uint32_t position) const;
  std::optional<Entry> highlighted() const;

  Context& ctx_;
  data::Mok& mok_;
  const View& view_;

  std::vector<Entry> page_;      // at most ten entries, eleven for a moment
  std::uint32_t target_ = 0;     // record whose row gets the bar at the next page display
  std::string locator_;          // the LOCATE text as shown
  std::size_t locator_len_ = 0;  // how many of its characters count
  bool keep_browsing_ = true;
  // The page is the file's first page: its first row was the first record when last read, so
  // records others add before it belong on the page too.
  bool at_top_ = false;
  int table_top_ = TABLE_TOP, table_left_ = 1;
};

// True for the keys that edit the locator: a character or Backspace.
constexpr bool locator_key(keys::Code k) {
  return keys::is_char(k) || k == keys::BACKSPACE;
}

void Browse::run() {
  screen::Screen& scr = ctx_.scr;
  const std::int16_t saved_action = ctx_.shared.ACTION;
  auto opened = scr.open(view_.screen);
  scr.hide_cursor();
  set_row(1);
  table_top_ = scr.item_row(ITEM_BAR);
  table_left_ = scr.item_col(ITEM_BAR);
  keep_browsing_ = true;
  page_.reserve(PAGE_ROWS + 1);
  mok_.CACHE(view_.key, 0.25);
  first_page();

  for (;;) {
    ctx_.shared.ACTION = saved_action;
    scr.set_display(ITEM_COUNT, static_cast<long>(mok_.RECORDS()));
    follow_count(scr, mok_, ITEM_COUNT, keys::NEWS);
    // Ctrl-Enter on the bar opens the change form (act); elsewhere it completes the page.
    const screen::PassEnd end =
        screen::page_pass(scr, {keys::CTRL_N, keys::ctrl('F'), keys::F(3), keys::NEWS}, FIELD_BAR);
    scr.clear_idle();
    const keys::Code key = scr.last_key();
    const int field = scr.completed_field();

    // Another program changed the records while the browse waited for a key.
    if (end == screen::PassEnd::Alert && key == keys::NEWS) {
      show_news();
      if (field != FIELD_BAR) scr.select_field(field);
      continue;
    }

    // Find anywhere: Ctrl-F asks for the text, F3 looks for the last one again (asking when
    // there is none yet). Either goes on from the highlighted record.
    if (end == screen::PassEnd::Alert && (key == keys::ctrl('F') || key == keys::F(3))) {
      if ((key == keys::F(3) && !ctx_.shared.FIND.blank()) || ASK_FIND(ctx_)) find();
      if (field != FIELD_BAR) scr.select_field(field);
      continue;
    }

    if (end == screen::PassEnd::Alert) {  // Ctrl-N
      if (field == FIELD_BAR) load_highlighted();
      form::NOTES_PAGE(ctx_);
      refresh_from_first_row();
      continue;
    }
    if (end == screen::PassEnd::Abandon) {
      mok_.FLUSH(view_.key);
      return;
    }
    if (end == screen::PassEnd::Completing) continue;
    switch (field) {
      case FIELD_LEAVE:
        if (key == keys::ESC || !keep_browsing_) {
          mok_.FLUSH(view_.key);
          return;
        }
        break;
      case FIELD_LOCATE:
        on_locate_field(key);
        break;
      case FIELD_BAR:
        on_bar(key);
        break;
      default:
        break;
    }
  }
}

void Browse::on_locate_field(keys::Code key) {
  screen::Screen& scr = ctx_.scr;
  if (key == keys::ESC) {
    // On the way out: the next pass reaches field 1 with Esc and leaves.
    scr.select_field(FIELD_LEAVE);
    locator_.clear();
    locator_len_ = 0;
    scr.set_text(ITEM_LOCATE, locator_);
    scr.hide_cursor();
    return;
  }
  // Only the count restarts: the text stays in view until the next character replaces it.
  scr.select_field(FIELD_BAR);
  locator_len_ = 0;
  scr.place_cursor(scr.item_row(ITEM_LOCATE), scr.item_col(ITEM_LOCATE));
}

void Browse::on_bar(keys::Code key) {
  if (page_.empty()) {
    // Nothing to browse: straight to the form to add the first record.
    mok_.CLEAR();
    ctx_.shared.ACTION = data::ACTION_ADD;
    mok_.GET(0);
    form::UPDATEKOBALT(ctx_);
    target_ = mok_.POINTER();
    first_page();
    if (page_.empty()) {
      keep_browsing_ = false;
      ctx_.scr.select_field(FIELD_LEAVE);
    }
    return;
  }
  if (key == keys::PASTE) {
    // The first line of a paste goes to the locator as if typed; a paste is never a command.
    bool took = false;
    const std::vector<std::string> lines = ctx_.scr.pasted();
    for (char c : lines.front()) {
      const auto code = static_cast<keys::Code>(static_cast<unsigned char>(c));
      if (!keys::is_char(code)) continue;
      edit_locator(code);
      took = true;
    }
    if (!took) {
      ctx_.scr.beep();
      return;
    }
    locate();
    return;
  }
  edit_locator(key);
  // While the user is still typing, the locate waits: a burst of characters costs one locate.
  // Only a locator key defers; any other key is acted on even when typing follows it.
  if (locator_key(key) && locator_key(ctx_.scr.peek_key())) return;
  if (locator_len_ > 0) locate();
  act(key);
}

void Browse::edit_locator(keys::Code key) {
  if (keys::is_char(key)) {
    if (locator_len_ < view_.locator_width) {
      locator_.resize(locator_len_);
      locator_.push_back(static_cast<char>(key));
      ++locator_len_;
    }
  } else if (key == keys::BACKSPACE) {
    if (locator_len_ > 0) locator_.resize(--locator_len_);
  } else {
    locator_len_ = 0;
    locator_.clear();
  }
  screen::Screen& scr = ctx_.scr;
  scr.set_text(ITEM_LOCATE, locator_);
  scr.place_cursor(scr.item_row(ITEM_LOCATE),
                   scr.item_col(ITEM_LOCATE) + static_cast<int>(locator_len_));
  set_locator_field();
}

// The locator field of the buffer takes the characters that count, in capitals as the field
// stores them (so "café" finds CAFÉ); for a key that is no locator key that blanks it.
void Browse::set_locator_field() {
  std::string counted(rtrim(std::string_view(locator_).substr(0, locator_len_)));
  upper_field(counted);
  assign(data::field(mok_.rec, view_.locator), counted);
}

void Browse::locate() {
  // Only the typed text counts: the key's other components are blanked, or a record read by
  // Up or Down, or left behind by the form, would make the locate skip the first records of
  // that text. The read that follows replaces the buffer in any case.
  const data::KeyInfo& key = data::info(view_.key);
  for (std::size_t p = 1; p < key.part_count; ++p) assign(data::field(mok_.rec, key.parts[p]), {});
  set_locator_field();
  mok_.SET(view_.key, view_.key);
  mok_.NEXT();
  if (mok_.IS_EOF() && !ok()) {
    // Above every key value: the last record.
    mok_.SET(view_.key);
    mok_.PREVIOUS();
  }
  target_ = mok_.POINTER();
  mok_.SKIP(-1);
  page_.clear();
  fill_forward();
}

void Browse::act(keys::Code key) {
  std::int16_t& action = ctx_.shared.ACTION;
  switch (key) {
    case keys::INS:
      // The buffer is handed over as it is: blank after a page display, or the record of an
      // abandoned change without its locator field (several products of one vendor).
      action = data::ACTION_ADD;
      mok_.GET(0);
      form::UPDATEKOBALT(ctx_);
      if (action == data::ACTION_DONE) {
        target_ = mok_.POINTER();
        page_from_target();
      }
      break;
    case keys::ENTER:
    case keys::CTRL_ENTER: {
      const std::optional<Entry> held = highlighted();
      if (load_highlighted()) {
        action = data::ACTION_CHANGE;
        form::UPDATEKOBALT(ctx_);
        if (action != data::ACTION_DONE) break;
        // The buffer holds the values typed, not what the file holds: the page shows the
        // other program's version, or, after its delete, the record that followed.
        if (mok_.refused_by_other() && held) {
          refresh_holding(*held);
          break;
        }
      }
      target_ = mok_.POINTER();
      page_from_target();
      break;
    }
    case keys::DEL: {
      const std::optional<Entry> held = highlighted();
      if (!load_highlighted()) break;
      action = data::ACTION_DELETE;
      form::UPDATEKOBALT(ctx_);
      if (action != data::ACTION_DONE) break;
      if (mok_.refused_by_other() && held) {
        refresh_holding(*held);
        break;
      }
      const int r = row();
      refresh_from_first_row();
      set_row(r);
      break;
    }
    case keys::DOWN:
      // Only on the bottom row: one record more, the table scrolls, one row is written.
      position_after_last();
      while (extend_down()) {
        ctx_.scr.scroll_area(table_top_, table_left_, PAGE_ROWS, TABLE_WIDTH, 1);
        write_row(static_cast<int>(page_.size()), page_.back());
        if (!take_typed_ahead(keys::DOWN, PAGE_ROWS)) break;
      }
      break;
    case keys::UP:
      position_at_first();
      while (extend_up()) {
        ctx_.scr.scroll_area(table_top_, table_left_, PAGE_ROWS, TABLE_WIDTH, -1);
        write_row(1, page_.front());
        if (!take_typed_ahead(keys::UP, 1)) break;
      }
      break;
    case keys::PGDN:
      position_after_last();
      fill_forward();
      break;
    case keys::PGUP:
      position_at_first();
      fill_backward();
      break;
    case keys::CTRL_PGDN:
      last_page();
      set_row(page_.empty() ? 1 : static_cast<int>(page_.size()));
      break;
    case keys::CTRL_PGUP:
      first_page();
      set_row(1);
      break;
    default:
      break;
  }
}

// A held Down on the bottom row of a full page (Up on the top row): the same key already
// typed again is taken here, and the file reads on from the record just read, which is where
// the next pass would place it again (its bar on the same row, the page the same); the pass
// itself would only light the bar and clear the locator, already clear. So a held key costs
// its reads alone, and its frame is sent once the keys run out.
bool Browse::take_typed_ahead(keys::Code key, int bar_row) {
  screen::Screen& scr = ctx_.scr;
  if (page_.size() != PAGE_ROWS || row() != bar_row || scr.peek_key() != key) return false;
  scr.read_key();
  return true;
}

// The bar goes to the next record after the highlighted one, in the view's order, that
// mentions the last find's text, going round from the last record to the first; the page is
// built around it as after a locate. None: a beep and a notice, the page as it was.
void Browse::find() {
  const std::string_view text = ctx_.shared.FIND.view();
  std::uint32_t found = 0;
  if (!page_.empty()) {
    const auto i =
        static_cast<std::size_t>(std::clamp(row(), 1, static_cast<int>(page_.size())) - 1);
    keys_to_buffer(page_[i]);
    found = mok_.FIND(view_.key, page_[i].position, text);
  }
  if (found == 0) {
    NOT_FOUND(ctx_, text);
    return;
  }
  mok_.GET(found);
  if (!ok()) return;
  target_ = found;
  page_from_target();
}

// Another program changed the records: the page is read again, the bar staying on its record
// (refresh_holding). The locator and the record buffer are left as they were, so the next key
// finds the browse as it left it but for the rows: Ins after Enter and Esc still offers the
// record the form was left on.
void Browse::show_news() {
  const std::optional<Entry> held = highlighted();
  if (!held) return;
  const data::RECORD buffer = mok_.rec;
  const data::Memo memo = mok_.COMMENTS;
  refresh_holding(*held);
  mok_.rec = buffer;
  mok_.COMMENTS = memo;
}

// ---- page operations ------------------------------------------------------------------------

bool Browse::extend_down() {
  if (mok_.IS_EOF()) return false;
  mok_.NEXT();
  // EOF looks ahead, so a read is due here; a read that failed all the same adds nothing.
  if (!ok()) return false;
  page_.push_back(entry_from_buffer());
  if (page_.size() > PAGE_ROWS) {
    page_.erase(page_.begin());
    at_top_ = false;
  }
  return true;
}

// BOF looks ahead too: when it holds, nothing comes before the record last read backwards,
// the page's first, so the page is the first page.
bool Browse::extend_up() {
  if (mok_.IS_BOF()) {
    if (!page_.empty()) at_top_ = true;
    return false;
  }
  mok_.PREVIOUS();
  if (!ok()) {
    if (mok_.IS_BOF() && !page_.empty()) at_top_ = true;
    return false;
  }
  page_.insert(page_.begin(), entry_from_buffer());
  if (page_.size() > PAGE_ROWS) page_.pop_back();
  at_top_ = mok_.IS_BOF();
  return true;
}

// Positions on the bottom entry and reads it again, so that the next NEXT reads the record
// after it (and EOF tells whether there is one).
void Browse::position_after_last() {
  if (page_.empty()) return;
  position_on(page_.back());
  mok_.NEXT();
}

void Browse::position_at_first() {
  if (page_.empty()) return;
  position_on(page_.front());
  mok_.PREVIOUS();
}

void Browse::display_page() {
  int bar = row();
  for (std::size_t i = 0; i < page_.size(); ++i) {
    write_row(static_cast<int>(i) + 1, page_[i]);
    if (page_[i].position == target_) bar = static_cast<int>(i) + 1;
  }
  set_row(bar);
  target_ = 0;
  mok_.CLEAR();
}

void Browse::first_page() {
  clear_table();
  page_.clear();
  mok_.SET(view_.key);
  for (int i = 0; i < PAGE_ROWS && extend_down(); ++i) {
  }
  at_top_ = true;
  set_row(1);
  display_page();
}

void Browse::last_page() {
  const int bar = row();
  clear_table();
  page_.clear();
  mok_.SET(view_.key);
  for (int i = 0; i < PAGE_ROWS && extend_up(); ++i) {
  }
  set_row(bar);
  display_page();
}

void Browse::fill_forward() {
  const bool was_empty = page_.empty();
  if (was_empty) at_top_ = false;  // what comes before the first record read is not known
  for (int i = 0; i < PAGE_ROWS; ++i) {
    if (!extend_down()) {
      if (was_empty) {
        // Fewer than ten records from here on: the last ten of the file.
        last_page();
        return;
      }
      break;
    }
  }
  display_page();
}

void Browse::fill_backward() {
  for (int i = 0; i < PAGE_ROWS && extend_up(); ++i) {
  }
  display_page();
}

void Browse::page_from_target() {
  mok_.SET(view_.key, view_.key, target_);
  if (target_ == 0) {
    mok_.NEXT();
    target_ = mok_.POINTER();
    mok_.SKIP(-1);
  }
  page_.clear();
  fill_forward();
}

// The first page stays the first page.
void Browse::refresh_from_first_row() {
  const bool top = at_top_;
  if (page_.empty()) {
    mok_.SET(view_.key);
  } else {
    position_on(page_.front());
  }
  page_.clear();
  fill_forward();
  at_top_ = at_top_ || top;
}

// The page read again from its first row, with the bar on the record of `held` wherever that
// record now stands. When it is no longer on the page (changed so that it sorts elsewhere, or
// pushed off by records added above it), the page is rebuilt around it, the bar on the row it
// was on. When it is gone, the bar goes to the record that followed it, as after a delete made
// here, or to the last record when none did.
void Browse::refresh_holding(const Entry& held) {
  const int r = row();
  target_ = held.position;
  if (at_top_) {
    // From the file's first record: what others added before the first row shows too.
    mok_.SET(view_.key);
    page_.clear();
    fill_forward();
    at_top_ = true;
  } else {
    refresh_from_first_row();
  }
  if (row_of(held.position) > 0) return;
  mok_.GET(held.position);
  if (ok()) {
    page_around(held.position, r);
    return;
  }
  position_on(held);
  mok_.NEXT();
  if (!ok()) {
    set_row(std::max(1, static_cast<int>(page_.size())));
  } else if (const int next = row_of(mok_.POINTER()); next > 0) {
    set_row(next);
  } else {
    target_ = mok_.POINTER();
    page_from_target();
    return;
  }
  mok_.CLEAR();  // as after a page display
}

// The page around the record at `position`, just read into the buffer: the bar on it in row
// `r`, or as far down as the records before it allow; the rows after it filled as far as the
// file goes, and then earlier records taking the place of missing later ones.
void Browse::page_around(std::uint32_t position, int r) {
  mok_.SET(view_.key, view_.key, position);
  page_.clear();
  for (int i = 0; i < r && extend_up(); ++i) {
  }
  position_after_last();
  while (page_.size() < PAGE_ROWS && extend_down()) {
  }
  if (page_.size() < PAGE_ROWS) {
    position_at_first();
    while (page_.size() < PAGE_ROWS && extend_up()) {
    }
  }
  clear_table();
  target_ = position;
  display_page();
}

bool Browse::load_highlighted() {
  const auto i = static_cast<std::size_t>(row() - 1);
  mok_.GET(i < page_.size() ? page_[i].position : 0);
  return ok();
}

// ---- helpers --------------------------------------------------------------------------------

Browse::Entry Browse::entry_from_buffer() {
  Entry e;
  for (std::size_t k = 0; k < view_.entry_count; ++k) {
    const auto src = data::field(mok_.rec, view_.entry[k]);
    std::copy(src.begin(), src.end(), e.fields[k].begin());
  }
  e.position = mok_.POINTER();
  return e;
}

// The table row (1..10) of the record at `position`, 0 when it is not on the page.
int Browse::row_of(std::uint32_t position) const {
  for (std::size_t i = 0; i < page_.size(); ++i)
    if (page_[i].position == position) return static_cast<int>(i) + 1;
  return 0;
}

// The entry under the bar; none on an empty page.
std::optional<Browse::Entry> Browse::highlighted() const {
  const auto i = static_cast<std::size_t>(row() - 1);
  if (i >= page_.size()) return std::nullopt;
  return page_[i];
}

int Browse::slot_of(data::Field f) const {
  for (std::size_t k = 0; k < view_.entry_count; ++k)
    if (view_.entry[k] == f) return static_cast<int>(k);
  return -1;
}

void Browse::keys_to_buffer(const Entry& e) {
  const data::KeyInfo& key = data::info(view_.key);
  for (std::size_t p = 0; p < key.part_count; ++p) {
    const data::Field f = key.parts[p];
    const int k = slot_of(f);
    if (k < 0) continue;  // every view keeps all its key's components (tested)
    const auto dst = data::field(mok_.rec, f);
    std::copy_n(e.fields[static_cast<std::size_t>(k)].begin(), dst.size(), dst.begin());
  }
}

// Exactly on the entry's record: the next read in either direction returns it.
void Browse::position_on(const Entry& e) {
  keys_to_buffer(e);
  mok_.SET(view_.key, view_.key, e.position);
}

void Browse::write_row(int r, const Entry& e) {
  set_row(r);
  std::string first_value;
  for (std::size_t c = 0; c < view_.columns.size(); ++c) {
    const Column& col = view_.columns[c];
    const int k = slot_of(col.field);
    const std::string_view value(e.fields[static_cast<std::size_t>(k)].data(), col.width);
    if (c == 0) first_value = value;
    const int item = ITEM_COLUMN + static_cast<int>(c);
    if (col.field == data::Field::TOLL) {
      ctx_.scr.set_display(item, value);
    } else {
      ctx_.scr.set_text(item, value);
    }
  }
  // The bar passes over rows of spaces only, taking them for rows without a record. A record
  // that shows nothing in this view (only a product in the browse by line, say) must still
  // hold its row, or a page of them would leave the bar nowhere to stand and the browse would
  // go round without reading a key: its first cell shows 0xFF, a blank glyph that is not a
  // space.
  screen::Screen& scr = ctx_.scr;
  const std::string shown = scr.row_text(scr.screen_row() + table_top_ + r - 2,
                                         scr.screen_col() + table_left_ - 1, TABLE_WIDTH);
  if (is_blank(shown) && !first_value.empty() && view_.columns.front().field != data::Field::TOLL) {
    first_value[0] = '\xFF';
    scr.set_text(ITEM_COLUMN, first_value);
  }
}

void Browse::clear_table() {
  ctx_.scr.clear_area(table_top_, table_left_, PAGE_ROWS, TABLE_WIDTH);
}

}  // namespace

void run_browse(Context& ctx, const View& view) {
  Browse(ctx, view).run();
}

}  // namespace pm::browse
