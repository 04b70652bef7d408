#include "bench/gen.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "base/fixed.h"
#include "data/mok.h"
#include "tools/csv.h"

#ifndef PROMAVEN_BENCH_DATA
#define PROMAVEN_BENCH_DATA "bench-data"
#endif

namespace pm::bench {
namespace {

namespace fs = std::filesystem;
using data::Field;

std::uint64_t mix(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// A small deterministic stream of choices.
class Dice {
 public:
  explicit Dice(std::uint64_t seed) : s_(mix(seed)) {}
  std::uint64_t next() { return s_ = mix(s_); }
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
  template <std::size_t N>
  std::string_view pick(const std::array<std::string_view, N>& a) {
    return a[below(N)];
  }
  std::string digits(int count) {
    std::string d;
    for (int i = 0; i < count; ++i) d.push_back(static_cast<char>('0' + below(10)));
    return d;
  }

 private:
  std::uint64_t s_;
};

constexpr std::array<std::string_view, 24> kAdjective = {
    "CERAMIC",   "INSULATED", "CLASSIC", "DELUXE", "ECO",      "FOLDING",  "LEATHER", "METAL",
    "MINI",      "JUMBO",     "CUSTOM",  "SOFT",   "BAMBOO",   "RECYCLED", "TRAVEL",  "SPORT",
    "EXECUTIVE", "COLOR",     "VINTAGE", "GLOW",   "MAGNETIC", "SILICONE", "CANVAS",  "WOODEN"};
constexpr std::array<std::string_view, 40> kNoun = {
    "MUG",       "PEN",          "TOTE BAG",     "CAP",         "T-SHIRT",       "KEY RING",
    "UMBRELLA",  "NOTEBOOK",     "WATER BOTTLE", "MOUSE PAD",   "LANYARD",       "COASTER",
    "CALENDAR",  "FLASHLIGHT",   "TUMBLER",      "STRESS BALL", "BOTTLE OPENER", "MAGNET",
    "PENCIL",    "TOWEL",        "BLANKET",      "BACKPACK",    "JOURNAL",       "CLOCK",
    "PLANNER",   "SUNGLASSES",   "FRISBEE",      "YO-YO",       "LUNCH BOX",     "PADFOLIO",
    "BADGE",     "WRISTBAND",    "PHONE STAND",  "CHARGER",     "SPEAKER",       "APRON",
    "GOLF BALL", "TAPE MEASURE", "ICE SCRAPER",  "BOOKMARK"};
constexpr std::array<std::string_view, 30> kLineWord = {
    "DRINKWARE", "WRITING", "BAGS",     "APPAREL",         "HEADWEAR",   "OUTDOOR",
    "OFFICE",    "TECH",    "AWARDS",   "AUTOMOTIVE",      "HOUSEWARES", "GOLF",
    "HEALTH",    "TRAVEL",  "TOYS",     "CALENDARS",       "FOOD GIFTS", "TOOLS",
    "KITCHEN",   "SAFETY",  "EVENTS",   "EXECUTIVE GIFTS", "SPORTS",     "SCHOOL",
    "PET",       "HOLIDAY", "WELLNESS", "PACKAGING",       "SIGNAGE",    "ECO PRODUCTS"};
constexpr std::array<std::string_view, 24> kVendorWord = {
    "ACME",    "SUNRISE",  "PIONEER",  "BLUE RIDGE", "SUMMIT",  "LIBERTY", "EAGLE",   "NORTHSTAR",
    "PACIFIC", "HERITAGE", "KEYSTONE", "PRAIRIE",    "CAPITAL", "HARBOR",  "MIDWEST", "GOLDEN",
    "COASTAL", "EMPIRE",   "FRONTIER", "MAPLE",      "REGAL",   "UNITED",  "ATLAS",   "CRESCENT"};
constexpr std::array<std::string_view, 8> kVendorKind = {"PROMOTIONS",   "SPECIALTIES", "IMPRINTS",
                                                         "AD SPECIALTY", "MARKETING",   "GIFTS",
                                                         "PRODUCTS",     "BRANDING"};
constexpr std::array<std::string_view, 20> kFirst = {
    "JOHN", "MARY", "ROBERT", "LINDA", "JAMES", "SUSAN", "DAVID", "KAREN", "PAUL", "NANCY",
    "MARK", "LISA", "GARY",   "ANNE",  "KEVIN", "JOAN",  "BRIAN", "ROSE",  "ERIC", "DIANE"};
constexpr std::array<std::string_view, 20> kLast = {
    "SMITH", "JOHNSON", "BROWN", "MILLER", "DAVIS",  "GARCIA", "WILSON",
    "MOORE", "TAYLOR",  "WHITE", "HARRIS", "CLARK",  "LEWIS",  "WALKER",
    "HALL",  "ALLEN",   "YOUNG", "KING",   "WRIGHT", "SCOTT"};
constexpr std::array<std::string_view, 12> kStreet = {
    "MAIN STREET", "INDUSTRIAL PKWY", "COMMERCE DRIVE", "OAK AVENUE",
    "PARK ROAD",   "MILL LANE",       "ENTERPRISE WAY", "RIVER ROAD",
    "CENTRAL AVE", "HIGHWAY 61",      "LAKE STREET",    "ELM COURT"};
struct Place {
  std::string_view city, state;
  char zone;
};
constexpr std::array<Place, 16> kPlace = {{{"NEW YORK", "NY", 'E'},
                                           {"BOSTON", "MA", 'E'},
                                           {"ATLANTA", "GA", 'E'},
                                           {"MIAMI", "FL", 'E'},
                                           {"CHICAGO", "IL", 'C'},
                                           {"DALLAS", "TX", 'C'},
                                           {"MINNEAPOLIS", "MN", 'C'},
                                           {"ST. LOUIS", "MO", 'C'},
                                           {"DENVER", "CO", 'M'},
                                           {"PHOENIX", "AZ", 'M'},
                                           {"SALT LAKE CITY", "UT", 'M'},
                                           {"BOISE", "ID", 'M'},
                                           {"LOS ANGELES", "CA", 'P'},
                                           {"SEATTLE", "WA", 'P'},
                                           {"PORTLAND", "OR", 'P'},
                                           {"SAN DIEGO", "CA", 'P'}}};
constexpr std::array<std::string_view, 6> kProdTime = {"5 DAYS",  "1-2 WEEKS", "2-3 WEEKS",
                                                       "3 WEEKS", "4-6 WEEKS", "RUSH 48H"};
constexpr std::array<std::string_view, 8> kNote = {
    "MINIMUM ORDER 250 PIECES",
    "RUSH SERVICE AVAILABLE AT EXTRA CHARGE",
    "FOUR-COLOR PROCESS PRINTING, NO SETUP FEE ON REORDERS",
    "SAMPLES SHIP WITHIN TWO DAYS",
    "NET 30 TERMS FOR ESTABLISHED ACCOUNTS; CREDIT CARDS ACCEPTED",
    "EMBROIDERY AND SCREEN PRINTING IN HOUSE",
    "",
    "ASK ABOUT VOLUME DISCOUNTS"};
constexpr std::array<std::string_view, 10> kMemoLine = {
    "Called about the spring catalog; new prices from March.",
    "Quality of the last order was good, delivery two days late.",
    "Prefers orders by fax. Artwork as vector files only.",
    "Ships from two warehouses; the west coast one is faster for us.",
    "Discount of 5% above 1,000 pieces, 8% above 5,000.",
    "Setup charge waived on reorders within twelve months.",
    "Contact is out on Fridays; ask for the assistant.",
    "Sent samples of the new colors, waiting for the client.",
    "Imprint area 2 x 1 inches, one color included.",
    "Account number 44-1872, credit limit raised last year."};

void set(data::RECORD* r, Field f, std::string_view v) {
  assign(data::field(*r, f), v);
}

std::string phone(Dice& d, std::string_view area) {
  return data::format_picture("(###) ###-####", std::string(area) + d.digits(7));
}

}  // namespace

void make_record(std::size_t i, std::size_t n, data::RECORD* rec, data::Memo* memo,
                 bool vendor_each) {
  Dice d(i * 2 + 1);
  const std::size_t vendors = n / 25 + 1;
  const std::size_t drawn = d.below(vendors), v = vendor_each ? i : drawn;
  data::clear(*rec);
  memo->fill(' ');

  // The product, class and line of this record.
  std::string product = std::string(d.pick(kAdjective)) + " " + std::string(d.pick(kNoun));
  if (d.below(3) == 0) product += " " + std::to_string(4 + d.below(28)) + " OZ";
  set(rec, Field::PRODUCT, product);
  const std::string klass = d.below(3) == 0 ? "A" : "K" + std::to_string(1000 + d.below(3000));
  set(rec, Field::CLASS, klass);
  set(rec, Field::LINE, std::string(d.pick(kLineWord)) + " " + std::to_string(d.below(100) + 1));
  set(rec, Field::PROD_TIM, d.pick(kProdTime));
  set(rec, Field::NOTE, d.pick(kNote));

  // The vendor's data, the same in each of its records.
  Dice vd(mix(v) | 1);
  set(rec, Field::VENDOR,
      std::string(vd.pick(kVendorWord)) + " " + std::string(vd.pick(kVendorKind)) + " " +
          std::to_string(v));
  set(rec, Field::CONTACT, std::string(vd.pick(kFirst)) + " " + std::string(vd.pick(kLast)));
  const std::string area = std::to_string(201 + vd.below(780));
  set(rec, Field::VOICE, phone(vd, area));
  if (vd.below(4) != 0) set(rec, Field::FAX, phone(vd, area));
  if (vd.below(2) == 0) set(rec, Field::TOLL, data::format_picture("(800) ###-####", vd.digits(7)));
  set(rec, Field::ADD_1, std::to_string(10 + vd.below(9000)) + " " + std::string(vd.pick(kStreet)));
  if (vd.below(3) == 0) set(rec, Field::ADD_2, "SUITE " + std::to_string(100 + vd.below(900)));
  const Place& p = kPlace[vd.below(kPlace.size())];
  set(rec, Field::CITY, p.city);
  set(rec, Field::STATE, p.state);
  set(rec, Field::ZIP, data::format_picture("#####-####", vd.digits(9)));
  set(rec, Field::TIME_ZON, std::string(1, p.zone));
  set(rec, Field::ESTABLIS, std::to_string(1920 + vd.below(100)));
  if (vd.below(2) == 0) set(rec, Field::EXTENSIO, vd.digits(3));
  set(rec, Field::FEDID, vd.digits(2) + "-" + vd.digits(7));
  set(rec, Field::CATALOG, vd.below(3) ? "Y" : "N");
  set(rec, Field::SAMPLES, vd.below(2) ? "Y" : "N");

  if (d.below(10) == 0) {
    const std::size_t lines = 2 + d.below(10);
    for (std::size_t l = 0; l < lines; ++l) {
      const std::string_view text = d.pick(kMemoLine);
      std::copy(text.begin(), text.end(), memo->begin() + l * data::MEMO_COLS);
    }
  }
}

// Made on first use: in a fresh build, whichever benchmark runs first finds it there.
std::string data_dir() {
  const char* env = std::getenv("PROMAVEN_BENCH_DATA");
  const std::string dir = env && *env ? env : PROMAVEN_BENCH_DATA;
  std::error_code ec;
  fs::create_directories(dir, ec);
  return dir;
}

std::string record_file(std::size_t n, bool vendor_each) {
  const fs::path dir = fs::path(data_dir()) / ("v" + std::to_string(kGeneratorVersion) + "-" +
                                               std::to_string(n) + (vendor_each ? "-vendors" : ""));
  const fs::path path = dir / "MOK.DAT";
  if (fs::exists(path)) {
    // A cached file of an older layout, or one an earlier run left without a key, is made
    // whole again the first time this run asks for it (later calls may come from a benchmark
    // that has just dropped keys on purpose).
    static std::set<std::string> checked;
    if (checked.insert(path.string()).second) {
      data::Mok mok(path.string());
      mok.OPEN();
      if (mok.ERRORCODE() == data::E_REBUILD) mok.BUILD();
    }
    return path.string();
  }

  // Made beside its final place and moved there whole, so that an interrupted run leaves no
  // half-made file behind to be taken for a cached one.
  const fs::path tmp = dir.string() + ".tmp" + std::to_string(::getpid());
  fs::remove_all(tmp);
  fs::create_directories(tmp);
  const std::string tmp_file = (tmp / "MOK.DAT").string();
  std::string message;
  if (!data::Mok::create(tmp_file, &message)) throw std::runtime_error(message);
  {
    data::Mok mok(tmp_file);
    mok.OPEN();
    if (mok.ERRORCODE() != 0 || !mok.begin_batch())
      throw std::runtime_error(tmp_file + ": " + std::string(mok.ERROR()));
    for (std::size_t i = 0; i < n; ++i) {
      make_record(i, n, &mok.rec, &mok.COMMENTS, vendor_each);
      mok.ADD();
      if (mok.ERRORCODE() != 0)
        throw std::runtime_error(tmp_file + ": ADD: " + std::string(mok.ERROR()));
    }
    if (!mok.end_batch(true))
      throw std::runtime_error(tmp_file + ": commit: " + std::string(mok.ERROR()));
  }
  fs::rename(tmp, dir);
  return path.string();
}

std::string csv_file(std::size_t n) {
  const fs::path path = fs::path(data_dir()) / ("v" + std::to_string(kGeneratorVersion) +
                                                "-import-" + std::to_string(n) + ".csv");
  if (fs::exists(path)) return path.string();
  fs::create_directories(path.parent_path());
  const std::string tmp = path.string() + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary);
    std::vector<std::string> row;
    for (const data::FieldInfo& f : data::FIELDS) row.emplace_back(f.name);
    row.emplace_back("COMMENTS");
    tools::csv::write_row(out, row);
    data::RECORD rec;
    data::Memo memo;
    for (std::size_t i = 0; i < n; ++i) {
      make_record(i, n, &rec, &memo);
      row.clear();
      for (std::size_t f = 0; f < data::FIELD_COUNT; ++f)
        row.emplace_back(rtrim(data::field_text(rec, static_cast<Field>(f))));
      std::string notes;
      for (std::size_t l = 0; l < data::MEMO_LINES; ++l) {
        const std::string_view line =
            rtrim(std::string_view(memo.data() + l * data::MEMO_COLS, data::MEMO_COLS));
        if (line.empty()) break;  // the generator writes its lines from the top
        if (l) notes.push_back('\n');
        notes.append(line);
      }
      row.push_back(notes);
      tools::csv::write_row(out, row);
    }
    if (!out.flush()) throw std::runtime_error(tmp + ": cannot write");
  }
  fs::rename(tmp, path);
  return path.string();
}

int run_program(const char* const argv[], const std::string& cwd) {
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(127);
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) {
      ::dup2(null, STDOUT_FILENO);
      ::dup2(null, STDERR_FILENO);
    }
    ::execvp(argv[0], const_cast<char* const*>(argv));
    ::_exit(127);
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace pm::bench
