// The workbook libraries, loaded at their first call (base/on_demand.h): libxlsxwriter when a
// workbook is written, libzip and libxml2 when one is read.
#include <libxml/xmlreader.h>
#include <xlsxwriter.h>
#include <zip.h>

#include "base/on_demand.h"

namespace {
constinit pm::base::OnDemandLibrary xlsxwriter{"libxlsxwriter.so.4"};
constinit pm::base::OnDemandLibrary libzip{"libzip.so.4"};
constinit pm::base::OnDemandLibrary libxml2{"libxml2.so.2"};

// libxml2's xmlFree is a variable (the library's own deallocator, free unless a program set
// another): what is freed through it here goes to the library's.
void free_through_libxml2(void* p) {
  (*static_cast<xmlFreeFunc*>(libxml2.symbol("xmlFree")))(p);
}
}  // namespace

xmlFreeFunc xmlFree = free_through_libxml2;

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
PM_ON_DEMAND(libzip, void, zip_discard, (zip_t * a0), (a0))
PM_ON_DEMAND(libzip, void, zip_error_fini, (zip_error_t * a0), (a0))
PM_ON_DEMAND(libzip, void, zip_error_init_with_code, (zip_error_t * a0, int a1), (a0, a1))
PM_ON_DEMAND(libzip, const char *, zip_error_strerror, (zip_error_t * a0), (a0))
PM_ON_DEMAND(libzip, int, zip_fclose, (zip_file_t * a0), (a0))
PM_ON_DEMAND(libzip, zip_file_t *, zip_fopen, (zip_t * a0, const char * a1, zip_flags_t a2), (a0, a1, a2))
PM_ON_DEMAND(libzip, zip_int64_t, zip_fread, (zip_file_t * a0, void * a1, zip_uint64_t a2), (a0, a1, a2))
PM_ON_DEMAND(libzip, zip_int64_t, zip_name_locate, (zip_t * a0, const char * a1, zip_flags_t a2), (a0, a1, a2))
PM_ON_DEMAND(libzip, zip_t *, zip_open, (const char * a0, int a1, int * a2), (a0, a1, a2))
PM_ON_DEMAND(libzip, int, zip_close, (zip_t * a0), (a0))
PM_ON_DEMAND(libzip, int, zip_stat, (zip_t * a0, const char * a1, zip_flags_t a2, zip_stat_t * a3), (a0, a1, a2, a3))
PM_ON_DEMAND(libzip, zip_file_t *, zip_fopen_index, (zip_t * a0, zip_uint64_t a1, zip_flags_t a2), (a0, a1, a2))
PM_ON_DEMAND(libzip, zip_int64_t, zip_get_num_entries, (zip_t * a0, zip_flags_t a1), (a0, a1))
PM_ON_DEMAND(libzip, const char *, zip_get_name, (zip_t * a0, zip_uint64_t a1, zip_flags_t a2), (a0, a1, a2))
PM_ON_DEMAND(libzip, const char *, zip_strerror, (zip_t * a0), (a0))
PM_ON_DEMAND(libzip, void, zip_error_init, (zip_error_t * a0), (a0))
PM_ON_DEMAND(libzip, zip_source_t *, zip_source_buffer_create, (const void * a0, zip_uint64_t a1, int a2, zip_error_t * a3), (a0, a1, a2, a3))
PM_ON_DEMAND(libzip, zip_t *, zip_open_from_source, (zip_source_t * a0, int a1, zip_error_t * a2), (a0, a1, a2))
PM_ON_DEMAND(libzip, void, zip_source_free, (zip_source_t * a0), (a0))
PM_ON_DEMAND(libzip, int, zip_stat_index, (zip_t * a0, zip_uint64_t a1, zip_flags_t a2, zip_stat_t * a3), (a0, a1, a2, a3))
PM_ON_DEMAND(libzip, zip_error_t *, zip_get_error, (zip_t * a0), (a0))
PM_ON_DEMAND(libzip, const char *, zip_file_strerror, (zip_file_t * a0), (a0))
PM_ON_DEMAND(libzip, zip_error_t *, zip_file_get_error, (zip_file_t * a0), (a0))
PM_ON_DEMAND(libzip, int, zip_error_code_zip, (const zip_error_t * a0), (a0))
PM_ON_DEMAND(libxml2, void, xmlFreeTextReader, (xmlTextReaderPtr reader), (reader))
PM_ON_DEMAND(libxml2, xmlTextReaderPtr, xmlReaderForIO, (xmlInputReadCallback ioread, xmlInputCloseCallback ioclose, void * ioctx, const char * URL, const char * encoding, int options), (ioread, ioclose, ioctx, URL, encoding, options))
PM_ON_DEMAND(libxml2, const xmlChar *, xmlTextReaderConstLocalName, (xmlTextReaderPtr reader), (reader))
PM_ON_DEMAND(libxml2, const xmlChar *, xmlTextReaderConstValue, (xmlTextReaderPtr reader), (reader))
PM_ON_DEMAND(libxml2, int, xmlTextReaderDepth, (xmlTextReaderPtr reader), (reader))
PM_ON_DEMAND(libxml2, xmlChar *, xmlTextReaderGetAttribute, (xmlTextReaderPtr reader, const xmlChar * name), (reader, name))
PM_ON_DEMAND(libxml2, xmlChar *, xmlTextReaderGetAttributeNs, (xmlTextReaderPtr reader, const xmlChar * localName, const xmlChar * namespaceURI), (reader, localName, namespaceURI))
PM_ON_DEMAND(libxml2, int, xmlTextReaderIsEmptyElement, (xmlTextReaderPtr reader), (reader))
PM_ON_DEMAND(libxml2, int, xmlTextReaderNodeType, (xmlTextReaderPtr reader), (reader))
PM_ON_DEMAND(libxml2, int, xmlTextReaderRead, (xmlTextReaderPtr reader), (reader))
PM_ON_DEMAND(libxml2, void, xmlTextReaderSetErrorHandler, (xmlTextReaderPtr reader, xmlTextReaderErrorFunc f, void * arg), (reader, f, arg))
PM_ON_DEMAND(libxml2, const xmlChar *, xmlTextReaderConstName, (xmlTextReaderPtr reader), (reader))
PM_ON_DEMAND(libxml2, const xmlChar *, xmlTextReaderConstNamespaceUri, (xmlTextReaderPtr reader), (reader))
PM_ON_DEMAND(libxml2, xmlChar *, xmlTextReaderReadString, (xmlTextReaderPtr reader), (reader))
PM_ON_DEMAND(libxml2, int, xmlTextReaderNext, (xmlTextReaderPtr reader), (reader))
PM_ON_DEMAND(libxml2, int, xmlTextReaderMoveToNextAttribute, (xmlTextReaderPtr reader), (reader))
PM_ON_DEMAND(libxml2, int, xmlTextReaderMoveToFirstAttribute, (xmlTextReaderPtr reader), (reader))
PM_ON_DEMAND(libxml2, int, xmlTextReaderMoveToElement, (xmlTextReaderPtr reader), (reader))
PM_ON_DEMAND(libxml2, int, xmlTextReaderHasValue, (xmlTextReaderPtr reader), (reader))
// clang-format on
