#include "labels/sheet_render.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/printer.h"

namespace pm::labels {
namespace {

// Type: DejaVu Sans (fonts-dejavu-core), else what fontconfig offers for it.
constexpr const char* kFont = "DejaVu Sans";
constexpr double kLargest = 11.0;     // points
constexpr double kSmallest = 6.0;     // points: readable on any label
constexpr double kLineSpacing = 1.2;  // line pitch over type size
constexpr double kInset = 0.06 * 72;  // blank border inside a label, points

class Render final : public SheetRender {
 public:
  Render(const Sheet& sheet, int start_at, Sink sink, double scale, bool outline,
         bool cross = false)
      : sheet_(sheet), sink_(std::move(sink)), scale_(scale), outline_(outline), cross_(cross) {
    slot_ = std::clamp(start_at, 1, std::max(sheet.per_page(), 1)) - 1;
    if (sink_) {
      surface_ = cairo_pdf_surface_create_for_stream(&Render::write, this, sheet.page_width,
                                                     sheet.page_height);
    } else {
      surface_ = cairo_image_surface_create(
          CAIRO_FORMAT_RGB24, static_cast<int>(std::lround(sheet.page_width * scale)),
          static_cast<int>(std::lround(sheet.page_height * scale)));
    }
    cr_ = cairo_create(surface_);
    cairo_scale(cr_, scale_, scale_);
    layout_ = pango_cairo_create_layout(cr_);
    cairo_font_options_t* fo = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(fo, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(fo, CAIRO_HINT_STYLE_NONE);
    pango_cairo_context_set_font_options(pango_layout_get_context(layout_), fo);
    cairo_font_options_destroy(fo);
    // Glyphs at the font's own advances: pango's default puts every glyph on a whole device
    // unit, which on paper (a point) spaces letters unevenly by up to half a point each.
    pango_context_set_round_glyph_positions(pango_layout_get_context(layout_), FALSE);
    pango_layout_context_changed(layout_);
    font_ = pango_font_description_from_string(kFont);
    const double inner_h = sheet.label_height - 2 * kInset;
    base_size_ = std::clamp(inner_h / (5 * kLineSpacing), kSmallest, kLargest);
    if (sink_) prepare_pieces();
    start_page();
  }

  ~Render() override {
    if (font_face_ != nullptr) {
      cairo_scaled_font_destroy(font_face_);
      g_object_unref(analysis_.font);
      pango_glyph_string_free(shaped_);
    }
    pango_font_description_free(font_);
    g_object_unref(layout_);
    cairo_destroy(cr_);
    cairo_surface_destroy(surface_);
  }

  void add(const LabelLines& lines) override {
    if (slot_ >= sheet_.per_page()) {
      cairo_show_page(cr_);
      ++page_;
      slot_ = 0;
      start_page();
    }
    const int row = slot_ / sheet_.columns, col = slot_ % sheet_.columns;
    ++slot_;
    const double x = sheet_.left + sheet_.offset_x + col * sheet_.pitch_x;
    const double y = sheet_.top + sheet_.offset_y + row * sheet_.pitch_y;
    if (outline_) {
      cairo_set_source_rgb(cr_, 0.8, 0.8, 0.8);
      cairo_set_line_width(cr_, 0.5);
      cairo_rectangle(cr_, x, y, sheet_.label_width, sheet_.label_height);
      cairo_stroke(cr_);
    }
    if (cross_) {  // the cell's centre, for holding the sheet against a blank one
      constexpr double kArm = 3 * 72 / 25.4;
      const double cx = x + sheet_.label_width / 2, cy = y + sheet_.label_height / 2;
      cairo_set_source_rgb(cr_, 0, 0, 0);
      cairo_set_line_width(cr_, 0.5);
      cairo_move_to(cr_, cx - kArm, cy);
      cairo_line_to(cr_, cx + kArm, cy);
      cairo_move_to(cr_, cx, cy - kArm);
      cairo_line_to(cr_, cx, cy + kArm);
      cairo_stroke(cr_);
    }
    cairo_set_source_rgb(cr_, 0, 0, 0);
    const double width = sheet_.label_width - 2 * kInset;
    const double pitch = base_size_ * kLineSpacing;
    double top = y + std::max(kInset, (sheet_.label_height - 5 * pitch) / 2);
    for (const std::string& line : lines) {
      draw_line(line, x + kInset, top, width, pitch);
      top += pitch;
    }
    show_pieces();
  }

  bool first_sheet_full() const override { return page_ > 0 || slot_ >= sheet_.per_page(); }
  int cut_lines() const override { return cut_; }

  bool finish(std::string* error) override {
    cairo_surface_flush(surface_);
    if (sink_) cairo_surface_finish(surface_);
    if (cairo_surface_status(surface_) != CAIRO_STATUS_SUCCESS) {
      *error = cairo_status_to_string(cairo_surface_status(surface_));
      return false;
    }
    return true;
  }

  // As one job of a document printer: a picture that cannot be finished leaves a file as it
  // was, a FIFO or device gets its timeout, and the record file is never written.
  bool write_png(platform::Printer& out, std::string* error) override {
    if (!out.open()) {
      *error = out.error();
      return false;
    }
    auto put = [](void* p, const unsigned char* data, unsigned int length) {
      // The first failed write ends the picture: cairo stops at the error.
      return static_cast<platform::Printer*>(p)->write({data, length}) ? CAIRO_STATUS_SUCCESS
                                                                       : CAIRO_STATUS_WRITE_ERROR;
    };
    const cairo_status_t st = cairo_surface_write_to_png_stream(surface_, put, &out);
    const bool closed = st == CAIRO_STATUS_SUCCESS && out.close();
    if (closed) return true;
    *error = out.error().empty()
                 ? std::string("cannot write the picture: ") + cairo_status_to_string(st)
                 : out.error();
    return false;
  }

 private:
  static cairo_status_t write(void* self, const unsigned char* data, unsigned int length) {
    static_cast<Render*>(self)->sink_(std::span<const std::uint8_t>(data, length));
    return CAIRO_STATUS_SUCCESS;
  }

  void start_page() {
    if (sink_) return;  // paper is white already; the picture needs its background
    cairo_set_source_rgb(cr_, 1, 1, 1);
    cairo_paint(cr_);
  }

  // Width of `text` at `size` points, in points.
  double measure(const std::string& text, double size) {
    pango_font_description_set_absolute_size(font_, size * PANGO_SCALE);
    pango_layout_set_font_description(layout_, font_);
    pango_layout_set_width(layout_, -1);
    pango_layout_set_ellipsize(layout_, PANGO_ELLIPSIZE_NONE);
    pango_layout_set_text(layout_, text.c_str(), static_cast<int>(text.size()));
    int w = 0, h = 0;
    pango_layout_get_size(layout_, &w, &h);
    return static_cast<double>(w) / PANGO_SCALE;
  }

  // One line in its slot: at the label's type size, smaller when it is too wide (down to the
  // smallest), cut with an ellipsis only below that, and then counted.
  void draw_line(const std::string& text, double x, double top, double width, double pitch) {
    if (text.empty()) return;
    if (draw_pieces(text, x, top, width, pitch)) return;
    show_pieces();  // the lines before it first, as they come
    double size = base_size_;
    const double w = measure(text, size);
    if (w > width) {
      size = std::max(kSmallest, size * width / w * 0.98);
      if (measure(text, size) > width) {
        ++cut_;
        pango_layout_set_width(layout_, static_cast<int>(width * PANGO_SCALE));
        pango_layout_set_ellipsize(layout_, PANGO_ELLIPSIZE_END);
      }
    }
    int lw = 0, lh = 0;
    pango_layout_get_size(layout_, &lw, &lh);
    const double h = static_cast<double>(lh) / PANGO_SCALE;
    cairo_move_to(cr_, x, top + (pitch - h) / 2);
    pango_cairo_show_layout(cr_, layout_);
  }

  // A line of printable ASCII at the label's type size is drawn from the glyphs of its pieces
  // (a word with the blanks after it), each shaped by pango once and kept for the labels that
  // follow: the same glyphs at the same places as pango gives the whole line, without laying
  // it out again for every label. Anything else, and any line near its cell's width, goes
  // through the layout. The pieces are kept in two generations of a few thousand: when the
  // newer is full it becomes the older and the older is forgotten, so that a long run of
  // names and numbers seen once each holds no more than that, while a piece that comes back
  // moves to the newer and stays.
  static constexpr std::size_t kPiecesKept = 8192;  // in each generation
  struct Piece {
    std::uint32_t first = 0, count = 0;  // its glyphs in its generation's glyphs and clusters
    int width = -1;                      // pango units; -1: not drawn from pieces
  };
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  struct Generation {
    std::unordered_map<std::string, Piece, Hash, std::equal_to<>> pieces;
    std::vector<PangoGlyphInfo> glyphs;
    std::vector<int> clusters;  // byte offset in its piece of each glyph's cluster

    void clear() {
      pieces.clear();
      glyphs.clear();
      clusters.clear();
    }
  };

  void prepare_pieces() {
    // The line's height and baseline are those of the one font every ASCII letter is in.
    measure("Xg", base_size_);
    int w = 0, h = 0;
    pango_layout_get_size(layout_, &w, &h);
    piece_height_ = static_cast<double>(h) / PANGO_SCALE;
    piece_baseline_ = static_cast<double>(pango_layout_get_baseline(layout_)) / PANGO_SCALE;
    const PangoLayoutLine* line = pango_layout_get_line_readonly(layout_, 0);
    if (line == nullptr || line->runs == nullptr || line->runs->next != nullptr) return;
    const auto* run = static_cast<const PangoGlyphItem*>(line->runs->data);
    font_face_ = cairo_scaled_font_reference(pango_cairo_font_get_scaled_font(
        reinterpret_cast<PangoCairoFont*>(run->item->analysis.font)));
    // Every piece is shaped as part of a line of Latin text in this font, as the layout
    // shapes a whole line of it.
    analysis_ = run->item->analysis;
    analysis_.extra_attrs = nullptr;
    g_object_ref(analysis_.font);
    shaped_ = pango_glyph_string_new();
    newer_.pieces.reserve(kPiecesKept);
    older_.pieces.reserve(kPiecesKept);
  }

  // A piece's glyphs as drawn, good until the next call of piece().
  struct Glyphs {
    const PangoGlyphInfo* glyph;
    const int* cluster;  // byte offset in the piece of each glyph's cluster
    std::uint32_t count;
    int width;  // pango units
  };

  // The piece's glyphs, shaped on first sight; false when the font lacks one of them.
  bool piece(std::string_view text, Glyphs* out) {
    if (const auto found = newer_.pieces.find(text); found != newer_.pieces.end())
      return view(newer_, found->second, out);
    if (newer_.pieces.size() >= kPiecesKept) {
      std::swap(newer_, older_);
      newer_.clear();
    }
    if (const auto found = older_.pieces.find(text); found != older_.pieces.end()) {
      const Piece& p = found->second;
      return keep(text, older_.glyphs.data() + p.first, older_.clusters.data() + p.first, p.count,
                  p.width, out);
    }
    const int length = static_cast<int>(text.size());
    pango_shape_with_flags(text.data(), length, text.data(), length, &analysis_, shaped_,
                           PANGO_SHAPE_NONE);
    int width = 0;
    for (int g = 0; g < shaped_->num_glyphs && width >= 0; ++g) {
      const PangoGlyphInfo& gi = shaped_->glyphs[g];
      width = gi.glyph == PANGO_GLYPH_EMPTY || (gi.glyph & PANGO_GLYPH_UNKNOWN_FLAG) != 0
                  ? -1
                  : width + gi.geometry.width;
    }
    return keep(text, shaped_->glyphs, shaped_->log_clusters,
                static_cast<std::uint32_t>(shaped_->num_glyphs), width, out);
  }

  bool keep(std::string_view text, const PangoGlyphInfo* glyphs, const int* clusters,
            std::uint32_t count, int width, Glyphs* out) {
    Piece& p = newer_.pieces.try_emplace(std::string(text)).first->second;
    p.width = width;
    if (width >= 0) {
      p.first = static_cast<std::uint32_t>(newer_.glyphs.size());
      p.count = count;
      newer_.glyphs.insert(newer_.glyphs.end(), glyphs, glyphs + count);
      newer_.clusters.insert(newer_.clusters.end(), clusters, clusters + count);
    }
    return view(newer_, p, out);
  }

  static bool view(const Generation& g, const Piece& p, Glyphs* out) {
    *out = {g.glyphs.data() + p.first, g.clusters.data() + p.first, p.count, p.width};
    return p.width >= 0;
  }

  // Adds the line's glyphs to the label's text, drawn at its end by one call (show_pieces).
  bool draw_pieces(const std::string& text, double x, double top, double width, double pitch) {
    if (font_face_ == nullptr) return false;
    for (const char c : text)
      if (c < ' ' || c > '~') return false;
    const std::size_t glyphs_before = glyphs_.size(), clusters_before = clusters_.size();
    const int offset = static_cast<int>(text_.size());
    int pen = 0;  // pango units from the line's start
    // Where the layout would be drawn from: cairo keeps the current point in 1/256 points.
    auto fixed = [](double v) { return std::nearbyint(v * 256) / 256; };
    const double left = fixed(x), base = fixed(top + (pitch - piece_height_) / 2);
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find(' ', start);
      end = end == std::string::npos ? text.size() : text.find_first_not_of(' ', end);
      if (end == std::string::npos) end = text.size();
      Glyphs p;
      if (!piece(std::string_view(text).substr(start, end - start), &p)) break;
      for (std::uint32_t g = 0; g < p.count; ++g) {
        const PangoGlyphInfo& gi = p.glyph[g];
        glyphs_.push_back(
            {gi.glyph, left + static_cast<double>(pen + gi.geometry.x_offset) / PANGO_SCALE,
             base + piece_baseline_ + static_cast<double>(gi.geometry.y_offset) / PANGO_SCALE});
        const int at = offset + static_cast<int>(start) + p.cluster[g];
        if (clusters_.size() == clusters_before || cluster_start_.back() != at) {
          if (clusters_.size() > clusters_before)
            clusters_.back().num_bytes = at - cluster_start_.back();
          clusters_.push_back({0, 0});
          cluster_start_.push_back(at);
        }
        ++clusters_.back().num_glyphs;
        pen += gi.geometry.width;
      }
      start = end;
    }
    // Near the cell's width the layout decides, as it always has, about a smaller size.
    if (start < text.size() || static_cast<double>(pen) / PANGO_SCALE > width - 1.0) {
      glyphs_.resize(glyphs_before);
      clusters_.resize(clusters_before);
      cluster_start_.resize(clusters_before);
      return false;
    }
    text_ += text;
    if (clusters_.size() > clusters_before)
      clusters_.back().num_bytes = static_cast<int>(text_.size()) - cluster_start_.back();
    return true;
  }

  void show_pieces() {
    if (glyphs_.empty()) return;
    cairo_set_scaled_font(cr_, font_face_);
    cairo_show_text_glyphs(cr_, text_.data(), static_cast<int>(text_.size()), glyphs_.data(),
                           static_cast<int>(glyphs_.size()), clusters_.data(),
                           static_cast<int>(clusters_.size()), cairo_text_cluster_flags_t{});
    text_.clear();
    glyphs_.clear();
    clusters_.clear();
    cluster_start_.clear();
  }

  Sheet sheet_;
  Sink sink_;
  double scale_;
  bool outline_;
  bool cross_;
  int slot_ = 0, page_ = 0, cut_ = 0;
  double base_size_ = kLargest;
  cairo_surface_t* surface_ = nullptr;
  cairo_t* cr_ = nullptr;
  PangoLayout* layout_ = nullptr;
  PangoFontDescription* font_ = nullptr;
  cairo_scaled_font_t* font_face_ = nullptr;  // pango's, at the label's type size
  PangoAnalysis analysis_{};                  // how the pieces are shaped
  PangoGlyphString* shaped_ = nullptr;
  double piece_height_ = 0, piece_baseline_ = 0;
  Generation newer_, older_;
  std::string text_;  // of the lines drawn from pieces, not yet shown
  std::vector<cairo_glyph_t> glyphs_;
  std::vector<cairo_text_cluster_t> clusters_;
  std::vector<int> cluster_start_;
};

}  // namespace

std::unique_ptr<SheetRender> SheetRender::pdf(const Sheet& sheet, int start_at, Sink sink) {
  return std::make_unique<Render>(sheet, start_at, std::move(sink), 1.0, false);
}

std::unique_ptr<SheetRender> SheetRender::test_sheet(const Sheet& sheet, Sink sink) {
  return std::make_unique<Render>(sheet, 1, std::move(sink), 1.0, true, true);
}

std::unique_ptr<SheetRender> SheetRender::picture(const Sheet& sheet, int start_at,
                                                  double pixels_per_inch) {
  return std::make_unique<Render>(sheet, start_at, nullptr, pixels_per_inch / 72.0, true);
}

}  // namespace pm::labels
