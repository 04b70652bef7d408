// Export as address cards: vCard 4.0 (RFC 6350), or 3.0 (RFC 2426) for address books that want
// it. One card per contact of a vendor, all with the vendor as ORG: a vendor's records that
// name no contact join the card of its first contact, and a vendor without any contact has one
// card of its own (KIND:org). A card holds every distinct telephone number and address of its
// records; where it holds more than one of a kind, each is labelled with its products.
#include <algorithm>
#include <cstdint>
#include <cstdio>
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

// A card's UID: a name-based UUID (version 8, RFC 9562) of the vendor and the contact, so that
// every export gives the same card the same UID and address books update it in place.
std::string uid(std::string_view vendor, std::string_view contact) {
  auto fnv = [&](std::uint64_t h) {
    for (std::string_view part : {vendor, std::string_view("\0", 1), contact}) {
      for (char c : part) {
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001B3ULL;
      }
    }
    return h;
  };
  const std::uint64_t hi = fnv(0xCBF29CE484222325ULL), lo = fnv(0x84222325CBF29CE4ULL);
  unsigned char b[16];
  for (int i = 0; i < 8; ++i) {
    b[i] = static_cast<unsigned char>(hi >> (56 - 8 * i));
    b[8 + i] = static_cast<unsigned char>(lo >> (56 - 8 * i));
  }
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x80);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  std::string out = "urn:uuid:";
  char hex[3];
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    std::snprintf(hex, sizeof hex, "%02x", b[i]);
    out += hex;
  }
  return out;
}

// One telephone number or address of a card, and the products whose records give it.
struct Entry {
  std::string types;  // "work,voice"; empty for an address
  std::string value;  // the content after the colon, escaped
  std::vector<std::string> products;
};

void add(std::vector<Entry>* entries, std::string types, std::string value,
         const std::string& product) {
  auto it = std::find_if(entries->begin(), entries->end(),
                         [&](const Entry& e) { return e.types == types && e.value == value; });
  if (it == entries->end()) {
    entries->push_back({std::move(types), std::move(value), {}});
    it = entries->end() - 1;
  }
  if (!product.empty() &&
      std::find(it->products.begin(), it->products.end(), product) == it->products.end()) {
    it->products.push_back(product);
  }
}

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) (out += i ? ", " : "") += items[i];
  return out;
}

struct Card {
  std::string vendor, contact;
  std::vector<std::string> products;
  std::vector<Entry> tels, adrs;
};

class CardWriter {
 public:
  explicit CardWriter(bool v3) : v3_(v3) {}

  // The record in the buffer into `card`.
  void take(const data::RECORD& r, Card* card) const {
    const std::string product = exported_text(r, Field::PRODUCT);
    if (!product.empty() &&
        std::find(card->products.begin(), card->products.end(), product) == card->products.end()) {
      card->products.push_back(product);
    }
    tel(card, "work,voice", exported_text(r, Field::VOICE), exported_text(r, Field::EXTENSIO),
        product);
    tel(card, "work,fax", exported_text(r, Field::FAX), "", product);
    tel(card, "work,voice,x-toll-free", exported_text(r, Field::TOLL), "", product);
    const std::string a1 = exported_text(r, Field::ADD_1), a2 = exported_text(r, Field::ADD_2);
    const std::string city = exported_text(r, Field::CITY), state = exported_text(r, Field::STATE);
    const std::string zip = exported_text(r, Field::ZIP);
    if (!(a1 + a2 + city + state + zip).empty()) {
      // The second address line belongs to the street: the extended address and the post
      // office box stay empty, as RFC 6350 advises.
      const std::string street = a1.empty() || a2.empty() ? a1 + a2 : a1 + "\n" + a2;
      add(&card->adrs, "",
          ";;" + escaped(street) + ";" + escaped(city) + ";" + escaped(state) + ";" + escaped(zip) +
              ";",
          product);
    }
  }

  void write(std::string* out, const Card& c) const {
    line(out, "BEGIN:VCARD");
    line(out, v3_ ? "VERSION:3.0" : "VERSION:4.0");
    if (c.contact.empty()) {
      if (!v3_) line(out, "KIND:org");
      line(out, "FN:" + escaped(c.vendor));
      if (v3_) line(out, "N:;;;;");  // required in 3.0
    } else {
      line(out, "FN:" + escaped(c.contact));
      // The last word is taken for the family name, the rest for the given names.
      const std::size_t blank = c.contact.rfind(' ');
      const std::string family =
          blank == std::string::npos ? c.contact : c.contact.substr(blank + 1);
      const std::string given = blank == std::string::npos ? "" : c.contact.substr(0, blank);
      line(out, "N:" + escaped(family) + ";" + escaped(given) + ";;;");
    }
    line(out, "ORG:" + escaped(c.vendor));
    line(out, "UID:" + uid(c.vendor, c.contact));
    std::size_t group = 0;
    auto entries = [&](const std::vector<Entry>& list, std::string_view name) {
      for (const Entry& e : list) {
        const bool labelled = list.size() > 1 && !e.products.empty();
        const std::string prefix = labelled ? "item" + std::to_string(++group) + "." : "";
        const std::string types = e.types.empty() ? "work" : e.types;
        const bool uri = e.value.starts_with("tel:");
        line(out, prefix + std::string(name) + (uri ? ";VALUE=uri" : "") + ";TYPE=" + types + ":" +
                      e.value);
        if (labelled) line(out, prefix + "X-ABLabel:" + escaped(joined(e.products)));
      }
    };
    // Each kind of number is labelled apart: two voice numbers and one fax need labels for the
    // voice numbers only.
    for (const std::string_view kind : {"work,voice", "work,fax", "work,voice,x-toll-free"}) {
      std::vector<Entry> of_kind;
      for (const Entry& e : c.tels)
        if (e.types == kind) of_kind.push_back(e);
      entries(of_kind, "TEL");
    }
    entries(c.adrs, "ADR");
    std::vector<std::string> products = c.products;
    std::sort(products.begin(), products.end());
    line(out, "NOTE:" + escaped("Products: " + joined(products)));
    line(out, "END:VCARD");
  }

 private:
  // A TEL value: in 4.0 a tel: URI when the number is whole, the text as it stands otherwise.
  void tel(Card* card, const char* types, const std::string& number, const std::string& extension,
           const std::string& product) const {
    if (number.empty()) return;
    const std::string d = digits_of(number);
    const std::string ext = digits_of(extension);
    const bool whole_ext = !ext.empty() && ext.size() == rtrim(extension).size();
    std::string value;
    if (d.size() == 10 && !v3_) {
      value = "tel:+1-" + d.substr(0, 3) + "-" + d.substr(3, 3) + "-" + d.substr(6);
      if (whole_ext) value += ";ext=" + ext;
    } else if (d.size() == 10) {
      value = "+1-" + d.substr(0, 3) + "-" + d.substr(3, 3) + "-" + d.substr(6);
      if (whole_ext) value += " x" + ext;
    } else {
      value = escaped(number);
    }
    add(&card->tels, types, value, product);
  }

  bool v3_;
};

void write_cards(data::Mok& mok, platform::OutputFile& out, Written* written, bool v3) {
  const CardWriter writer(v3);
  std::size_t left_out = 0;
  std::string buffer;
  auto flush = [&] {
    if (!out.write(buffer)) throw ExportFailed{out.error()};
    buffer.clear();
  };
  // The cards of one vendor, and its records that name no contact.
  std::string vendor;
  std::vector<Card> cards;
  Card loose;
  bool any_loose = false;
  auto finish = [&] {
    if (vendor.empty()) return;
    if (any_loose) {
      if (cards.empty()) {
        cards.push_back(std::move(loose));
      } else {
        // The first contact's card takes them: their products, numbers and addresses.
        Card& first = cards.front();
        for (const std::string& p : loose.products)
          if (std::find(first.products.begin(), first.products.end(), p) == first.products.end())
            first.products.push_back(p);
        for (const Entry& e : loose.tels)
          for (const std::string& p :
               e.products.empty() ? std::vector<std::string>{""} : e.products)
            add(&first.tels, e.types, e.value, p);
        for (const Entry& e : loose.adrs)
          for (const std::string& p :
               e.products.empty() ? std::vector<std::string>{""} : e.products)
            add(&first.adrs, e.types, e.value, p);
      }
    }
    for (const Card& c : cards) {
      writer.write(&buffer, c);
      ++written->count;
    }
    if (buffer.size() > (1 << 20)) flush();
    cards.clear();
    loose = Card{};
    any_loose = false;
    vendor.clear();
  };
  mok.SET(data::Key::BY_VENDOR);
  for (mok.NEXT(); mok.ERRORCODE() == 0; mok.NEXT()) {
    const std::string name = exported_text(mok.rec, Field::VENDOR);
    if (name.empty()) {
      ++left_out;
      continue;
    }
    if (name != vendor) {
      finish();
      vendor = name;
    }
    const std::string contact = exported_text(mok.rec, Field::CONTACT);
    Card* card = nullptr;
    if (contact.empty()) {
      card = &loose;
      any_loose = true;
    } else {
      auto it = std::find_if(cards.begin(), cards.end(),
                             [&](const Card& c) { return c.contact == contact; });
      if (it == cards.end()) {
        cards.push_back(Card{});
        it = cards.end() - 1;
      }
      card = &*it;
    }
    card->vendor = name;
    card->contact = contact;
    writer.take(mok.rec, card);
  }
  finish();
  flush();
  if (left_out)
    written->notes.push_back(plural(left_out, "record", "records") + " without a VENDOR left out");
}

}  // namespace

void write_vcards(data::Mok& mok, platform::OutputFile& out, const ExportRequest&,
                  Written* written) {
  write_cards(mok, out, written, false);
}

void write_vcards3(data::Mok& mok, platform::OutputFile& out, const ExportRequest&,
                   Written* written) {
  write_cards(mok, out, written, true);
}

}  // namespace pm::tools
