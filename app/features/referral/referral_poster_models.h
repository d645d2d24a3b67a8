#pragma once

#include <QList>
#include <QMap>
#include <QString>

#include "app/core/json/json.h"

namespace vorlix {

// The promotion poster as the platform publishes it: a canvas, a background and up to 33
// elements, some of them flowed by layout groups. Every value is read leniently over a base,
// so a design is always complete and paintable. Positions and sizes are canvas pixels, angles
// degrees, opacities 0..1; colours are "#rrggbb" in lower case; an asset reference is empty,
// a path beginning with "/" or an image data URI.

// The seven texts the rewards page supplies for one export; elements reach them through
// placeholders.
struct ReferralPosterCopy {
  QString eyebrow;
  QString headline;
  QString offerLabel;
  QString offerValue;
  QString description;
  QString callToAction;
  QString scanHint;
};

struct ReferralPosterBackground {
  QString mode = QStringLiteral("gradient");  // "solid", "gradient"
  QString color = QStringLiteral("#312e81");
  QString gradientFrom = QStringLiteral("#0f172a");
  QString gradientTo = QStringLiteral("#701a75");
  double gradientAngle = 135;
  QString imageUrl;
  double imageOpacity = 1;
  QString imageFit = QStringLiteral("cover");  // "contain", "cover"
  bool glow = true;

  static ReferralPosterBackground fromJson(const Json& json, const ReferralPosterBackground& base);
  bool operator==(const ReferralPosterBackground&) const = default;
};

// How an element of type "offer" lays out its label, value and accent bar.
struct ReferralPosterOfferSettings {
  QString layout = QStringLiteral("vertical");        // "vertical", "horizontal"
  QString verticalAlign = QStringLiteral("center");   // "start", "center", "end"
  QString distribution = QStringLiteral("packed");    // "packed", "spaceBetween"
  double gap = 32;
  double labelFontSize = 22;
  double labelFontWeight = 700;
  double labelLetterSpacing = 0;
  bool accentVisible = true;
  QString accentPosition = QStringLiteral("left");    // "left", "right", "top", "bottom"
  double accentThickness = 8;
  double accentLength = 0.65;  // of the box's height (left/right bar) or width (top/bottom)
  double accentInset = 24;
  double accentGap = 20;
  double accentRadius = 4;

  static ReferralPosterOfferSettings fromJson(const Json& json, const ReferralPosterOfferSettings& base);
  Json toJson() const;
  bool operator==(const ReferralPosterOfferSettings&) const = default;
};

// How an element of type "qr" draws its code.
struct ReferralPosterQrSettings {
  QString moduleStyle = QStringLiteral("square");  // "square", "rounded", "dots"
  QString eyeStyle = QStringLiteral("square");     // "square", "rounded", "circle"
  QString errorCorrectionLevel = QStringLiteral("H");
  double margin = 3;  // quiet zone, in 1/45 of the square's side
  QString foregroundColor = QStringLiteral("#111827");
  QString eyeColor = QStringLiteral("#111827");
  QString backgroundColor = QStringLiteral("#ffffff");
  double backgroundOpacity = 1;
  bool iconEnabled = true;
  QString iconSource = QStringLiteral("brand");  // "brand", "custom"
  QString iconUrl;
  double iconSize = 0.2;  // of the square's side
  QString iconBackgroundColor = QStringLiteral("#ffffff");
  double iconBackgroundOpacity = 1;
  double iconPadding = 10;
  double iconRadius = 0.22;  // of the icon's width
  bool shadow = true;

  static ReferralPosterQrSettings fromJson(const Json& json, const ReferralPosterQrSettings& base);
  Json toJson() const;
  bool operator==(const ReferralPosterQrSettings&) const = default;
};

struct ReferralPosterElement {
  QString id;
  QString type = QStringLiteral("text");  // "text", "image", "offer", "qr"
  QString role = QStringLiteral("custom");
  double x = 0;
  double y = 0;
  double width = 320;
  double height = 100;
  double rotation = 0;
  bool visible = true;
  QString visibilityCondition = QStringLiteral("always");  // "always", "hasOffer", "noOffer"
  double opacity = 1;
  QMap<QString, QString> content;  // language code -> text
  QString assetUrl;
  QString objectFit = QStringLiteral("contain");
  QString fontFamily = QStringLiteral("sans");
  double fontSize = 40;
  double fontWeight = 700;
  double lineHeight = 1.2;
  double letterSpacing = 0;
  QString textAlign = QStringLiteral("left");
  QString color = QStringLiteral("#ffffff");
  QString textFillMode = QStringLiteral("solid");
  QString textGradientFrom = QStringLiteral("#ffffff");
  QString textGradientTo = QStringLiteral("#c084fc");
  double textGradientAngle = 0;
  QString secondaryColor = QStringLiteral("#d8d7f2");
  QString backgroundColor = QStringLiteral("#ffffff");
  double backgroundOpacity = 0;
  QString borderColor = QStringLiteral("#ffffff");
  double borderWidth = 0;
  double borderRadius = 0;
  double padding = 0;
  QString accentColor = QStringLiteral("#fde047");
  ReferralPosterOfferSettings offer;
  ReferralPosterQrSettings qr;

  // The generic text element "element-<index>".
  static ReferralPosterElement fallback(int index);
  // Reads one element over base; index names it when it has no usable id, and the box is
  // clamped to a canvas of this size.
  static ReferralPosterElement fromJson(const Json& json, const ReferralPosterElement& base, int index,
                                        double canvasWidth, double canvasHeight);
  // Every field under its key, in declaration order; numbers as reals.
  Json toJson() const;

  // The text for languageCode (else English, else empty) with the nine placeholders filled.
  QString resolvedContent(const ReferralPosterCopy& copy, const QString& languageCode,
                          const QString& referralUrl) const;
  // Whether the element is painted and takes part in layout for this export.
  bool isDisplayed(const ReferralPosterCopy& copy) const;

  bool operator==(const ReferralPosterElement&) const = default;
};

struct ReferralPosterLayoutChild {
  QString type = QStringLiteral("element");  // "element", "group"
  QString id;

  static ReferralPosterLayoutChild fromJson(const Json& json);
  bool operator==(const ReferralPosterLayoutChild&) const = default;
};

// A row or column that flows its children inside its box. Groups only move elements.
struct ReferralPosterLayoutGroup {
  QString id;
  QString direction = QStringLiteral("row");  // "row", "column"
  double x = 0;
  double y = 0;
  double width = 320;
  double height = 200;
  double gap = 0;
  double paddingX = 0;
  double paddingY = 0;
  QString justifyContent = QStringLiteral("start");  // "start", "center", "end", "spaceBetween"
  QString alignItems = QStringLiteral("center");     // "start", "center", "end"
  QList<ReferralPosterLayoutChild> children;

  static ReferralPosterLayoutGroup fromJson(const Json& json);
  bool operator==(const ReferralPosterLayoutGroup&) const = default;
};

struct ReferralPosterDesign {
  // How many flows of groups one layout may start. Nested groups are flowed once per parent
  // that names them, so groups naming one another would otherwise multiply without end; once
  // the budget is spent nested groups are no longer flowed.
  static constexpr int kLayoutFlowBudget = 1024;

  int width = 1080;
  int height = 1440;
  ReferralPosterBackground background;
  QList<ReferralPosterElement> elements;
  QList<ReferralPosterLayoutGroup> layoutGroups;

  // Reads a published design over a fresh default design; never fails.
  static ReferralPosterDesign fromJson(const Json& json);

  // The elements in the design's order, with the positions their layout groups give them.
  QList<ReferralPosterElement> resolvedElements(const ReferralPosterCopy& copy,
                                                int flowBudget = kLayoutFlowBudget) const;

  bool operator==(const ReferralPosterDesign&) const = default;
};

// The built-in design: 1080 x 1440, a gradient background and ten elements. New on every call.
ReferralPosterDesign defaultReferralPosterDesign();

// The short form of a URL shown on the poster: host, path and "?query"; a text that has no
// host is given back unchanged.
QString readableReferralPosterUrl(const QString& url);

}  // namespace vorlix
