// Export as a workbook for spreadsheet programs (.xlsx), with the columns of the CSV export.
#include <unistd.h>
#include <xlsxwriter.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "data/record.h"
#include "tools/export.h"
#include "tools/toolkit.h"

namespace pm::tools {
namespace {

using data::Field;

bool text_column(Field f) {
  return f == Field::VOICE || f == Field::FAX || f == Field::TOLL || f == Field::ZIP ||
         f == Field::FEDID || f == Field::ESTABLIS || f == Field::EXTENSIO;
}

}  // namespace

void write_workbook(data::Mok& mok, platform::OutputFile& out, const ExportRequest&,
                    Written* written) {
  // The library writes the file by its name: the one that replaces the destination, or, for a
  // pipe or a terminal (standard output), a temporary file copied there once it is whole.
  std::string path = out.path_to_write();
  struct Temporary {
    std::string path;
    ~Temporary() {
      if (!path.empty()) ::unlink(path.c_str());
    }
  } temporary;
  if (out.in_place()) {
    std::string name = temporary_dir() + "/promaven-XXXXXX.xlsx";
    const int fd = ::mkstemps(name.data(), 5);
    if (fd < 0) throw ExportFailed{name + ": " + std::strerror(errno)};
    ::close(fd);
    path = temporary.path = name;
  }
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
    const std::string notes = exported_memo(mok.COMMENTS);
    const auto lines = static_cast<std::size_t>(std::count(notes.begin(), notes.end(), '\n')) + 1;
    if (lines > 1) {
      // Tall enough for the notes: spreadsheet programs do not measure them on opening.
      const double height = std::min(15.0 * static_cast<double>(lines), 409.0);
      check(worksheet_set_row(sheet, row, height, nullptr));
    }
    for (std::size_t i = 0; i < data::FIELD_COUNT; ++i) {
      const Field f = static_cast<Field>(i);
      const std::string value = exported_text(mok.rec, f);
      if (value.empty()) continue;
      check(worksheet_write_string(sheet, row, static_cast<lxw_col_t>(i), value.c_str(),
                                   text_column(f) ? as_text : nullptr));
    }
    if (!notes.empty()) check(worksheet_write_string(sheet, row, memo_col, notes.c_str(), wrapped));
    ++row;
    ++written->count;
  });
  closer.book = nullptr;
  check(workbook_close(book));
  if (status != LXW_NO_ERROR) throw ExportFailed{path + ": " + lxw_strerror(status)};
  if (!temporary.path.empty()) {
    std::ifstream in(temporary.path, std::ios::binary);
    char chunk[1 << 16];
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
      if (!out.write(std::string_view(chunk, static_cast<std::size_t>(in.gcount()))))
        throw ExportFailed{out.error()};
    }
    if (in.bad()) throw ExportFailed{temporary.path + ": cannot read the workbook back"};
  }
}

}  // namespace pm::tools
