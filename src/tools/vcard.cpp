// Export as address cards (vCard 4.0, RFC 6350), one per vendor.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "base/fixed.h"
#include "data/record.h"
#include "tools/export.h"
#include "tools/toolkit.h"

namespace pm::tools {
namespace {

using data::Field;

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

void write_vcards(data::Mok& mok, platform::OutputFile& out, const ExportRequest&,
                  Written* written) {
  std::size_t left_out = 0;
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
    ++written->count;
    if (buffer.size() > (1 << 20)) flush();
    open = false;
  };
  mok.SET(data::Key::BY_VENDOR);
  for (mok.NEXT(); mok.ERRORCODE() == 0; mok.NEXT()) {
    const std::string vendor = exported_text(mok.rec, Field::VENDOR);
    if (vendor.empty()) {
      ++left_out;
      continue;
    }
    if (open && vendor != current.name) finish();
    if (!open) {
      current = Vendor{};
      current.name = vendor;
      open = true;
    }
    for (std::size_t i = 0; i < data::FIELD_COUNT; ++i) {
      if (current.values[i].empty())
        current.values[i] = exported_text(mok.rec, static_cast<Field>(i));
    }
    const std::string product = exported_text(mok.rec, Field::PRODUCT);
    if (!product.empty() && std::find(current.products.begin(), current.products.end(), product) ==
                                current.products.end()) {
      current.products.push_back(product);
    }
  }
  finish();
  flush();
  if (left_out)
    written->notes.push_back(plural(left_out, "record", "records") + " without a VENDOR left out");
}

}  // namespace pm::tools
