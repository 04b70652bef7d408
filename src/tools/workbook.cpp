#include "tools/export.h"

#include <xlsxwriter.h>

#include <algorithm>
#include <string_view>
#include <vector>

#include "base/fixed.h"
#include "data/record.h"
#include "platform/cp437.h"

namespace pm::tools {
namespace {

using data::Field;

std::string text_of(const data::RECORD& r, Field f) {
  return exported_text(r, f);
}

// The notes page as lines: trailing blanks cut, empty lines at the end dropped.
std::vector<std::string> memo_lines(const data::Memo& memo) {
  std::vector<std::string> lines;
  for (std::size_t row = 0; row < data::MEMO_LINES; ++row) {
    lines.push_back(cp437::to_utf8(
        rtrim(std::string_view(memo.data() + row * data::MEMO_COLS, data::MEMO_COLS))));
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out.push_back('\n');
    out += lines[i];
  }
  return out;
}

}  // namespace

std::string exported_text(const data::RECORD& r, Field f) {
  return cp437::to_utf8(rtrim(data::field_text(r, f)));
}

std::string exported_memo(const data::Memo& memo) {
  return joined(memo_lines(memo));
}

void each_record(data::Mok& mok, const std::function<void()>& f) {
  for (std::uint32_t pos : mok.positions()) {
    mok.GET(pos);
    if (mok.ERRORCODE() != 0) {
      std::string why = std::string(mok.ERROR());
      if (!mok.detail().empty()) why += " (" + std::string(mok.detail()) + ")";
      throw ExportFailed{"MOK.DAT: the record at position " + std::to_string(pos) +
                         " cannot be read: " + why + "; promaven check tells more"};
    }
    f();
  }
}

namespace {

// ---- workbook ------------------------------------------------------------------------------

bool text_column(Field f) {
  return f == Field::VOICE || f == Field::FAX || f == Field::TOLL || f == Field::ZIP ||
         f == Field::FEDID || f == Field::ESTABLIS || f == Field::EXTENSIO;
}

}  // namespace

void write_workbook(data::Mok& mok, const std::string& path, std::size_t* count) {
  *count = 0;
  constexpr std::uint32_t kMaxRows = 1048576;  // of one worksheet, the header row included
  if (mok.RECORDS() >= kMaxRows) {
    throw ExportFailed{"a worksheet holds at most " + std::to_string(kMaxRows - 1) + " records"};
  }
  lxw_workbook_options options{};
  options.constant_memory = LXW_TRUE;  // rows go to disk as they are written
  lxw_workbook* book = workbook_new_opt(path.c_str(), &options);
  if (!book) throw ExportFailed{path + ": cannot make the workbook"};
  // Closed (and its own temporary files removed) on every way out.
  struct Closer {
    lxw_workbook* book;
    ~Closer() {
      if (book) workbook_close(book);
    }
  } closer{book};
  lxw_worksheet* sheet = workbook_add_worksheet(book, "MOK");
  lxw_format* bold = workbook_add_format(book);
  format_set_bold(bold);
  lxw_format* as_text = workbook_add_format(book);
  format_set_num_format(as_text, "@");
  lxw_format* wrapped = workbook_add_format(book);
  format_set_text_wrap(wrapped);
  format_set_align(wrapped, LXW_ALIGN_VERTICAL_TOP);

  const auto memo_col = static_cast<lxw_col_t>(data::FIELD_COUNT);
  for (std::size_t i = 0; i < data::FIELD_COUNT; ++i) {
    const data::FieldInfo& info = data::FIELDS[i];
    const auto width = static_cast<double>(std::max<std::size_t>(info.width, info.name.size()) + 1);
    const auto col = static_cast<lxw_col_t>(i);
    worksheet_set_column(sheet, col, col, width,
                         text_column(static_cast<Field>(i)) ? as_text : nullptr);
  }
  worksheet_set_column(sheet, memo_col, memo_col, static_cast<double>(data::MEMO_COLS + 1),
                       wrapped);
  worksheet_freeze_panes(sheet, 1, 0);

  lxw_error status = LXW_NO_ERROR;
  auto check = [&](lxw_error e) {
    if (status == LXW_NO_ERROR) status = e;
  };
  for (std::size_t i = 0; i < data::FIELD_COUNT; ++i) {
    check(worksheet_write_string(sheet, 0, static_cast<lxw_col_t>(i),
                                 std::string(data::FIELDS[i].name).c_str(), bold));
  }
  check(worksheet_write_string(sheet, 0, memo_col, "COMMENTS", bold));

  lxw_row_t row = 1;
  each_record(mok, [&] {
    const std::vector<std::string> lines = memo_lines(mok.COMMENTS);
    if (lines.size() > 1) {
      // Tall enough for the notes: spreadsheet programs do not measure them on opening.
      const double height = std::min(15.0 * static_cast<double>(lines.size()), 409.0);
      check(worksheet_set_row(sheet, row, height, nullptr));
    }
    for (std::size_t i = 0; i < data::FIELD_COUNT; ++i) {
      const Field f = static_cast<Field>(i);
      std::string value = text_of(mok.rec, f);
      // A five-digit ZIP code without its dangling hyphen, as people write it.
      if (f == Field::ZIP && value.ends_with('-')) value.pop_back();
      if (value.empty()) continue;
      check(worksheet_write_string(sheet, row, static_cast<lxw_col_t>(i), value.c_str(),
                                   text_column(f) ? as_text : nullptr));
    }
    if (!lines.empty()) {
      check(worksheet_write_string(sheet, row, memo_col, joined(lines).c_str(), wrapped));
    }
    ++row;
    ++*count;
  });
  closer.book = nullptr;
  check(workbook_close(book));
  if (status != LXW_NO_ERROR) throw ExportFailed{path + ": " + lxw_strerror(status)};
}

// ---- vCard ---------------------------------------------------------------------------------

namespace {

// A text value with the characters vCard gives a meaning escaped.
std::string escaped(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '\\' || c == ',' || c == ';') {
      out.push_back('\\');
      out.push_back(c);
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// One content line, folded after 75 octets (never inside a UTF-8 sequence), ended by CR LF.
void line(std::string* out, std::string_view content) {
  std::size_t used = 0;
  for (std::size_t i = 0; i < content.size();) {
    std::size_t len = 1;
    const auto b = static_cast<unsigned char>(content[i]);
    if (b >= 0xF0) {
      len = 4;
    } else if (b >= 0xE0) {
      len = 3;
    } else if (b >= 0xC0) {
      len = 2;
    }
    len = std::min(len, content.size() - i);
    if (used + len > 75) {
      *out += "\r\n ";
      used = 1;
    }
    out->append(content.substr(i, len));
    used += len;
    i += len;
  }
  *out += "\r\n";
}

std::string digits_of(std::string_view s) {
  std::string d;
  for (char c : s)
    if (c >= '0' && c <= '9') d.push_back(c);
  return d;
}

// A TEL line: a tel: URI when the number is whole, the text as it stands otherwise.
void tel(std::string* out, std::string_view types, const std::string& number,
         const std::string& extension) {
  if (number.empty()) return;
  const std::string d = digits_of(number);
  if (d.size() == 10) {
    std::string uri = "tel:+1-" + d.substr(0, 3) + "-" + d.substr(3, 3) + "-" + d.substr(6);
    const std::string ext = digits_of(extension);
    if (!ext.empty() && ext.size() == rtrim(extension).size()) uri += ";ext=" + ext;
    line(out, "TEL;VALUE=uri;TYPE=" + std::string(types) + ":" + uri);
  } else {
    line(out, "TEL;TYPE=" + std::string(types) + ":" + escaped(number));
  }
}

struct Vendor {
  std::string name;
  std::string values[data::FIELD_COUNT];  // the first value given by any of its records
  std::vector<std::string> products;
};

void card(std::string* out, const Vendor& v) {
  auto get = [&](Field f) -> const std::string& { return v.values[static_cast<std::size_t>(f)]; };
  line(out, "BEGIN:VCARD");
  line(out, "VERSION:4.0");
  const std::string& contact = get(Field::CONTACT);
  if (contact.empty()) {
    line(out, "KIND:org");
    line(out, "FN:" + escaped(v.name));
  } else {
    line(out, "FN:" + escaped(contact));
    // The last word is taken for the family name, the rest for the given names.
    const std::size_t blank = contact.rfind(' ');
    const std::string family = blank == std::string::npos ? contact : contact.substr(blank + 1);
    const std::string given = blank == std::string::npos ? "" : contact.substr(0, blank);
    line(out, "N:" + escaped(family) + ";" + escaped(given) + ";;;");
  }
  line(out, "ORG:" + escaped(v.name));
  tel(out, "work,voice", get(Field::VOICE), get(Field::EXTENSIO));
  tel(out, "work,fax", get(Field::FAX), "");
  tel(out, "work,voice,x-toll-free", get(Field::TOLL), "");
  const std::string& a1 = get(Field::ADD_1);
  const std::string& a2 = get(Field::ADD_2);
  const std::string& city = get(Field::CITY);
  const std::string& state = get(Field::STATE);
  std::string zip = get(Field::ZIP);
  while (!zip.empty() && (zip.back() == '-' || zip.back() == ' ')) zip.pop_back();
  if (!(a1 + a2 + city + state + zip).empty()) {
    line(out, "ADR;TYPE=work:;" + escaped(a2) + ";" + escaped(a1) + ";" + escaped(city) + ";" +
                  escaped(state) + ";" + escaped(zip) + ";");
  }
  std::string note = "Products: ";
  for (std::size_t i = 0; i < v.products.size(); ++i) {
    if (i) note += ", ";
    note += v.products[i];
  }
  line(out, "NOTE:" + escaped(note));
  line(out, "END:VCARD");
}

}  // namespace

void write_vcards(data::Mok& mok, platform::OutputFile& out, std::size_t* cards,
                  std::size_t* left_out) {
  *cards = 0;
  *left_out = 0;
  std::string buffer;
  auto flush = [&] {
    if (!out.write(buffer)) throw ExportFailed{out.error()};
    buffer.clear();
  };
  Vendor current;
  bool open = false;
  auto finish = [&] {
    if (!open) return;
    card(&buffer, current);
    ++*cards;
    if (buffer.size() > (1 << 20)) flush();
    open = false;
  };
  mok.SET(data::Key::BY_VENDOR);
  for (mok.NEXT(); mok.ERRORCODE() == 0; mok.NEXT()) {
    const std::string vendor = text_of(mok.rec, Field::VENDOR);
    if (vendor.empty()) {
      ++*left_out;
      continue;
    }
    if (open && vendor != current.name) finish();
    if (!open) {
      current = Vendor{};
      current.name = vendor;
      open = true;
    }
    for (std::size_t i = 0; i < data::FIELD_COUNT; ++i) {
      if (current.values[i].empty()) current.values[i] = text_of(mok.rec, static_cast<Field>(i));
    }
    const std::string product = text_of(mok.rec, Field::PRODUCT);
    if (!product.empty() && std::find(current.products.begin(), current.products.end(), product) ==
                                current.products.end()) {
      current.products.push_back(product);
    }
  }
  finish();
  flush();
}

}  // namespace pm::tools
