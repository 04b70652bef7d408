// libxlsxwriter, loaded when a workbook is first written (base/on_demand.h).
#include <xlsxwriter.h>

#include "base/on_demand.h"

namespace {
constinit pm::base::OnDemandLibrary xlsxwriter{"libxlsxwriter.so.4"};
}  // namespace

// clang-format off
PM_ON_DEMAND(xlsxwriter, void, format_set_align, (lxw_format * format, uint8_t alignment), (format, alignment))
PM_ON_DEMAND(xlsxwriter, void, format_set_bold, (lxw_format * format), (format))
PM_ON_DEMAND(xlsxwriter, void, format_set_num_format, (lxw_format * format, const char * num_format), (format, num_format))
PM_ON_DEMAND(xlsxwriter, void, format_set_text_wrap, (lxw_format * format), (format))
PM_ON_DEMAND(xlsxwriter, char *, lxw_strerror, (lxw_error error_num), (error_num))
PM_ON_DEMAND(xlsxwriter, lxw_format *, workbook_add_format, (lxw_workbook * workbook), (workbook))
PM_ON_DEMAND(xlsxwriter, lxw_worksheet *, workbook_add_worksheet, (lxw_workbook * workbook, const char * sheetname), (workbook, sheetname))
PM_ON_DEMAND(xlsxwriter, lxw_error, workbook_close, (lxw_workbook * workbook), (workbook))
PM_ON_DEMAND(xlsxwriter, lxw_workbook *, workbook_new_opt, (const char * filename, lxw_workbook_options * options), (filename, options))
PM_ON_DEMAND(xlsxwriter, void, worksheet_freeze_panes, (lxw_worksheet * worksheet, lxw_row_t row, lxw_col_t col), (worksheet, row, col))
PM_ON_DEMAND(xlsxwriter, lxw_error, worksheet_set_column, (lxw_worksheet * worksheet, lxw_col_t first_col, lxw_col_t last_col, double width, lxw_format * format), (worksheet, first_col, last_col, width, format))
PM_ON_DEMAND(xlsxwriter, lxw_error, worksheet_set_row, (lxw_worksheet * worksheet, lxw_row_t row, double height, lxw_format * format), (worksheet, row, height, format))
PM_ON_DEMAND(xlsxwriter, lxw_error, worksheet_write_string, (lxw_worksheet * worksheet, lxw_row_t row, lxw_col_t col, const char * string, lxw_format * format), (worksheet, row, col, string, format))
PM_ON_DEMAND(xlsxwriter, lxw_workbook *, workbook_new, (const char * filename), (filename))
PM_ON_DEMAND(xlsxwriter, lxw_error, worksheet_write_number, (lxw_worksheet * worksheet, lxw_row_t row, lxw_col_t col, double number, lxw_format * format), (worksheet, row, col, number, format))
// clang-format on
