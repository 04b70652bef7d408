// Export as CSV: the header row, then one row per record in position order.
#include <sstream>
#include <string>

#include "tools/csv.h"
#include "tools/export.h"

namespace pm::tools {

void write_csv(data::Mok& mok, platform::OutputFile& out, const ExportRequest& request,
               Written* written) {
  std::ostringstream buffer;
  if (request.bom) buffer << "\xEF\xBB\xBF";
  csv::write_row(buffer, exported_header());
  auto flush = [&] {
    const std::string s = buffer.str();
    buffer.str({});
    if (!out.write(s)) throw ExportFailed{out.error()};
  };
  each_record(mok, [&] {
    csv::write_row(buffer, request.raw_values ? exported_row(mok) : csv_guarded(exported_row(mok)));
    ++written->count;
    if (buffer.tellp() > (1 << 20)) flush();
  });
  flush();
}

}  // namespace pm::tools
