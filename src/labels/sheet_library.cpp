// cairo and pango, loaded when a label sheet is first drawn as PDF or PNG (base/on_demand.h);
// libpangocairo brings pango, cairo and GObject with it.
#include <cairo-pdf.h>
#include <cairo.h>
#include <pango/pangocairo.h>

#include "base/on_demand.h"

namespace {
constinit pm::base::OnDemandLibrary pangocairo{"libpangocairo-1.0.so.0"};
}  // namespace

// clang-format off
PM_ON_DEMAND(pangocairo, cairo_t *, cairo_create, (cairo_surface_t * target), (target))
PM_ON_DEMAND(pangocairo, void, cairo_destroy, (cairo_t * cr), (cr))
PM_ON_DEMAND(pangocairo, cairo_font_options_t *, cairo_font_options_create, (void), ())
PM_ON_DEMAND(pangocairo, void, cairo_font_options_destroy, (cairo_font_options_t * options), (options))
PM_ON_DEMAND(pangocairo, void, cairo_font_options_set_hint_metrics, (cairo_font_options_t * options, cairo_hint_metrics_t hint_metrics), (options, hint_metrics))
PM_ON_DEMAND(pangocairo, void, cairo_font_options_set_hint_style, (cairo_font_options_t * options, cairo_hint_style_t hint_style), (options, hint_style))
PM_ON_DEMAND(pangocairo, cairo_surface_t *, cairo_image_surface_create, (cairo_format_t format, int width, int height), (format, width, height))
PM_ON_DEMAND(pangocairo, void, cairo_line_to, (cairo_t * cr, double x, double y), (cr, x, y))
PM_ON_DEMAND(pangocairo, void, cairo_move_to, (cairo_t * cr, double x, double y), (cr, x, y))
PM_ON_DEMAND(pangocairo, void, cairo_paint, (cairo_t * cr), (cr))
PM_ON_DEMAND(pangocairo, cairo_surface_t *, cairo_pdf_surface_create_for_stream, (cairo_write_func_t write_func, void * closure, double width_in_points, double height_in_points), (write_func, closure, width_in_points, height_in_points))
PM_ON_DEMAND(pangocairo, void, cairo_rectangle, (cairo_t * cr, double x, double y, double width, double height), (cr, x, y, width, height))
PM_ON_DEMAND(pangocairo, void, cairo_scale, (cairo_t * cr, double sx, double sy), (cr, sx, sy))
PM_ON_DEMAND(pangocairo, void, cairo_set_line_width, (cairo_t * cr, double width), (cr, width))
PM_ON_DEMAND(pangocairo, void, cairo_set_source_rgb, (cairo_t * cr, double red, double green, double blue), (cr, red, green, blue))
PM_ON_DEMAND(pangocairo, void, cairo_show_page, (cairo_t * cr), (cr))
PM_ON_DEMAND(pangocairo, const char *, cairo_status_to_string, (cairo_status_t status), (status))
PM_ON_DEMAND(pangocairo, void, cairo_stroke, (cairo_t * cr), (cr))
PM_ON_DEMAND(pangocairo, void, cairo_surface_destroy, (cairo_surface_t * surface), (surface))
PM_ON_DEMAND(pangocairo, void, cairo_surface_finish, (cairo_surface_t * surface), (surface))
PM_ON_DEMAND(pangocairo, void, cairo_surface_flush, (cairo_surface_t * surface), (surface))
PM_ON_DEMAND(pangocairo, cairo_status_t, cairo_surface_status, (cairo_surface_t * surface), (surface))
PM_ON_DEMAND(pangocairo, cairo_status_t, cairo_surface_write_to_png_stream, (cairo_surface_t * surface, cairo_write_func_t write_func, void * closure), (surface, write_func, closure))
PM_ON_DEMAND(pangocairo, void, g_object_unref, (gpointer object), (object))
PM_ON_DEMAND(pangocairo, void, pango_cairo_context_set_font_options, (PangoContext * context, const cairo_font_options_t * options), (context, options))
PM_ON_DEMAND(pangocairo, PangoLayout *, pango_cairo_create_layout, (cairo_t * cr), (cr))
PM_ON_DEMAND(pangocairo, void, pango_cairo_show_layout, (cairo_t * cr, PangoLayout * layout), (cr, layout))
PM_ON_DEMAND(pangocairo, void, pango_font_description_free, (PangoFontDescription * desc), (desc))
PM_ON_DEMAND(pangocairo, PangoFontDescription *, pango_font_description_from_string, (const char * str), (str))
PM_ON_DEMAND(pangocairo, void, pango_font_description_set_absolute_size, (PangoFontDescription * desc, double size), (desc, size))
PM_ON_DEMAND(pangocairo, void, pango_layout_context_changed, (PangoLayout * layout), (layout))
PM_ON_DEMAND(pangocairo, PangoContext *, pango_layout_get_context, (PangoLayout * layout), (layout))
PM_ON_DEMAND(pangocairo, void, pango_layout_get_size, (PangoLayout * layout, int * width, int * height), (layout, width, height))
PM_ON_DEMAND(pangocairo, void, pango_layout_set_ellipsize, (PangoLayout * layout, PangoEllipsizeMode ellipsize), (layout, ellipsize))
PM_ON_DEMAND(pangocairo, void, pango_layout_set_font_description, (PangoLayout * layout, const PangoFontDescription * desc), (layout, desc))
PM_ON_DEMAND(pangocairo, void, pango_layout_set_text, (PangoLayout * layout, const char * text, int length), (layout, text, length))
PM_ON_DEMAND(pangocairo, void, pango_layout_set_width, (PangoLayout * layout, int width), (layout, width))
PM_ON_DEMAND(pangocairo, void, cairo_save, (cairo_t * cr), (cr))
PM_ON_DEMAND(pangocairo, void, cairo_restore, (cairo_t * cr), (cr))
PM_ON_DEMAND(pangocairo, void, cairo_translate, (cairo_t * cr, double tx, double ty), (cr, tx, ty))
PM_ON_DEMAND(pangocairo, void, cairo_fill, (cairo_t * cr), (cr))
PM_ON_DEMAND(pangocairo, void, cairo_set_font_options, (cairo_t * cr, const cairo_font_options_t * options), (cr, options))
PM_ON_DEMAND(pangocairo, cairo_status_t, cairo_status, (cairo_t * cr), (cr))
PM_ON_DEMAND(pangocairo, void, pango_layout_get_pixel_size, (PangoLayout * layout, int * width, int * height), (layout, width, height))
PM_ON_DEMAND(pangocairo, void, pango_layout_set_alignment, (PangoLayout * layout, PangoAlignment alignment), (layout, alignment))
PM_ON_DEMAND(pangocairo, void, pango_cairo_update_layout, (cairo_t * cr, PangoLayout * layout), (cr, layout))
PM_ON_DEMAND(pangocairo, void, cairo_pdf_surface_set_size, (cairo_surface_t * surface, double width_in_points, double height_in_points), (surface, width_in_points, height_in_points))
// clang-format on
// clang-format off
PM_ON_DEMAND(pangocairo, cairo_scaled_font_t *, pango_cairo_font_get_scaled_font, (PangoCairoFont * font), (font))
PM_ON_DEMAND(pangocairo, cairo_scaled_font_t *, cairo_scaled_font_reference, (cairo_scaled_font_t * scaled_font), (scaled_font))
PM_ON_DEMAND(pangocairo, void, cairo_scaled_font_destroy, (cairo_scaled_font_t * scaled_font), (scaled_font))
PM_ON_DEMAND(pangocairo, int, pango_layout_get_baseline, (PangoLayout * layout), (layout))
PM_ON_DEMAND(pangocairo, int, pango_layout_get_line_count, (PangoLayout * layout), (layout))
PM_ON_DEMAND(pangocairo, PangoLayoutLine *, pango_layout_get_line_readonly, (PangoLayout * layout, int line), (layout, line))
PM_ON_DEMAND(pangocairo, void, cairo_set_scaled_font, (cairo_t * cr, const cairo_scaled_font_t * scaled_font), (cr, scaled_font))
PM_ON_DEMAND(pangocairo, void, cairo_show_text_glyphs, (cairo_t * cr, const char * utf8, int utf8_len, const cairo_glyph_t * glyphs, int num_glyphs, const cairo_text_cluster_t * clusters, int num_clusters, cairo_text_cluster_flags_t cluster_flags), (cr, utf8, utf8_len, glyphs, num_glyphs, clusters, num_clusters, cluster_flags))
PM_ON_DEMAND(pangocairo, void, pango_context_set_round_glyph_positions, (PangoContext * context, gboolean round_positions), (context, round_positions))
PM_ON_DEMAND(pangocairo, void, pango_shape_with_flags, (const char * item_text, int item_length, const char * paragraph_text, int paragraph_length, const PangoAnalysis * analysis, PangoGlyphString * glyphs, PangoShapeFlags flags), (item_text, item_length, paragraph_text, paragraph_length, analysis, glyphs, flags))
PM_ON_DEMAND(pangocairo, PangoGlyphString *, pango_glyph_string_new, (void), ())
PM_ON_DEMAND(pangocairo, void, pango_glyph_string_free, (PangoGlyphString * string), (string))
// clang-format on
#undef g_object_ref  // glib's macro casts its result to the argument's type
PM_ON_DEMAND(pangocairo, gpointer, g_object_ref, (gpointer object), (object))
