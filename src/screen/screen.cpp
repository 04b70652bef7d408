#include "screen/screen.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "base/fixed.h"
#include "screen/impl.h"

namespace pm::screen {

// ---- colours, pictures, placement ----------------------------------------------------------

std::uint8_t apply_modifiers(std::uint16_t attr, std::uint8_t colour, std::uint8_t under) {
  std::uint8_t c = (attr & FROM_SCREEN) ? under : colour;
  if (attr & BLINK) c |= 0x80;
  if (attr & INTENSE) c |= 0x08;
  if (attr & REVERSE)
    c = static_cast<std::uint8_t>((c & 0x88) | ((c & 0x07) << 4) | ((c >> 4) & 0x07));
  return c;
}

std::uint8_t swap_colours(std::uint8_t c) {
  return static_cast<std::uint8_t>((c & 0x80) | ((c & 0x07) << 4) | ((c >> 4) & 0x07));
}

namespace {

// A place that shows a digit of the value: a digit position or an area code digit.
bool is_digit_token(const PicToken& t) {
  return (t.code & 0x0F) == TOKEN_DIGIT || (t.code & 0x0F) == TOKEN_AREA;
}

// Display width of a picture: a pattern is as wide as its tokens.
int pic_width(const Picture& pic) {
  if (pic.kind == PicKind::Pattern && !pic.tokens.empty())
    return static_cast<int>(pic.tokens.size());
  return pic.width;
}

std::string padded(std::string_view s, int width) {
  std::string out(s.substr(0, to_size(width)));
  out.resize(to_size(width), ' ');
  return out;
}

// A number given as text, right-aligned; stars when it does not fit.
std::string right_aligned(std::string_view value, int width) {
  std::string_view t = rtrim(value);
  while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
  if (static_cast<int>(t.size()) > width) return std::string(to_size(width), '*');
  return std::string(to_size(width) - t.size(), ' ') + std::string(t);
}

}  // namespace

std::string format_pattern(const Picture& pic, std::string_view value) {
  std::string out;
  out.reserve(pic.tokens.size());
  for (std::size_t i = 0; i < pic.tokens.size(); ++i) {
    const PicToken& t = pic.tokens[i];
    if (is_digit_token(t)) {
      const char c = i < value.size() ? value[i] : ' ';
      const bool area = (t.code & 0x0F) == TOKEN_AREA;
      out.push_back(c >= '0' && c <= '9' ? c : area ? t.ch : ' ');
    } else {
      out.push_back(t.ch);
    }
  }
  return out;
}

std::string format_number(long n, int width) {
  return right_aligned(std::to_string(n), width);
}

bool is_blank_value(const Picture& pic, std::string_view value) {
  if (pic.kind == PicKind::Pattern) {
    for (std::size_t i = 0; i < pic.tokens.size() && i < value.size(); ++i)
      if ((pic.tokens[i].code & 0x0F) == TOKEN_DIGIT && value[i] >= '0' && value[i] <= '9')
        return false;
    return true;
  }
  if (pic.kind == PicKind::Number) {
    for (char c : value)
      if (c >= '1' && c <= '9') return false;
    return true;
  }
  return is_blank(value);
}

std::pair<int, int> place(int h, int w, int r, int c, int aw) {
  r = std::clamp(r, 1, ROWS);
  c = std::clamp(c, 1, COLS);
  int top;
  if (h <= ROWS - r)
    top = r + 1;
  else if (h <= r - 1)
    top = r - h;
  else
    top = (ROWS - h) / 2 + 1;
  int left;
  if (COLS + 1 - c - aw >= w)
    left = c + aw;
  else if (w > c)
    left = (COLS - w) / 2 + 1;
  else
    left = c - w + 1;
  return {std::clamp(top, 1, ROWS - h + 1), std::clamp(left, 1, COLS - w + 1)};
}

// ---- the cell buffer -----------------------------------------------------------------------

void CellBuffer::flush(platform::Display& display, const CursorState& cursor) {
  bool sent = false;
  static_assert(sizeof(Cell) == 2, "rows are compared as bytes");
  for (int r = 1; r <= ROWS; ++r) {
    // Most rows are unchanged: one comparison of the whole row passes them.
    const std::size_t first = platform::cell_index(r, 1);
    if (!everything_ && std::memcmp(&cells_[first], &shown_[first], COLS * sizeof(Cell)) == 0)
      continue;
    for (int c = 1; c <= COLS; ++c) {
      const std::size_t i = platform::cell_index(r, c);
      if (!everything_ && cells_[i] == shown_[i]) continue;
      display.put(r, c, cells_[i].ch, cells_[i].attr);
      shown_[i] = cells_[i];
      sent = true;
    }
  }
  everything_ = false;
  if (!cursor_sent_ || cursor != sent_cursor_) {
    display.set_cursor(cursor.row, cursor.col, cursor.visible);
    sent_cursor_ = cursor;
    cursor_sent_ = true;
    sent = true;
  }
  if (sent) display.flush();
}

// ---- frames --------------------------------------------------------------------------------

int Frame::abs_row(int i, int occ) const {
  int r = area.row - 1 + items[i].row;
  if (info[i].group >= 0) {
    const Item& g = items[info[i].group];
    r += g.row_step * (occ % std::max<int>(1, g.rows));
  }
  return r;
}

int Frame::abs_col(int i, int occ) const {
  int c = area.col - 1 + items[i].col;
  if (info[i].group >= 0) {
    const Item& g = items[info[i].group];
    c += g.col_step * (occ / std::max<int>(1, g.rows));
  }
  return c;
}

const Var* Frame::var_of(int i) const {
  const int v = items[i].var;
  if (v < 0 || v >= static_cast<int>(vars.size()) || vars[v].data == nullptr) return nullptr;
  return &vars[v];
}

Frame& Screen::Impl::top() {
  return *stack.back();
}
const Frame& Screen::Impl::top() const {
  return *stack.back();
}

// ---- drawing -------------------------------------------------------------------------------

void Screen::Impl::put(int row, int col, std::uint8_t ch, std::uint8_t attr, const Rect& clip) {
  if (!clip.contains(row, col) || !kWholeScreen.contains(row, col)) return;
  buf.at(row, col) = Cell{ch, attr};
}

void Screen::Impl::draw_text(int row, int col, std::string_view s, std::uint8_t attr,
                             const Rect& clip) {
  for (std::size_t i = 0; i < s.size();) {
    auto ch = static_cast<std::uint8_t>(s[i]);
    int n = 1;
    if (ch == 0xFF && i + 2 < s.size()) {
      ch = static_cast<std::uint8_t>(s[i + 1]);
      n = static_cast<std::uint8_t>(s[i + 2]);
      i += 3;
    } else {
      ++i;
    }
    for (int k = 0; k < n; ++k, ++col)
      if (ch != 0) put(row, col, ch, attr, clip);
  }
}

void Screen::Impl::draw_plain(int row, int col, std::string_view s, std::uint8_t attr,
                              const Rect& clip) {
  for (char ch : s) put(row, col++, static_cast<std::uint8_t>(ch), attr, clip);
}

void Screen::Impl::fill(const Rect& r, std::uint8_t ch, std::uint8_t attr) {
  for (int row = r.row; row < r.row + r.rows; ++row)
    for (int col = r.col; col < r.col + r.cols; ++col) put(row, col, ch, attr, kWholeScreen);
}

std::vector<Cell> Screen::Impl::save(const Rect& r) const {
  std::vector<Cell> out;
  out.reserve(to_size(r.rows * r.cols));
  for (int row = r.row; row < r.row + r.rows; ++row)
    for (int col = r.col; col < r.col + r.cols; ++col) out.push_back(buf.at(row, col));
  return out;
}

void Screen::Impl::restore(const Rect& r, const std::vector<Cell>& cells) {
  std::size_t i = 0;
  for (int row = r.row; row < r.row + r.rows; ++row)
    for (int col = r.col; col < r.col + r.cols && i < cells.size(); ++col)
      buf.at(row, col) = cells[i++];
}

void Screen::Impl::scroll(const Rect& r, int lines, std::uint8_t attr) {
  if (lines == 0 || r.rows <= 0 || r.cols <= 0) return;
  const int n = std::min(std::abs(lines), r.rows);
  auto copy_row = [&](int from, int to) {
    for (int c = r.col; c < r.col + r.cols; ++c) buf.at(to, c) = buf.at(from, c);
  };
  if (lines > 0) {
    for (int row = r.row; row + n < r.row + r.rows; ++row) copy_row(row + n, row);
    fill({r.row + r.rows - n, r.col, n, r.cols}, ' ', attr);
  } else {
    for (int row = r.row + r.rows - 1; row - n >= r.row; --row) copy_row(row - n, row);
    fill({r.row, r.col, n, r.cols}, ' ', attr);
  }
}

void Screen::Impl::flush() {
  screens_changed = false;
  buf.flush(display, edit_cursor ? *edit_cursor : cursor);
}

keys::Code Screen::Impl::read_key(bool covered) {
  // A frame is sent only when no key is waiting: with one already there, the frame of the key
  // before would be replaced before anyone could see it (a held key settles at the speed of
  // its reads). The frame before a wait is always sent, and so is one that opened or closed a
  // screen; stops and beeps flush for themselves. A key the caller has just peeked at is
  // known to be waiting: the keyboard is not asked again.
  if (screens_changed || (peeked == keys::NONE && keyboard.peek_key() == keys::NONE)) flush();
  if (peeked == keys::NONE && !covered) wait_idle();
  peeked = keys::NONE;
  if (const keys::Code k = std::exchange(handed, keys::NONE); k != keys::NONE) return k;
  const keys::Code k = keyboard.read_key();
  ++keys_taken;
  clear_notice();  // gone before the key acts, so the key finds the screen as it was
  return k;
}

void Screen::Impl::wait_idle() {
  using Clock = std::chrono::steady_clock;
  using std::chrono::milliseconds;
  // For 100 ms after each wake the descriptor is not watched, from one wait to the next: one
  // that stays readable (a server that went away), or news that keeps coming (another program
  // changing records fast, each piece making a screen read its records again), wakes the
  // waits ten times a second at most.
  while (idle.news && !stack.empty() && stack.back().get() == idle.frame && !notice && !wait_line) {
    const Clock::time_point now = Clock::now();
    int fd = idle.fd, timeout = 500;
    if (now < idle_watch_from) {
      fd = -1;
      const auto left = std::chrono::ceil<milliseconds>(idle_watch_from - now).count();
      timeout = static_cast<int>(std::clamp<decltype(left)>(left, 1, 500));
    }
    if (keyboard.wait_key(fd, timeout)) return;
    idle_watch_from = Clock::now() + milliseconds(100);
    if (idle.news()) flush();
    if (handed != keys::NONE) return;
  }
}

void Screen::Impl::clear_notice() {
  if (!notice) return;
  restore(notice->area, notice->under);
  notice.reset();
}

void Screen::Impl::draw_box(const Rect& a, std::uint8_t attr, std::string_view title,
                            std::string_view footer, const std::vector<std::string>& lines) {
  fill(a, ' ', attr);
  const Rect clip = a;
  const int inner = a.cols - 2;
  auto border = [&](char left, char right, std::string_view label) {
    std::string s = left + std::string(to_size(inner), DOUBLE.horizontal) + right;
    if (!label.empty() && static_cast<int>(label.size()) <= inner)
      s.replace(to_size((a.cols - static_cast<int>(label.size())) / 2), label.size(), label);
    return s;
  };
  draw_plain(a.row, a.col,
             border(DOUBLE.top_left, DOUBLE.top_right,
                    title.empty() ? "" : " " + std::string(title) + " "),
             attr, clip);
  for (int r = a.row + 1; r < a.row + a.rows - 1; ++r) {
    put(r, a.col, static_cast<std::uint8_t>(DOUBLE.vertical), attr, clip);
    put(r, a.col + a.cols - 1, static_cast<std::uint8_t>(DOUBLE.vertical), attr, clip);
  }
  draw_plain(a.row + a.rows - 1, a.col, border(DOUBLE.bottom_left, DOUBLE.bottom_right, footer),
             attr, clip);
  for (std::size_t i = 0; i < lines.size() && static_cast<int>(i) < a.rows - 2; ++i)
    draw_plain(a.row + 1 + static_cast<int>(i), a.col + 2, lines[i].substr(0, to_size(inner - 2)),
               attr, clip);
}

// ---- items ---------------------------------------------------------------------------------

void Screen::Impl::draw_screen(Frame& f) {
  const auto& items = f.items;
  const int n = static_cast<int>(items.size());
  auto under = [&](int row, int col) {
    return f.area.contains(row, col) && kWholeScreen.contains(row, col) ? buf.at(row, col).attr
                                                                        : f.base;
  };
  fill(f.area, ' ', f.base);
  for (int i = 0; i < n; ++i) {
    const Item& it = items[i];
    if (it.kind != Kind::Paint) continue;
    for (int k = 0; k < f.info[i].count; ++k) {
      const int r = f.abs_row(i, k), c = f.abs_col(i, k);
      const std::uint8_t col = apply_modifiers(it.attr, it.colour, under(r, c));
      for (int row = r; row < r + it.rows; ++row)
        for (int cc = c; cc < c + it.cols; ++cc) put(row, cc, ' ', col, f.area);
    }
  }
  for (int i = 0; i < n; ++i) {
    const Item& it = items[i];
    if (it.kind != Kind::Text) continue;
    for (int k = 0; k < f.info[i].count; ++k) {
      const int r = f.abs_row(i, k), c = f.abs_col(i, k);
      draw_text(r, c, it.text, apply_modifiers(it.attr, it.colour, under(r, c)), f.area);
    }
  }
  // Everything else takes its colours from the finished background.
  for (int i = 0; i < n; ++i) {
    const Item& it = items[i];
    if (it.kind == Kind::Paint || it.kind == Kind::Text || it.kind == Kind::Repeat) continue;
    ItemInfo& info = f.info[i];
    info.colour.resize(to_size(info.count));
    info.hl.resize(to_size(info.count));
    for (int k = 0; k < info.count; ++k) {
      const std::uint8_t c =
          apply_modifiers(it.attr, it.colour, under(f.abs_row(i, k), f.abs_col(i, k)));
      info.colour[k] = c;
      info.hl[k] = (it.attr & HL_SWAP) || it.hl_colour == 0 ? swap_colours(c) : it.hl_colour;
    }
  }
  for (int i = 0; i < n; ++i) {
    const Item& it = items[i];
    const ItemInfo& info = f.info[i];
    int width = 0;
    if (it.kind == Kind::TextVar) width = it.length;
    if (it.kind == Kind::Display) width = pic_width(it.pic);
    if (it.kind == Kind::MenuItem) {
      draw_plain(f.abs_row(i), f.abs_col(i), it.text, info.colour[0], f.area);
      continue;
    }
    for (int k = 0; k < info.count && width > 0; ++k)
      draw_plain(f.abs_row(i, k), f.abs_col(i, k), std::string(to_size(width), ' '), info.colour[k],
                 f.area);
  }
  for (int fld = 1; fld <= f.field_count(); ++fld) {
    load_field(f, fld);
    show_field(f, fld, false);
  }
}

void Screen::Impl::load_field(Frame& f, int field) {
  FieldState& fs = f.fields[field - 1];
  const Item& it = f.items[fs.item];
  const Var* v = f.var_of(fs.item);
  const std::string_view text = v ? std::string_view(v->data, v->width) : std::string_view();
  switch (it.kind) {
    case Kind::Entry:
      if (it.pic.kind == PicKind::Pattern)
        fs.value = format_pattern(it.pic, text);
      else
        fs.value = padded(text, v ? v->width : it.pic.width);
      break;
    case Kind::Menu:
      fs.value = std::string(text);
      fs.highlighted.clear();
      break;
    case Kind::TextBox: {
      const int cols = std::max<int>(1, it.cols);
      const int lines = (static_cast<int>(text.size()) + cols - 1) / cols;
      fs.value = padded(text, std::max(lines, 1) * cols);
      break;
    }
    default:
      break;
  }
}

void Screen::Impl::show_field(Frame& f, int field, bool highlighted) {
  const FieldState& fs = f.fields[field - 1];
  const int i = fs.item;
  const Item& it = f.items[i];
  const std::uint8_t attr = highlighted ? f.info[i].hl[0] : f.info[i].colour[0];
  const int row = f.abs_row(i), col = f.abs_col(i);
  switch (it.kind) {
    case Kind::Entry:
    case Kind::Menu:
      if (it.pic.kind != PicKind::None)
        draw_plain(row, col, padded(fs.value, pic_width(it.pic)), attr, f.area);
      break;
    case Kind::TextBox: {
      const int cols = std::max<int>(1, it.cols);
      for (int r = 0; r < it.rows; ++r) {
        const std::size_t at = to_size(r * cols);
        const std::string_view line = at < fs.value.size()
                                          ? std::string_view(fs.value).substr(at, to_size(cols))
                                          : std::string_view();
        draw_plain(row + r, col, padded(line, cols), attr, f.area);
      }
      break;
    }
    default:
      break;
  }
}

void Screen::Impl::store_field(Frame& f, int field) {
  const FieldState& fs = f.fields[field - 1];
  const Item& it = f.items[fs.item];
  const Var* v = f.var_of(fs.item);
  if (!v) return;
  if (it.kind == Kind::Entry && it.pic.kind != PicKind::None)
    assign(std::span<char>(v->data, v->width), fs.value);
  else if (it.kind == Kind::TextBox)
    assign(std::span<char>(v->data, v->width), fs.value);
  else if (it.kind == Kind::Menu && !fs.highlighted.empty())
    assign(std::span<char>(v->data, v->width), fs.highlighted);
}

int Screen::Impl::occurrence(const Frame& f, int item) const {
  const int g = f.info[item].group;
  if (g < 0) return 0;
  return std::clamp(f.group_index[g], 1, f.info[item].count) - 1;
}

int Screen::Impl::resolve(const Frame& f, int ref) const {
  int n = ref;
  if (ref >= CURRENT - 0x2000 && ref <= CURRENT + 0x2000) n = f.current + (ref - CURRENT);
  return std::clamp(n, 1, std::max(f.field_count(), 1));
}

void Screen::Impl::check_item(const Frame& f, int item, Kind kind) const {
  if (item < 0 || item >= static_cast<int>(f.items.size()) || f.items[item].kind != kind) {
    char msg[96];
    std::snprintf(msg, sizeof msg, "screen item %d is not of the kind this call writes", item);
    throw std::invalid_argument(msg);
  }
}

// ---- Screen --------------------------------------------------------------------------------

Opened::~Opened() {
  if (scr_) scr_->close_top();
}

Screen::Screen(platform::Keyboard& keyboard, platform::Display& display, platform::Speaker& speaker)
    : impl_(std::make_unique<Impl>(keyboard, display, speaker)) {}

Screen::~Screen() = default;

void Screen::set_colour(int fg, int bg, int border) {
  (void)border;  // terminals have no border to colour
  impl_->colour = static_cast<std::uint8_t>(((bg & 0x07) << 4) | (fg & 0x0F));
  impl_->colour_on = true;
}

void Screen::colour_off() {
  impl_->colour_on = false;
}

void Screen::blank() {
  impl_->fill(kWholeScreen, ' ', impl_->colour);
  impl_->anchor = {1, 1, COLS};
}

void Screen::blank(int row, int col, int rows, int cols) {
  impl_->fill({row, col, rows, cols}, ' ', impl_->colour);
  impl_->anchor = {row, col, cols};
}

void Screen::show(int row, int col, std::string_view text) {
  impl_->draw_plain(row, col, text, impl_->colour, kWholeScreen);
  impl_->anchor = {row, col, static_cast<int>(text.size())};
}

void Screen::notice(int row, int col, int width, std::string_view text, std::uint8_t attr) {
  Impl& m = *impl_;
  const Rect area{row, col, 1, width};
  const auto same_place = [&](const Rect& a) {
    return a.row == area.row && a.col == area.col && a.cols == area.cols;
  };
  if (!m.notice || !same_place(m.notice->area)) {
    m.clear_notice();
    m.notice = Impl::Notice{area, m.save(area)};
  }
  m.draw_plain(row, col, padded(text.substr(0, to_size(width)), width), attr, kWholeScreen);
}

void Screen::clear_notice() {
  impl_->clear_notice();
}

bool Screen::waiting(std::string_view text) {
  Impl& m = *impl_;
  const Rect area{m.shown_rows(), 1, 1, COLS};
  if (!m.wait_line) m.wait_line = Impl::Notice{area, m.save(area)};
  m.draw_plain(area.row, 1, padded(screen::Screen::centre(text, COLS), COLS),
               colour(pc::WHITE, pc::RED), kWholeScreen);
  m.flush();
  // Keys typed while the program waits are dropped: only Ctrl-Esc means anything.
  bool give_up = false;
  m.peeked = keys::NONE;
  while (m.keyboard.peek_key() != keys::NONE)
    give_up = m.keyboard.read_key() == keys::CTRL_ESC || give_up;
  return !give_up;
}

void Screen::end_waiting() {
  Impl& m = *impl_;
  if (!m.wait_line) return;
  m.restore(m.wait_line->area, m.wait_line->under);
  m.wait_line.reset();
  m.flush();
}

std::uint64_t Screen::keys_read() const {
  return impl_->keys_taken;
}

std::string Screen::centre(std::string_view text, int width) {
  if (width <= 0) return {};
  const int n = std::min(static_cast<int>(text.size()), width);
  const int lead = std::max((width + 1 - n) / 2, 0);
  return padded(std::string(to_size(lead), ' ') + std::string(text.substr(0, n)), width);
}

int shown_top(int top, int h, int shown_rows) {
  return std::max(1, std::min(top, shown_rows - h + 1));
}

void Screen::set_help_file(std::string path) {
  impl_->help.set_file(std::move(path));
}

Opened Screen::open(const ScreenDef& def, std::span<const Var> vars) {
  Impl& m = *impl_;
  m.screens_changed = true;
  auto f = std::make_unique<Frame>();
  f->def = &def;
  f->items = def.items;
  f->vars.assign(vars.begin(), vars.end());
  const int h = std::clamp<int>(def.height ? def.height : ROWS, 1, ROWS);
  const int w = std::clamp<int>(def.width ? def.width : COLS, 1, COLS);
  int top = 1, left = 1;
  if (h != ROWS || w != COLS) {
    std::tie(top, left) = place(h, w, m.anchor.row, m.anchor.col, m.anchor.width);
    if (def.row) top = std::clamp<int>(def.row, 1, ROWS - h + 1);
    if (def.col) left = std::clamp<int>(def.col, 1, COLS - w + 1);
    top = shown_top(top, h, m.shown_rows());
  }
  f->area = {top, left, h, w};

  const int n = static_cast<int>(f->items.size());
  f->info.resize(to_size(n));
  f->group_index.assign(to_size(n), 1);
  for (int i = 0; i < n; ++i) {
    const Item& it = f->items[i];
    if (it.var >= 0 && it.var >= static_cast<int>(vars.size())) {
      char msg[96];
      std::snprintf(msg, sizeof msg, "screen item %d uses variable %d of %zu given", i, it.var,
                    vars.size());
      throw std::invalid_argument(msg);
    }
    if (it.kind == Kind::Repeat && f->info[i].group < 0) {
      const int members = std::min<int>(it.count, n - i - 1);
      for (int j = i + 1; j <= i + members; ++j) {
        f->info[j].group = i;
        f->info[j].count = std::max<int>(1, it.rows) * std::max<int>(1, it.cols);
      }
    }
    if (is_field(it.kind)) f->fields.push_back(FieldState{i, {}, {}, false});
  }

  f->saved = m.save(f->area);
  f->cursor_before = m.cursor;
  f->base = apply_modifiers(def.attr, def.colour, m.buf.at(top, left).attr);
  m.draw_screen(*f);
  m.stack.push_back(std::move(f));
  return Opened(this);
}

void Screen::close_top() {
  Impl& m = *impl_;
  if (m.stack.empty()) return;
  m.screens_changed = true;
  Frame& f = m.top();
  m.restore(f.area, f.saved);
  m.cursor = f.cursor_before;
  m.edit_cursor.reset();
  if (m.idle.frame == &f) m.idle = {};
  m.stack.pop_back();
}

bool Screen::has_screen() const {
  return !impl_->stack.empty();
}
int Screen::screen_row() const {
  return impl_->stack.empty() ? 1 : impl_->top().area.row;
}
int Screen::screen_col() const {
  return impl_->stack.empty() ? 1 : impl_->top().area.col;
}

void Screen::hide_cursor() {
  impl_->cursor.visible = false;
}

void Screen::place_cursor(int row, int col) {
  const int r0 = impl_->stack.empty() ? 1 : impl_->top().area.row;
  const int c0 = impl_->stack.empty() ? 1 : impl_->top().area.col;
  impl_->cursor = {std::clamp(r0 - 1 + row, 1, ROWS), std::clamp(c0 - 1 + col, 1, COLS), true};
}

void Screen::clear_alerts() {
  impl_->alert_count = 0;
}

void Screen::alert(keys::Code key) {
  alert(key, key);
}

void Screen::alert(keys::Code first, keys::Code last) {
  Impl& m = *impl_;
  if (m.alert_count >= static_cast<int>(m.alerts.size())) return;
  m.alerts[m.alert_count++] = {first, last};
}

bool Screen::Impl::is_alert(keys::Code k) const {
  for (int i = 0; i < alert_count; ++i)
    if (k >= alerts[i].first && k <= alerts[i].last) return true;
  return false;
}

void Screen::run_cycle() {
  Impl& m = *impl_;
  if (m.stack.empty()) throw NoOpenScreen();
  Frame& f = m.top();
  const int count = f.field_count();
  if (count == 0) throw std::logic_error("screen has no fields");
  int n = std::clamp(f.next, 1, count);
  for (;;) {
    f.current = n;
    const Move move = m.edit(f, n);
    if (move == Move::Forward || n == 1) {
      // Going back from field 1 has nowhere to go: the procedure sees field 1 with that key.
      m.completed = n;
      f.next = n == count ? n : n + 1;
      if (n == count) f.pass = false;
      return;
    }
    n = m.back_target(f, n);
  }
}

int Screen::Impl::back_target(const Frame& f, int field) const {
  const Item& it = f.field_item(field);
  if (it.backout != 0) {
    // Relative targets count from the field being left.
    int n = it.backout;
    if (n >= CURRENT - 0x2000 && n <= CURRENT + 0x2000) n = field + (n - CURRENT);
    return std::clamp(n, 1, f.field_count());
  }
  for (int n = field - 1; n > 1; --n)
    if (f.fields[n - 1].visited) return n;
  return 1;
}

int Screen::completed_field() const {
  return impl_->stack.empty() ? 0 : impl_->completed;
}
keys::Code Screen::last_key() const {
  return impl_->last_key;
}
int Screen::menu_choice() const {
  return impl_->menu_choice;
}

void Screen::select_field(int ref) {
  if (impl_->stack.empty()) return;
  Frame& f = impl_->top();
  f.next = impl_->resolve(f, ref);
}

int Screen::next_field() const {
  if (impl_->stack.empty()) return 0;
  const Frame& f = impl_->top();
  return std::clamp(f.next, 1, std::max(f.field_count(), 1));
}

void Screen::complete_all() {
  impl_->last_key = keys::NONE;
  if (!impl_->stack.empty()) impl_->top().pass = true;
}

void Screen::stop_pass() {
  if (!impl_->stack.empty()) impl_->top().pass = false;
}

void Screen::store_fields(int first, int last) {
  if (impl_->stack.empty()) return;
  Frame& f = impl_->top();
  const int a = impl_->resolve(f, first), b = impl_->resolve(f, last);
  for (int n = a; n <= b; ++n) impl_->store_field(f, n);
}

void Screen::store_fields() {
  if (impl_->stack.empty()) return;
  store_fields(1, impl_->top().field_count());
}

void Screen::show_fields(int first, int last) {
  if (impl_->stack.empty()) return;
  Frame& f = impl_->top();
  const int a = impl_->resolve(f, first), b = impl_->resolve(f, last);
  for (int n = a; n <= b; ++n) {
    impl_->load_field(f, n);
    impl_->show_field(f, n, false);
  }
}

void Screen::show_fields() {
  if (impl_->stack.empty()) return;
  show_fields(1, impl_->top().field_count());
}

namespace {
Frame& need_screen(std::vector<std::unique_ptr<Frame>>& stack) {
  if (stack.empty()) throw NoOpenScreen();
  return *stack.back();
}
}  // namespace

void Screen::set_text(int item, std::string_view value) {
  Impl& m = *impl_;
  Frame& f = need_screen(m.stack);
  m.check_item(f, item, Kind::TextVar);
  const int k = m.occurrence(f, item);
  m.draw_plain(f.abs_row(item, k), f.abs_col(item, k), padded(value, f.items[item].length),
               f.info[item].colour[k], f.area);
}

void Screen::set_display(int item, std::string_view value) {
  Impl& m = *impl_;
  Frame& f = need_screen(m.stack);
  m.check_item(f, item, Kind::Display);
  const Picture& pic = f.items[item].pic;
  const int width = pic_width(pic);
  std::string shown;
  if (pic.kind == PicKind::Pattern)
    shown =
        is_blank_value(pic, value) ? std::string(to_size(width), ' ') : format_pattern(pic, value);
  else if (pic.kind == PicKind::Number)
    shown = right_aligned(value, width);
  else
    shown = padded(value, width);
  const int k = m.occurrence(f, item);
  m.draw_plain(f.abs_row(item, k), f.abs_col(item, k), shown, f.info[item].colour[k], f.area);
}

void Screen::set_display(int item, long number) {
  Impl& m = *impl_;
  Frame& f = need_screen(m.stack);
  m.check_item(f, item, Kind::Display);
  const int width = pic_width(f.items[item].pic);
  const int k = m.occurrence(f, item);
  m.draw_plain(f.abs_row(item, k), f.abs_col(item, k), format_number(number, width),
               f.info[item].colour[k], f.area);
}

void Screen::set_display_date(int item, int year, int month, int day) {
  char s[32];
  std::snprintf(s, sizeof s, "%02d/%02d/%02d", month % 100, day % 100, ((year % 100) + 100) % 100);
  set_display(item, std::string_view(s));
}

void Screen::set_display_time(int item, int hour, int minute) {
  hour = ((hour % 24) + 24) % 24;
  const int h12 = hour % 12 == 0 ? 12 : hour % 12;
  char s[32];
  std::snprintf(s, sizeof s, "%02d:%02d%s", h12, minute % 100, hour < 12 ? "AM" : "PM");
  set_display(item, std::string_view(s));
}

int Screen::item_row(int item) const {
  if (impl_->stack.empty()) return 0;
  const Frame& f = impl_->top();
  if (item < 0 || item >= static_cast<int>(f.items.size())) return 0;
  return f.items[item].row;
}

int Screen::item_col(int item) const {
  if (impl_->stack.empty()) return 0;
  const Frame& f = impl_->top();
  if (item < 0 || item >= static_cast<int>(f.items.size())) return 0;
  return f.items[item].col;
}

int Screen::row_index(int group_item) const {
  if (impl_->stack.empty()) return 0;
  const Frame& f = impl_->top();
  if (group_item < 0 || group_item >= static_cast<int>(f.items.size())) return 0;
  return f.group_index[group_item];
}

void Screen::set_row_index(int group_item, int index) {
  Impl& m = *impl_;
  Frame& f = need_screen(m.stack);
  m.check_item(f, group_item, Kind::Repeat);
  f.group_index[group_item] = index;
}

void Screen::clear_area(int row, int col, int rows, int cols) {
  Impl& m = *impl_;
  Frame& f = need_screen(m.stack);
  for (int r = row; r < row + rows; ++r)
    for (int c = col; c < col + cols; ++c)
      m.put(f.area.row - 1 + r, f.area.col - 1 + c, ' ', f.base, f.area);
}

void Screen::scroll_area(int row, int col, int rows, int cols, int lines) {
  Impl& m = *impl_;
  Frame& f = need_screen(m.stack);
  // Only the part inside the screen moves.
  int r0 = std::max(f.area.row - 1 + row, f.area.row);
  int c0 = std::max(f.area.col - 1 + col, f.area.col);
  int r1 = std::min(f.area.row - 1 + row + rows, f.area.row + f.area.rows);
  int c1 = std::min(f.area.col - 1 + col + cols, f.area.col + f.area.cols);
  if (r1 <= r0 || c1 <= c0) return;
  m.scroll({r0, c0, r1 - r0, c1 - c0}, lines, f.base);
}

keys::Code Screen::peek_key() {
  return impl_->peeked = impl_->keyboard.peek_key();
}

std::vector<std::string> Screen::pasted() {
  return paste_lines(impl_->keyboard.pasted());
}

keys::Code Screen::read_key() {
  impl_->last_key = impl_->read_key();
  return impl_->last_key;
}

void Screen::set_idle(int fd, std::function<bool()> news) {
  impl_->idle = {impl_->stack.empty() ? nullptr : impl_->stack.back().get(), fd, std::move(news)};
}

void Screen::clear_idle() {
  impl_->idle = {};
}

void Screen::hand_key(keys::Code code) {
  impl_->handed = code;
}

void Screen::beep() {
  impl_->beep();
}
void Screen::flush() {
  impl_->flush();
}

void Screen::repaint() {
  impl_->buf.resend_all();
}

void Screen::set_num_lock_handling(bool on) {
  impl_->lock_keys = on;
}

std::uint8_t Screen::char_at(int row, int col) const {
  return kWholeScreen.contains(row, col) ? impl_->buf.at(row, col).ch : 0;
}

std::uint8_t Screen::attr_at(int row, int col) const {
  return kWholeScreen.contains(row, col) ? impl_->buf.at(row, col).attr : 0;
}

std::string Screen::row_text(int row, int col, int width) const {
  std::string out;
  for (int c = col; c < col + width && c <= COLS; ++c)
    out.push_back(static_cast<char>(char_at(row, c)));
  return out;
}

platform::Keyboard& Screen::keyboard() {
  return impl_->keyboard;
}

}  // namespace pm::screen
