/*
 * Builds the constant lists of option cards, each pairing a key with the path of its preview
 * image. Each list is a function-local static, filled on the first call and handed out by const
 * reference, so callers share one copy that must not be modified. The lists come from catalog(),
 * which derives the file name from the key, except the lighting list, which has its own table. The
 * paths carry no host; imageAssetUri puts one on a base address when a preview is to be fetched.
 */
#include "app/features/image/image_studio_catalog.h"

#include <initializer_list>

namespace vorlix {

namespace {

// "<folder><key><.webp>", the key's "_" written as "-" when `hyphens`.
QList<ImageVisualOption> catalog(const char* folder, std::initializer_list<const char*> keys, bool hyphens) {
  // With `hyphens`, "t_shirt" in the products folder gives the key "t_shirt" and the path
  // "/brand-merch-presets/products/t-shirt.webp". Without it, "art_style" keeps its underscore in
  // both.
  QList<ImageVisualOption> options;
  for (const char* key : keys) {
    const QString name = QString::fromLatin1(key);
    // A copy, because replace() edits in place and the key must keep its underscores.
    QString file = name;
    if (hyphens) file.replace(QLatin1Char('_'), QLatin1Char('-'));
    options.append({name, QString::fromLatin1(folder) + file + QStringLiteral(".webp")});
  }
  return options;
}

}  // namespace

const QList<ImageVisualOption>& reshootSceneOptions() {
  static const QList<ImageVisualOption> options = catalog(
      "/reshoot-scenes/",
      {"all_white", "desk_setup", "environment", "campfire_outdoor", "gift_box", "steam_rising", "overhead_flat_lay",
       "beach", "store_shelf", "interaction", "three_stack", "styled_at_home", "zero_gravity", "dramatic_backlight"},
      false);
  return options;
}

const QList<ImageVisualOption>& variationOptions() {
  static const QList<ImageVisualOption> options = catalog(
      "/variation-presets/", {"lighting", "background", "pose", "attire", "palette", "art_style", "camera", "surprise"},
      false);
  return options;
}

const QList<ImageVisualOption>& merchProductOptions() {
  static const QList<ImageVisualOption> options =
      catalog("/brand-merch-presets/products/",
              {"t_shirt", "baseball_cap", "signature_pen", "mouse_pad", "insulated_bottle", "coffee_tumbler",
               "ceramic_mug", "phone_case", "bookmark", "sticker", "notebook", "poster", "wall_art", "keychain"},
              true);
  return options;
}

const QList<ImageVisualOption>& merchStyleOptions() {
  static const QList<ImageVisualOption> options = catalog(
      "/brand-merch-presets/styles/", {"minimal", "vibrant", "premium", "streetwear", "technology", "eco"}, false);
  return options;
}

const QList<ImageVisualOption>& stylingModelOptions() {
  static const QList<ImageVisualOption> options =
      catalog("/virtual-styling-presets/models/",
              {"look_01", "look_02", "look_03", "look_04", "look_05", "look_06", "look_07", "look_08"}, true);
  return options;
}

const QList<ImageVisualOption>& stylingSceneOptions() {
  static const QList<ImageVisualOption> options =
      catalog("/virtual-styling-presets/scenes-v2/",
              {"warm_studio", "ecommerce_white", "city_street", "hotel_lobby", "window_loft", "outdoor_lifestyle"},
              true);
  return options;
}

const QList<ImageVisualOption>& stylingLightingOptions() {
  // The files are named apart from the keys.
  static const QList<ImageVisualOption> options = [] {
    // "auto" maps to "automatic", which the hyphen rule of catalog() cannot produce, so the file
    // names are spelled out here. A new row needs both parts.
    const std::pair<const char*, const char*> rows[] = {
        {"auto", "automatic"},       {"softbox", "softbox"},     {"window_light", "window-light"},
        {"hard_flash", "hard-flash"}, {"rim_light", "rim-light"}, {"golden_hour", "golden-hour"},
    };
    QList<ImageVisualOption> list;
    for (const auto& [key, file] : rows) {
      list.append({QString::fromLatin1(key),
                   QStringLiteral("/virtual-styling-presets/lighting/") + QString::fromLatin1(file) +
                       QStringLiteral(".webp")});
    }
    return list;
  }();
  return options;
}

const QList<ImageVisualOption>& iconStyleOptions() {
  static const QList<ImageVisualOption> options = catalog(
      "/icon-maker-presets/",
      {"minimal_geometric", "abstract_symbol", "negative_space", "friendly_mascot", "gradient_glyph", "soft_3d", "glass",
       "flat_duotone", "rounded_outline", "sharp_outline", "solid_glyph", "ui_duotone", "editorial_vector",
       "isometric_3d", "abstract_gradient", "clay_3d"},
      false);
  return options;
}

QUrl imageAssetUri(const QUrl& base, const QString& path) {
  // An absolute path reference keeps the scheme and host and replaces path, query and fragment.
  QUrl reference;
  // Only the path is set, so resolved() takes the scheme and host from the base: a base with the
  // path "/api/v1" and "/reshoot-scenes/beach.webp" give that host with
  // "/reshoot-scenes/beach.webp". Without the leading "/" the path would be merged into the base's
  // own directory.
  reference.setPath(path);
  return base.resolved(reference);
}

}  // namespace vorlix
